// The notification-area icon, its menu, and the window's visibility: what
// the shell shows after each step a person takes.
#include "jobs.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace harness;

namespace {

struct State {
    bool windowVisible;
    bool taskbarButton;
};

}  // namespace

// Wine's trace shows each call the program makes to the shell, and the
// message filter it opens.
const std::wstring kTraySystray = WineDebug(L"-all,trace+systray,fixme+msg");

class Tray : public RunningTalvix {
protected:
    Tray() { environment_ = {kTraySystray}; }

    void SetUp() override {
        trace_ = WineTraceSize();
        RunningTalvix::SetUp();
        if (HasFatalFailure()) return;
        thread_ = TraceThread(options_.main);
        tray_ = TrayWindow(process_->Id());
        ASSERT_TRUE(tray_) << "no window behind a tray icon";
        ASSERT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "no icon in the tray";
    }

    void Choose(TrayMenuItem item) { ChooseFromTray(item); }

    // The window, the taskbar and the tray as the shell shows them.
    void Expect(State s, const char* step) {
        SCOPED_TRACE(step);
        HWND main = options_.main;
        EXPECT_TRUE(WaitUntil([&] { return (IsWindowVisible(main) != FALSE) == s.windowVisible; }));
        EXPECT_TRUE(WaitUntil([&] { return TaskbarButtons() == (s.taskbarButton ? 2u : 1u); }))
            << TaskbarButtons() - 1 << " taskbar buttons for the program";
        if (s.windowVisible)
            EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == main; }))
                << "the window is not active";
        EXPECT_TRUE(TrayIconRegistered(tray_));
        // The shell paints the icon again once a menu over it has closed, in
        // its own time: some Wines before the menu is gone, others just after.
        EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); }));
    }

    // The program's calls to the shell since it started: 0 add, 1 modify, 2 delete.
    std::vector<int> ShellCalls() const { return TrayCalls(WineTraceSince(trace_), thread_); }

    HWND tray_ = nullptr;
    size_t trace_ = 0;
    std::string thread_;
};

TEST_F(Tray, ShowsAndHidesTheWindowAndItsTaskbarButton) {
    Expect({true, true}, "started");
    SaveScreenshot(L"tray-started.bmp");

    Click(ChildByText(options_.main, L"最小化"));
    Expect({false, false}, "after 最小化");

    EXPECT_TRUE(ClickIconUntilShown(options_.main));
    Expect({true, false}, "after a left click on the icon");

    Choose(kHideWindow);
    Expect({false, false}, "after 隐藏窗口");
    const LONG exStyle = GetWindowLongW(GetWindow(options_.main, GW_OWNER), GWL_EXSTYLE);
    Choose(kHideWindow);
    Expect({false, false}, "after 隐藏窗口 twice");
    EXPECT_EQ(GetWindowLongW(GetWindow(options_.main, GW_OWNER), GWL_EXSTYLE), exStyle);

    Choose(kShowWindow);
    Expect({true, false}, "after 显示窗口");
    HWND menu = OpenTrayMenu(process_->Id());
    ASSERT_TRUE(menu);
    ASSERT_TRUE(WaitUntil([&] { return ShowsColour(menu, GetSysColor(COLOR_MENUTEXT)); }))
        << "the menu is not drawn";
    SaveScreenshot(L"tray-menu.bmp");
    ASSERT_TRUE(ClickMenuItem(menu, kShowWindow));
    Expect({true, false}, "after 显示窗口 while shown");
}

TEST_F(Tray, ShowWindowBringsACoveredWindowToTheFront) {
    // Another window of another program in front of it.
    HWND cover = CreateWindowExW(0, L"STATIC", L"cover", WS_POPUP | WS_VISIBLE |
                                 WS_BORDER, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                 GetSystemMetrics(SM_CYSCREEN) - 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(cover);
    SetForegroundWindow(cover);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == cover; }));
    Choose(kShowWindow);
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == options_.main; }));
    DestroyWindow(cover);
}

