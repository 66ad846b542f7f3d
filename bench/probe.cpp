// Measures tray programs under Wine, from outside, the way the shell meets
// them: start-up until window and tray icon are there, until the window is
// painted as a person sees it, settled memory, and the round trip of the
// session-end query while shutting down is forbidden.
//
//   probe [--rounds N] [--sends N] [--tray-wait MS] LABEL=EXE...
//
// The programs take turns, round by round, after one unrecorded warm-up run
// each. Every figure is a line "LABEL ROUND NAME VALUE"; lines starting with
// '#' are notes.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t kForbidText[] = L"禁止关闭/重启计算机";

struct Target {
    std::string label;
    std::wstring exe;
};

struct Options {
    int rounds = 7;
    int sends = 201;
    DWORD trayWaitMs = 5000;
    std::vector<Target> targets;
};

double Now() {
    static const double ticksPerMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart / ticksPerMs;
}

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    int n = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, n > 0 ? n : 0);
}

// The program's main window is what a person sees: visible, with a caption
// and an area. It may be owned, by a hidden or empty application window.
//
// Tray icons under Wine's desktop are drawn by explorer, not windows of their
// own, but explorer gives each displayed icon a tooltip window owned by
// Shell_TrayWnd. It is created while explorer handles NIM_ADD, before
// Shell_NotifyIconW returns, and destroyed with the icon, so a new one is the
// icon being added. Only one program is measured at a time.
struct Scan {
    DWORD pid = 0;
    HWND tray = nullptr;
    HWND main = nullptr;
    std::set<HWND> trayTips;
};

Scan ScanWindows(DWORD pid, HWND tray) {
    Scan s;
    s.pid = pid;
    s.tray = tray;
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto& s = *reinterpret_cast<Scan*>(lp);
            HWND owner = GetWindow(hwnd, GW_OWNER);
            if (s.tray && owner == s.tray) {
                if (ClassOf(hwnd) == L"tooltips_class32") s.trayTips.insert(hwnd);
                return TRUE;
            }
            DWORD p = 0;
            GetWindowThreadProcessId(hwnd, &p);
            RECT r = {};
            if (p == s.pid && !s.main && IsWindowVisible(hwnd) &&
                (GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION &&
                GetWindowRect(hwnd, &r) && r.right > r.left && r.bottom > r.top)
                s.main = hwnd;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s;
}

HWND FindChildByText(HWND parent, const wchar_t* text) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t buffer[256] = {};
        DWORD_PTR n = 0;
        SendMessageTimeoutW(c, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 5000, &n);
        if (wcscmp(buffer, text) == 0) return c;
        if (HWND deeper = FindChildByText(c, text)) return deeper;
    }
    return nullptr;
}

std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string EnvValue(const std::string& environment, const std::string& name) {
    std::istringstream in(environment);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return {};
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(base.begin(), base.end(), base.begin(), ::tolower);
    return base;
}

