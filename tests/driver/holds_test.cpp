// A /while job stays guarded until it ends: whatever ends the copy that holds
// for it (a close for an installer, a close or a kill from outside), another
// takes the hold; only the person's own 退出程序 lets it go. Nor does a busy
// copy, a Ctrl+C in the console or a program put beside Talvix.exe change that.
#include "Unit_Command.h"
#include "jobs.h"

using namespace harness;

namespace {

// How the copy that holds ends, by no choice of the person's.
struct Ending {
    const char* name;
    void (*end)(Process& copy);
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

void CloseForInstaller(Process& copy) {
    // The Restart Manager's query, then the end of the program it agreed to.
    QueryEndSession(copy.Id(), ENDSESSION_CLOSEAPP);
}

void Taskkill(Process&) {
    // A close asked from outside (WM_CLOSE to the program's windows).
    Process::Start(L"C:\\windows\\system32\\taskkill.exe", L"/im Talvix.exe").WaitExit();
}

void Kill(Process& copy) { TerminateProcess(copy.Handle(), 1); }

// The running copy's window thread held still, as a copy too busy to answer.
class HeldStill {
public:
    explicit HeldStill(HWND window)
        : thread_(OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr))) {
        held_ = thread_ && SuspendThread(thread_) != static_cast<DWORD>(-1);
    }
    ~HeldStill() {
        Release();
        if (thread_) CloseHandle(thread_);
    }
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (held_) ResumeThread(thread_);
        held_ = false;
    }

private:
    HANDLE thread_;
    bool held_ = false;
};

}  // namespace

// The copy allows by its own choice and shows no notice: only a hold refuses.
class Holds : public RunningTalvix {
protected:
    void SetUp() override {
        RunningTalvix::SetUp();
        if (HasFatalFailure()) return;
        Choose(options_, /*forbid=*/false, /*notice=*/false);
    }

    // The job runs, and the copy holds for it.
    bool Held(const Job& job) {
        return WaitUntil([&] { return job.Running(); }) && Answer(process_->Id()) == 0;
    }
};

class CopyEndsFirst : public Holds, public ::testing::WithParamInterface<Ending> {};

TEST_P(CopyEndsFirst, AnotherCopyHoldsUntilTheJobEnds) {
    Job job(L"OrvanneJobE");
    Process& w = Start(job.While(6));
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";

    GetParam().end(*process_);
    ASSERT_NE(process_->WaitExit(), STILL_ACTIVE) << "the copy did not end";
    Process& copy = Adopt(RunningCopy(process_->Id()));
    ASSERT_TRUE(copy) << "no copy took the hold again";
    EXPECT_TRUE(WaitUntil([&] { return Answer(copy.Id()) == 0; })) << "the job runs unguarded";
    // The new copy's own notice, as it starts with the notice on.
    HWND box = WaitNotice(copy.Id());
    ASSERT_TRUE(box);
    Click(VisibleButtons(box).at(0));
    EXPECT_FALSE(IsWindowVisible(MainWindow(copy.Id()))) << "the copy for the hold showed itself";

    job.End();
    EXPECT_EQ(w.WaitExit(), 6u);
    EXPECT_EQ(copy.WaitExit(), 0u) << "the copy started for the hold stayed after it";
}

INSTANTIATE_TEST_SUITE_P(Holds, CopyEndsFirst,
                         ::testing::Values(Ending{"ClosedForAnInstaller", CloseForInstaller},
                                           Ending{"ClosedByTaskkill", Taskkill},
                                           Ending{"Killed", Kill}),
                         [](const auto& info) { return std::string(info.param.name); });

