// The process's entry, in place of the C runtime's start-up code, which with
// its stdio, argv, locale and thread-local support took a tenth of the file.
// These programs take their command line and show state from Windows and use
// no C library function that needs starting; what they do need is here: the
// constructors of statics, wWinMain's arguments, and on the way out the
// destructors of statics, as the runtime ran them.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show);

namespace {
using AtExit = void (*)();
// A static's destructor and the list of all of them: a few at most.
AtExit atExit[32];
int atExitCount;
}  // namespace

extern "C" {
// The linker's list of the constructors of statics: a marker, the
// constructors, a null. Each hands its destructor to atexit.
extern void (*__CTOR_LIST__[])();

int atexit(AtExit f) {
    if (atExitCount == static_cast<int>(sizeof atExit / sizeof *atExit)) return -1;
    atExit[atExitCount++] = f;
    return 0;
}

void WinMainCRTStartup() {
    // Last listed, first run, as the runtime ran them.
    int count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (; count > 0; --count) __CTOR_LIST__[count]();
    // The tail after the program's name, as the runtime gave it.
    const wchar_t* tail = GetCommandLineW();
    for (bool quoted = false; *tail > L' ' || (*tail && quoted); ++tail)
        if (*tail == L'"') quoted = !quoted;
    while (*tail && *tail <= L' ') ++tail;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    const int show = si.dwFlags & STARTF_USESHOWWINDOW ? si.wShowWindow : SW_SHOWDEFAULT;
    const int code = wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<PWSTR>(tail), show);
    while (atExitCount) atExit[--atExitCount]();
    ExitProcess(static_cast<UINT>(code));
}
}
