// The form: its controls as its handlers see them, its events, posted calls,
// and its window procedure, which hands each concern to its own file:
// form_create.cpp (the window and its controls), form_layout.cpp (dpi and
// layout), form_keyboard.cpp (tab order, cues), form_theme.cpp (backgrounds).
#include "form.h"

#include <commctrl.h>

#include "application.h"
#include "dpi.h"
#include "form_window.h"

namespace ui {
namespace {

using form_window::kFirstId;

// Posted to a form to run the calls queued by Form::Post. It carries nothing,
// so a stray copy from elsewhere can only run what the form queued itself.
constexpr UINT kRunPosted = WM_APP + 0x3F00;
// Newer than the headers of the oldest Windows the program runs on.
constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE, Windows 10

// Another program's WM_NOTIFY or WM_DRAWITEM points into that program's
// memory: meaningless here, and reading it could crash this one. It is a
// message sent from another thread and not answered yet; the controls' own
// come from this thread, however deeply nested.
bool SentFromElsewhere() {
    return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND;
}

}  // namespace

bool Control::Checked() const {
    return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Control::SetChecked(bool checked) const {
    SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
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

int Form::IndexOf(HWND hwnd) const {
    if (!hwnd) return -1;
    for (int i = 0; i < desc_.controlCount; ++i)
        if (controls_[i] == hwnd) return i;
    return -1;
}

LRESULT CALLBACK Form::StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Form* form;
    if (msg == WM_NCCREATE) {
        form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    } else {
        form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!form) return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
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
        case WM_CTLCOLORBTN:
            return ControlColors(msg, wParam, lParam);
        case WM_DRAWITEM:
            if (DrawBevel(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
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
                HWND target = lastFocus_ && IsWindow(lastFocus_) && IsWindowVisible(lastFocus_) &&
                                      IsWindowEnabled(lastFocus_)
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
