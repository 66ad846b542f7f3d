#include "Unit_HandOver.h"

#include <windows.h>

#include <utility>

#include "Unit_Function.h"
#include "Unit_Policy.h"
#include "ui/data.h"
#include "ui/form.h"
#include "ui/handles.h"
#include "ui/system.h"
#include "ui/text.h"
#include "texts.h"

namespace {

constexpr const wchar_t* kTitle = L"Orvanne";
constexpr int kBadInput = 2;

void Show(const wchar_t* text, UINT icon) {
    // The buttons in the face's language, where Windows has it.
    MessageBoxExW(nullptr, text, kTitle, MB_OK | icon | MB_SETFOREGROUND, ui::TextLanguage());
}

// One box saying what went wrong: `text`, then after a line break `detail`
// or, for an `error`, the system's own words for it.
int Fail(const wchar_t* text, DWORD error = 0, const wchar_t* detail = nullptr) {
    wchar_t message[1024];
    constexpr int size = sizeof message / sizeof message[0];
    int length = AppendText(message, size, 0, text);
    if (error || detail) {
        length = AppendText(message, size, length, L"\n");
        if (detail)
            AppendText(message, size, length, detail);
        else
            ui::SystemText(error, message + length, size - length);
    }
    Show(message, MB_ICONERROR);
    return kBadInput;
}

// The message for a problem, with the word it is about, and what Fail adds.
int Report(int id, const wchar_t* word, int wordLength, const wchar_t* detail, DWORD error = 0) {
    wchar_t text[1024];
    // The word runs on into the rest of the line: as much of it as fits.
    wchar_t quoted[80];
    lstrcpynW(quoted, word, wordLength < 80 ? wordLength + 1 : 80);
    AppendText(text, 1024, AppendText(text, 1024, 0, ui::Text(id)), quoted);
    return Fail(text, error, detail);
}

// Starts the program `application` (null: named first in `line`, which
// CreateProcessW may write to) in `folder` (null: this one's).
bool StartProcess(const wchar_t* application, wchar_t* line, DWORD flags, const wchar_t* folder,
                  PROCESS_INFORMATION& pi) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    return CreateProcessW(application, line, nullptr, nullptr, FALSE, flags, nullptr, folder, &si, &pi);
}

// A copy of this program, hidden, to hold for /while. It runs in its own
// folder, not the caller's: a USB stick the job ran from can still be ejected.
bool StartCopy() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    wchar_t folder[MAX_PATH];
    lstrcpyW(folder, path);
    for (DWORD i = n; i-- > 0;) {
        if (folder[i] == L'\\') {
            folder[i + 1] = L'\0';
            break;
        }
    }
    wchar_t line[MAX_PATH + 16];
    wsprintfW(line, L"\"%s\" /tray", path);
    PROCESS_INFORMATION pi;
    if (!StartProcess(path, line, 0, folder, pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

enum class Outcome {
    Taken,
    Refused,   // understood, not possible
    Locked,    // it asks for a choice that a policy decides otherwise
    Denied,    // Windows keeps a copy run as administrator from hearing this start
    Foreign,   // the name is another program's
    NoCopy,    // none runs: this start may be the copy
    NoAnswer,
};

struct Delivery {
    Outcome outcome;
    DWORD copy;  // the process that took it
};

// The running copy's answer, found among the windows of its class in this
// session. Other programs' windows of that class do not answer as it does.
Delivery SendToRunningCopy(const HandOver& handOver) {
    Delivery d = {Outcome::NoAnswer, 0};
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kMainFormClass, nullptr));) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // The person started this one: the copy may come to the front.
        if (handOver.switches & kShow) AllowSetForegroundWindow(process);
        LRESULT answer = 0;
        if (!ui::SendData(window, kHandOverTag, &handOver, sizeof handOver, 5000, &answer)) {
            if (GetLastError() == ERROR_ACCESS_DENIED) d.outcome = Outcome::Denied;
        } else if (answer == kHandOverTaken || answer == kHandOverRefused) {
            return {answer == kHandOverTaken ? Outcome::Taken : Outcome::Refused, process};
        } else if (answer == kHandOverLocked) {
            return {Outcome::Locked, process};
        }
    }
    return d;
}

