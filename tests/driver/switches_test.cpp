// Start-up switches, the hand-over to the running copy, and /while: the guard
// held for the length of a job.
#include <cstdio>
#include <cstring>

#include "Unit_Command.h"
#include "jobs.h"

#include <shellapi.h>

using namespace harness;

namespace {

const std::wstring kTraceChannels = WineDebug(L"-all,fixme+graphics");

// Wine's trace of the block reason the program registers (the main window's
// handle printed as wide as the program's pointers, the text escaped).
std::string ReasonTrace(HWND main, const Process& owner, const std::wstring& reason) {
    // The result is searched for as a substring of the trace, so spacing, commas and the closing
    // bracket must match Wine's output exactly. The closing quote and bracket also keep a reason
    // naming one job from matching a reason that goes on to name two.
    return "ShutdownBlockReasonCreate (" + TraceHandle(main, owner) + ", " + TraceString(reason) + ")";
}

// Choices with no hold: job, starter, name and both halves of the end stay zero, in the field
// order of HandOver.
HandOver Asking(std::uint32_t switches) { return HandOver{switches, 0, 0, {}, 0, 0}; }

}  // namespace

// The command line as the program reads it: switches, and /while's tail as typed.
TEST(CommandLine, ReadsSwitchesAndKeepsTheJobAsTyped) {
    // The rows cover both sides of each limit. For /for, 720h is 30 * 24 * 3600 = 2592000 seconds
    // and passes, while 721h and 2592001s are BadValue. For /pid, 4294967295 is the largest 32-bit
    // number and passes, 4294967296 does not. Once /while is read, the rest belongs to the job,
    // even text that looks like a switch, as in "/while job.exe /for 1".
    struct Case {
        const wchar_t* line;
        std::uint32_t switches;
        Problem problem;
        const wchar_t* word;     // the problem's words, or /while's tail
        // The defaults let rows without /pid or /for leave these out; such a line must parse to
        // zero for both.
        std::uint32_t pid = 0, seconds = 0;
    } cases[] = {
        {L"Talvix.exe", 0, Problem::None, nullptr},
        {L"\"C:\\a b\\Talvix.exe\"  /forbid   /TRAY", kForbid | kTray, Problem::None, nullptr},
        {L"Talvix.exe -Allow -nonotice -show", kAllow | kNoNotice | kShow, Problem::None, nullptr},
        {L"Talvix.exe /notice /forbid /forbid", kNotice | kForbid, Problem::None, nullptr},
        {L"Talvix.exe /? /help", kHelp, Problem::None, nullptr},
        {L"Talvix.exe /forbid /WHILE  cmd /c \"ping -n 5 127.0.0.1 >nul & exit 7\"", kForbid | kWhile,
         Problem::None, L"cmd /c \"ping -n 5 127.0.0.1 >nul & exit 7\""},
        {L"Talvix.exe /while \"C:\\my jobs\\backup.cmd\" /tray", kWhile, Problem::None,
         L"\"C:\\my jobs\\backup.cmd\" /tray"},
        {L"Talvix.exe /bogus /forbid", 0, Problem::UnknownSwitch, L"/bogus"},
        {L"Talvix.exe forbid", 0, Problem::UnknownSwitch, L"forbid"},
        {L"Talvix.exe --forbid", 0, Problem::UnknownSwitch, L"--forbid"},
        {L"Talvix.exe /", 0, Problem::UnknownSwitch, L"/"},
        {L"Talvix.exe /forbid /allow", kForbid, Problem::Conflict, L"/allow"},
        {L"Talvix.exe -show /tray", kShow, Problem::Conflict, L"/tray"},
        {L"Talvix.exe /nonotice /notice", kNoNotice, Problem::Conflict, L"/notice"},
        {L"Talvix.exe /tray /while   ", kTray | kWhile, Problem::NothingToHold, L"/while"},
        {L"Talvix.exe /letsleep /while job.exe 3", kLetSleep | kWhile, Problem::None, L"job.exe 3"},
        {L"Talvix.exe /forbid -LetSleep", kForbid | kLetSleep, Problem::NothingToHold, L"-LetSleep"},
        {L"Talvix.exe /pid 1234", kPid, Problem::None, nullptr, 1234},
        {L"Talvix.exe -PID 4294967295 /letsleep /tray", kPid | kLetSleep | kTray, Problem::None,
         nullptr, 4294967295u},
        {L"Talvix.exe /for 30s", kFor, Problem::None, nullptr, 0, 30},
        {L"Talvix.exe /For 90M", kFor, Problem::None, nullptr, 0, 90 * 60},
        {L"Talvix.exe /for 2h /pid 8", kFor | kPid, Problem::None, nullptr, 8, 2 * 3600},
        // A bare number is minutes.
        {L"Talvix.exe /for 15", kFor, Problem::None, nullptr, 0, 15 * 60},
        {L"Talvix.exe /for 720h", kFor, Problem::None, nullptr, 0, 30 * 24 * 3600},
        {L"Talvix.exe /letsleep /for 10s /while job.exe /for 1", kLetSleep | kFor | kWhile,
         Problem::None, L"job.exe /for 1", 0, 10},
        {L"Talvix.exe /for", kFor, Problem::BadValue, L"/for"},
        {L"Talvix.exe /for   /forbid", kFor, Problem::BadValue, L"/for   /forbid"},
        {L"Talvix.exe /for 0", kFor, Problem::BadValue, L"/for 0"},
        {L"Talvix.exe /for 0s", kFor, Problem::BadValue, L"/for 0s"},
        {L"Talvix.exe /for 10x", kFor, Problem::BadValue, L"/for 10x"},
        {L"Talvix.exe /for 1.5h", kFor, Problem::BadValue, L"/for 1.5h"},
        {L"Talvix.exe /for -5", kFor, Problem::BadValue, L"/for -5"},
        {L"Talvix.exe /for h", kFor, Problem::BadValue, L"/for h"},
        {L"Talvix.exe /for 10sm", kFor, Problem::BadValue, L"/for 10sm"},
        {L"Talvix.exe /for 721h", kFor, Problem::BadValue, L"/for 721h"},
        {L"Talvix.exe /for 2592001s", kFor, Problem::BadValue, L"/for 2592001s"},
        {L"Talvix.exe /for 99999999999999999999", kFor, Problem::BadValue,
         L"/for 99999999999999999999"},
        {L"Talvix.exe /pid", kPid, Problem::BadValue, L"/pid"},
        {L"Talvix.exe /pid 0", kPid, Problem::BadValue, L"/pid 0"},
        {L"Talvix.exe /pid 12ab", kPid, Problem::BadValue, L"/pid 12ab"},
        {L"Talvix.exe /pid 4294967296", kPid, Problem::BadValue, L"/pid 4294967296"},
        {L"Talvix.exe /pid 1 /pid 2", kPid, Problem::Conflict, L"/pid"},
        {L"Talvix.exe /for 1 /for 2", kFor, Problem::Conflict, L"/for"},
        {L"Talvix.exe /pid 7 /while job.exe", kPid, Problem::Conflict, L"/while"},
        {L"Talvix.exe /letsleep /forbid", kLetSleep, Problem::NothingToHold, L"/letsleep"},
        {L"Talvix.exe /status", kStatus, Problem::None, nullptr},
        {L"Talvix.exe -JSON /Status /json", kStatus | kJson, Problem::None, nullptr},
        {L"Talvix.exe /status /forbid", kStatus, Problem::Conflict, L"/forbid"},
        {L"Talvix.exe /json /tray", kJson, Problem::Conflict, L"/tray"},
        {L"Talvix.exe /tray /status", kTray, Problem::Conflict, L"/status"},
        {L"Talvix.exe /status /while job.exe", kStatus, Problem::Conflict, L"/while"},
        {L"Talvix.exe /status /?", kStatus, Problem::Conflict, L"/?"},
        {L"Talvix.exe /json", kJson, Problem::WithoutStatus, L"/json"},
        // The face: with any other switch, /status and a restart line's too.
        {L"Talvix.exe /lang en", kLangEn, Problem::None, nullptr},
        {L"Talvix.exe -LANG ZH /forbid", kLangZh | kForbid, Problem::None, nullptr},
        {L"Talvix.exe /status /lang en /json", kStatus | kLangEn | kJson, Problem::None, nullptr},
        {L"Talvix.exe /lang zh /held 0.0.1.0", kLangZh | kHeld, Problem::None, nullptr},
        {L"Talvix.exe /lang en /while job.exe", kLangEn | kWhile, Problem::None, L"job.exe"},
        {L"Talvix.exe /lang", kFace, Problem::BadValue, L"/lang"},
        {L"Talvix.exe /lang fr", kFace, Problem::BadValue, L"/lang fr"},
        {L"Talvix.exe /lang english", kFace, Problem::BadValue, L"/lang english"},
        {L"Talvix.exe /lang e", kFace, Problem::BadValue, L"/lang e"},
        {L"Talvix.exe /lang en /lang zh", kLangEn, Problem::Conflict, L"/lang"},
        {L"Talvix.exe /lang en /lang en", kLangEn, Problem::Conflict, L"/lang"},
    };
    for (const Case& c : cases) {
        // The narrowing goes character by character, which keeps the text right as long as the
        // lines in the table are plain ASCII.
        SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
        const Command command = ParseCommandLine(c.line);
        EXPECT_EQ(command.problem, c.problem);
        // A line that parsed is compared in full. A line with a problem is compared by its kind
        // and its words, since that is what the box for bad input shows.
        if (c.problem == Problem::None) {
            EXPECT_EQ(command.switches, c.switches);
            // A null program means there was no /while. Both sides turn null into an empty string,
            // so that the comparison never builds a wstring from a null pointer.
            EXPECT_EQ(command.program ? std::wstring(command.program) : std::wstring(),
                      c.word ? std::wstring(c.word) : std::wstring());
            EXPECT_EQ(command.pid, c.pid);
            EXPECT_EQ(command.seconds, c.seconds);
        } else {
            // The word is a stretch of text with its own length, so it is cut by wordLength and
            // not read up to a terminator. For "/forbid /allow" it is "/allow"; for a bad value it
            // runs on over the value, as in "/for 10x".
            EXPECT_EQ(std::wstring(command.word, command.wordLength), c.word);
        }
    }
}