class TrayExit : public Tray, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrayExit, EndsTheProgramAndTakesTheIconAway) {
    const std::string from = GetParam();
    if (from != "Started") Choose(kHideWindow);
    if (from == "ShownAgain") Choose(kShowWindow);
    Choose(kExit);
    EXPECT_EQ(process_->WaitExit(), 0u);
    EXPECT_FALSE(TrayIconRegistered(tray_));
    EXPECT_TRUE(WaitUntil([] { return !FindTrayIcon(nullptr); })) << "a stale icon remains";
    // The program took it away itself: the shell drops the icons of a window
    // that is gone too, but later, and a real Windows shell may not at all.
    const std::vector<int> calls = ShellCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), NIM_ADD);
    EXPECT_EQ(calls.back(), NIM_DELETE);
}

INSTANTIATE_TEST_SUITE_P(From, TrayExit, ::testing::Values("Started", "Hidden", "ShownAgain"));

TEST_F(Tray, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    Choose(kHideWindow);
    // The shell forgets the icon, as when it restarts, then announces itself.
    ASSERT_TRUE(NotifyShell(tray_, NIM_DELETE));
    ASSERT_TRUE(WaitUntil([] { return !FindTrayIcon(nullptr); }));
    ASSERT_TRUE(AnnounceTaskbar());
    EXPECT_TRUE(WaitUntil([&] { return TrayIconRegistered(tray_) && FindTrayIcon(nullptr); }))
        << "the icon did not come back";
    EXPECT_TRUE(ClickIconUntilShown(options_.main)) << "the icon that came back does not work";
}

// From the keyboard (Win+B and the arrows reach the icon): the shell's
// notifications as it sends them to a program that asked for version 4, the
// icon's place in wParam. Wine's shell makes none from the keyboard.
class TrayKeyboard : public Tray {
protected:
    void Notify(WORD event) {
        POINT icon = Icon();
        PostMessageW(tray_, WM_APP + 1, MAKEWPARAM(icon.x, icon.y), MAKELPARAM(event, 1));
    }
    static POINT Icon() {
        POINT center = {};
        FindTrayIcon(&center);
        return center;
    }
    // The pointer far from the icon, so that nothing can follow it there.
    static void PointerAway() {
        ASSERT_TRUE(SetCursorPos(2, 2));
        ASSERT_TRUE(WaitUntil([] {
            POINT at = {};
            return GetCursorPos(&at) && at.x == 2 && at.y == 2;
        })) << "the pointer did not go to the corner";
    }
    HWND WaitMenu() {
        HWND menu = nullptr;
        WaitUntil([&] {
            const std::vector<HWND> open = OpenMenus(process_->Id());
            menu = open.empty() ? nullptr : open.back();
            return menu != nullptr;
        });
        return menu;
    }
    // How far a point lies outside the menu: none, or a taskbar's height
    // where the menu keeps to the work area above the icon.
    static long Distance(HWND menu, POINT p) {
        const RECT r = ScreenRect(menu);
        const long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
        const long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
        return dx > dy ? dx : dy;
    }
    size_t FocusCalls() const {
        const std::vector<int> calls = ShellCalls();
        return std::count(calls.begin(), calls.end(), NIM_SETFOCUS);
    }
    bool NoMenu() {
        return WaitUntil([&] { return OpenMenus(process_->Id()).empty(); });
    }
    // Shift+F10 on the icon, then Esc, and whatever the program does once the
    // menu is gone, done: a message sent to its window is answered only once
    // it waits for messages again.
    void OpenAndEscape() {
        ASSERT_TRUE(NoMenu()) << "a menu is still open";
        Notify(WM_CONTEXTMENU);
        ASSERT_TRUE(WaitMenu()) << "no menu";
        PressKey(VK_ESCAPE);
        ASSERT_TRUE(NoMenu()) << "Esc left the menu open";
        ASSERT_TRUE(SendMessageTimeoutW(options_.main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr));
    }
};

