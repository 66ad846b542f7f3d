// Drives the real Talvix.exe the way Windows and a person do: processes,
// top-level windows, real mouse input, session-end queries.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace harness {

using namespace std::chrono_literals;
constexpr auto kDeadline = 20s;

// Polls `done` until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kDeadline);

// The lane the driver runs in (tests/wine-run.sh names it in the environment):
// its build of Talvix.exe, the same build with other settings, and its folder.
std::wstring TalvixExe();
// An environment entry that sets Wine's debug channels.
std::wstring WineDebug(const std::wstring& channels);
std::wstring OtherHostsExe();
std::wstring NoBlockReasonExe();
std::wstring ScriptedShellExe();
std::wstring ScriptedLogExe();
std::wstring ScriptedPowerExe();
std::wstring LaneFile(const std::wstring& name);
// The Windows language of the driver, and so of every program it starts: Wine
// takes it from the Unix locale the driver starts in (tests/wine-run.sh: the
// lane's, Chinese, or the one ORVANNE_LANGUAGE names). LANG or LC_ALL in
// Process::Start's environment changes nothing: under Wine 8 a program takes
// the Unix locale of the one that starts it, whatever Windows environment it
// is given (checked in both lanes).
LANGID WindowsLanguage();
std::wstring ArtifactPath(const std::wstring& fileName);
// Where the browser the tests put in place records the links it opens.
std::wstring UrlLog();

class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;

    // `environment` ("NAME=value" each) adds to or replaces the test's own;
    // `directory`, when given, is the process's current folder; `show`, when
    // not negative, the show command its start asks for, as a shortcut's
    // "Run" setting does (STARTF_USESHOWWINDOW).
    static Process Start(const std::wstring& exe, const std::wstring& arguments = L"",
                         const std::vector<std::wstring>& environment = {},
                         const std::wstring& directory = L"", int show = -1);
    // A process someone else started, to wait for and end like one of ours.
    static Process Open(DWORD id);
    bool Running() const;
    // A 32-bit program, run by this 64-bit driver through WoW64.
    bool Is32Bit() const;
    // Exit code once the process has ended within `timeout`, else STILL_ACTIVE.
    DWORD WaitExit(std::chrono::milliseconds timeout = kDeadline) const;
    void Kill();
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Why Start made no process: its last error.
    DWORD StartError() const { return startError_; }

private:
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
    DWORD startError_ = 0;
};

std::vector<HWND> TopLevelWindows(DWORD pid);
std::vector<HWND> Children(HWND parent);  // direct children only
std::wstring TextOf(HWND hwnd);
std::wstring ClassOf(HWND hwnd);
HWND ChildByText(HWND root, const std::wstring& text);  // any depth
RECT ScreenRect(HWND hwnd);

// The program's main window: the visible-or-not top-level window of class TForm1.
HWND MainWindow(DWORD pid);
// Visible, and the start over (WaitStarted).
HWND WaitMainWindow(const Process& p);
// The window shows first; the tray icon, the taskbar button and what the
// other page holds follow before the program first waits for input.
bool WaitStarted(const Process& p);
// The notice boxes (standard dialog class) that the process has on screen.
std::vector<HWND> NoticeBoxes(DWORD pid);
// The popup menus (standard menu class) that the process has on screen.
std::vector<HWND> OpenMenus(DWORD pid);
std::vector<HWND> VisibleButtons(HWND box);

// Mouse buttons pressed and released at a point, `times` over, through the
// system's input queue; every event carries the position.
void SendMouse(POINT screen, DWORD down, DWORD up, int times = 1);
// A real left click at a point, or in the middle of a window.
void ClickAt(POINT screen);
void Click(HWND hwnd);
// Clicks at a point until `done` holds. A program slowed by load can miss a
// click, so one that shows nothing after a while is given again; use it only
// where a second click does no more than the first.
bool ClickUntil(POINT screen, const std::function<bool()>& done);
// Clicks a box's button until the box is gone: a click a loaded machine
// drops is given again, and none lands once the box has closed.
bool ClickToClose(HWND button);
bool Checked(HWND button);
// Clicks a check box or radio button until it shows `checked`.
void ClickUntilChecked(HWND button, bool checked);

// Everything the target thread had posted to itself before this call has been
// handled. `probe` is a push-style button of that thread; its look is restored
// and painted.
void DrainPosted(HWND probe);

struct Query {
    LRESULT answer;  // the process's answer: 1 only when every window said yes
    bool answered;   // false when a window did not answer in time
};
// A session-end query as the system sends it: WM_QUERYENDSESSION to every
// top-level window of the process, then WM_ENDSESSION with the outcome. With
// `othersRefused` the session goes on whatever the answer, as when another
// program said no.
Query QueryEndSession(DWORD pid, LPARAM flags, bool othersRefused = false);

struct WinebootResult {
    DWORD exitCode;
    std::chrono::milliseconds elapsed;
};
WinebootResult EndSession();  // wineboot --end-session, the real peer

void SaveScreenshot(const std::wstring& fileName);

// What Wine's debug channels have printed since `offset` (a position in the log).
size_t WineTraceSize();
// The process's working set in bytes.
size_t WorkingSet(const Process& p);
// The notification-area icons the shell shows: one tooltip window each.
size_t TrayIconCount();
std::string WineTraceSince(size_t offset);
// How Wine's trace prints a window handle (as wide as the owner's pointers)
// and a string (L"...", escaped as Wine escapes it).
std::string TraceHandle(HWND hwnd, const Process& owner);
std::string TraceString(const std::wstring& s);

}  // namespace harness

