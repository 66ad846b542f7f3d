#include "form.h"

#include <commctrl.h>

#include <utility>

#include "application.h"
#include "dpi.h"
#include "icon.h"
#include "system.h"
#include "window_class.h"

namespace ui {
namespace {

// Posted to a form to run the calls queued by Form::Post. It carries nothing,
// so a stray copy from elsewhere can only run what the form queued itself.
constexpr UINT kRunPosted = WM_APP + 0x3F00;
// Pages are dialog windows: under a visual style a dialog can draw the tab
// control's body behind its controls (a gradient on Windows XP, white from
// Vista on), as property sheets do.
constexpr wchar_t kTabSheetClass[] = L"#32770";
constexpr int kFirstId = 100;  // control i has the id kFirstId + i
// Newer than the headers of the oldest Windows the program runs on.
constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE, Windows 10

struct ClassStyle {
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
};

ClassStyle StyleOf(Kind kind) {
    switch (kind) {
        // Notifying, so that the form hears which push button has the focus.
        case Kind::Button: return {L"BUTTON", BS_PUSHBUTTON | BS_NOTIFY, 0};
        case Kind::RadioButton: return {L"BUTTON", BS_AUTORADIOBUTTON, 0};
        case Kind::CheckBox: return {L"BUTTON", BS_AUTOCHECKBOX, 0};
        // Beneath the controls it frames, which sit beside it: its own
        // drawing stays out of theirs.
        case Kind::GroupBox: return {L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, 0};
        case Kind::Label:
            return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY, 0};
        case Kind::Edit: return {L"EDIT", ES_AUTOHSCROLL | ES_NOHIDESEL, 0};
        case Kind::Bevel: return {L"STATIC", SS_OWNERDRAW, 0};
        case Kind::PageControl:
            return {WC_TABCONTROLW, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT};
        case Kind::TabSheet: return {kTabSheetClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
    }
    return {L"STATIC", 0, 0};
}

// Subclassed standard controls keep their own procedure in GWLP_USERDATA.
LRESULT CallOwnProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return base ? CallWindowProcW(base, hwnd, msg, wParam, lParam)
                : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Containers hand their children's notifications on to the form, as a dialog
// would, so that every control's events reach the form's handlers.
LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wParam, lParam);
    }
    return CallOwnProc(hwnd, msg, wParam, lParam);
}

// A group box draws no background of its own inside its frame: it takes what
// its parent draws there, the page's texture on a tab page under a visual
// style, so that the controls on it match.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ERASEBKGND) {
        using DrawParent = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
        static const DrawParent drawParent =
            SystemFunction<DrawParent>(L"uxtheme.dll", "DrawThemeParentBackground");
        const HDC dc = reinterpret_cast<HDC>(wParam);
        if (!drawParent || FAILED(drawParent(hwnd, dc, nullptr))) {
            RECT r = {};
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        }
        return TRUE;
    }
    return CallOwnProc(hwnd, msg, wParam, lParam);
}

// Another program's WM_NOTIFY or WM_DRAWITEM points into that program's
// memory: meaningless here, and reading it could crash this one. It is a
// message sent from another thread and not answered yet; the controls' own
// come from this thread, however deeply nested.
bool SentFromElsewhere() {
    return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND;
}

// Fixed single border, no system menu and so no title-bar buttons.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPSIBLINGS;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

SIZE TextExtent(HWND hwnd, HFONT font, const wchar_t* text) {
    SIZE size = {};
    if (HDC dc = GetDC(hwnd)) {
        HGDIOBJ old = SelectObject(dc, font);
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
    }
    return size;
}

}  // namespace

bool Control::Checked() const {
    return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Control::SetChecked(bool checked) const {
    SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool ReceivedData(const Message& m, ULONG_PTR tag, void* data, DWORD size) {
    if (m.msg != WM_COPYDATA) return false;
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam);
    if (!block || block->dwData != tag || block->cbData != size || !block->lpData) return false;
    CopyMemory(data, block->lpData, size);
    return true;
}

bool SendData(HWND to, ULONG_PTR tag, const void* data, DWORD size, UINT timeoutMs,
              LRESULT* answer) {
    COPYDATASTRUCT block = {tag, size, const_cast<void*>(data)};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                             SMTO_ABORTIFHUNG, timeoutMs, &result))
        return false;
    *answer = static_cast<LRESULT>(result);
    return true;
}

