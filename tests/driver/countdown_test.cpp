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
    // Adds records to the log and tells the program, as Windows does.
    void Write(const std::vector<std::string>& lines) {
        std::ofstream out(log_.c_str(), std::ios::app | std::ios::binary);
        for (const std::string& line : lines) out << line << "\n";
        out.close();
        SetEvent(written_);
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

TEST_F(Countdowns, UnderAllowARequestIsLeftAlone) {
    Process& p = StartScripted(L"/allow");
    Options o = OptionsOf(WaitMainWindow(p));
    ASSERT_TRUE(o.main);
    Write({kInstaller.Line()});
    // Forbid now: the request made while allowing stays behind, the next one
    // is stopped, and it is the only one.
    ClickUntilChecked(o.forbid, true);
    ASSERT_TRUE(Watched());
    Write({kShutdownExe.Line()});
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box);
    EXPECT_NE(BoxText(box).find(kShutdownExe.process), std::wstring::npos);
    EXPECT_EQ(BoxText(box).find(kInstaller.process), std::wstring::npos);
    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_EQ(Aborts(), 1u);
}

TEST_F(Countdowns, MalformedAndForeignRecordsAreLeftAlone) {
    Process& p = StartScripted(L"/forbid");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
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

TEST_F(Countdowns, ACountdownThatCannotBeStoppedIsSaidEvenWithoutNotice) {
    Process& p = StartScripted(L"/forbid /nonotice", L"denied");
    ASSERT_TRUE(WaitMainWindow(p));
    ASSERT_TRUE(Watched());
    Write({kShutdownExe.Line()});
    HWND box = WaitBox(p.Id());
    ASSERT_TRUE(box) << "a countdown that goes on was not said";
    const std::wstring text = BoxText(box);
    EXPECT_NE(text.find(L"无法中止倒计时"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(kShutdownExe.process), std::wstring::npos) << Utf8(text);
    SaveBoxScreenshot(box, L"countdown-not-stopped.png");
    PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Reports(Trace(), EVENTLOG_ERROR_TYPE, 3) == 1; }));
    EXPECT_TRUE(Inserted(start_, L"5"));
}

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
    Set(kAutoEndTasks, true);
    Set(kRestartRequired, false);
    Set(kRestartPending, true);
    const std::wstring both = std::wstring(L"Orvanne\n") + kAutoEndTasksTip + L"\n" + kUpdateTip;
    EXPECT_TRUE(WaitUntil([&] { return TrayTip() == both; })) << Utf8(TrayTip());
    EXPECT_TRUE(Answers());
    // Still watched: what goes is said to be gone.
    for (const Condition& c : kConditions) Set(c, false);
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << Utf8(TrayTip());
    EXPECT_TRUE(Answers());
}
