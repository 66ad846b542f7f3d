// Window and system helpers of the program's own.
#pragma once
#include <windows.h>

#include "Unit_Command.h"

// Takes the program's button off the taskbar for the rest of the run.
void HideTaskbarButton();

// Puts the button back, the program minimized to it: the way back to the
// window while the notification area does not show the icon.
void ShowTaskbarButton();

// Before anything else: no DLL from the program's own folder, DEP on.
void HardenProcess();

// Asks Windows to query this program before ordinary applications.
void AskToBeQueriedEarly();

// Registers (`reason` not null) or withdraws the reason Windows shows for a
// refused shutdown. Windows before Vista has no such list; nothing happens there.
void SetShutdownBlockReason(HWND window, const wchar_t* reason);

// Asks Windows to start the program again with `switches` once an installer
// that closed it is done. Windows before Vista has no such list; nothing
// happens there (its installer replaces the file at the next restart).
void RegisterRestart(const wchar_t* switches);
// Withdraws that request.
void UnregisterRestart();

// A running process opened to be waited for and to read when it started, or
// null.
HANDLE OpenProcessToWait(DWORD pid);
// When `process` started (a FILETIME): with its id, what tells it apart from
// a later process that reuses the id. 0 if it cannot be read.
ULONGLONG ProcessStarted(HANDLE process);

// Keeps the system from sleeping while idle, as long as a reason is set; the
// display may still sleep. The reason is what Windows 7 and later show
// (powercfg /requests); earlier ones take the plain request.
class StayAwake {
public:
    StayAwake() = default;
    ~StayAwake() { Set(nullptr); }
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;
    // nullptr lets the system sleep again.
    void Set(const wchar_t* reason);

private:
    HANDLE request_ = nullptr;  // Windows 7 and later
    bool threadState_ = false;  // the fallback: this thread's execution state
    wchar_t reason_[128] = {};
};

// Now, in UTC, as a FILETIME's 100-nanosecond count.
ULONGLONG UtcNow();
constexpr ULONGLONG kTicksPerSecond = 10000000;

// Now and the local zone's rules, for /until; now is 0 where the zone cannot
// be read.
Clock ClockNow();

// A timer signalled from the time `utc` on and until it is closed, or null.
// It wakes nothing before then, and does not wake a sleeping computer.
HANDLE TimerAt(ULONGLONG utc);

// "至 14:30" in local time, with the date ("至 12月17日 14:30") unless it is
// today; returns the new length of the `length` characters in `text`.
int AppendEndTime(wchar_t* text, int size, int length, ULONGLONG utc);

// Stops a shutdown or restart counting down on this computer: ERROR_SUCCESS,
// ERROR_NO_SHUTDOWN_IN_PROGRESS where none counts down, or why it failed.
DWORD AbortCountdown();

// What an abort's answer says of the countdown.
enum class Countdown {
    kStopped,
    kNone,      // none counts down: a request that asks, answered by the question
    kUnderWay,  // past its countdown, asking the programs now: the question's no holds it
    kGoesOn,    // it could not be stopped
};
Countdown CountdownAfterAbort(DWORD error);
