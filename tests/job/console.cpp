// A console a person reads: "console.exe OUTFILE COMMAND..." runs COMMAND in
// a console of its own, nothing redirected, and once it has ended writes what
// the console shows to OUTFILE (UTF-8, a line for each row up to the cursor,
// blanks at the ends of rows cut); it ends with COMMAND's exit code.
#include <windows.h>

namespace {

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
    FreeConsole();
    if (!AllocConsole()) return 102;
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Wide enough that a line of JSON stays on one row.
    const COORD size = {1000, 200};
    if (screen == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(screen, size)) return 103;
    wchar_t command[32768];
    lstrcpynW(command, SkipWord(SkipWord(GetCommandLineW())), 32768);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 104;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 105;
    GetExitCodeProcess(pi.hProcess, &code);

    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 106;
    HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 107;
    static wchar_t row[1000];
    static char bytes[4000];
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, row, info.dwSize.X, {0, y}, &read)) return 108;
        while (read > 0 && row[read - 1] == L' ') --read;
        row[read++] = L'\n';
        const int n = WideCharToMultiByte(CP_UTF8, 0, row, static_cast<int>(read), bytes, sizeof bytes,
                                          nullptr, nullptr);
        DWORD written = 0;
        WriteFile(out, bytes, static_cast<DWORD>(n), &written, nullptr);
    }
    CloseHandle(out);
    return static_cast<int>(code);
}
