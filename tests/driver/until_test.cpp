// /until: a clock time, local, read as the program reads it, by a zone's
// rules given as Windows gives them. Today's time once passed means
// tomorrow's; a date must lie ahead, within the 30 days /for allows. A time
// that summer time skips is moved on by the skip; one that comes twice is the
// first.
#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "Unit_Command.h"

namespace {

// "2026-03-08T07:30:00", UTC, as a FILETIME.
std::uint64_t Utc(const char* text) {
    SYSTEMTIME t = {};
    sscanf(text, "%hu-%hu-%huT%hu:%hu:%hu", &t.wYear, &t.wMonth, &t.wDay, &t.wHour, &t.wMinute,
           &t.wSecond);
    FILETIME f;
    EXPECT_TRUE(SystemTimeToFileTime(&t, &f)) << text;
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

std::string Text(std::uint64_t utc) {
    const FILETIME f = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&f, &t)) return "(none)";
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    return text;
}

std::string Utf8(const wchar_t* text) {
    std::string s;
    for (; *text; ++text) s += *text < 0x80 ? static_cast<char>(*text) : '?';
    return s;
}

// Rules as GetTimeZoneInformation gives them: {year, month, weekday, week or
// day, hour, minute, second}.
constexpr Zone kChina = {-480, 0, 0, {}, {}};
constexpr Zone kIndia = {-330, 0, 0, {}, {}};
// Summer time from the second Sunday of March, 02:00, to the first Sunday of
// November, 02:00.
constexpr Zone kUsEast = {300, 0, -60, {0, 11, 0, 1, 2, 0, 0}, {0, 3, 0, 2, 2, 0, 0}};
// From the last Sunday of March, 02:00, to the last Sunday of October, 03:00.
constexpr Zone kEurope = {-60, 0, -60, {0, 10, 0, 5, 3, 0, 0}, {0, 3, 0, 5, 2, 0, 0}};
// South: from the first Sunday of October, 02:00, to the first Sunday of
// April, 03:00, across the new year.
constexpr Zone kSydney = {-600, 0, -60, {0, 4, 0, 1, 3, 0, 0}, {0, 10, 0, 1, 2, 0, 0}};
// Dates of one year only (Windows' absolute form): none in another year.
constexpr Zone kOneYear = {-60, 0, -60, {2026, 10, 0, 25, 3, 0, 0}, {2026, 3, 0, 29, 2, 0, 0}};

}  // namespace

