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
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && !IsSpace(*p)) ++p;
    }
    return p;
}

bool Is(const wchar_t* word, int length, const wchar_t* name) {
    int i = 0;
    for (; i < length && name[i]; ++i)
        if (Lower(word[i]) != name[i]) return false;
    return i == length && !name[i];
}

struct Name {
    const wchar_t* text;
    std::uint32_t bit;
};

constexpr Name kNames[] = {
    {L"forbid", kForbid}, {L"allow", kAllow},   {L"tray", kTray},   {L"show", kShow},
    {L"notice", kNotice}, {L"nonotice", kNoNotice}, {L"?", kHelp}, {L"help", kHelp},
    {L"while", kWhile}, {L"letsleep", kLetSleep}, {L"pid", kPid}, {L"for", kFor},
};

// Switches that take the next word as their value.
constexpr std::uint32_t kValued = kPid | kFor;
constexpr std::uint32_t kHolds = kWhile | kPid | kFor;

constexpr std::uint32_t kPairs[][2] = {{kForbid, kAllow}, {kTray, kShow}, {kNotice, kNoNotice}};

std::uint32_t SwitchOf(const wchar_t* word, int length) {
    if (length < 2 || (word[0] != L'/' && word[0] != L'-')) return 0;
    for (const Name& n : kNames)
        if (Is(word + 1, length - 1, n.text)) return n.bit;
    return 0;
}

bool Conflicts(std::uint32_t switches) {
    for (const auto& pair : kPairs)
        if ((switches & pair[0]) && (switches & pair[1])) return true;
    return false;
}

// A whole number of at most `limit`, no sign, no spaces.
bool ParseNumber(const wchar_t* word, int length, std::uint32_t limit, std::uint32_t* value) {
    if (length <= 0) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < length; ++i) {
        if (word[i] < L'0' || word[i] > L'9') return false;
        const std::uint32_t digit = static_cast<std::uint32_t>(word[i] - L'0');
        if (digit > limit || n > (limit - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

bool ParseValue(std::uint32_t bit, const wchar_t* word, int length, Command& c) {
    if (bit == kFor) return ParseDuration(word, length, &c.seconds);
    return ParseNumber(word, length, 0xFFFFFFFFu, &c.pid) && c.pid != 0;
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
    std::uint32_t n = 0;
    if (!ParseNumber(word, length, kLongestHoldSeconds / unit, &n) || n == 0) return false;
    *seconds = n * unit;
    return true;
}

Command ParseCommandLine(const wchar_t* line) {
    Command c;
    const wchar_t* p = SkipSpace(SkipProgramName(line));
    const wchar_t* letSleep = nullptr;
    const wchar_t* letSleepEnd = nullptr;
    while (*p) {
        const wchar_t* word = p;
        while (*p && !IsSpace(*p)) ++p;
        const wchar_t* end = p;
        const std::uint32_t bit = SwitchOf(word, static_cast<int>(end - word));
        p = SkipSpace(p);
        // /pid and /for once each; /while holds for a job of its own, not for /pid's.
        const bool twice = (bit & kValued) && (c.switches & bit);
        const bool clash = bit == kWhile && (c.switches & kPid);
        if (!bit || twice || clash || (bit != kWhile && Conflicts(c.switches | bit))) {
            SetProblem(c, bit ? Problem::Conflict : Problem::UnknownSwitch, word, end);
            return c;
        }
        c.switches |= bit;
        if (bit & kValued) {
            const wchar_t* value = p;
            while (*p && !IsSpace(*p)) ++p;
            if (!ParseValue(bit, value, static_cast<int>(p - value), c)) {
                SetProblem(c, Problem::BadValue, word, p > value ? p : end);
                return c;
            }
            p = SkipSpace(p);
        }
        if (bit == kLetSleep) {
            letSleep = word;
            letSleepEnd = end;
        }
        if (bit == kWhile) {
            // Everything after it belongs to the program it starts.
            if (!*p) SetProblem(c, Problem::NothingToHold, word, end);
            c.program = p;
            return c;
        }
    }
    // It speaks of a hold, and there is none.
    if (letSleep && !(c.switches & kHolds)) SetProblem(c, Problem::NothingToHold, letSleep, letSleepEnd);
    return c;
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

void HoldName(const wchar_t* program, wchar_t* name, int size) {
    int length = 0;
    const wchar_t* start = FirstWord(program, &length);
    const wchar_t* end = start + length;
    for (const wchar_t* p = start; p < end; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') start = p + 1;
    int n = 0;
    for (; start < end && n + 1 < size; ++start) name[n++] = *start;
    if (size > 0) name[n] = L'\0';
}

bool IsWellFormed(const HandOver& h) {
    if (h.switches & ~(kChoices | kStartedCopy | kStartReturns | kLetSleep)) return false;
    if (Conflicts(h.switches)) return false;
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
    wchar_t number[11];
    int n = 10;
    number[n] = L'\0';
    do {
        number[--n] = static_cast<wchar_t>(L'0' + starter % 10);
        starter /= 10;
    } while (starter);
    AppendText(name, size, AppendText(name, size, 0, L"Orvanne /while "), number + n);
}

int AppendText(wchar_t* buffer, int size, int length, const wchar_t* text) {
    if (size <= 0) return 0;
    while (*text && length + 1 < size) buffer[length++] = *text++;
    buffer[length] = L'\0';
    return length;
}
