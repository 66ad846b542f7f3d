// Dots per inch as Windows gives them: per screen where it can, else for the
// whole system.
#pragma once
#include <windows.h>

namespace ui {

// WM_DPICHANGED, Windows 8.1: newer than the headers of the oldest Windows
// the program runs on.
constexpr UINT kDpiChanged = 0x02E0;

// The dpi of the screen the window is on.
int DpiOf(HWND hwnd);
// A system metric (SM_CXSMICON, say) as it is at that dpi.
int MetricForDpi(int index, int dpi);

}  // namespace ui
