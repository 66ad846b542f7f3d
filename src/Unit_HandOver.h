// A start that does not become the running copy: help, bad input, switches
// handed to the running copy, and /while. Each returns the exit code.
#pragma once
#include "Unit_Command.h"
#include "ui/handles.h"

// Long enough for a copy to start on a loaded machine.
constexpr unsigned long kFindCopyMs = 30000;

// The running copy's name, as a start finds it: free, held by a copy (maybe
// one this start may not open), or another program's object.
enum class NameState { Free, Held, Foreign };
NameState CopyName();

// The switches, in a message box.
int ShowHelp();

// One message box naming what is wrong with the command line, which has a problem.
int ReportProblem(const Command& command);

// One message box naming the policy that decides otherwise than `switches` ask.
int ReportAgainstPolicy(std::uint32_t switches);

// Takes the running copy's name into `mutex` for this start. If a copy holds
// it, the switches go to that copy (or, with none, this start makes sure the
// copy answers); false then, with the exit code. Anything amiss is said in a
// box: a start never ends without a word.
bool BecomeTheCopy(std::uint32_t switches, ui::KernelHandle& mutex, int* exitCode);

// /pid, /for and /until: has the running copy (started hidden if there is none) hold
// until the process ends or the time is up, and returns 0 once it holds.
int Hold(const Command& command);

// A restart line's holds (/held) that still hold, as hand-overs: the time is
// not up, the process runs and is the one that was held for. Each /pid's
// process stays open until the copy holds too.
struct HeldAgain {
    HandOver holds[kHeldMax];
    ui::KernelHandle processes[kHeldMax];
    int count = 0;
};
void FindHeldAgain(const Command& command, HeldAgain& found);

// Hands them to the running copy, as /pid, /for and /until do; returns the exit code.
int HandHeldAgain(HeldAgain& found);

// Starts the program, has the running copy (started hidden if there is none)
// refuse the end of the session until it ends, and passes its exit code on.
int RunWhile(const Command& command);
