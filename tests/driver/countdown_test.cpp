// Beyond the question: while the answer is no, a shutdown counting down is
// stopped and said, what no answer can stop (programs ended regardless, an
// update's restart) is said in the tip and a balloon, and every refusal leaves
// a record in the Application event log.
//
// No Wine writes the System log's record of a shutdown, so a build whose log
// is a script stands in (tests/scripted_log.cpp); Wine's own abort of a
// countdown and its event log print each call in its debug trace.
#include <cstring>
#include <fstream>
#include <memory>

#include "jobs.h"

using namespace harness;

namespace {

// The abort (trace+advapi) and the records (fixme+advapi for the call with its
// type and id, the eventlog channel for each insert).
const std::wstring kTraceEventLog =
    WineDebug(L"-all,trace+advapi,fixme+advapi,trace+eventlog,warn+eventlog,err+eventlog");
constexpr char kAbortCall[] = "AbortSystemShutdownW";

// The lines of the trace that record `type`/`id` was written.
size_t Reports(const std::string& trace, int type, int id) {
    char pattern[48];
    std::snprintf(pattern, sizeof pattern, ",0x%04x,0x0000,0x%08x,", type, id);
    size_t n = 0;
    for (const std::string& line : LinesWith(trace, "ReportEventW ("))
        if (line.find(pattern) != std::string::npos) ++n;
    return n;
}

// Whether an insert holding `text` was written, as Wine's trace escapes it.
bool InsertedIn(const std::string& trace, const std::wstring& text) {
    std::string escaped = TraceString(text);
    escaped = escaped.substr(2, escaped.size() - 3);
    for (const std::string& line : LinesWith(trace, "eventlog:ReportEventW"))
        if (line.find(escaped) != std::string::npos) return true;
    return false;
}

// The same once the trace since `start` shows it: a record's inserts follow
// its call in the trace a moment later.
bool Inserted(size_t start, const std::wstring& text) {
    return WaitUntil([&] { return InsertedIn(WineTraceSince(start), text); });
}

// A shutdown record as Windows writes it: User32's event 1074.
struct Request {
    std::wstring process, user, reason, comment, kind;
    std::string Line() const {
        return Utf8(L"User32|1074|" + process + L"|PC|" + reason + L"|0x80020003|" + kind + L"|" +
                    comment + L"|" + user);
    }
};

const Request kShutdownExe = {L"C:\\Windows\\system32\\shutdown.exe (PC)", L"PC\\小明",
                              L"其他(计划内)", L"备份完成后重启", L"重新启动"};
const Request kInstaller = {L"C:\\Temp\\setup.exe (PC)", L"PC\\小红", L"应用程序: 安装(计划内)",
                            L"", L"关机"};
const Request kUpdater = {L"C:\\Tools\\updater.exe (PC)", L"PC\\小刚", L"操作系统: 升级(计划内)",
                          L"更新后重启", L"重新启动"};

// A record as Windows XP may write it: without the user.
std::string WithoutUser(const Request& r) {
    const std::string line = r.Line();
    return line.substr(0, line.rfind('|'));
}

constexpr wchar_t kWatchOffTip[] = L"注意: 无法监视系统日志, 倒计时关机不会被中止";

}  // namespace

// The scripted build, its System log a file of the test's.
class Countdowns : public TalvixTest {
protected:
    void SetUp() override {
        TalvixTest::SetUp();
        if (HasFatalFailure()) return;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        log_ = LaneFolder(L"system-log") + L"\\" + std::wstring(name.begin(), name.end()) + L".txt";
        std::ofstream(log_.c_str(), std::ios::trunc);
        written_ = CreateEventW(nullptr, FALSE, FALSE, kWritten);
        watched_ = CreateEventW(nullptr, FALSE, FALSE, (std::wstring(kWritten) + L" watched").c_str());
    }
    void TearDown() override {
        TalvixTest::TearDown();
        SetDown(false);
        CloseHandle(written_);
        CloseHandle(watched_);
    }