// Every Windows process under Wine is a Linux process whose argv[0] is its
// executable. Other Wine prefixes may run the same executable at the same
// time (the tests do), so the prefix in its environment must match ours too.
// Z: is the Linux root, so /proc is readable from here.
long LinuxPid(const std::wstring& exe) {
    static const std::string prefix = EnvValue(ReadAll(L"Z:\\proc\\self\\environ"), "WINEPREFIX");
    const std::string wanted = BaseName(Narrow(exe));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    long result = 0;
    do {
        wchar_t* end = nullptr;
        long pid = wcstol(found.cFileName, &end, 10);
        if (pid <= 0 || *end) continue;
        const std::wstring dir = L"Z:\\proc\\" + std::wstring(found.cFileName);
        std::string cmdline = ReadAll(dir + L"\\cmdline");
        if (BaseName(cmdline.c_str()) != wanted) continue;
        if (EnvValue(ReadAll(dir + L"\\environ"), "WINEPREFIX") != prefix) continue;
        result = pid;
        break;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return result;
}

long VmRssKb(long pid) {
    std::istringstream in(ReadAll(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\status"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// What the screen shows of the window, frame and caption included, as a hash
// of its pixels and place; 0 when it cannot be read.
unsigned long long ScreenHash(HWND hwnd) {
    RECT r = {};
    if (!GetWindowRect(hwnd, &r) || r.right <= r.left || r.bottom <= r.top) return 0;
    const int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    unsigned long long hash = 0;
    if (dc && bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        if (BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY)) {
            GdiFlush();
            hash = 1469598103934665603ull;
            auto mix = [&](unsigned long long v) { hash = (hash ^ v) * 1099511628211ull; };
            mix(static_cast<unsigned>(r.left));
            mix(static_cast<unsigned>(r.top));
            mix(static_cast<unsigned>(width));
            mix(static_cast<unsigned>(height));
            const DWORD* p = static_cast<const DWORD*>(bits);
            for (long i = 0, n = static_cast<long>(width) * height; i < n; ++i) mix(p[i] & 0xFFFFFF);
        }
        SelectObject(dc, old);
    }
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return hash;
}

SIZE_T WorkingSet(HANDLE process) {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(process, &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
}

void Print(const Target& t, int round, const char* name, double value, int decimals = 1) {
    if (round == 0) return;  // warm-up
    printf("%s %d %s %.*f\n", t.label.c_str(), round, name, decimals, value);
}

void PrintNa(const Target& t, int round, const char* name) {
    if (round == 0) return;
    printf("%s %d %s n/a\n", t.label.c_str(), round, name);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2]
                                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A refusal notice is a message box of the program's own; it must go before
// the window can close cleanly. Returns how many there were.
int CloseNotices(DWORD pid) {
    struct Ctx {
        DWORD pid;
        int closed;
    } ctx{pid, 0};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto& c = *reinterpret_cast<Ctx*>(lp);
            DWORD p = 0;
            GetWindowThreadProcessId(hwnd, &p);
            if (p == c.pid && ClassOf(hwnd) == L"#32770") {
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
                ++c.closed;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.closed;
}

// One run of one program; round 0 is the warm-up and prints no figures.
void Run(const Target& t, int round, const Options& o, HWND tray) {
    const std::set<HWND> before = ScanWindows(0, tray).trayTips;

    std::wstring commandLine = L"\"" + t.exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const double start = Now();
    if (!CreateProcessW(t.exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
        printf("# %s: cannot start (error %lu)\n", t.label.c_str(), GetLastError());
        return;
    }
    CloseHandle(pi.hThread);

    // Polled, so that nothing is hooked into the program or explorer. A 1 ms
    // poll costs the program little and resolves start-up well.
    //
    // Painted: since when the screen has shown the window as it then stays,
    // caption, frame and content: what a person sees once start-up is over.
    // The picture counts as final once it has not changed for kSettledMs
    // while the program waits for input.
    constexpr double kSettledMs = 500;
    HWND main = nullptr;
    double windowAt = 0, trayAt = 0, paintedAt = 0;
    unsigned long long picture = 0;
    bool settled = false;
    for (;;) {
        Scan s = ScanWindows(pi.dwProcessId, tray);
        const double now = Now();
        if (!main && s.main) {
            main = s.main;
            windowAt = now;
        }
        if (!trayAt)
            for (HWND tip : s.trayTips)
                if (!before.count(tip)) trayAt = now;
        if (main && !settled) {
            const unsigned long long seen = ScreenHash(main);
            if (seen != picture || !seen) {
                picture = seen;
                paintedAt = now;
            } else if (now - paintedAt > kSettledMs &&
                       WaitForInputIdle(pi.hProcess, 0) == 0) {
                settled = true;
            }
        }
        if (main && settled && (trayAt || !tray || now - windowAt > o.trayWaitMs)) break;
        if (now - start > 30000 || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
        Sleep(1);
    }
    if (!main) {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(pi.hProcess, &code);
        if (code == STILL_ACTIVE)
            printf("# %s: no visible window within 30 s\n", t.label.c_str());
        else
            printf("# %s: exited with %lu before showing a window\n", t.label.c_str(), code);
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        return;
    }
    if (round == 1) printf("# %s: main window class %s\n", t.label.c_str(), Narrow(ClassOf(main)).c_str());
    Print(t, round, "window_ms", windowAt - start);
    if (settled)
        Print(t, round, "painted_ms", paintedAt - start);
    else
        PrintNa(t, round, "painted_ms");
    if (trayAt) {
        Print(t, round, "tray_ms", trayAt - start);
        Print(t, round, "startup_ms", std::max(windowAt, trayAt) - start);
    } else {
        PrintNa(t, round, "tray_ms");
        PrintNa(t, round, "startup_ms");
    }

    // Settled memory: idle first, then a message through its window so that
    // everything queued at start-up has been handled, then sample until two
    // readings 50 ms apart agree (late paints still touch pages after idle).
    WaitForInputIdle(pi.hProcess, 5000);
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    SIZE_T ws = WorkingSet(pi.hProcess);
    for (int i = 0; i < 40; ++i) {
        Sleep(50);
        SIZE_T next = WorkingSet(pi.hProcess);
        if (next == ws) break;
        ws = next;
    }
    Print(t, round, "working_set_kb", ws / 1024.0, 0);
    const long linuxPid = LinuxPid(t.exe);
    if (round == 1)
        printf("# %s: windows pid %lu, linux pid %ld\n", t.label.c_str(), pi.dwProcessId, linuxPid);
    // Wine's server reads the working set from this same VmRSS line, so the
    // two agreeing also confirms the right process was found.
    if (linuxPid)
        Print(t, round, "rss_kb", VmRssKb(linuxPid), 0);
    else
        PrintNa(t, round, "rss_kb");

    // Forbid, as a person would, where the program offers the choice; the
    // floor refuses always.
    if (HWND forbid = FindChildByText(main, kForbidText)) {
        SendMessageTimeoutW(forbid, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
        DWORD_PTR state = 0;
        SendMessageTimeoutW(forbid, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
        if (state != BST_CHECKED) printf("# %s: forbid button did not take\n", t.label.c_str());
    } else if (round == 1) {
        printf("# %s: no forbid button, queried as it is\n", t.label.c_str());
    }
    std::vector<double> trips;
    bool allRefused = true;
    for (int i = 0; i <= o.sends; ++i) {
        DWORD_PTR answer = 1;
        const double sent = Now();
        LRESULT ok = SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000,
                                         &answer);
        const double back = Now();
        if (!ok || answer) allRefused = false;
        if (i) trips.push_back((back - sent) * 1000.0);  // the first one pays for paging in
    }
    Print(t, round, "query_us", Median(trips));
    Print(t, round, "query_refused", allRefused ? 1 : 0, 0);

    if (CloseNotices(pi.dwProcessId) && round == 1)
        printf("# %s: its refusal notice was up during the queries\n", t.label.c_str());
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
        printf("# %s: did not close on WM_CLOSE, terminated\n", t.label.c_str());
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    CloseHandle(pi.hProcess);
    fflush(stdout);
}

bool ParseArgs(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--rounds" && i + 1 < argc) {
            o.rounds = _wtoi(argv[++i]);
        } else if (a == L"--sends" && i + 1 < argc) {
            o.sends = _wtoi(argv[++i]);
        } else if (a == L"--tray-wait" && i + 1 < argc) {
            o.trayWaitMs = _wtoi(argv[++i]);
        } else if (size_t eq = a.find(L'='); eq != std::wstring::npos && eq > 0) {
            o.targets.push_back({Narrow(a.substr(0, eq)), a.substr(eq + 1)});
        } else {
            return false;
        }
    }
    return !o.targets.empty() && o.rounds > 0 && o.sends > 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        fprintf(stderr, "usage: probe [--rounds N] [--sends N] [--tray-wait MS] LABEL=EXE...\n");
        return 2;
    }
    // The pointer rests in a corner, away from every window: over a control
    // that tracks it, Wine would check for its leaving every 10 ms.
    SetCursorPos(0, 0);
    // The taskbar belongs to the desktop process, which may still be coming up.
    HWND tray = nullptr;
    for (int i = 0; i < 500 && !(tray = FindWindowW(L"Shell_TrayWnd", nullptr)); ++i) Sleep(20);
    if (!tray) printf("# no taskbar: tray icons cannot be observed, start-up is the window only\n");

    for (int round = 0; round <= o.rounds; ++round)
        for (const Target& t : o.targets) Run(t, round, o, tray);
    return 0;
}
