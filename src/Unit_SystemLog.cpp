#include "Unit_SystemLog.h"

#include <string_view>

#include "Unit_Function.h"
#include "ui/application.h"
#include "ui/system.h"

// A test build reads a scripted log in place of the System log.
#ifdef SCRIPTED_SYSTEM_LOG
HANDLE WINAPI ScriptedOpenEventLog(LPCWSTR server, LPCWSTR log);
BOOL WINAPI ScriptedCloseEventLog(HANDLE log);
BOOL WINAPI ScriptedNotifyChangeEventLog(HANDLE log, HANDLE event);
BOOL WINAPI ScriptedReadEventLog(HANDLE log, DWORD flags, DWORD offset, LPVOID buffer, DWORD size,
                                 DWORD* read, DWORD* needed);
BOOL WINAPI ScriptedGetNumberOfEventLogRecords(HANDLE log, PDWORD count);
BOOL WINAPI ScriptedGetOldestEventLogRecord(HANDLE log, PDWORD oldest);
#define OpenEventLogW ScriptedOpenEventLog
#define CloseEventLog ScriptedCloseEventLog
#define NotifyChangeEventLog ScriptedNotifyChangeEventLog
#define ReadEventLogW ScriptedReadEventLog
#define GetNumberOfEventLogRecords ScriptedGetNumberOfEventLogRecords
#define GetOldestEventLogRecord ScriptedGetOldestEventLogRecord
#endif

namespace {

// The event log service's functions, Vista and later.
using EvtSubscribeFn = HANDLE(WINAPI*)(HANDLE, HANDLE, LPCWSTR, LPCWSTR, HANDLE, void*, void*, DWORD);
using EvtQueryFn = HANDLE(WINAPI*)(HANDLE, LPCWSTR, LPCWSTR, DWORD);
using EvtCreateRenderContextFn = HANDLE(WINAPI*)(DWORD, LPCWSTR*, DWORD);
using EvtNextFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*, DWORD, DWORD, DWORD*);
using EvtRenderFn = BOOL(WINAPI*)(HANDLE, HANDLE, DWORD, DWORD, void*, DWORD*, DWORD*);
using EvtCloseFn = BOOL(WINAPI*)(HANDLE);
using EvtCreateBookmarkFn = HANDLE(WINAPI*)(LPCWSTR);
using EvtUpdateBookmarkFn = BOOL(WINAPI*)(HANDLE, HANDLE);

struct EvtApi {
    EvtSubscribeFn subscribe;
    EvtQueryFn query;
    EvtCreateRenderContextFn createRenderContext;
    EvtNextFn next;
    EvtRenderFn render;
    EvtCloseFn close;
    EvtCreateBookmarkFn createBookmark;
    EvtUpdateBookmarkFn updateBookmark;
};

}  // namespace

// A test build has the event log service answer from a script too.
#ifdef SCRIPTED_SYSTEM_LOG
bool ScriptedEvtAvailable();
HANDLE WINAPI ScriptedEvtSubscribe(HANDLE, HANDLE, LPCWSTR, LPCWSTR, HANDLE, void*, void*, DWORD);
HANDLE WINAPI ScriptedEvtQuery(HANDLE, LPCWSTR, LPCWSTR, DWORD);
HANDLE WINAPI ScriptedEvtCreateRenderContext(DWORD, LPCWSTR*, DWORD);
BOOL WINAPI ScriptedEvtNext(HANDLE, DWORD, HANDLE*, DWORD, DWORD, DWORD*);
BOOL WINAPI ScriptedEvtRender(HANDLE, HANDLE, DWORD, DWORD, void*, DWORD*, DWORD*);
BOOL WINAPI ScriptedEvtClose(HANDLE);
HANDLE WINAPI ScriptedEvtCreateBookmark(LPCWSTR);
BOOL WINAPI ScriptedEvtUpdateBookmark(HANDLE, HANDLE);
#endif