class KeyOnTheIcon : public TrayKeyboard, public ::testing::WithParamInterface<WORD> {};

// Space or Enter on the icon (NIN_KEYSELECT), or Enter on an icon the mouse
// chose (NIN_SELECT alone): what a click does.
TEST_P(KeyOnTheIcon, ShowsTheWindow) {
    Choose(kHideWindow);
    Expect({false, false}, "hidden");
    PointerAway();
    Notify(GetParam());
    Expect({true, false}, "after the key");
}

INSTANTIATE_TEST_SUITE_P(Tray, KeyOnTheIcon, ::testing::Values(WORD{NIN_KEYSELECT}, WORD{NIN_SELECT}),
                         [](const auto& info) { return info.param == NIN_KEYSELECT ? "SpaceOrEnter" : "EnterAfterTheMouse"; });

// Shift+F10 or the Applications key: the menu at the icon, not at the pointer,
// its first item lit, so that two Downs and Enter choose 隐藏窗口.
TEST_F(TrayKeyboard, TheMenuOpensAtTheIconWithItsFirstItemSelected) {
    PointerAway();
    const POINT icon = Icon();
    Notify(WM_CONTEXTMENU);
    HWND menu = WaitMenu();
    ASSERT_TRUE(menu) << "no menu";
    const RECT r = ScreenRect(menu);
    EXPECT_LE(Distance(menu, icon), 48) << "the menu at " << r.left << "," << r.top << ", the icon at "
                                        << icon.x << "," << icon.y;
    SaveScreenshot(L"tray-menu-keyboard.png");
    PressKey(VK_DOWN);
    PressKey(VK_DOWN);
    PressKey(VK_RETURN);
    Expect({false, false}, "after Down, Down, Enter");
    EXPECT_EQ(FocusCalls(), 0u) << "a choice made gives the focus back to the notification area";
}

TEST_F(TrayKeyboard, EscClosesTheMenuAndTheFocusGoesBackToTheNotificationArea) {
    PointerAway();
    Notify(WM_CONTEXTMENU);
    HWND menu = WaitMenu();
    ASSERT_TRUE(menu) << "no menu";
    PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); })) << "Esc left the menu open";
    EXPECT_TRUE(WaitUntil([&] { return FocusCalls() == 1; })) << "the focus was not given back";
    Expect({true, true}, "after Esc");
}

// The focus goes back to the notification area only when Esc closed the
// keyboard's menu: a click elsewhere gave it to what was clicked.
struct MenuEnd {
    const char* name;
    bool escape;  // else a click on another program's window
    size_t focusCalls;
};

void PrintTo(const MenuEnd& e, std::ostream* os) { *os << e.name; }

class KeyboardMenuEnd : public TrayKeyboard, public ::testing::WithParamInterface<MenuEnd> {};

TEST_P(KeyboardMenuEnd, GivesTheFocusBackOnlyAfterEsc) {
    const MenuEnd& e = GetParam();
    HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_POPUP | WS_VISIBLE | WS_BORDER,
                                 40, 40, 240, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    PointerAway();
    Notify(WM_CONTEXTMENU);
    HWND menu = WaitMenu();
    ASSERT_TRUE(menu) << "no menu";
    // A click that comes before the menu's loop has the mouse goes to the
    // window under it, and the menu stays: clicked again then.
    if (e.escape)
        PressKey(VK_ESCAPE);
    else
        ClickUntil({160, 100}, [&] { return OpenMenus(process_->Id()).empty(); });
    EXPECT_TRUE(NoMenu()) << "the menu stayed open";
    // A second menu closed with Esc: done with it, the program is done with
    // the first too.
    OpenAndEscape();
    EXPECT_EQ(FocusCalls(), e.focusCalls + 1) << "the focus given back after " << e.name;
    DestroyWindow(other);
}