    // Starts the scripted build; `abort` answers its abort of a countdown.
    Process& StartScripted(const std::wstring& arguments, const std::wstring& abort = L"") {
        start_ = WineTraceSize();
        Process& p = Start(arguments, ScriptedLogExe(),
                           {kTraceEventLog, L"ORVANNE_SYSTEM_LOG=" + log_,
                            std::wstring(L"ORVANNE_SYSTEM_LOG_EVENT=") + kWritten,
                            L"ORVANNE_ABORT=" + abort});
        return p;
    }
    // The program has started to watch the log.
    bool Watched() { return WaitForSingleObject(watched_, 20000) == WAIT_OBJECT_0; }
    // Adds records to the log and, unless written before the program
    // watches, tells it as Windows does.
    void Write(const std::vector<std::string>& lines, bool tell = true) {
        std::ofstream out(log_.c_str(), std::ios::app | std::ios::binary);
        for (const std::string& line : lines) out << line << "\n";
        out.close();
        if (tell) SetEvent(written_);
    }
    // The log cannot be read (its service stopped, or access narrowed), or can again.
    void SetDown(bool down) {
        const std::wstring flag = log_ + L".down";
        if (down)
            std::ofstream(flag.c_str(), std::ios::trunc);
        else
            DeleteFileW(flag.c_str());
    }
    size_t Records(int type, int id) const { return Reports(Trace(), type, id); }
    // Whether the Windows reported has the event log service's subscriptions
    // (Vista and later), which the scripted build then reads through.
    static bool Subscribing() { return LOBYTE(LOWORD(GetVersion())) >= 6; }
    // Once the abort made as refusing began is in the trace, only what comes
    // after counts.
    void AfterRefusingBegan() {
        EXPECT_TRUE(WaitUntil([&] { return Aborts() >= 1; })) << "no abort as refusing began";
        start_ = WineTraceSize();
    }
    std::string Trace() const { return WineTraceSince(start_); }
    size_t Aborts() const { return LinesWith(Trace(), kAbortCall).size(); }

    static constexpr wchar_t kWritten[] = L"OrvanneTestSystemLog";
    std::wstring log_;
    HANDLE written_ = nullptr, watched_ = nullptr;
    size_t start_ = 0;
};

// Who keeps the answer at no: the person's forbid, or a job held.
struct Refuser {
    const char* name;
    bool job;
};
void PrintTo(const Refuser& r, std::ostream* os) { *os << r.name; }

class CountdownWhileRefusing : public Countdowns, public ::testing::WithParamInterface<Refuser> {};

TEST_P(CountdownWhileRefusing, IsStoppedAndSaidWithWhoAskedAndRecorded) {
    Job job(L"OrvanneJobC");
    Process& p = StartScripted(GetParam().job ? L"/allow" : L"/forbid");
    ASSERT_TRUE(WaitMainWindow(p));
    std::unique_ptr<Process> w;
    if (GetParam().job) {
        ASSERT_FALSE(WaitForSingleObject(watched_, 0) == WAIT_OBJECT_0) << "watched while allowing";
        w = std::make_unique<Process>(Process::Start(TalvixExe(), job.While(0)));
        ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    }
    ASSERT_TRUE(Watched()) << "the program never watched the System log";
    AfterRefusingBegan();

    Write({kShutdownExe.Line()});
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box) << "no notice of the countdown";
    const std::wstring text = BoxText(box);
    for (const std::wstring& said :
         {std::wstring(L"禁止关闭计算机!"), std::wstring(L"已中止倒计时: 重新启动"), kShutdownExe.process,
          kShutdownExe.user, kShutdownExe.reason, kShutdownExe.comment})
        EXPECT_NE(text.find(said), std::wstring::npos) << Utf8(said) << " not in " << Utf8(text);
    SaveBoxScreenshot(box, std::wstring(L"countdown-stopped-") +
                               (GetParam().job ? L"hold" : L"forbid") + L".png");
    PostMessageW(box, WM_CLOSE, 0, 0);

    EXPECT_EQ(Aborts(), 1u) << "Wine's abort was not called once";
    ASSERT_TRUE(WaitUntil([&] { return Reports(Trace(), EVENTLOG_WARNING_TYPE, 2) == 1; }))
        << "no record of the stopped countdown";
    for (const std::wstring& insert : {std::wstring(L"重新启动"), std::wstring(L"shutdown.exe (PC)"),
                                       kShutdownExe.comment})
        EXPECT_TRUE(Inserted(start_, insert)) << Utf8(insert) << " not in the record";
    EXPECT_TRUE(Inserted(start_, GetParam().job ? L"job.exe" : L"禁止关闭/重启计算机"));
    if (w) {
        job.End();
        EXPECT_EQ(w->WaitExit(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(, CountdownWhileRefusing,
                         ::testing::Values(Refuser{"Forbid", false}, Refuser{"Hold", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Countdowns, UnderAllowARequestIsLeftAloneUntilRefusingBegins) {
    Process& p = StartScripted(L"/allow");
    Options o = OptionsOf(WaitMainWindow(p));
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitStarted(p));
    Write({kInstaller.Line()});
    DrainPosted(o.allow);
    EXPECT_TRUE(NoticeBoxes(p.Id()).empty()) << "said while allowing";
    EXPECT_EQ(Aborts(), 0u) << "aborted while allowing";
    // Forbid now: Wine's abort says a countdown runs, so the request on
    // record is the one stopped; the next one is stopped too, each once.
    ClickUntilChecked(o.forbid, true);
    ASSERT_TRUE(Watched());
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box);
    EXPECT_NE(BoxText(box).find(kInstaller.process), std::wstring::npos) << Utf8(BoxText(box));
    PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return NoticeBoxes(p.Id()).empty(); }));
    Write({kShutdownExe.Line()});
    box = WaitBox(p.Id());
    ASSERT_TRUE(box);
    EXPECT_NE(BoxText(box).find(kShutdownExe.process), std::wstring::npos) << Utf8(BoxText(box));
    EXPECT_EQ(BoxText(box).find(kInstaller.process), std::wstring::npos);
    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_EQ(Aborts(), 2u);
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 2; }));
}

