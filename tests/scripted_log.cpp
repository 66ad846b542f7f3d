// Built into a test copy of the program only, in place of the System event
// log, both as the classic functions give it (Windows XP) and as the event log
// service's subscriptions do (Vista and later: only where the Windows that
// Wine reports is one of those). Its records come from a UTF-8 file the test
// writes, named by ORVANNE_SYSTEM_LOG, one record a line, '|' between fields:
//   source|event id|insert|insert|...
// A line may start with a mark and a space:
//   !length  the record claims more bytes than there are      (classic only)
//   !open    the last insert runs on to the record's end      (classic only)
//   !offset  the inserts start past the record's end           (classic only)
//   !count   the record claims more inserts than it holds      (classic only)
//   !old     written before Windows last started
// A line "#timeout" or "#stale" is another source's record for the classic
// log; the first subscription that reaches it fails once with ERROR_TIMEOUT,
// or for good with ERROR_EVT_QUERY_RESULT_STALE, as the service may.
// While a file of the same name and ".down" after it exists, the log cannot
// be opened, read or subscribed to (the service stopped, or access narrowed),
// and subscriptions made before fail with RPC_S_SERVER_UNAVAILABLE.
//
// The test sets the event named by ORVANNE_SYSTEM_LOG_EVENT once it has
// written. As Windows does, the classic log then pulses its notification (at
// most once every five seconds: what comes meanwhile is not told), and a
// subscription's event is set. "<that name> watched" is set each time the
// program starts to watch.
// ORVANNE_ABORT answers the abort of a countdown: "none" (no countdown runs),
// a number (Windows' error), else Wine's own answer; as on Windows, the abort
// fails with ERROR_PRIVILEGE_NOT_HELD unless the shutdown privilege is enabled,
// which it is not when a program starts.
#include <windows.h>

#include "Unit_Command.h"

namespace {

CRITICAL_SECTION lock;
HANDLE relay = nullptr;

// What a handle of the stand-in's stands for.
enum Kind : DWORD { kClassic = 0x4c6f6731, kSubscription, kQuery, kEvent, kContext, kBookmark };
struct Object {
    Kind kind;
    DWORD line;      // classic: the next record a sequential read gives; others: where they stand
    HANDLE signal;   // classic: notified by a pulse; subscription: set
    DWORD failed;    // subscription: the error every call now gives
    DWORD timedOut;  // subscription: the "#timeout" line that has failed once
    bool reverse;    // query: newest first
    bool sinceBoot;  // query: leaves out what came before Windows started
};
constexpr int kObjectsMax = 64;
Object* objects[kObjectsMax];
DWORD lastPulse = 0;
DWORD staleAt = 0;  // the "#stale" line that made a subscription stale
bool pulsed = false;

struct Startup {
    Startup() {
        InitializeCriticalSection(&lock);
        // A program starts with the shutdown privilege held but not enabled.
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
        TOKEN_PRIVILEGES p = {};
        p.PrivilegeCount = 1;
        if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &p.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
        CloseHandle(token);
    }
} startup;

Object* New(Kind kind) {
    auto* o = static_cast<Object*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Object)));
    o->kind = kind;
    EnterCriticalSection(&lock);
    for (Object*& slot : objects)
        if (!slot) {
            slot = o;
            break;
        }
    LeaveCriticalSection(&lock);
    return o;
}

Object* Get(HANDLE h, Kind kind) {
    Object* found = nullptr;
    EnterCriticalSection(&lock);
    for (Object* o : objects)
        if (o && o == h && o->kind == kind) found = o;
    LeaveCriticalSection(&lock);
    return found;
}

void Delete(Object* o) {
    EnterCriticalSection(&lock);
    for (Object*& slot : objects)
        if (slot == o) slot = nullptr;
    LeaveCriticalSection(&lock);
    HeapFree(GetProcessHeap(), 0, o);
}

bool Named(const wchar_t* variable, const wchar_t* suffix, wchar_t* out) {
    if (!GetEnvironmentVariableW(variable, out, MAX_PATH - 16)) return false;
    lstrcatW(out, suffix);
    return true;
}

