#include "tray.h"

#include <shellapi.h>

#include <utility>

#include "application.h"
#include "dpi.h"
#include "icon.h"
#include "system.h"

// A test build puts a scripted shell in place of the real one.
#ifdef UI_SHELL_NOTIFY_ICON
BOOL WINAPI UI_SHELL_NOTIFY_ICON(DWORD message, PNOTIFYICONDATAW data);
#else
#define UI_SHELL_NOTIFY_ICON Shell_NotifyIconW
#endif

namespace ui {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kNotify = WM_APP + 1;
// Beside the application's own timer on its window.
constexpr UINT_PTR kRetryTimer = 0x7472;
constexpr UINT kRetryMs = 2000;

// The shell broadcasts this when the taskbar is (re)created.
UINT TaskbarCreated() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

// The icon as the shell knows it: its window and id, in the Windows XP layout
// of the structure, which every later Windows accepts.
NOTIFYICONDATAW IconOf(HWND hwnd) {
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = hwnd;
    data.uID = kIconId;
    return data;
}

// Asks the shell; `timedOut` tells whether a refusal may have been carried
// out after all.
bool Notify(DWORD message, NOTIFYICONDATAW& data, bool* timedOut = nullptr) {
    SetLastError(ERROR_SUCCESS);
    const bool done = ::UI_SHELL_NOTIFY_ICON(message, &data) != FALSE;
    if (timedOut) *timedOut = !done && GetLastError() == ERROR_TIMEOUT;
    return done;
}

}  // namespace

void PopupMenu::Click(int index) {
    if (index >= 0 && index < count_ && items_[index].onClick) items_[index].onClick(owner_);
}

PopupMenu::~PopupMenu() {
    if (menu_) DestroyMenu(menu_);
}

void PopupMenu::SetShown(int index, bool shown) {
    if (index < 0 || index >= count_ || index >= 32) return;
    const unsigned bit = 1u << index;
    if (((hidden_ & bit) == 0) == shown) return;
    hidden_ ^= bit;
    // Built again when next shown: the menu may be on screen now.
    stale_ = true;
}

bool PopupMenu::Build() {
    if (menu_ && !stale_) return true;
    if (menu_) DestroyMenu(menu_);
    menu_ = nullptr;
    stale_ = false;
    HMENU menu = CreatePopupMenu();
    if (!menu) return false;
    for (int i = 0; i < count_; ++i) {
        if (i < 32 && (hidden_ & (1u << i))) continue;
        const bool separator = items_[i].caption[0] == L'-' && items_[i].caption[1] == L'\0';
        if (!AppendMenuW(menu, separator ? MF_SEPARATOR : MF_STRING, i + 1,
                         separator ? nullptr : items_[i].caption)) {
            DestroyMenu(menu);
            return false;
        }
    }
    menu_ = menu;
    return true;
}

void PopupMenu::Popup(HWND window, POINT at) {
    if (!Build()) return;
    ModalLoop loop;
    const int chosen = TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                      at.x, at.y, 0, window, nullptr);
    // Lets the menu close properly when it was dismissed by a click elsewhere.
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen > 0) Click(chosen - 1);
}

void TrayIcon::SetHint(const wchar_t* hint) {
    wchar_t cut[sizeof hint_ / sizeof hint_[0]];
    lstrcpynW(cut, hint, sizeof cut / sizeof cut[0]);
    if (lstrcmpW(cut, hint_) == 0) return;
    lstrcpyW(hint_, cut);
    // An icon the shell holds, or may hold, shows the new tip at once; one
    // still to be added takes it along.
    if (hwnd_ && visible_ && presence_ != Presence::Out) Show();
}

void TrayIcon::SetProgramIcon() {
    programIcon_ = true;
    if (hwnd_) LoadIconForDpi();
}

bool TrayIcon::LoadIconForDpi() {
    if (!programIcon_ || !hwnd_) return false;
    // The application's window sits in the middle of the primary screen,
    // where the shell draws the notification area.
    const int size = MetricForDpi(SM_CXSMICON, DpiOf(hwnd_));
    if (size == iconSize_ && icon_) return false;
    Icon icon(LoadProgramIcon(application.Instance(), size));
    if (!icon) return false;
    icon_ = std::move(icon);
    iconSize_ = size;
    return true;
}

bool TrayIcon::SetVisible(bool visible) {
    visible_ = visible;
    if (!visible) {
        Remove();
        return true;
    }
    if (!hwnd_) {
        // The icon lives on the application's window, a top-level one that
        // hears the shell's broadcasts even while hidden; one more top-level
        // window would only slow the start.
        hwnd_ = application.Handle();
        if (!hwnd_) return false;
        application.HookMessages(OnMessage, this);
        // Without it an elevated copy would lose its icon for good when
        // Explorer restarts.
        AcceptMessage(hwnd_, TaskbarCreated());
    }
    LoadIconForDpi();
    Show();
    return true;
}