TEST_F(Countdowns, MalformedAndForeignRecordsAreLeftAlone) {
    Process& p = StartScripted(L"/forbid");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    AfterRefusingBegan();
    const std::string inserts = "|x.exe (PC)|PC|r|0x0|restart|c|PC\\u";
    Write({
        "EventLog|6006" + inserts,          // another source's event
        "User32|1073" + inserts,            // another event of User32's
        "Winlogon|1074" + inserts,          // the same id from another source
        "User32|1074|x.exe (PC)|PC|r|0x0",  // too few inserts
        "!length User32|1074" + inserts,    // longer than it is
        "!open User32|1074" + inserts,      // an insert without its end
        "!offset User32|1074" + inserts,    // inserts past the end
        "!count User32|1074" + inserts,     // more inserts than there are
        kInstaller.Line(),                  // and one as Windows writes it
    });
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box);
    EXPECT_NE(BoxText(box).find(kInstaller.process), std::wstring::npos) << Utf8(BoxText(box));
    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_EQ(Aborts(), 1u);
    EXPECT_TRUE(p.Running());
    EXPECT_EQ(Answer(p.Id()), 0);
}

TEST_F(Countdowns, ARequestWithoutCountdownIsAnsweredAndNamedInTheRefusalsRecord) {
    // Start menu's shutdown is recorded too, then asks: no abort to make.
    Process& p = StartScripted(L"/forbid /nonotice", L"none");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    Write({kInstaller.Line()});
    EXPECT_TRUE(WaitUntil([&] {
        Answer(p.Id());
        return Reports(Trace(), EVENTLOG_INFORMATION_TYPE, 1) > 0 &&
               InsertedIn(Trace(), L"setup.exe (PC)");
    })) << "the refusal's record never named the program that asked";
    // A log-off, as the question says; the request's own kind is for the others.
    EXPECT_TRUE(Inserted(start_, L"注销"));
    EXPECT_EQ(Reports(Trace(), EVENTLOG_WARNING_TYPE, 2), 0u);
    EXPECT_EQ(Reports(Trace(), EVENTLOG_ERROR_TYPE, 3), 0u);
    EXPECT_TRUE(NoticeBoxes(p.Id()).empty());
}

// An abort that fails, as Windows answers it: said whatever the notice flag
// says, with what it means, and recorded with Windows' own code.
struct FailedAbort {
    const char* name;
    const wchar_t* error;
    const wchar_t* said;
    int type, id;
};
void PrintTo(const FailedAbort& f, std::ostream* os) { *os << f.name; }

class AbortFails : public Countdowns, public ::testing::WithParamInterface<FailedAbort> {};

