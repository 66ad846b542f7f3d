#include "Unit_Command.h"

namespace {

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

const wchar_t* SkipSpace(const wchar_t* p) {
    while (IsSpace(*p)) ++p;
    return p;
}

// Where the program's own name ends, by the rule Windows splits arguments by:
// quoted, it runs to the next quote; else to the first space.
const wchar_t* SkipProgramName(const wchar_t* p) {
    int length = 0;
    const wchar_t* end = FirstWord(p, &length) + length;
    return *end == L'"' ? end + 1 : end;
}

// Whether the word is `name`, which ends at a space or the terminator.
bool Is(const wchar_t* word, int length, const char* name) {
    int i = 0;
    for (; i < length && name[i] > ' '; ++i)
        if (Lower(word[i]) != static_cast<wchar_t>(name[i])) return false;
    return i == length && name[i] <= ' ';
}

// Switches that take the next word as their value.
constexpr std::uint32_t kValued = kPid | kFor | kHeld | kUntil | kFace;
constexpr std::uint32_t kHolds = kWhile | kPid | kFor | kUntil;
// A restart line carries its holds whole: none of these goes with them.
constexpr std::uint32_t kNotWithHeld = kHolds | kLetSleep;
constexpr std::uint32_t kRestartLine = kHeld | kOwn;
// /status asks and changes nothing: it goes with no switch that would.
constexpr std::uint32_t kStatusOnly = kStatus | kJson;
constexpr std::uint16_t kNotWithStatus = 0xFFFF & ~kStatusOnly;

// The switches' names, each ended by a space; in the same order their bits,
// and the switches each cannot go with, before or after it: all below the
// face's bits, as the face goes with any. /while holds for a job of its own,
// not for /pid's.
constexpr char kNames[] =
    "forbid allow tray show notice nonotice ? help while letsleep pid for held until status json own lang ";
constexpr std::uint32_t kBits[] = {kForbid, kAllow, kTray,  kShow,  kNotice, kNoNotice,
                                   kHelp,   kHelp,  kWhile, kLetSleep, kPid, kFor,
                                   kHeld,   kUntil, kStatus, kJson, kOwn,    kFace};
constexpr std::uint16_t kExcludes[] = {
    kAllow | kStatusOnly,                  // forbid
    kForbid | kStatusOnly,                 // allow
    kShow | kStatusOnly,                   // tray
    kTray | kStatusOnly,                   // show
    kNoNotice | kStatusOnly,               // notice
    kNotice | kStatusOnly,                 // nonotice
    kStatusOnly,                           // ?
    kStatusOnly,                           // help
    kPid | kRestartLine | kStatusOnly,     // while
    kRestartLine | kStatusOnly,            // letsleep
    kWhile | kRestartLine | kStatusOnly,   // pid
    kUntil | kRestartLine | kStatusOnly,   // for
    kNotWithHeld | kStatusOnly,            // held
    kFor | kRestartLine | kStatusOnly,     // until
    kNotWithStatus,                        // status
    kNotWithStatus,                        // json
    kNotWithHeld | kStatusOnly,            // own
    0,                                     // lang
};

// The switch's place among the names, or -1.
int SwitchOf(const wchar_t* word, int length) {
    if (length < 2 || (word[0] != L'/' && word[0] != L'-')) return -1;
    const char* name = kNames;
    for (int i = 0; i < static_cast<int>(sizeof kBits / sizeof kBits[0]); ++i) {
        if (Is(word + 1, length - 1, name)) return i;
        while (*name++ != ' ') continue;  // on to the next name
    }
    return -1;
}

// Whether a hand-over asks for both of two choices, or both faces.
bool Conflicts(std::uint32_t switches) {
    static constexpr std::uint32_t kPairs[] = {kForbid | kAllow, kTray | kShow, kNotice | kNoNotice, kFace};
    for (const std::uint32_t pair : kPairs)
        if ((switches & pair) == pair) return true;
    return false;
}

// A whole number of at most `limit`, no sign, no spaces.
bool ParseNumber(const wchar_t* word, int length, std::uint64_t limit, std::uint64_t* value) {
    if (length <= 0) return false;
    std::uint64_t n = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned digit = word[i] - L'0';
        // n * 10 + digit, not above the limit: found without overflowing.
        if (digit > 9 || digit > limit || n > Divide(limit - digit, 10)) return false;
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

// A FILETIME that a waitable timer takes as a point in time.
constexpr std::uint64_t kLatestTime = 0x7FFFFFFFFFFFFFFFu;

// "pid.started.ends.letsleep", then ".1" for an end /until named: a process
// and when it started, or neither; an end, or none; at least one of the two.
bool ParseHeld(const wchar_t* word, int length, Held* held) {
    std::uint64_t fields[5] = {};
    const wchar_t* end = word + length;
    for (int i = 0; i < 5; ++i) {
        const wchar_t* field = word;
        while (word < end && *word != L'.') ++word;
        // A process id, two times, then two flags.
        const std::uint64_t limit = i == 0 ? 0xFFFFFFFFu : i < 3 ? kLatestTime : 1;
        if (!ParseNumber(field, static_cast<int>(word - field), limit, &fields[i])) return false;
        // The fifth is new: a line of an earlier copy has four.
        if (word == end) {
            if (i < 3) return false;
            break;
        }
        if (i == 4) return false;
        ++word;
    }
    if ((fields[0] == 0) != (fields[1] == 0) || (!fields[0] && !fields[2]) ||
        (fields[4] && !fields[2]))
        return false;
    *held = {static_cast<std::uint32_t>(fields[0]), fields[1], fields[2], fields[3] == 1,
             fields[4] == 1};
    return true;
}

bool ParseValue(std::uint32_t bit, const wchar_t* word, int length, const Clock& clock, Command& c) {
    if (bit == kFace) {
        std::uint32_t face = 0;
        if (Is(word, length, "zh")) face = kLangZh;
        if (Is(word, length, "en")) face = kLangEn;
        c.switches = (c.switches & ~kFace) | face;
        return face != 0;
    }
    if (bit == kFor) return ParseDuration(word, length, &c.seconds);
    if (bit == kUntil) return ParseClockTime(word, length, clock, &c.until);
    if (bit == kHeld) return ParseHeld(word, length, &c.held[c.heldCount++]);
    std::uint64_t pid = 0;
    if (!ParseNumber(word, length, 0xFFFFFFFFu, &pid) || pid == 0) return false;
    c.pid = static_cast<std::uint32_t>(pid);
    return true;
}

void SetProblem(Command& c, Problem problem, const wchar_t* word, const wchar_t* end) {
    c.problem = problem;
    c.word = word;
    c.wordLength = static_cast<int>(end - word);
}

}  // namespace

bool ParseDuration(const wchar_t* word, int length, std::uint32_t* seconds) {
    std::uint32_t unit = 60;
    if (length > 0) {
        switch (Lower(word[length - 1])) {
            case L's': unit = 1; --length; break;
            case L'm': unit = 60; --length; break;
            case L'h': unit = 60 * 60; --length; break;
            default: break;
        }
    }
    std::uint64_t n = 0;
    if (!ParseNumber(word, length, kLongestHoldSeconds / unit, &n) || n == 0) return false;
    *seconds = static_cast<std::uint32_t>(n) * unit;
    return true;
}

Command ParseCommandLine(const wchar_t* line, const Clock& clock) {
    Command c;
    const wchar_t* p = SkipSpace(SkipProgramName(line));
    // The last /letsleep or /json: the two never go together.
    const wchar_t* named = nullptr;
    const wchar_t* namedEnd = nullptr;
    while (*p) {
        const wchar_t* word = p;
        while (*p && !IsSpace(*p)) ++p;
        const wchar_t* end = p;
        const int known = SwitchOf(word, static_cast<int>(end - word));
        const std::uint32_t bit = known < 0 ? 0 : kBits[known];
        p = SkipSpace(p);
        // /pid, /for, /until and /lang once each; /held as many times as a copy holds.
        const bool twice = bit == kHeld ? c.heldCount == kHeldMax : (bit & kValued) && (c.switches & bit);
        if (!bit || twice || (c.switches & kExcludes[known])) {
            SetProblem(c, bit ? Problem::Conflict : Problem::UnknownSwitch, word, end);
            return c;
        }
        if (bit != kFace) c.switches |= bit;
        if (bit & kValued) {
            const wchar_t* value = p;
            while (*p && !IsSpace(*p)) ++p;
            if (!ParseValue(bit, value, static_cast<int>(p - value), clock, c)) {
                SetProblem(c, Problem::BadValue, word, p > value ? p : end);
                return c;
            }
            p = SkipSpace(p);
        }
        if (bit & (kLetSleep | kJson)) {
            named = word;
            namedEnd = end;
        }
        if (bit == kWhile) {
            // Everything after it belongs to the program it starts.
            if (!*p) SetProblem(c, Problem::NothingToHold, word, end);
            c.program = p;
            return c;
        }
    }
    // It speaks of a hold, and there is none, or of the status, and asks none.
    const bool json = c.switches & kJson;
    if (named && !(c.switches & (json ? kStatus : kHolds)))
        SetProblem(c, json ? Problem::WithoutStatus : Problem::NothingToHold, named, namedEnd);
    return c;
}

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::uint64_t kTicksPerSecond = 10000000;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
    static constexpr unsigned char days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days from 1 January 1601, where FILETIMEs start, for a year from 1601 on:
// counted in 400-year eras from 1 March 1600, so that a leap day ends a year.
int DayNumber(int year, int month, int day) {
    const int y = year - (month <= 2) - 1600;
    const int era = y / 400, inEra = y % 400;
    const int inYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    return era * 146097 + inEra * 365 + inEra / 4 - inEra / 100 + inYear - 306;
}

void DateOf(int dayNumber, LocalTime& t) {
    const int z = dayNumber + 306;
    const int era = z / 146097;
    const int inEra = z - era * 146097;
    const int y = (inEra - inEra / 1460 + inEra / 36524 - inEra / 146096) / 365;
    const int inYear = inEra - (365 * y + y / 4 - y / 100);
    const int m = (5 * inYear + 2) / 153;
    t.day = static_cast<std::uint16_t>(inYear - (153 * m + 2) / 5 + 1);
    t.month = static_cast<std::uint16_t>(m < 10 ? m + 3 : m - 9);
    t.year = static_cast<std::uint16_t>(1600 + era * 400 + y + (t.month <= 2));
}

// 1 January 1601 was a Monday.
int WeekdayOf(int dayNumber) { return (dayNumber + 1) % 7; }

std::int64_t SecondsOf(const LocalTime& t) {
    return DayNumber(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// When a change happens in `year`, in seconds from 1601 on the clock before
// it; false where it does not happen that year.
bool ChangeIn(const ZoneChange& change, int year, std::int64_t* at) {
    if (change.month < 1 || change.month > 12 || (change.year && change.year != year)) return false;
    int day = change.day;
    if (!change.year) {
        if (day < 1 || day > 5 || change.weekday > 6) return false;
        const int first = 1 + (change.weekday - WeekdayOf(DayNumber(year, change.month, 1)) + 7) % 7;
        day = first + (day - 1) * 7;
        while (day > DaysIn(year, change.month)) day -= 7;
    } else if (day < 1 || day > DaysIn(year, change.month)) {
        return false;
    }
    *at = DayNumber(year, change.month, day) * kSecondsPerDay + change.hour * 3600 +
          change.minute * 60 + change.second;
    return true;
}

// The year's summer time on the local clock: from its first moment (after the
// skip) to the moment the clock goes back. False for a year without one.
bool SummerIn(const Zone& zone, int year, std::int64_t* from, std::int64_t* to) {
    if (!ChangeIn(zone.daylight, year, from) || !ChangeIn(zone.standard, year, to)) return false;
    *from += (zone.standardBias - zone.daylightBias) * 60;
    return true;
}

bool InSummer(std::int64_t t, std::int64_t from, std::int64_t to) {
    // South of the equator summer spans the new year.
    return from < to ? from <= t && t < to : t < to || t >= from;
}

}  // namespace

std::uint64_t LocalToUtc(const Zone& zone, const LocalTime& local) {
    const std::int64_t t = SecondsOf(local);
    std::int64_t from = 0, to = 0;
    // A skipped time falls before summer time's first moment: on the
    // standard clock, which puts it as far past the skip.
    const bool summer = SummerIn(zone, local.year, &from, &to) && InSummer(t, from, to);
    const std::int64_t bias = zone.bias + (summer ? zone.daylightBias : zone.standardBias);
    return static_cast<std::uint64_t>(t + bias * 60) * kTicksPerSecond;
}

LocalTime UtcToLocal(const Zone& zone, std::uint64_t utc) {
    const auto u = static_cast<std::int64_t>(Divide(utc, kTicksPerSecond));
    const std::int64_t standard = u - (zone.bias + zone.standardBias) * 60;
    LocalTime t = {};
    // Local times from the second day of 1601 on: none is negative.
    DateOf(static_cast<int>(Divide(static_cast<std::uint64_t>(standard), kSecondsPerDay)), t);
    std::int64_t from = 0, to = 0;
    bool summer = false;
    if (SummerIn(zone, t.year, &from, &to)) {
        // Summer's bounds as instants: its start read on the summer clock,
        // its end on the summer clock too.
        const std::int64_t summerBias = (zone.bias + zone.daylightBias) * 60;
        summer = InSummer(u, from + summerBias, to + summerBias);
    }
    const std::int64_t local =
        summer ? u - (zone.bias + zone.daylightBias) * 60 : standard;
    std::uint32_t second;
    DateOf(static_cast<int>(Divide(static_cast<std::uint64_t>(local), kSecondsPerDay, &second)), t);
    t.hour = static_cast<std::uint16_t>(second / 3600);
    t.minute = static_cast<std::uint16_t>(second / 60 % 60);
    t.second = static_cast<std::uint16_t>(second % 60);
    return t;
}

namespace {

// Reads the text at `p` that has the shape `shape`: '0' a digit, which with
// the digits next to it makes the next of `numbers` (that start at 0); any
// other character itself, a letter in either case.
bool Read(const wchar_t*& p, const wchar_t* end, const char* shape, int* numbers) {
    for (; *shape; ++shape, ++p) {
        if (p == end) return false;
        if (*shape != '0') {
            if (Lower(*p) != static_cast<wchar_t>(*shape)) return false;
            continue;
        }
        if (*p < L'0' || *p > L'9') return false;
        *numbers = *numbers * 10 + (*p - L'0');
        if (shape[1] != '0') ++numbers;
    }
    return true;
}

}  // namespace

bool ParseClockTime(const wchar_t* word, int length, const Clock& clock, std::uint64_t* utc) {
    if (!clock.now || length <= 0) return false;
    const wchar_t* p = word;
    const wchar_t* end = word + length;
    LocalTime t = UtcToLocal(clock.zone, clock.now);
    bool dated = false;
    for (const wchar_t* q = word; q < end; ++q) dated = dated || Lower(*q) == L't';
    if (dated) {
        int date[3] = {};  // year, month, day
        if (!Read(p, end, "0000-00-00t", date)) return false;
        const int year = date[0], month = date[1], day = date[2];
        if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month))
            return false;
        t.year = static_cast<std::uint16_t>(year);
        t.month = static_cast<std::uint16_t>(month);
        t.day = static_cast<std::uint16_t>(day);
    }
    // "H:MM" or "HH:MM", either with ":SS", and nothing after.
    int time[3] = {};  // hour, minute, second
    const bool twoDigitHour = end - p > 1 && p[1] != L':';
    if (!Read(p, end, twoDigitHour ? "00:00" : "0:00", time) ||
        (p != end && !Read(p, end, ":00", time + 2)) || p != end)
        return false;
    if (time[0] > 23 || time[1] > 59 || time[2] > 59) return false;
    t.hour = static_cast<std::uint16_t>(time[0]);
    t.minute = static_cast<std::uint16_t>(time[1]);
    t.second = static_cast<std::uint16_t>(time[2]);
    std::uint64_t ends = LocalToUtc(clock.zone, t);
    // Passed today, or this very moment: tomorrow.
    if (!dated && ends <= clock.now) {
        DateOf(DayNumber(t.year, t.month, t.day) + 1, t);
        ends = LocalToUtc(clock.zone, t);
    }
    if (ends <= clock.now || ends - clock.now > kLongestHoldSeconds * kTicksPerSecond) return false;
    *utc = ends;
    return true;
}

