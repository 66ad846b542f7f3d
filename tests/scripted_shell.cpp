// Built into a test copy of the program only, in place of the notification
// area. It answers as Microsoft documents the shell of the Windows that Wine
// reports, and has Wine's own carry out what it takes:
// - the layouts of the structure that Windows knows: up to XP's on Windows
//   XP, which refuses a larger one, Vista's too from Vista on;
// - the versions of the notifications it knows (3 on XP, 4 from Vista on), no
//   higher than ORVANNE_SHELL_VERSION where that is given ("3": version 4 is
//   refused, "0": every version is); a version it does not take is refused;
// - at version 4 the standard tip shows only for an icon whose last add or
//   change asked for it (NIF_SHOWTIP, which only Vista's layout carries).
//   Wine's shell shows it always, so it is handed an empty tip meanwhile.
// Its answers to adding and changing the icon follow a script from the
// environment, ORVANNE_SHELL_SCRIPT, one comma-separated answer a call:
//   ok    the shell's own answer
//   late  carried out, but reported as timed out
//   lost  not carried out, and reported as timed out
// Past its end, every call is ok. Removing the icon and asking for the focus
// always reach the shell.
// Each call is written to the file ORVANNE_SHELL_LOG names, where given, one
// line a call: the message, the layout (v1, v2, v3, vista or other), the
// flags in hex, the version asked for, and 1 if the answer was yes, else 0.
#include <windows.h>
#include <shellapi.h>

namespace {

// The structure as Vista and later know it; the headers of an XP build stop
// at XP's layout.
struct VistaData : NOTIFYICONDATAW {
    HICON balloonIcon;
};
constexpr DWORD kVistaSize = sizeof(VistaData);
static_assert(kVistaSize == sizeof(NOTIFYICONDATAW) + sizeof(HICON), "Vista's layout");
constexpr UINT kShowTip = 0x80;  // NIF_SHOWTIP

// A call's structure, whatever its layout, with room for Vista's.
VistaData CopyOf(const NOTIFYICONDATAW& data) {
    VistaData copy{};
    CopyMemory(&copy, &data, data.cbSize < kVistaSize ? data.cbSize : kVistaSize);
    return copy;
}

const char* Layout(DWORD size) {
    if (size == NOTIFYICONDATAW_V1_SIZE) return "v1";
    if (size == NOTIFYICONDATAW_V2_SIZE) return "v2";
    if (size == sizeof(NOTIFYICONDATAW)) return "v3";
    if (size == kVistaSize) return "vista";
    return "other";
}

struct Shell {
    wchar_t script[256] = {};
    int at = 0;
    UINT highest = 0;  // the highest version taken
    bool vista = false;
    wchar_t log[MAX_PATH] = {};
    // The icon as the shell holds it.
    UINT version = 0;
    bool showTip = true;
    wchar_t tip[128] = {};
};

Shell& Get() {
    static Shell shell;
    static bool read = false;
    if (!read) {
        read = true;
        GetEnvironmentVariableW(L"ORVANNE_SHELL_SCRIPT", shell.script, 256);
        GetEnvironmentVariableW(L"ORVANNE_SHELL_LOG", shell.log, MAX_PATH);
        shell.vista = LOBYTE(LOWORD(GetVersion())) >= 6;
        shell.highest = shell.vista ? 4 : 3;
        wchar_t version[8] = {};
        if (GetEnvironmentVariableW(L"ORVANNE_SHELL_VERSION", version, 8) && version[0] >= L'0' &&
            static_cast<UINT>(version[0] - L'0') < shell.highest)
            shell.highest = version[0] - L'0';
    }
    return shell;
}

void Log(const Shell& shell, DWORD message, const NOTIFYICONDATAW& data, BOOL done) {
    if (!shell.log[0]) return;
    HANDLE file = CreateFileW(shell.log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char line[64];
    const int n = wsprintfA(line, "%lu %s %x %u %d\r\n", message, Layout(data.cbSize), data.uFlags,
                            message == NIM_SETVERSION ? data.uVersion : 0u, done ? 1 : 0);
    DWORD written = 0;
    WriteFile(file, line, n, &written, nullptr);
    CloseHandle(file);
}

bool TipHidden(const Shell& shell) { return shell.version >= 4 && !shell.showTip; }

// Carries out an add or a change with the tip the person is to see.
BOOL Forward(const Shell& shell, DWORD message, const NOTIFYICONDATAW& data) {
    VistaData forwarded = CopyOf(data);
    forwarded.uFlags |= NIF_TIP;
    lstrcpyW(forwarded.szTip, TipHidden(shell) ? L"" : shell.tip);
    return Shell_NotifyIconW(message, &forwarded);
}

BOOL Answer(Shell& shell, DWORD message, PNOTIFYICONDATAW data) {
    const DWORD size = data->cbSize;
    if (size != NOTIFYICONDATAW_V1_SIZE && size != NOTIFYICONDATAW_V2_SIZE &&
        size != sizeof(NOTIFYICONDATAW) && !(shell.vista && size == kVistaSize))
        return FALSE;
    if (message == NIM_DELETE || message == NIM_SETFOCUS) return Shell_NotifyIconW(message, data);
    if (message == NIM_SETVERSION) {
        if (data->uVersion > shell.highest || !Shell_NotifyIconW(message, data)) return FALSE;
        const bool hidden = TipHidden(shell);
        shell.version = data->uVersion;
        if (hidden != TipHidden(shell)) {
            VistaData tip = CopyOf(*data);
            tip.uFlags = 0;
            Forward(shell, NIM_MODIFY, tip);
        }
        return TRUE;
    }
    wchar_t answer[8] = {};
    for (int n = 0; shell.script[shell.at] && shell.script[shell.at] != L','; ++shell.at)
        if (n < 7) answer[n++] = shell.script[shell.at];
    if (shell.script[shell.at] == L',') ++shell.at;
    if (lstrcmpW(answer, L"lost") == 0) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    // The icon as it is once this is done.
    const Shell before = shell;
    if (message == NIM_ADD) shell.version = 0;
    if (data->uFlags & NIF_TIP) lstrcpynW(shell.tip, data->szTip, 128);
    shell.showTip = size == kVistaSize && (data->uFlags & kShowTip);
    const BOOL result = Forward(shell, message, *data);
    if (!result) shell = before;
    if (lstrcmpW(answer, L"late") != 0) return result;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
}

}  // namespace

BOOL WINAPI ScriptedShellNotifyIcon(DWORD message, PNOTIFYICONDATAW data) {
    Shell& shell = Get();
    const BOOL done = Answer(shell, message, data);
    const DWORD error = GetLastError();
    Log(shell, message, *data, done);
    SetLastError(error);
    return done;
}