namespace {

constexpr DWORD kShutdownEvent = 1074;
constexpr wchar_t kSource[] = L"User32";
// The inserts of event 1074, in order: program (computer), computer, reason,
// reason code, kind, comment, user. Windows XP may leave out the user.
enum : int { kProcess, kComputer, kReason, kCode, kKind, kComment, kUser, kInserts };
constexpr DWORD kFewestInserts = kUser;
// Enough for any 1074; a larger record of another kind is read in a larger one.
constexpr DWORD kBufferStart = 16 * 1024;
constexpr DWORD kBufferMax = 0x7FFFF;  // ReadEventLog's own limit

constexpr DWORD kEvtSubscribeToFutureEvents = 1;
constexpr DWORD kEvtSubscribeStartAfterBookmark = 3;
constexpr DWORD kEvtQueryChannelPath = 0x1;
constexpr DWORD kEvtQueryReverseDirection = 0x200;
constexpr DWORD kEvtRenderContextValues = 0;
constexpr DWORD kEvtRenderEventValues = 0;
constexpr DWORD kEvtVarTypeString = 1;
struct EvtVariant {
    union {
        const wchar_t* string;
        ULONGLONG any;
    };
    DWORD count;
    DWORD type;
};
constexpr wchar_t kChannel[] = L"System";
constexpr std::wstring_view kQuery = L"*[System[Provider[@Name='User32'] and (EventID=1074)]]";
// A service that is only slow is waited for a little, a few times, before the
// subscription is taken for dead; meanwhile the window answers nothing.
constexpr DWORD kNextTimeoutMs = 1000;
constexpr int kTimeoutsMax = 3;
constexpr DWORD kBatch = 8;
// The classic log pulses at most once every five seconds, for every record
// written meanwhile: the log is read once more after that.
constexpr DWORD kCatchUpMs = 6000;
constexpr LONGLONG kRetryMs = 30 * 1000;

EvtApi evt;
bool evtLoaded = false;

// The event log service's functions, or null where Windows has none (XP).
const EvtApi* Evt() {
    if (!evtLoaded) {
        evtLoaded = true;
#ifdef SCRIPTED_SYSTEM_LOG
        if (ScriptedEvtAvailable())
            evt = {ScriptedEvtSubscribe, ScriptedEvtQuery, ScriptedEvtCreateRenderContext,
                   ScriptedEvtNext,      ScriptedEvtRender, ScriptedEvtClose,
                   ScriptedEvtCreateBookmark, ScriptedEvtUpdateBookmark};
#else
        // In EvtApi's order, each name ended by its own terminator: all are
        // found, or none is taken.
        static constexpr char kNames[] =
            "EvtSubscribe\0EvtQuery\0EvtCreateRenderContext\0EvtNext\0EvtRender\0EvtClose\0"
            "EvtCreateBookmark\0EvtUpdateBookmark";
        const HMODULE module = ui::SystemModule(L"wevtapi.dll");
        void* found[8];
        const char* name = kNames;
        for (void*& function : found) {
            function = ui::FunctionOf<void*>(module, name);
            if (!function) return nullptr;
            while (*name++) {}
        }
        evt = {reinterpret_cast<EvtSubscribeFn>(found[0]),
               reinterpret_cast<EvtQueryFn>(found[1]),
               reinterpret_cast<EvtCreateRenderContextFn>(found[2]),
               reinterpret_cast<EvtNextFn>(found[3]),
               reinterpret_cast<EvtRenderFn>(found[4]),
               reinterpret_cast<EvtCloseFn>(found[5]),
               reinterpret_cast<EvtCreateBookmarkFn>(found[6]),
               reinterpret_cast<EvtUpdateBookmarkFn>(found[7])};
#endif
    }
    return evt.subscribe ? &evt : nullptr;
}

ULONGLONG UptimeMs() {
    using TickCount64Fn = ULONGLONG(WINAPI*)();
    if (auto tick64 = ui::SystemFunction<TickCount64Fn>(L"kernel32.dll", "GetTickCount64"))
        return tick64();
    return GetTickCount();
}

// Seconds since 1970 when Windows started, as the classic log counts time.
DWORD BootTime() {
    constexpr ULONGLONG k1970 = 116444736000000000ULL;
    const ULONGLONG seconds = Divide(UtcNow() - k1970, kTicksPerSecond);
    return static_cast<DWORD>(seconds - Divide(UptimeMs(), 1000));
}

// Characters before the terminator, or -1 when none comes before `end`.
int TerminatedLength(const wchar_t* text, const BYTE* end) {
    for (const wchar_t* c = text; reinterpret_cast<const BYTE*>(c + 1) <= end; ++c)
        if (*c == L'\0') return static_cast<int>(c - text);
    return -1;
}

// Insert `insert` of a 1074, `text`, kept where the request has a field for it.
void Keep(ShutdownRequest& request, int insert, const wchar_t* text) {
    wchar_t* field = nullptr;
    switch (insert) {
        case kProcess: field = request.process; break;
        case kReason: field = request.reason; break;
        case kKind: field = request.kind; break;
        case kComment: field = request.comment; break;
        case kUser: field = request.user; break;
        default: return;
    }
    lstrcpynW(field, text, kRequestTextMax);
}

}  // namespace

