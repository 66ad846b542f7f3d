// What the command line asks of the program, and the message a second start
// hands the running copy. Plain logic: no window and no system call.
#pragma once
#include <cstdint>

enum Switch : std::uint32_t {
    kForbid = 1u << 0,
    kAllow = 1u << 1,
    kTray = 1u << 2,
    kShow = 1u << 3,
    kNotice = 1u << 4,
    kNoNotice = 1u << 5,
    kHelp = 1u << 6,
    kWhile = 1u << 7,
    // With /while: the hold leaves the system free to sleep.
    kLetSleep = 1u << 8,
};
// What a running copy can be asked to apply.
constexpr std::uint32_t kChoices = kForbid | kAllow | kTray | kShow | kNotice | kNoNotice;

enum class Problem : unsigned char { None, UnknownSwitch, NothingToHold, Conflict };

struct Command {
    std::uint32_t switches = 0;
    // /while: the rest of the line, exactly as typed.
    const wchar_t* program = nullptr;
    Problem problem = Problem::None;
    // The word the problem is about (for a conflict, the second of the two).
    const wchar_t* word = nullptr;
    int wordLength = 0;
};

// `line` is the whole command line, the program's own name first.
Command ParseCommandLine(const wchar_t* line);

// The program's name at the start of a /while tail, without its quotes.
const wchar_t* FirstWord(const wchar_t* program, int* length);

// The name a hold goes by: the file name of the program /while starts, cut to
// fit `size` characters with the terminator.
void HoldName(const wchar_t* program, wchar_t* name, int size);

// How a later start finds the running copy: the mutex that copy holds, and
// its main window's class.
constexpr wchar_t kCopyMutexName[] = L"title";
constexpr wchar_t kMainFormClass[] = L"TForm1";

// The hand-over, the same in 32-bit and 64-bit builds.
constexpr std::uintptr_t kHandOverTag = 0x4E56524F;  // "ORVN"
// The running copy's answers: applied, or understood but not possible.
constexpr std::intptr_t kHandOverTaken = 0x4E56524F;
constexpr std::intptr_t kHandOverRefused = 0x4E565246;
constexpr int kHoldNameMax = 64;

// With nothing asked and no hold, it only asks whether a copy runs: a plain
// start that finds the name taken makes sure it is a copy that holds it.
struct HandOver {
    std::uint32_t switches;  // kChoices, kLetSleep and kStartedCopy
    std::uint32_t job;       // the held job's process id; 0: no hold
    std::uint32_t starter;   // the /while process's id, with a hold
    wchar_t name[kHoldNameMax];
};
// The /while process started the copy for this hold.
constexpr std::uint32_t kStartedCopy = 1u << 31;

// Only bits, ids and a name the running copy knows how to take: anything else
// is malformed or foreign.
bool IsWellFormed(const HandOver& handOver);

// The event a /while process makes for its hold: the running copy sets it
// when the person ends the copy, holds and all, so that /while does not hand
// the hold on to a new copy.
void ReleaseEventName(std::uint32_t starter, wchar_t* name, int size);

// Appends `text` to the `length` characters in `buffer`, as much as fits in
// `size` with the terminator; returns the new length.
int AppendText(wchar_t* buffer, int size, int length, const wchar_t* text);
