// An installer closing the copy (the Restart Manager's ENDSESSION_CLOSEAPP)
// has it registered to come back as it was, holds of /pid and /for included:
// each on the line as a /held switch with its process (id and start) and its
// absolute end. A /while hands its own hold to the next copy, so it is not on
// the line. Started with that line, a copy takes the holds again, with the
// same end; a process that ended meanwhile is held for no more, without a
// word. Wine has no Restart Manager: the query is sent here, and Wine's trace
// shows the line the program registered.
#include <regex>

#include "Unit_Command.h"
#include "jobs.h"

using namespace harness;

namespace {

const std::wstring kTrace = WineDebug(L"-all,fixme+process");
constexpr ULONGLONG kTicksPerSecond = 10000000;

ULONGLONG UtcNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// When the process started: what tells it apart from a later one with its id.
ULONGLONG Started(const Process& p) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(p.Handle(), &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}


// The thread's calls since `start`: each line registered, or "withdrawn".
std::vector<std::string> RestartCalls(size_t start, const std::string& thread) {
    std::vector<std::string> calls;
    for (const std::string& line : LinesWith(WineTraceSince(start), "ApplicationRestart")) {
        if (line.rfind(thread, 0) != 0) continue;
        if (line.find("UnregisterApplicationRestart") != std::string::npos) {
            calls.push_back("withdrawn");
            continue;
        }
        const size_t open = line.find("(L\"");
        const size_t close = line.rfind("\",3)");
        if (open == std::string::npos || close == std::string::npos || close < open) {
            calls.push_back(line);
            continue;
        }
        calls.push_back(line.substr(open + 3, close - open - 3));
    }
    return calls;
}

// The copy's window thread, once it has a window.
std::string ThreadOf(DWORD copy) { return TraceThread(MainWindow(copy)); }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Fill(std::wstring text, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find(name)) != std::wstring::npos;) text.replace(at, name.size(), value);
    return text;
}

}  // namespace

