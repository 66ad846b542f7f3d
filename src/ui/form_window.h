// What the form's files share: its window's styles and its controls' ids.
#pragma once
#include <windows.h>

namespace ui {
namespace form_window {

// Fixed single border, no system menu and so no title-bar buttons.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPSIBLINGS;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr int kFirstId = 100;  // control i has the id kFirstId + i

// Subclassed standard controls keep their own procedure in GWLP_USERDATA.
inline LRESULT CallOwnProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return base ? CallWindowProcW(base, hwnd, msg, wParam, lParam)
                : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The size of `text` drawn on `hwnd` in `font`, or in the window's DC's own
// where `font` is null.
SIZE TextExtent(HWND hwnd, HFONT font, const wchar_t* text, int length);

// A page's tab with `text`: TCM_INSERTITEMW or TCM_SETITEMW at `index`.
void SetTab(HWND tabs, UINT message, int index, const wchar_t* text);

// A group box's procedure, drawing what its parent draws behind it.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// A page's body drawn as the tab control's, under a visual style.
void ThemePage(HWND page);

}  // namespace form_window
}  // namespace ui
