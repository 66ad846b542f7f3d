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

// The structure as Windows Vista and later know it: XP's, then the balloon's
// own icon. The headers of an XP build stop before that.
struct IconData : NOTIFYICONDATAW {
    HICON balloonIcon;
};
static_assert(sizeof(IconData) == sizeof(NOTIFYICONDATAW) + sizeof(HICON), "Vista's layout");
// Vista and later: the standard tip even at version 4.
constexpr UINT kShowTip = 0x80;  // NIF_SHOWTIP

bool VistaOrLater() {
    return LOBYTE(LOWORD(GetVersion())) >= 6;
}

// The icon as the shell knows it: its window and id, in the layout of the
// structure that this Windows knows. Only Vista's carries the standard tip's
// flag; XP refuses a structure larger than its own, and is given the one it
// shares with Windows 2000.
IconData IconOf(HWND hwnd) {
    IconData data{};
    data.cbSize = VistaOrLater() ? static_cast<DWORD>(sizeof(IconData))
                                 : static_cast<DWORD>(NOTIFYICONDATAW_V2_SIZE);
    data.hWnd = hwnd;
    data.uID = kIconId;
    return data;
}

// Asks the shell; `timedOut` is set where a refusal may have been carried
// out after all.
bool Notify(DWORD message, IconData& data, bool* timedOut = nullptr) {
    SetLastError(ERROR_SUCCESS);
    const bool done = ::UI_SHELL_NOTIFY_ICON(message, &data) != FALSE;
    if (timedOut && !done && GetLastError() == ERROR_TIMEOUT) *timedOut = true;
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

void PopupMenu::SetEnabled(int index, bool enabled) {
    if (index < 0 || index >= count_ || index >= 32) return;
    const unsigned bit = 1u << index;
    if (((grayed_ & bit) == 0) == enabled) return;
    grayed_ ^= bit;
    // An item left out has nothing to grey: it is built grey when put back.
    if (menu_) EnableMenuItem(menu_, index + 1, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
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
        wchar_t buffer[Caption::kMax];
        const wchar_t* caption = items_[i].caption.Get(buffer);
        const bool separator = caption[0] == L'-' && caption[1] == L'\0';
        const UINT grayed = i < 32 && (grayed_ & (1u << i)) ? MF_GRAYED : 0;
        if (!AppendMenuW(menu, separator ? MF_SEPARATOR : MF_STRING | grayed, i + 1,
                         separator ? nullptr : caption)) {
            DestroyMenu(menu);
            return false;
        }
    }
    menu_ = menu;
    return true;
}

namespace {

// Whether the last key or click the open menu's loop took was Esc.
bool escaped = false;

// The menu's loop shows this hook each message before handling it; a menu
// with no choice made ends the same for Esc as for a click elsewhere.
LRESULT CALLBACK WatchMenuInput(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_MENU) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        const UINT m = msg.message;
        if ((m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_LBUTTONDOWN && m <= WM_MOUSELAST) ||
            (m >= WM_NCLBUTTONDOWN && m <= WM_NCXBUTTONDBLCLK))
            escaped = m == WM_KEYDOWN && msg.wParam == VK_ESCAPE;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

MenuClose PopupMenu::Popup(HWND window, POINT at, bool byKeyboard) {
    if (!Build()) return MenuClose::Otherwise;
    ModalLoop loop;
    escaped = false;
    // Without it no close counts as Esc.
    Hook watch(SetWindowsHookExW(WH_MSGFILTER, WatchMenuInput, nullptr, GetCurrentThreadId()));
    // The menu's loop takes it as its first key: the first item lit.
    if (byKeyboard) PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    const int chosen = TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                      at.x, at.y, 0, window, nullptr);
    watch.reset();
    // Lets the menu close properly when it was dismissed by a click elsewhere.
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen <= 0) return escaped ? MenuClose::Escape : MenuClose::Otherwise;
    Click(chosen - 1);
    return MenuClose::Chosen;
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
        taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
        application.HookMessages(OnMessage, this);
        // Without it an elevated copy would lose its icon for good when
        // Explorer restarts.
        AcceptMessage(hwnd_, taskbarCreated_);
    }
    // The shell answers in its own time: the window is on screen first.
    return application.AfterStart(ShowWhenStarted, this);
}

void TrayIcon::ShowWhenStarted(void* context) {
    auto& self = *static_cast<TrayIcon*>(context);
    if (!self.visible_ || !self.hwnd_) return;
    self.LoadIconForDpi();
    self.Show();
}

void TrayIcon::Destroy() {
    // The icon goes for good: nothing is to change on its account now.
    onChange_ = nullptr;
    visible_ = false;
    application.CancelAfterStart(this);
    Remove();
    if (hwnd_) {
        application.HookMessages(nullptr, nullptr);
        hwnd_ = nullptr;
    }
}

UINT TrayIcon::ShowTip(bool versionFollows) const {
    return VistaOrLater() && (versionFollows || version_ >= 4) ? kShowTip : 0;
}

