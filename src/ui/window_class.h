// Window classes of the framework, each registered on first use.
#pragma once
#include <windows.h>

namespace ui {

inline bool RegisterClassOnce(HINSTANCE instance, const wchar_t* name, WNDPROC proc,
                              HICON icon = nullptr, HICON smallIcon = nullptr) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = smallIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    // Refused as registered already: by an earlier use.
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace ui
