#include "Unit_HandOver.h"

#include <windows.h>

#include "ui/form.h"
#include "ui/handles.h"

namespace {

constexpr wchar_t kTitle[] = L"Orvanne";
constexpr int kBadInput = 2;
// Long enough for a copy to start on a loaded machine.
constexpr DWORD kFindCopyMs = 30000;

// Short lines: a message box is narrow, and its font is not fixed-width.
constexpr wchar_t kHelpText[] =
    L"Talvix.exe [开关 switches]\n"
    L"\n"
    L"/forbid  选择\"禁止关闭/重启计算机\" (forbid)\n"
    L"/allow  选择\"允许关闭/重启计算机\" (allow)\n"
    L"/tray  只留托盘图标 (tray only)\n"
    L"/show  显示窗口 (show the window)\n"
    L"/notice  禁止时进行提示 (notice)\n"
    L"/nonotice  禁止时不提示 (no notice)\n"
    L"/while 程序 [参数...]\n"
    L"    运行程序, 其间禁止关闭计算机,\n"
    L"    结束后放行, 并返回它的退出码\n"
    L"    (refuse the end of the session\n"
    L"    while it runs; exit with its code)\n"
    L"/?  /help  本说明 (this help)\n"
    L"\n"
    L"开关不分大小写, 也可以用 - 开头。\n"
    L"程序已在运行时, 开关交给运行中的程序。\n"
    L"Any case, / or -. A running copy takes\n"
    L"the switches of a new start.";

void Show(const wchar_t* text, UINT icon) {
    MessageBoxW(nullptr, text, kTitle, MB_OK | icon | MB_SETFOREGROUND);
}

// The message for a problem, with the word it is about.
int Report(const wchar_t* chinese, const wchar_t* english, const wchar_t* word, int wordLength,
           const wchar_t* detail = L"") {
    wchar_t text[1024];
    wchar_t quoted[80];
    int n = 0;
    for (; n < wordLength && n + 1 < 80; ++n) quoted[n] = word[n];
    quoted[n] = L'\0';
    constexpr int size = sizeof text / sizeof text[0];
    int length = 0;
    const wchar_t* parts[] = {chinese, quoted, L"\n", english, quoted, L"\n", detail};
    for (const wchar_t* part : parts) length = AppendText(text, size, length, part);
    Show(text, MB_ICONERROR);
    return kBadInput;
}

bool CopyRunning() {
    ui::KernelHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kCopyMutexName));
    return static_cast<bool>(mutex);
}

// A copy of this program, hidden, to hold for /while.
bool StartCopy() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    wchar_t line[MAX_PATH + 16];
    int length = AppendText(line, MAX_PATH + 16, 0, L"\"");
    length = AppendText(line, MAX_PATH + 16, length, path);
    AppendText(line, MAX_PATH + 16, length, L"\" /tray");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(path, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// The running copy's answer, found among the windows of its class in this
// session; 0 while none answers. Other programs' windows of that class do not.
LRESULT SendToRunningCopy(const HandOver& handOver) {
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kMainFormClass, nullptr));) {
        if (handOver.switches & kShow) {
            // The person started this one: the copy may come to the front.
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            AllowSetForegroundWindow(process);
        }
        const LRESULT answer = ui::SendData(window, kHandOverTag, &handOver, sizeof handOver, 5000);
        if (answer == kHandOverTaken || answer == kHandOverRefused) return answer;
    }
    return 0;
}

// Waits for a copy that is starting; with `startOne`, starts one if none runs.
LRESULT Deliver(HandOver& handOver, bool startOne) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (const LRESULT answer = SendToRunningCopy(handOver)) return answer;
        if (startOne && !CopyRunning()) {
            if (!StartCopy()) return 0;
            handOver.switches |= kStartedCopy;
            startOne = false;
        }
        if (GetTickCount() - start > kFindCopyMs) return 0;
        Sleep(100);
    }
}

int CopyDidNotAnswer() {
    Show(L"正在运行的 Orvanne 没有回应, 开关没有交给它。\n"
         L"The running Orvanne did not answer; nothing was handed over.",
         MB_ICONERROR);
    return kBadInput;
}

