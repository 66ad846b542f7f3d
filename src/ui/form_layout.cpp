// The form's size, font, icons and places at its dpi.
#include "form.h"

#include <commctrl.h>

#include <utility>

#include "dpi.h"
#include "form_window.h"
#include "icon.h"
#include "system.h"

namespace ui {

SIZE form_window::TextExtent(HWND hwnd, HFONT font, const wchar_t* text, int length) {
    SIZE size = {};
    if (HDC dc = GetDC(hwnd)) {
        const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        GetTextExtentPoint32W(dc, text, length, &size);
        if (old) SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
    }
    return size;
}

int Form::Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

SIZE Form::FrameSize(int dpi) const {
    RECT r = {0, 0, MulDiv(desc_.clientWidth, dpi, 96), MulDiv(desc_.clientHeight, dpi, 96)};
    // The frame too is drawn for the window's dpi, where Windows does that.
    using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    const auto adjust = SystemFunction<Fn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, form_window::kStyle, FALSE, form_window::kExStyle, dpi))
        AdjustWindowRectEx(&r, form_window::kStyle, FALSE, form_window::kExStyle);
    return {r.right - r.left, r.bottom - r.top};
}

void Form::PlaceFrame(int left, int top) {
    const SIZE size = FrameSize(dpi_);
    RECT now = {};
    GetWindowRect(hwnd_, &now);
    if (now.left != left || now.top != top || now.right - now.left != size.cx ||
        now.bottom - now.top != size.cy)
        SetWindowPos(hwnd_, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // The client area is what counts: where the frame drawn is not the one
    // computed for the dpi, the frame gives way.
    RECT client = {};
    GetClientRect(hwnd_, &client);
    const int dx = Scale(desc_.clientWidth) - client.right;
    const int dy = Scale(desc_.clientHeight) - client.bottom;
    if (dx || dy)
        SetWindowPos(hwnd_, nullptr, 0, 0, size.cx + dx, size.cy + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Font Form::MakeFont() const {
    const bool own = fontFace_[0] != L'\0';
    const int height = own ? fontHeight_ : desc_.fontHeight;
    return Font(CreateFontW(-Scale(-height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            own ? fontFace_ : desc_.fontFace));
}

void Form::SetFont(const wchar_t* face, int height) {
    lstrcpynW(fontFace_, face ? face : L"", LF_FACESIZE);
    fontHeight_ = height;
}

void Form::Retext() {
    if (!hwnd_) return;
    wchar_t buffer[Caption::kMax];
    for (int i = 0; i < desc_.controlCount; ++i) {
        const ControlDesc& c = desc_.controls[i];
        if (!controls_[i] || !c.caption) continue;
        if (c.kind == Kind::TabSheet) {
            form_window::SetTab(GetParent(controls_[i]), TCM_SETITEMW, PageIndex(i),
                                c.caption.Get(buffer));
        } else {
            SetWindowTextW(controls_[i], c.caption.Get(buffer));
        }
    }
    ApplyDpi();
}

HFONT Form::FontInUse() const {
    return font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void form_window::SetTab(HWND tabs, UINT message, int index, const wchar_t* text) {
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(text);
    SendMessageW(tabs, message, index, reinterpret_cast<LPARAM>(&item));
}

Form::Placement Form::Place(int index) const {
    // Everything from the description, never from the present places: a trip
    // through other dpi and back ends where it began.
    const ControlDesc& c = desc_.controls[index];
    int width = Scale(c.width);
    int height = Scale(c.height);
    // Labels size themselves to their text: the description's size is what
    // its text takes in the intended font, another font may need more.
    if (c.kind == Kind::Label && c.caption) {
        wchar_t buffer[Caption::kMax];
        const wchar_t* caption = c.caption.Get(buffer);
        const SIZE text = form_window::TextExtent(hwnd_, FontInUse(), caption, lstrlenW(caption));
        if (text.cx > width) width = text.cx;
        if (text.cy > height) height = text.cy;
    }
    int left = Scale(c.left), top = Scale(c.top);
    // Inside the group boxes that hold it, which take their parent's area
    // where they fill it.
    for (int box = c.parent; box >= 0 && desc_.controls[box].kind == Kind::GroupBox;
         box = desc_.controls[box].parent) {
        const ControlDesc& b = desc_.controls[box];
        if (b.flags & Fill) continue;
        left += Scale(b.left);
        top += Scale(b.top);
    }
    return {left, top, width, height};
}

void Form::ApplyDpi() {
    Font font = MakeFont();
    std::swap(font_, font);
    HFONT use = FontInUse();
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(use), FALSE);
    for (int i = 0; i < desc_.controlCount; ++i) {
        if (!controls_[i]) continue;  // made later, at the dpi of then
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(use), FALSE);
        const Placement at = Place(i);
        SetWindowPos(controls_[i], nullptr, at.left, at.top, at.width, at.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // `font`, the old one, goes only now that no control uses it.
    Layout();
    SetIcons();
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Form::SetIcons() {
    static_assert(ICON_SMALL == 0 && ICON_BIG == 1, "the icons' sizes by kind");
    static constexpr int kSize[] = {SM_CXSMICON, SM_CXICON};
    for (int which = ICON_SMALL; which <= ICON_BIG; ++which) {
        Icon icon(LoadProgramIcon(instance_, MetricForDpi(kSize[which], dpi_)));
        SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon.get()));
        icons_[which] = std::move(icon);
    }
}

void Form::Layout(unsigned which) {
    // Pages take their page control's display area, below the tab strip
    // however tall the font makes it; Fill controls take their parent's.
    for (int i = 0; i < desc_.controlCount; ++i) {
        const ControlDesc& c = desc_.controls[i];
        if (!(which & (1u << i)) || !controls_[i]) continue;
        if (c.kind != Kind::TabSheet && !(c.flags & Fill)) continue;
        HWND parent = GetParent(controls_[i]);
        RECT r = {};
        GetClientRect(parent, &r);
        if (c.parent >= 0 && desc_.controls[c.parent].kind == Kind::GroupBox) {
            // Its group box is beside it, not around it: it takes the box's place.
            GetWindowRect(controls_[c.parent], &r);
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        }
        if (c.kind == Kind::TabSheet)
            SendMessageW(parent, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        SetWindowPos(controls_[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace ui
