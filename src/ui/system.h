// Functions of Windows looked up at run time: newer than the oldest Windows
// the program runs on, and absent there.
#pragma once
#include <windows.h>

namespace ui {

template <class F>
F FunctionOf(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

template <class F>
F SystemFunction(const wchar_t* module, const char* name) {
    return FunctionOf<F>(GetModuleHandleW(module), name);
}

// The same from a DLL the program does not load otherwise. It is taken from
// System32 only, never from the program's folder, and stays loaded for the
// rest of the run; where Windows cannot be told so (before Windows 8 without
// its update) the DLL is not loaded at all.
template <class F>
F SystemLibraryFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return FunctionOf<F>(handle, name);
}

// Lets `message` reach `window` from programs of a lower integrity level:
// since Vista a program started as administrator hears nothing from them
// otherwise. Windows 7 lets one window in, Vista the process; XP filters nothing.
inline void AcceptMessage(HWND window, UINT message) {
    using PerWindow = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    using PerProcess = BOOL(WINAPI*)(UINT, DWORD);
    if (auto allow = SystemFunction<PerWindow>(L"user32.dll", "ChangeWindowMessageFilterEx"))
        allow(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
    else if (auto add = SystemFunction<PerProcess>(L"user32.dll", "ChangeWindowMessageFilter"))
        add(message, 1 /* MSGFLT_ADD */);
}

}  // namespace ui
