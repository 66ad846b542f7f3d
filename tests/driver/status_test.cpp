// /status: a start asks the running copy what it is doing and prints it, to
// the file or pipe its output was redirected to, the console it was started
// from, or in a box; its exit code says whether the end of the session is
// refused now. /status /json prints the same as one line of JSON.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Unit_Status.h"
#include "jobs.h"
#include "settings.h"

#include <tlhelp32.h>

using namespace harness;

namespace {

// JSON read strictly: what the program prints must parse as it stands.
struct Json {
    // kAbsent is what a lookup of a missing key gives, so a test can tell a member that was not
    // printed from one printed as null.
    enum Type { kAbsent, kNull, kBool, kNumber, kString, kArray, kObject } type = kAbsent;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<Json> items;
    // Kept as a list, not a map: the members stay in the order they were printed, and the tests
    // compare that order through Keys().
    std::vector<std::pair<std::string, Json>> members;

    // A missing key gives a shared empty value instead of an error, so lookups can be chained. Its
    // boolean is false and its text empty, which is why a test that expects false must check the
    // type too. The reference points into `members` and does not outlast a change to that list.
    const Json& operator[](const std::string& key) const {
        static const Json absent;
        for (const auto& [name, value] : members)
            if (name == key) return value;
        return absent;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& member : members) keys.push_back(member.first);
        return keys;
    }
};

class JsonReader {
public:
    // The text is held by reference and must outlive the reader.
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The text must be one value and nothing but white space after it: "{}\r\n" is read, "{} x" is
    // not. Value() appends to what it is given, so `value` has to come in fresh; after a failure
    // it may be half filled.
    bool Read(Json& value) {
        if (!Value(value, 0)) return false;
        Space();
        return at_ == s_.size();
    }

private:
    // strchr also finds the terminator of its list, so without the second test a NUL byte in the
    // text would pass as white space.
    void Space() {
        while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_]) && s_[at_]) ++at_;
    }
    // Skips white space, then steps over `c` if it stands there. On false the white space stays
    // skipped but nothing else is used up, so a caller can go on to try something else at the same
    // place.
    bool Take(char c) {
        Space();
        if (at_ >= s_.size() || s_[at_] != c) return false;
        ++at_;
        return true;
    }
    // Matches at the very place, without skipping white space, and leaves at_ alone when it fails,
    // so several words can be tried in turn. What follows the word is not looked at: in "truex"
    // the word is taken, and the x then fails whoever expects a comma, a bracket or the end.
    bool Word(const char* word) {
        const size_t n = std::strlen(word);
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool Hex4(unsigned* code) {
        // Checked once for all four digits, as the loop below reads without looking at the length
        // again.
        if (at_ + 4 > s_.size()) return false;
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            *code = *code * 16 + (c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : 99);
            if (*code >= 0x10000) return false;
        }
        return true;
    }
    // Writes one code point as one to four bytes: the first byte's high bits tell the length, each
    // later byte carries six bits under 0x80. U+1F600 gives F0 9F 98 80: 0x1F600 >> 18 is 0, then
    // the six-bit groups are 0x1F, 0x18 and 0. Halves of surrogate pairs must not come here;
    // String() joins or refuses them first.
    static void PutUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Appends the decoded string to `out` and stops behind the closing quote; a text that ends
    // before that quote is refused. Bytes from 0x80 up are copied as they stand, so whether they
    // are valid UTF-8 has to be checked elsewhere, as OneJsonLine does before it parses.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            // Control characters only escaped.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            const char* simple = std::strchr("\"\\/bfnrt", e);
            // The test of `e` keeps out a NUL byte after the backslash, which strchr would find at
            // the end of its list.
            if (simple && e) {
                out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
                continue;
            }
            unsigned code = 0;
            if (e != 'u' || !Hex4(&code)) return false;
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low = 0;
                if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                return false;
            }
            PutUtf8(out, code);
        }
        return false;
    }
    // Reads the value that starts at the next character, calling itself for members and items. The
    // depth limit ends the recursion: the outermost value has depth 0, and one nested 21 levels
    // deep is refused.
    bool Value(Json& v, int depth) {
        if (depth > 20) return false;
        Space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            v.type = Json::kObject;
            // The empty object is settled before the loop. Inside the loop a comma must be
            // followed by another key, so "{\"a\":1,}" fails at String().
            if (Take('}')) return true;
            do {
                std::string key;
                Json member;
                if (!String(key) || !Take(':') || !Value(member, depth + 1)) return false;
                // Looked up before the member is added. A member that was read always has a type
                // other than kAbsent, so any other type here means that the key came before.
                if (v[key].type != Json::kAbsent) return false;  // twice
                v.members.emplace_back(key, member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++at_;
            v.type = Json::kArray;
            if (Take(']')) return true;
            do {
                Json item;
                if (!Value(item, depth + 1)) return false;
                v.items.push_back(item);
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v.type = Json::kString;
            return String(v.text);
        }
        if (Word("true") || Word("false")) {
            v.type = Json::kBool;
            // Both words have been stepped over by now, so the last two letters tell them apart:
            // "ue" for true, "se" for false.
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        if (Word("null")) {
            v.type = Json::kNull;
            return true;
        }
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t start = at_;
        // Whatever began like none of the above must be a number. Other text fails at the first
        // digits() below, which finds none.
        if (s_[at_] == '-') ++at_;
        const auto digits = [&] {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ - from;
        };
        const size_t whole = at_;
        // At least one digit, and no zero in front of others: "0" and "0.5" pass, "01" has a whole
        // part of two digits starting with 0 and fails. digits() runs first, so s_[whole] is read
        // only when a digit stands there.
        if (!digits() || (s_[whole] == '0' && at_ - whole > 1)) return false;
        // The comma operator steps over the point before digits are asked for, so "1." fails for
        // want of a fraction.
        if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        v.type = Json::kNumber;
        v.number = std::stod(s_.substr(start, at_ - start));
        return true;
    }

    const std::string& s_;
    size_t at_ = 0;
};

// What a start printed: its exit code, its output and its errors as bytes.
struct Printed {
    // Stays STILL_ACTIVE (259) when the program could not be started or did not end in time, a
    // value none of the tests expects.
    DWORD exitCode = STILL_ACTIVE;
    std::string out, err;
};

enum class Into { kFile, kPipe };

// Reads until a read fails or brings nothing. A file ends with a read of 0 bytes. A pipe ends with
// a failed read, and only when every handle to its write end is closed: a caller that still held
// one would wait here for good.
std::string ReadAll(HANDLE h) {
    std::string all;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read) all.append(buffer, read);
    return all;
}

// Starts the program with its output and errors redirected, as a batch file's
// "> file" or a pipe does, and waits for it.
Printed RunStatus(const std::wstring& arguments, Into into, const std::wstring& environment = L"") {
    const std::wstring exe = TalvixExe();
    Printed printed;
    // The test's own environment, and the one entry given.
    std::wstring block;
    // An environment block is a run of NUL-terminated entries. The test's own entry of the same
    // name is left out, so that the name is not there twice. The comparison takes in the '=': for
    // "AB=1" it covers "AB=" and so spares "ABC=2". The given entry must have an '=', or the
    // length compared would be 0 and every own entry would match.
    if (!environment.empty()) {
        wchar_t* own = GetEnvironmentStringsW();
        for (const wchar_t* v = own; *v; v += wcslen(v) + 1)
            if (_wcsnicmp(v, environment.c_str(), environment.find(L'=') + 1) != 0)
                block.append(v).push_back(L'\0');
        FreeEnvironmentStringsW(own);
        block.append(environment).push_back(L'\0');
        // The block as a whole ends with one more NUL after that of its last entry.
        block.push_back(L'\0');
    }
    // The handles given to the program must be inheritable, and CreateProcessW below is told to
    // pass such handles on.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE ends[2][2] = {};  // out, err: the start's end, and this test's
    for (int i = 0; i < 2; ++i) {
        if (into == Into::kPipe) {
            // Nothing reads the pipe until the program has ended, so all it prints must fit the
            // buffer; 64 KB are asked for. With more, the program would block in its write until
            // the time below runs out.
            if (!CreatePipe(&ends[i][1], &ends[i][0], &inherited, 1 << 16)) return printed;
            // CreatePipe made both ends inheritable; the program is to get the write end alone.
            SetHandleInformation(ends[i][1], HANDLE_FLAG_INHERIT, 0);
            continue;
        }
        std::wstring path = LaneFile(i ? L"status-err.txt" : L"status-out.txt");
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        // CREATE_ALWAYS empties the file, so the output of an earlier run cannot be read as this
        // one's. Both sharing flags are needed, as the file is open for writing and reading at the
        // same time.
        ends[i][0] = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, CREATE_ALWAYS, 0, nullptr);
        // A second opening has a file position of its own, so reading starts at byte 0 whatever
        // the program has written through its handle.
        ends[i][1] = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // CreateProcessW may write into the command line it is given, hence a string of its own and
    // not a constant. The quotes keep a path with spaces in one piece.
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = ends[0][0];
    si.hStdError = ends[1][0];
    PROCESS_INFORMATION pi = {};
    // A null block gives the program the test's environment as it is. A block of wide characters
    // must be announced with CREATE_UNICODE_ENVIRONMENT, or it would be read as narrow text.
    const bool started =
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                       block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                       nullptr, &si, &pi);
    // The program has its own copies of these by now. With the test's copies still open the pipes
    // would never end for ReadAll.
    CloseHandle(ends[0][0]);
    CloseHandle(ends[1][0]);
    if (started) {
        // Opened while pi.hProcess is still held: as long as a handle is open, the id cannot pass
        // to another process.
        Process p = Process::Open(pi.dwProcessId);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        printed.exitCode = p.WaitExit(60s);
        if (printed.exitCode == STILL_ACTIVE) {
            // A box it should not have shown, say: the pipes end with it.
            SaveScreenshot(L"status-did-not-end.png");
            p.Kill();
        }
    }
    // Output and errors can be read one after the other because the program has ended; with it
    // still running, a full second pipe could stop it while the first is read.
    printed.out = ReadAll(ends[0][1]);
    printed.err = ReadAll(ends[1][1]);
    CloseHandle(ends[0][1]);
    CloseHandle(ends[1][1]);
    return printed;
}

