// Program entry: one copy per session, then the main window until it closes.
// A later start hands its switches to that copy, or runs a job under its guard.
#include <windows.h>

#include "Unit1.h"
#include "Unit_Command.h"
#include "Unit_Face.h"
#include "Unit_Function.h"
#include "Unit_HandOver.h"
#include "Unit_Policy.h"
#include "Unit_Status.h"
#include "ui/application.h"
#include "ui/handles.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    HardenProcess();
    // As typed, not split and joined again: /while passes its tail on untouched.
    const Command command = ParseCommandLine(GetCommandLineW(), ClockNow());
    // Every box from here on, the start's own too, speaks the face.
    UseFace(FaceOf(command.switches));
    if (command.problem != Problem::None) return ReportProblem(command);
    if (command.switches & kHelp) return ShowHelp();
    if (command.switches & kStatus) return ShowStatus(command.switches & kJson);
    // What a policy decides, no switch changes: one box, and nothing done. A
    // restart line's choices are the person's own, kept under the policy.
    std::uint32_t handed = command.switches;
    if (const std::uint32_t against = AgainstPolicy(command.switches, ReadPolicy())) {
        if (!(command.switches & kOwn)) return ReportAgainstPolicy(command.switches);
        handed &= ~against;
    }
    if (command.switches & kWhile) return RunWhile(command);
    if (command.switches & (kPid | kFor | kUntil)) return Hold(command);

    // Started again after an installer closed the copy: the holds it carried
    // that still hold. A line without choices comes from a copy that ran only
    // for its holds: with none left there is nothing to come back for.
    HeldAgain held;
    FindHeldAgain(command, held);
    const bool heldOnly = (command.switches & kHeld) && !(command.switches & kChoices);
    if (heldOnly && held.count == 0) return 0;

    // Held, never waited on, for the whole run.
    ui::KernelHandle singleInstanceMutex;
    if (int code; !BecomeTheCopy(handed, singleInstanceMutex, &code))
        return code == 0 ? HandHeldAgain(held) : code;

    AskToBeQueriedEarly();
    if (!ui::application.Initialize(instance)) return 0;
    ui::application.SetTitle(L"Orvanne");
    TForm1 form1;
    const bool hidden = (command.switches & kTray) || heldOnly;
    if (!ui::application.CreateForm(form1)) return 0;
    // Before the first paint: the window shows the choices as they stay.
    form1.SetChoices(command.switches);
    ui::application.Start(!hidden);
    if (hidden) form1.HideMainWindow();
    if (command.switches & kHeld) form1.TakeHeld(held.holds, held.count, heldOnly);
    for (ui::KernelHandle& process : held.processes) process.reset();
    ui::application.Run();
    return 0;
}