bool ReadShutdownRecord(const void* data, DWORD size, ShutdownRequest* request) {
    const auto* record = static_cast<const EVENTLOGRECORD*>(data);
    if (size < sizeof *record || record->Length < sizeof *record || record->Length > size) return false;
    if ((record->EventID & 0xFFFF) != kShutdownEvent) return false;
    const auto* base = static_cast<const BYTE*>(data);
    const BYTE* end = base + record->Length;
    const auto* source = reinterpret_cast<const wchar_t*>(base + sizeof *record);
    if (TerminatedLength(source, end) < 0 || lstrcmpiW(source, kSource) != 0) return false;
    if (record->NumStrings < kFewestInserts || record->StringOffset < sizeof *record ||
        record->StringOffset >= record->Length || record->StringOffset % sizeof(wchar_t))
        return false;
    ShutdownRequest read = {};
    const auto* text = reinterpret_cast<const wchar_t*>(base + record->StringOffset);
    for (int i = 0; i < record->NumStrings; ++i) {
        const int length = TerminatedLength(text, end);
        if (length < 0) return false;
        Keep(read, i, text);
        text += length + 1;
    }
    *request = read;
    return true;
}


namespace {

// A 1074 as the event log service renders its inserts; false for one with
// fewer than Windows writes.
bool RenderRequest(const EvtApi& api, HANDLE context, HANDLE event, BYTE* buffer, DWORD size,
                   ShutdownRequest* request) {
    DWORD used = 0, count = 0;
    if (!api.render(context, event, kEvtRenderEventValues, size, buffer, &used, &count)) return false;
    const auto* values = reinterpret_cast<const EvtVariant*>(buffer);
    ShutdownRequest read = {};
    for (DWORD v = 0; v < count && v < kInserts; ++v) {
        const bool text = values[v].type == kEvtVarTypeString && values[v].string;
        if (!text) {
            if (v < kFewestInserts) return false;
            continue;
        }
        Keep(read, static_cast<int>(v), values[v].string);
    }
    if (count < kFewestInserts) return false;
    *request = read;
    return true;
}

HANDLE CreateRenderContext(const EvtApi& api) {
    // The inserts in order, param1 to param7: one path with its digit counted up.
    constexpr std::wstring_view kPath = L"Event/EventData/Data[@Name='param1']";
    constexpr int kDigit = static_cast<int>(kPath.size()) - 3;
    static_assert(kPath[kDigit] == L'1');
    wchar_t texts[kInserts][kPath.size() + 1];
    LPCWSTR paths[kInserts];
    for (int i = 0; i < kInserts; ++i) {
        lstrcpyW(texts[i], kPath.data());
        texts[i][kDigit] = static_cast<wchar_t>(L'1' + i);
        paths[i] = texts[i];
    }
    return api.createRenderContext(kInserts, paths, kEvtRenderContextValues);
}

}  // namespace

void ShutdownRecords::Start(Handler handler, Changed changed, void* context) {
    if (Started()) return;
    handler_ = handler;
    changed_ = changed;
    context_ = context;
    failed_ = false;
    // Reset before each reading: a record written meanwhile sets it again.
    signal_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!buffer_) buffer_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kBufferStart));
    bufferSize_ = buffer_ ? kBufferStart : 0;
    if (!signal_ || !buffer_ || !Open()) Fail();
}

