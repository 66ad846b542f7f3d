// What the form's controls draw behind them and in their own colours: the
// page's texture under a visual style, the label's colour, the bevel.
#include "form.h"
#include "form_window.h"
#include "system.h"

namespace ui {

namespace form_window {

// A group box draws no background of its own inside its frame: it takes what
// its parent draws there, the page's texture on a tab page under a visual
// style, so that the controls on it match.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ERASEBKGND) {
        using DrawParent = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
        const auto drawParent =
            SystemFunction<DrawParent>(L"uxtheme.dll", "DrawThemeParentBackground");
        const HDC dc = reinterpret_cast<HDC>(wParam);
        if (!drawParent || FAILED(drawParent(hwnd, dc, nullptr))) {
            RECT r = {};
            GetClientRect(hwnd, &r);
            // FillRect takes a system colour as its index plus one.
            FillRect(dc, &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        }
        return TRUE;
    }
    return form_window::CallOwnProc(hwnd, msg, wParam, lParam);
}

void ThemePage(HWND page) {
    using EnableTexture = HRESULT(WINAPI*)(HWND, DWORD);
    const auto enableTexture =
        SystemFunction<EnableTexture>(L"uxtheme.dll", "EnableThemeDialogTexture");
    if (enableTexture) enableTexture(page, 0x00000006 /* ETDT_ENABLETAB */);
}

}  // namespace form_window

LRESULT Form::ControlBackground(UINT msg, WPARAM dc, LPARAM control) const {
    // On a page, the page's own dialog handling gives the brush: the tab's
    // body under a visual style, aligned with the control.
    for (HWND at = GetParent(reinterpret_cast<HWND>(control)); at && at != hwnd_;
         at = GetParent(at)) {
        const int i = IndexOf(at);
        if (i >= 0 && desc_.controls[i].kind == Kind::TabSheet)
            return CallWindowProcW(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(at, GWLP_USERDATA)),
                                   at, msg, dc, control);
    }
    return DefWindowProcW(hwnd_, msg, dc, control);
}

LRESULT Form::ControlColors(UINT msg, WPARAM dc, LPARAM control) const {
    const LRESULT brush = ControlBackground(msg, dc, control);
    const int i = IndexOf(reinterpret_cast<HWND>(control));
    if (i >= 0 && desc_.controls[i].textColor != kDefaultColor)
        SetTextColor(reinterpret_cast<HDC>(dc), desc_.controls[i].textColor);
    return brush;
}

bool Form::DrawBevel(const DRAWITEMSTRUCT& item) const {
    const int i = IndexOf(item.hwndItem);
    if (i < 0 || desc_.controls[i].kind != Kind::Bevel) return false;
    RECT r = item.rcItem;
    FillRect(item.hDC, &r,
             reinterpret_cast<HBRUSH>(ControlBackground(WM_CTLCOLORSTATIC,
                                                        reinterpret_cast<WPARAM>(item.hDC),
                                                        reinterpret_cast<LPARAM>(item.hwndItem))));
    DrawEdge(item.hDC, &r, EDGE_ETCHED, BF_BOTTOM);
    return true;
}

}  // namespace ui