INSTANTIATE_TEST_SUITE_P(Tray, KeyboardMenuEnd,
                         ::testing::Values(MenuEnd{"Esc", true, 1}, MenuEnd{"ClickElsewhere", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A menu opened with the mouse leaves nothing behind: the keyboard's menus
// after it still light their first item and give the focus back after Esc.
TEST_F(TrayKeyboard, AfterTheMousesMenuTheKeyboardsMenuIsStillTheKeyboards) {
    HWND menu = OpenTrayMenu(process_->Id());
    ASSERT_TRUE(menu) << "no menu from a right click";
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(NoMenu()) << "Esc left the mouse's menu open";
    PointerAway();

    OpenAndEscape();
    EXPECT_EQ(FocusCalls(), 1u) << "the focus was not given back";

    Notify(WM_CONTEXTMENU);
    ASSERT_TRUE(WaitMenu()) << "no menu";
    PressKey(VK_DOWN);
    PressKey(VK_DOWN);
    PressKey(VK_RETURN);
    Expect({false, false}, "after Down, Down, Enter: the first item was lit");
    EXPECT_EQ(FocusCalls(), 1u);
}

// The mouse's menu still opens at the pointer, and gives no focus away.
TEST_F(TrayKeyboard, TheMousesMenuOpensAtThePointer) {
    HWND menu = OpenTrayMenu(process_->Id());
    ASSERT_TRUE(menu) << "no menu";
    POINT at = {};
    GetCursorPos(&at);
    EXPECT_LE(Distance(menu, at), 48) << "the menu is not at the pointer";
    PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); }));
    EXPECT_EQ(FocusCalls(), 0u);
}

// Windows 10 and later announce the taskbar also when the screen's scale
// changes or a remote session connects, and keep their icons then: the icon
// is changed where it is, never added beside itself, and nothing else moves.
class AnnouncedWhileHeld : public Tray, public ::testing::WithParamInterface<bool> {};

TEST_P(AnnouncedWhileHeld, KeepsTheOneIconAndTheWayBack) {
    const bool hidden = GetParam();
    if (hidden) Choose(kHideWindow);
    const State before = {!hidden, !hidden};
    Expect(before, "before the announcement");
    HWND app = GetWindow(options_.main, GW_OWNER);
    const LONG appStyle = GetWindowLongW(app, GWL_EXSTYLE);
    ASSERT_EQ(ShellCalls(), (std::vector<int>{NIM_ADD, NIM_SETVERSION}));

    ASSERT_TRUE(AnnounceTaskbar());
    ASSERT_TRUE(WaitUntil([&] { return ShellCalls().size() >= 3; })) << "the announcement went unanswered";
    // Two retry periods and more: a program that took its icon for lost would
    // ask again, and turn a hidden window into a taskbar button.
    EXPECT_FALSE(WaitUntil([&] { return ShellCalls().size() > 3 || IsWindowVisible(app) != !hidden; },
                           std::chrono::seconds(5)))
        << "the program went on asking the shell, or showed its taskbar button";
    // The icon kept its version with its place.
    EXPECT_EQ(ShellCalls(), (std::vector<int>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));
    EXPECT_EQ(GetWindowLongW(app, GWL_EXSTYLE), appStyle);
    EXPECT_FALSE(IsIconic(app));
    Expect(before, "after the announcement");
    EXPECT_EQ(TrayIconCount(), 1u);
    if (hidden) EXPECT_TRUE(ClickIconUntilShown(options_.main)) << "the icon no longer leads back";

    Choose(kExit);
    EXPECT_EQ(process_->WaitExit(), 0u);
    EXPECT_EQ(ShellCalls(), (std::vector<int>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY, NIM_DELETE}));
    EXPECT_TRUE(WaitUntil([] { return !FindTrayIcon(nullptr); })) << "a stale icon remains";
}