int Control::Text(wchar_t* buffer, int size) const {
    if (size <= 0) return 0;
    buffer[0] = L'\0';
    return GetWindowTextW(hwnd_, buffer, size);
}

Form::~Form() {
    if (hwnd_) {
        // The derived part is gone: no handler of it may run any more.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void Form::Click(int index) {
    if (index >= 0 && index < desc_.controlCount && desc_.controls[index].onClick)
        desc_.controls[index].onClick(*this);
}

int Form::Caption(wchar_t* buffer, int size) const { return Control(hwnd_).Text(buffer, size); }

void Form::SetCaption(const wchar_t* caption) { SetWindowTextW(hwnd_, caption); }

void Form::Close() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void Form::OnCommand(int index, UINT code) {
    const bool pushButton = desc_.controls[index].kind == Kind::Button;
    switch (code) {
        case BN_CLICKED:  // STN_CLICKED from a label
            Click(index);
            break;
        case BN_DOUBLECLICKED:
            // A notifying push button reports the second press of a double
            // click this way; it is a press all the same.
            if (pushButton) Click(index);
            break;
        case BN_SETFOCUS:
        case BN_KILLFOCUS:
            // As in a dialog: the focused push button is the default one, the
            // one Enter presses.
            if (pushButton)
                SendMessageW(controls_[index], BM_SETSTYLE,
                             code == BN_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
            break;
    }
}

void Form::Post(Event call) {
    for (Event& slot : posted_) {
        if (slot == call) return;
        if (!slot) {
            if (PostMessageW(hwnd_, kRunPosted, 0, 0)) slot = call;
            return;
        }
    }
}

void Form::RunPosted() {
    constexpr int n = sizeof posted_ / sizeof posted_[0];
    Event calls[n];
    for (int i = 0; i < n; ++i) {
        calls[i] = posted_[i];
        posted_[i] = nullptr;
    }
    for (Event call : calls) {
        if (call) call(*this);
    }
}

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

int Form::Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

int Form::IndexOf(HWND hwnd) const {
    if (!hwnd) return -1;
    for (int i = 0; i < desc_.controlCount; ++i)
        if (controls_[i] == hwnd) return i;
    return -1;
}

SIZE Form::FrameSize(int dpi) const {
    RECT r = {0, 0, MulDiv(desc_.clientWidth, dpi, 96), MulDiv(desc_.clientHeight, dpi, 96)};
    // The frame too is drawn for the window's dpi, where Windows does that.
    using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const Fn adjust = SystemFunction<Fn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, kFormStyle, FALSE, kFormExStyle, dpi))
        AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    return {r.right - r.left, r.bottom - r.top};
}

bool Form::Create(HINSTANCE instance, HWND owner, bool endsLoop) {
    instance_ = instance;
    endsLoop_ = endsLoop;
    if (!RegisterClassOnce(instance, desc_.className, StaticProc)) return false;

    // Made at the middle of the screen, then drawn for that screen's dpi.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (!CreateWindowExW(kFormExStyle, desc_.className, desc_.caption, kFormStyle, screenWidth / 2,
                         screenHeight / 2, 0, 0, owner, nullptr, instance, this))
        return false;
    dpi_ = DpiOf(hwnd_);
    const SIZE size = FrameSize(dpi_);
    PlaceFrame((screenWidth - size.cx) / 2, (screenHeight - size.cy) / 2);
    font_ = MakeFont();
    if (!CreateControls()) return false;
    Layout();
    SetIcons();
    // Cues hidden unless the keyboard was used last, as a dialog starts.
    SendMessageW(hwnd_, WM_CHANGEUISTATE,
                 MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    DoCreate();
    return true;
}