void ShutdownRecords::Stop() {
    Close();
    if (retry_) ui::application.Unwatch(retry_.get());
    retry_.reset();
    if (bookmark_) Evt()->close(bookmark_);
    bookmark_ = nullptr;
    bookmarked_ = false;
    if (buffer_) HeapFree(GetProcessHeap(), 0, buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    signal_.reset();
    handler_ = nullptr;
    failed_ = false;
}

bool ShutdownRecords::Open() {
    if (!(OpenSubscription() || OpenClassic(/*fromNewest=*/true))) return false;
    if (ui::application.Watch(signal_.get(), Signalled, this)) return true;
    Close();
    return false;
}

void ShutdownRecords::Close() {
    if (signal_) ui::application.Unwatch(signal_.get());
    CloseSubscription();
    CloseClassic();
}

void ShutdownRecords::Fail() {
    if (!failed_) error_ = GetLastError();
    Close();
    if (!retry_) retry_.reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = -kRetryMs * 10000;  // relative, in 100 ns
    if (retry_ && SetWaitableTimer(retry_.get(), &due, 0, nullptr, nullptr, FALSE))
        ui::application.Watch(retry_.get(), Retry, this);
    if (failed_) return;
    failed_ = true;
    if (changed_) changed_(context_);
}

void ShutdownRecords::Retry(void* context, HANDLE) {
    auto& self = *static_cast<ShutdownRecords*>(context);
    if (!self.Started()) return;
    if (!self.Open()) {
        self.Fail();
        return;
    }
    self.failed_ = false;
    if (self.changed_) self.changed_(self.context_);
}

void ShutdownRecords::Signalled(void* context, HANDLE) {
    auto& self = *static_cast<ShutdownRecords*>(context);
    ResetEvent(self.signal_.get());
    const bool read = self.subscription_ ? self.ReadSubscription() : self.ReadClassic(/*deliver=*/true);
    if (!self.Started()) return;  // the handler stopped the watch
    if (!read || !ui::application.Watch(self.signal_.get(), Signalled, &self)) self.Fail();
}

bool ShutdownRecords::Deliver(const ShutdownRequest& request) {
    handler_(context_, request);
    return Started();
}

bool ShutdownRecords::Newest(ShutdownRequest* request) {
    if (!buffer_) return false;
    bool asked = false;
    if (NewestSubscribed(request, &asked)) return true;
    return !asked && NewestClassic(request);
}

// Windows XP: the classic log.

bool ShutdownRecords::OpenClassic(bool fromNewest) {
    log_ = OpenEventLogW(nullptr, L"System");
    if (!log_) return false;
    // Reading goes on from the newest record: a seek to it leaves it there.
    DWORD oldest = 0, count = 0, read = 0, needed = 0;
    if (fromNewest &&
        (!GetOldestEventLogRecord(log_, &oldest) || !GetNumberOfEventLogRecords(log_, &count) ||
         count == 0 ||
         !ReadEventLogW(log_, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest + count - 1,
                        buffer_, bufferSize_, &read, &needed)) &&
        !ReadClassic(/*deliver=*/false)) {
        CloseClassic();
        return false;
    }
    pulse_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pulse_ || !stop_ || !NotifyChangeEventLog(log_, pulse_.get())) {
        CloseClassic();
        return false;
    }
    waiter_.reset(CreateThread(nullptr, 0, WaitForPulses, this, 0, nullptr));
    if (!waiter_) {
        CloseClassic();
        return false;
    }
    // What came between the seek and the notification.
    SetEvent(signal_.get());
    return true;
}

void ShutdownRecords::CloseClassic() {
    if (waiter_) {
        SetEvent(stop_.get());
        WaitForSingleObject(waiter_.get(), INFINITE);
        waiter_.reset();
    }
    if (log_) CloseEventLog(log_);
    log_ = nullptr;
    pulse_.reset();
    stop_.reset();
}

DWORD WINAPI ShutdownRecords::WaitForPulses(void* context) {
    auto& self = *static_cast<ShutdownRecords*>(context);
    const HANDLE waits[] = {self.stop_.get(), self.pulse_.get()};
    // A pulse before this thread first waits is lost too.
    DWORD timeout = kCatchUpMs;
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke == WAIT_OBJECT_0 + 1)
            timeout = kCatchUpMs;
        else if (woke == WAIT_TIMEOUT)
            timeout = INFINITE;
        else
            return 0;
        SetEvent(self.signal_.get());
    }
}

const EVENTLOGRECORD* ShutdownRecords::NextRecord(HANDLE log, DWORD direction, DWORD* at, DWORD* read) {
    for (;;) {
        if (*at + sizeof(EVENTLOGRECORD) <= *read) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer_ + *at);
            if (record->Length >= sizeof *record && record->Length <= *read - *at) {
                *at += record->Length;
                return record;
            }
        }
        // The batch is done, or what is left of it is no whole record.
        *at = *read = 0;
        DWORD needed = 0;
        if (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | direction, 0, buffer_, bufferSize_, read,
                          &needed))
            continue;
        *read = 0;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= bufferSize_ || needed > kBufferMax)
            return nullptr;
        void* larger = HeapReAlloc(GetProcessHeap(), 0, buffer_, needed);
        if (!larger) return nullptr;
        buffer_ = static_cast<BYTE*>(larger);
        bufferSize_ = needed;
    }
}

bool ShutdownRecords::ReadClassic(bool deliver) {
    bool reopened = false;
    DWORD at = 0, read = 0;
    while (log_) {
        const EVENTLOGRECORD* record = NextRecord(log_, EVENTLOG_FORWARDS_READ, &at, &read);
        if (!record) {
            const DWORD error = GetLastError();
            // Cleared: the handle must be opened again, and every record in
            // the log is then new.
            if (error == ERROR_EVENTLOG_FILE_CHANGED && !reopened) {
                reopened = true;
                CloseClassic();
                if (!OpenClassic(/*fromNewest=*/false)) return false;
                continue;
            }
            // All read: the next record wakes it.
            return error == ERROR_HANDLE_EOF;
        }
        ShutdownRequest request;
        if (deliver && ReadShutdownRecord(record, record->Length, &request) && !Deliver(request))
            return true;
    }
    return true;
}