INSTANTIATE_TEST_SUITE_P(Window, AnnouncedWhileHeld, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hidden" : "Shown"; });

// While the program ends, from the menu or with the session, nothing of it
// shows: no taskbar button, not even minimized, for the moment before it goes.
class QuietEnd : public Tray, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuietEnd, ShowsNothingWhileTheProgramEnds) {
    Choose(kHideWindow);
    HWND app = GetWindow(options_.main, GW_OWNER);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(app) && !IsWindowVisible(options_.main); }));
    // Taking the tool-window mark off is how the button comes back; it stays
    // off until the window is gone, so a show too brief to see is caught too.
    std::atomic<bool> shown{false};
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop) {
            const bool seen = IsWindowVisible(app) || IsIconic(app) ||
                              IsWindowVisible(options_.main) ||
                              !(GetWindowLongW(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
            // What was read of a window already gone means nothing.
            if (!IsWindow(app)) break;
            if (seen) shown = true;
        }
    });
    if (std::string(GetParam()) == "FromTheMenu") {
        Choose(kExit);
    } else {
        const Query q = QueryEndSession(process_->Id(), ENDSESSION_LOGOFF);
        EXPECT_EQ(q.answer, 1);
    }
    EXPECT_EQ(process_->WaitExit(), 0u);
    stop = true;
    watch.join();
    EXPECT_FALSE(shown) << "the program showed itself on the way out";
    EXPECT_TRUE(WaitUntil([] { return !FindTrayIcon(nullptr); })) << "a stale icon remains";
}

INSTANTIATE_TEST_SUITE_P(Exit, QuietEnd, ::testing::Values("FromTheMenu", "WithTheSession"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Tray, HiddenInTheTrayTheGuardStillAnswers) {
    Choose(kHideWindow);
    Choose(kShowWindow);
    TalvixTest::Choose(options_, /*forbid=*/true, /*notice=*/false);
    Choose(kHideWindow);
    // Every window of the program is asked; only the main window refuses.
    Query q = QueryEndSession(process_->Id(), ENDSESSION_LOGOFF);
    EXPECT_TRUE(q.answered);
    EXPECT_EQ(q.answer, 0);
    DWORD_PTR trayAnswer = 0;
    SendMessageTimeoutW(tray_, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &trayAnswer);
    EXPECT_EQ(trayAnswer, 1u);
    EXPECT_EQ(EndSession().exitCode, 1u);
    EXPECT_TRUE(process_->Running());
    EXPECT_TRUE(FindTrayIcon(nullptr));
}


TEST_F(Tray, LetsOnlyTheShellsBroadcastAndStatusInWhenStartedAsAdministrator) {
    // Windows drops a message of the shell's for a program of higher integrity
    // unless the window lets it in; Wine prints the call as a fixme. The main
    // window lets in the question of /status, which changes nothing. Nothing
    // else is let in: a second start's switches come from equals only.
    const std::string trace = WineTraceSince(trace_);
    const std::string call = thread_ + "fixme:msg:ChangeWindowMessageFilterEx ";
    std::vector<std::pair<uintptr_t, unsigned>> filters;
    for (size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1)) {
        unsigned long long window = 0;
        unsigned message = 0, action = 0;
        ASSERT_EQ(std::sscanf(trace.c_str() + at + call.size(), "%llx %x %u", &window, &message, &action), 3);
        EXPECT_EQ(action, 1u) << "not MSGFLT_ALLOW";
        filters.emplace_back(static_cast<uintptr_t>(window), message);
    }
    std::sort(filters.begin(), filters.end());
    std::vector<std::pair<uintptr_t, unsigned>> expected = {
        {reinterpret_cast<uintptr_t>(tray_), RegisterWindowMessageW(L"TaskbarCreated")},
        {reinterpret_cast<uintptr_t>(options_.main), RegisterWindowMessageW(L"Orvanne.Status")}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filters, expected) << trace;
}

