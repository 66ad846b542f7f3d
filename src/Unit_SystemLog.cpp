#include "Unit_SystemLog.h"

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

constexpr DWORD kShutdownEvent = 1074;
constexpr wchar_t kSource[] = L"User32";
// The inserts of event 1074, in order: program (computer), computer, reason,
// reason code, kind, comment, user. Windows XP may leave out the user.
enum : int { kProcess, kComputer, kReason, kCode, kKind, kComment, kUser, kInserts };
constexpr DWORD kFewestInserts = kUser;
// Enough for any 1074; a larger record of another kind is read in a larger one.
constexpr DWORD kBufferStart = 16 * 1024;
constexpr DWORD kBufferMax = 0x7FFFF;  // ReadEventLog's own limit

// The event log service's functions, Vista and later.
using EvtSubscribeFn = HANDLE(WINAPI*)(HANDLE, HANDLE, LPCWSTR, LPCWSTR, HANDLE, void*, void*, DWORD);
using EvtCreateRenderContextFn = HANDLE(WINAPI*)(DWORD, LPCWSTR*, DWORD);
using EvtNextFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*, DWORD, DWORD, DWORD*);
using EvtRenderFn = BOOL(WINAPI*)(HANDLE, HANDLE, DWORD, DWORD, void*, DWORD*, DWORD*);
using EvtCloseFn = BOOL(WINAPI*)(HANDLE);
constexpr DWORD kEvtSubscribeToFutureEvents = 1;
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

EvtNextFn evtNext;
EvtRenderFn evtRender;
EvtCloseFn evtClose;

// Characters before the terminator, or -1 when none comes before `end`.
int TerminatedLength(const wchar_t* text, const BYTE* end) {
    for (const wchar_t* c = text; reinterpret_cast<const BYTE*>(c + 1) <= end; ++c)
        if (*c == L'\0') return static_cast<int>(c - text);
    return -1;
}

wchar_t* Field(ShutdownRequest& request, int insert) {
    switch (insert) {
        case kProcess: return request.process;
        case kReason: return request.reason;
        case kKind: return request.kind;
        case kComment: return request.comment;
        case kUser: return request.user;
    }
    return nullptr;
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
        if (wchar_t* field = i < kInserts ? Field(read, i) : nullptr)
            lstrcpynW(field, text, kRequestTextMax);
        text += length + 1;
    }
    *request = read;
    return true;
}

bool ShutdownRecords::Start(Handler handler, void* context) {
    if (Started()) return true;
    handler_ = handler;
    context_ = context;
    // Reset before each reading: a record written meanwhile sets it again.
    signal_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    buffer_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kBufferStart));
    bufferSize_ = kBufferStart;
    if (!signal_ || !buffer_ || !(StartSubscription() || StartClassic()) ||
        !ui::application.Watch(signal_.get(), Signalled, this)) {
        Stop();
        return false;
    }
    return true;
}

void ShutdownRecords::Stop() {
    if (signal_) ui::application.Unwatch(signal_.get());
    if (render_) evtClose(render_);
    if (subscription_) evtClose(subscription_);
    render_ = subscription_ = nullptr;
    CloseClassic();
    if (buffer_) HeapFree(GetProcessHeap(), 0, buffer_);
    buffer_ = nullptr;
    signal_.reset();
}

bool ShutdownRecords::StartSubscription() {
#ifdef SCRIPTED_SYSTEM_LOG
    return false;
#else
    constexpr wchar_t kModule[] = L"wevtapi.dll";
    const auto subscribe = ui::SystemLibraryFunction<EvtSubscribeFn>(kModule, "EvtSubscribe");
    const auto createContext =
        ui::SystemLibraryFunction<EvtCreateRenderContextFn>(kModule, "EvtCreateRenderContext");
    evtNext = ui::SystemLibraryFunction<EvtNextFn>(kModule, "EvtNext");
    evtRender = ui::SystemLibraryFunction<EvtRenderFn>(kModule, "EvtRender");
    evtClose = ui::SystemLibraryFunction<EvtCloseFn>(kModule, "EvtClose");
    if (!subscribe || !createContext || !evtNext || !evtRender || !evtClose) return false;
    // Subscribed first: a Windows look-alike may export the rest without
    // carrying it out.
    subscription_ = subscribe(nullptr, signal_.get(), L"System",
                              L"*[System[Provider[@Name='User32'] and (EventID=1074)]]", nullptr,
                              nullptr, nullptr, kEvtSubscribeToFutureEvents);
    if (!subscription_) return false;
    LPCWSTR paths[kInserts] = {
        L"Event/EventData/Data[@Name='param1']", L"Event/EventData/Data[@Name='param2']",
        L"Event/EventData/Data[@Name='param3']", L"Event/EventData/Data[@Name='param4']",
        L"Event/EventData/Data[@Name='param5']", L"Event/EventData/Data[@Name='param6']",
        L"Event/EventData/Data[@Name='param7']",
    };
    render_ = createContext(kInserts, paths, kEvtRenderContextValues);
    if (render_) return true;
    evtClose(subscription_);
    subscription_ = nullptr;
    return false;
#endif
}

