/*
 * Drives a program under Wine from outside, through its windows, synthetic input, the pixels on
 * the screen and the lines of Wine's trace log. A Process holds a copy's handle; its id leads to
 * the top-level windows, and these to controls that are read by messages with a time limit and
 * clicked at screen positions. Waits for a visible effect poll through WaitUntil. Environment
 * variables name the executables and the lane's directory, which holds the log and the
 * screenshots. Tray icons and menu items are found by colour, so nothing may cover them.
 * RefusingShell puts a second taskbar window ahead of the shell's.
 */
#include "harness.h"

#include <shellapi.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

namespace harness {

// Tests the condition at least once and then about every 20 ms, so done must bear being called
// many times. The timeout does not cut short a call of done that is itself slow.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        // One last try after the deadline, for a condition that came true while this thread was
        // held up.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(20ms);
    }
}

namespace {

// A Unix path from the environment, as the Windows side sees it (drive Z:).
std::wstring UnixPathFromEnvironment(const wchar_t* name) {
    wchar_t value[1024] = {};
    // On success n leaves out the terminating null; for a value that does not fit it is the size
    // needed, 1024 or more. Such a value and an unset name both give an empty path, while
    // /tmp/a.exe gives Z:/tmp/a.exe.
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? L"Z:" + std::wstring(value, n) : std::wstring();
}

}  // namespace

std::wstring TalvixExe() {
    // Said once, as a copy made elsewhere (a signed release, say) may stand in.
    static const std::wstring exe = UnixPathFromEnvironment(L"TALVIX_EXE");
    // A static is initialised once, so the line is printed on the first call only, after exe has
    // its value.
    static const bool told = std::printf("program under test: %ls\n", exe.c_str()) > 0;
    (void)told;
    return exe;
}
std::wstring OtherHostsExe() { return UnixPathFromEnvironment(L"TALVIX_EXE_OTHER_HOSTS"); }
std::wstring NoBlockReasonExe() { return UnixPathFromEnvironment(L"TALVIX_EXE_NO_BLOCK_REASON"); }
std::wstring ScriptedShellExe() { return UnixPathFromEnvironment(L"TALVIX_EXE_SCRIPTED_SHELL"); }
std::wstring ScriptedLogExe() { return UnixPathFromEnvironment(L"TALVIX_EXE_SCRIPTED_LOG"); }
std::wstring ScriptedPowerExe() { return UnixPathFromEnvironment(L"TALVIX_EXE_SCRIPTED_POWER"); }

std::wstring LaneFile(const std::wstring& name) {
    return UnixPathFromEnvironment(L"ORVANNE_LANE_DIR") + L"/" + name;
}

std::wstring ArtifactPath(const std::wstring& fileName) { return LaneFile(L"artifacts/" + fileName); }

std::wstring UrlLog() { return LaneFile(L"opened-urls.log"); }

LANGID WindowsLanguage() { return GetUserDefaultUILanguage(); }

// Ends the program and not just the handle, also for one taken with Open, so the object must live
// as long as the copy is to run.
Process::~Process() { Kill(); }

// The source gives up its handle; otherwise its destructor would kill the process that has just
// moved here.
Process::Process(Process&& other) noexcept
    : handle_(other.handle_), id_(other.id_), startError_(other.startError_) {
    other.handle_ = nullptr;
}

Process& Process::operator=(Process&& other) noexcept {
    // Without this test a self-assignment would kill the process it is meant to keep.
    if (this != &other) {
        Kill();
        handle_ = other.handle_;
        id_ = other.id_;
        startError_ = other.startError_;
        other.handle_ = nullptr;
    }
    return *this;
}

std::wstring WineDebug(const std::wstring& channels) { return L"WINEDEBUG=" + channels; }

// Entries of environment have the form NAME=value and replace variables of the same name; the
// others are inherited. On failure the result has no handle, and startError_ tells why.
Process Process::Start(const std::wstring& exe, const std::wstring& arguments,
                       const std::vector<std::wstring>& environment,
                       const std::wstring& directory, int show) {
    // The quotes keep a path with spaces together as the program's first argument.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    std::wstring block;
    if (!environment.empty()) {
        auto replaced = [&](const wchar_t* v) {
            for (const std::wstring& e : environment) {
                // The length includes the equals sign, so A=1 replaces A but not AB. Each entry
                // must hold one: without it the length would be 0, and every variable would match.
                // Case is ignored, as Windows does for these names.
                const size_t name = e.find(L'=') + 1;
                if (_wcsnicmp(v, e.c_str(), name) == 0) return true;
            }
            return false;
        };
        wchar_t* own = GetEnvironmentStringsW();
        // The strings lie one after another, each with its own null, and an empty one ends the
        // list.
        for (const wchar_t* v = own; *v; v += wcslen(v) + 1)
            if (!replaced(v)) block.append(v).push_back(L'\0');
        FreeEnvironmentStringsW(own);
        for (const std::wstring& e : environment) block.append(e).push_back(L'\0');
        // The block needs this second null in a row to mark its end.
        block.push_back(L'\0');
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // A negative show leaves the flag unset, so no show state is handed to the program.
    if (show >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(show);
    }
    PROCESS_INFORMATION pi = {};
    Process p;
    // Under load Wine now and then loses a new process before any of its
    // code has run, and says ERROR_INTERNAL_ERROR: no fault of the program,
    // so it is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                           block.empty() ? nullptr : block.data(),
                           directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            p.handle_ = pi.hProcess;
            p.id_ = pi.dwProcessId;
            p.startError_ = 0;
            break;
        }
        p.startError_ = GetLastError();
        // Other errors are reported at once, since only this one is worth another attempt.
        if (p.startError_ != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "Wine lost a new process before it ran; starting it again\n");
    }
    return p;
}

