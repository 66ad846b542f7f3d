// The notification-area icon and the popup menu it opens.
#pragma once
#include <windows.h>

#include "form.h"

namespace ui {

struct MenuItemDesc {
    Caption caption;  // "-" is a separator
    Event onClick;
};

// How a menu closed: with a choice, with Esc, or otherwise (a click
// elsewhere, another window taking the focus).
enum class MenuClose : unsigned char { Chosen, Escape, Otherwise };

class PopupMenu {
public:
    template <int N>
    PopupMenu(Form& owner, const MenuItemDesc (&items)[N]) : owner_(owner), items_(items), count_(N) {}
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // Fires an item's click, as choosing it would.
    void Click(int index);
    // Leaves an item out of the menu, or puts it back; all are in at first.
    void SetShown(int index, bool shown);
    // Greys an item, which then cannot be chosen, or lets it be chosen again;
    // a menu on screen follows at once.
    void SetEnabled(int index, bool enabled);
    // Takes the captions from the string table again when next shown.
    void Retext() { stale_ = true; }
    // Shows the menu at `at` for `window` (which must be in the foreground for
    // the menu to close on a click elsewhere) and fires the chosen item.
    // Opened from the keyboard, its first item is selected, as a keyboard
    // user expects.
    MenuClose Popup(HWND window, POINT at, bool byKeyboard = false);

private:
    bool Build();

    Form& owner_;
    const MenuItemDesc* items_;
    int count_;
    unsigned hidden_ = 0;   // a bit for each item left out
    unsigned grayed_ = 0;   // a bit for each item that cannot be chosen
    HMENU menu_ = nullptr;  // built on first use, kept until its items change
    bool stale_ = false;
};

// The icon asks the shell again until the shell holds it: at logon the shell
// may not be ready, and a busy one may time out, having added it or not.
class TrayIcon {
public:
    explicit TrayIcon(Form& owner) : owner_(owner) {}
    ~TrayIcon() { Destroy(); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The tip; an icon already in the notification area shows it at once.
    void SetHint(const wchar_t* hint);
    // The program icon, drawn for the screen the notification area is on
    // (the primary one) and drawn again whenever its dpi changes.
    void SetProgramIcon();
    void SetPopupMenu(PopupMenu* menu) { menu_ = menu; }
    void SetOnClick(Event onClick) { onClick_ = onClick; }
    // Fired when the icon comes into the notification area or leaves it.
    void SetOnChange(Event onChange) { onChange_ = onChange; }
    // Shown once the application's start is done, the window on screen.
    bool SetVisible(bool visible);
    // A balloon at the icon (Windows XP and later); one asked for before the
    // shell holds the icon shows once it does.
    void ShowBalloon(const wchar_t* title, const wchar_t* text);
    // Whether the shell is known to show the icon now.
    bool InTray() const { return presence_ == Presence::In; }
    // Removes the icon, and lets the application's window go.
    void Destroy();

private:
    enum class Presence : unsigned char { Out, Unsure, In };

    // `mayBeThere`: the shell may hold the icon whatever this side knows.
    void Show(bool mayBeThere = false);
    static void ShowWhenStarted(void* context);
    void Remove();
    void ShowPendingBalloon();
    // Loads the icon again if the notification area's dpi asks for another size.
    bool LoadIconForDpi();
    void SetPresence(Presence presence);
    // Asks the shell for its notifications with the icon's place and the
    // keyboard's own (Windows 2000 and later); the version it takes.
    void SetVersion();
    // From version 4 (Vista and later) the shell shows the standard tip only
    // for an icon that asks for it with each add and change; an add, or a
    // change before the version is asked for again, is followed by the ask.
    UINT ShowTip(bool versionFollows) const;
    void OnNotify(UINT event, POINT anchor, bool anchored);
    void OpenMenu(bool byKeyboard, POINT anchor, bool anchored);
    static bool OnMessage(void* context, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // The arrays last: a member within 128 bytes of the start is reached
    // with a one-byte offset.
    Form& owner_;
    HWND hwnd_ = nullptr;  // the application's window, once the icon has been shown
    Icon icon_;
    PopupMenu* menu_ = nullptr;
    Event onClick_ = nullptr;
    Event onChange_ = nullptr;
    UINT taskbarCreated_ = 0;  // broadcast by the shell when the taskbar is (re)created
    int iconSize_ = 0;
    UINT version_ = 0;  // of the shell's notifications, as it took it
    bool programIcon_ = false;
    bool visible_ = false;
    Presence presence_ = Presence::Out;  // Unsure: an add that timed out
    bool balloonPending_ = false;
    bool leftDown_ = false;
    // From version 3 a release of the button is followed by NIN_SELECT (the
    // click) and one of the right button by WM_CONTEXTMENU (the menu).
    enum class Release : unsigned char { None, Click, Stray } leftUp_ = Release::None;
    bool rightUp_ = false;
    bool menuOpen_ = false;
    wchar_t hint_[128] = {};
    // Written by ShowBalloon before anything reads them.
    wchar_t balloonTitle_[64];
    wchar_t balloonText_[256];
};

}  // namespace ui