bool ShutdownRecords::OpenClassic() {
    log_ = OpenEventLogW(nullptr, L"System");
    if (log_ && NotifyChangeEventLog(log_, signal_.get())) return true;
    CloseClassic();
    return false;
}

void ShutdownRecords::CloseClassic() {
    if (log_) CloseEventLog(log_);
    log_ = nullptr;
}

bool ShutdownRecords::StartClassic() {
    log_ = OpenEventLogW(nullptr, L"System");
    if (!log_) return false;
    // Reading goes on from the newest record: a seek to it leaves it there.
    DWORD oldest = 0, count = 0, read = 0, needed = 0;
    if (!GetOldestEventLogRecord(log_, &oldest) || !GetNumberOfEventLogRecords(log_, &count) ||
        count == 0 ||
        !ReadEventLogW(log_, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest + count - 1,
                       buffer_, bufferSize_, &read, &needed))
        ReadClassic(/*deliver=*/false);
    if (!log_ || !NotifyChangeEventLog(log_, signal_.get())) {
        CloseClassic();
        return false;
    }
    // What came between the seek and the notification.
    ReadClassic(/*deliver=*/true);
    return log_ != nullptr;
}

void ShutdownRecords::Signalled(void* context, HANDLE) {
    auto& self = *static_cast<ShutdownRecords*>(context);
    ResetEvent(self.signal_.get());
    if (self.subscription_)
        self.ReadSubscription();
    else
        self.ReadClassic(/*deliver=*/true);
    if (self.signal_ && !ui::application.Watch(self.signal_.get(), Signalled, &self)) self.Stop();
}

bool ShutdownRecords::Deliver(const ShutdownRequest& request) {
    handler_(context_, request);
    return Started();
}

void ShutdownRecords::ReadClassic(bool deliver) {
    bool reopened = false;
    while (log_) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogW(log_, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer_,
                           bufferSize_, &read, &needed)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INSUFFICIENT_BUFFER && needed > bufferSize_ && needed <= kBufferMax) {
                void* larger = HeapReAlloc(GetProcessHeap(), 0, buffer_, needed);
                if (!larger) return;
                buffer_ = static_cast<BYTE*>(larger);
                bufferSize_ = needed;
                continue;
            }
            // Cleared: the handle must be opened again, and every record in
            // the log is then new.
            if (error == ERROR_EVENTLOG_FILE_CHANGED && !reopened) {
                reopened = true;
                CloseClassic();
                OpenClassic();
                continue;
            }
            return;  // all read, or nothing to read now: the next record wakes it
        }
        for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer_ + at);
            if (record->Length < sizeof *record || record->Length > read - at) break;
            ShutdownRequest request;
            if (deliver && ReadShutdownRecord(record, record->Length, &request) && !Deliver(request))
                return;
            at += record->Length;
        }
    }
}

void ShutdownRecords::ReadSubscription() {
    HANDLE events[8];
    DWORD returned = 0;
    while (subscription_ && evtNext(subscription_, 8, events, 0, 0, &returned)) {
        bool going = true;
        for (DWORD i = 0; i < returned; ++i) {
            DWORD used = 0, count = 0;
            if (going && evtRender(render_, events[i], kEvtRenderEventValues, bufferSize_, buffer_,
                                   &used, &count)) {
                const auto* values = reinterpret_cast<const EvtVariant*>(buffer_);
                ShutdownRequest request = {};
                for (DWORD v = 0; v < count && v < kInserts; ++v) {
                    wchar_t* field = Field(request, static_cast<int>(v));
                    if (field && values[v].type == kEvtVarTypeString && values[v].string)
                        lstrcpynW(field, values[v].string, kRequestTextMax);
                }
                if (count >= kFewestInserts) going = Deliver(request);
            }
            evtClose(events[i]);
        }
        if (!going) return;
    }
}