// Waits for a copy that is starting; with `startOne`, starts one if none runs
// and says so in kStartedCopy, which every caller leaves clear.
Delivery Deliver(HandOver& handOver, bool startOne) {
    const DWORD start = GetTickCount();
    for (;;) {
        const Delivery d = SendToRunningCopy(handOver);
        if (d.outcome != Outcome::NoAnswer) return d;
        switch (CopyName()) {
            case NameState::Foreign:
                return {Outcome::Foreign, 0};
            case NameState::Free:
                // The copy started here may not have taken the name yet.
                if (handOver.switches & kStartedCopy) break;
                if (!startOne) return {Outcome::NoCopy, 0};
                if (!StartCopy()) return d;
                handOver.switches |= kStartedCopy;
                break;
            case NameState::Held:
                break;
        }
        if (GetTickCount() - start > kFindCopyMs) return d;
        Sleep(100);
    }
}

// Outcomes that leave nothing done, each in one box; `switches`: what was asked.
int Failure(Outcome outcome, std::uint32_t switches = 0) {
    if (outcome == Outcome::Locked) return ReportAgainstPolicy(switches);
    // In the order of Outcome.
    static constexpr unsigned char kTexts[] = {IDS_NO_ANSWER,     IDS_CANNOT_RUN_ONE_MORE, 0,
                                               IDS_COPY_ELEVATED, IDS_NAME_TAKEN,          IDS_NO_ANSWER,
                                               IDS_NO_ANSWER};
    return Fail(ui::Text(kTexts[static_cast<int>(outcome)]));
}

// The program named first, found as the command prompt finds it: the current
// folder, then PATH. Never this program's own folder, which Windows would
// search first: a program put beside a downloaded Talvix.exe must not stand in.
bool FindProgram(const wchar_t* word, int length, wchar_t* path, DWORD size) {
    wchar_t name[MAX_PATH];
    if (length <= 0 || length >= MAX_PATH) return false;
    lstrcpynW(name, word, length + 1);
    wchar_t folders[32768];
    lstrcpyW(folders, L".;");
    constexpr DWORD room = 32768 - 2;
    if (GetEnvironmentVariableW(L"PATH", folders + 2, room) >= room) folders[2] = L'\0';
    const DWORD found = SearchPathW(folders, name, L".exe", size, path, nullptr);
    return found > 0 && found < size;
}

// With /for or /until, when the hold ends: from the start, so that a copy
// that takes the hold again keeps the same end.
void SetEnd(HandOver& handOver, const Command& c) {
    if (!c.seconds && !c.until) return;
    const ULONGLONG ends = c.until ? c.until : UtcNow() + c.seconds * kTicksPerSecond;
    if (c.until) handOver.switches |= kEndsAtClock;
    handOver.endsLow = static_cast<std::uint32_t>(ends);
    handOver.endsHigh = static_cast<std::uint32_t>(ends >> 32);
}

// The file name of the program `process` runs (opened by OpenProcessToWait),
// as far as this start may read it.
void ProcessName(HANDLE process, DWORD pid, wchar_t* name, int size) {
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    using ImageFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);
    if (auto query = ui::SystemFunction<QueryFn>(L"kernel32.dll", "QueryFullProcessImageNameW")) {
        if (!query(process, 0, path, &length)) path[0] = L'\0';
    } else if (auto image = ui::SystemLibraryFunction<ImageFn>(L"psapi.dll",
                                                                "GetProcessImageFileNameW")) {
        if (!image(process, path, MAX_PATH)) path[0] = L'\0';
    }
    const wchar_t* file = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\') file = p + 1;
    wchar_t number[24];
    if (!*file) {
        wsprintfW(number, ui::Text(IDS_PROCESS_NUMBER), static_cast<unsigned long>(pid));
        file = number;
    }
    lstrcpynW(name, file, size);
}