const wchar_t* FirstWord(const wchar_t* program, int* length) {
    const wchar_t* start = program;
    const wchar_t* end = program;
    if (*program == L'"') {
        start = end = program + 1;
        while (*end && *end != L'"') ++end;
    } else {
        while (*end && !IsSpace(*end)) ++end;
    }
    *length = static_cast<int>(end - start);
    return start;
}

const wchar_t* FileName(const wchar_t* path, const wchar_t* end) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; p < end; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    return name;
}

const wchar_t* HoldName(const wchar_t* program, wchar_t* name, int size) {
    int length = 0;
    const wchar_t* start = FirstWord(program, &length);
    const wchar_t* end = start + length;
    const wchar_t* const file = FileName(start, end);
    int n = 0;
    for (start = file; start < end && n + 1 < size; ++start) name[n++] = *start;
    if (size > 0) name[n] = L'\0';
    return file;
}

bool IsWellFormed(const HandOver& h) {
    if (h.switches & ~(kChoices | kFace | kStartedCopy | kStartReturns | kLetSleep | kEndsAtClock))
        return false;
    if (Conflicts(h.switches)) return false;
    if ((h.switches & kEndsAtClock) && !h.endsLow && !h.endsHigh) return false;
    int length = 0;
    while (length < kHoldNameMax && h.name[length]) {
        if (h.name[length] < L' ') return false;
        ++length;
    }
    if (length == kHoldNameMax) return false;
    if (!IsHold(h))
        return !h.starter && !length && !(h.switches & (kStartedCopy | kStartReturns | kLetSleep));
    if (!h.starter) return false;
    // A start that waits (/while) always holds for its job; one that returns
    // may hold for a time alone, which has no name.
    if (!(h.switches & kStartReturns)) return h.job && length;
    return h.job ? length > 0 : length == 0;
}

