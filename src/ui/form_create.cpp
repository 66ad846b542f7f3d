// The form's window and its controls, made from the description.
#include "form.h"

#include <commctrl.h>

#include "dpi.h"
#include "form_window.h"
#include "window_class.h"

namespace ui {
namespace {

using form_window::kFirstId;
using form_window::kExStyle;
using form_window::kStyle;

// Pages are dialog windows: under a visual style a dialog can draw the tab
// control's body behind its controls (a gradient on Windows XP, white from
// Vista on), as property sheets do.
constexpr wchar_t kTabSheetClass[] = L"#32770";

struct ClassStyle {
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
};

// By Kind.
constexpr ClassStyle kStyles[] = {
    // Notifying, so that the form hears which push button has the focus.
    {L"BUTTON", BS_PUSHBUTTON | BS_NOTIFY, 0},
    {L"BUTTON", BS_AUTORADIOBUTTON, 0},
    {L"BUTTON", BS_AUTOCHECKBOX, 0},
    // Beneath the controls it frames, which sit beside it: its own drawing
    // stays out of theirs.
    {L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, 0},
    {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY, 0},
    {L"EDIT", ES_AUTOHSCROLL | ES_NOHIDESEL, 0},
    {L"STATIC", SS_OWNERDRAW, 0},
    {WC_TABCONTROLW, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT},
    {kTabSheetClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT},
};
static_assert(sizeof kStyles / sizeof kStyles[0] == static_cast<int>(Kind::TabSheet) + 1,
              "a style for each kind");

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
    return form_window::CallOwnProc(hwnd, msg, wParam, lParam);
}

}  // namespace

bool Form::Create(HINSTANCE instance, HWND owner, bool endsLoop) {
    instance_ = instance;
    endsLoop_ = endsLoop;
    if (desc_.controlCount > kMaxControls) return false;
    if (!RegisterClassOnce(instance, desc_.className, StaticProc)) return false;

    // Made in the middle of the screen, at the dpi there, which its owner in
    // the middle already has; placed again only if its own turns out another.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (owner) dpi_ = DpiOf(owner);
    SIZE size = FrameSize(dpi_);
    if (!CreateWindowExW(kExStyle, desc_.className, desc_.caption, kStyle,
                         (screenWidth - size.cx) / 2, (screenHeight - size.cy) / 2, size.cx,
                         size.cy, owner, nullptr, instance, this))
        return false;
    dpi_ = DpiOf(hwnd_);
    size = FrameSize(dpi_);
    PlaceFrame((screenWidth - size.cx) / 2, (screenHeight - size.cy) / 2);
    font_ = MakeFont();
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontInUse()), FALSE);
    // What a page not shown at first holds waits for Finish: nobody sees it
    // before the window is on screen.
    if (!CreateControls(/*laterPages=*/false)) return false;
    // Cues hidden unless the keyboard was used last, as a dialog starts.
    SendMessageW(hwnd_, WM_CHANGEUISTATE,
                 MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    DoCreate();
    return true;
}

bool Form::Finish() {
    if (finished_) return true;
    finished_ = true;
    SetIcons();
    return CreateControls(/*laterPages=*/true);
}

Control Form::operator[](int index) {
    if (!controls_[index] && hwnd_) CreateControl(index);
    return Control(controls_[index]);
}

bool Form::OnLaterPage(int index) const {
    for (int p = desc_.controls[index].parent; p >= 0; p = desc_.controls[p].parent)
        if (desc_.controls[p].kind == Kind::TabSheet && !FirstPage(p)) return true;
    return false;
}

int Form::PageIndex(int index) const {
    int page = 0;
    for (int j = 0; j < index; ++j) {
        const ControlDesc& earlier = desc_.controls[j];
        if (earlier.kind == Kind::TabSheet && earlier.parent == desc_.controls[index].parent) ++page;
    }
    return page;
}

bool Form::FirstPage(int index) const { return PageIndex(index) == 0; }

bool Form::CreateControls(bool laterPages) {
    // Some may have been asked for already, and made.
    unsigned these = 0;
    for (int i = 0; i < desc_.controlCount; ++i) {
        if (OnLaterPage(i) != laterPages) continue;
        if (!controls_[i] && !CreateControl(i)) return false;
        these |= 1u << i;
    }
    // Each box below what it frames, an outer one below an inner one.
    for (int i = desc_.controlCount - 1; i >= 0; --i) {
        if ((these & (1u << i)) && desc_.controls[i].kind == Kind::GroupBox)
            SetWindowPos(controls_[i], HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    Layout(these);
    return true;
}

bool Form::CreateControl(int i) {
    const ControlDesc& c = desc_.controls[i];
    const ClassStyle& cs = kStyles[static_cast<int>(c.kind)];
    const int holder = WindowParentOf(i);
    if (holder >= 0 && !controls_[holder]) return false;
    HWND parent = holder < 0 ? hwnd_ : controls_[holder];
    const bool page = c.kind == Kind::TabSheet;
    DWORD style = WS_CHILD | cs.style;
    // A page control shows its first page; the others wait their turn.
    if (!page || FirstPage(i)) style |= WS_VISIBLE;
    if ((c.flags & TabStop) || IsLink(i)) style |= WS_TABSTOP;
    if (c.flags & Group) style |= WS_GROUP;
    if (c.flags & ReadOnly) style |= ES_READONLY;
    const Placement at = Place(i);
    wchar_t buffer[Caption::kMax];
    const wchar_t* caption = c.caption.Get(buffer);
    HWND hwnd = CreateWindowExW(cs.exStyle, cs.windowClass, caption, style, at.left, at.top,
                                at.width, at.height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)),
                                instance_, nullptr);
    if (!hwnd) return false;
    controls_[i] = hwnd;
    // Made after a control that comes later among its siblings (asked for
    // early): it goes where the description puts it, in the keyboard order.
    for (int j = i + 1; j < desc_.controlCount; ++j) {
        if (!controls_[j] || WindowParentOf(j) != holder) continue;
        HWND before = HWND_TOP;
        for (int k = i - 1; k >= 0; --k)
            if (controls_[k] && WindowParentOf(k) == holder) {
                before = controls_[k];
                break;
            }
        SetWindowPos(hwnd, before, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    }
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontInUse()), FALSE);
    if (c.flags & Checked) SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    if (c.kind == Kind::GroupBox || page || IsLink(i)) {
        const WNDPROC proc = page                       ? ContainerProc
                             : c.kind == Kind::GroupBox ? form_window::GroupBoxProc
                                                        : LinkProc;
        LONG_PTR base = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, base);
    }
    if (page) {
        form_window::ThemePage(hwnd);
        const int count = static_cast<int>(SendMessageW(parent, TCM_GETITEMCOUNT, 0, 0));
        form_window::SetTab(parent, TCM_INSERTITEMW, count, caption);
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

}  // namespace ui

