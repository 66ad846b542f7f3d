// A start that does not become the running copy: help, bad input, switches
// handed to the running copy, and /while. Each returns the exit code.
#pragma once
#include "Unit_Command.h"

// The switches, in a message box.
int ShowHelp();

// One message box naming what is wrong with the command line.
int ReportProblem(const Command& command);

// Hands the switches to the running copy.
int HandOverSwitches(std::uint32_t switches);

// Starts the program, has the running copy (started hidden if there is none)
// refuse the end of the session until it ends, and passes its exit code on.
int RunWhile(const Command& command);
