// /status: a start asks the running copy what it is doing and prints it. The
// copy only fills a snapshot; the start checks it and writes text or JSON.
#pragma once
#include <windows.h>

#include <cstdint>

#include "Unit_Command.h"

namespace ui {
struct Message;
}
class Holds;

// The snapshot, the same in 32-bit and 64-bit builds and between versions
// that share kStatusVersion: fixed size, no pointers.
constexpr std::uint32_t kStatusTag = 0x534E5652;  // "RVNS"
constexpr std::uint32_t kStatusVersion = 1;
// The copy's answer to the question, once the snapshot is delivered.
constexpr LRESULT kStatusAnswered = 0x534E5641;
// A Group Policy value that is not set.
constexpr std::int32_t kPolicyNotSet = -1;

enum StatusFlag : std::uint32_t {
    kStatusRefusing = 1u << 0,  // the end of the session is refused now
    kStatusForbid = 1u << 1,    // the person's choice
    kStatusNotice = 1u << 2,
};

// What refusing cannot stop, and a watch that is off.
enum StatusWarning : std::uint32_t {
    kWarnAutoEndTasks = 1u << 0,
    kWarnUpdateRestart = 1u << 1,
    kWarnWatchOff = 1u << 2,
};

enum StatusHoldKind : std::uint32_t {
    kHoldWhile = 1,  // a /while job: its process, and the /while that waits
    kHoldPid,        // a running process, and no start waiting
    kHoldFor,        // a time alone
    kHoldUntil,      // a time alone, given as a clock time
};

struct StatusHold {
    std::uint32_t kind;
    std::uint32_t pid;                // the job's; 0: none
    std::uint32_t endsLow, endsHigh;  // UTC FILETIME; 0: no end time
    std::uint32_t awake;              // 1: keeps the system from sleeping
    wchar_t name[kHoldNameMax];       // empty for a time alone
};

struct Status {
    std::uint32_t tag, size, version;
    std::uint32_t cookie;  // the question's, given back
    std::uint32_t flags;     // StatusFlag
    std::uint32_t warnings;  // StatusWarning
    std::int32_t policyForbid, policyNotice, policyExit;  // kPolicyNotSet or the value
    std::uint32_t architecture;  // IMAGE_FILE_MACHINE_I386 or _AMD64
    wchar_t versionText[32];
    std::uint32_t holdCount;
    StatusHold holds[kHeldMax];
};
static_assert(sizeof(Status) == 108 + kHeldMax * (20 + 2 * kHoldNameMax));

// The running copy's side. The question is let through from starts of lower
// rights: it changes nothing, and the answer goes back down, which Windows allows.
UINT StatusQuestion();
bool IsStatusQuestion(const ui::Message& m);
void AddStatusHolds(Status& status, const Holds& holds);
// Sends the snapshot to the window that asked, and returns the question's answer.
LRESULT AnswerStatus(HWND copy, const ui::Message& question, Status& status);

// The asking start: prints the running copy's status (JSON with `json`) to
// the console or file it was started with, or in a box; returns the exit code.
int ShowStatus(bool json);