TEST_P(AbortFails, IsSaidEvenWithoutNoticeAndRecordedWithItsCode) {
    const FailedAbort& f = GetParam();
    Process& p = StartScripted(L"/forbid /nonotice", f.error);
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    Write({kShutdownExe.Line()});
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box) << "a countdown that was not stopped was not said";
    const std::wstring text = BoxText(box);
    EXPECT_EQ(text.find(f.said), 0u) << Utf8(text);
    EXPECT_EQ(text.find(L"已中止"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(kShutdownExe.process), std::wstring::npos) << Utf8(text);
    SaveBoxScreenshot(box, std::wstring(L"countdown-") + std::wstring(f.name, f.name + strlen(f.name)) + L".png");
    PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Records(f.type, f.id) == 1; }));
    EXPECT_TRUE(Inserted(start_, f.error));
    EXPECT_EQ(Records(EVENTLOG_WARNING_TYPE, 2), 0u) << "recorded as stopped";
}

INSTANTIATE_TEST_SUITE_P(
    , AbortFails,
    ::testing::Values(
        // Past its countdown, Windows asks the programs: the question's no holds it.
        FailedAbort{"UnderWay", L"1115", L"关机已在进行, 无法中止倒计时", EVENTLOG_WARNING_TYPE, 4},
        FailedAbort{"AccessDenied", L"5", L"无法中止倒计时, 计算机将按时关闭", EVENTLOG_ERROR_TYPE, 3},
        FailedAbort{"PrivilegeNotHeld", L"1314", L"无法中止倒计时, 计算机将按时关闭", EVENTLOG_ERROR_TYPE, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows XP leaves the user out of the record: still a request.
TEST_F(Countdowns, ARecordWithoutTheUserIsStopped) {
    Process& p = StartScripted(L"/forbid");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    Write({WithoutUser(kUpdater)});
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box) << "a record without the user was not taken";
    const std::wstring text = BoxText(box);
    EXPECT_NE(text.find(L"已中止倒计时: 重新启动"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(kUpdater.process), std::wstring::npos) << Utf8(text);
    EXPECT_EQ(text.find(L"用户"), std::wstring::npos) << Utf8(text);
    PostMessageW(box, WM_CLOSE, 0, 0);
}

// Where the countdown began before refusing did.
struct Origin {
    const char* name;
    enum How { kForbidChosen, kFirstHold, kStartedArmed, kCopyStartedForAHold } how;
};
void PrintTo(const Origin& o, std::ostream* os) { *os << o.name; }

class CountdownBeforeRefusing : public Countdowns, public ::testing::WithParamInterface<Origin> {};

TEST_P(CountdownBeforeRefusing, IsStoppedAndSaidWhenRefusingBegins) {
    Job job(L"OrvanneJobB");
    // Counting down already: on record before the program watches.
    Write({kInstaller.Line(), kShutdownExe.Line()}, /*tell=*/false);
    std::unique_ptr<Process> w;
    DWORD pid = 0;
    const auto environment = std::vector<std::wstring>{
        kTraceEventLog, L"ORVANNE_SYSTEM_LOG=" + log_, std::wstring(L"ORVANNE_SYSTEM_LOG_EVENT=") + kWritten};
    switch (GetParam().how) {
        case Origin::kForbidChosen:
        case Origin::kFirstHold: {
            Process& p = StartScripted(L"/allow");
            Options o = OptionsOf(WaitMainWindow(p));
            ASSERT_TRUE(o.main);
            ASSERT_TRUE(WaitStarted(p));
            DrainPosted(o.allow);
            EXPECT_TRUE(NoticeBoxes(p.Id()).empty()) << "said while allowing";
            EXPECT_EQ(Aborts(), 0u) << "aborted while allowing";
            pid = p.Id();
            if (GetParam().how == Origin::kForbidChosen) {
                ClickUntilChecked(o.forbid, true);
            } else {
                w = std::make_unique<Process>(Process::Start(TalvixExe(), job.While(0)));
                ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
            }
            break;
        }
        case Origin::kStartedArmed:
            pid = StartScripted(L"/forbid").Id();
            break;
        case Origin::kCopyStartedForAHold:
            // No copy runs: the /while starts one, hidden, for its hold.
            start_ = WineTraceSize();
            w = std::make_unique<Process>(Process::Start(ScriptedLogExe(), job.While(0), environment));
            ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
            pid = RunningCopy();
            ASSERT_NE(pid, 0u);
            Adopt(pid);
            break;
    }
    HWND box = WaitBox(pid);
    ASSERT_TRUE(box) << "the countdown running before refusing began was not said";
    const std::wstring text = BoxText(box);
    for (const std::wstring& said :
         {std::wstring(L"已中止倒计时: 重新启动"), kShutdownExe.process, kShutdownExe.comment})
        EXPECT_NE(text.find(said), std::wstring::npos) << Utf8(said) << " not in " << Utf8(text);
    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_EQ(Aborts(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 1; }));
    if (w) {
        job.End();
        EXPECT_EQ(w->WaitExit(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(, CountdownBeforeRefusing,
                         ::testing::Values(Origin{"ForbidChosen", Origin::kForbidChosen},
                                           Origin{"FirstHold", Origin::kFirstHold},
                                           Origin{"StartedArmed", Origin::kStartedArmed},
                                           Origin{"CopyStartedForAHold", Origin::kCopyStartedForAHold}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing runs, or nothing on record says what: Wine's abort answers yes
// whatever runs, so only a request since Windows started is said.
struct Quiet {
    const char* name;
    const wchar_t* abort;
    const char* line;  // on record before the start; null: nothing
};
void PrintTo(const Quiet& q, std::ostream* os) { *os << q.name; }

class NoCountdownBeforeRefusing : public Countdowns, public ::testing::WithParamInterface<Quiet> {};

TEST_P(NoCountdownBeforeRefusing, SaysNothing) {
    const Quiet& q = GetParam();
    if (q.line) Write({std::string(q.line) + kShutdownExe.Line()}, /*tell=*/false);
    Process& p = StartScripted(L"/forbid", q.abort);
    Options o = OptionsOf(WaitMainWindow(p));
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitStarted(p));
    ASSERT_TRUE(Watched());
    DrainPosted(o.allow);
    EXPECT_TRUE(NoticeBoxes(p.Id()).empty());
    EXPECT_EQ(Records(EVENTLOG_WARNING_TYPE, 2), 0u);
    EXPECT_EQ(Records(EVENTLOG_ERROR_TYPE, 3), 0u);
}

INSTANTIATE_TEST_SUITE_P(, NoCountdownBeforeRefusing,
                         ::testing::Values(Quiet{"NoneRuns", L"none", ""},
                                           Quiet{"OnlyBeforeWindowsStarted", L"", "!old "},
                                           Quiet{"NothingOnRecord", L"", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A countdown begun while the program is in a loop of its own (a notice, a
// menu) is stopped then, not once the loop is over.
enum class Busy { kRefusalNotice, kTrayMenu };
class CountdownWhileBusy : public Countdowns, public ::testing::WithParamInterface<Busy> {};

TEST_P(CountdownWhileBusy, IsStoppedAtOnce) {
    Process& p = StartScripted(L"/forbid");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(WaitStarted(p));
    ASSERT_TRUE(Watched());
    AfterRefusingBegan();
    HWND refusal = nullptr, menu = nullptr;
    if (GetParam() == Busy::kRefusalNotice) {
        EXPECT_EQ(QueryEndSession(p.Id(), 0, /*othersRefused=*/true).answer, 0);
        refusal = WaitBox(p.Id());
        ASSERT_TRUE(refusal) << "no refusal notice";
    } else {
        menu = OpenTrayMenu(p.Id());
        ASSERT_TRUE(menu) << "the tray menu did not open";
    }
    Write({kShutdownExe.Line()});
    EXPECT_TRUE(WaitUntil([&] { return Aborts() == 1; })) << "not stopped while the program was busy";
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 1; }));
    if (refusal) {
        // Its notice comes over the refusal's.
        HWND said = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            for (HWND box : NoticeBoxes(p.Id()))
                if (BoxText(box).find(L"已中止倒计时") != std::wstring::npos) said = box;
            return said != nullptr;
        }));
        if (said) PostMessageW(said, WM_CLOSE, 0, 0);
        PostMessageW(refusal, WM_CLOSE, 0, 0);
    } else {
        EXPECT_FALSE(OpenMenus(p.Id()).empty()) << "the menu closed";
        PressKey(VK_ESCAPE);
    }
}

INSTANTIATE_TEST_SUITE_P(, CountdownWhileBusy, ::testing::Values(Busy::kRefusalNotice, Busy::kTrayMenu),
                         [](const auto& info) {
                             return std::string(info.param == Busy::kRefusalNotice ? "RefusalNoticeOpen"
                                                                                   : "TrayMenuOpen");
                         });

// Windows tells of several records at once, and of records within five
// seconds of the last telling not at all: each batch is read whole.
TEST_F(Countdowns, EveryRecordOfEachBatchIsRead) {
    Process& p = StartScripted(L"/forbid /nonotice");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    AfterRefusingBegan();
    const std::string foreign = "EventLog|6006|x|y";
    Write({kInstaller.Line()});
    ASSERT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 1; })) << "the first batch";
    Write({foreign, kShutdownExe.Line(), foreign, kUpdater.Line(), WithoutUser(kInstaller)});
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 4; }))
        << Records(EVENTLOG_WARNING_TYPE, 2) << " of 4 stopped";
    for (const std::wstring& process : {L"shutdown.exe (PC)", L"updater.exe (PC)"})
        EXPECT_TRUE(Inserted(start_, process)) << Utf8(process);
    EXPECT_EQ(Aborts(), 4u);
}

