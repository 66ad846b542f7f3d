// A /while job stays guarded until it ends: whatever ends the copy that holds
// for it (a close for an installer, a close or a kill from outside), another
// takes the hold; only the person's own 退出程序 lets it go. Nor does a busy
// copy, a Ctrl+C or Ctrl+Break in the console or a program put beside Talvix.exe
// change that.
// /pid holds while a running process lives, /for for a time, /until to a
// clock time, each from a start that returns at once; the first to end ends
// the hold, and a timed one can be ended early from the tray menu. Holds keep
// the system awake.
#include <cstring>
#include <fstream>
#include <functional>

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
    bool Allows() {
        return WaitUntil([&] { return Answer(process_->Id()) == 1; }, 90s);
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
    ClickToClose(VisibleButtons(box).at(0));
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
// answers): /while says that the job runs unguarded, in the face's language
// alone, and still waits for it.
class HoldLost : public Holds, public ::testing::WithParamInterface<bool> {};

TEST_P(HoldLost, IsSaidInABox) {
    const bool english = GetParam();
    Job job(L"OrvanneJobL");
    Process& w = Start((english ? L"/lang en " : L"") + job.While(8));
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";
    HANDLE name = OpenMutexW(SYNCHRONIZE, FALSE, L"title");
    ASSERT_TRUE(name);
    process_->Kill();
    // /while waits half a minute for a copy to answer for the name.
    HWND box = WaitBox(w.Id(), 90s);
    ASSERT_TRUE(box) << "the hold was lost without a word";
    SaveBoxScreenshot(box, english ? L"hold-lost-en.bmp" : L"hold-lost.bmp");
    const std::wstring text = BoxText(box);
    EXPECT_NE(text.find(L"job.exe"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(english ? L"unguarded" : L"不再受保护"), std::wstring::npos) << Utf8(text);
    if (english)
        EXPECT_FALSE(HasCjk(text)) << Utf8(text);
    else
        EXPECT_EQ(EnglishWord(WithoutNames(text, {L"job.exe"})), L"") << Utf8(text);
    ClickToClose(VisibleButtons(box).at(0));
    EXPECT_TRUE(w.Running()) << "/while left its job";
    job.End();
    EXPECT_EQ(w.WaitExit(), 8u);
    CloseHandle(name);
}

INSTANTIATE_TEST_SUITE_P(Holds, HoldLost, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InEnglish" : "InChinese"; });

// The exit question around the holds it names, jobs and times alike.
constexpr wchar_t kExitFirstLine[] = L"以下阻止仍在进行, 其间禁止关闭计算机:\n";
constexpr wchar_t kExitLastLine[] = L"\n退出后不再阻拦。仍要退出吗?";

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
    EXPECT_EQ(BoxText(box), std::wstring(kExitFirstLine) + L"job.exe" + kExitLastLine)
        << Utf8(BoxText(box));
    EXPECT_EQ(FocusOf(box), GetDlgItem(box, IDNO)) << "No is not the default";
    SaveBoxScreenshot(box, L"exit-question.bmp");
    ClickToClose(GetDlgItem(box, IDNO));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(process_->Running());
    EXPECT_EQ(Answer(process_->Id()), 0) << "No let the hold go";

    const size_t trace = WineTraceSize();
    ChooseFromTray(kExit);
    box = WaitNotice(process_->Id());
    ASSERT_TRUE(box);
    ClickToClose(GetDlgItem(box, IDYES));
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
    ClickToClose(VisibleButtons(box).at(0));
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
    HandOver hold = {0, running.Id(), GetCurrentProcessId(), L"job.exe", 0, 0};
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
// program there; they are the job's to act on, and /while stays with it and
// its hold.
struct ConsoleKey {
    const char* name;
    const wchar_t* key;  // as tests/job/interrupt.cpp presses it
};

void PrintTo(const ConsoleKey& k, std::ostream* os) { *os << k.name; }

class ConsoleKeys : public Holds, public ::testing::WithParamInterface<ConsoleKey> {};

TEST_P(ConsoleKeys, AreTheJobs) {
    Job job(L"OrvanneJobC");
    const wchar_t* press = L"OrvanneJobC-press";
    HANDLE pressed = CreateEventW(nullptr, TRUE, FALSE, press);
    Process& console = Start(std::wstring(press) + L" " + GetParam().key + L" \"" + TalvixExe() +
                                 L"\" " + job.While(9),
                             WindowsPath(INTERRUPT_EXE));
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";
    SetEvent(pressed);
    ASSERT_TRUE(WaitUntil([&] { return job.Interrupted() || !console.Running(); }))
        << "the key did not reach the job";
    EXPECT_TRUE(job.Interrupted()) << "the key did not reach the job; the console ended with "
                                   << console.WaitExit(0ms);
    EXPECT_EQ(Answer(process_->Id()), 0) << "the hold went with the key";
    job.End();
    EXPECT_EQ(console.WaitExit(), 9u) << "/while did not stay with its job";
    CloseHandle(pressed);
}

INSTANTIATE_TEST_SUITE_P(Holds, ConsoleKeys,
                         ::testing::Values(ConsoleKey{"CtrlC", L"c"}, ConsoleKey{"CtrlBreak", L"break"}),
                         [](const auto& info) { return std::string(info.param.name); });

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

namespace {

// The end time the tip shows for a hold of `seconds` from now: "至 14:30", or
// with the date when that is not today.
std::wstring EndsIn(int seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG t = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return EndText(t + seconds * 10000000ULL);
}

// The local time `seconds` from now, to the second, as /until takes it; its
// UTC in `utc`.
std::wstring ClockIn(int seconds, ULONGLONG* utc) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG t = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    *utc = t / 10000000ULL * 10000000ULL + seconds * 10000000ULL;
    return ClockText(*utc, /*dated=*/false);
}

ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A start that names a running process is done once the copy holds for it.
DWORD HoldFor(const Process& job, const std::wstring& more = L"") {
    return Process::Start(TalvixExe(), more + L"/pid " + std::to_wstring(job.Id())).WaitExit();
}

}  // namespace

TEST_F(Holds, APidHoldsWhileTheProcessLives) {
    Job job(L"OrvanneJobP");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    EXPECT_EQ(HoldFor(running), 0u) << "the start did not return once held";
    EXPECT_TRUE(running.Running());
    EXPECT_EQ(Answer(process_->Id()), 0) << "no hold for the process";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"禁止关闭计算机! (job.exe)"; }))
        << "the tray tip: " << Utf8(tip);

    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    EXPECT_TRUE(Allows()) << "the hold outlived the process";
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
    EXPECT_TRUE(process_->Running());
}