// The line registered for each kind of hold. {pid} is a running job held by
// /pid, {started} when it started, {ends} the end of a /for 2h; {until} is a
// local time two hours on, {untilEnds} that time in UTC; {while} is a /while
// with a job of its own.
struct LineCase {
    const char* name;
    bool personsCopy;  // else the first start has a copy started for its hold
    std::vector<const wchar_t*> starts;
    const char* line;  // nullptr: nothing registered
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class RestartLine : public TalvixTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(RestartLine, CarriesTheHoldsOfPidAndFor) {
    const LineCase c = GetParam();
    Job pidJob(L"OrvanneJobRP"), whileJob(L"OrvanneJobRW");
    Process running = Process::Start(JobExe(), pidJob.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return pidJob.Running(); }));
    const ULONGLONG started = Started(running);
    ASSERT_NE(started, 0u);
    const ULONGLONG until = UtcNow() / kTicksPerSecond * kTicksPerSecond + 2 * 3600 * kTicksPerSecond;
    const std::vector<std::pair<std::wstring, std::wstring>> values = {
        {L"{pid}", std::to_wstring(running.Id())},
        {L"{while}", whileJob.While(0)},
        {L"{until}", ClockText(until, /*dated=*/true)}};

    Process* copy = nullptr;
    if (c.personsCopy) {
        ASSERT_TRUE(StartWithOptions(copy, TalvixExe(), {kTrace}).main);
    }
    ULONGLONG before = 0, after = 0;
    for (const wchar_t* start : c.starts) {
        const std::wstring arguments = Fill(start, values);
        before = UtcNow();
        Process& s = Start(arguments, TalvixExe(), {kTrace});
        if (arguments.find(L"/while") != std::wstring::npos) {
            ASSERT_TRUE(WaitUntil([&] { return whileJob.Running(); })) << "the job was not held for";
        } else {
            ASSERT_EQ(s.WaitExit(), 0u) << Utf8(arguments);
        }
        after = UtcNow();
        if (!copy) copy = &Adopt(RunningCopy());
    }
    ASSERT_TRUE(*copy) << "no copy holds";
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy->Id()) != nullptr; }));
    WaitStarted(*copy);
    const std::string thread = ThreadOf(copy->Id());

    const size_t since = WineTraceSize();
    EXPECT_EQ(QueryEndSession(copy->Id(), ENDSESSION_CLOSEAPP).answer, 1);
    EXPECT_EQ(copy->WaitExit(), 0u) << "the copy did not close for the installer";
    const std::vector<std::string> calls = RestartCalls(since, thread);
    if (!c.line) {
        EXPECT_TRUE(calls.empty()) << "registered " << calls.at(0);
        return;
    }
    // A copy still starting registers again as it hides: the same line.
    ASSERT_FALSE(calls.empty()) << "nothing registered";

    // The end of each /for, as the start computed it, lies between the
    // moments before and after its last start.
    std::string pattern = std::regex_replace(c.line, std::regex(R"([.])"), R"(\.)");
    pattern = std::regex_replace(pattern, std::regex(R"(\{pid\})"), std::to_string(running.Id()));
    pattern = std::regex_replace(pattern, std::regex(R"(\{started\})"), std::to_string(started));
    pattern = std::regex_replace(pattern, std::regex(R"(\{ends\})"), R"((\d+))");
    pattern = std::regex_replace(pattern, std::regex(R"(\{untilEnds\})"), std::to_string(until));
    for (const std::string& call : calls)
        EXPECT_EQ(call, calls.back()) << "registered differently while the close was pending";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(calls.back(), match, std::regex(pattern)))
        << "registered \"" << calls.back() << "\", not \"" << c.line << "\"";
    for (size_t i = 1; i < match.size(); ++i) {
        const ULONGLONG ends = std::stoull(match[i].str());
        EXPECT_GE(ends, before + 2 * 3600 * kTicksPerSecond) << calls.back();
        EXPECT_LE(ends, after + 2 * 3600 * kTicksPerSecond) << calls.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, RestartLine,
    ::testing::Values(
        LineCase{"Pid", true, {L"/pid {pid}"}, "/show /held {pid}.{started}.0.0"},
        LineCase{"For", true, {L"/for 2h"}, "/show /held 0.0.{ends}.0"},
        LineCase{"PidFor", true, {L"/for 2h /pid {pid}"}, "/show /held {pid}.{started}.{ends}.0"},
        LineCase{"PidThenForLetSleep", true, {L"/pid {pid}", L"/letsleep /for 2h"},
                 "/show /held {pid}.{started}.0.0 /held 0.0.{ends}.1"},
        // An end /until named says so.
        LineCase{"UntilLetSleep", true, {L"/letsleep /until {until}"}, "/show /held 0.0.{untilEnds}.1.1"},
        LineCase{"While", true, {L"{while}"}, "/show"},
        LineCase{"WhileFor", true, {L"/for 2h {while}"}, "/show"},
        LineCase{"AllowNoHold", true, {L"/allow"}, "/show"},
        // A face /lang chose comes back; one Windows chose is not written.
        LineCase{"FaceChosen", true, {L"/lang en"}, "/show /lang en"},
        LineCase{"FaceChosenPidAlone", false, {L"/lang zh /pid {pid}"}, "/lang zh /held {pid}.{started}.0.0"},
        // A copy that runs only for holds comes back only for those on the line.
        LineCase{"PidAlone", false, {L"/pid {pid}"}, "/held {pid}.{started}.0.0"},
        LineCase{"WhileAlone", false, {L"{while}"}, nullptr},
        LineCase{"WhileThenPidAlone", false, {L"{while}", L"/pid {pid}"},
                 "/held {pid}.{started}.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The holds change while the close is pending (the installer waits for other
// programs): the line follows them, and goes when the close is cancelled.
TEST_F(TalvixTest, TheRestartLineFollowsTheHoldsWhileTheCloseIsPending) {
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {kTrace});
    ASSERT_TRUE(o.main);
    Job job(L"OrvanneJobRC");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    const std::string thread = TraceThread(o.main);
    const size_t start = WineTraceSize();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(o.main, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                    SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(answer, 1u);

    ASSERT_EQ(Process::Start(TalvixExe(), L"/pid " + std::to_wstring(running.Id())).WaitExit(), 0u);
    const std::string held =
        "/show /held " + std::to_string(running.Id()) + "." + std::to_string(Started(running)) + ".0.0";
    EXPECT_TRUE(WaitUntil([&] { return RestartCalls(start, thread).size() == 2; }));
    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return RestartCalls(start, thread).size() == 3; }));
    ASSERT_TRUE(SendMessageTimeoutW(o.main, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP,
                                    SMTO_ABORTIFHUNG, 5000, nullptr));
    DrainPosted(o.allow);
    EXPECT_EQ(RestartCalls(start, thread),
              (std::vector<std::string>{"/show", held, "/show", "withdrawn"}));
}