// The first call measures, the second converts. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail
// with length 0, so the result is empty for broken input as well as for empty input; a caller who
// cares must tell the two apart.
std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        text.data(), n);
    return text;
}

// UTF-8 without a byte order mark, every line ended with CR LF.
::testing::AssertionResult PlainUtf8Lines(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ::testing::AssertionFailure() << "a BOM";
    // Wide() gives an empty text for bytes it cannot convert, so empty from something not empty
    // means malformed.
    if (!bytes.empty() && Wide(bytes).empty()) return ::testing::AssertionFailure() << "not UTF-8";
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
        return ::testing::AssertionFailure() << "does not end with CR LF";
    // Each LF must have a CR in front: "a\nb\r\n" ends well but fails at its first LF. The test
    // for 0 keeps the look back from going before the first byte.
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        if (at == 0 || bytes[at - 1] != '\r') return ::testing::AssertionFailure() << "a bare LF";
    return ::testing::AssertionSuccess();
}

// One line of JSON, read into `json`.
::testing::AssertionResult OneJsonLine(const std::string& bytes, Json& json) {
    if (auto plain = PlainUtf8Lines(bytes); !plain) return plain << ": " << bytes;
    // The first LF has to be the last byte: in "{}\r\n" it is at 3 of 4 bytes. With a second line
    // the first LF comes earlier.
    if (bytes.find('\n') != bytes.size() - 1)
        return ::testing::AssertionFailure() << "more than one line: " << bytes;
    // Emptied first because the reader adds to what is there, and the polling tests pass the same
    // `json` again and again.
    json = Json();
    if (!JsonReader(bytes).Read(json) || json.type != Json::kObject)
        return ::testing::AssertionFailure() << "not a JSON object: " << bytes;
    return ::testing::AssertionSuccess();
}

// UTC in units of 100 ns, as a single number that can be added to and compared; FromIso gives the
// same units.
ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// "2026-12-24T09:00:00Z" as a FILETIME; 0 if it is not one.
ULONGLONG FromIso(const std::string& text) {
    SYSTEMTIME t = {};
    char z = 0;
    unsigned y, mo, d, h, mi, s;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
        z != 'Z')
        return 0;
    // The third field is the day of the week, which SystemTimeToFileTime ignores. It does refuse a
    // date that does not exist, such as month 13, and that too ends as 0.
    t = {static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
         static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
    FILETIME f;
    if (!SystemTimeToFileTime(&t, &f)) return 0;
    return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime;
}

// The end as the text shows it: local time, "2026-12-24 17:00:00".
std::wstring LocalText(ULONGLONG utc) {
    // The low 32 bits go in first, then the high ones. The conversion below takes the time zone's
    // rules for the date itself, so an end on the far side of a change to summer time is shown
    // with the offset of that day. Parts of a second are dropped.
    const FILETIME f = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME universal, local;
    FileTimeToSystemTime(&f, &universal);
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
             local.wHour, local.wMinute, local.wSecond);
    return text;
}

// The file name of a running process.
std::wstring ProcessName(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is filled in beforehand. The name stays empty if the
    // process is gone, and then the comparison with the expected name fails.
    entry.dwSize = sizeof entry;
    std::wstring name;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid) name = entry.szExeFile;
    CloseHandle(snapshot);
    return name;
}

const std::string kVersion = Utf8(ORVANNE_VERSION_TEXT);