TEST_F(Holds, AForHoldShowsItsEndAndEndsByItself) {
    // The lanes keep a time other than UTC (scripts/test.sh), where an end
    // shown in UTC cannot pass for local time.
    TIME_ZONE_INFORMATION zone;
    ASSERT_NE(GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
    ASSERT_NE(zone.Bias, 0) << "the lane keeps UTC";
    const std::wstring early = L"禁止关闭计算机! (" + EndsIn(30) + L")";
    Process& start = Start(L"/for 30s");
    EXPECT_EQ(start.WaitExit(), 0u);
    const std::wstring late = L"禁止关闭计算机! (" + EndsIn(30) + L")";
    EXPECT_EQ(Answer(process_->Id()), 0) << "no hold for the time";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == early || tip == late; }))
        << "the tray tip: " << Utf8(tip) << ", not " << Utf8(early);

    EXPECT_TRUE(Allows()) << "the hold outlived its time";
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
    EXPECT_TRUE(process_->Running()) << "a copy the person started ended with the hold";
}

// /until is /for to a clock time: the tip shows its end as /for's, and it
// ends by itself then, not before.
TEST_F(Holds, AnUntilHoldShowsItsEndAndEndsByItselfThen) {
    ULONGLONG ends = 0;
    const std::wstring at = ClockIn(30, &ends);
    Process& start = Start(L"/until " + at);
    EXPECT_EQ(start.WaitExit(), 0u);
    EXPECT_EQ(Answer(process_->Id()), 0) << "no hold until " << Utf8(at);
    const std::wstring held = L"禁止关闭计算机! (" + EndText(ends) + L")";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == held; }))
        << "the tray tip: " << Utf8(tip) << ", not " << Utf8(held);

    EXPECT_TRUE(Allows()) << "the hold outlived its time";
    EXPECT_GE(Now(), ends) << "the hold ended before " << Utf8(at);
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
    EXPECT_TRUE(process_->Running()) << "a copy the person started ended with the hold";
}