TEST(Until, ReadsTheClockTimeAsLocalTimeAhead) {
    struct Case {
        const Zone* zone;
        const char* now;   // UTC
        const wchar_t* line;
        const char* ends;  // UTC; nullptr: the problem below
        Problem problem = Problem::None;
        const wchar_t* word = nullptr;  // the problem's words, or /while's tail
        std::uint32_t switches = kUntil;
        std::uint32_t pid = 0;
    } cases[] = {
        // 17:00 in China.
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 17:00:01", "2026-06-01T09:00:01"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 23:59:59", "2026-06-01T15:59:59"},
        // Passed today, or this very moment: tomorrow.
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 17:00", "2026-06-02T09:00:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /UNTIL 16:59", "2026-06-02T08:59:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe -until 9:05", "2026-06-02T01:05:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 0:00", "2026-06-01T16:00:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 00:00:00", "2026-06-01T16:00:00"},
        // Half past midnight on New Year's Day: its date, not the old year's.
        {&kChina, "2026-12-31T16:30:00", L"Talvix.exe /until 00:15", "2027-01-01T16:15:00"},
        {&kChina, "2026-12-31T16:30:00", L"Talvix.exe /until 23:00", "2027-01-01T15:00:00"},
        // A date, ahead by at most 30 days.
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-01T17:00:01", "2026-06-01T09:00:01"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-02t08:30", "2026-06-02T00:30:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-07-01T17:00", "2026-07-01T09:00:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-07-01T17:00:01", nullptr,
         Problem::BadValue, L"/until 2026-07-01T17:00:01"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-01T17:00", nullptr,
         Problem::BadValue, L"/until 2026-06-01T17:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2025-06-01T18:00", nullptr,
         Problem::BadValue, L"/until 2025-06-01T18:00"},
        {&kChina, "2028-02-10T00:00:00", L"Talvix.exe /until 2028-02-29T10:00", "2028-02-29T02:00:00"},
        {&kChina, "2027-02-10T00:00:00", L"Talvix.exe /until 2027-02-29T10:00", nullptr,
         Problem::BadValue, L"/until 2027-02-29T10:00"},
        {&kIndia, "2026-06-01T09:00:00", L"Talvix.exe /until 14:30", "2026-06-02T09:00:00"},
        {&kIndia, "2026-06-01T09:00:00", L"Talvix.exe /until 14:31", "2026-06-01T09:01:00"},

        // With the other switches, as /for goes with them.
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 18:00 /pid 8", "2026-06-01T10:00:00",
         Problem::None, nullptr, kUntil | kPid, 8},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /letsleep /until 18:00 /while job.exe /until 1",
         "2026-06-01T10:00:00", Problem::None, L"job.exe /until 1", kLetSleep | kUntil | kWhile},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /for 1h /until 18:00", nullptr,
         Problem::Conflict, L"/until", kFor},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 18:00 /For 1h", nullptr,
         Problem::Conflict, L"/For", kUntil},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 18:00 /until 19:00", nullptr,
         Problem::Conflict, L"/until"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /held 0.0.1.0 /until 18:00", nullptr,
         Problem::Conflict, L"/until", kHeld},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 18:00 /held 0.0.1.0", nullptr,
         Problem::Conflict, L"/held"},

        // Bad forms.
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until", nullptr, Problem::BadValue, L"/until"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until  /forbid", nullptr, Problem::BadValue,
         L"/until  /forbid"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 25:00", nullptr, Problem::BadValue,
         L"/until 25:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 24:00", nullptr, Problem::BadValue,
         L"/until 24:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 12:60", nullptr, Problem::BadValue,
         L"/until 12:60"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 12:00:60", nullptr, Problem::BadValue,
         L"/until 12:00:60"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 12:5", nullptr, Problem::BadValue,
         L"/until 12:5"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 123:00", nullptr, Problem::BadValue,
         L"/until 123:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 1200", nullptr, Problem::BadValue,
         L"/until 1200"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 12:00:", nullptr, Problem::BadValue,
         L"/until 12:00:"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 12:00:00:00", nullptr,
         Problem::BadValue, L"/until 12:00:00:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until :30", nullptr, Problem::BadValue,
         L"/until :30"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until +9:00", nullptr, Problem::BadValue,
         L"/until +9:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 5:00pm", nullptr, Problem::BadValue,
         L"/until 5:00pm"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 17:30Z", nullptr, Problem::BadValue,
         L"/until 17:30Z"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until soon", nullptr, Problem::BadValue,
         L"/until soon"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-02", nullptr, Problem::BadValue,
         L"/until 2026-06-02"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-02T", nullptr,
         Problem::BadValue, L"/until 2026-06-02T"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-02 10:00", nullptr,
         Problem::BadValue, L"/until 2026-06-02"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-6-02T10:00", nullptr,
         Problem::BadValue, L"/until 2026-6-02T10:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 26-06-02T10:00", nullptr,
         Problem::BadValue, L"/until 26-06-02T10:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-02T10:00+08:00", nullptr,
         Problem::BadValue, L"/until 2026-06-02T10:00+08:00"},
        {&kChina, "2026-02-01T09:00:00", L"Talvix.exe /until 2026-02-30T10:00", nullptr,
         Problem::BadValue, L"/until 2026-02-30T10:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-13-01T10:00", nullptr,
         Problem::BadValue, L"/until 2026-13-01T10:00"},
        {&kChina, "2026-06-01T09:00:00", L"Talvix.exe /until 2026-06-00T10:00", nullptr,
         Problem::BadValue, L"/until 2026-06-00T10:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.line) + " at " + c.now);
        const Command command = ParseCommandLine(c.line, {Utc(c.now), *c.zone});
        EXPECT_EQ(command.problem, c.problem);
        EXPECT_EQ(command.switches, c.switches);
        if (c.problem == Problem::None) {
            EXPECT_EQ(Text(command.until), c.ends);
            EXPECT_EQ(command.pid, c.pid);
            EXPECT_EQ(command.seconds, 0u);
            EXPECT_EQ(command.program ? std::wstring(command.program) : std::wstring(),
                      c.word ? std::wstring(c.word) : std::wstring());
        } else {
            EXPECT_EQ(std::wstring(command.word, command.wordLength), c.word);
        }
    }
}