// The lines the text has for the choices.
const wchar_t* const kRefusingLine[] = {L"现在允许关闭计算机", L"现在禁止关闭计算机"};
// This array and its neighbours are indexed by a bool of State: kChoiceLine[s.forbid] is the first
// text for false and the second for true.
const wchar_t* const kChoiceLine[] = {L"选项: 允许关闭/重启计算机", L"选项: 禁止关闭/重启计算机"};
const wchar_t* const kNoticeLine[] = {L"禁止时提示: 否", L"禁止时提示: 是"};
const wchar_t* const kAwake[] = {L"允许系统睡眠", L"不让系统自动睡眠"};
constexpr wchar_t kAutoEndTasksLine[] = L"注意: 已开启自动结束程序 (AutoEndTasks), 无法阻止关机";
constexpr wchar_t kWatchOffLine[] = L"注意: 无法监视系统日志, 倒计时关机不会被中止";
// With its line end, unlike the lines above: it is compared with the whole output, while those are
// looked up with Has().
constexpr wchar_t kNoCopy[] = L"没有正在运行的 Orvanne。\r\n";
constexpr char kNoCopyJson[] = "{\"running\":false}\r\n";

// Finds `line` only as a whole line: behind a line end or at the very start, and with CR LF after
// it. So L"阻止项:" is not found in a text whose line is L"阻止项: 无".
bool Has(const std::wstring& text, const std::wstring& line) {
    return text.find(L"\r\n" + line + L"\r\n") != std::wstring::npos ||
           text.compare(0, line.size() + 2, line + L"\r\n") == 0;
}

// Written for the current user, where it outlasts the test: whoever turns it on must turn it off
// again. A failed ASSERT leaves only this function, not the test that called it.
void AutoEndTasks(bool on) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t* text = on ? L"1" : L"0";
    // The size is in bytes and counts the terminator: one digit and a NUL at 2 bytes each make 4.
    RegSetValueExW(key, L"AutoEndTasks", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4);
    RegCloseKey(key);
}

}  // namespace

class StatusQuery : public TalvixTest {};

// The state of a running copy, and what /status and /status /json print of it.
struct State {
    const char* name;
    const wchar_t* copy;  // how the copy starts
    // How the hold is put on the copy once it runs; kNone adds none. kWhileFor gives one job hold
    // that also has an end.
    enum Hold { kNone, kWhile, kPid, kFor, kWhileFor, kUntil } hold;
    bool autoEndTasks;
    // `refusing` is the outcome, `forbid` the choice: a hold makes the copy refuse while the
    // choice still says allow.
    bool refusing, forbid, notice;
    // nullptr for a state without a hold; the test turns to its next round before it would read
    // it.
    const char* kind;  // of the hold
    bool awake;
};

void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

class StatusOf : public TalvixTest, public ::testing::WithParamInterface<State> {
protected:
    // TearDown also runs after a failed ASSERT, so the registry value does not stay on for the
    // tests that follow.
    void TearDown() override {
        TalvixTest::TearDown();
        if (GetParam().autoEndTasks) AutoEndTasks(false);
    }
};