bool ShutdownRecords::NewestClassic(ShutdownRequest* request) {
    // A handle of its own: reading backwards moves a handle's place.
    HANDLE log = OpenEventLogW(nullptr, L"System");
    if (!log) return false;
    const DWORD boot = BootTime();
    bool found = false;
    DWORD at = 0, read = 0;
    while (const EVENTLOGRECORD* record = NextRecord(log, EVENTLOG_BACKWARDS_READ, &at, &read)) {
        if (record->TimeGenerated < boot) break;
        found = ReadShutdownRecord(record, record->Length, request);
        if (found) break;
    }
    CloseEventLog(log);
    return found;
}

// Vista and later: the event log service.

bool ShutdownRecords::OpenSubscription() {
    const EvtApi* api = Evt();
    if (!api) return false;
    // Subscribed first: a Windows look-alike may export the rest without
    // carrying it out. After a failure it goes on after the last record read.
    subscription_ = api->subscribe(nullptr, signal_.get(), kChannel, kQuery.data(),
                                   bookmarked_ ? bookmark_ : nullptr, nullptr, nullptr,
                                   bookmarked_ ? kEvtSubscribeStartAfterBookmark
                                               : kEvtSubscribeToFutureEvents);
    if (!subscription_) return false;
    if (!render_) render_ = CreateRenderContext(*api);
    if (!bookmark_) bookmark_ = api->createBookmark(nullptr);
    if (render_ && bookmark_) {
        // What came before the subscription was made.
        SetEvent(signal_.get());
        return true;
    }
    CloseSubscription();
    return false;
}

void ShutdownRecords::CloseSubscription() {
    if (!Evt()) return;
    if (render_) Evt()->close(render_);
    if (subscription_) Evt()->close(subscription_);
    render_ = subscription_ = nullptr;
}

bool ShutdownRecords::ReadSubscription() {
    const EvtApi& api = *Evt();
    int timeouts = 0;
    bool renewed = false;
    // As the service documents it: until it says there is no more.
    while (subscription_) {
        HANDLE events[kBatch];
        DWORD returned = 0;
        if (!api.next(subscription_, kBatch, events, kNextTimeoutMs, 0, &returned)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) return true;
            if (error == ERROR_TIMEOUT && ++timeouts < kTimeoutsMax) continue;
            // Stale, the service restarted, or too slow: a new subscription
            // goes on after the last record read. Once per reading, so that
            // one that fails at once cannot keep the window busy.
            CloseSubscription();
            if (renewed || !OpenSubscription()) return false;
            renewed = true;
            timeouts = 0;
            continue;
        }
        timeouts = 0;
        bool going = true;
        for (DWORD i = 0; i < returned; ++i) {
            ShutdownRequest request;
            if (going && api.updateBookmark(bookmark_, events[i])) bookmarked_ = true;
            if (going && RenderRequest(api, render_, events[i], buffer_, bufferSize_, &request))
                going = Deliver(request);
            api.close(events[i]);
        }
        if (!going) return true;
    }
    return false;
}

bool ShutdownRecords::NewestSubscribed(ShutdownRequest* request, bool* asked) {
    const EvtApi* api = Evt();
    if (!api) return false;
    // The subscription's query less its closing "]]", and only what was
    // written since Windows started.
    constexpr int kQueryOpen = static_cast<int>(kQuery.size()) - 2;
    static_assert(kQuery.substr(kQueryOpen) == L"]]");
    wchar_t query[160];
    constexpr int size = sizeof query / sizeof query[0];
    lstrcpynW(query, kQuery.data(), kQueryOpen + 1);
    const int length = AppendText(query, size, kQueryOpen, L" and TimeCreated[timediff(@SystemTime) <= ");
    lstrcpyW(query + length + Decimal(UptimeMs(), query + length), L"]]]");
    HANDLE results = api->query(nullptr, kChannel, query, kEvtQueryChannelPath | kEvtQueryReverseDirection);
    if (!results) return false;
    *asked = true;
    HANDLE context = CreateRenderContext(*api);
    HANDLE event = nullptr;
    DWORD returned = 0;
    bool found = false;
    if (context && api->next(results, 1, &event, kNextTimeoutMs, 0, &returned) && returned == 1) {
        found = RenderRequest(*api, context, event, buffer_, bufferSize_, request);
        api->close(event);
    }
    if (context) api->close(context);
    api->close(results);
    return found;
}
