// Group Policy: DWORD values under SOFTWARE\Policies\Orvanne, written here as
// Group Policy writes them, the machine's (HKEY_LOCAL_MACHINE) before the
// user's (HKEY_CURRENT_USER). What a policy decides the window shows greyed,
// the answer to the end of the session, the tray menu and the records follow,
// at once when it changes; no switch changes it, and the person's own choice
// comes back when it goes.
#include <cstring>

#include "Unit_Command.h"
#include "jobs.h"
#include "settings.h"

using namespace harness;

namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Policies\\Orvanne";
constexpr wchar_t kMachineKey[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Orvanne\\";
constexpr wchar_t kUserKey[] = L"HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Orvanne\\";

// The records' inserts (the eventlog channel) and the restart line the
// program registers (fixme+process).
const std::wstring kTrace = WineDebug(L"-all,trace+eventlog,fixme+process");

// A value as an administrator's tools may leave it: a DWORD, or text.
struct Value {
    HKEY root;
    const wchar_t* name;
    DWORD number;
    const wchar_t* text = nullptr;  // set: a REG_SZ instead
};
const HKEY kMachine = HKEY_LOCAL_MACHINE;
const HKEY kUser = HKEY_CURRENT_USER;

void Set(const Value& v) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(v.root, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LSTATUS status =
        v.text ? RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text),
                                static_cast<DWORD>((wcslen(v.text) + 1) * sizeof(wchar_t)))
               : RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number),
                                sizeof v.number);
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void Unset(HKEY root, const wchar_t* name) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(root, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const LSTATUS status = RegDeleteValueW(key, name);
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

// No policy, and SOFTWARE\Policies gone too where nothing else is in it:
// a policy made later first shows in the key above.
void RemovePolicies() {
    for (HKEY root : {kMachine, kUser}) {
        RegDeleteKeyW(root, kKey);
        RegDeleteKeyW(root, L"SOFTWARE\\Policies");
    }
}

bool Greyed(HWND control) { return !IsWindowEnabled(control); }

// What the window shows, read back when it is as expected or the deadline passed.
struct Shown {
    bool forbid, forbidGreyed, notice, noticeGreyed;
    bool operator==(const Shown& o) const {
        return forbid == o.forbid && forbidGreyed == o.forbidGreyed && notice == o.notice &&
               noticeGreyed == o.noticeGreyed;
    }
};
void PrintTo(const Shown& s, std::ostream* os) {
    *os << (s.forbid ? "forbid" : "allow") << (s.forbidGreyed ? " (greyed), " : ", ")
        << (s.notice ? "notice" : "no notice") << (s.noticeGreyed ? " (greyed)" : "");
}

Shown Read(const Options& o) {
    return {Checked(o.forbid), Greyed(o.forbid), Checked(o.notice), Greyed(o.notice)};
}

// Once the window shows `expected`; what it shows. The other radio button
// goes with the one read: the opposite check, greyed alike.
Shown WaitShown(const Options& o, const Shown& expected) {
    Shown shown = Read(o);
    WaitUntil([&] { return (shown = Read(o)) == expected; });
    EXPECT_NE(Checked(o.allow), Checked(o.forbid));
    EXPECT_EQ(Greyed(o.allow), Greyed(o.forbid));
    return shown;
}

// Whether the tray menu draws "退出程序" grey, read with the menu open and
// shut again with Esc; -1 if it cannot be told.
int ExitGreyed(DWORD pid, const std::wstring& screenshot = L"") {
    HWND menu = OpenTrayMenu(pid);
    if (!menu) return -1;
    const int greyed = MenuItemGreyed(menu, kExit);
    if (!screenshot.empty()) SaveScreenshot(screenshot);
    PressKey(VK_ESCAPE);
    WaitUntil([menu] { return !IsWindowVisible(menu); });
    return greyed;
}

// Whether a record's insert since `start` is exactly `text`.
bool Inserted(size_t start, const std::wstring& text) {
    const std::string quoted = TraceString(text);
    return WaitUntil([&] {
        for (const std::string& line : LinesWith(WineTraceSince(start), "eventlog:ReportEventW"))
            if (line.find(quoted) != std::string::npos) return true;
        return false;
    });
}

// The line the program last registered to be started again with, since `start`.
std::string RegisteredLine(size_t start) {
    std::string registered;
    for (const std::string& line : LinesWith(WineTraceSince(start), "RegisterApplicationRestart")) {
        const size_t open = line.find("(L\"");
        const size_t close = line.rfind("\",");
        if (open != std::string::npos && close != std::string::npos && close > open)
            registered = line.substr(open + 3, close - open - 3);
    }
    return registered;
}

}  // namespace