// Closed for an installer, then started with the line it registered, as
// Windows starts it: the same holds, the same end, shown or hidden as it was.
class RestartedCopy : public TalvixTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartedCopy, TakesTheHoldsAgainWithTheSameEnd) {
    const bool personsCopy = GetParam();
    Job job(L"OrvanneJobRR");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    Process* copy = nullptr;
    if (personsCopy) {
        Options o = StartWithOptions(copy, TalvixExe(), {kTrace});
        ASSERT_TRUE(o.main);
        // Refusals then say nothing in a box.
        Choose(o, /*forbid=*/false, /*notice=*/false);
    }
    ASSERT_EQ(Start(L"/pid " + std::to_wstring(running.Id()), TalvixExe(), {kTrace}).WaitExit(), 0u);
    if (!copy) copy = &Adopt(RunningCopy());
    ASSERT_TRUE(*copy);
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy->Id()) != nullptr; }));
    WaitStarted(*copy);
    std::wstring tip;
    const std::wstring jobOnly = L"禁止关闭计算机! (job.exe)";
    if (personsCopy) {
        // Not today: the tip shows the date too.
        ASSERT_EQ(Start(L"/for 25h").WaitExit(), 0u);
        ASSERT_TRUE(WaitUntil([&] { return (tip = TrayTip()).find(L", 至 ") != std::wstring::npos; }))
            << Utf8(tip);
    } else {
        // Taken while the shell was still adding the icon, as it may be.
        ASSERT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == jobOnly; })) << Utf8(tip);
    }
    const std::string thread = ThreadOf(copy->Id());
    const size_t since = WineTraceSize();
    EXPECT_EQ(QueryEndSession(copy->Id(), ENDSESSION_CLOSEAPP).answer, 1);
    EXPECT_EQ(copy->WaitExit(), 0u) << "the copy did not close for the installer";
    const std::vector<std::string> calls = RestartCalls(since, thread);
    ASSERT_FALSE(calls.empty()) << "nothing registered";
    for (const std::string& call : calls) EXPECT_EQ(call, calls.back());
    const std::string& line = calls.back();
    ASSERT_NE(line.find("/held " + std::to_string(running.Id()) + "."), std::string::npos) << line;

    Process& again = Start(Wide(line));
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(again.Id()) != nullptr; })) << "no copy came back";
    if (personsCopy) {
        // Its end from the line, to the minute; the same as before the close.
        const std::smatch ends = [&] {
            std::smatch m;
            std::regex_search(line, m, std::regex(R"(/held 0\.0\.(\d+)\.0)"));
            return m;
        }();
        ASSERT_EQ(ends.size(), 2u) << line;
        const std::wstring expected =
            L"禁止关闭计算机! (job.exe, " + EndText(std::stoull(ends[1].str())) + L")";
        EXPECT_EQ(tip, expected);
        EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == expected; }))
            << "the tray tip: " << Utf8(tip) << ", not " << Utf8(expected);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == jobOnly; })) << Utf8(tip);
    }
    EXPECT_EQ(IsWindowVisible(MainWindow(again.Id())) != FALSE, personsCopy);
    EXPECT_EQ(Answer(again.Id()), 0) << "no hold for the job";

    job.End();
    EXPECT_EQ(running.WaitExit(), 0u);
    if (personsCopy) {
        EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()).rfind(L"禁止关闭计算机! (至 ", 0) == 0; }))
            << "the tray tip: " << Utf8(tip);
        EXPECT_TRUE(again.Running());
    } else {
        EXPECT_EQ(again.WaitExit(), 0u) << "the copy for the hold stayed after it";
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, RestartedCopy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PersonsCopy" : "CopyForTheHold"; });

// A restart line whose holds no longer hold: the process ended (or its id
// now names another), the time is up. Nothing is held and nothing is said;
// a copy that came back only for them does not stay. {gone} is a process
// that has ended, {live} a running one, each with when it started.
struct Ended {
    const char* name;
    const wchar_t* line;
    bool stays;  // the line has choices: the copy comes back for them
};

void PrintTo(const Ended& c, std::ostream* os) { *os << c.name; }

class RestartedFor : public TalvixTest, public ::testing::WithParamInterface<Ended> {};

TEST_P(RestartedFor, HoldsThatEndedHoldNothingAndSayNothing) {
    const Ended c = GetParam();
    DWORD gone = 0;
    ULONGLONG goneStarted = 0;
    {
        Process p = Process::Start(L"C:\\windows\\system32\\cmd.exe", L"/c exit 0");
        ASSERT_EQ(p.WaitExit(), 0u);
        gone = p.Id();
        goneStarted = Started(p);
    }
    Job job(L"OrvanneJobRE");
    Process live = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    const std::wstring line =
        Fill(c.line, {{L"{gone}", std::to_wstring(gone) + L"." + std::to_wstring(goneStarted)},
                      // The live process's id with another start: a later process.
                      {L"{live}", std::to_wstring(live.Id()) + L"." + std::to_wstring(Started(live) + 1)},
                      {L"{past}", std::to_wstring(UtcNow() - 60 * kTicksPerSecond)}});

    Process& again = Start(line);
    if (!c.stays) {
        EXPECT_EQ(again.WaitExit(), 0u) << "it did not end at once, without a word";
        return;
    }
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(again.Id()) != nullptr; }));
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; })) << "held: " << Utf8(tip);
    EXPECT_EQ(Answer(again.Id()), 1);
    EXPECT_TRUE(NoticeBoxes(again.Id()).empty());
    EXPECT_FALSE(IsWindowVisible(MainWindow(again.Id())));
}

