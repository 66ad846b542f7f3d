// A console a person types in: "interrupt.exe EVENT KEY COMMAND..." runs
// COMMAND in a console of its own and, once EVENT is set, presses KEY there
// (c: Ctrl+C, break: Ctrl+Break), for every program in that console; it ends
// with COMMAND's exit code.
//
// Ctrl+Break is delivered as Windows delivers it: in each process attached to
// the console, a new thread at kernel32's CtrlRoutine, given the event. Wine's
// own Ctrl+Break never reaches a program's handlers. CtrlRoutine lies at the
// same address in every process of one bitness; a process of the other
// bitness is reached through this program's other build, beside it as
// interrupt32.exe: "interrupt32.exe /break PID" delivers into that one process
// and ends with 0 once its handlers have run.
#include <windows.h>
#include <psapi.h>
#include <stdlib.h>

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

bool Is32Bit(HANDLE process) {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(process, &wow64)) return false;
#ifdef _WIN64
    return wow64;
#else
    return true;
#endif
}

// The base of the module named `name` in `process`, or null.
HMODULE ModuleIn(HANDLE process, const wchar_t* name) {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &bytes)) return nullptr;
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t base[MAX_PATH];
        if (GetModuleBaseNameW(process, modules[i], base, MAX_PATH) && lstrcmpiW(base, name) == 0)
            return modules[i];
    }
    return nullptr;
}

// Ctrl+Break in one process of this build's bitness: 0 once its handlers have run.
DWORD BreakIn(DWORD pid) {
    // kernel32 forwards CtrlRoutine to the module that holds it (kernelbase
    // since Windows 7): that module must sit where it sits here.
    auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    HMODULE holder = nullptr;
    wchar_t holderName[MAX_PATH];
    if (!routine ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(routine), &holder) ||
        !GetModuleBaseNameW(GetCurrentProcess(), holder, holderName, MAX_PATH))
        return 110;
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                                 FALSE, pid);
    if (!process) return 111;
    DWORD result = 112;
    if (ModuleIn(process, holderName) == holder) {
        HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                           reinterpret_cast<void*>(CTRL_BREAK_EVENT), 0, nullptr);
        result = 113;
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            result = 0;
        }
    }
    CloseHandle(process);
    return result;
}

#ifdef _WIN64
// A 32-bit process, through the 32-bit build beside this one.
DWORD BreakIn32BitProcess(DWORD pid) {
    wchar_t line[MAX_PATH + 32];
    const DWORD n = GetModuleFileNameW(nullptr, line + 1, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 120;
    line[0] = L'"';
    wchar_t* name = line + n + 1;
    while (name > line + 1 && name[-1] != L'\\') --name;
    wsprintfW(name, L"interrupt32.exe\" /break %lu", static_cast<unsigned long>(pid));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 121;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 122;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}
#endif

// Ctrl+Break for every other process in this console; 0 when each had it.
DWORD PressBreak() {
    DWORD pids[64];
    const DWORD count = GetConsoleProcessList(pids, 64);
    if (count == 0 || count > 64) return 130;
    DWORD result = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (pids[i] == GetCurrentProcessId()) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pids[i]);
        if (!process) return 131;
        const bool other = Is32Bit(process) != Is32Bit(GetCurrentProcess());
        CloseHandle(process);
#ifdef _WIN64
        const DWORD delivered = other ? BreakIn32BitProcess(pids[i]) : BreakIn(pids[i]);
#else
        const DWORD delivered = other ? 132 : BreakIn(pids[i]);
#endif
        if (delivered) result = delivered;
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && lstrcmpW(argv[1], L"/break") == 0)
        return static_cast<int>(BreakIn(static_cast<DWORD>(_wtoi(argv[2]))));
    if (argc < 4) return 100;
    HANDLE press = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (!press) return 101;
    const bool ctrlBreak = lstrcmpW(argv[2], L"break") == 0;
    if (!ctrlBreak && lstrcmpW(argv[2], L"c") != 0) return 100;
    FreeConsole();
    if (!AllocConsole()) return 102;
    SetConsoleCtrlHandler(Ignore, TRUE);
    wchar_t command[32768];
    lstrcpynW(command, SkipWord(SkipWord(SkipWord(GetCommandLineW()))), 32768);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 103;
    CloseHandle(pi.hThread);
    const HANDLE waits[] = {pi.hProcess, press};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!ctrlBreak)
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        else if (const DWORD failed = PressBreak())
            return static_cast<int>(failed);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 104;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
