// One copy per session: start-up, the single-instance guard, the window it shows.
#include "talvix_fixture.h"

using namespace harness;

namespace {

// Collects every window the process shows until it has ended.
std::vector<HWND> WindowsUntilExit(const Process& p, DWORD* exitCode) {
    std::vector<HWND> seen;
    WaitUntil([&] {
        for (HWND hwnd : TopLevelWindows(p.Id())) seen.push_back(hwnd);
        return !p.Running();
    });
    *exitCode = p.WaitExit(0ms);
    return seen;
}

}  // namespace

TEST_F(TalvixTest, ShowsTheOptionsOfAFreshStart) {
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main) << "no main window appeared";
    EXPECT_EQ(TextOf(o.main), L"Orvanne 1.0.20100830");

    // The group box frames the options; they stand on its page, over it.
    HWND group = ChildByText(o.main, L"允许关闭计算机...");
    ASSERT_TRUE(group);
    HWND page = GetParent(group);
    HWND label = ChildByText(page, L"Windows XP 专用版");
    ASSERT_TRUE(label);
    const RECT frame = ScreenRect(group);
    for (HWND h : {o.allow, o.forbid, o.notice, label}) {
        EXPECT_EQ(GetParent(h), page);
        RECT both = {};
        const RECT r = ScreenRect(h);
        UnionRect(&both, &r, &frame);
        EXPECT_TRUE(EqualRect(&both, &frame)) << "outside the group box";
    }

    // Allow and the notice are on, Forbid is off: nothing is remembered.
    EXPECT_TRUE(Checked(o.allow));
    EXPECT_FALSE(Checked(o.forbid));
    EXPECT_TRUE(Checked(o.notice));

    // Tab order inside the group: Allow (the group's tab stop), Forbid, the notice.
    std::vector<HWND> order = Children(page);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], o.allow);
    EXPECT_EQ(order[1], o.forbid);
    EXPECT_EQ(order[2], o.notice);
    auto style = [](HWND h) { return GetWindowLongW(h, GWL_STYLE); };
    EXPECT_TRUE(style(o.allow) & WS_TABSTOP);
    EXPECT_TRUE(style(o.allow) & WS_GROUP);
    EXPECT_FALSE(style(o.forbid) & (WS_TABSTOP | WS_GROUP));
    EXPECT_TRUE(style(o.notice) & WS_TABSTOP);

    // The application window carries the taskbar button; the main window is
    // owned by it and has none of its own.
    HWND app = GetWindow(o.main, GW_OWNER);
    ASSERT_TRUE(app);
    EXPECT_EQ(TextOf(app), L"Orvanne");
    EXPECT_EQ(GetWindow(app, GW_OWNER), nullptr);
    RECT r = ScreenRect(app);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    EXPECT_FALSE(GetWindowLongW(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(IsWindowVisible(app));
    EXPECT_TRUE(WaitUntil([] { return TaskbarButtons() == 2; }))
        << TaskbarButtons() << " taskbar buttons, want Start and the program's";

    SaveScreenshot(L"start.bmp");
}

class SecondStart : public TalvixTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondStart, EndsSilentlyAndLeavesTheFirstCopyAlone) {
    const bool firstHidden = GetParam();
    Process* first;
    Options o = StartWithOptions(first);
    ASSERT_TRUE(o.main);
    Choose(o, /*forbid=*/true, /*notice=*/false);
    if (firstHidden) ShowWindow(o.main, SW_HIDE);

    ASSERT_TRUE(WaitUntil([] { return TrayIconCount() == 1; }));
    const size_t trace = WineTraceSize();
    // With no switches there is nothing to hand over: the first copy hears nothing.
    Process& second = Start(L"", TalvixExe(), {WineDebug(L"-all,trace+systray")});
    DWORD exitCode = STILL_ACTIVE;
    std::vector<HWND> windows = WindowsUntilExit(second, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(windows.empty()) << "the second copy created a window";
    // Not even for a moment: the second copy never asked the shell for an icon.
    EXPECT_EQ(WineTraceSince(trace).find("Shell_NotifyIcon"), std::string::npos)
        << WineTraceSince(trace);
    EXPECT_EQ(TrayIconCount(), 1u);

    ASSERT_TRUE(first->Running());
    EXPECT_EQ(MainWindow(first->Id()), o.main);
    EXPECT_EQ(IsWindowVisible(o.main) != FALSE, !firstHidden);
    EXPECT_TRUE(Checked(o.forbid));
    EXPECT_EQ(QueryEndSession(first->Id(), ENDSESSION_LOGOFF).answer, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstCopy, SecondStart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hidden" : "Visible"; });

TEST_F(TalvixTest, StartsAgainOnceTheFirstCopyHasEnded) {
    Process* first;
    Options o = StartWithOptions(first);
    ASSERT_TRUE(o.main);
    ASSERT_EQ(QueryEndSession(first->Id(), ENDSESSION_LOGOFF).answer, 1);
    ASSERT_EQ(first->WaitExit(), 0u) << "the first copy did not end with the session";

    Process* second;
    Options again = StartWithOptions(second);
    EXPECT_TRUE(again.main) << "a new start after the first copy ended shows no window";
    EXPECT_TRUE(Checked(again.allow));
}

// Another program owns the name "title": as a mutex (already exists), or as an
// object of another kind (the program cannot create its mutex at all).
struct Holder {
    const char* name;
    HANDLE (*create)();
};

void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

class NameTaken : public TalvixTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(NameTaken, KeepsTheProgramFromStartingSilently) {
    HANDLE held = GetParam().create();
    ASSERT_TRUE(held);
    Process& p = Start();
    DWORD exitCode = STILL_ACTIVE;
    std::vector<HWND> windows = WindowsUntilExit(p, &exitCode);
    CloseHandle(held);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(windows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ByAnotherProgram, NameTaken,
    ::testing::Values(Holder{"Mutex", [] { return CreateMutexW(nullptr, TRUE, L"title"); }},
                      Holder{"Event", [] { return CreateEventW(nullptr, TRUE, FALSE, L"title"); }}),
    [](const auto& info) { return std::string(info.param.name); });