// Fail, with `number` put into the text `id`.
int FailWith(int id, unsigned long number, DWORD error = 0) {
    wchar_t text[1024];
    wsprintfW(text, ui::Text(id), number);
    return Fail(text, error);
}

// A /pid that names no process this start can wait for.
int NoProcess(std::uint32_t pid, DWORD error) {
    return FailWith(error ? IDS_CANNOT_WAIT : IDS_PROCESS_ENDED, pid, error);
}

int CannotStart(const wchar_t* word, int length, DWORD error) {
    Report(IDS_CANNOT_START, word, length, nullptr, error);
    return static_cast<int>(error);
}

}  // namespace

namespace {

// What a valid value of the switch whose name starts with `first` looks like.
int BadValueDetail(wchar_t first) {
    // A letter in either case.
    switch (first | 0x20) {
        case L'p':
            return IDS_VALUE_PID;
        case L'h':
            return IDS_VALUE_HELD;
        case L'u':
            return IDS_VALUE_UNTIL;
        case L'l':
            return IDS_VALUE_LANG;
        default:
            return IDS_VALUE_FOR;
    }
}

}  // namespace

int ReportAgainstPolicy(std::uint32_t switches) {
    const Policy policy = ReadPolicy();
    const std::uint32_t against = AgainstPolicy(switches, policy);
    struct Line {
        unsigned char bit, value, text;
    };
    static constexpr Line kLines[] = {
        {kForbid, kPolicyForbid, IDS_POLICY_AGAINST_FORBID},
        {kAllow, kPolicyForbid, IDS_POLICY_AGAINST_ALLOW},
        {kNotice, kPolicyNotice, IDS_POLICY_AGAINST_NOTICE},
        {kNoNotice, kPolicyNotice, IDS_POLICY_AGAINST_NONOTICE},
    };
    wchar_t text[1024];
    constexpr int size = sizeof text / sizeof text[0];
    int length = 0;
    for (const Line& line : kLines) {
        if (!(against & line.bit)) continue;
        wchar_t name[96];
        PolicyValueName(policy, line.value, name, sizeof name / sizeof name[0]);
        const wchar_t* parts[] = {ui::Text(line.text), L"\n(", name, L")\n"};
        for (const wchar_t* part : parts) length = AppendText(text, size, length, part);
    }
    // The running copy may read a policy of its user's that this start does not.
    if (!length)
        length = AppendText(text, size, 0, ui::Text(IDS_POLICY_OF_COPY));
    AppendText(text, size, length, ui::Text(IDS_POLICY_NOTHING_DONE));
    return Fail(text);
}

NameState CopyName() {
    ui::KernelHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kCopyMutexName));
    if (mutex) return NameState::Held;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return NameState::Free;
        case ERROR_INVALID_HANDLE:
            // An object of another kind: no copy of ours made it.
            return NameState::Foreign;
        default:
            // ERROR_ACCESS_DENIED: a copy run with higher rights.
            return NameState::Held;
    }
}

int ShowHelp() {
    Show(ui::Text(IDS_HELP), MB_ICONINFORMATION);
    return 0;
}

int ReportProblem(const Command& c) {
    // In the order of Problem.
    static constexpr unsigned char kTexts[] = {0, IDS_UNKNOWN_SWITCH, IDS_NOTHING_TO_HOLD, IDS_CONFLICT,
                                               IDS_BAD_VALUE, IDS_WITHOUT_STATUS};
    const wchar_t* detail = L"";
    if (c.problem == Problem::UnknownSwitch) detail = ui::Text(IDS_SWITCHES_HINT);
    if (c.problem == Problem::BadValue) detail = ui::Text(BadValueDetail(c.word[1]));
    return Report(kTexts[static_cast<int>(c.problem)], c.word, c.wordLength, detail);
}