// The event log service's own troubles (Vista and later): a read that times
// out is tried again; a subscription gone stale is made again from the last
// record read. Nothing is lost and nothing read twice.
class SubscriptionTrouble : public Countdowns, public ::testing::WithParamInterface<const char*> {};

TEST_P(SubscriptionTrouble, LosesNothingAndReadsNothingTwice) {
    if (!Subscribing()) GTEST_SKIP() << "the classic log (Windows XP) has no subscriptions";
    Process& p = StartScripted(L"/forbid /nonotice");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    AfterRefusingBegan();
    Write({kInstaller.Line(), GetParam(), kShutdownExe.Line()});
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 2; }))
        << Records(EVENTLOG_WARNING_TYPE, 2) << " of 2 stopped";
    Write({kUpdater.Line()});
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 3; }))
        << "the watch did not go on";
    EXPECT_EQ(Aborts(), 3u);
    EXPECT_TRUE(Inserted(start_, L"setup.exe (PC)"));
    EXPECT_TRUE(Inserted(start_, L"shutdown.exe (PC)"));
    EXPECT_TRUE(Inserted(start_, L"updater.exe (PC)"));
    EXPECT_TRUE(TrayTip().find(kWatchOffTip) == std::wstring::npos) << Utf8(TrayTip());
}