INSTANTIATE_TEST_SUITE_P(
    Holds, RestartedFor,
    ::testing::Values(Ended{"ProcessEndedAlone", L"/held {gone}.0.0", false},
                      Ended{"TimeUpAlone", L"/held 0.0.{past}.0", false},
                      Ended{"ProcessEnded", L"/tray /held {gone}.0.0", true},
                      Ended{"IdNowAnothers", L"/tray /held {live}.0.0", true},
                      Ended{"TimeUp", L"/tray /held 0.0.{past}.0 /held {gone}.0.0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A line whose hold /until named is taken again as written, its end the same.
TEST_F(TalvixTest, ARestartLinesClockEndIsTakenAgain) {
    const ULONGLONG ends = UtcNow() + 3600 * kTicksPerSecond;
    Process& again = Start(L"/tray /held 0.0." + std::to_wstring(ends) + L".0.1");
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(again.Id()) != nullptr; })) << "no copy came back";
    const std::wstring expected = L"禁止关闭计算机! (" + EndText(ends) + L")";
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == expected; }))
        << "the tray tip: " << Utf8(tip) << ", not " << Utf8(expected);
    EXPECT_EQ(Answer(again.Id()), 0) << "no hold for the time";
}

// The line as the program writes and reads it: whole holds, never a cut switch.
TEST(RestartLineSwitch, IsReadAsWrittenAndBadValuesAreRefused) {
    struct Case {
        const wchar_t* line;
        Problem problem;
        const wchar_t* word;  // the problem's words
        std::uint32_t switches;
        std::vector<Held> held;
    } cases[] = {
        {L"Talvix.exe /tray /held 1234.133.0.0", Problem::None, nullptr, kTray | kHeld,
         {{1234, 133, 0, false}}},
        {L"Talvix.exe /held 0.0.5.1 /forbid /held 8.9.10.0", Problem::None, nullptr, kHeld | kForbid,
         {{0, 0, 5, true}, {8, 9, 10, false}}},
        {L"Talvix.exe /held 4294967295.9223372036854775807.9223372036854775807.0", Problem::None,
         nullptr, kHeld, {{4294967295u, 9223372036854775807u, 9223372036854775807u, false}}},
        // An end that /until named; a line of an earlier copy has no fifth field.
        {L"Talvix.exe /held 0.0.5.0.1 /held 8.9.10.1.0", Problem::None, nullptr, kHeld,
         {{0, 0, 5, false, true}, {8, 9, 10, true, false}}},
        {L"Talvix.exe /held 1.2.0.0.1", Problem::BadValue, L"/held 1.2.0.0.1"},
        {L"Talvix.exe /held 0.0.5.0.2", Problem::BadValue, L"/held 0.0.5.0.2"},
        {L"Talvix.exe /held 0.0.5.0.1.0", Problem::BadValue, L"/held 0.0.5.0.1.0"},
        {L"Talvix.exe /held 0.0.5.0.1.", Problem::BadValue, L"/held 0.0.5.0.1."},
        {L"Talvix.exe /held 0.0.1.0 /until 18:00", Problem::Conflict, L"/until"},
        // The person's own choices, under a policy that may decide otherwise.
        {L"Talvix.exe /show /own /forbid /nonotice /held 0.0.5.0", Problem::None, nullptr,
         kShow | kOwn | kForbid | kNoNotice | kHeld, {{0, 0, 5, false}}},
        {L"Talvix.exe /own /pid 5", Problem::Conflict, L"/pid"},
        {L"Talvix.exe /for 1 /own", Problem::Conflict, L"/own"},
        {L"Talvix.exe /held", Problem::BadValue, L"/held"},
        {L"Talvix.exe /held 1.2.3", Problem::BadValue, L"/held 1.2.3"},
        {L"Talvix.exe /held 1.2.3.4.5", Problem::BadValue, L"/held 1.2.3.4.5"},
        {L"Talvix.exe /held 1.2.3.0.", Problem::BadValue, L"/held 1.2.3.0."},
        {L"Talvix.exe /held 1..3.0", Problem::BadValue, L"/held 1..3.0"},
        {L"Talvix.exe /held 1.0.0.0", Problem::BadValue, L"/held 1.0.0.0"},
        {L"Talvix.exe /held 0.5.7.0", Problem::BadValue, L"/held 0.5.7.0"},
        {L"Talvix.exe /held 0.0.0.0", Problem::BadValue, L"/held 0.0.0.0"},
        {L"Talvix.exe /held 1.2.3.2", Problem::BadValue, L"/held 1.2.3.2"},
        {L"Talvix.exe /held 4294967296.1.0.0", Problem::BadValue, L"/held 4294967296.1.0.0"},
        {L"Talvix.exe /held 0.0.9223372036854775808.0", Problem::BadValue,
         L"/held 0.0.9223372036854775808.0"},
        {L"Talvix.exe /held -1.2.3.0", Problem::BadValue, L"/held -1.2.3.0"},
        {L"Talvix.exe /pid 5 /held 0.0.1.0", Problem::Conflict, L"/held"},
        {L"Talvix.exe /held 0.0.1.0 /for 1", Problem::Conflict, L"/for"},
        {L"Talvix.exe /held 0.0.1.0 /letsleep", Problem::Conflict, L"/letsleep"},
        {L"Talvix.exe /held 0.0.1.0 /while job.exe", Problem::Conflict, L"/while"},
        {L"Talvix.exe /held 0.0.1.0 /held 0.0.2.0 /held 0.0.3.0 /held 0.0.4.0 /held 0.0.5.0 "
         L"/held 0.0.6.0 /held 0.0.7.0 /held 0.0.8.0 /held 0.0.9.0",
         Problem::Conflict, L"/held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.line));
        const Command command = ParseCommandLine(c.line);
        EXPECT_EQ(command.problem, c.problem);
        if (c.problem != Problem::None) {
            EXPECT_EQ(std::wstring(command.word, command.wordLength), c.word);
            continue;
        }
        EXPECT_EQ(command.switches, c.switches);
        ASSERT_EQ(command.heldCount, static_cast<int>(c.held.size()));
        for (int i = 0; i < command.heldCount; ++i) {
            EXPECT_EQ(command.held[i].pid, c.held[i].pid);
            EXPECT_EQ(command.held[i].started, c.held[i].started);
            EXPECT_EQ(command.held[i].ends, c.held[i].ends);
            EXPECT_EQ(command.held[i].letSleep, c.held[i].letSleep);
            EXPECT_EQ(command.held[i].clockEnd, c.held[i].clockEnd);
        }
    }

    // Written after the choices, or first; read back as written.
    wchar_t line[RESTART_MAX_CMD_LINE] = L"/show";
    int length = AppendHeld(line, RESTART_MAX_CMD_LINE, 5, {1234, 133, 0, false});
    length = AppendHeld(line, RESTART_MAX_CMD_LINE, length, {0, 0, 5, true});
    EXPECT_EQ(std::wstring(line, length), L"/show /held 1234.133.0.0 /held 0.0.5.1");
    EXPECT_EQ(AppendHeld(line, RESTART_MAX_CMD_LINE, 0, {7, 8, 9, false}), 13);
    EXPECT_EQ(std::wstring(line), L"/held 7.8.9.0");
    EXPECT_EQ(AppendHeld(line, RESTART_MAX_CMD_LINE, 0, {0, 0, 9, true, true}), 15);
    EXPECT_EQ(std::wstring(line), L"/held 0.0.9.1.1");

    // A hold that does not fit whole is left out; nothing is cut.
    wchar_t small[20] = L"/tray";
    EXPECT_EQ(AppendHeld(small, 20, 5, {1234, 133, 0, false}), 5);
    EXPECT_EQ(std::wstring(small), L"/tray");
    EXPECT_EQ(AppendHeld(small, 20, 5, {1, 2, 3, false}), 19);
    EXPECT_EQ(std::wstring(small), L"/tray /held 1.2.3.0");

    // As many holds as a copy has, each as long as it can be, and every
    // choice: all fit within the limit Windows sets for the line.
    wchar_t longest[RESTART_MAX_CMD_LINE] = L"/show /forbid /nonotice";
    length = 23;
    const Held widest = {4294967295u, 9223372036854775807u, 9223372036854775807u, true, true};
    for (int i = 0; i < kHeldMax; ++i) {
        const int before = length;
        length = AppendHeld(longest, RESTART_MAX_CMD_LINE, length, widest);
        EXPECT_GT(length, before) << "hold " << i << " left out";
    }
    const Command all = ParseCommandLine((std::wstring(L"Talvix.exe ") + longest).c_str());
    EXPECT_EQ(all.problem, Problem::None);
    EXPECT_EQ(all.heldCount, kHeldMax);
}
