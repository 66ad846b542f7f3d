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

// A DLL of Windows' own that the program does not load otherwise, from
// System32 by its full path on every Windows, as are the DLLs it needs; it
// stays loaded for the rest of the run.
inline HMODULE SystemModule(const wchar_t* name) {
    if (HMODULE loaded = GetModuleHandleW(name)) return loaded;
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + 1 + lstrlenW(name) >= MAX_PATH) return nullptr;
    path[n] = L'\\';
    lstrcpyW(path + n + 1, name);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class F>
F SystemLibraryFunction(const wchar_t* module, const char* name) {
    return FunctionOf<F>(SystemModule(module), name);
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
