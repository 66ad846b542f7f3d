#include "Unit_Status.h"

#include <string_view>

#include "Unit_Function.h"
#include "Unit_HandOver.h"
#include "Unit_Holds.h"
#include "ui/data.h"
#include "ui/form.h"
#include "ui/handles.h"
#include "ui/output.h"
#include "ui/system.h"
#include "ui/text.h"
#include "ui/window_class.h"
#include "texts.h"

static_assert(Holds::kMax <= kHeldMax, "every hold fits in the snapshot");

namespace {

// The window a start makes to take the answer; the copy answers no other.
constexpr std::wstring_view kReplyClass = L"Orvanne.StatusReply";
constexpr UINT kAskMs = 5000;

#ifdef _WIN64
constexpr std::uint32_t kArchitecture = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr std::uint32_t kArchitecture = IMAGE_FILE_MACHINE_I386;
#endif

constexpr int kRefusing = 0;
constexpr int kAllowing = 1;
constexpr int kNoCopy = 3;
constexpr int kFailed = 2;

// A choice of two, in both shapes: its JSON key and values, and the text's
// lines (ids of the face's table); off first.
struct Choice {
    const wchar_t* key;
    const wchar_t* values[2];
    int lines[2];
};

// The flags, in StatusFlag's order.
constexpr Choice kFlags[] = {
    {L"{\"running\":true,\"refusing\":", {L"false", L"true"}, {IDS_STATUS_ALLOWING, IDS_STATUS_REFUSING}},
    {L",\"choice\":", {L"\"allow\"", L"\"forbid\""}, {IDS_STATUS_CHOICE_ALLOW, IDS_STATUS_CHOICE_FORBID}},
    {L",\"notice\":", {L"false", L"true"}, {IDS_STATUS_NOTICE_OFF, IDS_STATUS_NOTICE_ON}},
};
static_assert(kStatusRefusing == 1u << 0 && kStatusForbid == 1u << 1 && kStatusNotice == 1u << 2);
constexpr Choice kAwake = {L",\"awake\":", {L"false", L"true"}, {IDS_STATUS_LETS_SLEEP, IDS_STATUS_KEEPS_AWAKE}};
// As StatusWarning's bits.
constexpr int kWarningLines[] = {IDS_STATUS_AUTOENDTASKS, IDS_STATUS_UPDATE_RESTART, IDS_STATUS_WATCH_OFF};

constexpr const wchar_t* kKinds[] = {L"while", L"pid", L"for", L"until"};
constexpr const wchar_t* kWarningNames[] = {L"AutoEndTasks", L"UpdateRestart", L"CountdownWatchOff"};

ULONGLONG EndsAt(const StatusHold& h) {
    return (static_cast<ULONGLONG>(h.endsHigh) << 32) | h.endsLow;
}

// Text built in a fixed buffer; what does not fit is cut, and said by Fits.
struct Text {
    wchar_t buffer[8192];
    int length = 0;

    void Add(const wchar_t* text) { length = AppendText(buffer, kSize, length, text); }
    void Add(int id) { Add(ui::Text(id)); }
    void Number(long value) { Format(L"%ld", value); }
    template <class N>
    void Format(const wchar_t* format, N value) {
        // wsprintfW's own limit: a format of the table may be longer than digits.
        wchar_t formatted[1024];
        wsprintfW(formatted, format, value);
        Add(formatted);
    }
    bool Fits() const { return length + 1 < kSize; }
    // Written with a line end where it is printed, and none in a box.
    void TrimLineEnd() {
        while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) --length;
        buffer[length] = L'\0';
    }
    static constexpr int kSize = sizeof buffer / sizeof buffer[0];
};

// A JSON string: quotes, backslashes and control characters escaped; the
// rest as it is, UTF-8 once written.
void AddJsonString(Text& t, const wchar_t* s) {
    t.Add(L"\"");
    for (; *s; ++s) {
        wchar_t escaped[8] = {*s, 0};
        if (*s == L'"' || *s == L'\\') {
            escaped[0] = L'\\';
            escaped[1] = *s;
            escaped[2] = 0;
        } else if (*s < 0x20) {
            wsprintfW(escaped, L"\\u%04x", static_cast<unsigned>(*s));
        }
        t.Add(escaped);
    }
    t.Add(L"\"");
}