bool Form::CreateControls() {
    if (desc_.controlCount > kMaxControls) return false;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontInUse()), FALSE);
    for (int i = 0; i < desc_.controlCount; ++i) {
        const ControlDesc& c = desc_.controls[i];
        const ClassStyle cs = StyleOf(c.kind);
        const int holder = WindowParentOf(i);
        HWND parent = holder < 0 ? hwnd_ : controls_[holder];
        const bool page = c.kind == Kind::TabSheet;
        // A page control shows its first page; the others wait their turn.
        bool firstPage = page;
        for (int j = 0; j < i && firstPage; ++j) {
            const ControlDesc& earlier = desc_.controls[j];
            firstPage = earlier.kind != Kind::TabSheet || earlier.parent != c.parent;
        }
        DWORD style = WS_CHILD | cs.style;
        if (!page || firstPage) style |= WS_VISIBLE;
        if (c.flags & TabStop) style |= WS_TABSTOP;
        if (c.flags & Group) style |= WS_GROUP;
        if (c.flags & ReadOnly) style |= ES_READONLY;
        const Placement at = Place(i);
        HWND hwnd = CreateWindowExW(cs.exStyle, cs.windowClass, c.caption, style, at.left, at.top,
                                    at.width, at.height, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)),
                                    instance_, nullptr);
        if (!hwnd) return false;
        controls_[i] = hwnd;
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontInUse()), FALSE);
        if (c.flags & Checked) SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
        if (c.kind == Kind::GroupBox || page) {
            const WNDPROC proc = page ? ContainerProc : GroupBoxProc;
            LONG_PTR base =
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, base);
        }
        if (page) {
            using EnableTexture = HRESULT(WINAPI*)(HWND, DWORD);
            static const EnableTexture enableTexture =
                SystemFunction<EnableTexture>(L"uxtheme.dll", "EnableThemeDialogTexture");
            if (enableTexture) enableTexture(hwnd, 0x00000006 /* ETDT_ENABLETAB */);
            TCITEMW item = {};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<wchar_t*>(c.caption);
            const int count = static_cast<int>(SendMessageW(parent, TCM_GETITEMCOUNT, 0, 0));
            SendMessageW(parent, TCM_INSERTITEMW, count, reinterpret_cast<LPARAM>(&item));
        }
    }
    // Each box below what it frames, an outer one below an inner one.
    for (int i = desc_.controlCount - 1; i >= 0; --i) {
        if (desc_.controls[i].kind == Kind::GroupBox)
            SetWindowPos(controls_[i], HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return true;
}

int Form::WindowParentOf(int index) const {
    // A group box holds its controls in the description only: in the window
    // tree they stand beside it, above it, as in a dialog. A themed control
    // asks its parent to draw what lies behind it, and a group box as parent
    // would draw its frame and caption again for each one.
    int parent = desc_.controls[index].parent;
    while (parent >= 0 && desc_.controls[parent].kind == Kind::GroupBox)
        parent = desc_.controls[parent].parent;
    return parent;
}

void Form::PlaceFrame(int left, int top) {
    const SIZE size = FrameSize(dpi_);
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
    return Font(CreateFontW(-Scale(-desc_.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, desc_.fontFace));
}

HFONT Form::FontInUse() const {
    return font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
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
        const SIZE text = TextExtent(hwnd_, FontInUse(), c.caption);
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
    Icon small(LoadProgramIcon(instance_, MetricForDpi(SM_CXSMICON, dpi_)));
    Icon big(LoadProgramIcon(instance_, MetricForDpi(SM_CXICON, dpi_)));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    smallIcon_ = std::move(small);
    bigIcon_ = std::move(big);
}

void Form::Layout() {
    // Pages take their page control's display area, below the tab strip
    // however tall the font makes it; Fill controls take their parent's.
    for (int i = 0; i < desc_.controlCount; ++i) {
        const ControlDesc& c = desc_.controls[i];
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

void Form::ShowPage(HWND pageControl) {
    const int selected = static_cast<int>(SendMessageW(pageControl, TCM_GETCURSEL, 0, 0));
    int page = 0;
    HWND shown = nullptr;
    for (int i = 0; i < desc_.controlCount; ++i) {
        if (desc_.controls[i].kind != Kind::TabSheet || GetParent(controls_[i]) != pageControl)
            continue;
        if (page++ == selected) {
            shown = controls_[i];
        } else {
            // Focus must not stay on a control that disappears with its page.
            HWND focus = GetFocus();
            if (focus && IsChild(controls_[i], focus)) SetFocus(pageControl);
            ShowWindow(controls_[i], SW_HIDE);
        }
    }
    if (shown) ShowWindow(shown, SW_SHOW);
}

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

LRESULT CALLBACK Form::StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        form->hwnd_ = nullptr;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    return form->WindowProc(msg, wParam, lParam);
}

LRESULT Form::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if ((msg == WM_NOTIFY || msg == WM_DRAWITEM) && SentFromElsewhere()) return 0;
    Message m = {msg, wParam, lParam, 0};
    if (Dispatch(m)) return m.result;

    switch (msg) {
        case kRunPosted:
            RunPosted();
            return 0;
        case WM_COMMAND: {
            // The dialog manager's IDOK and IDCANCEL name the focused control
            // too: only a control's own notification counts.
            const int i = IndexOf(reinterpret_cast<HWND>(lParam));
            if (i >= 0 && LOWORD(wParam) == kFirstId + i) OnCommand(i, HIWORD(wParam));
            return 0;
        }
        case DM_GETDEFID:
            // Asked by the dialog manager when Enter is pressed.
            for (int i = 0; i < desc_.controlCount; ++i) {
                if (desc_.controls[i].kind == Kind::Button &&
                    (GetWindowLongW(controls_[i], GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    return MAKELRESULT(kFirstId + i, DC_HASDEFID);
            }
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            const int i = IndexOf(header->hwndFrom);
            if (i >= 0 && desc_.controls[i].kind == Kind::PageControl &&
                header->code == static_cast<UINT>(TCN_SELCHANGE))
                ShowPage(header->hwndFrom);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            const LRESULT brush = ControlBackground(msg, wParam, lParam);
            const int i = IndexOf(reinterpret_cast<HWND>(lParam));
            if (i >= 0 && desc_.controls[i].textColor != kDefaultColor)
                SetTextColor(reinterpret_cast<HDC>(wParam), desc_.controls[i].textColor);
            return brush;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            const int i = IndexOf(item->hwndItem);
            if (i < 0 || desc_.controls[i].kind != Kind::Bevel) break;
            RECT r = item->rcItem;
            FillRect(item->hDC, &r,
                     reinterpret_cast<HBRUSH>(ControlBackground(
                         WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(item->hDC),
                         reinterpret_cast<LPARAM>(item->hwndItem))));
            DrawEdge(item->hDC, &r, EDGE_ETCHED, BF_BOTTOM);
            return TRUE;
        }
        case WM_SETCURSOR: {
            const int i = IndexOf(reinterpret_cast<HWND>(wParam));
            if (i >= 0 && (desc_.controls[i].flags & HandCursor) && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        }
        case WM_NEXTDLGCTL:
            // The dialog manager moves the focus through this message, as it
            // would in a dialog box.
            MoveFocus(LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                     : NextTabStop(GetFocus(), wParam != 0));
            return 0;
        case WM_ACTIVATE:
            // Keep the keyboard focus on the control that had it, as a dialog does.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
            } else if (!HIWORD(wParam)) {
                HWND target = lastFocus_ && IsWindow(lastFocus_) && IsWindowVisible(lastFocus_)
                                  ? lastFocus_
                                  : NextTabStop(nullptr, false);
                if (target) SetFocus(target);
            }
            return 0;
        case kGetDpiScaledSize:
            // Moving to a screen of another dpi (Windows 10 and later): the
            // size it will have there, exactly, for the rectangle offered next.
            *reinterpret_cast<SIZE*>(lParam) = FrameSize(static_cast<int>(wParam));
            return TRUE;
        case kDpiChanged: {
            dpi_ = HIWORD(wParam);
            const auto* offered = reinterpret_cast<const RECT*>(lParam);
            PlaceFrame(offered->left, offered->top);
            ApplyDpi();
            return 0;
        }
        case WM_SYSCOMMAND:
            // There is no close, minimize or maximize box; keyboard shortcuts
            // for them (Alt+F4 among them) do nothing either.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                case SC_MINIMIZE:
                case SC_MAXIMIZE:
                case SC_SIZE:
                    return 0;
            }
            break;
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
            // A drag of the window, or its system menu: a loop of Windows' own.
            application.EnterModal();
            break;
        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            application.LeaveModal();
            break;
        case WM_CLOSE:
            Close();
            return 0;
        case WM_DESTROY:
            DoDestroy();
            if (endsLoop_) PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace ui