bool Down() {
    wchar_t path[MAX_PATH];
    return Named(L"ORVANNE_SYSTEM_LOG", L".down", path) &&
           GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void SetNamedEvent(const wchar_t* suffix) {
    wchar_t name[MAX_PATH];
    if (!Named(L"ORVANNE_SYSTEM_LOG_EVENT", suffix, name)) return;
    if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(e);
        CloseHandle(e);
    }
}

// Tells every watcher of the log that it was written to.
DWORD WINAPI Relay(void* written) {
    while (WaitForSingleObject(written, INFINITE) == WAIT_OBJECT_0) {
        EnterCriticalSection(&lock);
        const DWORD now = GetTickCount();
        const bool pulse = !pulsed || now - lastPulse >= 5000;
        for (Object* o : objects) {
            if (!o || !o->signal) continue;
            if (o->kind == kSubscription) SetEvent(o->signal);
            if (o->kind == kClassic && pulse) {
                PulseEvent(o->signal);
                pulsed = true;
                lastPulse = now;
            }
        }
        LeaveCriticalSection(&lock);
    }
    return 0;
}

void StartRelay() {
    wchar_t name[MAX_PATH];
    EnterCriticalSection(&lock);
    if (!relay && Named(L"ORVANNE_SYSTEM_LOG_EVENT", L"", name))
        relay = CreateThread(nullptr, 0, Relay, CreateEventW(nullptr, FALSE, FALSE, name), 0, nullptr);
    LeaveCriticalSection(&lock);
}

// The file's lines, as UTF-16, in a buffer the caller frees.
wchar_t* Lines() {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ORVANNE_SYSTEM_LOG", path, MAX_PATH)) return nullptr;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD size = GetFileSize(file, nullptr);
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
    DWORD read = 0;
    ReadFile(file, bytes, size, &read, nullptr);
    CloseHandle(file);
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(read), nullptr, 0);
    auto* text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (n + 1) * 2));
    MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(read), text, n);
    HeapFree(GetProcessHeap(), 0, bytes);
    return text;
}

// Line `number` (from 1), cut at its end; null past the last.
wchar_t* Line(wchar_t* text, DWORD number) {
    for (DWORD at = 1; text && *text; ++at) {
        wchar_t* end = text;
        while (*end && *end != L'\n') ++end;
        const bool last = !*end;
        if (at == number) {
            *end = L'\0';
            if (end > text && end[-1] == L'\r') end[-1] = L'\0';
            return text;
        }
        if (last) break;
        text = end + 1;
    }
    return nullptr;
}

DWORD Count() {
    wchar_t* text = Lines();
    if (!text) return 0;
    DWORD n = 0;
    for (const wchar_t* c = text; *c; ++c)
        if (*c == L'\n' || !c[1]) ++n;
    HeapFree(GetProcessHeap(), 0, text);
    return n;
}

// A line taken apart: its mark, and its fields (source, id, inserts).
struct Parsed {
    wchar_t* text;  // to free
    wchar_t mark[16];
    wchar_t* fields[48];
    int count;
    DWORD id;
};

bool Parse(DWORD number, Parsed* p) {
    *p = {};
    p->text = Lines();
    wchar_t* line = Line(p->text, number);
    if (!line) {
        if (p->text) HeapFree(GetProcessHeap(), 0, p->text);
        p->text = nullptr;
        return false;
    }
    if (line[0] == L'!') {
        int n = 0;
        while (line[n + 1] && line[n + 1] != L' ' && n < 15) p->mark[n] = line[n + 1], ++n;
        line += n + 1;
        if (*line == L' ') ++line;
    }
    static wchar_t control[] = L"Scripted";
    static wchar_t zero[] = L"0";
    if (line[0] == L'#') {
        // A control line: another source's record.
        lstrcpynW(p->mark, line, 16);
        p->fields[0] = control;
        p->fields[1] = zero;
        p->count = 2;
        return true;
    }
    for (wchar_t* f = line; p->count < 48;) {
        p->fields[p->count++] = f;
        while (*f && *f != L'|') ++f;
        if (!*f) break;
        *f++ = L'\0';
    }
    for (const wchar_t* d = p->count > 1 ? p->fields[1] : L""; *d >= L'0' && *d <= L'9'; ++d)
        p->id = p->id * 10 + static_cast<DWORD>(*d - L'0');
    return true;
}