// A date, with /pid: the tip shows the date and time as typed, and the tray
// menu ends the hold early, process and all.
TEST_F(Holds, AnUntilDateShowsAsTypedAndEndsEarlyFromTheTrayMenu) {
    Job job(L"OrvanneJobU");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    // 09:30 the day after tomorrow.
    SYSTEMTIME today;
    GetLocalTime(&today);
    FILETIME day;
    ASSERT_TRUE(SystemTimeToFileTime(&today, &day));
    const ULONGLONG later = ((static_cast<ULONGLONG>(day.dwHighDateTime) << 32) | day.dwLowDateTime) +
                            2 * 24 * 3600 * 10000000ULL;
    day = {static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
    SYSTEMTIME date;
    ASSERT_TRUE(FileTimeToSystemTime(&day, &date));
    wchar_t at[32], shown[32];
    swprintf(at, 32, L"%04u-%02u-%02uT09:30", date.wYear, date.wMonth, date.wDay);
    swprintf(shown, 32, L"至 %u月%u日 09:30", date.wMonth, date.wDay);
    EXPECT_EQ(HoldFor(running, L"/until " + std::wstring(at) + L" "), 0u) << Utf8(at);
    const std::wstring held = L"禁止关闭计算机! (job.exe " + std::wstring(shown) + L")";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == held; }))
        << "the tray tip: " << Utf8(tip) << ", not " << Utf8(held);
    EXPECT_EQ(Answer(process_->Id()), 0) << "no hold";

    ChooseFromTray(kEndTimedHolds, 3);
    EXPECT_TRUE(Allows()) << "the hold did not end";
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
    EXPECT_TRUE(running.Running());
    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
}

// Two holds for a time alone are two: the first to end leaves the other,
// whose end the tip still shows. Windows may give a later start the process
// id of an earlier one that has ended: a hold with another end from the same
// id is another hold too, not the first one handed over again.
struct TwoTimes {
    const char* name;
    bool sameStarter;  // else two starts of /for
};

void PrintTo(const TwoTimes& c, std::ostream* os) { *os << c.name; }

class TimedHolds : public Holds, public ::testing::WithParamInterface<TwoTimes> {
protected:
    // A hold for a time alone, from a start of this id that returned.
    static LRESULT HandOverTime(HWND main, int seconds) {
        HandOver hold = {kStartReturns, 0, GetCurrentProcessId(), L"", 0, 0};
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG ends = ((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) +
                               seconds * 10000000ULL;
        hold.endsLow = static_cast<std::uint32_t>(ends);
        hold.endsHigh = static_cast<std::uint32_t>(ends >> 32);
        COPYDATASTRUCT block = {kHandOverTag, sizeof hold, &hold};
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), SMTO_ABORTIFHUNG,
                            5000, &answer);
        return static_cast<LRESULT>(answer);
    }
};

TEST_P(TimedHolds, TheFirstToEndLeavesTheOther) {
    // Long enough for both to be taken before the first ends, on a slow machine too.
    const std::wstring early = L"禁止关闭计算机! (" + EndsIn(3600) + L")";
    if (GetParam().sameStarter) {
        EXPECT_EQ(HandOverTime(options_.main, 15), kHandOverTaken);
        EXPECT_EQ(HandOverTime(options_.main, 3600), kHandOverTaken);
    } else {
        EXPECT_EQ(Start(L"/for 15s").WaitExit(), 0u);
        EXPECT_EQ(Start(L"/for 1h").WaitExit(), 0u);
    }
    const std::wstring late = L"禁止关闭计算机! (" + EndsIn(3600) + L")";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == early || tip == late; }, 90s))
        << "the tray tip: " << Utf8(tip) << ", not " << Utf8(early) << " once the first ended";
    EXPECT_EQ(Answer(process_->Id()), 0) << "the hour's hold went with the first";
    EXPECT_TRUE(process_->Running());
}