Process Process::Open(DWORD id) {
    Process p;
    // Waiting needs SYNCHRONIZE, the exit code needs the query right, and Kill needs the right to
    // terminate.
    p.handle_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    if (p.handle_) p.id_ = id;
    else p.startError_ = GetLastError();
    return p;
}

bool Process::Running() const {
    // Asks the handle and not the exit code, because a program may itself exit with the value of
    // STILL_ACTIVE.
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

// True for a 32-bit program on a 64-bit Windows; TraceHandle chooses the width of its digits by
// this.
bool Process::Is32Bit() const {
    BOOL wow64 = FALSE;
    return handle_ && IsWow64Process(handle_, &wow64) && wow64;
}

// STILL_ACTIVE comes back on a timeout and without a handle, so a test that expects 0 also proves
// that the program ended in time.
DWORD Process::WaitExit(std::chrono::milliseconds timeout) const {
    DWORD code = STILL_ACTIVE;
    if (handle_ && WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) ==
                       WAIT_OBJECT_0)
        GetExitCodeProcess(handle_, &code);
    return code;
}

// May be called again, as the handle is null afterwards.
void Process::Kill() {
    if (!handle_) return;
    if (Running()) {
        TerminateProcess(handle_, 99);
        // TerminateProcess returns before the process is gone; this waits up to ten seconds for
        // its end.
        WaitForSingleObject(handle_, 10000);
    }
    CloseHandle(handle_);
    handle_ = nullptr;
}

// EnumWindows takes a plain function, so the pid and the list travel through the LPARAM. Hidden
// windows are included, and any window may be gone by the time the caller uses it.
std::vector<HWND> TopLevelWindows(DWORD pid) {
    struct Ctx {
        DWORD pid;
        std::vector<HWND> found;
    } ctx{pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == c->pid) c->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

// Direct children only, hidden ones too.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        found.push_back(c);
    return found;
}

// Sends the messages itself because GetWindowText does not fetch the text of a control in another
// process. The time limit keeps a hung program from hanging the tests.
std::wstring TextOf(HWND hwnd) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
    // One more than the length, for the null that WM_GETTEXT writes; the reply leaves the null
    // out, and the resize below drops it.
    std::wstring buffer(length + 1, L'\0');
    SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 5000, &length);
    buffer.resize(length);
    return buffer;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t buffer[256] = {};
    int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? n : 0);
}

// Searches depth first and returns the first exact match, visible or not. Every window passed on
// the way costs a round of messages to the program.
HWND ChildByText(HWND root, const std::wstring& text) {
    for (HWND child : Children(root)) {
        if (TextOf(child) == text) return child;
        if (HWND deeper = ChildByText(child, text)) return deeper;
    }
    return nullptr;
}

RECT ScreenRect(HWND hwnd) {
    RECT r = {};
    GetWindowRect(hwnd, &r);
    return r;
}

HWND MainWindow(DWORD pid) {
    for (HWND hwnd : TopLevelWindows(pid))
        if (ClassOf(hwnd) == L"TForm1") return hwnd;
    return nullptr;
}

// After a timeout this can still return a window that exists but is hidden; nullptr means that
// none was found.
HWND WaitMainWindow(const Process& p) {
    HWND main = nullptr;
    WaitUntil([&] {
        main = MainWindow(p.Id());
        return main && IsWindowVisible(main);
    });
    if (main) WaitStarted(p);
    return main;
}

bool WaitStarted(const Process& p) {
    const auto deadline = std::chrono::milliseconds(kDeadline);
    // The answer is 0 once the program waits for input with its startup done; a timeout or a
    // failure gives another value and so false.
    return WaitForInputIdle(p.Handle(), static_cast<DWORD>(deadline.count())) == 0;
}