void TrayIcon::Show(bool mayBeThere) {
    KillTimer(hwnd_, kRetryTimer);
    IconData data = IconOf(hwnd_);
    constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kNotify;
    data.hIcon = icon_.get();
    lstrcpynW(data.szTip, hint_, sizeof data.szTip / sizeof data.szTip[0]);
    // Where the icon may be there already (a call timed out, or the shell
    // announced itself while keeping its icons) it is changed, not added a
    // second time; an add fails for an icon the shell holds.
    bool timedOut = false, added = false;
    const bool wasIn = InTray();
    // An icon not known to be there is given its version again after this.
    data.uFlags = kIconFlags | ShowTip(/*versionFollows=*/!wasIn);
    bool done = (presence_ != Presence::Out || mayBeThere) && Notify(NIM_MODIFY, data, &timedOut);
    if (!done) {
        data.uFlags = kIconFlags | ShowTip(/*versionFollows=*/true);
        done = added = Notify(NIM_ADD, data, &timedOut);
    }
    if (done) {
        // Every add starts at version 0, an icon added unseen too.
        if (added || !wasIn) SetVersion();
        SetPresence(Presence::In);
        // The program answers messages while the shell is asked: a tip set
        // meanwhile found the icon not yet there.
        if (lstrcmpW(data.szTip, hint_) != 0) {
            data.uFlags = NIF_TIP | ShowTip(/*versionFollows=*/false);
            lstrcpynW(data.szTip, hint_, sizeof data.szTip / sizeof data.szTip[0]);
            Notify(NIM_MODIFY, data);
        }
        ShowPendingBalloon();
        return;
    }
    SetPresence(timedOut ? Presence::Unsure : Presence::Out);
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
    IconData data = IconOf(hwnd_);
    data.uFlags = NIF_INFO | ShowTip(/*versionFollows=*/false);
    lstrcpyW(data.szInfo, balloonText_);
    lstrcpyW(data.szInfoTitle, balloonTitle_);
    data.dwInfoFlags = NIIF_WARNING;
    // Before Vista the shell takes the time from here; later ones take the
    // person's accessibility setting.
    data.uTimeout = 10000;
    if (Notify(NIM_MODIFY, data)) balloonPending_ = false;
}

void TrayIcon::SetVersion() {
    IconData data = IconOf(hwnd_);
    // 4 (Vista and later) also gives the icon's place; 3 the keyboard's notifications.
    for (UINT version : {4u, 3u}) {
        data.uVersion = version;
        if (Notify(NIM_SETVERSION, data)) {
            version_ = version;
            return;
        }
    }
    version_ = 0;
}

void TrayIcon::Remove() {
    if (hwnd_) KillTimer(hwnd_, kRetryTimer);
    if (presence_ == Presence::Out) return;
    IconData data = IconOf(hwnd_);
    Notify(NIM_DELETE, data);
    SetPresence(Presence::Out);
}

void TrayIcon::SetPresence(Presence presence) {
    const bool wasIn = InTray();
    presence_ = presence;
    if (wasIn != InTray() && onChange_) onChange_(owner_);
}

void TrayIcon::OnNotify(UINT event, POINT anchor, bool anchored) {
    switch (event) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:  // the second press of two quick clicks
            leftDown_ = true;
            leftUp_ = Release::None;
            break;
        case WM_LBUTTONUP:
            if (version_ >= 3)
                leftUp_ = leftDown_ ? Release::Click : Release::Stray;
            else if (leftDown_ && onClick_)
                onClick_(owner_);
            leftDown_ = false;
            break;
        case NIN_SELECT: {
            // After a release, the click it made (not one begun elsewhere);
            // alone, Enter on an icon chosen with the mouse.
            const bool stray = leftUp_ == Release::Stray;
            leftUp_ = Release::None;
            if (!stray && onClick_) onClick_(owner_);
            break;
        }
        case NIN_KEYSELECT:  // Enter or Space on the icon
            if (onClick_) onClick_(owner_);
            break;
        case WM_RBUTTONUP:
            // Before version 3 the keyboard's menu comes this way too.
            if (version_ >= 3)
                rightUp_ = true;
            else
                OpenMenu(/*byKeyboard=*/false, anchor, false);
            break;
        case WM_CONTEXTMENU: {
            // Shift+F10 or the Applications key when no release came first.
            const bool byKeyboard = !rightUp_;
            rightUp_ = false;
            OpenMenu(byKeyboard, anchor, anchored);
            break;
        }
    }
}

void TrayIcon::OpenMenu(bool byKeyboard, POINT anchor, bool anchored) {
    // One menu at a time, however fast the clicks come.
    if (!menu_ || menuOpen_) return;
    menuOpen_ = true;
    HWND window = application.Handle();
    SetForegroundWindow(window);
    application.ProcessMessages();
    // The mouse's menu opens at the pointer, the keyboard's at the icon:
    // where the shell says it is (Vista and later), else at the
    // notification area, else at the pointer after all.
    POINT at = anchor;
    if (!byKeyboard) {
        GetCursorPos(&at);
    } else if (!anchored) {
        RECT area;
        HWND tray = FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr);
        HWND notify = tray ? FindWindowExW(tray, nullptr, L"TrayNotifyWnd", nullptr) : nullptr;
        if (notify && GetWindowRect(notify, &area))
            at = {area.left, area.top};
        else
            GetCursorPos(&at);
    }
    const MenuClose closed = menu_->Popup(window, at, byKeyboard);
    menuOpen_ = false;
    // The keyboard's menu closed with Esc: back to the notification area,
    // where the person was. A click elsewhere gave the focus to what it hit.
    if (byKeyboard && closed == MenuClose::Escape) {
        IconData data = IconOf(hwnd_);
        Notify(NIM_SETFOCUS, data);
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
        // From version 4 the event and the icon share lParam, and wParam
        // holds the icon's place.
        const bool v4 = tray->version_ >= 4;
        const UINT id = v4 ? HIWORD(lParam) : static_cast<UINT>(wParam);
        const UINT event = v4 ? LOWORD(lParam) : static_cast<UINT>(lParam);
        const POINT anchor = {static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam))};
        if (id == kIconId) tray->OnNotify(event, anchor, v4);
        return true;
    }
    if (msg == tray->taskbarCreated_) {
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