INSTANTIATE_TEST_SUITE_P(Holds, TimedHolds,
                         ::testing::Values(TwoTimes{"TwoStarts", false},
                                           TwoTimes{"OneStartersId", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// /for or /until with /while or /pid: the first to end ends the hold. A
// /while whose time is up stays with its job and passes its exit code on.
struct FirstToEnd {
    const char* name;
    bool asWhile;    // else /pid of a job already running
    bool timeFirst;  // the time ends before the job
    bool clock = false;  // /until the same time, not /for
};

void PrintTo(const FirstToEnd& c, std::ostream* os) { *os << c.name; }

class TimeAndJob : public Holds, public ::testing::WithParamInterface<FirstToEnd> {};

TEST_P(TimeAndJob, WhicheverEndsFirstEndsTheHold) {
    const FirstToEnd c = GetParam();
    Job job(L"OrvanneJobF");
    // Long enough for the job to be seen held first, on a slow machine too.
    const int seconds = c.timeFirst ? 15 : 2 * 3600;
    ULONGLONG ends = 0;
    const std::wstring time = c.clock ? L"/until " + ClockIn(seconds, &ends) + L" "
                                      : L"/for " + std::to_wstring(seconds) + L"s ";
    Process running;
    Process* w = nullptr;
    if (c.asWhile) {
        w = &Start(time + job.While(6));
    } else {
        running = Process::Start(JobExe(), job.Arguments(6));
        ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
        EXPECT_EQ(HoldFor(running, time), 0u);
    }
    ASSERT_TRUE(Held(job)) << "the job was not held for";
    if (c.timeFirst) {
        EXPECT_TRUE(Allows()) << "the hold outlived its time";
        EXPECT_TRUE(job.Running());
        if (w) EXPECT_TRUE(w->Running()) << "/while left its job when the time was up";
    }
    job.End();
    EXPECT_EQ(c.asWhile ? w->WaitExit() : running.WaitExit(), 6u);
    EXPECT_TRUE(Allows()) << "the hold outlived the job";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
}

INSTANTIATE_TEST_SUITE_P(Holds, TimeAndJob,
                         ::testing::Values(FirstToEnd{"WhileTimeFirst", true, true},
                                           FirstToEnd{"WhileJobFirst", true, false},
                                           FirstToEnd{"PidTimeFirst", false, true},
                                           FirstToEnd{"PidProcessFirst", false, false},
                                           FirstToEnd{"WhileUntilFirst", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// No copy running: the start has one started, hidden, which ends with the
// hold. A /while whose time ran out does not have the hold taken again.
struct Alone {
    const char* name;
    const wchar_t* switches;  // the job's process id or command line follows
    bool asWhile;
};

void PrintTo(const Alone& c, std::ostream* os) { *os << c.name; }

class HoldAlone : public TalvixTest, public ::testing::WithParamInterface<Alone> {};

TEST_P(HoldAlone, StartsAHiddenCopyThatEndsWithTheHold) {
    const Alone c = GetParam();
    Job job(L"OrvanneJobH");
    Process running;
    Process* w = nullptr;
    const std::wstring trace = WineDebug(L"-all,trace+process");
    if (c.asWhile) {
        w = &Start(c.switches + job.While(4), TalvixExe(), {trace});
    } else if (std::wstring(c.switches) == L"/pid ") {
        running = Process::Start(JobExe(), job.Arguments(4));
        ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
        EXPECT_EQ(HoldFor(running), 0u);
    } else {
        EXPECT_EQ(Start(c.switches).WaitExit(), 0u) << "the start did not return once held";
    }
    Process& copy = Adopt(RunningCopy());
    ASSERT_TRUE(copy) << "no copy started";
    // /while lets its job run once held, as the other starts return then.
    ASSERT_TRUE(WaitUntil([&] { return job.Running() || !w; })) << "the job never ran under a hold";
    EXPECT_FALSE(IsWindowVisible(MainWindow(copy.Id()))) << "the copy for the hold showed itself";

    const size_t since = WineTraceSize();
    if (!running) {
        EXPECT_EQ(copy.WaitExit(90s), 0u) << "the copy stayed after its time";
    } else {
        job.End();
        EXPECT_EQ(copy.WaitExit(), 0u) << "the copy stayed after the process";
    }
    if (!w) return;
    EXPECT_TRUE(w->Running()) << "/while left its job when the time was up";
    job.End();
    EXPECT_EQ(w->WaitExit(), 4u);
    for (const std::string& line : LinesWith(WineTraceSince(since), "CreateProcessInternalW app"))
        EXPECT_EQ(line.find("Talvix.exe"), std::string::npos) << "the hold was taken again: " << line;
}

INSTANTIATE_TEST_SUITE_P(Holds, HoldAlone,
                         ::testing::Values(Alone{"Pid", L"/pid ", false},
                                           Alone{"For", L"/for 15s", false},
                                           Alone{"WhileFor", L"/for 15s ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 提前结束定时阻止, in the tray menu only while a hold has an end time, ends
// those holds now: a /while among them stays with its job, and does not have
// the hold taken again when the copy ends later.
TEST_F(Holds, TimedHoldsEndEarlyFromTheTrayMenu) {
    Job job(L"OrvanneJobM");
    Process& w = Start(L"/for 2h " + job.While(3), TalvixExe(), {WineDebug(L"-all,trace+process")});
    ASSERT_TRUE(Held(job));
    // Not today: the date too.
    const std::wstring early = EndsIn(25 * 3600);
    EXPECT_EQ(Start(L"/for 25h").WaitExit(), 0u);
    const std::wstring late = EndsIn(25 * 3600);
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] {
        tip = TrayTip();
        return tip.rfind(L"禁止关闭计算机! (job.exe 至 ", 0) == 0 &&
               (tip.find(L", " + early + L")") != std::wstring::npos ||
                tip.find(L", " + late + L")") != std::wstring::npos);
    })) << "the tray tip: " << Utf8(tip) << ", not ending with " << Utf8(early);

    // 退出程序 names them, times and all, before it lets them go.
    ChooseFromTray(kExit, 3);
    HWND box = WaitNotice(process_->Id());
    ASSERT_TRUE(box) << "the program ended without asking";
    const std::wstring question = BoxText(box);
    EXPECT_EQ(question.rfind(std::wstring(kExitFirstLine) + L"job.exe 至 ", 0), 0u) << Utf8(question);
    EXPECT_TRUE(question.find(L", " + early + kExitLastLine) != std::wstring::npos ||
                question.find(L", " + late + kExitLastLine) != std::wstring::npos)
        << Utf8(question) << ", not ending with " << Utf8(early);
    ClickToClose(GetDlgItem(box, IDNO));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));

    HWND menu = OpenTrayMenu(process_->Id());
    ASSERT_TRUE(menu) << "the tray menu did not open";
    SaveScreenshot(L"tray-menu-timed-holds.png");
    ASSERT_TRUE(ClickMenuItem(menu, kEndTimedHolds, 3)) << "the menu stayed open";
    EXPECT_TRUE(Allows()) << "the timed holds did not end";
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << Utf8(tip);
    EXPECT_TRUE(job.Running());
    EXPECT_TRUE(w.Running()) << "/while left its job";
    // The item is gone with them: 隐藏窗口 is the second of two again.
    ChooseFromTray(kHideWindow);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); }))
        << "隐藏窗口 is not where it was: the item stayed in the menu";

    const size_t since = WineTraceSize();
    process_->Kill();
    job.End();
    EXPECT_EQ(w.WaitExit(), 3u);
    for (const std::string& line : LinesWith(WineTraceSince(since), "CreateProcessInternalW app"))
        EXPECT_EQ(line.find("Talvix.exe"), std::string::npos) << "the hold was taken again: " << line;
}

