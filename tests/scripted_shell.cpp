// Built into a test copy of the program only, in place of the notification
// area: its answers to adding and changing the icon follow a script from the
// environment, ORVANNE_SHELL_SCRIPT, one comma-separated answer a call:
//   ok    the shell's own answer
//   late  carried out, but reported as timed out
//   lost  not carried out, and reported as timed out
// Removing the icon, and asking for a version of the notifications or for the
// focus, always reach the shell. Past its end, every call is ok.
#include <windows.h>
#include <shellapi.h>

BOOL WINAPI ScriptedShellNotifyIcon(DWORD message, PNOTIFYICONDATAW data) {
    static wchar_t script[256];
    static int at = -1;
    if (at < 0) {
        GetEnvironmentVariableW(L"ORVANNE_SHELL_SCRIPT", script, 256);
        at = 0;
    }
    if (message == NIM_DELETE || message == NIM_SETVERSION || message == NIM_SETFOCUS)
        return Shell_NotifyIconW(message, data);
    wchar_t answer[8] = {};
    for (int n = 0; script[at] && script[at] != L','; ++at)
        if (n < 7) answer[n++] = script[at];
    if (script[at] == L',') ++at;
    const bool lost = lstrcmpW(answer, L"lost") == 0;
    const BOOL result = lost ? FALSE : Shell_NotifyIconW(message, data);
    if (!lost && lstrcmpW(answer, L"late") != 0) return result;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
}