void Free(Parsed* p) {
    if (p->text) HeapFree(GetProcessHeap(), 0, p->text);
    p->text = nullptr;
}

DWORD SecondsSince1970() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG t = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<DWORD>(Divide(t - 116444736000000000ULL, 10000000));
}

// Builds record `number` from its line into `out`; its size, 0 if none.
DWORD Build(DWORD number, BYTE* out, DWORD size) {
    Parsed p;
    if (!Parse(number, &p)) return 0;
    BYTE record[4096] = {};
    auto* header = reinterpret_cast<EVENTLOGRECORD*>(record);
    DWORD at = sizeof(EVENTLOGRECORD);
    auto put = [&](const wchar_t* s, bool terminate) {
        const DWORD bytes = (lstrlenW(s) + (terminate ? 1 : 0)) * 2;
        CopyMemory(record + at, s, bytes);
        at += bytes;
    };
    const bool open = lstrcmpW(p.mark, L"open") == 0;
    put(p.fields[0], true);
    put(L"PC", true);  // the computer
    at = (at + 3) & ~3u;
    header->StringOffset = at;
    header->NumStrings = static_cast<WORD>(p.count > 2 ? p.count - 2 : 0);
    for (int i = 2; i < p.count; ++i) put(p.fields[i], !(open && i == p.count - 1));
    if (open) {
        // Nothing after it ends it: not even the length at the record's end.
        while (at % 4 || at < header->StringOffset + 8) record[at++] = 'x';
        header->Length = at;
    } else {
        at = (at + 3) & ~3u;
        header->Length = at + 4;  // with the length repeated at the end
    }
    header->Reserved = 0x654c664c;  // "LfLe"
    header->RecordNumber = number;
    header->TimeGenerated = header->TimeWritten =
        lstrcmpW(p.mark, L"old") == 0 ? 1 : SecondsSince1970();
    // As the classic log gives it: the severity and customer bits above the id.
    header->EventID = 0x80000000u | (p.id & 0xFFFF);
    header->EventType = EVENTLOG_INFORMATION_TYPE;
    if (header->Length == at + 4) *reinterpret_cast<DWORD*>(record + at) = header->Length;
    const DWORD total = header->Length;
    if (lstrcmpW(p.mark, L"length") == 0) header->Length = total + 64;
    if (lstrcmpW(p.mark, L"offset") == 0) header->StringOffset = total + 8;
    if (lstrcmpW(p.mark, L"count") == 0) header->NumStrings = 40000;
    Free(&p);
    if (total > size) return total;
    CopyMemory(out, record, total);
    return total;
}

// Whether line `number` is a 1074 of User32 as the service's query sees it.
bool Matches(DWORD number, bool sinceBoot) {
    Parsed p;
    if (!Parse(number, &p)) return false;
    const bool damaged = p.mark[0] && lstrcmpW(p.mark, L"old") != 0;
    const bool matches = !damaged && p.id == 1074 && lstrcmpW(p.fields[0], L"User32") == 0 &&
                         !(sinceBoot && lstrcmpW(p.mark, L"old") == 0);
    Free(&p);
    return matches;
}

bool Damaged(DWORD number) {
    Parsed p;
    if (!Parse(number, &p)) return false;
    const bool damaged = p.mark[0] && lstrcmpW(p.mark, L"old") != 0 && p.mark[0] != L'#';
    Free(&p);
    return damaged;
}

bool IsControl(DWORD number, const wchar_t* control) {
    Parsed p;
    if (!Parse(number, &p)) return false;
    const bool is = lstrcmpW(p.mark, control) == 0;
    Free(&p);
    return is;
}

}  // namespace