void TrayIcon::Destroy() {
    // The icon goes for good: nothing is to change on its account now.
    onChange_ = nullptr;
    visible_ = false;
    Remove();
    if (hwnd_) {
        application.HookMessages(nullptr, nullptr);
        hwnd_ = nullptr;
    }
}

void TrayIcon::Show(bool mayBeThere) {
    KillTimer(hwnd_, kRetryTimer);
    NOTIFYICONDATAW data = IconOf(hwnd_);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kNotify;
    data.hIcon = icon_.get();
    lstrcpynW(data.szTip, hint_, sizeof data.szTip / sizeof data.szTip[0]);
    // Where the icon may be there already (a call timed out, or the shell
    // announced itself while keeping its icons) it is changed, not added a
    // second time; an add fails for an icon the shell holds.
    bool modifyTimedOut = false, addTimedOut = false;
    if (((presence_ != Presence::Out || mayBeThere) && Notify(NIM_MODIFY, data, &modifyTimedOut)) ||
        Notify(NIM_ADD, data, &addTimedOut)) {
        SetPresence(Presence::In);
        ShowPendingBalloon();
        return;
    }
    SetPresence(modifyTimedOut || addTimedOut ? Presence::Unsure : Presence::Out);
    SetTimer(hwnd_, kRetryTimer, kRetryMs, nullptr);
}

void TrayIcon::ShowBalloon(const wchar_t* title, const wchar_t* text) {
    lstrcpynW(balloonTitle_, title, sizeof balloonTitle_ / sizeof balloonTitle_[0]);
    lstrcpynW(balloonText_, text, sizeof balloonText_ / sizeof balloonText_[0]);
    balloonPending_ = true;
    if (InTray()) ShowPendingBalloon();
}

void TrayIcon::ShowPendingBalloon() {
    if (!balloonPending_) return;
    NOTIFYICONDATAW data = IconOf(hwnd_);
    data.uFlags = NIF_INFO;
    lstrcpyW(data.szInfo, balloonText_);
    lstrcpyW(data.szInfoTitle, balloonTitle_);
    data.dwInfoFlags = NIIF_WARNING;
    // Before Vista the shell takes the time from here; later ones take the
    // person's accessibility setting.
    data.uTimeout = 10000;
    if (Notify(NIM_MODIFY, data)) balloonPending_ = false;
}

void TrayIcon::Remove() {
    if (hwnd_) KillTimer(hwnd_, kRetryTimer);
    if (presence_ == Presence::Out) return;
    NOTIFYICONDATAW data = IconOf(hwnd_);
    Notify(NIM_DELETE, data);
    SetPresence(Presence::Out);
}

void TrayIcon::SetPresence(Presence presence) {
    const bool wasIn = InTray();
    presence_ = presence;
    if (wasIn != InTray() && onChange_) onChange_(owner_);
}

void TrayIcon::OnNotify(UINT mouseMessage) {
    switch (mouseMessage) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:  // the second press of two quick clicks
            leftDown_ = true;
            break;
        case WM_LBUTTONUP:
            if (leftDown_ && onClick_) {
                leftDown_ = false;
                onClick_(owner_);
            }
            leftDown_ = false;
            break;
        case WM_RBUTTONUP: {
            // One menu at a time, however fast the clicks come.
            if (!menu_ || menuOpen_) break;
            menuOpen_ = true;
            HWND window = application.Handle();
            SetForegroundWindow(window);
            application.ProcessMessages();
            POINT at = {};
            GetCursorPos(&at);
            menu_->Popup(window, at);
            menuOpen_ = false;
            break;
        }
    }
}

bool TrayIcon::OnMessage(void* context, UINT msg, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) {
    auto* tray = static_cast<TrayIcon*>(context);
    result = 0;
    if (msg == kNotify) {
        // The shell waits for nothing from this: answered now, it is free
        // while the menu is open, and what the menu's loop handles counts
        // as this program's own.
        ReplyMessage(0);
        if (wParam == kIconId) tray->OnNotify(static_cast<UINT>(lParam));
        return true;
    }
    if (msg == TaskbarCreated()) {
        // A restarted shell has forgotten every icon; Windows 10 and later
        // also announce a new scale or a remote session this way, and keep
        // them. Either way the dpi may be new.
        if (tray->visible_) {
            tray->LoadIconForDpi();
            tray->Show(/*mayBeThere=*/true);
        }
        return true;
    }
    if (msg == WM_DISPLAYCHANGE || msg == kDpiChanged) {
        if (tray->LoadIconForDpi() && tray->presence_ != Presence::Out) tray->Show();
        return false;
    }
    if (msg == WM_TIMER && wParam == kRetryTimer) {
        if (tray->visible_) tray->Show();
        return true;
    }
    if (msg == WM_ENDSESSION && wParam) {
        // Nothing may be shown while the program ends; the application
        // then ends as well.
        tray->onChange_ = nullptr;
        tray->Remove();
    }
    return false;
}

}  // namespace ui
