// Functions of Windows looked up at run time: newer than the oldest Windows
// the program runs on, and absent there.
#pragma once
#include <windows.h>

namespace ui {

template <class F>
F SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
                  : nullptr;
}

}  // namespace ui