namespace {

// What became of a start that found the copy's name taken (`error`: what
// creating it said): its exit code, or kNoCopy when none runs any more.
constexpr int kNoCopy = -1;

int HandToRunningCopy(std::uint32_t switches, DWORD error) {
    if (error == ERROR_INVALID_HANDLE) return Failure(Outcome::Foreign);
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return Fail(ui::Text(IDS_CANNOT_TAKE_NAME), error);
    // Without switches it still asks, to be sure that a copy holds the name.
    HandOver handOver = {switches & (kChoices | kFace), 0, 0, {}, 0, 0};
    const Outcome outcome = Deliver(handOver, /*startOne=*/false).outcome;
    switch (outcome) {
        case Outcome::Taken:
            return 0;
        case Outcome::NoCopy:
            return kNoCopy;
        case Outcome::Denied:
            // A copy runs, beyond this start's reach; a plain start asks nothing of it.
            return switches ? Failure(outcome) : 0;
        default:
            return Failure(outcome, switches);
    }
}

BOOL WINAPI IgnoreInterrupt(DWORD event) {
    // Ctrl+C and Ctrl+Break in the console are the job's to act on: this
    // process ends with the job, not before it. A handler, not the ignore
    // flag, which the job would inherit.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void GuardLost(const wchar_t* name) {
    // wsprintfW writes 1024 characters at most; the name is far shorter.
    wchar_t text[1024];
    wsprintfW(text, ui::Text(IDS_GUARD_LOST), name);
    Show(text, MB_ICONWARNING);
}

// Waits for the job. A copy that ends before it, unless the person chose to
// end it, gives way to another that takes the hold again: a close for an
// installer, a kill, a crash never leave the job unguarded.
DWORD WaitGuarded(HANDLE job, DWORD copy, HandOver& handOver, HANDLE released) {
    ui::KernelHandle holder(OpenProcess(SYNCHRONIZE, FALSE, copy));
    DWORD woke;
    for (;;) {
        const HANDLE waits[] = {job, holder.get()};
        woke = WaitForMultipleObjects(holder ? 2 : 1, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) break;
        holder.reset();
        if (released && WaitForSingleObject(released, 0) == WAIT_OBJECT_0) continue;
        // The hold alone: the choices were the person's to change meanwhile.
        handOver.switches &= kLetSleep | kEndsAtClock;
        const Delivery d = Deliver(handOver, /*startOne=*/true);
        if (d.outcome == Outcome::Taken)
            holder.reset(OpenProcess(SYNCHRONIZE, FALSE, d.copy));
        else
            GuardLost(handOver.name);
    }
    DWORD code;
    if (woke != WAIT_OBJECT_0 || !GetExitCodeProcess(job, &code)) code = GetLastError();
    return code;
}

}  // namespace

bool BecomeTheCopy(std::uint32_t switches, ui::KernelHandle& mutex, int* exitCode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE created = CreateMutexW(nullptr, TRUE, kCopyMutexName);
        const DWORD error = GetLastError();
        mutex.reset(created);
        if (created && error != ERROR_ALREADY_EXISTS) return true;
        // Closed before asking: a copy that is ending takes the name with it.
        mutex.reset();
        *exitCode = HandToRunningCopy(switches, error);
        if (*exitCode != kNoCopy) return false;
    }
    *exitCode = Failure(Outcome::NoAnswer);
    return false;
}