// The name is what remains of the job's first word after its folder. The rows take it through
// quotes with a space inside, forward slashes and a bare drive prefix; an extension is kept where
// one was typed, and none is added to "cmd".
TEST(CommandLine, NamesAHoldByItsProgramsFileName) {
    const wchar_t* cases[][2] = {
        {L"cmd /c \"exit 7\"", L"cmd"},
        {L"\"C:\\my jobs\\backup.cmd\" /full", L"backup.cmd"},
        {L"Z:/tmp/job.exe event 3", L"job.exe"},
        {L"D:render.exe", L"render.exe"},
    };
    for (const auto& c : cases) {
        wchar_t name[kHoldNameMax];
        HoldName(c[0], name, kHoldNameMax);
        EXPECT_EQ(std::wstring(name), c[1]);
    }
}

// First starts: the window, the choices and the answer a real session end gets.
struct FirstStart {
    const char* name;
    const wchar_t* arguments;
    // What must be true once the program is up: the window on screen, refusal chosen over
    // allowing, and the notice box checked. A choice the arguments leave out is expected at its
    // default, which is allow with the notice on.
    bool shown, forbid, notice;
};

// GoogleTest picks this overload up by argument type when it prints a parameter. Without it a
// failing case would be listed as the raw bytes of the struct.
void PrintTo(const FirstStart& c, std::ostream* os) { *os << c.name; }

class StartsWith : public TalvixTest, public ::testing::WithParamInterface<FirstStart> {};