INSTANTIATE_TEST_SUITE_P(, SubscriptionTrouble, ::testing::Values("#timeout", "#stale"),
                         [](const auto& info) { return std::string(info.param + 1); });

// A log that cannot be read (its service stopped, access narrowed by policy)
// leaves countdowns unseen: said in the tip, a balloon and a record while it
// lasts, and the watch comes back by itself.
enum class Off { kAtStart, kWhileWatching };
class WatchOff : public Countdowns, public ::testing::WithParamInterface<Off> {};

TEST_P(WatchOff, IsSaidAndTheWatchComesBack) {
    const bool atStart = GetParam() == Off::kAtStart;
    if (atStart) SetDown(true);
    Process& p = StartScripted(L"/forbid /nonotice");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(WaitStarted(p));
    if (!atStart) {
        ASSERT_TRUE(Watched());
        SetDown(true);
        Write({kShutdownExe.Line()});
    }
    const std::wstring tip = std::wstring(L"Orvanne\n") + kWatchOffTip;
    EXPECT_TRUE(WaitUntil([&] { return TrayTip() == tip; })) << Utf8(TrayTip());
    std::wstring balloon;
    EXPECT_TRUE(WaitUntil([&] { return !(balloon = BalloonText()).empty(); })) << "no balloon";
    EXPECT_NE(balloon.find(L"系统日志"), std::wstring::npos) << Utf8(balloon);
    SaveScreenshot(atStart ? L"watch-off-balloon.png" : L"watch-died-balloon.png");
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_ERROR_TYPE, 5) == 1; })) << "no record";
    EXPECT_EQ(Answer(p.Id()), 0) << "the question must still be refused";

    SetDown(false);
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_INFORMATION_TYPE, 6) == 1; }, 90s))
        << "the watch never came back";
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    if (!atStart) {
        // Written while nothing could read it: stopped once the watch is back.
        EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == 1; }))
            << "the countdown begun while the watch was off was not stopped";
    }
    Write({kUpdater.Line()});
    EXPECT_TRUE(WaitUntil([&] { return Records(EVENTLOG_WARNING_TYPE, 2) == (atStart ? 1u : 2u); }))
        << "not watching again";
    EXPECT_EQ(Records(EVENTLOG_ERROR_TYPE, 5), 1u);
}