// A notification area that is there but refuses the icon, as at logon before
// the shell is ready: the program asks again until it is shown, and while it
// is not, hiding the window keeps the taskbar button as the way back.
class RefusedIcon : public TalvixTest {
protected:
    void SetUp() override {
        TalvixTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(shell_.InFront()) << "the program would not find the stand-in shell";
        options_ = StartWithOptions(process_);
        ASSERT_TRUE(options_.main);
        app_ = GetWindow(options_.main, GW_OWNER);
    }

    void Minimize() {
        Click(ChildByText(options_.main, L"最小化"));
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); }));
    }

    // The way back while there is no icon: the program's taskbar button, the
    // program minimized to it; a click on it brings the window.
    void ExpectTheTaskbarButtonLeadsBack() {
        ASSERT_TRUE(WaitUntil([&] { return IsIconic(app_) && TaskbarButtonOf(app_); }))
            << "no taskbar button to come back by while the icon is missing";
        EXPECT_FALSE(FindTrayIcon(nullptr));
        ClickTaskbarButton(app_);
        EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(options_.main) != FALSE; }))
            << "the taskbar button does not bring the window back";
        EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == options_.main; }));
    }

    RefusingShell shell_;
    Process* process_ = nullptr;
    Options options_;
    HWND app_ = nullptr;
};

TEST_F(RefusedIcon, IsAskedForAgainAndTheTaskbarButtonStaysTheWayBack) {
    EXPECT_TRUE(WaitUntil([&] { return shell_.Calls(NIM_ADD) >= 2; }))
        << "the program did not ask again after the shell refused";
    EXPECT_EQ(shell_.Calls(NIM_MODIFY), 0) << "a refusal is not a timeout";

    Minimize();
    SaveScreenshot(L"tray-refused-hidden.bmp");
    ExpectTheTaskbarButtonLeadsBack();
    Minimize();

    // The shell is ready now: the icon appears and takes over as the way back,
    // so the button goes. Wine's taskbar looks again only when some window is
    // activated, so the window that carries the button is checked first: hidden,
    // and a tool window, which no taskbar shows.
    shell_.Stop();
    EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "the icon never came";
    EXPECT_TRUE(WaitUntil([&] {
        return !IsWindowVisible(app_) && (GetWindowLongW(app_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    })) << "the taskbar button stayed once the icon was there";
    EXPECT_FALSE(IsWindowVisible(options_.main));
    EXPECT_TRUE(ClickIconUntilShown(options_.main));
    EXPECT_TRUE(WaitUntil([&] { return TaskbarButtonOf(app_) == nullptr; }));
}

TEST_F(RefusedIcon, AShellThatComesBackWithoutTheIconBringsTheButtonBack) {
    shell_.Stop();
    ASSERT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); }));
    Minimize();
    ASSERT_TRUE(WaitUntil([&] { return TaskbarButtonOf(app_) == nullptr; }));

    // Explorer restarts and is not ready for icons yet: the icon is gone.
    ASSERT_TRUE(NotifyShell(TrayWindow(process_->Id()), NIM_DELETE));
    RefusingShell restarted;
    ASSERT_TRUE(restarted.InFront());
    ASSERT_TRUE(AnnounceTaskbar());
    EXPECT_TRUE(WaitUntil([&] { return restarted.Calls(NIM_ADD) >= 1; }));
    ExpectTheTaskbarButtonLeadsBack();

    restarted.Stop();
    EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "the icon never came back";
}

// Whether nothing of the window waits to be painted, its controls included.
bool Painted(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) return false;
    bool painted = true;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM all) -> BOOL {
            if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE))
                *reinterpret_cast<bool*>(all) = false;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&painted));
    return painted;
}

