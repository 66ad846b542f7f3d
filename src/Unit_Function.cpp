#include "Unit_Function.h"

#include <windows.h>

#include "ui/application.h"

void HideTaskbarButton() {
    // The button belongs to the application window: hidden, and marked as a
    // tool window so that showing the main window again does not bring it back.
    HWND app = ui::application.Handle();
    ShowWindow(app, SW_HIDE);
    SetWindowLongW(app, GWL_EXSTYLE, GetWindowLongW(app, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
}
