// The answer to Windows' session-end query, with the real peer (wineboot) and
// with a log-off query sent the way the system sends it.
#include "talvix_fixture.h"

using namespace harness;

namespace {

bool ShowsAnIcon(HWND box) {
    for (HWND child : Children(box)) {
        if (ClassOf(child) != L"Static" || !IsWindowVisible(child) ||
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        DWORD_PTR icon = 0;
        SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
        if (icon) return true;
    }
    return false;
}

// The notice as the user must see it, then closed with its OK button.
void ExpectNoticeAndClickOk(HWND box, HWND main) {
    EXPECT_EQ(TextOf(box), L"Orvanne");
    EXPECT_TRUE(ChildByText(box, L"禁止关闭计算机!"));
    EXPECT_FALSE(ShowsAnIcon(box));
    std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    RECT r = ScreenRect(box);
    EXPECT_NEAR((r.left + r.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 2);
    EXPECT_NEAR((r.top + r.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 30);
    EXPECT_FALSE(IsWindowEnabled(main)) << "the notice is not modal";

    EXPECT_TRUE(ClickToClose(buttons[0])) << "OK did not close the notice";
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(main) != FALSE; }));
}

}  // namespace

TEST_F(TalvixTest, AllowLetsTheSessionEndAndTheProgramEnds) {
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    WinebootResult r = EndSession();
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(p->WaitExit(), 0u) << "the program did not end with the session";
}

TEST_F(TalvixTest, ForbidRefusesAtOnceThenShowsOneNoticeAtATime) {
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    Choose(o, /*forbid=*/true, /*notice=*/true);
    SaveScreenshot(L"forbid.bmp");

    WinebootResult r = EndSession();
    EXPECT_EQ(r.exitCode, 1u);
    // Windows gets its answer without waiting for the user: past 5 s the
    // system's end-task prompt would let the shutdown through.
    EXPECT_LT(r.elapsed, 5s);
    std::printf("refusal answered in %lld ms\n", static_cast<long long>(r.elapsed.count()));
    ASSERT_TRUE(p->Running());

    HWND box = WaitNotice(p->Id());
    ASSERT_TRUE(box) << "no notice appeared";
    SaveScreenshot(L"notice.bmp");

    // A refusal while the notice is up is answered at once and stacks no second box.
    r = EndSession();
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_LT(r.elapsed, 5s);
    DrainPosted(o.allow);
    EXPECT_EQ(NoticeBoxes(p->Id()).size(), 1u);

    ExpectNoticeAndClickOk(box, o.main);
    EXPECT_TRUE(p->Running());

    // Once closed, the next refusal tells the user again.
    EXPECT_EQ(EndSession().exitCode, 1u);
    box = WaitNotice(p->Id());
    ASSERT_TRUE(box) << "no notice after the first one was closed";
    ExpectNoticeAndClickOk(box, o.main);
}

TEST_F(TalvixTest, ForbidWithoutNoticeRefusesSilentlyAndAllowAgainLetsGo) {
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    Choose(o, /*forbid=*/true, /*notice=*/false);

    EXPECT_EQ(EndSession().exitCode, 1u);
    DrainPosted(o.allow);
    EXPECT_TRUE(NoticeBoxes(p->Id()).empty());
    EXPECT_TRUE(p->Running());

    Choose(o, /*forbid=*/false, /*notice=*/false);
    EXPECT_EQ(EndSession().exitCode, 0u);
    EXPECT_EQ(p->WaitExit(), 0u);
}

TEST_F(TalvixTest, RefusesWhileHiddenToo) {
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    Choose(o, /*forbid=*/true, /*notice=*/false);
    ShowWindow(o.main, SW_HIDE);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(o.main); }));

    EXPECT_EQ(EndSession().exitCode, 1u);
    EXPECT_TRUE(p->Running());
    EXPECT_FALSE(IsWindowVisible(o.main));
}

// Log-off queries: the log-off flag changes nothing, hidden or not.
struct LogOffCase {
    const char* name;
    bool forbid, notice, hidden;
};

void PrintTo(const LogOffCase& c, std::ostream* os) { *os << c.name; }

class LogOff : public TalvixTest, public ::testing::WithParamInterface<LogOffCase> {};

