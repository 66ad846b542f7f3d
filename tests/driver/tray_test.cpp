// The notification-area icon, its menu, and the window's visibility: what
// the shell shows after each step a person takes.
#include "talvix_fixture.h"

#include <shellapi.h>

using namespace harness;

namespace {

struct State {
    bool windowVisible;
    bool taskbarButton;
};

}  // namespace

class Tray : public RunningTalvix {
protected:
    void SetUp() override {
        RunningTalvix::SetUp();
        if (HasFatalFailure()) return;
        tray_ = TrayWindow(process_->Id());
        ASSERT_TRUE(tray_) << "no window behind a tray icon";
        ASSERT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "no icon in the tray";
    }

    void Choose(TrayMenuItem item) { ChooseFromTray(item); }

    void ClickIcon() {
        POINT icon;
        ASSERT_TRUE(FindTrayIcon(&icon));
        ClickAt(icon);
    }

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
        // its own time: wine 8 before the menu is gone, wine 10 just after.
        EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); }));
    }

    HWND tray_ = nullptr;
};

TEST_F(Tray, ShowsAndHidesTheWindowAndItsTaskbarButton) {
    Expect({true, true}, "started");
    SaveScreenshot(L"tray-started.bmp");

    Click(ChildByText(options_.main, L"最小化"));
    Expect({false, false}, "after 最小化");

    ClickIcon();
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
    SaveScreenshot(L"tray-menu.bmp");
    ClickMenuItem(menu, kShowWindow);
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
}

INSTANTIATE_TEST_SUITE_P(From, TrayExit, ::testing::Values("Started", "Hidden", "ShownAgain"));

TEST_F(Tray, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    Choose(kHideWindow);
    // The shell forgets the icon, as when it restarts, then announces itself.
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = tray_;
    data.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_TRUE(WaitUntil([] { return !FindTrayIcon(nullptr); }));
    DWORD_PTR ignored;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_TRUE(WaitUntil([&] { return TrayIconRegistered(tray_) && FindTrayIcon(nullptr); }))
        << "the icon did not come back";
    ClickIcon();
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(options_.main) != FALSE; }))
        << "the icon that came back does not work";
}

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