HANDLE WINAPI ScriptedOpenEventLog(LPCWSTR, LPCWSTR log) {
    if (lstrcmpiW(log, L"System") != 0) return nullptr;
    if (Down()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Object* o = New(kClassic);
    o->line = 1;
    return o;
}

BOOL WINAPI ScriptedCloseEventLog(HANDLE log) {
    Object* o = Get(log, kClassic);
    if (!o) return FALSE;
    Delete(o);
    return TRUE;
}

BOOL WINAPI ScriptedNotifyChangeEventLog(HANDLE log, HANDLE event) {
    Object* o = Get(log, kClassic);
    if (!o || o->signal) return FALSE;
    o->signal = event;
    StartRelay();
    SetNamedEvent(L" watched");
    return TRUE;
}

BOOL WINAPI ScriptedGetNumberOfEventLogRecords(HANDLE log, PDWORD count) {
    if (!Get(log, kClassic)) return FALSE;
    *count = Count();
    return TRUE;
}

BOOL WINAPI ScriptedGetOldestEventLogRecord(HANDLE log, PDWORD oldest) {
    if (!Get(log, kClassic)) return FALSE;
    *oldest = 1;
    return TRUE;
}

// As Windows reads: as many whole records as fit, at least one.
BOOL WINAPI ScriptedReadEventLog(HANDLE log, DWORD flags, DWORD offset, LPVOID buffer, DWORD size,
                                 DWORD* read, DWORD* needed) {
    Object* o = Get(log, kClassic);
    if (!o) return FALSE;
    *read = 0;
    *needed = 0;
    if (Down()) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    const bool backwards = flags & EVENTLOG_BACKWARDS_READ;
    DWORD number = (flags & EVENTLOG_SEEK_READ) ? offset : o->line;
    if (backwards && !(flags & EVENTLOG_SEEK_READ) && o->line == 1 && !o->reverse) {
        number = Count();  // a backwards read starts at the newest
        o->reverse = true;
    }
    auto* out = static_cast<BYTE*>(buffer);
    while (number >= 1) {
        // A damaged record comes in a read of its own: its header is all
        // there is to tell where it ends.
        if (*read && Damaged(number)) break;
        BYTE record[4096];
        const DWORD built = Build(number, record, sizeof record);
        if (built == 0) break;
        if (*read + built > size) {
            if (*read == 0) {
                *needed = built;
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            break;
        }
        CopyMemory(out + *read, record, built);
        *read += built;
        const DWORD added = number;
        number = backwards ? number - 1 : number + 1;
        if (Damaged(added)) break;
    }
    if (*read == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    o->line = number;
    return TRUE;
}

BOOL WINAPI ScriptedAbortSystemShutdown(LPWSTR machine) {
    HANDLE token;
    BOOL enabled = FALSE;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        PRIVILEGE_SET set = {1, PRIVILEGE_SET_ALL_NECESSARY, {}};
        if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &set.Privilege[0].Luid))
            PrivilegeCheck(token, &set, &enabled);
        CloseHandle(token);
    }
    if (!enabled) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    wchar_t answer[16] = {};
    GetEnvironmentVariableW(L"ORVANNE_ABORT", answer, 16);
    if (lstrcmpW(answer, L"none") == 0) {
        SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
        return FALSE;
    }
    if (answer[0] >= L'0' && answer[0] <= L'9') {
        DWORD error = 0;
        for (const wchar_t* d = answer; *d >= L'0' && *d <= L'9'; ++d) error = error * 10 + (*d - L'0');
        SetLastError(error);
        return FALSE;
    }
    return AbortSystemShutdownW(machine);
}

// The event log service, where the Windows reported has it.

bool ScriptedEvtAvailable() { return LOBYTE(LOWORD(GetVersion())) >= 6; }

HANDLE WINAPI ScriptedEvtSubscribe(HANDLE, HANDLE signal, LPCWSTR channel, LPCWSTR, HANDLE bookmark,
                                   void*, void*, DWORD flags) {
    if (!channel || lstrcmpiW(channel, L"System") != 0 || !signal) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Down()) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    Object* o = New(kSubscription);
    const Object* b = Get(bookmark, kBookmark);
    o->line = (flags & 3) == 3 && b ? b->line + 1 : Count() + 1;
    o->signal = signal;
    StartRelay();
    SetNamedEvent(L" watched");
    return o;
}