TEST_P(LogOff, GetsTheSameAnswer) {
    const LogOffCase c = GetParam();
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    Choose(o, c.forbid, c.notice);
    if (c.hidden) ShowWindow(o.main, SW_HIDE);

    Query q = QueryEndSession(p->Id(), ENDSESSION_LOGOFF);
    ASSERT_TRUE(q.answered);
    EXPECT_EQ(q.answer, c.forbid ? 0 : 1);
    if (!c.forbid) {
        EXPECT_EQ(p->WaitExit(), 0u) << "the program did not end with the session";
        return;
    }
    EXPECT_TRUE(p->Running());
    if (c.notice) {
        HWND box = WaitNotice(p->Id());
        ASSERT_TRUE(box);
        ExpectNoticeAndClickOk(box, o.main);
    } else {
        DrainPosted(o.allow);
        EXPECT_TRUE(NoticeBoxes(p->Id()).empty());
    }
    EXPECT_EQ(IsWindowVisible(o.main) != FALSE, !c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogOff,
    ::testing::Values(LogOffCase{"Allow", false, true, false},
                      LogOffCase{"AllowNoticeOffHidden", false, false, true},
                      LogOffCase{"ForbidNotice", true, true, false},
                      LogOffCase{"ForbidNoticeHidden", true, true, true},
                      LogOffCase{"ForbidSilentHidden", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An installer closing the program to replace it (the Restart Manager's
// ENDSESSION_CLOSEAPP): agreed to whatever the choice, after asking to be
// started again as it was, shown or hidden: a copy that /while started
// meanwhile may be the one that takes the switches. Wine has no Restart Manager, so the query is sent
// here, and Wine's trace shows the command line the program registered.
struct CloseCase {
    const char* name;
    bool forbid, notice, hidden;
    const char* switches;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseForUpdate : public TalvixTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseForUpdate, AgreesAndAsksToComeBackAsItWas) {
    const CloseCase c = GetParam();
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {WineDebug(L"-all,fixme+process")});
    ASSERT_TRUE(o.main);
    Choose(o, c.forbid, c.notice);
    if (c.hidden) ShowWindow(o.main, SW_HIDE);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(o.main) == !c.hidden; }));

    if (c.forbid) {
        // The end of the session is still refused.
        Query q = QueryEndSession(p->Id(), ENDSESSION_LOGOFF);
        ASSERT_TRUE(q.answered);
        EXPECT_EQ(q.answer, 0);
        if (c.notice) {
            HWND box = WaitNotice(p->Id());
            ASSERT_TRUE(box);
            ExpectNoticeAndClickOk(box, o.main);
        }
        ASSERT_TRUE(p->Running());
    }

    const std::string thread = TraceThread(o.main);
    const size_t start = WineTraceSize();
    Query q = QueryEndSession(p->Id(), ENDSESSION_CLOSEAPP);
    ASSERT_TRUE(q.answered);
    EXPECT_EQ(q.answer, 1);
    EXPECT_EQ(p->WaitExit(), 0u) << "the program did not close for the installer";

    const std::string registered = std::string("RegisterApplicationRestart (L\"") + c.switches + "\",3)";
    std::vector<std::string> lines;
    for (const std::string& line : LinesWith(WineTraceSince(start), "RegisterApplicationRestart"))
        if (line.rfind(thread, 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << "registered " << lines.size() << " times";
    EXPECT_NE(lines[0].find(registered), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseForUpdate,
    ::testing::Values(CloseCase{"Forbid", true, true, false, "/show /forbid"},
                      CloseCase{"ForbidSilentHidden", true, false, true, "/tray /forbid /nonotice"},
                      CloseCase{"AllowHidden", false, true, true, "/tray"},
                      CloseCase{"Allow", false, true, false, "/show"}),
    [](const auto& info) { return std::string(info.param.name); });

// The close is cancelled (the installer, or another program, said no): the
// request to be started again goes with it, and a change made while the
// close was pending is what it would have brought back.
TEST_F(TalvixTest, ACancelledCloseForUpdateTakesItsRestartBack) {
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {WineDebug(L"-all,fixme+process")});
    ASSERT_TRUE(o.main);
    const std::string thread = TraceThread(o.main);
    const size_t start = WineTraceSize();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(o.main, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                    SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(answer, 1u);
    Choose(o, /*forbid=*/true, /*notice=*/true);
    ASSERT_TRUE(SendMessageTimeoutW(o.main, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP,
                                    SMTO_ABORTIFHUNG, 5000, nullptr));
    // Changes once the close is off register nothing.
    Choose(o, /*forbid=*/false, /*notice=*/false);
    DrainPosted(o.allow);

    // Register, as the state was and as it became; then the withdrawal.
    std::vector<std::string> calls;
    for (const std::string& line : LinesWith(WineTraceSince(start), "ApplicationRestart")) {
        if (line.rfind(thread, 0) != 0) continue;
        if (line.find("UnregisterApplicationRestart") != std::string::npos) {
            calls.push_back("withdrawn");
        } else {
            const size_t open = line.find('(');
            calls.push_back(line.substr(open, line.find(')', open) + 1 - open));
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"(L\"/show\",3)", "(L\"/show /forbid\",3)",
                                               "withdrawn"}));
    EXPECT_TRUE(p->Running());
    EXPECT_EQ(QueryEndSession(p->Id(), ENDSESSION_LOGOFF).answer, 1);
    EXPECT_EQ(p->WaitExit(), 0u);
}