// The program named first, found as the command prompt finds it: the current
// folder, then PATH. Never this program's own folder, which Windows would
// search first: a program put beside a downloaded Talvix.exe must not stand in.
bool FindProgram(const wchar_t* word, int length, wchar_t* path, DWORD size) {
    wchar_t name[MAX_PATH];
    if (length <= 0 || length >= MAX_PATH) return false;
    for (int i = 0; i < length; ++i) name[i] = word[i];
    name[length] = L'\0';
    wchar_t folders[32768];
    int n = AppendText(folders, 32768, 0, L".;");
    const DWORD got = GetEnvironmentVariableW(L"PATH", folders + n, 32768 - n);
    if (got >= static_cast<DWORD>(32768 - n)) folders[n] = L'\0';
    const DWORD found = SearchPathW(folders, name, L".exe", size, path, nullptr);
    return found > 0 && found < size;
}

int CannotStart(const wchar_t* word, int length, DWORD error) {
    wchar_t system[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   system, sizeof system / sizeof system[0], nullptr);
    Report(L"无法启动程序: ", L"Cannot start the program: ", word, length, system);
    return static_cast<int>(error);
}

}  // namespace

int ShowHelp() {
    Show(kHelpText, MB_ICONINFORMATION);
    return 0;
}

int ReportProblem(const Command& c) {
    switch (c.problem) {
        case Problem::UnknownSwitch:
            return Report(L"未知的开关: ", L"Unknown switch: ", c.word, c.wordLength,
                          L"/? 列出全部开关 (/? lists them all)");
        case Problem::NothingToHold:
            return Report(L"缺少要运行的程序: ", L"No program to run after ", c.word,
                          c.wordLength);
        case Problem::Conflict:
            return Report(L"与前面的开关矛盾: ", L"Conflicts with an earlier switch: ", c.word,
                          c.wordLength);
        case Problem::None:
            break;
    }
    return 0;
}

int HandOverSwitches(std::uint32_t switches) {
    HandOver handOver = {switches & kChoices, 0, 0, {}};
    return Deliver(handOver, /*startOne=*/false) == kHandOverTaken ? 0 : CopyDidNotAnswer();
}

int RunWhile(const Command& c) {
    int wordLength = 0;
    const wchar_t* word = FirstWord(c.program, &wordLength);
    // A bare name is looked up here; a path is the person's own choice.
    wchar_t program[MAX_PATH];
    const wchar_t* application = nullptr;
    bool bare = true;
    for (int i = 0; i < wordLength; ++i)
        if (word[i] == L'\\' || word[i] == L'/' || word[i] == L':') bare = false;
    if (bare) {
        if (!FindProgram(word, wordLength, program, MAX_PATH))
            return CannotStart(word, wordLength, ERROR_FILE_NOT_FOUND);
        application = program;
    }

    // The job shares the console of the batch file or prompt that started
    // this program, where there is one, instead of opening a window.
    AttachConsole(ATTACH_PARENT_PROCESS);
    // As long as a command line can be; CreateProcessW may write to it.
    wchar_t line[32768];
    AppendText(line, 32768, 0, c.program);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Suspended until the running copy holds for it: it never runs unguarded.
    if (!CreateProcessW(application, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi))
        return CannotStart(word, wordLength, GetLastError());
    ui::KernelHandle job(pi.hProcess), thread(pi.hThread);

    HandOver handOver = {c.switches & kChoices, pi.dwProcessId, GetCurrentProcessId(), {}};
    HoldName(c.program, handOver.name, kHoldNameMax);
    const LRESULT answer = Deliver(handOver, /*startOne=*/true);
    if (answer != kHandOverTaken) {
        TerminateProcess(job.get(), ERROR_CANCELLED);
        if (answer == kHandOverRefused) {
            Show(L"正在运行的 Orvanne 无法再多等一个程序, 该程序没有运行。\n"
                 L"The running Orvanne cannot hold for one more program; it was not run.",
                 MB_ICONERROR);
            return kBadInput;
        }
        return CopyDidNotAnswer();
    }
    ResumeThread(thread.get());
    DWORD code = ERROR_CANCELLED;
    if (WaitForSingleObject(job.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(job.get(), &code))
        code = GetLastError();
    return static_cast<int>(code);
}
