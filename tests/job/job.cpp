// A job for /while to hold for: "job.exe EVENT CODE" sets EVENT-running once
// it runs, runs until EVENT is set, then exits with CODE. A window-less
// program, as a script's job would be when started from a batch file.
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    HANDLE end = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (!end) return 101;
    HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(argv[1]) + "-running").c_str());
    if (running) SetEvent(running);
    WaitForSingleObject(end, INFINITE);
    return std::atoi(argv[2]);
}