// Message boxes and other dialogs share this system class, so any visible top-level dialog of the
// process counts.
std::vector<HWND> NoticeBoxes(DWORD pid) {
    std::vector<HWND> boxes;
    for (HWND hwnd : TopLevelWindows(pid))
        if (ClassOf(hwnd) == L"#32770" && IsWindowVisible(hwnd)) boxes.push_back(hwnd);
    return boxes;
}

// This is the system's class for popup menus; an open submenu is a window of its own and counts as
// well.
std::vector<HWND> OpenMenus(DWORD pid) {
    std::vector<HWND> menus;
    for (HWND hwnd : TopLevelWindows(pid))
        if (ClassOf(hwnd) == L"#32768" && IsWindowVisible(hwnd)) menus.push_back(hwnd);
    return menus;
}

std::vector<HWND> VisibleButtons(HWND box) {
    std::vector<HWND> buttons;
    for (HWND child : Children(box))
        if (ClassOf(child) == L"Button" && IsWindowVisible(child)) buttons.push_back(child);
    return buttons;
}

// Each round is a move, a press and a release. With 0 for down and up all three are plain moves,
// which is how TrayTip uses it.
void SendMouse(POINT screen, DWORD down, DWORD up, int times) {
    // Every event carries the position, so none depends on where the pointer was.
    const LONG x = screen.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    // Absolute positions run from 0 to 65535 across the screen: on one 768 pixels high, y 383
    // becomes 383 * 65535 / 767 = 32724.
    const LONG y = screen.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    std::vector<INPUT> inputs;
    for (int i = 0; i < times; ++i) {
        for (DWORD button : {DWORD(0), down, up}) {
            INPUT in = {};
            in.type = INPUT_MOUSE;
            in.mi.dx = x;
            in.mi.dy = y;
            in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | button;
            inputs.push_back(in);
        }
    }
    // One call for all events, so that no other input can come between them.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void ClickAt(POINT screen) { SendMouse(screen, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP); }

void Click(HWND hwnd) {
    RECT r = ScreenRect(hwnd);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Tests before the first click, so a state already reached is not clicked away. Each click gets
// ten seconds to take effect, because a second one sent too early could undo the first.
bool ClickUntil(POINT screen, const std::function<bool()>& done) {
    return WaitUntil([&] {
        if (done()) return true;
        ClickAt(screen);
        return WaitUntil(done, 10s);
    }, 3 * kDeadline);
}

bool ClickToClose(HWND button) {
    // The box and the position are taken before the click, since the button cannot be asked once
    // it is gone.
    const HWND box = GetAncestor(button, GA_ROOT);
    const RECT r = ScreenRect(button);
    return ClickUntil({(r.left + r.right) / 2, (r.top + r.bottom) / 2},
                      [box] { return !IsWindow(box); });
}

bool Checked(HWND button) {
    DWORD_PTR state = 0;
    SendMessageTimeoutW(button, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    return state == BST_CHECKED;
}

void ClickUntilChecked(HWND button, bool checked) {
    // The box sits at the left edge of the control; aim at it, not at the text.
    RECT r = ScreenRect(button);
    // Six pixels in from the left edge, at half the height.
    POINT target = {r.left + 6, (r.top + r.bottom) / 2};
    // The outcome is not returned: a caller that depends on it must read Checked afterwards. A
    // button already in the wanted state gets no click.
    WaitUntil([&] {
        if (Checked(button) == checked) return true;
        ClickAt(target);
        return WaitUntil([&] { return Checked(button) == checked; }, 2s);
    });
}

// The probe must be a button of the thread whose queue is to be emptied. It is left not pushed.
void DrainPosted(HWND probe) {
    // Posted messages of one thread are handled in order: once the posted
    // state change shows, everything posted before it has been handled.
    SendMessageTimeoutW(probe, BM_SETSTATE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    // Posted, whereas the clearing before it was sent: the pushed state can then only show once
    // this message has had its turn in the queue.
    PostMessageW(probe, BM_SETSTATE, TRUE, 0);
    WaitUntil([&] {
        DWORD_PTR state = 0;
        SendMessageTimeoutW(probe, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
        return (state & BST_PUSHED) != 0;
    });
    SendMessageTimeoutW(probe, BM_SETSTATE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    // Each change of state left the probe to be painted again, and a paint
    // comes after every posted message: have it done now, on its own thread,
    // so that nothing of the probe's is still to come.
    UpdateWindow(probe);
}

// Plays the system's two rounds: every top-level window is asked, then every one is told the
// outcome. One refusal decides, so answers of 1, 0 and 1 give 0. A live window that does not reply
// counts as refusing and also clears answered.
Query QueryEndSession(DWORD pid, LPARAM flags, bool othersRefused) {
    Query q = {1, true};
    std::vector<HWND> windows = TopLevelWindows(pid);
    for (HWND hwnd : windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, flags, SMTO_ABORTIFHUNG, 5000,
                                 &answer)) {
            // Gone since it was listed (a tray menu that just closed): there
            // is no window left to ask, as for the system.
            if (!IsWindow(hwnd)) continue;
            q.answered = false;
            q.answer = 0;
        } else if (!answer) {
            q.answer = 0;
        }
    }
    // With othersRefused the windows hear that the session goes on, so a program that agreed is
    // not told to end and can be asked again.
    const WPARAM ends = othersRefused ? 0 : q.answer;
    for (HWND hwnd : windows)
        SendMessageTimeoutW(hwnd, WM_ENDSESSION, ends, flags, SMTO_ABORTIFHUNG, 5000, nullptr);
    return q;
}

// Ends the session through Wine's own tool, where QueryEndSession asks one process only. The exit
// code stays STILL_ACTIVE if the tool did not start or had to be killed after a minute.
WinebootResult EndSession() {
    auto start = std::chrono::steady_clock::now();
    // An array and not a literal, because CreateProcessW may write into it.
    wchar_t commandLine[] = L"wineboot.exe --end-session";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    WinebootResult result = {STILL_ACTIVE, {}};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return result;
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
    else
        TerminateProcess(pi.hProcess, 98);
    CloseHandle(pi.hProcess);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return result;
}

// Returns 0 when the counters cannot be read.
size_t WorkingSet(const Process& p) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(p.Handle(), &counters, sizeof counters) ? counters.WorkingSetSize
                                                                        : 0;
}

// Marks a place in the log: take it before the action, then hand it to WineTraceSince to get only
// what came after. Without a log the mark is 0.
size_t WineTraceSize() {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(LaneFile(L"wine-stderr.log").c_str(), GetFileExInfoStandard, &data))
        return 0;
    return data.nFileSizeLow;
}

// Opened as binary, so that offsets are plain bytes and agree with the file size. A log that
// cannot be opened gives an empty text.
std::string WineTraceSince(size_t offset) {
    std::string text;
    if (FILE* f = _wfopen(LaneFile(L"wine-stderr.log").c_str(), L"rb")) {
        fseek(f, static_cast<long>(offset), SEEK_SET);
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// The trace pads a handle to the pointer width of the program that wrote it: 0x10054 is 00010054
// for a 32-bit owner and has sixteen digits for a 64-bit one.
std::string TraceHandle(HWND hwnd, const Process& owner) {
    char text[32];
    std::snprintf(text, sizeof text, owner.Is32Bit() ? "%08llX" : "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

// Builds the form that strings take in the trace: printable ASCII stays, the rest becomes a
// backslash and four hex digits. A禁 turns into L"A\7981".
std::string TraceString(const std::wstring& s) {
    std::string out = "L\"";
    for (wchar_t c : s) {
        char piece[8];
        if (c >= 0x20 && c < 0x7F && c != L'\\' && c != L'"')
            std::snprintf(piece, sizeof piece, "%c", static_cast<char>(c));
        else
            std::snprintf(piece, sizeof piece, "\\%04x", static_cast<unsigned>(c));
        out += piece;
    }
    return out + "\"";
}

void SaveScreenshot(const std::wstring& fileName) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A positive height stores the rows from the bottom up, as a BMP file has them, so the bits
    // can be written as they are.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // GDI may hold drawing back; without the flush the bits could be read before the copy has
    // reached them.
    GdiFlush();
    // Rows are padded to a multiple of four bytes: 1366 pixels take 4098 bytes and so 4100.
    const DWORD stride = ((width * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * height;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    // If the file cannot be opened the picture is skipped without an error, and the clean-up still
    // runs.
    if (FILE* f = _wfopen(ArtifactPath(fileName).c_str(), L"wb")) {
        fwrite(&file, sizeof file, 1, f);
        fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        fwrite(bits, imageSize, 1, f);
        fclose(f);
    }
    // A bitmap must be out of its device context before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

}  // namespace harness

namespace harness {

// GetFocus sees only the caller's own thread, so the focus is read from the state of the window's
// thread.
HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

// Modifiers go down before the key and come up after it in reverse order. The keys reach whatever
// window has the keyboard, so the program must be in front.
void PressKey(WORD key, bool ctrl, bool shift) {
    std::vector<INPUT> inputs;
    auto add = [&](WORD vk, bool up) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    if (ctrl) add(VK_CONTROL, false);
    if (shift) add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift) add(VK_SHIFT, true);
    if (ctrl) add(VK_CONTROL, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

Box BoxIn(HWND hwnd, HWND holder) {
    RECT r = ScreenRect(hwnd);
    // Maps both corners at once: 110,60 to 210,85 on the screen, in a holder whose client area
    // starts at 100,40, gives x 10, y 20, width 100, height 25.
    MapWindowPoints(nullptr, holder, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Box BoxInParent(HWND hwnd) { return BoxIn(hwnd, GetParent(hwnd)); }

}  // namespace harness

namespace harness {

// Passes over windows of this process, because RefusingShell makes one of the same class here.
// Each search goes on after the window found last.
HWND ShellTray() {
    for (HWND tray = nullptr; (tray = FindWindowExW(nullptr, tray, L"Shell_TrayWnd", nullptr));) {
        DWORD pid = 0;
        GetWindowThreadProcessId(tray, &pid);
        if (pid != GetCurrentProcessId()) return tray;
    }
    return nullptr;
}

// One of the buttons stands for no window, so a single program window gives 2.
size_t TaskbarButtons() { return VisibleButtons(ShellTray()).size(); }

bool ClickTaskbarButton(HWND window) {
    HWND button = TaskbarButtonOf(window);
    if (!button) return false;
    // Wine lays a minimized window's own small bar over the left of the
    // taskbar (Windows hides it); click the part of the button it leaves free.
    const RECT b = ScreenRect(button);
    const RECT w = IsIconic(window) ? ScreenRect(window) : RECT{};
    // If the small bar ends at 160 over a button from 50 to 210, the click goes to 185, midway
    // along the free part. A bar that does not overlap the button changes nothing.
    const LONG left = w.bottom > b.top && w.right > b.left ? std::max(b.left, w.right) : b.left;
    ClickAt({(left + b.right) / 2, (b.top + b.bottom) / 2});
    return true;
}

HWND TaskbarButtonOf(HWND window) {
    // The shell keeps the window a button stands for as the button's id.
    for (HWND button : VisibleButtons(ShellTray()))
        if (GetWindowLongPtrW(button, GWLP_ID) == reinterpret_cast<LONG_PTR>(window)) return button;
    return nullptr;
}

// The window the tray icon is registered under, which is not the main window.
HWND TrayWindow(DWORD pid) {
    for (HWND hwnd : TopLevelWindows(pid))
        if (ClassOf(hwnd) == L"TApplication") return hwnd;
    return nullptr;
}

// The shell knows an icon by its window and its id together. No flags are set, so NIM_MODIFY
// changes nothing, and its success only tells that the icon exists.
bool NotifyShell(HWND trayWindow, DWORD message) {
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = trayWindow;
    data.uID = 1;
    return trayWindow && Shell_NotifyIconW(message, &data);
}

bool TrayIconRegistered(HWND trayWindow) { return NotifyShell(trayWindow, NIM_MODIFY); }

// The message by which a shell announces a new taskbar, upon which programs add their icons again.
// The call does not wait for other programs to handle it.
bool AnnounceTaskbar() {
    return SendNotifyMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0) != FALSE;
}

// Compares channel by channel and ignores the top byte: 0x102030 and 0x103030 differ by 16 in
// green, which a tolerance of 16 still accepts.
bool ColoursClose(DWORD a, DWORD b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(difference) > tolerance) return false;
    }
    return true;
}

bool ShowsColour(HWND hwnd, COLORREF colour) {
    std::vector<DWORD> pixels = ScreenPixels(ScreenRect(hwnd));
    // A COLORREF holds red in its lowest byte, a pixel holds blue there: RGB(255, 0, 0) is
    // 0x0000FF and has to become 0xFF0000.
    const DWORD want = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    for (DWORD p : pixels)
        if ((p & 0xFFFFFF) == want) return true;
    return false;
}

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    // The negative height puts the top row first, and 32 bits a pixel leave no padding, so the
    // pixel at x, y is at y * width + x.
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB};
    bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
    ReleaseDC(nullptr, screen);
}

// The old bitmap goes back first, since one still selected cannot be deleted.
Canvas::~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

std::vector<DWORD> Canvas::Pixels() const {
    // Finishes pending drawing before the memory is read directly.
    GdiFlush();
    const DWORD* bits = static_cast<const DWORD*>(bits_);
    return bits ? std::vector<DWORD>(bits, bits + width_ * height_) : std::vector<DWORD>();
}

// Copies what the screen shows, including anything that lies over the area.
std::vector<DWORD> ScreenPixels(const RECT& r) {
    Canvas canvas(r.right - r.left, r.bottom - r.top);
    HDC screen = GetDC(nullptr);
    BitBlt(canvas.dc(), 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    return canvas.Pixels();
}

// Takes the middle of the box around all red pixels in the right half of the taskbar. With two
// icons that point falls between them; TrayIconCount tells them apart. A null center only asks
// whether there is one.
bool FindTrayIcon(POINT* center) {
    HWND taskbar = ShellTray();
    if (!taskbar) return false;
    RECT r = ScreenRect(taskbar);
    const int width = r.right - r.left;
    std::vector<DWORD> pixels = ScreenPixels(r);
    long left = LONG_MAX, right = -1, top = LONG_MAX, bottom = -1;
    for (long y = 0; y < r.bottom - r.top; ++y) {
        for (long x = width / 2; x < width; ++x) {
            const DWORD p = pixels[y * width + x];
            const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
            // Red must be strong and the others weak: 200, 40, 40 counts, 200, 120, 40 does not.
            if (red > 150 && green < 100 && blue < 100) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return false;
    if (center) *center = {r.left + (left + right) / 2, r.top + (top + bottom) / 2};
    return true;
}

// The position is found once and serves every click, so the icon must stay where it is.
bool ClickIconUntilShown(HWND window) {
    POINT icon;
    if (!FindTrayIcon(&icon)) return false;
    return ClickUntil(icon, [window] { return IsWindowVisible(window) != FALSE; });
}

// Empty when there is no icon, or when no tip comes up within ten seconds.
std::wstring TrayTip() {
    POINT icon;
    if (!FindTrayIcon(&icon)) return L"";
    auto shown = [] {
        std::wstring tip;
        EnumWindows(
            [](HWND hwnd, LPARAM lp) -> BOOL {
                if (ClassOf(hwnd) != L"tooltips_class32" || !IsWindowVisible(hwnd)) return TRUE;
                *reinterpret_cast<std::wstring*>(lp) = TextOf(hwnd);
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&tip));
        return tip;
    };
    // Away first, until no tip shows: the shell shows one for a pointer that
    // comes to rest on the icon, with the text it holds then.
    SendMouse({GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 3}, 0, 0);
    WaitUntil([&] { return shown().empty(); }, 10s);
    // Two moves, so that the pointer is seen moving over the icon before it rests at its middle.
    SendMouse({icon.x - 2, icon.y}, 0, 0);
    SendMouse(icon, 0, 0);
    std::wstring tip;
    WaitUntil([&] { return !(tip = shown()).empty(); }, 10s);
    return tip;
}

// Balloons share their class with ordinary tips; the style bit tells them apart. Does not wait, so
// poll it for a balloon still to come.
std::wstring BalloonText() {
    std::wstring text;
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            if (ClassOf(hwnd) != L"tooltips_class32" || !IsWindowVisible(hwnd) ||
                !(GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON))
                return TRUE;
            *reinterpret_cast<std::wstring*>(lp) = TextOf(hwnd);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

std::string Utf8(const std::wstring& text) {
    // Three bytes for each UTF-16 unit are enough: a single unit takes at most three, a surrogate
    // pair four for its two.
    std::string out(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? n : 0);
    return out;
}

// Draws the program's icon, loaded at one size and drawn at another, and returns the largest share
// of its pixels that agrees with the taskbar, from 0 to 1. A missing icon also gives 0.
double TrayIconLikeness(const std::wstring& exe, int loaded, int drawn) {
    POINT center;
    HWND taskbar = ShellTray();
    if (!taskbar || !FindTrayIcon(&center)) return 0;
    // Loaded as data, so none of the program's code runs here.
    HMODULE file = LoadLibraryExW(exe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!file) return 0;
    HICON icon = static_cast<HICON>(LoadImageW(file, L"MAINICON", IMAGE_ICON, loaded, loaded, 0));
    // The icon was loaded without sharing and outlives the file; it is destroyed below.
    FreeLibrary(file);
    if (!icon) return 0;
    // Drawn on the taskbar's own colour, taken beside the icon.
    const RECT bar = ScreenRect(taskbar);
    // Around the icon, within the taskbar: the screen gives nothing past its edge.
    const RECT area = {std::max(bar.left, center.x - 2 * drawn),
                       std::max(bar.top, center.y - 2 * drawn),
                       std::min(bar.right, center.x + 2 * drawn),
                       std::min(bar.bottom, center.y + 2 * drawn)};
    const std::vector<DWORD> shown = ScreenPixels(area);
    const long width = area.right - area.left, height = area.bottom - area.top;
    // Taken from the leftmost column at half height, which must lie clear of the icon.
    const DWORD background = shown[(height / 2) * width];
    Canvas canvas(drawn, drawn);
    HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF,
                                        background & 0xFF));
    RECT all = {0, 0, drawn, drawn};
    FillRect(canvas.dc(), &all, brush);
    DeleteObject(brush);
    DrawIconEx(canvas.dc(), 0, 0, icon, drawn, drawn, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    const std::vector<DWORD> expected = canvas.Pixels();
    double best = 0;
    // Tries every position in the area, because the middle of the red pixels need not be the
    // middle of the icon.
    for (long y = 0; y + drawn <= height; ++y) {
        for (long x = 0; x + drawn <= width; ++x) {
            long agree = 0;
            for (long j = 0; j < drawn; ++j)
                for (long i = 0; i < drawn; ++i)
                    agree += ColoursClose(shown[(y + j) * width + x + i], expected[j * drawn + i], 16);
            // At 16 by 16, 240 agreeing pixels of 256 give 0.9375.
            best = std::max(best, static_cast<double>(agree) / (drawn * drawn));
        }
    }
    return best;
}

size_t TrayIconCount() {
    // Counted where the shell draws them: each icon is a run of columns with
    // its red ring in them, apart from the next.
    HWND taskbar = ShellTray();
    if (!taskbar) return 0;
    RECT r = ScreenRect(taskbar);
    const long width = r.right - r.left, height = r.bottom - r.top;
    std::vector<DWORD> pixels = ScreenPixels(r);
    size_t icons = 0;
    bool inIcon = false;
    for (long x = width / 2; x < width; ++x) {
        bool red = false;
        for (long y = 0; y < height && !red; ++y) {
            const DWORD p = pixels[y * width + x];
            red = ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100;
        }
        // Counts where a run begins: columns that are plain, red, red, plain, red give 2.
        if (red && !inIcon) ++icons;
        inIcon = red;
    }
    return icons;
}

HWND OpenTrayMenu(DWORD pid) {
    auto menu = [pid]() -> HWND {
        const std::vector<HWND> open = OpenMenus(pid);
        return open.empty() ? nullptr : open.front();
    };
    HWND found = nullptr;
    // A click waits in the queue of a busy program: clicking again too soon
    // would close the menu the first click opens.
    WaitUntil([&] {
        POINT icon;
        // An icon not drawn yet is looked for again at the next poll.
        if (!FindTrayIcon(&icon)) return false;
        SendMouse(icon, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
        return WaitUntil([&] { return (found = menu()) != nullptr; }, 10s);
    }, 2 * kDeadline);
    return found;
}

namespace {

// Where the menu's item `index` is drawn, top and bottom rows in the menu,
// found from its separator lines (see ClickMenuItem).
bool ItemRows(HWND menu, int index, int middleItems, long* top, long* bottom) {
    RECT r = ScreenRect(menu);
    const long width = r.right - r.left, height = r.bottom - r.top;
    // Separators: rows drawn across most of the menu's width.
    std::vector<DWORD> pixels;
    std::vector<long> separators;
    // Repeated until exactly two lines show, since a menu that is still being painted has fewer.
    WaitUntil([&] {
        pixels = ScreenPixels(r);
        separators.clear();
        const DWORD background = pixels[(height / 2) * width + 2] & 0xFFFFFF;
        for (long y = 4; y < height - 4; ++y) {
            long marked = 0;
            for (long x = width / 10; x < width * 9 / 10; ++x)
                if ((pixels[y * width + x] & 0xFFFFFF) != background) ++marked;
            // Nine tenths of the columns looked at must differ from the background: in a menu 200
            // wide that is 144 of 160, more than an item's text fills.
            if (marked * 10 >= (width * 8 / 10) * 9) {
                // Rows within three of the last line belong to it, so a separator two pixels thick
                // counts once.
                if (separators.empty() || y > separators.back() + 3) separators.push_back(y);
            }
        }
        return separators.size() == 2;
    });
    if (separators.size() != 2) return false;
    if (index == kCheckForUpdates) {
        *top = 4;
        *bottom = separators[0];
    } else if (index == kExit) {
        *top = separators[1];
        *bottom = height - 4;
    } else if (index >= kShowWindow && index - kShowWindow < middleItems) {
        // The middle items share the space between the lines evenly: with lines at 30 and 90 and
        // three items, row 1 runs from 50 to 70.
        const long row = index - kShowWindow;
        *top = separators[0] + (separators[1] - separators[0]) * row / middleItems;
        *bottom = separators[0] + (separators[1] - separators[0]) * (row + 1) / middleItems;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// True means that the menu has closed, not that the item did its work.
bool ClickMenuItem(HWND menu, int index, int middleItems) {
    long top = 0, bottom = 0;
    if (!ItemRows(menu, index, middleItems, &top, &bottom)) return false;
    const RECT r = ScreenRect(menu);
    // Found once: the pointer over the menu lights an item up, which would
    // read as one more line.
    return ClickUntil({(r.left + r.right) / 2, r.top + (top + bottom) / 2},
                      [menu] { return !IsWindowVisible(menu); });
}

// Returns 1 for grey, 0 for ordinary text and -1 when neither is seen or the item is not found.
int MenuItemGreyed(HWND menu, int index, int middleItems) {
    long top = 0, bottom = 0;
    if (!ItemRows(menu, index, middleItems, &top, &bottom)) return -1;
    RECT r = ScreenRect(menu);
    // The bottom comes first, because it is reckoned from the menu's top, which the next line
    // moves.
    r.bottom = r.top + bottom - 2;
    r.top += top + 2;
    r.left += 2;
    r.right -= 2;
    const DWORD text = GetSysColor(COLOR_MENUTEXT), grey = GetSysColor(COLOR_GRAYTEXT);
    const auto pixel = [](COLORREF c) {
        return static_cast<DWORD>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
    };
    bool black = false, greyed = false;
    for (DWORD p : ScreenPixels(r)) {
        black = black || ColoursClose(p, pixel(text), 0x18);
        greyed = greyed || ColoursClose(p, pixel(grey), 0x18);
    }
    // The edges of ordinary text may blend into grey; grey text is never dark.
    return black ? 0 : greyed ? 1 : -1;
}

// For messages that fill in a RECT through a pointer; in carries what the message expects to find
// there. Its layout is the same in 32-bit and 64-bit programs. If the process cannot be opened the
// result is empty.
RECT AskRect(HWND control, UINT message, WPARAM wParam, RECT in) {
    // The rectangle must be memory of the control's process.
    RECT out = {};
    DWORD pid = 0;
    GetWindowThreadProcessId(control, &pid);
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return out;
    if (void* remote = VirtualAllocEx(process, nullptr, sizeof in, MEM_COMMIT, PAGE_READWRITE)) {
        WriteProcessMemory(process, remote, &in, sizeof in, nullptr);
        SendMessageTimeoutW(control, message, wParam, reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 5000, nullptr);
        ReadProcessMemory(process, remote, &out, sizeof out, nullptr);
        // MEM_RELEASE demands a size of 0 and frees the whole allocation.
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return out;
}

// Trace lines begin with the thread's id in at least four hex digits: thread 0x24 gives 0024:.
std::string TraceThread(HWND window) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04lx:",
                  static_cast<unsigned long>(GetWindowThreadProcessId(window, nullptr)));
    return prefix;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) found.push_back(line);
    return found;
}

// Lists the message numbers in the order of the calls, 0 for add, 1 for modify and 2 for delete,
// from lines that begin with the given thread. Reading stops at the first character after the
// number.
std::vector<int> TrayCalls(const std::string& trace, const std::string& thread) {
    std::vector<int> calls;
    const std::string call = "Shell_NotifyIconW dwMessage = ";
    for (const std::string& line : LinesWith(trace, call))
        if (line.compare(0, thread.size(), thread) == 0)
            calls.push_back(std::atoi(line.c_str() + line.find(call) + call.size()));
    return calls;
}

void ClickTab(HWND pageControl, int index) {
    // The answer is in the control's client coordinates, so it is mapped to the screen before the
    // click.
    RECT item = AskRect(pageControl, TCM_GETITEMRECT, index);
    MapWindowPoints(pageControl, nullptr, reinterpret_cast<POINT*>(&item), 2);
    ClickAt({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
}

// The index comes back as the reply itself, so no shared memory is needed; -1 means that no tab is
// selected.
int CurrentTab(HWND pageControl) {
    DWORD_PTR selected = 0;
    SendMessageTimeoutW(pageControl, TCM_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selected);
    return static_cast<int>(selected);
}

}  // namespace harness

namespace harness {

// The thread starts while the object is still being built, so the members that Run uses must be
// declared before thread_. The wait lets a caller rely on the window once the constructor returns.
RefusingShell::RefusingShell(std::function<void(int)> onCall)
    : onCall_(std::move(onCall)), thread_([this] { Run(); }) {
    WaitUntil([this] { return ready_.load(); });
}

void RefusingShell::Run() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&wc);
    // Made on this thread because a window's messages go to the thread that created it; the last
    // argument brings the object to WindowProc.
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, wc.hInstance, this);
    // Topmost, ahead of the shell's window in the order in which programs find it.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Stored before ready_, so whoever sees ready_ set also finds the window.
    hwnd_ = hwnd;
    ready_ = true;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

LRESULT CALLBACK RefusingShell::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The first chance to tie the object to the window. Messages that come earlier find a null
    // self.
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                                                   reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<RefusingShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // The shell call's number arrives in dwData; the bound keeps it within the three
            // counters.
            if (self && data->dwData < 3) {
                ++self->calls_[data->dwData];
                // Runs on this window's thread while the calling program still waits for its
                // answer.
                if (self->onCall_) self->onCall_(static_cast<int>(data->dwData));
            }
            // FALSE makes the caller's Shell_NotifyIcon fail.
            return FALSE;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool RefusingShell::InFront() const {
    // The search returns the first window of the class from the top, which is the one programs
    // will find.
    return hwnd_ && FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr) == hwnd_;
}

// The default handling of WM_CLOSE destroys the window on its own thread, which posts the quit
// message, ends the loop and lets join return. A second call does nothing. It must not be called
// from onCall_, which runs on the thread being joined.
void RefusingShell::Stop() {
    if (!thread_.joinable()) return;
    if (HWND hwnd = hwnd_.exchange(nullptr)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    thread_.join();
}

}  // namespace harness
