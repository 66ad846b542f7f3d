// A console a person types in: "interrupt.exe EVENT COMMAND..." runs COMMAND
// in a console of its own and, once EVENT is set, presses Ctrl+C and then
// Ctrl+Break there, for every program in that console; it ends with COMMAND's
// exit code.
#include <windows.h>

namespace {

// This console's own keys are not for it. A handler, not the ignore flag,
// which COMMAND would inherit.
BOOL WINAPI Ignore(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

const wchar_t* SkipWord(const wchar_t* p) {
    const bool quoted = *p == L'"';
    if (quoted) ++p;
    while (*p && (quoted ? *p != L'"' : *p != L' ')) ++p;
    if (quoted && *p) ++p;
    while (*p == L' ') ++p;
    return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 100;
    HANDLE press = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (!press) return 101;
    FreeConsole();
    if (!AllocConsole()) return 102;
    SetConsoleCtrlHandler(Ignore, TRUE);
    wchar_t command[32768];
    lstrcpynW(command, SkipWord(SkipWord(GetCommandLineW())), 32768);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 103;
    CloseHandle(pi.hThread);
    const HANDLE waits[] = {pi.hProcess, press};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 104;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