INSTANTIATE_TEST_SUITE_P(, WatchOff, ::testing::Values(Off::kAtStart, Off::kWhileWatching),
                         [](const auto& info) {
                             return std::string(info.param == Off::kAtStart ? "AtStart" : "WhileWatching");
                         });

// The record of a refused end of the session, written by the real build.
class Refusals : public TalvixTest {};

TEST_F(Refusals, EachRefusedEndOfTheSessionIsRecordedOnce) {
    const size_t start = WineTraceSize();
    Process& p = Start(L"/forbid /nonotice", TalvixExe(), {kTraceEventLog});
    ASSERT_TRUE(WaitMainWindow(p));
    EXPECT_EQ(EndSession().exitCode, 1u);
    ASSERT_TRUE(WaitUntil([&] { return Reports(WineTraceSince(start), EVENTLOG_INFORMATION_TYPE, 1) == 1; }))
        << "no record of the refusal";
    for (const std::wstring& insert : {std::wstring(L"未知"), std::wstring(L"禁止关闭/重启计算机"), std::wstring(L"无")})
        EXPECT_TRUE(Inserted(start, insert)) << Utf8(insert) << " not in the record";
    // Under the program's own source, which administrators collect by.
    const auto sources = LinesWith(WineTraceSince(start), "RegisterEventSourceW");
    EXPECT_FALSE(sources.empty());
    for (const std::string& line : sources)
        EXPECT_NE(line.find(TraceString(L"Orvanne")), std::string::npos) << line;
}