// While any hold lives the system does not fall asleep under it, unless its
// start said /letsleep. Wine has no power requests: the program then keeps
// its thread's execution state, as on Windows XP and Vista.
struct HoldKind {
    const char* name;
    const wchar_t* switches;  // /while's job, or /pid's process id, follows
};

void PrintTo(const HoldKind& k, std::ostream* os) { *os << k.name; }

class AwakeHolds : public Holds, public ::testing::WithParamInterface<HoldKind> {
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

    // Holds as the kind says, with `more` switches first, and ends the hold.
    void HoldThenEnd(const std::wstring& more, const std::function<void()>& whileHeld) {
        const std::wstring switches = GetParam().switches;
        Job job(L"OrvanneJobA");
        Process running, w;
        if (switches == L"/while") {
            w = Process::Start(TalvixExe(), more + job.While(0));
            ASSERT_TRUE(Held(job));
        } else if (switches == L"/pid") {
            running = Process::Start(JobExe(), job.Arguments(0));
            ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
            ASSERT_EQ(HoldFor(running, more), 0u);
        } else {
            ASSERT_EQ(Process::Start(TalvixExe(), more + switches).WaitExit(), 0u);
        }
        ASSERT_EQ(Answer(process_->Id()), 0) << "no hold";
        whileHeld();
        job.End();
        if (w) EXPECT_EQ(w.WaitExit(), 0u);
        ASSERT_TRUE(Allows()) << "the hold never ended";
    }
};

