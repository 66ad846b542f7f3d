// One copy per session: start-up, the single-instance guard, the window it shows.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "Unit_Command.h"
#include "jobs.h"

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

// Another program holds the name "title": as an object of another kind (the
// program cannot make its mutex at all), or as a mutex for which no copy
// answers. One box names the problem, the start ends with 2, and a /while
// job never runs.
struct Holder {
    const char* name;
    HANDLE (*create)();
    const wchar_t* arguments;  // nullptr: a /while job
};

void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

class NameTaken : public TalvixTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(NameTaken, IsSaidInOneBoxAndTheStartEndsWithTwo) {
    const Holder c = GetParam();
    HANDLE held = c.create();
    ASSERT_TRUE(held);
    Job job(L"OrvanneJobN");
    Process& p = Start(c.arguments ? c.arguments : job.While(3));
    // A mutex may be a copy still starting: the start waits for it to answer.
    HWND box = WaitBox(p.Id(), 90s);
    ASSERT_TRUE(box) << "no box named the problem";
    SaveBoxScreenshot(box, L"name-taken-" + std::wstring(c.name, c.name + strlen(c.name)) + L".bmp");
    EXPECT_NE(BoxText(box).find(L"\"title\""), std::wstring::npos) << Utf8(BoxText(box));
    EXPECT_FALSE(MainWindow(p.Id()));
    std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    ClickToClose(buttons[0]);
    EXPECT_EQ(p.WaitExit(), 2u);
    EXPECT_FALSE(job.Running()) << "the job ran unguarded";
    CloseHandle(held);
}

HANDLE ForeignEvent() { return CreateEventW(nullptr, TRUE, FALSE, L"title"); }
HANDLE ForeignMutex() { return CreateMutexW(nullptr, TRUE, L"title"); }

INSTANTIATE_TEST_SUITE_P(
    ByAnotherProgram, NameTaken,
    ::testing::Values(Holder{"Event", ForeignEvent, L""},
                      Holder{"EventWithSwitches", ForeignEvent, L"/forbid /tray"},
                      Holder{"EventWhile", ForeignEvent, nullptr},
                      Holder{"Mutex", ForeignMutex, L""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A running copy out of reach of the starts, as one run as administrator is
// for a normal start: its mutex cannot be opened. Its window takes the
// hand-over and keeps what it was asked.
class CopyOutOfReach {
public:
    CopyOutOfReach() {
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        InitializeAcl(&acl_, sizeof acl_, ACL_REVISION);  // no one may open it
        SetSecurityDescriptorDacl(&sd, TRUE, &acl_, FALSE);
        SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
        mutex_ = CreateMutexW(&sa, TRUE, L"title");
        thread_ = std::thread([this] { Run(); });
        harness::WaitUntil([this] { return window_ != nullptr; });
    }
    ~CopyOutOfReach() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
        CloseHandle(mutex_);
    }
    bool Ready() const { return mutex_ && window_; }
    std::vector<std::uint32_t> Asked() const {
        std::lock_guard<std::mutex> lock(lock_);
        return asked_;
    }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<CopyOutOfReach*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_COPYDATA && self) {
            const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (block->dwData != kHandOverTag || block->cbData != sizeof(HandOver)) return 0;
            std::lock_guard<std::mutex> lock(self->lock_);
            self->asked_.push_back(static_cast<const HandOver*>(block->lpData)->switches);
            return kHandOverTaken;
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(hwnd);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    void Run() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TForm1";
        RegisterClassW(&wc);
        HWND hwnd = CreateWindowExW(0, L"TForm1", L"Orvanne", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        window_ = hwnd;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        UnregisterClassW(L"TForm1", wc.hInstance);
    }

    ACL acl_;
    HANDLE mutex_ = nullptr;
    std::atomic<HWND> window_{nullptr};
    mutable std::mutex lock_;
    std::vector<std::uint32_t> asked_;
    std::thread thread_;
};

}  // namespace

// The name cannot be opened, as a normal start finds a copy run as
// administrator: a copy runs. A plain start asks it nothing more than whether
// it is there and ends with 0; switches are handed over.
TEST_F(TalvixTest, ACopyOutOfReachStillTakesTheSwitches) {
    CopyOutOfReach copy;
    ASSERT_TRUE(copy.Ready());
    Process& plain = Start();
    DWORD exitCode = STILL_ACTIVE;
    EXPECT_TRUE(WindowsUntilExit(plain, &exitCode).empty());
    EXPECT_EQ(exitCode, 0u);
    Process& second = Start(L"/forbid /tray");
    EXPECT_TRUE(WindowsUntilExit(second, &exitCode).empty());
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(copy.Asked(), (std::vector<std::uint32_t>{0, kForbid | kTray}));
}

namespace {

// How a start asks to be shown: a shortcut's "Run" setting (normal window,
// minimized, maximized) or `start /min` gives the show command in its
// STARTUPINFO. What a person then expects: the window, or the program
// minimized to its taskbar button, or, with /tray, the icon alone.
enum class Expect { Window, Minimized, Tray };

struct Shown {
    const char* name;
    const wchar_t* arguments;
    int show;            // none when negative
    bool startMin;       // through cmd's `start /min` instead
    Expect expect;
};

void PrintTo(const Shown& s, std::ostream* os) { *os << s.name; }

// The copy that `start` made: the one window of its class in another process.
DWORD StartedElsewhere() {
    DWORD pid = 0;
    WaitUntil([&] {
        for (HWND hwnd = nullptr; (hwnd = FindWindowExW(nullptr, hwnd, L"TForm1", nullptr));) {
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid != GetCurrentProcessId()) return true;
        }
        pid = 0;
        return false;
    });
    return pid;
}

}  // namespace