// Polls from the moment of the start until the icon is registered, then compares the window and
// the choices, and last asks for a session end, because an allowed end closes the program.
TEST_P(StartsWith, TheChoicesAndWindowItNames) {
    const FirstStart c = GetParam();
    Process& p = Start(c.arguments);
    HWND main = nullptr;
    bool everShown = false;
    // Hidden from the start: not even for a moment on screen.
    ASSERT_TRUE(WaitUntil([&] {
        main = MainWindow(p.Id());
        // The flag latches: one poll that sees the window is enough, even if it is hidden again by
        // the next. That is how a brief flash in a /tray start can make the test fail.
        everShown = everShown || (main && IsWindowVisible(main));
        HWND tray = TrayWindow(p.Id());
        // A start that should show its window also waits for the window to be seen. A hidden start
        // has nothing more to wait for, so its polling ends with the icon.
        return main && tray && TrayIconRegistered(tray) && (!c.shown || everShown);
    })) << "the program did not start with its icon";
    ASSERT_TRUE(WaitStarted(p));
    EXPECT_EQ(everShown, c.shown);
    // The taskbar button belongs to the owner of the main window, so the owner has to be visible
    // or hidden together with it.
    EXPECT_EQ(IsWindowVisible(GetWindow(main, GW_OWNER)) != FALSE, c.shown)
        << "the taskbar button";

    Options o = OptionsOf(main);
    EXPECT_EQ(Checked(o.forbid), c.forbid);
    EXPECT_EQ(Checked(o.allow), !c.forbid);
    EXPECT_EQ(Checked(o.notice), c.notice);

    // The first session-end query after the start, from the real peer.
    EXPECT_EQ(EndSession().exitCode, c.forbid ? 1u : 0u);
    // An allowed session end takes the program with it, so there is no process left for the checks
    // below; its exit code must be 0.
    if (!c.forbid) {
        EXPECT_EQ(p.WaitExit(), 0u);
        return;
    }
    EXPECT_TRUE(p.Running());
    if (c.notice) {
        EXPECT_TRUE(WaitNotice(p.Id()));
    }
    // Refusing the end and showing a notice must not bring up a window that started hidden, nor
    // hide one that was on screen.
    EXPECT_EQ(IsWindowVisible(main) != FALSE, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, StartsWith,
    ::testing::Values(FirstStart{"ForbidTray", L"/forbid /tray", false, true, true},
                      FirstStart{"ForbidNoNotice", L"-FORBID -NoNotice", true, true, false},
                      FirstStart{"Tray", L"/tray", false, false, true},
                      FirstStart{"AllowNoticeShow", L"/Allow /notice /show", true, false, true},
                      FirstStart{"NoNoticeTray", L"-nonotice /tray", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// /tray before the notification area takes icons (just after logon): the
// taskbar button is the way back until the icon is there, then the icon.
TEST_F(TalvixTest, TrayStartBeforeTheShellIsReadyKeepsAWayBack) {
    // Has to be in place before the program starts; otherwise the first attempt to add the icon
    // would reach the real tray and succeed.
    RefusingShell shell;
    ASSERT_TRUE(shell.InFront());
    Process& p = Start(L"/forbid /tray");
    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        main = MainWindow(p.Id());
        // One NIM_ADD call seen by the refusing shell proves that the program tried to add its
        // icon and was turned away. Checking earlier could catch a state in which it had not tried
        // yet.
        return main && shell.Calls(NIM_ADD) >= 1;
    }));
    HWND app = GetWindow(main, GW_OWNER);
    // The owner window is visible but minimised, which gives a taskbar button without anything on
    // the desktop. The main window itself must stay hidden, since /tray asked for that.
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(app) && IsIconic(app); }))
        << "no taskbar button while there is no icon";
    EXPECT_FALSE(IsWindowVisible(main));
    // An answer of 0 refuses the session end, so /forbid is in force before there is an icon. This
    // is also the refusal whose notice is waited for at the end of the test.
    EXPECT_EQ(Answer(p.Id()), 0);

    shell.Stop();
    EXPECT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "the icon never came";
    // The button is gone when the owner is hidden and also carries WS_EX_TOOLWINDOW, a style the
    // taskbar leaves out. Both are polled together because the change follows the icon and need
    // not be done at the same moment.
    EXPECT_TRUE(WaitUntil([&] {
        return !IsWindowVisible(app) && (GetWindowLongW(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    })) << "the taskbar button stayed once the icon was there";
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(WaitNotice(p.Id())) << "the refusal's notice";
}

// A second start with switches: the running copy applies them, as clicks would.
struct HandOverCase {
    const char* name;
    const wchar_t* first;   // how the running copy was started
    const wchar_t* second;  // what the second start asks
    // The state of the running copy after the hand-over. What the second start does not name must
    // stay as the first start left it.
    bool shown, forbid, notice;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class SecondStartWith : public TalvixTest, public ::testing::WithParamInterface<HandOverCase> {};

// The second process must leave with code 0 and no window of its own, and the effect is then read
// from the first process: its window, its check boxes and its answer to a session end.
TEST_P(SecondStartWith, HandsTheSwitchesToTheRunningCopy) {
    const HandOverCase c = GetParam();
    Process& first = Start(c.first);
    HWND main = nullptr;
    // The first copy has to be fully up before the second starts. Started too close together,
    // either of them could end up as the running copy.
    ASSERT_TRUE(WaitUntil([&] {
        main = MainWindow(first.Id());
        HWND tray = TrayWindow(first.Id());
        return main && tray && TrayIconRegistered(tray);
    }));
    Options o = OptionsOf(main);

    Process& second = Start(c.second);
    EXPECT_EQ(second.WaitExit(), 0u);
    EXPECT_TRUE(TopLevelWindows(second.Id()).empty());

    ASSERT_TRUE(first.Running());
    // The same handle as before shows that the switches were applied to the existing window and
    // that it was not made anew.
    EXPECT_EQ(MainWindow(first.Id()), main);
    EXPECT_TRUE(WaitUntil([&] { return (IsWindowVisible(main) != FALSE) == c.shown; }));
    EXPECT_EQ(Checked(o.forbid), c.forbid);
    EXPECT_EQ(Checked(o.allow), !c.forbid);
    EXPECT_EQ(Checked(o.notice), c.notice);
    // The answer shows that the choice is in force and not merely drawn on the radio buttons: 0
    // refuses, 1 allows.
    EXPECT_EQ(Answer(first.Id()), c.forbid ? 0 : 1);
    if (c.forbid && c.notice) {
        EXPECT_TRUE(WaitNotice(first.Id()));
    }
}

// AllowShow, traced: the first start refuses and is hidden, the second allows and shows, so both
// are reversed, while the notice was named by neither and stays on. ForbidNoNoticeTray changes
// three things in one hand-over.
INSTANTIATE_TEST_SUITE_P(
    Switches, SecondStartWith,
    ::testing::Values(
        HandOverCase{"Forbid", L"", L"/forbid", true, true, true},
        HandOverCase{"NoNoticeTray", L"", L"-NONOTICE /tray", false, false, false},
        HandOverCase{"Show", L"/tray", L"/show", true, false, true},
        HandOverCase{"AllowShow", L"/forbid /tray", L"-allow -Show", true, false, true},
        HandOverCase{"ForbidNoNoticeTray", L"/notice", L"/forbid /nonotice /tray", false, true,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Help: the switches in a box, in the face's language alone, and nothing started.
struct HelpCase {
    const char* name;
    const wchar_t* arguments;
    bool english;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class Help : public TalvixTest, public ::testing::WithParamInterface<HelpCase> {};

// The same list of switches must be in the box whatever the language, so those names are looked
// for first. Phrases of the chosen language follow, and then the check that the other language is
// absent.
TEST_P(Help, ListsTheSwitchesAndEndsWithZero) {
    const HelpCase c = GetParam();
    Process& p = Start(c.arguments);
    HWND box = WaitNotice(p.Id());
    ASSERT_TRUE(box) << "no help appeared";
    EXPECT_EQ(TextOf(box), L"Orvanne");
    SaveBoxScreenshot(box, L"help-" + std::wstring(c.name, c.name + strlen(c.name)) + L".bmp");
    const std::wstring text = BoxText(box);
    for (const wchar_t* name : {L"/forbid", L"/allow", L"/tray", L"/show", L"/notice", L"/nonotice",
                                L"/while", L"/letsleep", L"/pid", L"/for", L"30s, 90m, 2h", L"/until",
                                L"17:00:30", L"2026-12-24T09:00", L"/status", L"/json", L"/lang zh|en"})
        EXPECT_NE(text.find(name), std::wstring::npos) << "missing: " << Utf8(name);
    const std::initializer_list<const wchar_t*> chinese = {L"禁止关闭", L"组策略", L"界面语言: 中文或英文"};
    const std::initializer_list<const wchar_t*> english = {
        L"refuse the end", L"Group Policy", L"the language of the program's", L"Chinese or English"};
    for (const wchar_t* words : c.english ? english : chinese)
        EXPECT_NE(text.find(words), std::wstring::npos) << "missing: " << Utf8(words) << "\n" << Utf8(text);
    // The two directions need different tests. English text must have no CJK character at all,
    // while Chinese text still contains switch names in Latin letters, so there EnglishWord looks
    // for an English word among them.
    if (c.english)
        EXPECT_FALSE(HasCjk(text)) << Utf8(text);
    else
        EXPECT_EQ(EnglishWord(text), L"") << Utf8(text);
    // Read while the box is still open: the help process must not have built the main window
    // behind it.
    EXPECT_FALSE(MainWindow(p.Id()));
    std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    ClickToClose(buttons[0]);
    EXPECT_EQ(p.WaitExit(), 0u);
    // Checked after the process has ended, so a mutex found now would belong to another copy that
    // the help start had left running.
    EXPECT_FALSE(MutexExists()) << "help started the program";
}

INSTANTIATE_TEST_SUITE_P(Switches, Help,
                         ::testing::Values(HelpCase{"QuestionMark", L"/?", false},
                                           HelpCase{"Help", L"-HELP", false},
                                           HelpCase{"English", L"/lang en /?", true},
                                           HelpCase{"ChineseAsked", L"-LANG ZH /help", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad input: one box naming the problem, exit code 2 (for a program that cannot
// start, its system error), and the running copy as it was.
struct BadCase {
    const char* name;
    const wchar_t* arguments;
    const wchar_t* named;  // what the box must name
    // 2 for a command line or a process that cannot be used, and the Windows error itself when the
    // job of /while cannot be started.
    DWORD exitCode;
    // Null where naming the problem is enough. Otherwise a piece of the box's text that must
    // appear, line breaks included, after the placeholders are filled in.
    const wchar_t* said = nullptr;  // what the box says, where it matters
    bool english = false;           // started with /lang en
};

// The box without Windows' own words for the errors a start can meet, in
// the face's language where Windows has it: they are the system's, not the
// program's.
std::wstring WithoutSystemWords(std::wstring text, bool english) {
    for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ERROR_INVALID_PARAMETER,
                        ERROR_ACCESS_DENIED}) {
        wchar_t words[512] = {};
        // No arguments are passed for inserts, so they must be ignored: the message for a bad
        // executable contains %1, which is then left as it stands.
        constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
        const LANGID face = english ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)
                                    : MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
        // Windows may have no message table for the language asked. Language 0 then lets it pick
        // one it has, which is why system words may appear in another language than the face.
        if (!FormatMessageW(kFlags, nullptr, error, face, words, 512, nullptr))
            FormatMessageW(kFlags, nullptr, error, 0, words, 512, nullptr);
        // System messages end in a line break. It is cut off so that the sentence is found
        // whatever follows it in the box.
        std::wstring w = words;
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r')) w.pop_back();
        text = WithoutNames(text, {w});
    }
    return text;
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public RunningTalvix, public ::testing::WithParamInterface<BadCase> {};

// Starts a second process with bad input, reads its one box, closes it, and then checks that the
// copy from the fixture still has its window, its choices and its plain tray tip.
TEST_P(BadInput, IsNamedInOneBoxAndChangesNothing) {
    const BadCase c = GetParam();
    // Both choices are set away from the defaults, which are allow with the notice on. A copy that
    // was reset by the bad start would therefore show it.
    Choose(options_, /*forbid=*/true, /*notice=*/false);

    // Processes a /pid can name and no copy can wait for: one ended (a
    // handle to it still open here), one gone, a thread, the copy itself.
    Process ended = Process::Start(L"C:\\windows\\system32\\cmd.exe", L"/c exit 0");
    ASSERT_EQ(ended.WaitExit(), 0u);
    DWORD gone = 0;
    {
        // The inner scope closes the handle at its end. While a handle is open Windows keeps the
        // process object, and the id would not become one that names nothing.
        Process p = Process::Start(L"C:\\windows\\system32\\cmd.exe", L"/c exit 0");
        ASSERT_EQ(p.WaitExit(), 0u);
        gone = p.Id();
    }
    // Gone once Windows lets it go: Wine may keep an ended process a moment.
    ASSERT_TRUE(WaitUntil([&] {
        // An open that succeeds means the id still names a process. The handle must be closed at
        // once, or the poll itself would keep the process object alive.
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, gone);
        if (h) CloseHandle(h);
        return h == nullptr;
    }));
    // The cases are built before any of these processes exist, so they carry placeholders that are
    // filled in here. Process and thread ids come from one number space in Windows, so {thread} is
    // an id in use that is no process.
    const std::pair<std::wstring, std::wstring> values[] = {
        {L"{folder}", JobExe().substr(0, JobExe().rfind(L'\\') + 1)},
        {L"{ended}", std::to_wstring(ended.Id())},
        {L"{gone}", std::to_wstring(gone)},
        {L"{thread}", std::to_wstring(GetCurrentThreadId())},
        {L"{copy}", std::to_wstring(process_->Id())},
    };
    // Replaces the first occurrence of each placeholder, so a text can name several different ones
    // but each just once. With an ended process 1234, "/pid {ended}" becomes "/pid 1234".
    const auto fill = [&](std::wstring text) {
        for (const auto& [name, value] : values)
            if (const size_t at = text.find(name); at != std::wstring::npos)
                text.replace(at, name.size(), value);
        return text;
    };
    const bool english = c.english;
    // The language switch goes in front, so that it has been read before the parser meets the
    // problem and the box can already use it.
    Process& bad = Start((english ? L"/lang en " : L"") + fill(c.arguments));
    HWND box = WaitNotice(bad.Id());
    ASSERT_TRUE(box) << "no box named the problem";
    EXPECT_EQ(TextOf(box), L"Orvanne");
    const std::wstring named = fill(c.named);
    const std::wstring text = BoxText(box);
    EXPECT_NE(text.find(named), std::wstring::npos)
        << "the box does not name " << Utf8(named) << ":\n" << Utf8(text);
    // What the user typed is repeated in the box and may be in either language. It is taken out,
    // together with the system's words, before the rest is checked for stray English or Chinese.
    const std::wstring own = WithoutSystemWords(WithoutNames(text, {named, fill(c.arguments)}), english);
    if (c.said) EXPECT_NE(text.find(fill(c.said)), std::wstring::npos) << Utf8(text);
    // A Chinese box must contain CJK text as well as no English word; the second check alone would
    // also pass for a box with nothing left in it.
    if (english) {
        EXPECT_FALSE(HasCjk(own)) << Utf8(text);
    } else {
        EXPECT_TRUE(HasCjk(own)) << Utf8(text);
        EXPECT_EQ(EnglishWord(own), L"") << Utf8(text);
    }
    std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    ClickToClose(buttons[0]);
    EXPECT_EQ(bad.WaitExit(), c.exitCode);
    EXPECT_TRUE(TopLevelWindows(bad.Id()).empty());

    EXPECT_TRUE(process_->Running());
    EXPECT_TRUE(IsWindowVisible(options_.main));
    EXPECT_TRUE(Checked(options_.forbid));
    EXPECT_FALSE(Checked(options_.notice));
    EXPECT_TRUE(NoticeBoxes(process_->Id()).empty());
    // Kept outside the lambda so that the failure message can print the last tip that was read. A
    // hold adds its job's name to the tip, so the bare title means that none was taken.
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; }))
        << "a hold was taken: " << Utf8(tip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"UnknownSwitch", L"/tray /bogus", L"/bogus", 2},
        BadCase{"NotASwitch", L"allow", L"allow", 2},
        BadCase{"Conflict", L"/forbid /allow", L"/allow", 2},
        BadCase{"ShowAndTray", L"-tray -SHOW", L"-SHOW", 2},
        BadCase{"WhileWithNothing", L"/while", L"/while", 2},
        BadCase{"NoSuchProgram", L"/while no-such-program-here.exe 1", L"no-such-program-here.exe",
                ERROR_FILE_NOT_FOUND},
        // A file beside the tests' job that is no program.
        BadCase{"NotAProgram", L"/while \"{folder}build.ninja\" 1", L"build.ninja",
                ERROR_BAD_EXE_FORMAT},
        BadCase{"BadDuration", L"/for 10x", L"/for 10x", 2},
        BadCase{"DurationTooLong", L"/for 31d", L"/for 31d", 2},
        BadCase{"BadClockTime", L"/until 25:00", L"/until 25:00", 2},
        BadCase{"ClockTimePast", L"/until 2020-01-01T10:00", L"/until 2020-01-01T10:00", 2},
        BadCase{"ForAndUntil", L"/for 1h /until 17:00", L"/until", 2},
        BadCase{"PidWithoutNumber", L"/tray /pid", L"/pid", 2},
        BadCase{"ProcessEnded", L"/pid {ended}", L"{ended}", 2},
        BadCase{"NoSuchProcess", L"/for 1h /pid {gone}", L"{gone}", 2},
        BadCase{"AThreadIsNoProcess", L"/pid {thread}", L"{thread}", 2},
        BadCase{"TheCopyItself", L"/pid {copy}", L"{copy}", 2},
        // The restart line's own switch, mistyped.
        BadCase{"RestartLineHold", L"/tray /held 12.0.0.0", L"/held 12.0.0.0", 2},
        // /status asks and changes nothing: nothing that would goes with it.
        BadCase{"StatusWithAChoice", L"/status /forbid", L"/forbid", 2},
        BadCase{"AChoiceWithStatus", L"/nonotice /status /json", L"/status", 2},
        BadCase{"JsonAlone", L"/json", L"/json", 2},
        BadCase{"BadLanguage", L"/lang fr", L"/lang fr", 2, L"/lang fr\n界面语言是 zh (中文) 或 en (英文)"},
        // The English face says each kind of problem in English alone.
        BadCase{"UnknownSwitchInEnglish", L"/tray /bogus", L"/bogus", 2,
                L"Unknown switch: /bogus\n/? lists them all", true},
        BadCase{"ConflictInEnglish", L"/forbid /allow", L"/allow", 2,
                L"Conflicts with an earlier switch: /allow", true},
        BadCase{"WhileWithNothingInEnglish", L"/while", L"/while", 2, L"No program to run after /while", true},
        BadCase{"BadDurationInEnglish", L"/for 10x", L"/for 10x", 2,
                L"Not a valid value: /for 10x\nA length such as 30s", true},
        BadCase{"BadClockTimeInEnglish", L"/until 25:00", L"/until 25:00", 2,
                L"Not a valid value: /until 25:00\nA time such as 17:00", true},
        BadCase{"PidWithoutNumberInEnglish", L"/pid", L"/pid", 2,
                L"Not a valid value: /pid\nA process id is a whole number above 0", true},
        BadCase{"RestartLineHoldInEnglish", L"/held 12.0.0.0", L"/held 12.0.0.0", 2,
                L"/held is only for the command line", true},
        BadCase{"JsonAloneInEnglish", L"/json", L"/json", 2, L"Goes only with /status: /json", true},
        BadCase{"NoSuchProgramInEnglish", L"/while no-such-program-here.exe 1",
                L"no-such-program-here.exe", ERROR_FILE_NOT_FOUND,
                L"Cannot start the program: no-such-program-here.exe\n", true},
        BadCase{"ProcessEndedInEnglish", L"/pid {ended}", L"{ended}", 2, L"Process {ended} has ended.", true},
        BadCase{"NoSuchProcessInEnglish", L"/pid {gone}", L"{gone}", 2,
                L"Cannot wait for process {gone}: there is none,\nor it cannot be opened.", true},
        BadCase{"TheCopyItselfInEnglish", L"/pid {copy}", L"{copy}", 2,
                L"Process {copy} is the running Orvanne itself.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Data messages the running copy must not take: anything but a well-formed
// hand-over of its own.
struct Foreign {
    const char* name;
    ULONG_PTR tag;
    DWORD size;  // bytes sent, the hand-over first
    // A job of ~0u stands for the running copy's own process id, which is not known when the cases
    // are built; the test puts it in.
    HandOver handOver;
    // 0 when the message is not accepted as a hand-over, otherwise one of the two answers a
    // hand-over can get.
    LRESULT answer;
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

class DataMessage : public RunningTalvix, public ::testing::WithParamInterface<Foreign> {};

// Sends the block straight to the main window, as any process could, and checks that nothing
// changed. A valid hand-over then follows, to show that the copy still listens and that the first
// block failed by its content.
TEST_P(DataMessage, ThatIsMalformedOrForeignIsIgnored) {
    Foreign c = GetParam();
    // Used by HoldForItself: job and starter both become the copy's own id, so the copy is asked
    // to hold until it ends itself.
    if (c.handOver.job == ~0u) c.handOver.job = c.handOver.starter = process_->Id();
    // The 16 spare bytes are there for LongBlock, which sends 4 bytes more than the struct; the
    // extra bytes are zero and lie inside the buffer.
    char bytes[sizeof(HandOver) + 16] = {};
    std::memcpy(bytes, &c.handOver, sizeof c.handOver);
    COPYDATASTRUCT block = {c.tag, c.size, bytes};
    // Set to something other than 0, because 0 is the answer most cases expect and it must come
    // from the call.
    DWORD_PTR answer = 12345;
    // WM_COPYDATA has to be sent and not posted, since the block is valid only while the call
    // lasts. The timeout keeps a hung window from hanging the test.
    ASSERT_TRUE(SendMessageTimeoutW(options_.main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                                    SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(static_cast<LRESULT>(answer), c.answer);

    EXPECT_TRUE(IsWindowVisible(options_.main));
    // Allow and notice are what the copy started with. Nearly every case asks for kForbid, so a
    // block that was applied in spite of its fault would show here.
    EXPECT_TRUE(Checked(options_.allow));
    EXPECT_TRUE(Checked(options_.notice));
    EXPECT_EQ(Answer(process_->Id()), 1);

    // The same channel takes a hand-over that is right.
    HandOver right = Asking(kForbid | kNoNotice);
    block = {kHandOverTag, sizeof right, &right};
    ASSERT_TRUE(SendMessageTimeoutW(options_.main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                                    SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(static_cast<LRESULT>(answer), kHandOverTaken);
    // No polling is needed: the message has been handled by the time the send returns with its
    // answer.
    EXPECT_TRUE(Checked(options_.forbid));
    EXPECT_EQ(Answer(process_->Id()), 0);
}

// Fills the name to its last character, leaving no room for the terminating zero. The other fields
// are plausible, so the name is what must make the copy turn it down.
HandOver Unterminated() {
    HandOver h = {0, 1, 1, {}, 0, 0};
    for (wchar_t& c : h.name) c = L'x';
    return h;
}

// A hand-over that asks for a hold, with no end time. Passing 0 for the job or the starter, or an
// empty name, gives the incomplete holds used in the cases.
HandOver Named(std::uint32_t switches, std::uint32_t job, std::uint32_t starter,
               const wchar_t* name) {
    HandOver h = {switches, job, starter, {}, 0, 0};
    // Copies at most kHoldNameMax - 1 characters. The struct was zeroed, so the name is terminated
    // even when it is cut short.
    for (int i = 0; name[i] && i + 1 < kHoldNameMax; ++i) h.name[i] = name[i];
    return h;
}

// The same, ending in an hour.
HandOver Timed(std::uint32_t switches, std::uint32_t job, std::uint32_t starter,
               const wchar_t* name) {
    HandOver h = Named(switches, job, starter, name);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts units of 100 ns, 10000000 to the second, so an hour is 36000000000 of them.
    // That is more than 32 bits can hold, so the halves are joined into 64 bits before the
    // addition.
    const ULONGLONG ends = ((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) +
                           3600ULL * 10000000;
    // The cast keeps the lower 32 bits and the shift gives the upper ones, the same split as
    // FILETIME has.
    h.endsLow = static_cast<std::uint32_t>(ends);
    h.endsHigh = static_cast<std::uint32_t>(ends >> 32);
    return h;
}

constexpr DWORD kSize = sizeof(HandOver);

// The two refused holds also ask for kForbid, and the test still expects allow to be checked
// afterwards. A hand-over whose hold cannot be taken must therefore apply none of its choices.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataMessage,
    ::testing::Values(
        Foreign{"OtherTag", 1, kSize, Asking(kForbid), 0},
        Foreign{"ShortBlock", kHandOverTag, kSize - 2, Asking(kForbid), 0},
        Foreign{"LongBlock", kHandOverTag, kSize + 4, Asking(kForbid), 0},
        Foreign{"EmptyBlock", kHandOverTag, 0, Asking(kForbid), 0},
        Foreign{"UnknownBit", kHandOverTag, kSize, Asking(kForbid | (1u << 12)), 0},
        Foreign{"HelpIsNoChoice", kHandOverTag, kSize, Asking(kForbid | kHelp), 0},
        Foreign{"ConflictingChoices", kHandOverTag, kSize, Asking(kForbid | kAllow), 0},
        Foreign{"BothFaces", kHandOverTag, kSize, Asking(kLangZh | kLangEn), 0},
        // Asks nothing: answered, as a plain start asks whether a copy runs,
        // and changes nothing.
        Foreign{"NothingAsked", kHandOverTag, kSize, Asking(0), kHandOverTaken},
        Foreign{"StartedWithoutHold", kHandOverTag, kSize, Asking(kForbid | kStartedCopy), 0},
        Foreign{"SleepWithoutHold", kHandOverTag, kSize, Asking(kForbid | kLetSleep), 0},
        Foreign{"ReturnsWithoutHold", kHandOverTag, kSize, Asking(kForbid | kStartReturns), 0},
        // An end /until named, and no end.
        Foreign{"ClockWithoutEnd", kHandOverTag, kSize,
                Named(kStartReturns | kEndsAtClock, 0x7FFFFFF0, 0x7FFFFFF4, L"job.exe"), 0},
        Foreign{"TimeWithoutStarter", kHandOverTag, kSize, Timed(kStartReturns, 0, 0, L""), 0},
        // /while always has a job; a time alone is for a start that returns.
        Foreign{"WaitingForATimeAlone", kHandOverTag, kSize, Timed(0, 0, 1, L""), 0},
        Foreign{"TimeAloneWithAName", kHandOverTag, kSize, Timed(kStartReturns, 0, 1, L"job.exe"), 0},
        Foreign{"ProcessWithoutName", kHandOverTag, kSize, Timed(kStartReturns, 1, 1, L""), 0},
        Foreign{"NameWithoutEnd", kHandOverTag, kSize, Unterminated(), 0},
        Foreign{"HoldWithoutName", kHandOverTag, kSize, Named(0, 1, 1, L""), 0},
        Foreign{"HoldWithoutStarter", kHandOverTag, kSize, Named(0, 1, 0, L"job.exe"), 0},
        Foreign{"NameWithControlCharacter", kHandOverTag, kSize, Named(0, 1, 1, L"job\n.exe"), 0},
        // Well-formed, but nothing there to hold for: refused, no hold.
        Foreign{"HoldForNoProcess", kHandOverTag, kSize,
                Named(kForbid, 0x7FFFFFF0, 0x7FFFFFF4, L"job.exe"), kHandOverRefused},
        Foreign{"HoldForItself", kHandOverTag, kSize, Named(kForbid, ~0u, 0, L"job.exe"),
                kHandOverRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// /while with a copy running: the guard holds for the job, the person's own
// choice stays on show, and the job's exit code comes back.
class While : public RunningTalvix {
protected:
    // Gives the fixture's own copy the trace channels. It is the copy that registers the block
    // reason, so the lines the tests search for come from its trace.
    While() { environment_ = {kTraceChannels}; }
};

TEST_F(While, RefusesWhileTheJobRunsThenLetsGoAndPassesItsExitCodeOn) {
    // Marks the end of the trace before anything is done, so that WineTraceSince returns only what
    // this test caused.
    const size_t trace = WineTraceSize();
    // Allow is chosen so that a refusal later on can come from nothing but the hold; with the
    // notice on, the refusal must also be announced.
    Choose(options_, /*forbid=*/false, /*notice=*/true);
    Job job(L"OrvanneJobA");
    Process& w = Start(job.While(7), TalvixExe(), {kTraceChannels});

    // The hold is seen in two places, the reason registered with Windows and the tray tip, and
    // both must name the job by its file name.
    const std::string held = ReasonTrace(options_.main, *process_, L"禁止关闭计算机! (job.exe)");
    ASSERT_TRUE(WaitUntil([&] { return WineTraceSince(trace).find(held) != std::string::npos; }))
        << "no block reason named the job\n" << WineTraceSince(trace);
    std::wstring tip;
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"禁止关闭计算机! (job.exe)"; }))
        << "the tray tip: " << Utf8(tip);
    EXPECT_TRUE(w.Running());
    // The radio buttons still show the person's choice.
    EXPECT_TRUE(Checked(options_.allow));

    // The real peer is refused, and the notice follows its check box.
    EXPECT_EQ(EndSession().exitCode, 1u);
    EXPECT_TRUE(WaitNotice(process_->Id()));
    EXPECT_TRUE(process_->Running());

    job.End();
    EXPECT_EQ(w.WaitExit(), 7u);
    // The /while process and the copy each notice the end of the job in their own time, so the
    // exit of one does not mean the other has let go yet. Hence the polling here and for the tip.
    EXPECT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return (tip = TrayTip()) == L"Orvanne"; }))
        << "the tray tip: " << Utf8(tip);
    EXPECT_TRUE(process_->Running()) << "a copy the person started ended with the hold";
}

TEST_F(While, KilledMidJobLetsTheGuardGo) {
    Choose(options_, /*forbid=*/false, /*notice=*/false);
    Job job(L"OrvanneJobK");
    Process& w = Start(job.While(0));
    // Both waits are needed before the kill. Without the hold there would be nothing to let go,
    // and without a running job the kill would not fall in the middle of one.
    ASSERT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 0; })) << "no hold";
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); })) << "the job never ran";

    // A killed process cannot send word that it is finished, so the copy has to notice its end by
    // itself.
    w.Kill();
    EXPECT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; }))
        << "the hold outlived the /while that asked for it";
    EXPECT_TRUE(process_->Running());
}

