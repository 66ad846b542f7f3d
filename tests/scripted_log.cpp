// Built into a test copy of the program only, in place of the System event
// log: its records come from a UTF-8 file the test writes, named by
// ORVANNE_SYSTEM_LOG, one record a line, '|' between the fields:
//   source|event id|insert|insert|...
// A line may start with a damage and a space, which spoils that record:
//   !length  the record claims more bytes than there are
//   !open    the last insert runs on to the record's end, unterminated
//   !offset  the inserts start past the record's end
//   !count   the record claims more inserts than it holds
// The test sets the event named by ORVANNE_SYSTEM_LOG_EVENT once it has
// written; "<that name> watched" is set each time the program starts to watch.
// ORVANNE_ABORT answers the abort of a countdown: "none" (no countdown runs),
// "denied" (access denied), else Windows' own answer.
#include <windows.h>

namespace {

// Any address of this module's own stands for the log's handle.
char logHandle;
const HANDLE kLog = &logHandle;
DWORD position = 1;  // the next record a sequential read gives
HANDLE thread = nullptr, stop = nullptr;

struct Watch {
    HANDLE written, notify;
};

DWORD WINAPI Relay(void* parameter) {
    auto* watch = static_cast<Watch*>(parameter);
    HANDLE waits[] = {stop, watch->written};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        SetEvent(watch->notify);
    CloseHandle(watch->written);
    HeapFree(GetProcessHeap(), 0, watch);
    return 0;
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

// Builds record `number` from its line into `out`; its size, 0 if none.
DWORD Build(DWORD number, BYTE* out, DWORD size) {
    wchar_t* text = Lines();
    wchar_t* line = Line(text, number);
    if (!line) {
        if (text) HeapFree(GetProcessHeap(), 0, text);
        return 0;
    }
    wchar_t damage[16] = {};
    if (line[0] == L'!') {
        int n = 0;
        while (line[n + 1] && line[n + 1] != L' ' && n < 15) damage[n] = line[n + 1], ++n;
        line += n + 1;
        if (*line == L' ') ++line;
    }
    // Fields: source, id, inserts.
    wchar_t* fields[48];
    int count = 0;
    for (wchar_t* f = line; count < 48;) {
        fields[count++] = f;
        while (*f && *f != L'|') ++f;
        if (!*f) break;
        *f++ = L'\0';
    }
    BYTE record[4096] = {};
    auto* header = reinterpret_cast<EVENTLOGRECORD*>(record);
    DWORD at = sizeof(EVENTLOGRECORD);
    auto put = [&](const wchar_t* s, bool terminate) {
        const DWORD bytes = (lstrlenW(s) + (terminate ? 1 : 0)) * 2;
        CopyMemory(record + at, s, bytes);
        at += bytes;
    };
    put(fields[0], true);
    put(L"PC", true);  // the computer
    at = (at + 3) & ~3u;
    header->StringOffset = at;
    header->NumStrings = static_cast<WORD>(count > 2 ? count - 2 : 0);
    for (int i = 2; i < count; ++i) put(fields[i], !(lstrcmpW(damage, L"open") == 0 && i == count - 1));
    if (lstrcmpW(damage, L"open") == 0) {
        // Nothing after it ends it: not even the length at the record's end.
        while (at % 4 || at < header->StringOffset + 8) record[at++] = 'x';
        header->Length = at;
    } else {
        at = (at + 3) & ~3u;
        header->Length = at + 4;  // with the length repeated at the end
    }
    header->Reserved = 0x654c664c;  // "LfLe"
    header->RecordNumber = number;
    // As the classic log gives it: the severity and customer bits above the id.
    DWORD id = 0;
    for (const wchar_t* d = count > 1 ? fields[1] : L""; *d >= L'0' && *d <= L'9'; ++d)
        id = id * 10 + static_cast<DWORD>(*d - L'0');
    header->EventID = 0x80000000u | (id & 0xFFFF);
    header->EventType = EVENTLOG_INFORMATION_TYPE;
    if (header->Length == at + 4) *reinterpret_cast<DWORD*>(record + at) = header->Length;
    const DWORD total = header->Length;
    if (lstrcmpW(damage, L"length") == 0) header->Length = total + 64;
    if (lstrcmpW(damage, L"offset") == 0) header->StringOffset = total + 8;
    if (lstrcmpW(damage, L"count") == 0) header->NumStrings = 40000;
    HeapFree(GetProcessHeap(), 0, text);
    if (total > size) return total;
    CopyMemory(out, record, total);
    return total;
}

}  // namespace

HANDLE WINAPI ScriptedOpenEventLog(LPCWSTR, LPCWSTR log) {
    if (lstrcmpiW(log, L"System") != 0) return nullptr;
    position = 1;
    return kLog;
}

BOOL WINAPI ScriptedCloseEventLog(HANDLE log) {
    if (log != kLog) return FALSE;
    if (thread) {
        SetEvent(stop);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(stop);
        thread = stop = nullptr;
    }
    return TRUE;
}

BOOL WINAPI ScriptedNotifyChangeEventLog(HANDLE log, HANDLE event) {
    wchar_t name[200];
    if (log != kLog || thread || !GetEnvironmentVariableW(L"ORVANNE_SYSTEM_LOG_EVENT", name, 180))
        return FALSE;
    auto* watch = static_cast<Watch*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Watch)));
    watch->written = CreateEventW(nullptr, FALSE, FALSE, name);
    watch->notify = event;
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, Relay, watch, 0, nullptr);
    lstrcatW(name, L" watched");
    if (HANDLE watched = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(watched);
        CloseHandle(watched);
    }
    return TRUE;
}

BOOL WINAPI ScriptedGetNumberOfEventLogRecords(HANDLE log, PDWORD count) {
    if (log != kLog) return FALSE;
    *count = Count();
    return TRUE;
}

BOOL WINAPI ScriptedGetOldestEventLogRecord(HANDLE log, PDWORD oldest) {
    if (log != kLog) return FALSE;
    *oldest = 1;
    return TRUE;
}

BOOL WINAPI ScriptedReadEventLog(HANDLE log, DWORD flags, DWORD offset, LPVOID buffer, DWORD size,
                                 DWORD* read, DWORD* needed) {
    if (log != kLog) return FALSE;
    const DWORD number = (flags & EVENTLOG_SEEK_READ) ? offset : position;
    const DWORD built = Build(number, static_cast<BYTE*>(buffer), size);
    *read = 0;
    *needed = 0;
    if (built == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    if (built > size) {
        *needed = built;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *read = built;
    position = number + 1;
    return TRUE;
}

BOOL WINAPI ScriptedAbortSystemShutdown(LPWSTR machine) {
    wchar_t answer[16] = {};
    GetEnvironmentVariableW(L"ORVANNE_ABORT", answer, 16);
    if (lstrcmpW(answer, L"none") == 0) {
        SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
        return FALSE;
    }
    if (lstrcmpW(answer, L"denied") == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return AbortSystemShutdownW(machine);
}
