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
    // With a hold: it leaves the system free to sleep.
    kLetSleep = 1u << 8,
    // A hold while a running process lives, and one that ends after a time.
    kPid = 1u << 9,
    kFor = 1u << 10,
    // The restart line's own (see Held): holds the copy carried over a close
    // for an installer. Not in the help.
    kHeld = 1u << 11,
    // A hold that ends at a clock time.
    kUntil = 1u << 12,
    // Asks the running copy what it is doing, and prints it: alone, or with
    // /json for a script.
    kStatus = 1u << 13,
    kJson = 1u << 14,
    // The restart line's own, not in the help either: its choices are the
    // person's, kept under a policy that decides otherwise instead of refused.
    kOwn = 1u << 15,
    // /lang zh or /lang en: the face for this start, whatever Windows speaks.
    kLangZh = 1u << 16,
    kLangEn = 1u << 17,
};
constexpr std::uint32_t kFace = kLangZh | kLangEn;
// What a running copy can be asked to apply.
constexpr std::uint32_t kChoices = kForbid | kAllow | kTray | kShow | kNotice | kNoNotice;

enum class Problem : unsigned char {
    None,
    UnknownSwitch,
    NothingToHold,
    Conflict,
    BadValue,
    WithoutStatus,  // /json alone
};

// The longest /for or /until: a hold that is forgotten still ends within a month.
constexpr std::uint32_t kLongestHoldSeconds = 30 * 24 * 60 * 60;

// A /pid, /for or /until hold carried over a restart: the process, told apart
// from a later one with the same id by when it started; the absolute end, and
// whether /until named it. Times are FILETIMEs (UTC); a field is 0 where there
// is none.
struct Held {
    std::uint32_t pid;
    std::uint64_t started;
    std::uint64_t ends;
    bool letSleep;
    bool clockEnd = false;
};

// A zone's change to or from summer time, as TIME_ZONE_INFORMATION gives it:
// in `month` (0: the zone has none), the `day`th `weekday` (0 Sunday; day 5:
// the last) or, with a `year`, that date of that year only; at that time of
// day on the clock that is about to change. Laid out as SYSTEMTIME, which
// is copied in whole.
struct ZoneChange {
    std::uint16_t year, month, weekday, day, hour, minute, second;
    std::uint16_t milliseconds;  // not read
};

// Local time is UTC less `bias` and `standardBias` minutes, or in summer time
// `daylightBias`, as TIME_ZONE_INFORMATION has it.
struct Zone {
    std::int32_t bias, standardBias, daylightBias;
    ZoneChange standard, daylight;  // when each begins
};

// What /until counts from: now (UTC, a FILETIME; 0: unknown) and the zone.
struct Clock {
    std::uint64_t now;
    Zone zone;
};

struct LocalTime {
    std::uint16_t year, month, day, hour, minute, second;
};

// A local time as UTC (a FILETIME), by the zone's rule for its year. A time
// that summer time skips is moved on by the skip (02:30 in a skip from 02:00
// to 03:00 is 03:30); a time that comes twice, as it ends, is the first.
std::uint64_t LocalToUtc(const Zone& zone, const LocalTime& local);
// The local time at `utc`, to the second.
LocalTime UtcToLocal(const Zone& zone, std::uint64_t utc);
// As many as a copy holds.
constexpr int kHeldMax = 8;

struct Command {
    std::uint32_t switches = 0;
    // /while: the rest of the line, exactly as typed.
    const wchar_t* program = nullptr;
    std::uint32_t pid = 0;      // /pid
    std::uint32_t seconds = 0;  // /for
    std::uint64_t until = 0;    // /until: its end, UTC (a FILETIME)
    Held held[kHeldMax] = {};   // /held, in the order given
    int heldCount = 0;
    Problem problem = Problem::None;
    // The words the problem is about (for a conflict, the second of the two
    // switches; for a bad value, the switch and its value).
    const wchar_t* word = nullptr;
    int wordLength = 0;
};

// `line` is the whole command line, the program's own name first. /until is
// measured by `clock`; without one it is a bad value.
Command ParseCommandLine(const wchar_t* line, const Clock& clock = {});

// Appends " /held pid.started.ends.letsleep" (decimal; letsleep 0 or 1, then
// ".1" for an end that /until named), the space only after other text, to
// the `length` characters in `buffer`; returns the new length, or `length`
// with nothing appended if it would not fit whole in `size` with the
// terminator.
int AppendHeld(wchar_t* buffer, int size, int length, const Held& held);