TEST_F(Refusals, AHoldIsNamedAndAllowingRecordsNothing) {
    const size_t start = WineTraceSize();
    Process& p = Start(L"/allow /nonotice", TalvixExe(), {kTraceEventLog});
    ASSERT_TRUE(WaitMainWindow(p));
    Job job(L"OrvanneJobR");
    Process w = Process::Start(TalvixExe(), job.While(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    EXPECT_EQ(EndSession().exitCode, 1u);
    ASSERT_TRUE(WaitUntil([&] { return Reports(WineTraceSince(start), EVENTLOG_INFORMATION_TYPE, 1) == 1; }));
    EXPECT_TRUE(Inserted(start, L"允许关闭/重启计算机"));
    EXPECT_TRUE(Inserted(start, L"job.exe"));
    job.End();
    EXPECT_EQ(w.WaitExit(), 0u);
    // Allowing again, the session ends and nothing more is recorded.
    const size_t allowed = WineTraceSize();
    EXPECT_EQ(EndSession().exitCode, 0u);
    EXPECT_EQ(p.WaitExit(), 0u);
    EXPECT_TRUE(LinesWith(WineTraceSince(allowed), "ReportEventW (").empty()) << "allowing wrote a record";
}

namespace {

// Where Windows says that refusing will not hold, and how a test says it.
struct Condition {
    const char* name;
    HKEY root;
    const wchar_t* key;
    const wchar_t* value;  // null: the key's being there says it
    const wchar_t* tip;
};
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

void Set(const Condition& c, bool on) {
    if (c.value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(c.root, c.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const wchar_t* text = on ? L"1" : L"0";
        RegSetValueExW(key, c.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4);
        RegCloseKey(key);
    } else if (on) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(c.root, c.key, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    } else {
        RegDeleteKeyW(c.root, c.key);
    }
}

constexpr wchar_t kAutoEndTasksTip[] = L"注意: 已开启自动结束程序, 无法阻止关机";
constexpr wchar_t kUpdateTip[] = L"注意: 有更新等待重启, 可能被强制重启";

const Condition kAutoEndTasks = {"AutoEndTasks", HKEY_CURRENT_USER, L"Control Panel\\Desktop",
                                 L"AutoEndTasks", kAutoEndTasksTip};
const Condition kRestartRequired = {
    "UpdateRestartRequired", HKEY_LOCAL_MACHINE,
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired",
    nullptr, kUpdateTip};
const Condition kRestartPending = {
    "ServicingRestartPending", HKEY_LOCAL_MACHINE,
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending",
    nullptr, kUpdateTip};
const Condition kConditions[] = {kAutoEndTasks, kRestartRequired, kRestartPending};

}  // namespace

class ForcedEnd : public RunningTalvix, public ::testing::WithParamInterface<Condition> {
protected:
    void TearDown() override {
        RunningTalvix::TearDown();
        Set(GetParam(), false);
    }
};

TEST_P(ForcedEnd, IsSaidInTheTipAndABalloonOnlyWhileRefusing) {
    const Condition& c = GetParam();
    Set(c, true);
    // Allowing: nothing is said.
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    EXPECT_TRUE(BalloonText().empty());
    // Forbid: said at once, in the balloon and the tip.
    ClickUntilChecked(options_.forbid, true);
    std::wstring balloon;
    EXPECT_TRUE(WaitUntil([&] { return !(balloon = BalloonText()).empty(); }))
        << "no balloon when the answer turned to no";
    SaveScreenshot(std::wstring(L"forced-balloon-") + std::wstring(c.name, c.name + strlen(c.name)) + L".png");
    const std::wstring expected = std::wstring(L"Orvanne\n") + c.tip;
    EXPECT_TRUE(WaitUntil([&] { return TrayTip() == expected; })) << Utf8(TrayTip());
    EXPECT_NE(balloon.find(L"无法阻止"), std::wstring::npos) << Utf8(balloon);
    ASSERT_TRUE(WaitUntil([] { return BalloonText().empty(); }, 90s)) << "the balloon never went";
    // Gone: the tip returns; back: said again, balloon and all.
    Set(c, false);
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    Set(c, true);
    EXPECT_TRUE(WaitUntil([] { return !BalloonText().empty(); })) << "no balloon when it came back";
    EXPECT_TRUE(WaitUntil([&] { return TrayTip() == expected; })) << Utf8(TrayTip());
    // Allowing again: nothing.
    ClickUntilChecked(options_.allow, true);
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
}

INSTANTIATE_TEST_SUITE_P(, ForcedEnd, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

// The watch while refusing, under many changes in a row: the window answers
// all along, and the tip ends as the registry stands.
class ForcedEndWatch : public RunningTalvix {
protected:
    void TearDown() override {
        RunningTalvix::TearDown();
        for (const Condition& c : kConditions) Set(c, false);
    }
    // A message sent, and one posted to its queue, each handled within the
    // five seconds after which Windows deems a window not responding. (A
    // thread that spins in a call to another one still takes sent messages.)
    bool Answers() const {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(options_.main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result))
            return false;
        HWND probe = ChildByText(options_.main, L"最小化");
        PostMessageW(probe, BM_SETSTATE, TRUE, 0);
        const bool handled = WaitUntil([&] {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(probe, BM_GETSTATE, 0, 0, SMTO_NORMAL, 5000, &state);
            return (state & BST_PUSHED) != 0;
        }, 5s);
        SendMessageTimeoutW(probe, BM_SETSTATE, FALSE, 0, SMTO_NORMAL, 5000, &result);
        return handled;
    }
};

TEST_F(ForcedEndWatch, ManyChangesLeaveTheWindowAnsweringAndTheTipRight) {
    ClickUntilChecked(options_.forbid, true);
    ASSERT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    // Each in turn: a value set, a key made and deleted beside its own, and a
    // key made and deleted with the key above it, which moves the watch from
    // the key that was there to the new one and back.
    const std::wstring servicing = kRestartPending.key;
    const std::wstring above = servicing.substr(0, servicing.rfind(L'\\'));
    bool on[3] = {};
    for (int change = 0; change < 200; ++change) {
        const int c = change % 3;
        on[c] = !on[c];
        Set(kConditions[c], on[c]);
        if (c == 2 && !on[c])
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, above.c_str());
        ASSERT_TRUE(Answers()) << "the window stopped answering after change " << change + 1;
    }
    // AutoEndTasks last, each way: a watch is not signalled when its own key
    // is deleted (so documented, and so in Wine), and the loop deletes the
    // key above; its watch may be left on the deleted one. Every look reads
    // all three.
    Set(kRestartRequired, false);
    Set(kRestartPending, true);
    Set(kAutoEndTasks, true);
    const std::wstring both = std::wstring(L"Orvanne\n") + kAutoEndTasksTip + L"\n" + kUpdateTip;
    EXPECT_TRUE(WaitUntil([&] { return TrayTip() == both; })) << Utf8(TrayTip());
    EXPECT_TRUE(Answers());
    // Still watched: what goes is said to be gone.
    for (const Condition& c : {kRestartRequired, kRestartPending, kAutoEndTasks}) Set(c, false);
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    EXPECT_TRUE(Answers());
}