// A start that cannot read the zone has no clock: /until is refused, not
// guessed in UTC.
TEST(Until, WithoutAClockIsABadValue) {
    const Command command = ParseCommandLine(L"Talvix.exe /until 17:00");
    EXPECT_EQ(command.problem, Problem::BadValue);
    EXPECT_EQ(std::wstring(command.word, command.wordLength), L"/until 17:00");
}

// Summer time: where the clock skips ahead a skipped time is moved on by the
// skip; where it goes back a time that comes twice is the first, still in
// summer time. The zones' rules are Windows': the nth (or last) weekday of a
// month, at a time on the clock that is about to change.
TEST(Until, FollowsTheZonesSummerTime) {
    struct Case {
        const char* name;
        const Zone* zone;
        const char* now;  // UTC
        const wchar_t* at;
        const char* ends;  // UTC
    } cases[] = {
        {"UsBeforeTheSkip", &kUsEast, "2026-03-01T00:00:00", L"2026-03-08T01:59", "2026-03-08T06:59:00"},
        {"UsSkipped", &kUsEast, "2026-03-01T00:00:00", L"2026-03-08T02:30", "2026-03-08T07:30:00"},
        {"UsAfterTheSkip", &kUsEast, "2026-03-01T00:00:00", L"2026-03-08T03:00", "2026-03-08T07:00:00"},
        {"UsSummer", &kUsEast, "2026-07-01T00:00:00", L"2026-07-04T12:00", "2026-07-04T16:00:00"},
        {"UsBeforeTwice", &kUsEast, "2026-10-20T00:00:00", L"2026-11-01T00:59", "2026-11-01T04:59:00"},
        {"UsTwiceIsTheFirst", &kUsEast, "2026-10-20T00:00:00", L"2026-11-01T01:30", "2026-11-01T05:30:00"},
        {"UsAfterTwice", &kUsEast, "2026-10-20T00:00:00", L"2026-11-01T02:00", "2026-11-01T07:00:00"},
        {"UsWinter", &kUsEast, "2026-12-20T00:00:00", L"2027-01-05T12:00", "2027-01-05T17:00:00"},
        // The skip's day: today's time once passed is tomorrow's.
        {"UsSkippedToday", &kUsEast, "2026-03-08T06:00:00", L"02:30", "2026-03-08T07:30:00"},
        {"UsSkippedPassed", &kUsEast, "2026-03-08T07:45:00", L"02:30", "2026-03-09T06:30:00"},
        // 01:45 the first time: 01:30 came once already; 01:45 the second
        // time: it came twice.
        {"UsTwicePassedOnce", &kUsEast, "2026-11-01T05:45:00", L"01:30", "2026-11-02T06:30:00"},
        {"UsTwicePassedTwice", &kUsEast, "2026-11-01T06:45:00", L"01:30", "2026-11-02T06:30:00"},
        {"UsTwiceToday", &kUsEast, "2026-11-01T04:00:00", L"01:30", "2026-11-01T05:30:00"},
        {"UsDayAfterTwice", &kUsEast, "2026-11-01T06:45:00", L"23:00", "2026-11-02T04:00:00"},
        // The last Sunday of the month.
        {"EuropeSkipped", &kEurope, "2026-03-20T00:00:00", L"2026-03-29T02:30", "2026-03-29T01:30:00"},
        {"EuropeTwiceIsTheFirst", &kEurope, "2026-10-20T00:00:00", L"2026-10-25T02:30",
         "2026-10-25T00:30:00"},
        {"EuropeAfterTwice", &kEurope, "2026-10-20T00:00:00", L"2026-10-25T03:00", "2026-10-25T02:00:00"},
        // South of the equator.
        {"SouthTwiceIsTheFirst", &kSydney, "2026-04-01T00:00:00", L"2026-04-05T02:30",
         "2026-04-04T15:30:00"},
        {"SouthAfterTwice", &kSydney, "2026-04-01T00:00:00", L"2026-04-05T03:00", "2026-04-04T17:00:00"},
        {"SouthWinter", &kSydney, "2026-06-20T00:00:00", L"2026-07-01T12:00", "2026-07-01T02:00:00"},
        {"SouthBeforeTheSkip", &kSydney, "2026-10-01T00:00:00", L"2026-10-04T01:59:59",
         "2026-10-03T15:59:59"},
        {"SouthSkipped", &kSydney, "2026-10-01T00:00:00", L"2026-10-04T02:30", "2026-10-03T16:30:00"},
        {"SouthNewYear", &kSydney, "2026-12-20T00:00:00", L"2027-01-01T00:30", "2026-12-31T13:30:00"},
        // 23:50 on New Year's Eve in summer time: tomorrow is the new year.
        {"SouthTomorrowIsTheNewYear", &kSydney, "2026-12-31T12:50:00", L"00:15", "2026-12-31T13:15:00"},
        // Dates of one year: that year only.
        {"OneYearSummer", &kOneYear, "2026-06-20T00:00:00", L"2026-07-01T12:00", "2026-07-01T10:00:00"},
        {"OneYearSkipped", &kOneYear, "2026-03-20T00:00:00", L"2026-03-29T02:30", "2026-03-29T01:30:00"},
        {"OneYearOtherYear", &kOneYear, "2027-06-20T00:00:00", L"2027-07-01T12:00", "2027-07-01T11:00:00"},
        {"NoSummerTime", &kIndia, "2026-03-01T00:00:00", L"2026-03-08T02:30", "2026-03-07T21:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring line = std::wstring(L"Talvix.exe /until ") + c.at;
        const Command command = ParseCommandLine(line.c_str(), {Utc(c.now), *c.zone});
        ASSERT_EQ(command.problem, Problem::None);
        EXPECT_EQ(Text(command.until), c.ends);
    }
}

// Local time read back from UTC, as "today" is found: summer time's clock
// from the moment it starts to the moment it ends.
TEST(Until, ReadsLocalTimeBack) {
    struct Case {
        const Zone* zone;
        const char* utc;
        LocalTime local;
    } cases[] = {
        {&kChina, "2026-12-31T16:30:00", {2027, 1, 1, 0, 30, 0}},
        {&kUsEast, "2026-03-08T06:59:59", {2026, 3, 8, 1, 59, 59}},
        {&kUsEast, "2026-03-08T07:00:00", {2026, 3, 8, 3, 0, 0}},
        {&kUsEast, "2026-11-01T05:30:00", {2026, 11, 1, 1, 30, 0}},
        {&kUsEast, "2026-11-01T05:59:59", {2026, 11, 1, 1, 59, 59}},
        {&kUsEast, "2026-11-01T06:00:00", {2026, 11, 1, 1, 0, 0}},
        {&kUsEast, "2026-11-01T06:30:00", {2026, 11, 1, 1, 30, 0}},
        {&kSydney, "2026-12-31T13:30:00", {2027, 1, 1, 0, 30, 0}},
        {&kSydney, "2026-04-04T15:59:59", {2026, 4, 5, 2, 59, 59}},
        {&kSydney, "2026-04-04T16:00:00", {2026, 4, 5, 2, 0, 0}},
        {&kSydney, "2026-10-03T16:00:00", {2026, 10, 4, 3, 0, 0}},
        {&kIndia, "2028-02-28T20:00:00", {2028, 2, 29, 1, 30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        const LocalTime t = UtcToLocal(*c.zone, Utc(c.utc));
        EXPECT_EQ(t.year, c.local.year);
        EXPECT_EQ(t.month, c.local.month);
        EXPECT_EQ(t.day, c.local.day);
        EXPECT_EQ(t.hour, c.local.hour);
        EXPECT_EQ(t.minute, c.local.minute);
        EXPECT_EQ(t.second, c.local.second);
    }
}