namespace harness {

// The control that has the keyboard focus in the window's thread.
HWND FocusOf(HWND window);
void PressKey(WORD key, bool ctrl = false, bool shift = false);
struct Box {
    long x, y, width, height;
    bool operator==(const Box& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};
// The window's position and size in the client area of `holder`.
Box BoxIn(HWND hwnd, HWND holder);
// The same in its parent's client area.
Box BoxInParent(HWND hwnd);

}  // namespace harness

namespace harness {

// What the screen shows in `r`, row by row, 32 bits a pixel.
std::vector<DWORD> ScreenPixels(const RECT& r);
// Whether two such pixels differ by at most `tolerance` in each of red, green and blue.
bool ColoursClose(DWORD a, DWORD b, int tolerance);
// Whether any pixel inside the window has exactly this colour.
bool ShowsColour(HWND hwnd, COLORREF colour);

// A 32-bit bitmap in memory to draw on and read back.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_; }
    std::vector<DWORD> Pixels() const;

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    void* bits_ = nullptr;
};

// The shell's taskbar (not a stand-in of the test's own).
HWND ShellTray();
// The taskbar's buttons are drawn by the shell and carry no text of their own:
// this counts them, the Start button included.
size_t TaskbarButtons();
// The taskbar button that stands for `window`, if there is one.
HWND TaskbarButtonOf(HWND window);
// Clicks that button; false if there is none.
bool ClickTaskbarButton(HWND window);

// The window behind the process's notification-area icon: the application's,
// which carries the taskbar button.
HWND TrayWindow(DWORD pid);
// Sends the shell a call about the icon of that window (as the program's own
// is known: id 1, the Windows XP layout); true if the shell did it.
bool NotifyShell(HWND trayWindow, DWORD message);
// Whether the shell holds the icon of that window (asked without changing it).
bool TrayIconRegistered(HWND trayWindow);
// Tells every program that the taskbar was created again, as a restarted shell
// does: without waiting, so a busy program still gets it.
bool AnnounceTaskbar();
// Where the shell draws the program's icon (its red ring), if it does.
bool FindTrayIcon(POINT* center);
// Left-clicks the icon until `window` shows; false if there is no icon or it
// never does.
bool ClickIconUntilShown(HWND window);
// How closely the icon in the notification area matches the program's own
// MAINICON image drawn at `drawn` pixels from the `loaded`-pixel image of the
// file `exe`: the share of its pixels that agree, at the best place near the
// icon's red ring.
double TrayIconLikeness(const std::wstring& exe, int loaded, int drawn);
// Rests the pointer on the icon and returns the tip the shell shows for it,
// empty while none shows.
std::wstring TrayTip();
// The text of the balloon the shell shows at an icon, empty while none shows.
std::wstring BalloonText();
// The text in UTF-8, for a test's messages.
std::string Utf8(const std::wstring& text);
// Right-clicks the icon and waits for the process's popup menu.
HWND OpenTrayMenu(DWORD pid);
// The tray menu's items, separators counted; kEndTimedHolds only while a hold
// has an end time.
enum TrayMenuItem {
    kCheckForUpdates = 0,
    kShowWindow = 2,
    kHideWindow = 3,
    kEndTimedHolds = 4,
    kExit = 6,
};
// Clicks the menu's item `index` until the menu closes, which it reports; the
// items are found from the menu's separator lines: item 0 | 2, 3 (, 4) | 6,
// `middleItems` of them between the lines.
bool ClickMenuItem(HWND menu, int index, int middleItems = 2);
// Whether the menu draws item `index` in the menu's text colour (0) or, none
// of it, only grey (1); -1 when it shows neither or cannot be found.
int MenuItemGreyed(HWND menu, int index, int middleItems = 2);

}  // namespace harness

namespace harness {

// Clicks a tab of a tab control (a page of a page control) where it is drawn.
void ClickTab(HWND pageControl, int index);
int CurrentTab(HWND pageControl);
// Sends a message that fills in a RECT, as the control's own process sees it.
RECT AskRect(HWND control, UINT message, WPARAM wParam, RECT in = {});

// The lines of `text` that contain `what`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& what);
// The window's thread as Wine's debug output names it at the start of a line.
std::string TraceThread(HWND window);
// The shell calls of a thread (Shell_NotifyIconW: 0 add, 1 modify, 2 delete)
// in a stretch of Wine's `trace+systray` output.
std::vector<int> TrayCalls(const std::string& trace, const std::string& thread);

}  // namespace harness

namespace harness {

// A notification area of the test's own, found before the shell's: it refuses
// every icon, as a shell that is not ready does, and counts what it is asked.
// `onCall` sees each call (0 add, 1 modify, 2 delete) while the program waits
// for the answer.
class RefusingShell {
public:
    explicit RefusingShell(std::function<void(int message)> onCall = {});
    ~RefusingShell() { Stop(); }
    RefusingShell(const RefusingShell&) = delete;
    RefusingShell& operator=(const RefusingShell&) = delete;

    // Whether a program looking for the notification area finds this one.
    bool InFront() const;
    // How often it was asked to add (0), modify (1) or delete (2) an icon.
    int Calls(int message) const { return calls_[message]; }
    // Gone: the shell's own answers again.
    void Stop();

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Run();

    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> ready_{false};
    std::atomic<int> calls_[3] = {};
    const std::function<void(int)> onCall_;
    std::thread thread_;  // last: it uses the others
};

}  // namespace harness