TEST_P(AwakeHolds, KeepTheSystemAwakeUntilTheHoldEnds) {
    const size_t start = WineTraceSize();
    HoldThenEnd(L"", [&] {
        EXPECT_TRUE(WaitUntil([&] { return Awake(start) == 1; })) << "not kept awake for the hold";
        EXPECT_EQ(Released(start), 0u);
    });
    EXPECT_TRUE(WaitUntil([&] { return Released(start) == 1; })) << "still awake after the hold";
    EXPECT_EQ(Awake(start), 1u);
}

TEST_P(AwakeHolds, LetSleepLeavesSleepAlone) {
    const size_t start = WineTraceSize();
    HoldThenEnd(L"/letsleep ", [] {});
    EXPECT_EQ(Awake(start), 0u);
    EXPECT_TRUE(LinesWith(WineTraceSince(start), "PowerCreateRequest").empty());
}

// A /letsleep hold beside one that keeps the system awake lets nothing sleep:
// awake while any hold asks for it.
TEST_P(AwakeHolds, ALetSleepHoldBesideLeavesItAwake) {
    const size_t start = WineTraceSize();
    HoldThenEnd(L"", [&] {
        ASSERT_TRUE(WaitUntil([&] { return Awake(start) == 1; })) << "not kept awake for the hold";
        Job other(L"OrvanneJobS");
        Process running = Process::Start(JobExe(), other.Arguments(0));
        ASSERT_TRUE(WaitUntil([&] { return other.Running(); }));
        ASSERT_EQ(HoldFor(running, L"/letsleep "), 0u);
        EXPECT_EQ(Released(start), 0u) << "the /letsleep hold let the system sleep mid-job";
        other.End();
        EXPECT_EQ(running.WaitExit(), 0u);
    });
    EXPECT_TRUE(WaitUntil([&] { return Released(start) == 1; })) << "still awake after the holds";
}

INSTANTIATE_TEST_SUITE_P(Holds, AwakeHolds,
                         ::testing::Values(HoldKind{"While", L"/while"}, HoldKind{"Pid", L"/pid"},
                                           HoldKind{"For", L"/for 20s"}),
                         [](const auto& info) { return std::string(info.param.name); });

// /while hands its hold to the copy that takes it again as it was asked for:
// with /letsleep it still leaves sleep alone there, else it keeps the system
// awake there too.
struct TakenAgain {
    const char* name;
    const wchar_t* switches;  // before /while
    size_t awake;             // the new copy's calls that keep the system awake
};