// `utc` as local time ("2026-12-24 17:00:30") or as UTC in ISO 8601.
bool AddTime(Text& t, ULONGLONG utc, bool local) {
    const FILETIME file = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME universal, shown;
    if (!FileTimeToSystemTime(&file, &universal)) return false;
    // The zone's rule on that day, summer time or not.
    if (local && !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &shown)) return false;
    if (!local) shown = universal;
    wchar_t text[32];
    const int length = wsprintfW(text, L"%04u-%02u-%02u %02u:%02u:%02u", shown.wYear, shown.wMonth,
                                 shown.wDay, shown.wHour, shown.wMinute, shown.wSecond);
    // ISO 8601 puts a T between the date and the time (hh:mm:ss, after a
    // year of four digits or more), and marks UTC.
    if (!local) {
        text[length - 9] = L'T';
        lstrcpyW(text + length, L"Z");
    }
    t.Add(text);
    return true;
}

const wchar_t* Architecture(const Status& s) {
    return s.architecture == IMAGE_FILE_MACHINE_AMD64 ? L"x64" : L"x86";
}

struct Policy {
    const wchar_t* name;
    std::int32_t Status::*value;
};
// The values a policy may set, in the order both shapes give them.
constexpr Policy kPolicies[] = {
    {L"Forbid", &Status::policyForbid}, {L"Notice", &Status::policyNotice}, {L"Exit", &Status::policyExit}};

void AddChoice(Text& t, bool json, const Choice& c, bool on) {
    if (json) {
        t.Add(c.key);
        t.Add(c.values[on]);
    } else {
        t.Add(c.lines[on]);
        t.Add(L"\r\n");
    }
}

// A field of a hold that may not be there: JSON writes its key, and null
// where it is not; the text leaves it out. True when its value follows.
bool Field(Text& t, bool json, const wchar_t* key, bool there) {
    if (json) {
        t.Add(key);
        if (!there) t.Add(L"null");
    }
    return there;
}

// The answer as one line of JSON, or as the text a person reads: the same
// facts in the same order, each in its shape's marks. False if a time cannot
// be shown.
bool FormatStatus(const Status& s, Text& t, bool json) {
    // The text opens with what the JSON closes with.
    if (!json) {
        t.Add(L"Orvanne ");
        t.Add(s.versionText);
        t.Add(L" (");
        t.Add(Architecture(s));
        t.Add(L")\r\n");
    }
    for (int i = 0; i < 3; ++i) AddChoice(t, json, kFlags[i], (s.flags >> i) & 1);
    if (json) {
        t.Add(L",\"holds\":[");
    } else {
        t.Add(s.holdCount ? IDS_STATUS_HOLDS : IDS_STATUS_NO_HOLDS);
        t.Add(L"\r\n");
    }
    for (std::uint32_t i = 0; i < s.holdCount; ++i) {
        const StatusHold& h = s.holds[i];
        const ULONGLONG ends = EndsAt(h);
        t.Add(!json ? L"  /" : i ? L",{\"kind\":\"" : L"{\"kind\":\"");
        t.Add(kKinds[h.kind - 1]);
        if (json) {
            t.Add(L"\",\"name\":");
            AddJsonString(t, h.name);
        } else {
            t.Add(L" ");
            if (h.name[0]) {
                t.Add(h.name);
                t.Add(L", ");
            }
        }
        if (Field(t, json, L",\"pid\":", h.pid != 0)) {
            t.Format(json ? L"%lu" : ui::Text(IDS_STATUS_PROCESS), static_cast<unsigned long>(h.pid));
            if (!json) t.Add(L", ");
        }
        if (Field(t, json, L",\"until\":", ends != 0)) {
            t.Add(json ? L"\"" : ui::Text(IDS_STATUS_UNTIL));
            if (!AddTime(t, ends, /*local=*/!json)) return false;
            t.Add(json ? L"\"" : L", ");
        }
        AddChoice(t, json, kAwake, h.awake);
        if (json) t.Add(L"}");
    }
    if (json) t.Add(L"],\"warnings\":[");
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        if (!(s.warnings & (1u << i))) continue;
        if (json) {
            t.Add(first ? L"\"" : L",\"");
            t.Add(kWarningNames[i]);
            t.Add(L"\"");
        } else {
            t.Add(kWarningLines[i]);
            t.Add(L"\r\n");
        }
        first = false;
    }
    if (json) t.Add(L"],\"policy\":{");
    first = true;
    for (const Policy& p : kPolicies) {
        const std::int32_t value = s.*p.value;
        if (value == kPolicyNotSet) continue;
        if (json) {
            t.Add(first ? L"\"" : L",\"");
        } else {
            t.Add(first ? ui::Text(IDS_STATUS_POLICY) : L", ");
        }
        first = false;
        t.Add(p.name);
        t.Add(json ? L"\":" : L"=");
        t.Number(value);
    }
    if (json) {
        t.Add(L"},\"version\":");
        AddJsonString(t, s.versionText);
        t.Add(L",\"architecture\":\"");
        t.Add(Architecture(s));
        t.Add(L"\"}");
    } else if (!first) {
        t.Add(L"\r\n");
    }
    return true;
}