// Brings a copy into the state, then asks it as JSON and as text, through a file and through a
// pipe, and holds both answers against the row. At the end the copy's own window must show that
// the asking left it as it was.
TEST_P(StatusOf, IsPrintedAsTextAndJsonWithItsExitCode) {
    const State s = GetParam();
    // Set before the copy starts, so that it is there from the copy's first look.
    if (s.autoEndTasks) AutoEndTasks(true);
    Process& copy = Start(s.copy);
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy.Id()) != nullptr; })) << "no copy";
    Job job(L"OrvanneJobS");
    std::unique_ptr<Process> held;
    DWORD jobId = 0;
    // Taken before the hold is made, so it is the earliest moment from which the hold's time can
    // count.
    const ULONGLONG asked = Now();
    ULONGLONG clock = 0;  // the end /until names
    switch (s.hold) {
        case State::kNone:
            break;
        case State::kWhile:
        case State::kWhileFor:
            held = std::make_unique<Process>(
                Process::Start(TalvixExe(), (s.hold == State::kWhileFor ? L"/for 1h " : L"") + job.While(0)));
            ASSERT_TRUE(WaitUntil([&] { return job.Running(); })) << "the job never ran";
            break;
        case State::kPid: {
            held = std::make_unique<Process>(Process::Start(JobExe(), job.Arguments(0)));
            ASSERT_TRUE(WaitUntil([&] { return job.Running(); }));
            // Only here did the test start the job itself and so knows its id. In the /while cases
            // jobId stays 0, and the printed process is checked by its name alone.
            jobId = held->Id();
            EXPECT_EQ(Process::Start(TalvixExe(), L"/letsleep /pid " + std::to_wstring(jobId)).WaitExit(), 0u);
            break;
        }
        case State::kFor:
            EXPECT_EQ(Process::Start(TalvixExe(), L"/for 2h").WaitExit(), 0u);
            break;
        case State::kUntil: {
            // Two hours on, to the minute, in local time as a person types it.
            SYSTEMTIME local, universal;
            GetLocalTime(&local);
            FILETIME f;
            SystemTimeToFileTime(&local, &f);
            // Two hours are 7200 s of 10,000,000 units each. Going through FILETIME does the
            // carrying: 23:30 becomes 01:30 of the next day.
            ULONGLONG t = ((ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime) + 7200ULL * 10000000;
            f = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
            FileTimeToSystemTime(&f, &local);
            // The time is handed over to the minute, so the expected end must have no seconds
            // either: asked at 17:00:42, the end is 19:00:00.
            local.wSecond = local.wMilliseconds = 0;
            wchar_t when[32];
            swprintf(when, 32, L"%04u-%02u-%02uT%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                     local.wMinute);
            // The same minute as UTC, so that `clock` can be compared exactly with the "until" of
            // the JSON.
            TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal);
            SystemTimeToFileTime(&universal, &f);
            clock = (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime;
            EXPECT_EQ(Process::Start(TalvixExe(), std::wstring(L"/until ") + when).WaitExit(), 0u);
            break;
        }
    }
    // The exit code follows what the copy does now, not the choice: 0 when it refuses, also when
    // only a hold makes it so.
    const DWORD code = s.refusing ? 0 : 1;
    const std::string arch = copy.Is32Bit() ? "x86" : "x64";

    for (const Into into : {Into::kFile, Into::kPipe}) {
        SCOPED_TRACE(into == Into::kFile ? "into a file" : "into a pipe");
        const Printed json = RunStatus(L"/status /json", into);
        EXPECT_EQ(json.exitCode, code);
        EXPECT_EQ(json.err, "");
        Json j;
        ASSERT_TRUE(OneJsonLine(json.out, j));
        // Compares names and order together; a member added, lost or moved fails here.
        EXPECT_EQ(j.Keys(), (std::vector<std::string>{"running", "refusing", "choice", "notice", "holds",
                                                      "warnings", "policy", "version", "architecture"}))
            << json.out;
        // The type is checked with the value, as a missing member would read as false and pass
        // wherever false is expected.
        EXPECT_TRUE(j["running"].type == Json::kBool && j["running"].boolean);
        EXPECT_TRUE(j["refusing"].type == Json::kBool && j["refusing"].boolean == s.refusing) << json.out;
        EXPECT_EQ(j["choice"].text, s.forbid ? "forbid" : "allow");
        EXPECT_TRUE(j["notice"].type == Json::kBool && j["notice"].boolean == s.notice) << json.out;
        EXPECT_EQ(j["version"].text, kVersion);
        EXPECT_EQ(j["architecture"].text, arch);
        EXPECT_EQ(j["policy"].type, Json::kObject);
        EXPECT_TRUE(j["policy"].members.empty()) << "no policy is set";
        ASSERT_EQ(j["warnings"].type, Json::kArray);
        std::vector<std::string> warnings;
        for (const Json& w : j["warnings"].items) warnings.push_back(w.text);
        EXPECT_EQ(warnings, s.autoEndTasks ? std::vector<std::string>{"AutoEndTasks"}
                                           : std::vector<std::string>{});
        ASSERT_EQ(j["holds"].type, Json::kArray);
        ASSERT_EQ(j["holds"].items.size(), s.hold == State::kNone ? 0u : 1u) << json.out;

        const Printed text = RunStatus(L"/status", into);
        EXPECT_EQ(text.exitCode, code);
        EXPECT_EQ(text.err, "");
        EXPECT_TRUE(PlainUtf8Lines(text.out)) << text.out;
        const std::wstring t = Wide(text.out);
        EXPECT_EQ(t.rfind(L"Orvanne ", 0), 0u) << text.out;
        EXPECT_TRUE(Has(t, L"Orvanne " + std::wstring(ORVANNE_VERSION_TEXT) + L" (" +
                               std::wstring(arch.begin(), arch.end()) + L")"))
            << text.out;
        EXPECT_TRUE(Has(t, kRefusingLine[s.refusing])) << text.out;
        EXPECT_TRUE(Has(t, kChoiceLine[s.forbid])) << text.out;
        EXPECT_TRUE(Has(t, kNoticeLine[s.notice])) << text.out;
        EXPECT_EQ(Has(t, kAutoEndTasksLine), s.autoEndTasks) << text.out;
        // Without a hold there is no items[0] and no kind to look at, so this round ends here.
        if (s.hold == State::kNone) {
            EXPECT_TRUE(Has(t, L"阻止项: 无")) << text.out;
            continue;
        }
        EXPECT_TRUE(Has(t, L"阻止项:")) << text.out;

        // The hold, in both.
        const Json& h = j["holds"].items[0];
        EXPECT_EQ(h.Keys(), (std::vector<std::string>{"kind", "name", "pid", "until", "awake"})) << json.out;
        EXPECT_EQ(h["kind"].text, s.kind);
        EXPECT_TRUE(h["awake"].type == Json::kBool && h["awake"].boolean == s.awake) << json.out;
        // The expected line is put together in the order it is printed: kind, then name and
        // process, then the end, then sleep. For /pid it comes to "  /pid job.exe, 进程 1234,
        // 允许系统睡眠", where 1234 stands for the job's id.
        std::wstring line = L"  /" + std::wstring(s.kind, s.kind + std::strlen(s.kind)) + L" ";
        if (s.hold == State::kFor || s.hold == State::kUntil) {
            EXPECT_EQ(h["name"].text, "");
            EXPECT_EQ(h["pid"].type, Json::kNull);
        } else {
            EXPECT_EQ(h["name"].text, "job.exe");
            ASSERT_EQ(h["pid"].type, Json::kNumber) << json.out;
            const DWORD pid = static_cast<DWORD>(h["pid"].number);
            if (jobId) EXPECT_EQ(pid, jobId);
            EXPECT_EQ(ProcessName(pid), L"job.exe") << "the pid is not the job's";
            line += L"job.exe, 进程 " + std::to_wstring(pid) + L", ";
        }
        if (s.hold == State::kFor || s.hold == State::kWhileFor) {
            ASSERT_EQ(h["until"].type, Json::kString) << json.out;
            const ULONGLONG until = FromIso(h["until"].text);
            // The span in units of 100 ns: 2 hours for /for 2h, 1 hour for the job started with
            // /for 1h.
            const ULONGLONG hours = (s.hold == State::kFor ? 2 : 1) * 3600ULL * 10000000;
            // The printed end has whole seconds, so it may lie up to a second before the true one:
            // asked at 09:00:00.7 for two hours, it can read 11:00:00. One second, 10,000,000
            // units, is allowed for that. A text that FromIso cannot read gives 0 and fails here.
            EXPECT_GE(until + 10000000, asked + hours) << h["until"].text;
            // The hold was made before this moment, so its end cannot lie further off than the
            // span from now.
            EXPECT_LE(until, Now() + hours) << h["until"].text;
            line += L"至 " + LocalText(until) + L", ";
        } else if (s.hold == State::kUntil) {
            ASSERT_EQ(h["until"].type, Json::kString) << json.out;
            EXPECT_EQ(FromIso(h["until"].text), clock) << h["until"].text;
            line += L"至 " + LocalText(clock) + L", ";
        } else {
            EXPECT_EQ(h["until"].type, Json::kNull) << json.out;
        }
        line += kAwake[s.awake];
        EXPECT_TRUE(Has(t, line)) << Utf8(line) << " not in:\n" << text.out;
    }

    // Asking changed nothing.
    HWND main = MainWindow(copy.Id());
    Options o = OptionsOf(main);
    EXPECT_EQ(Checked(o.forbid), s.forbid);
    EXPECT_EQ(Checked(o.notice), s.notice);
    // Every row starts its copy with /tray, so a visible window could only have come from the
    // asking.
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(Answer(copy.Id()), s.refusing ? 0 : 1);
    job.End();
}

// The While row shows how the flags differ: refusing is true, forbid false, notice true.
// PidLetSleep is the row with a hold that lets the system sleep. In AutoEndTasks the copy counts
// as refusing all the same, and a warning is printed beside it.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusOf,
    ::testing::Values(
        State{"Allowing", L"/tray", State::kNone, false, false, false, true, nullptr, false},
        State{"ForbidNoNotice", L"/forbid /nonotice /tray", State::kNone, false, true, true, false, nullptr,
              false},
        State{"While", L"/tray", State::kWhile, false, true, false, true, "while", true},
        State{"PidLetSleep", L"/tray /nonotice", State::kPid, false, true, false, false, "pid", false},
        State{"For", L"/tray", State::kFor, false, true, false, true, "for", true},
        State{"WhileFor", L"/forbid /tray", State::kWhileFor, false, true, true, true, "while", true},
        State{"Until", L"/tray", State::kUntil, false, true, false, true, "until", true},
        State{"AutoEndTasks", L"/forbid /tray", State::kNone, true, true, true, true, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No copy runs: said, exit code 3, no box, and none is started.
TEST_F(StatusQuery, WithNoCopyRunningSaysSoWithThree) {
    for (const Into into : {Into::kFile, Into::kPipe}) {
        const Printed text = RunStatus(L"/status", into);
        EXPECT_EQ(text.exitCode, 3u);
        EXPECT_EQ(Wide(text.out), kNoCopy);
        EXPECT_EQ(text.err, "");
        // A dash for the slash, other letter case and the other order must mean the same.
        const Printed json = RunStatus(L"-JSON /Status", into);
        EXPECT_EQ(json.exitCode, 3u);
        EXPECT_EQ(json.out, kNoCopyJson);
        EXPECT_EQ(json.err, "");
    }
    // The English face: the text in English, the JSON as ever.
    const Printed text = RunStatus(L"/lang en /status", Into::kPipe);
    EXPECT_EQ(text.exitCode, 3u);
    EXPECT_EQ(text.out, "No Orvanne is running.\r\n");
    EXPECT_EQ(RunStatus(L"/lang en /status /json", Into::kPipe).out, kNoCopyJson);
    EXPECT_FALSE(MutexExists()) << "a copy was started";
}

// What Group Policy decides goes beside the person's own choice, which the
// policy only hides; the refusing and the exit code are the policy's.
TEST_F(StatusQuery, SaysWhatGroupPolicyDecidesBesideThePersonsChoice) {
    static constexpr wchar_t kKey[] = L"SOFTWARE\\Policies\\Orvanne";
    struct Removed {
        // The key is machine-wide and outlasts the test. The destructor also runs when an ASSERT
        // returns early, and as the object is made before the key, no way out misses it.
        ~Removed() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey); }
    } removed;
    Process& copy = Start(L"/forbid /nonotice");
    ASSERT_TRUE(WaitMainWindow(copy));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Zero decides too: Forbid=0 overrules the /forbid the copy was started with, which is not the
    // same as a value that is not set.
    const DWORD zero = 0;
    for (const wchar_t* name : {L"Forbid", L"Exit"})
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
    Printed json;
    // The policy is written while the copy already runs, so the test asks until the answer shows
    // it. The text searched for also fixes that Forbid comes before Exit and that no notice policy
    // is listed. `json` keeps the last answer for the checks below.
    EXPECT_TRUE(WaitUntil([&] {
        json = RunStatus(L"/status /json", Into::kPipe);
        return json.out.find("\"policy\":{\"Forbid\":0,\"Exit\":0}") != std::string::npos;
    })) << json.out;
    EXPECT_EQ(json.exitCode, 1u) << "refusing, though the policy allows";
    EXPECT_NE(json.out.find("\"refusing\":false,\"choice\":\"forbid\",\"notice\":false"), std::string::npos)
        << json.out;
    const Printed text = RunStatus(L"/status", Into::kPipe);
    EXPECT_NE(Wide(text.out).find(L"Forbid=0, Exit=0"), std::wstring::npos) << text.out;
}

// With the System log out of reach, countdowns go unseen while refusing: the
// status says so, as the tip does.
TEST_F(StatusQuery, SaysTheCountdownWatchIsOff) {
    const std::wstring log = LaneFolder(L"system-log") + L"\\status.txt";
    std::ofstream(log.c_str(), std::ios::trunc);
    std::ofstream((log + L".down").c_str(), std::ios::trunc);
    const wchar_t* event = L"OrvanneStatusSystemLog";
    HANDLE written = CreateEventW(nullptr, FALSE, FALSE, event);
    HANDLE watched = CreateEventW(nullptr, FALSE, FALSE, (std::wstring(event) + L" watched").c_str());
    Process& copy = Start(L"/forbid /nonotice /tray", ScriptedLogExe(),
                          {L"ORVANNE_SYSTEM_LOG=" + log, std::wstring(L"ORVANNE_SYSTEM_LOG_EVENT=") + event,
                           L"ORVANNE_ABORT="});
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy.Id()) != nullptr; })) << "no copy";
    Printed json;
    Json j;
    // An output that does not parse counts as "not yet", and the size is checked before items[0]
    // is touched. OneJsonLine clears `j` on each round.
    EXPECT_TRUE(WaitUntil([&] {
        json = RunStatus(L"/status /json", Into::kPipe);
        return OneJsonLine(json.out, j) && j["warnings"].items.size() == 1 &&
               j["warnings"].items[0].text == "CountdownWatchOff";
    })) << json.out;
    EXPECT_EQ(json.exitCode, 0u);
    const Printed text = RunStatus(L"/status", Into::kFile);
    EXPECT_EQ(text.exitCode, 0u);
    EXPECT_TRUE(Has(Wide(text.out), kWatchOffLine)) << text.out;
    // Taken away so that the next test to use this folder does not find the marker.
    DeleteFileW((log + L".down").c_str());
    CloseHandle(written);
    CloseHandle(watched);
}