void PrintTo(const TakenAgain& c, std::ostream* os) { *os << c.name; }

class AwakeTakenAgain : public Holds, public ::testing::WithParamInterface<TakenAgain> {};

TEST_P(AwakeTakenAgain, AsItWasAskedFor) {
    Job job(L"OrvanneJobG");
    // /while's copies inherit its trace.
    Process& w = Start(GetParam().switches + job.While(5), TalvixExe(),
                       {WineDebug(L"-all,fixme+powermgnt,warn+ntdll")});
    ASSERT_TRUE(Held(job)) << "the job never ran under a hold";
    const size_t start = WineTraceSize();
    process_->Kill();
    Process& copy = Adopt(RunningCopy(process_->Id()));
    ASSERT_TRUE(copy) << "no copy took the hold again";
    ASSERT_TRUE(WaitUntil([&] { return Answer(copy.Id()) == 0; })) << "the job runs unguarded";
    HWND box = WaitNotice(copy.Id());
    ASSERT_TRUE(box);
    ClickToClose(VisibleButtons(box).at(0));
    size_t awake = 0;
    for (const std::string& line : LinesWith(WineTraceSince(start), TraceThread(MainWindow(copy.Id()))))
        if (line.find("PowerSetRequest") != std::string::npos ||
            line.find("ExecutionState (0x80000001") != std::string::npos)
            ++awake;
    EXPECT_EQ(awake, GetParam().awake);
    job.End();
    EXPECT_EQ(w.WaitExit(), 5u);
    EXPECT_EQ(copy.WaitExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Holds, AwakeTakenAgain,
                         ::testing::Values(TakenAgain{"LetSleep", L"/letsleep ", 0},
                                           TakenAgain{"Awake", L"", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows 7 and later keep the system awake by a power request that carries
// the holds' reason (powercfg /requests shows it). Wine stubs the requests:
// a test build makes them of a stand-in that writes each call down
// (tests/scripted_power.cpp).
class PowerRequests : public Holds {
protected:
    void SetUp() override {
        exe_ = ScriptedPowerExe();
        DeleteFileW(log_.c_str());
        environment_.push_back(L"ORVANNE_POWER_LOG=" + log_);
        environment_.push_back(WineDebug(L"-all,warn+ntdll"));
        Holds::SetUp();
    }

    // The calls made so far, oldest first.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream log(log_.c_str());
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        return calls;
    }
    // Waits until the calls are these; false, and says which they are, if never.
    ::testing::AssertionResult CallsAre(const std::vector<std::string>& expected) const {
        std::vector<std::string> calls;
        if (WaitUntil([&] { return (calls = Calls()) == expected; })) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "the calls:";
        for (const std::string& call : calls) failure << "\n  " << call;
        return failure;
    }
    // The copy's thread's execution state since `start`: how often it was
    // kept (`state` 0x80000001) or let go (0x80000000).
    size_t ThreadStates(size_t start, const char* state) const {
        size_t n = 0;
        for (const std::string& line : LinesWith(WineTraceSince(start), TraceThread(options_.main)))
            if (line.find(std::string("ExecutionState (") + state) != std::string::npos) ++n;
        return n;
    }

    const std::wstring log_ = LaneFolder(L"power") + L"\\requests.log";
};

TEST_F(PowerRequests, SetWithTheHoldsReasonAgainWhenItChangesAndClearedWithTheLast) {
    const size_t start = WineTraceSize();
    Job first(L"OrvanneJobR"), second(L"OrvanneJobQ");
    Process one = Process::Start(JobExe(), first.Arguments(0));
    Process two = Process::Start(JobExe(), second.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return first.Running() && second.Running(); }));
    const std::string reason = Utf8(L"禁止关闭计算机! (job.exe)");
    const std::string both = Utf8(L"禁止关闭计算机! (job.exe, job.exe)");

    // Taken once the start returns, its request with it.
    ASSERT_EQ(HoldFor(one), 0u);
    std::vector<std::string> calls = {"create 1 " + reason, "set 1 SystemRequired"};
    EXPECT_TRUE(CallsAre(calls));
    // A new reason: the new request is set before the old one is cleared.
    ASSERT_EQ(HoldFor(two), 0u);
    calls.insert(calls.end(), {"create 2 " + both, "set 2 SystemRequired", "clear 1 SystemRequired"});
    EXPECT_TRUE(CallsAre(calls));
    first.End();
    EXPECT_EQ(one.WaitExit(), 0u);
    calls.insert(calls.end(), {"create 3 " + reason, "set 3 SystemRequired", "clear 2 SystemRequired"});
    EXPECT_TRUE(CallsAre(calls));
    second.End();
    EXPECT_EQ(two.WaitExit(), 0u);
    calls.push_back("clear 3 SystemRequired");
    EXPECT_TRUE(CallsAre(calls));
    EXPECT_TRUE(Allows());
    // The thread's state is only for where no request is granted.
    EXPECT_EQ(ThreadStates(start, "0x80000001"), 0u);
}

TEST_F(PowerRequests, NeverSetForALetSleepHold) {
    Job sleepy(L"OrvanneJobR"), awake(L"OrvanneJobQ");
    Process one = Process::Start(JobExe(), sleepy.Arguments(0));
    Process two = Process::Start(JobExe(), awake.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return sleepy.Running() && awake.Running(); }));
    ASSERT_EQ(HoldFor(one, L"/letsleep "), 0u);
    EXPECT_TRUE(CallsAre({})) << "a /letsleep hold kept the system awake";
    // Only the one that asks for it, while it holds.
    ASSERT_EQ(HoldFor(two), 0u);
    const std::string both = Utf8(L"禁止关闭计算机! (job.exe, job.exe)");
    EXPECT_TRUE(CallsAre({"create 1 " + both, "set 1 SystemRequired"}));
    awake.End();
    EXPECT_EQ(two.WaitExit(), 0u);
    EXPECT_TRUE(CallsAre({"create 1 " + both, "set 1 SystemRequired", "clear 1 SystemRequired"}));
    sleepy.End();
    EXPECT_EQ(one.WaitExit(), 0u);
    EXPECT_TRUE(Allows());
    EXPECT_EQ(Calls().size(), 3u) << "awake again for the /letsleep hold alone";
}