class Policies : public TalvixTest {
protected:
    void SetUp() override {
        RemovePolicies();
        TalvixTest::SetUp();
    }
    void TearDown() override {
        TalvixTest::TearDown();
        RemovePolicies();
    }

    // Starts the program with `arguments` and waits for its window.
    Options StartShown(harness::Process*& p, const std::wstring& arguments = L"") {
        p = &Start(arguments, TalvixExe(), {kTrace});
        HWND main = WaitMainWindow(*p);
        return OptionsOf(main);
    }
};

// The policy in force at the start: what the window shows, the tray menu's
// "退出程序", and the answer a real end of the session gets, with its record.
struct AtStart {
    const char* name;
    std::vector<Value> values;
    const wchar_t* arguments;  // the person's own choices
    Shown shown;
    bool exitGreyed;
};
void PrintTo(const AtStart& c, std::ostream* os) { *os << c.name; }

class PolicyAtStart : public Policies, public ::testing::WithParamInterface<AtStart> {};

TEST_P(PolicyAtStart, DecidesWhatTheWindowShowsAndTheSessionGets) {
    const AtStart& c = GetParam();
    for (const Value& v : c.values) Set(v);
    Process* p = nullptr;
    const Options o = StartShown(p, c.arguments);
    ASSERT_TRUE(o.main) << "no window";
    ASSERT_TRUE(WaitStarted(*p));
    EXPECT_EQ(WaitShown(o, c.shown), c.shown);
    EXPECT_EQ(ExitGreyed(p->Id(), L"policy-" + std::wstring(c.name, c.name + strlen(c.name)) + L".bmp"),
              c.exitGreyed ? 1 : 0);

    const size_t start = WineTraceSize();
    EXPECT_EQ(EndSession().exitCode, c.shown.forbid ? 1u : 0u);
    if (!c.shown.forbid) {
        EXPECT_EQ(p->WaitExit(), 0u) << "the session ended, the program did not";
        return;
    }
    EXPECT_TRUE(p->Running());
    if (c.shown.notice) {
        EXPECT_TRUE(WaitNotice(p->Id())) << "no notice of the refusal";
    }
    // The record says who chose.
    const std::wstring choice =
        c.shown.forbidGreyed ? L"禁止关闭/重启计算机 (组策略)" : L"禁止关闭/重启计算机";
    EXPECT_TRUE(Inserted(start, choice)) << Utf8(choice) << " not in the record";
    if (!c.shown.notice) {
        EXPECT_TRUE(NoticeBoxes(p->Id()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PolicyAtStart,
    ::testing::Values(
        AtStart{"MachineForbids", {{kMachine, L"Forbid", 1}}, L"", {true, true, true, false}, false},
        // The person's own notice choice stands beside it.
        AtStart{"UserAllows", {{kUser, L"Forbid", 0}}, L"/nonotice", {false, true, false, false}, false},
        // Value by value, the machine's over the user's.
        AtStart{"MachineOverUser",
                {{kMachine, L"Forbid", 1}, {kUser, L"Forbid", 0}, {kMachine, L"Notice", 0},
                 {kUser, L"Notice", 1}, {kUser, L"Exit", 1}, {kMachine, L"Exit", 0}},
                L"",
                {true, true, false, true},
                true},
        AtStart{"UserLocksExit", {{kMachine, L"Exit", 1}, {kUser, L"Notice", 0}, {kUser, L"Exit", 0}},
                L"/forbid", {true, false, false, true}, false},
        AtStart{"UserGreysExit", {{kUser, L"Exit", 0}}, L"/forbid /nonotice", {true, false, false, false},
                true},
        // What is there but neither 0 nor 1 counts as the stricter setting.
        AtStart{"TextAndNumbersOutOfRange",
                {{kMachine, L"Forbid", 0, L"0"}, {kUser, L"Notice", 7}, {kUser, L"Exit", 2}},
                L"",
                {true, true, true, true},
                true},
        AtStart{"AnyOtherNumberForbids",
                {{kUser, L"Forbid", 0xFFFFFFFF}, {kMachine, L"Notice", 0, L"0"}, {kMachine, L"Exit", 0, L"1"}},
                L"/show",
                {true, true, true, true},
                true},
        // A key without values decides nothing.
        AtStart{"EmptyKey", {{kMachine, L"Other", 1}}, L"", {false, false, true, false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each change counts at once, made, changed and removed as Group Policy does
// it, keys and values alike; the person's own choice is kept underneath and
// comes back with the window's controls once no policy decides.
TEST_F(Policies, EachChangeCountsAtOnceAndRemovingItGivesThePersonsChoiceBack) {
    Process* p = nullptr;
    const Options o = StartShown(p);
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitStarted(*p));
    Choose(o, /*forbid=*/true, /*notice=*/false);
    EXPECT_EQ(Answer(p->Id()), 0);

    // Made where there was no SOFTWARE\Policies at all.
    Set({kMachine, L"Forbid", 0});
    EXPECT_EQ(WaitShown(o, {false, true, false, false}), (Shown{false, true, false, false}));
    EXPECT_EQ(Answer(p->Id()), 1) << "the policy's allow is not the answer";
    // The guard the person chose went: said, not only shown in the window.
    std::wstring balloon;
    EXPECT_TRUE(WaitUntil([&] { return !(balloon = BalloonText()).empty(); })) << "no balloon";
    EXPECT_NE(balloon.find(L"组策略"), std::wstring::npos) << Utf8(balloon);

    Set({kUser, L"Notice", 1});
    EXPECT_EQ(WaitShown(o, {false, true, true, true}), (Shown{false, true, true, true}));
    Set({kUser, L"Exit", 0});
    EXPECT_TRUE(WaitUntil([&] { return ExitGreyed(p->Id()) == 1; })) << "退出程序 is not grey";

    // Changed in place.
    Set({kMachine, L"Forbid", 1});
    EXPECT_EQ(WaitShown(o, {true, true, true, true}), (Shown{true, true, true, true}));
    EXPECT_EQ(Answer(p->Id()), 0);
    HWND box = WaitNotice(p->Id());
    ASSERT_TRUE(box) << "the notice the policy asks for";
    ClickToClose(VisibleButtons(box).at(0));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));

    // A value removed: the person's forbid again, theirs to change.
    Unset(kMachine, L"Forbid");
    EXPECT_EQ(WaitShown(o, {true, false, true, true}), (Shown{true, false, true, true}));
    ClickUntilChecked(o.allow, true);
    EXPECT_EQ(Answer(p->Id()), 1);
    ClickUntilChecked(o.forbid, true);

    // The key removed: the person's notice (off) and the way out come back.
    RegDeleteKeyW(kUser, kKey);
    EXPECT_EQ(WaitShown(o, {true, false, false, false}), (Shown{true, false, false, false}));
    EXPECT_TRUE(WaitUntil([&] { return ExitGreyed(p->Id()) == 0; })) << "退出程序 stays grey";
    EXPECT_EQ(Answer(p->Id()), 0);
    EXPECT_TRUE(NoticeBoxes(p->Id()).empty()) << "the person chose no notice";
    ChooseFromTray(p->Id(), kExit);
    EXPECT_EQ(p->WaitExit(), 0u);
}

// A switch against a policy: one box naming the policy, exit code 2, nothing
// done; no copy starts for it, and a running one stays as it was.
struct Against {
    const char* name;
    Value value;
    bool copyRuns;
    const wchar_t* arguments;  // {job}: a /while job
    const wchar_t* named;      // the value the box names
    bool english = false;      // started with /lang en
};
void PrintTo(const Against& c, std::ostream* os) { *os << c.name; }

class SwitchAgainstPolicy : public Policies, public ::testing::WithParamInterface<Against> {};

TEST_P(SwitchAgainstPolicy, IsRefusedInOneBoxNamingIt) {
    const Against& c = GetParam();
    Set(c.value);
    Process* copy = nullptr;
    Options o;
    if (c.copyRuns) {
        o = StartShown(copy);
        ASSERT_TRUE(o.main);
        ASSERT_TRUE(WaitStarted(*copy));
    }
    const Shown before = c.copyRuns ? Read(o) : Shown{};
    Job job(L"OrvanneJobPolicy");
    std::wstring arguments = c.arguments;
    if (const size_t at = arguments.find(L"{job}"); at != std::wstring::npos)
        arguments.replace(at, 5, job.CommandLine(0));

    Process& start = Start((c.english ? L"/lang en " : L"") + arguments);
    HWND box = WaitBox(start.Id());
    ASSERT_TRUE(box) << "no box";
    SaveBoxScreenshot(box, L"policy-box-" + std::wstring(c.name, c.name + strlen(c.name)) + L".bmp");
    const std::wstring text = BoxText(box);
    for (const std::wstring& part : {std::wstring(c.named), std::wstring(c.english ? L"Group Policy" : L"组策略"),
                                     arguments.substr(0, arguments.find(L' '))})
        EXPECT_NE(text.find(part), std::wstring::npos) << "the box does not name " << Utf8(part) << ":\n"
                                                      << Utf8(text);
    // The face's language alone.
    const std::wstring own = WithoutNames(text, {c.named});
    if (c.english)
        EXPECT_FALSE(HasCjk(own)) << Utf8(text);
    else
        EXPECT_EQ(EnglishWord(own), L"") << Utf8(text);
    EXPECT_FALSE(MainWindow(start.Id()));
    if (!c.copyRuns && MutexExists()) {
        ADD_FAILURE() << "a copy runs for a refused start";
        Adopt(RunningCopy());
    }
    ClickToClose(VisibleButtons(box).at(0));
    EXPECT_EQ(start.WaitExit(), 2u);
    EXPECT_FALSE(job.Running()) << "the job ran";
    if (!c.copyRuns) return;
    EXPECT_EQ(Read(o), before);
    EXPECT_TRUE(IsWindowVisible(o.main));
    EXPECT_EQ(Answer(copy->Id()), before.forbid ? 0 : 1) << "a hold was taken";
}

INSTANTIATE_TEST_SUITE_P(
    , SwitchAgainstPolicy,
    ::testing::Values(
        Against{"AllowAtFirstStart", {kMachine, L"Forbid", 1}, false, L"/allow /tray", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Orvanne\\Forbid"},
        Against{"NoNoticeToRunningCopy", {kUser, L"Notice", 1}, true, L"/nonotice", L"HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Orvanne\\Notice"},
        Against{"ForbidWithWhile", {kUser, L"Forbid", 0}, true, L"/forbid /while {job}", L"HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Orvanne\\Forbid"},
        Against{"NoticeWithForAtFirstStart", {kMachine, L"Notice", 0}, false, L"/notice /for 1h", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Orvanne\\Notice"},
        Against{"AllowAtFirstStartInEnglish", {kMachine, L"Forbid", 1}, false, L"/allow /tray", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Orvanne\\Forbid", true},
        Against{"NoNoticeToRunningCopyInEnglish", {kUser, L"Notice", 1}, true, L"/nonotice", L"HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Orvanne\\Notice", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The running copy's own view decides: a hand-over against it is answered
// "locked", and nothing of it is done, the hold neither.
TEST_F(Policies, TheRunningCopyRefusesAHandOverAgainstItsPolicy) {
    Set({kMachine, L"Forbid", 1});
    Process* p = nullptr;
    const Options o = StartShown(p);
    ASSERT_TRUE(o.main);
    Job job(L"OrvanneJobLocked");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    for (HandOver h : {HandOver{kAllow | kTray, 0, 0, {}, 0, 0},
                       HandOver{kAllow | kStartReturns, running.Id(), GetCurrentProcessId(), {L'j'}, 0, 0}}) {
        COPYDATASTRUCT block = {kHandOverTag, sizeof h, &h};
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(o.main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                                        SMTO_ABORTIFHUNG, 5000, &answer));
        EXPECT_EQ(static_cast<LRESULT>(answer), kHandOverLocked);
    }
    EXPECT_TRUE(IsWindowVisible(o.main));
    EXPECT_EQ(Read(o), (Shown{true, true, true, false}));
    EXPECT_TRUE(WaitUntil([] { return TrayTip() == L"Orvanne"; })) << "a hold was taken: " << Utf8(TrayTip());

    // A switch the policy agrees with is taken.
    Process& same = Start(L"/forbid /nonotice");
    EXPECT_EQ(same.WaitExit(), 0u);
    EXPECT_EQ(WaitShown(o, {true, true, false, false}), (Shown{true, true, false, false}));
}

// Holds come and go under a policy that allows, and refuse meanwhile.
TEST_F(Policies, HoldsStillRefuseWhereThePolicyAllows) {
    Set({kMachine, L"Forbid", 0});
    Process* p = nullptr;
    const Options o = StartShown(p, L"/nonotice");
    ASSERT_TRUE(o.main);
    EXPECT_EQ(Read(o), (Shown{false, true, false, false}));
    Job job(L"OrvanneJobHeld");
    Process running = Process::Start(JobExe(), job.Arguments(0));
    ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
    Process& hold = Start(L"/pid " + std::to_wstring(running.Id()));
    EXPECT_EQ(hold.WaitExit(), 0u);
    EXPECT_EQ(EndSession().exitCode, 1u) << "the hold did not refuse";
    EXPECT_TRUE(p->Running());
    job.End();
    EXPECT_TRUE(WaitUntil([&] { return Answer(p->Id()) == 1; })) << "the hold outlived its job";
    EXPECT_EQ(Read(o), (Shown{false, true, false, false}));
}

// The keyboard passes over what is greyed, and the focus leaves a control as
// it goes grey.
TEST_F(Policies, TheKeyboardSkipsGreyedChoices) {
    Process* p = nullptr;
    const Options o = StartShown(p);
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitStarted(*p));
    HWND button1 = ChildByText(o.main, L"最小化"), button2 = ChildByText(o.main, L"关于");
    HWND tabs = FindWindowExW(o.main, nullptr, L"SysTabControl32", nullptr);
    HWND link = ChildByText(o.main, ORVANNE_LABEL1_CAPTION);
    ASSERT_TRUE(button1 && button2 && tabs && link);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(o.main) == button1; }));
    for (HWND next : {button2, tabs, o.allow}) {
        PressKey(VK_TAB);
        ASSERT_TRUE(WaitUntil([&] { return FocusOf(o.main) == next; })) << "Tab did not reach it";
    }

    Set({kMachine, L"Forbid", 1});
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(o.main) == o.notice; }))
        << "the focus stayed on a greyed control";
    for (HWND next : {link, button1, button2, tabs, o.notice}) {
        PressKey(VK_TAB);
        EXPECT_TRUE(WaitUntil([&] { return FocusOf(o.main) == next; })) << "Tab order";
    }
    for (HWND next : {tabs, button2, button1, link, o.notice}) {
        PressKey(VK_TAB, false, /*shift=*/true);
        EXPECT_TRUE(WaitUntil([&] { return FocusOf(o.main) == next; })) << "Shift+Tab order";
    }
    SaveScreenshot(L"policy-greyed-window.bmp");
}

// An installer's close while a policy decides: the restart line carries the
// person's own choices, marked as theirs, and the copy it starts keeps them
// under the policy instead of refusing them.
TEST_F(Policies, TheRestartLineCarriesThePersonsOwnChoices) {
    Process* p = nullptr;
    const Options o = StartShown(p);
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitStarted(*p));
    Choose(o, /*forbid=*/true, /*notice=*/false);
    Set({kUser, L"Forbid", 0});
    Set({kUser, L"Notice", 1});
    ASSERT_EQ(WaitShown(o, {false, true, true, true}), (Shown{false, true, true, true}));

    const size_t since = WineTraceSize();
    EXPECT_EQ(QueryEndSession(p->Id(), ENDSESSION_CLOSEAPP).answer, 1);
    EXPECT_EQ(p->WaitExit(), 0u) << "the copy did not close for the installer";
    const std::string line = RegisteredLine(since);
    EXPECT_EQ(line, "/show /own /forbid /nonotice");

    Process* again = nullptr;
    const Options back = StartShown(again, std::wstring(line.begin(), line.end()));
    ASSERT_TRUE(back.main) << "the restart was refused";
    EXPECT_EQ(WaitShown(back, {false, true, true, true}), (Shown{false, true, true, true}));
    RegDeleteKeyW(kUser, kKey);
    EXPECT_EQ(WaitShown(back, {true, false, false, false}), (Shown{true, false, false, false}))
        << "the person's own choices did not come back";
}
