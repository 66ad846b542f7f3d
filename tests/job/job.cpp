// A job for /while to hold for: "job.exe EVENT CODE" sets EVENT-running once
// it runs, runs until EVENT is set, then exits with CODE. A window-less
// program, as a script's job would be when started from a batch file. Ctrl+C
// and Ctrl+Break in its console set EVENT-interrupted and do not end it, as
// with a job that finishes its work first.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

HANDLE interrupted;

BOOL WINAPI Interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted) SetEvent(interrupted);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    HANDLE end = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (!end) return 101;
    const std::string name = argv[1];
    interrupted = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "-interrupted").c_str());
    SetConsoleCtrlHandler(Interrupt, TRUE);
    HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "-running").c_str());
    if (running) SetEvent(running);
    WaitForSingleObject(end, INFINITE);
    return std::atoi(argv[2]);
}
