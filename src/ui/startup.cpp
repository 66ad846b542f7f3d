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
// libmingw32: runs the constructors of statics, each of which hands its
// destructor to atexit.
void __main();

int atexit(AtExit f) {
    if (atExitCount == static_cast<int>(sizeof atExit / sizeof *atExit)) return -1;
    atExit[atExitCount++] = f;
    return 0;
}

#ifdef __i386__
// Windows hands a 32-bit entry a stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer))
#endif
void WinMainCRTStartup() {
    __main();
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