void ReleaseEventName(std::uint32_t starter, wchar_t* name, int size) {
    wchar_t number[21];
    Decimal(starter, number);
    AppendText(name, size, AppendText(name, size, 0, L"Orvanne /while "), number);
}

int AppendHeld(wchar_t* buffer, int size, int length, const Held& held) {
    wchar_t numbers[3][21];
    Decimal(held.pid, numbers[0]);
    Decimal(held.started, numbers[1]);
    Decimal(held.ends, numbers[2]);
    const wchar_t* parts[] = {length ? L" /held " : L"/held ", numbers[0], L".", numbers[1], L".",
                              numbers[2], held.letSleep ? L".1" : L".0", held.clockEnd ? L".1" : L""};
    // Put together apart first: it goes whole or not at all.
    wchar_t text[80];
    int needed = 0;
    for (const wchar_t* part : parts) needed = AppendText(text, 80, needed, part);
    return length + needed < size ? AppendText(buffer, size, length, text) : length;
}

int Decimal(std::uint64_t n, wchar_t* text) {
    wchar_t digits[20];
    int count = 0;
    do {
        std::uint32_t digit;
        n = Divide(n, 10, &digit);
        digits[count++] = static_cast<wchar_t>(L'0' + digit);
    } while (n);
    const int length = count;
    while (count) *text++ = digits[--count];
    *text = L'\0';
    return length;
}

int AppendText(wchar_t* buffer, int size, int length, const wchar_t* text) {
    if (size <= 0) return 0;
    while (*text && length + 1 < size) buffer[length++] = *text++;
    buffer[length] = L'\0';
    return length;
}