// A text field of the snapshot ends within it.
template <int N>
int Terminated(const wchar_t (&text)[N]) {
    for (int i = 0; i < N; ++i)
        if (!text[i]) return i;
    return -1;
}

// Only what a copy fills in: anything else is another program's, or broken.
bool IsWellFormed(const Status& s, std::uint32_t cookie) {
    constexpr std::uint32_t kFlags = kStatusRefusing | kStatusForbid | kStatusNotice;
    constexpr std::uint32_t kWarnings = kWarnAutoEndTasks | kWarnUpdateRestart | kWarnWatchOff;
    if (s.tag != kStatusTag || s.size != sizeof s || s.version != kStatusVersion ||
        s.cookie != cookie || (s.flags & ~kFlags) || (s.warnings & ~kWarnings) ||
        s.policyForbid < kPolicyNotSet || s.policyNotice < kPolicyNotSet ||
        s.policyExit < kPolicyNotSet ||
        (s.architecture != IMAGE_FILE_MACHINE_I386 && s.architecture != IMAGE_FILE_MACHINE_AMD64) ||
        Terminated(s.versionText) <= 0 || s.holdCount > kHeldMax)
        return false;
    for (std::uint32_t i = 0; i < s.holdCount; ++i) {
        const StatusHold& h = s.holds[i];
        const bool job = h.kind == kHoldWhile || h.kind == kHoldPid;
        const bool timeAlone = h.kind == kHoldFor || h.kind == kHoldUntil;
        // A FILETIME a waitable timer takes.
        const bool end = EndsAt(h) != 0 && EndsAt(h) < 0x8000000000000000ULL;
        if ((!job && !timeAlone) || h.awake > 1 || Terminated(h.name) < 0 ||
            (EndsAt(h) != 0 && !end) || (job && (!h.pid || !h.name[0])) ||
            (timeAlone && (h.pid || h.name[0] || !end)))
            return false;
    }
    return true;
}

// The start's side of the question.
struct Awaited {
    HWND asked;
    bool replied;
    bool received;  // tagged and of the snapshot's size
    Status status;
};
Awaited* awaited = nullptr;

LRESULT CALLBACK ReplyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only from the window asked, while it is being asked.
    if (msg == WM_COPYDATA && awaited && reinterpret_cast<HWND>(wParam) == awaited->asked &&
        !awaited->replied) {
        awaited->replied = true;
        awaited->received = ui::ReceivedData({msg, wParam, lParam, 0}, kStatusTag,
                                             &awaited->status, sizeof awaited->status);
        return kStatusTag;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

enum class Asked { Answered, NoCopy, NoAnswer, NameTaken, Malformed, CannotAsk };

// Asks each window of the copy's class until the copy answers, or none runs.
Asked AskWindows(HWND reply, UINT question, std::uint32_t cookie, Awaited& a) {
    const DWORD start = GetTickCount();
    for (;;) {
        for (HWND window = nullptr;
             (window = FindWindowExW(nullptr, window, kMainFormClass, nullptr));) {
            a.asked = window;
            a.replied = a.received = false;
            DWORD_PTR result = 0;
            // Other programs' windows of that class do not answer as it does.
            if (SendMessageTimeoutW(window, question, reinterpret_cast<WPARAM>(reply), cookie,
                                    SMTO_ABORTIFHUNG, kAskMs, &result) &&
                static_cast<LRESULT>(result) == kStatusAnswered)
                return a.received && IsWellFormed(a.status, cookie) ? Asked::Answered : Asked::Malformed;
        }
        switch (CopyName()) {
            case NameState::Free:
                return Asked::NoCopy;
            case NameState::Foreign:
                return Asked::NameTaken;
            case NameState::Held:
                // A copy that is starting may not have its window yet.
                break;
        }
        if (GetTickCount() - start > kFindCopyMs) return Asked::NoAnswer;
        Sleep(100);
    }
}

Asked AskRunningCopy(Awaited& a, DWORD* error) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    ui::Window reply;
    if (ui::RegisterClassOnce(instance, kReplyClass.data(), ReplyProc))
        reply.reset(CreateWindowExW(0, kReplyClass.data(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance, nullptr));
    const UINT question = StatusQuestion();
    if (!reply || !question) {
        *error = GetLastError();
        return Asked::CannotAsk;
    }
    // Started as administrator, this start still hears a copy that is not.
    ui::AcceptMessage(reply.get(), WM_COPYDATA);
    const auto cookie = static_cast<std::uint32_t>(UtcNow() ^ (GetCurrentProcessId() << 16) ^ GetTickCount());
    awaited = &a;
    const Asked asked = AskWindows(reply.get(), question, cookie, a);
    awaited = nullptr;
    return asked;
}

}  // namespace

