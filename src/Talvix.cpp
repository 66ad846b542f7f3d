// Program entry: one copy per session, then the main window until it closes.
#include <windows.h>

#include "Unit1.h"
#include "Unit_Function.h"
#include "ui/application.h"
#include "ui/handles.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    HardenProcess();
    HANDLE created = CreateMutexW(nullptr, TRUE, L"title");
    const DWORD error = GetLastError();
    // Held, never waited on, for the whole run.
    ui::KernelHandle singleInstanceMutex(created);
    if (!singleInstanceMutex || error == ERROR_ALREADY_EXISTS) return 0;

    AskToBeQueriedEarly();
    if (!ui::application.Initialize(instance)) return 0;
    ui::application.SetTitle(L"Orvanne");
    TForm1 form1;
    if (!ui::application.CreateForm(form1)) return 0;
    ui::application.Run();
    return 0;
}