// "30s", "90m", "2h", or minutes alone, into seconds: 1 to kLongestHoldSeconds.
bool ParseDuration(const wchar_t* word, int length, std::uint32_t* seconds);

// "17:00" or "17:00:30", the next time the clock shows it (today, or tomorrow
// once it has passed), or "2026-12-24T09:00" ("T09:00:30"): local time, into
// UTC (a FILETIME) after `clock.now` and at most kLongestHoldSeconds on.
bool ParseClockTime(const wchar_t* word, int length, const Clock& clock, std::uint64_t* utc);

// The program's name at the start of a /while tail, without its quotes.
const wchar_t* FirstWord(const wchar_t* program, int* length);

// What follows the last \, / or : of the path from `path` to `end`.
const wchar_t* FileName(const wchar_t* path, const wchar_t* end);

// The name a hold goes by: the file name of the program /while starts, cut to
// fit `size` characters with the terminator. Returns where in `program` the
// file name starts.
const wchar_t* HoldName(const wchar_t* program, wchar_t* name, int size);

// How a later start finds the running copy: the mutex that copy holds, and
// its main window's class.
constexpr const wchar_t* kCopyMutexName = L"title";
constexpr const wchar_t* kMainFormClass = L"TForm1";

// The hand-over, the same in 32-bit and 64-bit builds.
constexpr std::uintptr_t kHandOverTag = 0x4E56524F;  // "ORVN"
// The running copy's answers: applied, or understood but not possible.
constexpr std::intptr_t kHandOverTaken = 0x4E56524F;
constexpr std::intptr_t kHandOverRefused = 0x4E565246;
// Not taken: it asks for a choice that a policy decides otherwise.
constexpr std::intptr_t kHandOverLocked = 0x4E56524C;
constexpr int kHoldNameMax = 64;

// With nothing asked and no hold, it only asks whether a copy runs: a plain
// start that finds the name taken makes sure it is a copy that holds it.
struct HandOver {
    std::uint32_t switches;  // kChoices, kFace, kLetSleep, kStartedCopy, kStartReturns, kEndsAtClock
    std::uint32_t job;       // the process held for; 0: none
    std::uint32_t starter;   // the start that asks for the hold; 0: no hold
    wchar_t name[kHoldNameMax];  // the job's program; empty for a time alone
    // When the hold ends by itself (UTC, as a FILETIME); 0: it does not.
    std::uint32_t endsLow, endsHigh;
};
// The start that asks for this hold started the copy.
constexpr std::uint32_t kStartedCopy = 1u << 31;
// The start does not wait with the hold (/pid, /for): the hold is not tied to it.
constexpr std::uint32_t kStartReturns = 1u << 30;
// The end is a clock time /until named, not a time /for counted.
constexpr std::uint32_t kEndsAtClock = 1u << 29;

// Whether it asks for a hold: a process to wait for, or an end time.
inline bool IsHold(const HandOver& h) { return h.job || h.endsLow || h.endsHigh; }

// Only bits, ids and a name the running copy knows how to take: anything else
// is malformed or foreign.
bool IsWellFormed(const HandOver& handOver);

// The event a /while process makes for its hold: the running copy sets it
// when the person ends the copy, holds and all, so that /while does not hand
// the hold on to a new copy.
void ReleaseEventName(std::uint32_t starter, wchar_t* name, int size);

// `n` / `divisor`, and the remainder where asked. The 32-bit build does it in
// two of the processor's own divisions: the C runtime's 64-bit division
// routines take two kilobytes.
inline std::uint64_t Divide(std::uint64_t n, std::uint32_t divisor, std::uint32_t* remainder = nullptr) {
#if defined(__i386__)
    const auto high = static_cast<std::uint32_t>(n >> 32);
    std::uint32_t quotient, rest = high % divisor;
    asm("divl %4" : "=a"(quotient), "=d"(rest) : "a"(static_cast<std::uint32_t>(n)), "d"(rest), "rm"(divisor));
    if (remainder) *remainder = rest;
    return static_cast<std::uint64_t>(high / divisor) << 32 | quotient;
#else
    if (remainder) *remainder = static_cast<std::uint32_t>(n % divisor);
    return n / divisor;
#endif
}

// `n` in decimal, into `text` (room for 20 digits and the terminator);
// returns the number of digits.
int Decimal(std::uint64_t n, wchar_t* text);

// Appends `text` to the `length` characters in `buffer`, as much as fits in
// `size` with the terminator; returns the new length.
int AppendText(wchar_t* buffer, int size, int length, const wchar_t* text);
