// Program entry: one copy per session, then the main window until it closes.
// A later start hands its switches to that copy, or runs a job under its guard.
#include <windows.h>

#include "Unit1.h"
#include "Unit_Command.h"
#include "Unit_Function.h"
#include "Unit_HandOver.h"
#include "ui/application.h"
#include "ui/handles.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    HardenProcess();
    // As typed, not split and joined again: /while passes its tail on untouched.
    const Command command = ParseCommandLine(GetCommandLineW());
    if (command.problem != Problem::None) return ReportProblem(command);
    if (command.switches & kHelp) return ShowHelp();
    if (command.switches & kWhile) return RunWhile(command);
    if (command.switches & (kPid | kFor)) return Hold(command);

    // Held, never waited on, for the whole run.
    ui::KernelHandle singleInstanceMutex;
    if (int code; !BecomeTheCopy(command.switches, singleInstanceMutex, &code)) return code;

    AskToBeQueriedEarly();
    if (!ui::application.Initialize(instance)) return 0;
    ui::application.SetTitle(L"Orvanne");
    TForm1 form1;
    const bool hidden = command.switches & kTray;
    if (!ui::application.CreateForm(form1)) return 0;
    // Before the first paint: the window shows the choices as they stay.
    form1.SetChoices(command.switches);
    ui::application.Start(!hidden);
    if (hidden) form1.HideMainWindow();
    ui::application.Run();
    return 0;
}