// A system that refuses the request: the thread's execution state keeps it
// awake instead, as on Windows XP and Vista.
struct Refusal {
    const char* name;
    const wchar_t* refuses;  // ORVANNE_POWER
    const char* calls[2];    // the calls the hold makes
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedPowerRequest : public PowerRequests, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        environment_.push_back(std::wstring(L"ORVANNE_POWER=") + GetParam().refuses);
        PowerRequests::SetUp();
    }
};

TEST_P(RefusedPowerRequest, FallsBackToTheThreadsState) {
    const size_t start = WineTraceSize();
    Job job(L"OrvanneJobR");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    ASSERT_EQ(HoldFor(running), 0u);
    const std::string reason = Utf8(L"禁止关闭计算机! (job.exe)");
    // A create names the reason.
    std::vector<std::string> calls;
    for (const char* call : GetParam().calls)
        if (call) calls.push_back(std::string(call) + (std::strncmp(call, "create", 6) ? "" : reason));
    EXPECT_TRUE(CallsAre(calls));
    EXPECT_TRUE(WaitUntil([&] { return ThreadStates(start, "0x80000001") == 1; }))
        << "not kept awake for the hold";
    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    EXPECT_TRUE(Allows());
    EXPECT_TRUE(WaitUntil([&] { return ThreadStates(start, "0x80000000") == 1; }))
        << "still awake after the hold";
    EXPECT_TRUE(CallsAre(calls)) << "a refused request was cleared";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, RefusedPowerRequest,
    ::testing::Values(Refusal{"Create", L"create", {"create refused ", nullptr}},
                      Refusal{"Set", L"set", {"create 1 ", "set 1 SystemRequired refused"}}),
    [](const auto& info) { return std::string(info.param.name); });