// No copy can take the hold again (the name stays taken, and nothing
// answers): /while says that the job runs unguarded, and still waits for it.
TEST_F(Holds, ACopyThatCannotBeReplacedIsSaidInABox) {
    Job job(L"OrvanneJobL");
    Process& w = Start(job.While(8));
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";
    HANDLE name = OpenMutexW(SYNCHRONIZE, FALSE, L"title");
    ASSERT_TRUE(name);
    process_->Kill();
    // /while waits half a minute for a copy to answer for the name.
    HWND box = WaitBox(w.Id(), 90s);
    ASSERT_TRUE(box) << "the hold was lost without a word";
    SaveBoxScreenshot(box, L"hold-lost.bmp");
    const std::wstring text = BoxText(box);
    EXPECT_NE(text.find(L"job.exe"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"unguarded"), std::wstring::npos) << Utf8(text);
    Click(VisibleButtons(box).at(0));
    EXPECT_TRUE(w.Running()) << "/while left its job";
    job.End();
    EXPECT_EQ(w.WaitExit(), 8u);
    CloseHandle(name);
}

// The person's 退出程序 while jobs are held for: one question names them; No
// changes nothing, Yes ends the copy and no other takes the hold.
TEST_F(Holds, ThePersonsExitAsksNamingTheJobsAndIsFinal) {
    Job job(L"OrvanneJobX");
    // Wine's trace of every program /while starts.
    Process& w = Start(job.While(4), TalvixExe(), {WineDebug(L"-all,trace+process")});
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";

    ChooseFromTray(kExit);
    HWND box = WaitNotice(process_->Id());
    ASSERT_TRUE(box) << "the program ended without asking";
    EXPECT_EQ(TextOf(box), L"Orvanne");
    EXPECT_NE(BoxText(box).find(L"job.exe"), std::wstring::npos) << Utf8(BoxText(box));
    EXPECT_EQ(FocusOf(box), GetDlgItem(box, IDNO)) << "No is not the default";
    SaveBoxScreenshot(box, L"exit-question.bmp");
    Click(GetDlgItem(box, IDNO));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(process_->Running());
    EXPECT_EQ(Answer(process_->Id()), 0) << "No let the hold go";

    const size_t trace = WineTraceSize();
    ChooseFromTray(kExit);
    box = WaitNotice(process_->Id());
    ASSERT_TRUE(box);
    Click(GetDlgItem(box, IDYES));
    EXPECT_EQ(process_->WaitExit(), 0u);
    job.End();
    EXPECT_EQ(w.WaitExit(), 4u);
    for (const std::string& line : LinesWith(WineTraceSince(trace), "CreateProcessInternalW app"))
        EXPECT_EQ(line.find("Talvix.exe"), std::string::npos) << "another copy took the hold: " << line;
}

// A copy too busy to answer: the job is not let run before the copy holds for
// it, and when no answer comes it never runs at all.
TEST_F(Holds, TheJobWaitsForTheCopysAnswer) {
    Job job(L"OrvanneJobW");
    HeldStill still(options_.main);
    ASSERT_TRUE(still.Held());
    Process& w = Start(job.While(5));
    // /while gives up after half a minute.
    HWND box = WaitBox(w.Id(), 90s);
    ASSERT_TRUE(box) << "no box said that the copy did not answer";
    EXPECT_NE(BoxText(box).find(L"Orvanne"), std::wstring::npos) << Utf8(BoxText(box));
    EXPECT_FALSE(job.Running()) << "the job ran before the copy held for it";
    Click(VisibleButtons(box).at(0));
    EXPECT_EQ(w.WaitExit(), 2u);
    // The hand-overs that waited are taken now, for a job and a start long gone.
    still.Release();
    EXPECT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; }))
        << "a hold outlived the start that asked for it";
    EXPECT_FALSE(job.Running());
}

// The same hold handed over twice (a start that sent again while the copy was
// busy) is held once.
TEST_F(Holds, TheSameJobHandedOverTwiceIsHeldOnce) {
    Job job(L"OrvanneJobT");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    HandOver hold = {0, running.Id(), GetCurrentProcessId(), L"job.exe"};
    for (int i = 0; i < 2; ++i) {
        COPYDATASTRUCT block = {kHandOverTag, sizeof hold, &hold};
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(options_.main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                                        SMTO_ABORTIFHUNG, 5000, &answer));
        EXPECT_EQ(static_cast<LRESULT>(answer), kHandOverTaken);
    }
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"禁止关闭计算机! (job.exe)"; }))
        << "the tray tip: " << Utf8(tip);
    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; }));
}