namespace {

// A start as from a shortcut: no standard handles, and no console to join.
Process StartedFromAShortcut(const std::wstring& arguments) {
    std::wstring line = L"\"" + TalvixExe() + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // The flag with all three handles left null says there are no standard handles. Without it the
    // program could be given those of the test.
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(TalvixExe().c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi))
        return Process();
    Process p = Process::Open(pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return p;
}

}  // namespace

// Started from a shortcut (no console, nothing redirected): the same text in
// a box, and the exit code once it is closed.
TEST_F(StatusQuery, WithNowhereToPrintShowsABox) {
    Process none = StartedFromAShortcut(L"/status");
    HWND box = WaitBox(none.Id());
    ASSERT_TRUE(box) << "no box";
    EXPECT_EQ(BoxText(box), L"没有正在运行的 Orvanne。");
    ClickToClose(VisibleButtons(box).at(0));
    // The exit code comes only after the box is closed; until then the start is still running.
    EXPECT_EQ(none.WaitExit(), 3u);

    Process& copy = Start(L"/forbid /tray");
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy.Id()) != nullptr; })) << "no copy";
    std::wstring expected = Wide(RunStatus(L"/status", Into::kPipe).out);
    // Must hold before the resize below: with fewer than two characters the subtraction would wrap
    // to a huge size.
    ASSERT_GT(expected.size(), 2u);
    expected.resize(expected.size() - 2);
    Process asking = StartedFromAShortcut(L"/status");
    box = WaitBox(asking.Id());
    ASSERT_TRUE(box) << "no box";
    SaveBoxScreenshot(box, L"status-box.png");
    // The same lines, the last without its end.
    EXPECT_EQ(BoxText(box), expected);
    ClickToClose(VisibleButtons(box).at(0));
    EXPECT_EQ(asking.WaitExit(), 0u);
}