int RunWhile(const Command& c) {
    int wordLength = 0;
    const wchar_t* word = FirstWord(c.program, &wordLength);
    HandOver handOver = {c.switches & (kChoices | kFace | kLetSleep), 0, GetCurrentProcessId(), {}, 0, 0};
    // The hold goes by the program's file name. A bare name is looked up
    // here; a path is the person's own choice.
    wchar_t program[MAX_PATH];
    const wchar_t* application = nullptr;
    if (HoldName(c.program, handOver.name, kHoldNameMax) == word) {
        if (!FindProgram(word, wordLength, program, MAX_PATH))
            return CannotStart(word, wordLength, ERROR_FILE_NOT_FOUND);
        application = program;
    }

    // The job shares the console of the batch file or prompt that started
    // this program, where there is one, instead of opening a window.
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(IgnoreInterrupt, TRUE);
    wchar_t releaseName[40];
    ReleaseEventName(handOver.starter, releaseName, 40);
    const ui::KernelHandle released(CreateEventW(nullptr, TRUE, FALSE, releaseName));
    // As long as a command line can be; CreateProcessW may write to it.
    wchar_t line[32768];
    AppendText(line, 32768, 0, c.program);
    PROCESS_INFORMATION pi;
    // Suspended until the running copy holds for it: it never runs unguarded.
    if (!StartProcess(application, line, CREATE_SUSPENDED, nullptr, pi))
        return CannotStart(word, wordLength, GetLastError());
    ui::KernelHandle job(pi.hProcess), thread(pi.hThread);

    handOver.job = pi.dwProcessId;
    SetEnd(handOver, c);
    const Delivery d = Deliver(handOver, /*startOne=*/true);
    if (d.outcome != Outcome::Taken) {
        TerminateProcess(job.get(), ERROR_CANCELLED);
        return Failure(d.outcome, handOver.switches);
    }
    ResumeThread(thread.get());
    return static_cast<int>(WaitGuarded(job.get(), d.copy, handOver, released.get()));
}

namespace {

// A hold of a start that returns, to the running copy (started hidden if
// there is none); the exit code.
int HandHold(HandOver& handOver) {
    const Delivery d = Deliver(handOver, /*startOne=*/true);
    if (d.outcome == Outcome::Taken) return 0;
    if (d.outcome != Outcome::Refused) return Failure(d.outcome, handOver.switches);
    if (handOver.job && handOver.job == d.copy) return FailWith(IDS_IS_THE_COPY, handOver.job);
    return Fail(ui::Text(IDS_CANNOT_HOLD_ONE_MORE));
}

}  // namespace

int Hold(const Command& c) {
    HandOver handOver = {(c.switches & (kChoices | kFace | kLetSleep)) | kStartReturns, c.pid,
                         GetCurrentProcessId(), {}, 0, 0};
    // Open until the copy holds too: the id cannot pass to another process meanwhile.
    ui::KernelHandle process;
    if (c.pid) {
        // With the right to read its name, where this start has it.
        process.reset(OpenProcessToWait(c.pid));
        if (!process) process.reset(OpenProcess(SYNCHRONIZE, FALSE, c.pid));
        if (!process) return NoProcess(c.pid, GetLastError());
        if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return NoProcess(c.pid, 0);
        ProcessName(process.get(), c.pid, handOver.name, kHoldNameMax);
    }
    SetEnd(handOver, c);
    return HandHold(handOver);
}

void FindHeldAgain(const Command& c, HeldAgain& found) {
    const ULONGLONG now = UtcNow();
    // A forgotten hold still ends within a month, whatever a line says.
    const ULONGLONG latest = now + kLongestHoldSeconds * kTicksPerSecond;
    found.count = 0;
    for (int i = 0; i < c.heldCount; ++i) {
        const Held& held = c.held[i];
        HandOver& h = found.holds[found.count];
        h = {kStartReturns | (held.letSleep ? kLetSleep : 0u) | (held.clockEnd ? kEndsAtClock : 0u),
             held.pid, GetCurrentProcessId(), {}, 0, 0};
        if (held.ends) {
            // The time is up: nothing to hold for.
            if (held.ends <= now) continue;
            const ULONGLONG ends = held.ends < latest ? held.ends : latest;
            h.endsLow = static_cast<std::uint32_t>(ends);
            h.endsHigh = static_cast<std::uint32_t>(ends >> 32);
        }
        if (held.pid) {
            // Ended meanwhile, or its id now another's: nothing to hold for, and
            // nothing to say. A job that ended is no news to greet a restart with.
            ui::KernelHandle process(OpenProcessToWait(held.pid));
            if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT ||
                ProcessStarted(process.get()) != held.started)
                continue;
            ProcessName(process.get(), held.pid, h.name, kHoldNameMax);
            found.processes[found.count] = std::move(process);
        }
        ++found.count;
    }
}

int HandHeldAgain(HeldAgain& found) {
    for (int i = 0; i < found.count; ++i)
        if (const int code = HandHold(found.holds[i])) return code;
    return 0;
}
