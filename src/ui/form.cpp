#include "form.h"

#include "application.h"

namespace ui {
namespace {

// Posted to a form to run the calls queued by Form::Post. It carries nothing,
// so a stray copy from elsewhere can only run what the form queued itself.
constexpr UINT kRunPosted = WM_APP + 0x3F00;

struct ClassStyle {
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
};

ClassStyle StyleOf(Kind kind) {
    switch (kind) {
        case Kind::GroupBox: return {L"BUTTON", BS_GROUPBOX, WS_EX_CONTROLPARENT};
        case Kind::RadioButton: return {L"BUTTON", BS_AUTORADIOBUTTON, 0};
        case Kind::CheckBox: return {L"BUTTON", BS_AUTOCHECKBOX, 0};
        case Kind::Button: return {L"BUTTON", BS_PUSHBUTTON, 0};
        case Kind::Label: return {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0};
    }
    return {L"STATIC", 0, 0};
}

// Containers hand their children's notifications on to the form, as a dialog
// would, so that every control's events reach the form's handlers.
LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wParam, lParam);
    }
    auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return CallWindowProcW(base, hwnd, msg, wParam, lParam);
}

}  // namespace

bool Control::Checked() const {
    return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Control::Click() const { SendMessageW(hwnd_, BM_CLICK, 0, 0); }

Form::~Form() {
    if (hwnd_) {
        // The derived part is gone: no handler of it may run any more.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void Form::Close() {
    if (hwnd_) DestroyWindow(hwnd_);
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
    Event calls[sizeof posted_ / sizeof posted_[0]];
    for (int i = 0; i < static_cast<int>(sizeof calls / sizeof calls[0]); ++i) {
        calls[i] = posted_[i];
        posted_[i] = nullptr;
    }
    for (Event call : calls) {
        if (call) call(*this);
    }
}

bool Form::Create(HINSTANCE instance, HWND owner) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(instance, desc_.className, &wc)) {
        wc.lpfnWndProc = StaticProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = desc_.className;
        if (!RegisterClassExW(&wc)) return false;
    }

    // Fixed single border, no system menu and so no title-bar buttons.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPSIBLINGS;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame = {0, 0, desc_.clientWidth, desc_.clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    if (!CreateWindowExW(exStyle, desc_.className, desc_.caption, style, left, top, width,
                         height, owner, nullptr, instance, this))
        return false;

    font_.reset(CreateFontW(desc_.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, desc_.fontFace));
    if (!CreateControls(instance)) return false;
    DoCreate();
    return true;
}

bool Form::CreateControls(HINSTANCE instance) {
    if (desc_.controlCount > kMaxControls) return false;
    HFONT font = font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (int i = 0; i < desc_.controlCount; ++i) {
        const ControlDesc& c = desc_.controls[i];
        const ClassStyle cs = StyleOf(c.kind);
        DWORD style = WS_CHILD | WS_VISIBLE | cs.style;
        if (c.flags & TabStop) style |= WS_TABSTOP;
        if (c.flags & Group) style |= WS_GROUP;
        HWND parent = c.parent < 0 ? hwnd_ : controls_[c.parent];
        HWND hwnd = CreateWindowExW(cs.exStyle, cs.windowClass, c.caption, style, c.left, c.top,
                                    c.width, c.height, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + i)),
                                    instance, nullptr);
        if (!hwnd) return false;
        controls_[i] = hwnd;
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (c.flags & Checked) SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
        if (c.kind == Kind::GroupBox) {
            LONG_PTR base = SetWindowLongPtrW(hwnd, GWLP_WNDPROC,
                                              reinterpret_cast<LONG_PTR>(ContainerProc));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, base);
        }
    }
    return true;
}

void Form::OnCommand(HWND from) {
    for (int i = 0; i < desc_.controlCount; ++i) {
        if (controls_[i] == from) {
            if (desc_.controls[i].onClick) desc_.controls[i].onClick(*this);
            return;
        }
    }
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
    Message m = {msg, wParam, lParam, 0};
    if (Dispatch(m)) return m.result;

    switch (msg) {
        case kRunPosted:
            RunPosted();
            return 0;
        case WM_COMMAND:
            if (lParam && HIWORD(wParam) == BN_CLICKED)
                OnCommand(reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_ACTIVATE:
            // Keep the keyboard focus on the control that had it, as a dialog does.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
            } else if (!HIWORD(wParam)) {
                HWND target = lastFocus_ && IsWindow(lastFocus_)
                                  ? lastFocus_
                                  : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
                if (target) SetFocus(target);
            }
            return 0;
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
        case WM_CLOSE:
            Close();
            return 0;
        case WM_DESTROY:
            DoDestroy();
            if (application.MainForm() == this) PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace ui