TEST_F(While, OverlappingHoldsLetGoOnlyWithTheLast) {
    const size_t trace = WineTraceSize();
    Choose(options_, /*forbid=*/false, /*notice=*/false);
    // Two different names let the test end one job and leave the other running.
    Job first(L"OrvanneJob1"), second(L"OrvanneJob2");
    Process& w1 = Start(first.While(1), TalvixExe(), {kTraceChannels});
    Process& w2 = Start(second.While(2), TalvixExe(), {kTraceChannels});
    // Both jobs run the same program, so its name appears twice. The text is also the same
    // whichever of the two starts was handled first.
    const std::string both =
        ReasonTrace(options_.main, *process_, L"禁止关闭计算机! (job.exe, job.exe)");
    ASSERT_TRUE(WaitUntil([&] { return WineTraceSince(trace).find(both) != std::string::npos; }))
        << WineTraceSince(trace);

    // A new mark is needed because the reason with a single job may already be in the trace, from
    // the moment when the first of the two holds was taken. Only a line written after this point
    // shows that one hold was dropped.
    const size_t afterBoth = WineTraceSize();
    first.End();
    EXPECT_EQ(w1.WaitExit(), 1u);
    const std::string one = ReasonTrace(options_.main, *process_, L"禁止关闭计算机! (job.exe)");
    EXPECT_TRUE(WaitUntil([&] { return WineTraceSince(afterBoth).find(one) != std::string::npos; }));
    // Asked after the reason has shrunk to one name, so the refusal must come from the remaining
    // hold; the choice itself is allow.
    EXPECT_EQ(Answer(process_->Id()), 0) << "the second job no longer holds";

    second.End();
    EXPECT_EQ(w2.WaitExit(), 2u);
    EXPECT_TRUE(WaitUntil([&] { return Answer(process_->Id()) == 1; }));
}