UINT StatusQuestion() {
    static const UINT message = RegisterWindowMessageW(L"Orvanne.Status");
    return message;
}

bool IsStatusQuestion(const ui::Message& m) {
    return m.msg != 0 && m.msg == StatusQuestion();
}

void AddStatusHolds(Status& status, const Holds& holds) {
    status.holdCount = 0;
    for (int i = 0; i < holds.Count() && i < kHeldMax; ++i) {
        const Holds::Hold& hold = holds[i];
        StatusHold& h = status.holds[status.holdCount++];
        h.kind = hold.starter ? kHoldWhile : hold.jobId ? kHoldPid : hold.clockEnd ? kHoldUntil : kHoldFor;
        h.pid = hold.jobId;
        h.endsLow = static_cast<std::uint32_t>(hold.endsAt);
        h.endsHigh = static_cast<std::uint32_t>(hold.endsAt >> 32);
        h.awake = hold.awake ? 1 : 0;
        lstrcpynW(h.name, hold.name, kHoldNameMax);
    }
}

LRESULT AnswerStatus(HWND copy, const ui::Message& question, Status& status) {
    // Answered only to a window made to take it: a start of lower rights may
    // ask, and must not have this copy send data to a window of its choice.
    const HWND asker = reinterpret_cast<HWND>(question.wParam);
    wchar_t className[kReplyClass.size() + 2];
    // A handle that is no window has no class name either.
    if (!GetClassNameW(asker, className, sizeof className / sizeof className[0]) ||
        lstrcmpW(className, kReplyClass.data()) != 0)
        return 0;
    status.tag = kStatusTag;
    status.size = sizeof status;
    status.version = kStatusVersion;
    status.cookie = static_cast<std::uint32_t>(question.lParam);
    status.architecture = kArchitecture;
    LRESULT taken = 0;
    if (!ui::SendData(asker, kStatusTag, &status, sizeof status, kAskMs, &taken, copy) ||
        taken != static_cast<LRESULT>(kStatusTag))
        return 0;
    return kStatusAnswered;
}

int ShowStatus(bool json) {
    const ui::Output out(STD_OUTPUT_HANDLE);
    const ui::Output errors(STD_ERROR_HANDLE);
    Awaited a;
    Text t;
    DWORD error = 0;
    int failure = 0;
    int code = kFailed;
    switch (AskRunningCopy(a, &error)) {
        case Asked::Answered:
            if (!FormatStatus(a.status, t, json) || !t.Fits()) {
                failure = IDS_STATUS_MALFORMED;
                break;
            }
            code = (a.status.flags & kStatusRefusing) ? kRefusing : kAllowing;
            break;
        case Asked::NoCopy:
            t.Add(json ? L"{\"running\":false}" : ui::Text(IDS_STATUS_NO_COPY));
            code = kNoCopy;
            break;
        case Asked::NoAnswer:
            failure = IDS_STATUS_NO_ANSWER;
            break;
        case Asked::NameTaken:
            failure = IDS_STATUS_NAME_TAKEN;
            break;
        case Asked::Malformed:
            failure = IDS_STATUS_MALFORMED;
            break;
        case Asked::CannotAsk:
            failure = IDS_STATUS_CANNOT_ASK;
            break;
    }
    if (!failure) {
        t.TrimLineEnd();
        if (out.WriteLine(t.buffer, t.length, L"Orvanne", MB_ICONINFORMATION)) return code;
        failure = IDS_STATUS_CANNOT_WRITE;
    }
    t.length = 0;
    t.Add(failure);
    if (error) t.length += ui::SystemText(error, t.buffer + t.length, Text::kSize - t.length);
    // The system's words end with a line end of their own.
    t.TrimLineEnd();
    errors.WriteLine(t.buffer, t.length, L"Orvanne", MB_ICONERROR);
    return kFailed;
}
