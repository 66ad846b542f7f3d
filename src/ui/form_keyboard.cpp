// The form's keyboard: tab order, focus, Ctrl+Tab between pages, and the
// cues a dialog shows once the keyboard is used.
#include "form.h"

#include <commctrl.h>


namespace ui {

HWND Form::NextTabStop(HWND from, bool previous) const {
    // The description's order is the keyboard order: a page control's tab
    // strip comes first, then the controls of the page on show.
    const int n = desc_.controlCount;
    int at = IndexOf(from);
    if (at < 0) at = previous ? 0 : n - 1;
    for (int step = 1; step <= n; ++step) {
        HWND c = controls_[previous ? (at - step + n) % n : (at + step) % n];
        if ((GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(c) && IsWindowEnabled(c))
            return c;
    }
    return nullptr;
}

void Form::Enable(int index, bool enabled) {
    HWND control = (*this)[index].Handle();
    if (!control || (IsWindowEnabled(control) != FALSE) == enabled) return;
    const bool focused = GetFocus() == control;
    // Windows takes the focus from a window it disables and gives it to none:
    // the keyboard would reach nothing until a click.
    EnableWindow(control, enabled);
    if (focused && !enabled) MoveFocus(NextTabStop(control, false));
}

void Form::MoveFocus(HWND to) {
    if (!to) return;
    SetFocus(to);
    if (SendMessageW(to, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(to, EM_SETSEL, 0, -1);
}

void Form::ShowKeyboardCues(const MSG& msg) {
    // As in a dialog: focus rectangles and access keys stay hidden until the
    // keyboard is used to move about, or Alt is pressed.
    WORD cues = 0;
    if (msg.message == WM_KEYDOWN) {
        switch (msg.wParam) {
            case VK_TAB:
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN:
                cues = UISF_HIDEFOCUS;
                break;
        }
    } else if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_MENU) {
        cues = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    }
    // Windows changes nothing, and draws nothing again, where they show already.
    if (cues) SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, cues), 0);
}

bool Form::PreTranslate(const MSG& msg) {
    if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
    ShowKeyboardCues(msg);
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB) return false;
    const bool back = GetKeyState(VK_SHIFT) < 0;
    if (GetKeyState(VK_CONTROL) >= 0) {
        // The dialog manager would follow the window tree, in which a page
        // control holds its pages and is never a stop itself.
        const LPARAM m = reinterpret_cast<LPARAM>(&msg);
        const LRESULT wants = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, m);
        if (wants & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) return false;
        MoveFocus(NextTabStop(GetFocus(), back));
        return true;
    }
    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, as in a property sheet.
    for (int i = 0; i < desc_.controlCount; ++i) {
        if (desc_.controls[i].kind != Kind::PageControl) continue;
        HWND tabs = controls_[i];
        const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
        if (count <= 0) return false;
        const int step = back ? count - 1 : 1;
        const int current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
        SendMessageW(tabs, TCM_SETCURSEL, (current + step) % count, 0);
        ShowPage(tabs);
        return true;
    }
    return false;
}

}  // namespace ui