// The person sees the window while the shell takes the icon in its own time:
// when the notification area is first asked, the window is on screen and
// painted; an icon refused then is still asked for again.
TEST_F(TalvixTest, TheWindowIsOnScreenBeforeTheShellIsAsked) {
    std::atomic<int> seen{-1};  // at the first add: 1 shown, 2 painted
    RefusingShell shell([&](int message) {
        if (message != NIM_ADD || seen >= 0) return;
        HWND main = FindWindowW(L"TForm1", nullptr);
        seen = (main && IsWindowVisible(main) ? 1 : 0) | (main && Painted(main) ? 2 : 0);
    });
    ASSERT_TRUE(shell.InFront());
    Start();
    ASSERT_TRUE(WaitUntil([&] { return seen >= 0; })) << "the shell was never asked";
    EXPECT_TRUE(seen & 1) << "the shell was asked before the window showed";
    EXPECT_TRUE(seen & 2) << "the shell was asked before the window was painted";
    shell.Stop();
    EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "the icon never came";
}

// A shell that times out: Windows gives up waiting after some seconds, and the
// shell may have added the icon all the same. Wine's never times out, so a
// copy of the program built with a scripted notification area stands in.
struct Timeout {
    const char* name;
    const wchar_t* script;  // the answers to adding and changing the icon
    bool exitAtOnce;        // ends the program before it knows where the icon is
    std::vector<int> calls;  // what reaches the shell, from start to exit
};

void PrintTo(const Timeout& t, std::ostream* os) { *os << t.name; }

class ShellTimeout : public TalvixTest, public ::testing::WithParamInterface<Timeout> {};

TEST_P(ShellTimeout, NeverAddsTheIconTwiceAndAlwaysTakesItAway) {
    const Timeout& t = GetParam();
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, ScriptedShellExe(),
                                 {kTraySystray, std::wstring(L"ORVANNE_SHELL_SCRIPT=") + t.script});
    ASSERT_TRUE(o.main);
    const std::string thread = TraceThread(o.main);
    auto calls = [&] { return TrayCalls(WineTraceSince(start), thread); };
    if (!t.exitAtOnce) {
        // Settled once the program asks no more: it knows the icon is there.
        ASSERT_TRUE(WaitUntil([&] { return calls().size() == t.calls.size() - 1; }));
        Click(ChildByText(o.main, L"最小化"));
        EXPECT_TRUE(WaitUntil([&] { return TaskbarButtonOf(GetWindow(o.main, GW_OWNER)) == nullptr; }))
            << "the program does not know that its icon is there";
    }
    EXPECT_TRUE(FindTrayIcon(nullptr));
    EXPECT_EQ(TrayIconCount(), 1u);
    PostMessageW(o.main, WM_CLOSE, 0, 0);
    ASSERT_EQ(p->WaitExit(), 0u);
    EXPECT_EQ(calls(), t.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, ShellTimeout,
    ::testing::Values(
        // Added after all: found by asking to change it, not added twice;
        // its version is asked for once it is known to be there.
        Timeout{"AddedAfterAll", L"late", false, {NIM_ADD, NIM_MODIFY, NIM_SETVERSION, NIM_DELETE}},
        // Not added: asking to change it fails, so it is added again.
        Timeout{"NotAdded", L"lost", false, {NIM_MODIFY, NIM_ADD, NIM_SETVERSION, NIM_DELETE}},
        // Ended while it may or may not be there: removed all the same.
        Timeout{"EndedWhileUnsure", L"late,lost,lost,lost,lost,lost,lost", true,
                {NIM_ADD, NIM_DELETE}}),
    [](const auto& info) { return std::string(info.param.name); });

// The standard tip shows on every Windows: from version 4 (Vista and later)
// only when the icon asks for it with each add and change. A copy of the
// program with a scripted notification area that answers as each Windows
// documents it (Wine's shows the tip whatever is asked) and writes down each
// call: the structure's layout, its flags, the version asked for.
struct ShellCall {
    int message;
    std::string layout;
    unsigned flags;
    unsigned version;
    bool done;
};