HANDLE WINAPI ScriptedEvtQuery(HANDLE, LPCWSTR path, LPCWSTR query, DWORD flags) {
    if (!path || lstrcmpiW(path, L"System") != 0 || Down()) {
        SetLastError(Down() ? RPC_S_SERVER_UNAVAILABLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Object* o = New(kQuery);
    o->reverse = flags & 0x200;
    o->line = o->reverse ? Count() : 1;
    // Only the form the program asks in: since Windows started.
    for (const wchar_t* q = query; q && *q && !o->sinceBoot; ++q)
        o->sinceBoot = CompareStringW(LOCALE_INVARIANT, 0, q, 8, L"timediff", 8) == CSTR_EQUAL;
    return o;
}

HANDLE WINAPI ScriptedEvtCreateRenderContext(DWORD count, LPCWSTR*, DWORD) {
    Object* o = New(kContext);
    o->line = count;
    return o;
}

BOOL WINAPI ScriptedEvtNext(HANDLE results, DWORD size, HANDLE* events, DWORD, DWORD, DWORD* returned) {
    *returned = 0;
    Object* o = Get(results, kSubscription);
    if (!o) o = Get(results, kQuery);
    if (!o || !size) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->kind == kSubscription && !o->failed && Down()) o->failed = RPC_S_SERVER_UNAVAILABLE;
    if (o->failed) {
        SetLastError(o->failed);
        return FALSE;
    }
    const DWORD count = Count();
    while (*returned < size && o->line >= 1 && o->line <= count) {
        if (o->kind == kSubscription) {
            if (IsControl(o->line, L"#stale") && staleAt != o->line) {
                // That subscription only: a new one reads on past it.
                staleAt = o->line;
                o->failed = 15011;  // ERROR_EVT_QUERY_RESULT_STALE
                break;
            }
            if (IsControl(o->line, L"#timeout") && o->timedOut != o->line) {
                if (*returned) break;  // what came before it first
                o->timedOut = o->line;
                SetLastError(ERROR_TIMEOUT);
                return FALSE;
            }
        }
        const DWORD line = o->line;
        o->line = o->reverse ? o->line - 1 : o->line + 1;
        if (!Matches(line, o->sinceBoot)) continue;
        Object* e = New(kEvent);
        e->line = line;
        events[(*returned)++] = e;
    }
    if (*returned) return TRUE;
    SetLastError(o->failed ? o->failed : ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI ScriptedEvtRender(HANDLE context, HANDLE event, DWORD, DWORD size, void* buffer,
                              DWORD* used, DWORD* count) {
    const Object* c = Get(context, kContext);
    const Object* e = Get(event, kEvent);
    Parsed p;
    if (!c || !e || !Parse(e->line, &p)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    struct Variant {
        union {
            const wchar_t* string;
            ULONGLONG any;
        };
        DWORD count, type;
    };
    const DWORD values = c->line;
    DWORD need = values * sizeof(Variant);
    for (DWORD v = 0; v < values && v + 2 < static_cast<DWORD>(p.count); ++v)
        need += (lstrlenW(p.fields[v + 2]) + 1) * 2;
    *used = need;
    *count = values;
    if (need > size) {
        Free(&p);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* variants = static_cast<Variant*>(buffer);
    auto* text = reinterpret_cast<wchar_t*>(variants + values);
    for (DWORD v = 0; v < values; ++v) {
        variants[v] = {};
        if (v + 2 >= static_cast<DWORD>(p.count)) continue;  // EvtVarTypeNull
        lstrcpyW(text, p.fields[v + 2]);
        variants[v].string = text;
        variants[v].type = 1;  // EvtVarTypeString
        text += lstrlenW(text) + 1;
    }
    Free(&p);
    return TRUE;
}

BOOL WINAPI ScriptedEvtClose(HANDLE h) {
    EnterCriticalSection(&lock);
    Object* found = nullptr;
    for (Object* o : objects)
        if (o && o == h) found = o;
    LeaveCriticalSection(&lock);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Delete(found);
    return TRUE;
}

HANDLE WINAPI ScriptedEvtCreateBookmark(LPCWSTR) { return New(kBookmark); }

BOOL WINAPI ScriptedEvtUpdateBookmark(HANDLE bookmark, HANDLE event) {
    Object* b = Get(bookmark, kBookmark);
    const Object* e = Get(event, kEvent);
    if (!b || !e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    b->line = e->line;
    return TRUE;
}