TEST_F(While, PassesTheCommandPromptsExitCodeOn) {
    // The program is given without folder or extension, and its quoted argument has to reach cmd
    // as typed for it to end with 7.
    Process& w = Start(L"/while cmd /c \"exit 7\"");
    EXPECT_EQ(w.WaitExit(), 7u);
}

TEST_F(While, RunsABatchFileAndPassesItsExitCodeOn) {
    // The path is quoted in case it has spaces, and the 5 after it is passed to the batch file,
    // which is expected to return it as its exit code.
    Process& w = Start(L"/while \"" + WindowsPath(JOB_CMD) + L"\" 5");
    EXPECT_EQ(w.WaitExit(), 5u);
}

// /while with no copy running starts one, hidden, which ends with the last
// hold unless the person has used it meanwhile. It runs in its own folder:
// the caller's (a USB stick, say) is free once the job is done.
class WhileAlone : public TalvixTest, public ::testing::WithParamInterface<bool> {};

// The parameter says whether the person opens the window during the job. Left alone, the copy must
// end with code 0 after the hold; once used, it must stay, allow the session end and keep its
// window on screen.
TEST_P(WhileAlone, StartsAHiddenCopyForTheHold) {
    const bool used = GetParam();
    Job job(L"OrvanneJobB");
    // The /while process is started with this as its working folder, which a copy started from it
    // would inherit unless it moved elsewhere.
    const std::wstring caller = LaneFolder(L"caller");
    Process& w = Start(job.While(3), TalvixExe(), {}, caller);
    // The copy is started by the /while process and not by the test, so it has to be looked up and
    // taken over before it can be waited for.
    Process& copy = Adopt(RunningCopy());
    ASSERT_TRUE(copy) << "no copy started";
    HWND main = MainWindow(copy.Id());
    ASSERT_TRUE(WaitUntil([&] { return Answer(copy.Id()) == 0; })) << "no hold";
    EXPECT_FALSE(IsWindowVisible(main));
    HWND box = WaitNotice(copy.Id());
    ASSERT_TRUE(box) << "no notice of the refusal";
    // Closing the notice does not count as using the copy: with the parameter false it is closed
    // too, and the copy is still expected to end with its hold.
    ClickToClose(VisibleButtons(box).at(0));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    // Opening the window from the tray menu is the use that makes the copy stay.
    if (used) ChooseFromTray(copy.Id(), kShowWindow);

    job.End();
    EXPECT_EQ(w.WaitExit(), 3u);
    if (!used) {
        EXPECT_EQ(copy.WaitExit(), 0u) << "the copy stayed after its last hold";
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return Answer(copy.Id()) == 1; }));
    EXPECT_TRUE(copy.Running()) << "a copy the person used ended with the hold";
    EXPECT_TRUE(IsWindowVisible(main));
    // Windows will not remove a folder that is some process's working folder. The /while process
    // has ended and the copy is still running, so a failure here points to the copy.
    EXPECT_TRUE(RemoveDirectoryW(caller.c_str()))
        << "the copy keeps the caller's folder in use: error " << GetLastError();
}

// Bool() runs the test with false and with true, and the names tell the two runs apart in the
// results.
INSTANTIATE_TEST_SUITE_P(Person, WhileAlone, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UsedIt" : "LeftItAlone"; });