std::vector<ShellCall> ShellCallsIn(const std::wstring& log) {
    std::vector<ShellCall> calls;
    std::ifstream in(log.c_str());
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        ShellCall c = {};
        int done = 0;
        fields >> c.message >> c.layout >> std::hex >> c.flags >> std::dec >> c.version >> done;
        c.done = done != 0;
        if (fields) calls.push_back(c);
    }
    return calls;
}

struct TipVersion {
    const char* name;
    const wchar_t* highest;  // the highest version the shell takes; empty: its Windows' own
};

void PrintTo(const TipVersion& t, std::ostream* os) { *os << t.name; }

class StandardTip : public TalvixTest, public ::testing::WithParamInterface<TipVersion> {};

TEST_P(StandardTip, ShowsAndIsAskedForWithEveryTipAtVersion4Only) {
    const TipVersion& t = GetParam();
    // The driver runs on the Windows that Wine reports to the program.
    const bool vista = LOBYTE(LOWORD(GetVersion())) >= 6;
    unsigned taken = vista ? 4 : 3;
    if (*t.highest) taken = std::min(taken, static_cast<unsigned>(std::stoul(t.highest)));
    const std::wstring log = LaneFolder(L"shell") + L"\\" + std::wstring(t.name, t.name + strlen(t.name)) + L".log";
    DeleteFileW(log.c_str());
    Process* p;
    Options o = StartWithOptions(p, ScriptedShellExe(),
                                 {L"ORVANNE_SHELL_LOG=" + log, std::wstring(L"ORVANNE_SHELL_VERSION=") + t.highest});
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "no icon in the tray";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << "the tip: " << Utf8(tip);

    // A hold changes the tip, and its end changes it back.
    Job job(L"OrvanneJobTip");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    EXPECT_EQ(Process::Start(TalvixExe(), L"/pid " + std::to_wstring(running.Id())).WaitExit(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"禁止关闭计算机! (job.exe)"; }))
        << "the tip: " << Utf8(tip);
    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << "the tip: " << Utf8(tip);
    PostMessageW(o.main, WM_CLOSE, 0, 0);
    ASSERT_EQ(p->WaitExit(), 0u);

    // Each call in the layout its Windows knows; the version the shell took;
    // the standard tip asked for with each add and change at version 4, and
    // with an add on Vista and later, which asks for version 4 next; never
    // at version 0 or 3.
    const std::vector<ShellCall> calls = ShellCallsIn(log);
    ASSERT_FALSE(calls.empty()) << "no call written down";
    unsigned version = 0, tipChanges = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const ShellCall& c = calls[i];
        SCOPED_TRACE("call " + std::to_string(i) + ": message " + std::to_string(c.message));
        EXPECT_EQ(c.layout, vista ? "vista" : "v2");
        if (c.message == NIM_SETVERSION && c.done) version = c.version;
        if (c.message == NIM_ADD) version = 0;
        if (c.message != NIM_ADD && c.message != NIM_MODIFY) continue;
        const bool versionFollows = i + 1 < calls.size() && calls[i + 1].message == NIM_SETVERSION;
        const bool showTip = (c.flags & 0x80) != 0;  // NIF_SHOWTIP
        if (versionFollows)
            EXPECT_EQ(showTip, vista) << "before the version is asked for";
        else
            EXPECT_EQ(showTip, version == 4) << "at version " << version;
        if (c.message == NIM_MODIFY && (c.flags & NIF_TIP) && c.done) ++tipChanges;
    }
    EXPECT_EQ(version, taken) << "the version the shell took";
    EXPECT_GE(tipChanges, 2u) << "the tip was not changed twice";
}

INSTANTIATE_TEST_SUITE_P(Scripted, StandardTip,
                         ::testing::Values(TipVersion{"TheShellsOwn", L""}, TipVersion{"UpToVersion3", L"3"},
                                           TipVersion{"NoVersion", L"0"}),
                         [](const auto& info) { return std::string(info.param.name); });