class StartShown : public TalvixTest, public ::testing::WithParamInterface<Shown> {};

TEST_P(StartShown, IsWhatAPersonExpects) {
    const Shown& c = GetParam();
    Process* p = nullptr;
    if (c.startMin) {
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        Process cmd = Process::Start(std::wstring(system) + L"\\cmd.exe",
                                     L"/c start \"\" /min \"" + TalvixExe() + L"\"");
        ASSERT_TRUE(cmd) << "cmd did not start";
        EXPECT_EQ(cmd.WaitExit(), 0u);
        const DWORD pid = StartedElsewhere();
        ASSERT_NE(pid, 0u) << "start /min started no copy";
        p = &Adopt(pid);
    } else {
        p = &Start(c.arguments, TalvixExe(), {}, L"", c.show);
    }
    // The start is over once the icon is there and the program waits for input.
    HWND main = nullptr, app = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        main = MainWindow(p->Id());
        app = TrayWindow(p->Id());
        return main && app && TrayIconRegistered(app);
    })) << "the program did not start with its icon";
    ASSERT_TRUE(WaitStarted(*p));
    EXPECT_EQ(GetWindow(main, GW_OWNER), app);
    // Never a caption bar on the desktop: the window is shown whole or not at all.
    EXPECT_FALSE(IsIconic(main));
    EXPECT_FALSE(IsZoomed(main)) << "the window has one size";

    switch (c.expect) {
        case Expect::Window: {
            EXPECT_TRUE(IsWindowVisible(main));
            WINDOWPLACEMENT placement = {sizeof placement};
            ASSERT_TRUE(GetWindowPlacement(main, &placement));
            const RECT r = ScreenRect(main);
            EXPECT_TRUE(EqualRect(&r, &placement.rcNormalPosition)) << "not at its own size";
            EXPECT_TRUE(IsWindowVisible(app));
            EXPECT_FALSE(IsIconic(app));
            EXPECT_TRUE(WaitUntil([&] { return TaskbarButtonOf(app) != nullptr; }));
            break;
        }
        case Expect::Minimized: {
            // On the taskbar, minimized: its button there, nothing of it on screen.
            EXPECT_FALSE(IsWindowVisible(main));
            EXPECT_TRUE(IsWindowVisible(app));
            EXPECT_TRUE(IsIconic(app));
            EXPECT_TRUE(WaitUntil([&] { return TaskbarButtonOf(app) != nullptr; }))
                << "no taskbar button";
            SaveScreenshot(std::wstring(L"start-") + std::wstring(c.name, c.name + strlen(c.name)) +
                           L".bmp");
            // The button brings the window, as it was made.
            ASSERT_TRUE(ClickTaskbarButton(app));
            EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(main) != FALSE; }))
                << "the taskbar button does not bring the window";
            EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == main; }));
            EXPECT_FALSE(IsIconic(app));
            EXPECT_FALSE(IsIconic(main));
            EXPECT_FALSE(IsZoomed(main));
            EXPECT_TRUE(TaskbarButtonOf(app));
            break;
        }
        case Expect::Tray:
            EXPECT_FALSE(IsWindowVisible(main));
            EXPECT_FALSE(IsWindowVisible(app));
            EXPECT_FALSE(TaskbarButtonOf(app));
            break;
    }
    EXPECT_TRUE(TrayIconRegistered(app)) << "no icon";
    EXPECT_EQ(Answer(p->Id()), 1) << "a start's show changes no choice";
}

INSTANTIATE_TEST_SUITE_P(
    , StartShown,
    ::testing::Values(Shown{"Plain", L"", -1, false, Expect::Window},
                      Shown{"Normal", L"", SW_SHOWNORMAL, false, Expect::Window},
                      Shown{"Maximized", L"", SW_SHOWMAXIMIZED, false, Expect::Window},
                      Shown{"MinimizedNotActive", L"", SW_SHOWMINNOACTIVE, false, Expect::Minimized},
                      Shown{"Minimized", L"", SW_SHOWMINIMIZED, false, Expect::Minimized},
                      Shown{"StartMin", L"", -1, true, Expect::Minimized},
                      Shown{"TrayMinimized", L"/tray", SW_SHOWMINNOACTIVE, false, Expect::Tray}),
    [](const auto& info) { return std::string(info.param.name); });

// Minimized by its start, then shown from the icon: the taskbar button comes
// up with the window, and hiding the window takes both away as ever.
TEST_F(TalvixTest, AMinimizedStartShownFromTheIconLeavesMinimized) {
    Process& p = Start(L"", TalvixExe(), {}, L"", SW_SHOWMINNOACTIVE);
    HWND main = nullptr, app = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        main = MainWindow(p.Id());
        app = TrayWindow(p.Id());
        return main && app && TrayIconRegistered(app);
    }));
    ASSERT_TRUE(WaitStarted(p));
    ASSERT_TRUE(IsIconic(app));
    ASSERT_TRUE(ClickIconUntilShown(main));
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(app) && IsWindowVisible(app); }))
        << "the taskbar button stayed minimized under the window";
    EXPECT_TRUE(TaskbarButtonOf(app));
    Click(ChildByText(main, L"最小化"));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(main) && !IsWindowVisible(app); }));
    EXPECT_TRUE(WaitUntil([&] { return TaskbarButtonOf(app) == nullptr; }));
}
