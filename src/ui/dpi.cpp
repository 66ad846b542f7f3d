#include "dpi.h"

#include "system.h"

// A test build looks GetDpiForWindow up where it does not exist, as on
// Windows 8.1 and the first Windows 10.
#ifndef UI_DPI_FOR_WINDOW_MODULE
#define UI_DPI_FOR_WINDOW_MODULE L"user32.dll"
#endif

namespace ui {
namespace {

int SystemDpi() {
    int dpi = 0;
    if (HDC screen = GetDC(nullptr)) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

}  // namespace

int DpiOf(HWND hwnd) {
    // Windows 10 (1607) on; Windows 8.1 gives each screen its dpi too, but
    // only through shcore; before it there is the system's alone.
    using ForWindow = UINT(WINAPI*)(HWND);
    const auto forWindow =
        SystemFunction<ForWindow>(UI_DPI_FOR_WINDOW_MODULE, "GetDpiForWindow");
    if (const UINT dpi = forWindow ? forWindow(hwnd) : 0) return static_cast<int>(dpi);
    using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const ForMonitor forMonitor =
        SystemLibraryFunction<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (forMonitor &&
        SUCCEEDED(forMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST),
                             0 /* MDT_EFFECTIVE_DPI */, &x, &y)) &&
        y)
        return static_cast<int>(y);
    return SystemDpi();
}

int MetricForDpi(int index, int dpi) {
    using Fn = int(WINAPI*)(int, UINT);
    const auto get = SystemFunction<Fn>(L"user32.dll", "GetSystemMetricsForDpi");
    return get ? get(index, dpi) : MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

}  // namespace ui