// Ctrl+C and Ctrl+Break in the console /while was started from reach every
// program there; they are the job's to act on, and /while stays with it.
TEST_F(Holds, CtrlCAndCtrlBreakInTheConsoleAreTheJobs) {
    Job job(L"OrvanneJobC");
    const wchar_t* press = L"OrvanneJobC-press";
    HANDLE pressed = CreateEventW(nullptr, TRUE, FALSE, press);
    Process& console = Start(std::wstring(press) + L" \"" + TalvixExe() + L"\" " + job.While(9),
                             WindowsPath(INTERRUPT_EXE));
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";
    SetEvent(pressed);
    ASSERT_TRUE(WaitUntil([&] { return job.Interrupted(); }))
        << "the console's Ctrl+C did not reach the job";
    EXPECT_EQ(Answer(process_->Id()), 0) << "the hold went with Ctrl+C";
    job.End();
    EXPECT_EQ(console.WaitExit(), 9u) << "/while did not stay with its job";
    CloseHandle(pressed);
}

// A program of the same name put beside a downloaded Talvix.exe does not
// stand in for the one /while names: a bare name is looked up as the command
// prompt looks it up.
TEST_F(Holds, AProgramBesideTalvixDoesNotStandInForABareName) {
    const std::wstring folder = LaneFolder(L"beside");
    ASSERT_TRUE(CopyFileW(TalvixExe().c_str(), (folder + L"\\Talvix.exe").c_str(), FALSE));
    // It would end with 101: it is the tests' job, given no event of its own.
    ASSERT_TRUE(CopyFileW(JobExe().c_str(), (folder + L"\\cmd.exe").c_str(), FALSE));
    Process& w = Start(L"/while cmd /c \"exit 7\"", folder + L"\\Talvix.exe");
    EXPECT_EQ(w.WaitExit(), 7u);
}

// While a job is held the system does not fall asleep under it, unless the
// start said /letsleep. Wine has no power requests: the program then keeps
// its thread's execution state, as on Windows XP and Vista.
class AwakeHolds : public Holds {
protected:
    AwakeHolds() { environment_ = {WineDebug(L"-all,fixme+powermgnt,warn+ntdll")}; }

    // The copy's calls since `start` that keep the system awake, and that let it sleep.
    size_t Calls(size_t start, const char* request, const char* state) const {
        size_t n = 0;
        const std::string thread = TraceThread(options_.main);
        for (const std::string& line : LinesWith(WineTraceSince(start), thread))
            if (line.find(request) != std::string::npos || line.find(state) != std::string::npos) ++n;
        return n;
    }
    size_t Awake(size_t start) const { return Calls(start, "PowerSetRequest", "ExecutionState (0x80000001"); }
    size_t Released(size_t start) const {
        return Calls(start, "PowerClearRequest", "ExecutionState (0x80000000");
    }
};

TEST_F(AwakeHolds, AJobKeepsTheSystemAwakeUntilItEnds) {
    const size_t start = WineTraceSize();
    Job job(L"OrvanneJobA");
    Process w = Process::Start(TalvixExe(), job.While(0));
    ASSERT_TRUE(Held(job));
    EXPECT_TRUE(WaitUntil([&] { return Awake(start) == 1; })) << "not kept awake for the job";
    EXPECT_EQ(Released(start), 0u);
    job.End();
    EXPECT_EQ(w.WaitExit(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Released(start) == 1; })) << "still awake after the job";
    EXPECT_EQ(Awake(start), 1u);
}

TEST_F(AwakeHolds, LetSleepLeavesSleepAlone) {
    const size_t start = WineTraceSize();
    Job job(L"OrvanneJobS");
    Process w = Process::Start(TalvixExe(), L"/letsleep " + job.While(0));
    ASSERT_TRUE(Held(job));
    job.End();
    EXPECT_EQ(w.WaitExit(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; })) << "the hold never ended";
    EXPECT_EQ(Awake(start), 0u);
    EXPECT_TRUE(LinesWith(WineTraceSince(start), "PowerCreateRequest").empty());
}