namespace {

// What the console shows once `command` has run in it, a line a row.
struct Shown {
    DWORD exitCode;
    std::vector<std::wstring> rows;
};

Shown InAConsole(const std::wstring& command) {
    const std::wstring screen = LaneFolder(L"console") + L"\\screen.txt";
    // Removed first, so that a run that writes nothing gives no rows instead of those of the run
    // before.
    DeleteFileW(screen.c_str());
    Process console = Process::Start(WindowsPath(CONSOLE_EXE), L"\"" + screen + L"\" " + command);
    Shown shown = {console.WaitExit(60s), {}};
    std::ifstream in(screen.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::wstring all = Wide(bytes.str());
    // Rows end with LF alone here, and a last piece without one is dropped. Then the empty rows at
    // the bottom go, so that the result ends with the last row that has text.
    for (size_t at = 0, end; (end = all.find(L'\n', at)) != std::wstring::npos; at = end + 1)
        shown.rows.push_back(all.substr(at, end - at));
    while (!shown.rows.empty() && shown.rows.back().empty()) shown.rows.pop_back();
    return shown;
}

// The lines of a text, without their ends.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (size_t at = 0, end; (end = text.find(L"\r\n", at)) != std::wstring::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

}  // namespace

// Typed at a prompt, or run by a batch file: into the console it runs in; a
// batch file waits for it and has its exit code, as with start /wait.
TEST_F(StatusQuery, PrintsIntoTheConsoleItWasStartedFrom) {
    Process& copy = Start(L"/tray");
    ASSERT_TRUE(WaitUntil([&] { return MainWindow(copy.Id()) != nullptr; })) << "no copy";
    const std::vector<std::wstring> text = Lines(Wide(RunStatus(L"/status", Into::kPipe).out));
    const std::string json = RunStatus(L"/status /json", Into::kPipe).out;
    ASSERT_FALSE(text.empty());

    Shown shown = InAConsole(L"\"" + TalvixExe() + L"\" /status");
    // The copy was started with /tray alone and allows, hence 1 here and in each "code=" line
    // below.
    EXPECT_EQ(shown.exitCode, 1u);
    EXPECT_EQ(shown.rows, text);

    const std::wstring folder = LaneFolder(L"console");
    const std::wstring batch = folder + L"\\status.cmd", file = folder + L"\\status.txt";
    DeleteFileW(file.c_str());
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the console runs it. In the `start` line the empty quotes are the window title;
    // without them the quoted path would be taken for it.
    std::ofstream(batch.c_str(), std::ios::binary)
        << "@echo off\r\n"
        << "\"" << Utf8(TalvixExe()) << "\" /status /json\r\n"
        << "echo code=%ERRORLEVEL%\r\n"
        << "start \"\" /wait \"" << Utf8(TalvixExe()) << "\" /status\r\n"
        << "echo code=%ERRORLEVEL%\r\n"
        << "\"" << Utf8(TalvixExe()) << "\" /status > \"" << Utf8(file) << "\"\r\n"
        << "echo code=%ERRORLEVEL%\r\n";
    shown = InAConsole(L"cmd /c \"" + batch + L"\"");
    // The JSON line without its CR LF, then its code. The text of the second run and its code
    // follow, and for the third run only the code, as its text went into the file.
    std::vector<std::wstring> expected = {Wide(json.substr(0, json.size() - 2)), L"code=1"};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {L"code=1", L"code=1"});
    EXPECT_EQ(shown.rows, expected);
    std::ifstream in(file.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(Lines(Wide(bytes.str())), text) << bytes.str();
}

namespace {

// A window of the copy's class that answers the question as it is told:
// what a start makes of an answer that is not quite the copy's.
struct Reply {
    // As they stand, the defaults make a well-formed envelope for `status`; a test changes one of
    // them to spoil just that.
    Status status;
    ULONG_PTR tag = kStatusTag;
    DWORD size = sizeof(Status);
    std::uint32_t cookieOffset = 0;
    bool fromElsewhere = false;
};

class FakeCopy {
public:
    // The thread starts inside the initializer list and uses the other members at once. The wait
    // is for ready_, not for hwnd_, so it also ends when the window could not be made; Ready()
    // tells which it was.
    explicit FakeCopy(const Reply& reply) : reply_(reply), thread_([this] { Run(); }) {
        WaitUntil([&] { return ready_.load(); });
    }
    ~FakeCopy() {
        // A window can be destroyed only by the thread that made it, so it is asked to close. That
        // leads through WM_DESTROY to PostQuitMessage and the end of the loop, and join can
        // return. With no window the loop never ran.
        if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        thread_.join();
    }
    bool Ready() const { return hwnd_.load() != nullptr; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // Null for the messages that come while the window is being created, before Run() has
        // stored the pointer; they get the default handling.
        auto* self = reinterpret_cast<FakeCopy*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == RegisterWindowMessageW(L"Orvanne.Status")) {
            Reply r = self->reply_;
            // The question's lParam is a number that the answer has to bring back. An offset of 1
            // makes it the answer to some other question.
            r.status.cookie = static_cast<std::uint32_t>(lParam) + r.cookieOffset;
            // 16 bytes more than announced, all zero, so that a size changed by 4 either way stays
            // inside the buffer. A short block still has the whole Status in memory but announces
            // less; a long one ends in zeros.
            std::vector<char> bytes(r.size + 16);
            std::memcpy(bytes.data(), &r.status, std::min<size_t>(sizeof r.status, bytes.size()));
            COPYDATASTRUCT block = {r.tag, r.size, bytes.data()};
            DWORD_PTR taken = 0;
            // The answer is sent while the asker still waits for its question to return. The call
            // comes back only when the block has been handled or the time is up, so `bytes` lives
            // long enough. wParam names the sender, which is the desktop window when the answer is
            // to look like another's.
            SendMessageTimeoutW(reinterpret_cast<HWND>(wParam), WM_COPYDATA,
                                reinterpret_cast<WPARAM>(r.fromElsewhere ? GetDesktopWindow() : hwnd),
                                reinterpret_cast<LPARAM>(&block), SMTO_ABORTIFHUNG, 5000, &taken);
            // Returned whatever the receiver said to the block, so the start has to judge by the
            // answer itself.
            return kStatusAnswered;
        }
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    void Run() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TForm1";
        RegisterClassW(&wc);
        HWND hwnd = CreateWindowExW(0, L"TForm1", L"Orvanne", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                    nullptr, wc.hInstance, nullptr);
        // Stored before the window is announced and before the loop runs, so a question finds the
        // object. hwnd_ is set ahead of ready_, so whoever sees ready_ also sees the final handle.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        hwnd_ = hwnd;
        ready_ = true;
        MSG msg;
        while (hwnd && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    const Reply reply_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> ready_{false};
    std::thread thread_;  // last: it uses the others
};

// A name with all a JSON string must escape, and more than one plane of Unicode.
constexpr wchar_t kOddName[] = L"we\"ird\\name\x01 备份\U0001F600.exe";

ULONGLONG ChristmasEve() {
    const SYSTEMTIME t = {2026, 12, 0, 24, 9, 0, 0, 0};
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime;
}

Reply Everything() {
    Reply r;
    Status& s = r.status;
    // Cleared first, so holds and characters not set below are zero. The cookie stays 0 here and
    // is filled in for each question.
    s = {};
    s.tag = kStatusTag;
    s.size = sizeof s;
    s.version = kStatusVersion;
    s.flags = kStatusRefusing | kStatusForbid | kStatusNotice;
    s.warnings = kWarnAutoEndTasks | kWarnUpdateRestart | kWarnWatchOff;
    // One policy at 1, one not set and one at 0: the output must list the first and the last and
    // leave out the middle one.
    s.policyForbid = 1;
    s.policyNotice = kPolicyNotSet;
    s.policyExit = 0;
    s.architecture = IMAGE_FILE_MACHINE_AMD64;
    wcscpy(s.versionText, L"9.8.7");
    s.holdCount = 2;
    // The fields are kind, process, the end's low and high halves, awake and name. An end of 0 is
    // printed as null in "until", and so is the process 0 of the next hold in "pid".
    s.holds[0] = {kHoldWhile, 1234, 0, 0, 1, {}};
    wcscpy(s.holds[0].name, kOddName);
    const ULONGLONG eve = ChristmasEve();
    s.holds[1] = {kHoldUntil, 0, static_cast<std::uint32_t>(eve), static_cast<std::uint32_t>(eve >> 32), 0, {}};
    return r;
}

}  // namespace

// Every field as a copy may fill it: the text and the JSON, exactly.
TEST_F(StatusQuery, PrintsEveryFieldOfTheAnswer) {
    FakeCopy fake(Everything());
    ASSERT_TRUE(fake.Ready());
    const Printed json = RunStatus(L"/json /status", Into::kFile);
    EXPECT_EQ(json.exitCode, 0u) << json.err;
    // The quote, the backslash and the control character are escaped, while the Chinese characters
    // and the emoji are printed as plain UTF-8.
    EXPECT_EQ(json.out,
              "{\"running\":true,\"refusing\":true,\"choice\":\"forbid\",\"notice\":true,\"holds\":["
              "{\"kind\":\"while\",\"name\":\"we\\\"ird\\\\name\\u0001 备份😀.exe\",\"pid\":1234,"
              "\"until\":null,\"awake\":true},"
              "{\"kind\":\"until\",\"name\":\"\",\"pid\":null,\"until\":\"2026-12-24T09:00:00Z\","
              "\"awake\":false}],"
              "\"warnings\":[\"AutoEndTasks\",\"UpdateRestart\",\"CountdownWatchOff\"],"
              "\"policy\":{\"Forbid\":1,\"Exit\":0},\"version\":\"9.8.7\",\"architecture\":\"x64\"}\r\n");
    Json j;
    ASSERT_TRUE(OneJsonLine(json.out, j));
    // Read back through the parser, the escaped name must be the very one that was put in.
    EXPECT_EQ(j["holds"].items.at(0)["name"].text, Utf8(kOddName));

    const Printed text = RunStatus(L"/status", Into::kPipe);
    EXPECT_EQ(text.exitCode, 0u) << text.err;
    EXPECT_EQ(Wide(text.out),
              L"Orvanne 9.8.7 (x64)\r\n"
              L"现在禁止关闭计算机\r\n"
              L"选项: 禁止关闭/重启计算机\r\n"
              L"禁止时提示: 是\r\n"
              L"阻止项:\r\n"
              L"  /while " + std::wstring(kOddName) + L", 进程 1234, 不让系统自动睡眠\r\n"
              L"  /until 至 " + LocalText(ChristmasEve()) + L", 允许系统睡眠\r\n"
              L"注意: 已开启自动结束程序 (AutoEndTasks), 无法阻止关机\r\n"
              L"注意: 有更新等待重启, 可能被强制重启\r\n"
              L"注意: 无法监视系统日志, 倒计时关机不会被中止\r\n"
              L"组策略: Forbid=1, Exit=0\r\n")
        << text.out;

    // The English face mirrors it line for line; the JSON is the same bytes.
    const Printed english = RunStatus(L"/lang en /status", Into::kPipe);
    EXPECT_EQ(english.exitCode, 0u) << english.err;
    EXPECT_EQ(Wide(english.out),
              L"Orvanne 9.8.7 (x64)\r\n"
              L"Shutdown is forbidden now\r\n"
              L"Choice: forbid shutdown/restart\r\n"
              L"Notice when refusing: yes\r\n"
              L"Holds:\r\n"
              L"  /while " + std::wstring(kOddName) + L", process 1234, keeps the system awake\r\n"
              L"  /until until " + LocalText(ChristmasEve()) + L", lets the system sleep\r\n"
              L"Note: AutoEndTasks is on; shutdown cannot be refused\r\n"
              L"Note: an update waits to restart; the restart may be forced\r\n"
              L"Note: the System log cannot be watched; countdown shutdowns are not stopped\r\n"
              L"Group Policy: Forbid=1, Exit=0\r\n")
        << english.out;
    // The odd name has Chinese characters of its own, so it is left out of the search for
    // untranslated text.
    EXPECT_FALSE(HasCjk(WithoutNames(Wide(english.out), {kOddName}))) << english.out;
    EXPECT_EQ(RunStatus(L"/lang en /json /status", Into::kFile).out, json.out);
}

// Windows keeps a program of lower integrity from sending to one of higher:
// a start run as administrator lets the answer of a copy that is not in on
// the window it takes it with, and nothing else; the copy lets the question
// in (the tray tests see it). Wine runs every program at one level, and
// prints each opening as a fixme.
TEST_F(StatusQuery, LetsOnlyTheAnswerInWhenStartedAsAdministrator) {
    FakeCopy fake(Everything());
    ASSERT_TRUE(fake.Ready());
    // Noted after the fake window is up, so that only what this one start adds to the trace is
    // counted.
    const size_t trace = WineTraceSize();
    EXPECT_EQ(RunStatus(L"/status", Into::kPipe, WineDebug(L"-all,fixme+msg")).exitCode, 0u);
    const std::string call = "fixme:msg:ChangeWindowMessageFilterEx ";
    const std::vector<std::string> lines = LinesWith(WineTraceSince(trace), call);
    ASSERT_EQ(lines.size(), 1u) << WineTraceSince(trace);
    unsigned long long window = 0;
    unsigned message = 0, action = 0;
    // Reads on from behind the call's name: the window and the message in hex, the action in
    // decimal. Only the last two are compared, as the window's value differs from run to run.
    ASSERT_EQ(std::sscanf(lines[0].c_str() + lines[0].find(call) + call.size(), "%llx %x %u", &window,
                          &message, &action),
              3)
        << lines[0];
    EXPECT_EQ(message, static_cast<unsigned>(WM_COPYDATA));
    EXPECT_EQ(action, 1u) << "not MSGFLT_ALLOW";
}

// An answer that is not the copy's own, or is broken: said, exit code 2,
// nothing printed as if it were the status.
struct Spoilt {
    const char* name;
    // A plain function pointer, so the lambdas in the list must not capture anything. Each is
    // given a complete, well-formed answer and changes one thing in it; what the start objects to
    // can then only be that.
    void (*spoil)(Reply&);
};

void PrintTo(const Spoilt& s, std::ostream* os) { *os << s.name; }

class StatusAnswer : public TalvixTest, public ::testing::WithParamInterface<Spoilt> {};

TEST_P(StatusAnswer, ThatIsMalformedIsSaidWithTwo) {
    Reply reply = Everything();
    GetParam().spoil(reply);
    FakeCopy fake(reply);
    ASSERT_TRUE(fake.Ready());
    for (const wchar_t* arguments : {L"/status", L"/status /json"}) {
        const Printed printed = RunStatus(arguments, Into::kPipe);
        EXPECT_EQ(printed.exitCode, 2u);
        // Output stays empty and the message goes to the errors, so a script that reads the output
        // never takes it for a status. With /json the message is the same plain text.
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(Wide(printed.err), L"正在运行的 Orvanne 的回答无法识别 (版本不同, 或者回答已损坏)。\r\n")
            << printed.err;
    }
    const Printed english = RunStatus(L"/lang en /status", Into::kPipe);
    EXPECT_EQ(english.exitCode, 2u);
    EXPECT_EQ(english.out, "");
    EXPECT_EQ(english.err,
              "The running Orvanne's answer cannot be read (another version, or a damaged answer).\r\n");
}

// holds[0] is the /while hold and holds[1] the /until one, so the same field is spoilt in opposite
// ways: the first must have a process, the second must have none but needs an end. NameWithoutEnd
// fills the whole array and leaves no room for a terminator. In EndBeyondAnyTimer the top bit is
// set, which makes the time negative as a signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusAnswer,
    ::testing::Values(
        Spoilt{"OtherCookie", [](Reply& r) { r.cookieOffset = 1; }},
        Spoilt{"FromAnotherWindow", [](Reply& r) { r.fromElsewhere = true; }},
        Spoilt{"OtherTag", [](Reply& r) { r.tag = 1; }},
        Spoilt{"ShortBlock", [](Reply& r) { r.size -= 4; }},
        Spoilt{"LongBlock", [](Reply& r) { r.size += 4; }},
        Spoilt{"OtherVersion", [](Reply& r) { r.status.version = kStatusVersion + 1; }},
        Spoilt{"UnknownFlag", [](Reply& r) { r.status.flags |= 1u << 7; }},
        Spoilt{"UnknownWarning", [](Reply& r) { r.status.warnings |= 1u << 5; }},
        Spoilt{"PolicyBelowNotSet", [](Reply& r) { r.status.policyExit = -2; }},
        Spoilt{"OtherArchitecture", [](Reply& r) { r.status.architecture = 0xAA64 /* ARM64 */; }},
        Spoilt{"NoVersion", [](Reply& r) { r.status.versionText[0] = 0; }},
        Spoilt{"TooManyHolds", [](Reply& r) { r.status.holdCount = kHeldMax + 1; }},
        Spoilt{"UnknownKind", [](Reply& r) { r.status.holds[1].kind = 9; }},
        Spoilt{"NameWithoutEnd", [](Reply& r) { wmemset(r.status.holds[0].name, L'x', kHoldNameMax); }},
        Spoilt{"JobWithoutProcess", [](Reply& r) { r.status.holds[0].pid = 0; }},
        Spoilt{"TimeAloneWithAProcess", [](Reply& r) { r.status.holds[1].pid = 5; }},
        Spoilt{"TimeAloneWithoutEnd", [](Reply& r) { r.status.holds[1].endsLow = r.status.holds[1].endsHigh = 0; }},
        Spoilt{"EndBeyondAnyTimer", [](Reply& r) { r.status.holds[1].endsHigh = 0x80000000u; }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A window of this thread's that keeps the data blocks it is sent.
struct Received {
    HWND from;
    ULONG_PTR tag;
    // A copy of the block's bytes: the sender's data may be read only while the message is being
    // handled.
    std::string bytes;
};
// Filled by Keep on the thread that owns the window, the same one that runs the test, so no lock
// is needed. It is never emptied: a second test using it would start with the blocks of the first.
std::vector<Received> received;

LRESULT CALLBACK Keep(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        received.push_back({reinterpret_cast<HWND>(wParam), block->dwData,
                            std::string(static_cast<const char*>(block->lpData), block->cbData)});
        return static_cast<LRESULT>(kStatusTag);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MessageWindow(const wchar_t* className) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Keep;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    // A message-only window: it takes messages sent to its handle but is not among the top-level
    // windows. The two windows of the test below differ in nothing but their class.
    return CreateWindowExW(0, className, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

}  // namespace

// The copy sends its answer only to a window made to take it: a start of
// lower rights may ask, and must not have it send data where it likes.
TEST_F(StatusQuery, TheCopyAnswersOnlyAWindowMadeForIt) {
    Process& copy = Start(L"/forbid /tray");
    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (main = MainWindow(copy.Id())) != nullptr; })) << "no copy";
    const UINT question = RegisterWindowMessageW(L"Orvanne.Status");
    const HWND reply = MessageWindow(L"Orvanne.StatusReply"), other = MessageWindow(L"OrvanneTestOther");
    ASSERT_TRUE(reply && other);
    const auto ask = [&](HWND to, LPARAM cookie) {
        DWORD_PTR answer = 0;
        // While it waits, this thread still handles messages sent to its windows. The copy's
        // answer therefore reaches Keep inside this call, and `received` is complete when `ask`
        // returns. SMTO_BLOCK would keep the answer out.
        EXPECT_TRUE(SendMessageTimeoutW(main, question, reinterpret_cast<WPARAM>(to), cookie, SMTO_ABORTIFHUNG,
                                        5000, &answer));
        return static_cast<LRESULT>(answer);
    };
    EXPECT_EQ(ask(other, 7), 0);
    EXPECT_EQ(ask(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFFF0)), 8), 0);
    EXPECT_TRUE(received.empty()) << "sent to a window not made for it";

    EXPECT_EQ(ask(reply, 0x5EED), kStatusAnswered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from, main);
    EXPECT_EQ(received[0].tag, kStatusTag);
    // The size must be right before the copy below, which reads a full Status from these bytes.
    ASSERT_EQ(received[0].bytes.size(), sizeof(Status));
    Status s;
    // Copied out and not cast, as the bytes of a string need not be aligned for a Status.
    std::memcpy(&s, received[0].bytes.data(), sizeof s);
    EXPECT_EQ(s.cookie, 0x5EEDu);
    EXPECT_EQ(s.flags, static_cast<std::uint32_t>(kStatusRefusing | kStatusForbid | kStatusNotice));
    EXPECT_EQ(s.holdCount, 0u);
    EXPECT_EQ(s.policyForbid, kPolicyNotSet);
    EXPECT_EQ(s.architecture, copy.Is32Bit() ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(std::wstring(s.versionText), ORVANNE_VERSION_TEXT);
    DestroyWindow(reply);
    DestroyWindow(other);
}
