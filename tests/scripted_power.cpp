// Built into a test copy of the program only, in place of the power requests
// of Windows 7 and later, which Wine does not carry out. They behave as
// Microsoft documents them, and each call is written, one a line, to the
// UTF-8 file ORVANNE_POWER_LOG names:
//   create N REASON          PowerCreateRequest made request N (from 1)
//   create invalid           its REASON_CONTEXT was not one Windows takes
//   create refused REASON    it failed (INVALID_HANDLE_VALUE)
//   set N SystemRequired     PowerSetRequest, with the type it was given
//   clear N SystemRequired   PowerClearRequest, likewise
// followed by " refused" where the call failed. ORVANNE_POWER refuses calls
// as a system may: "create" every PowerCreateRequest, "set" every
// PowerSetRequest; unset, none.
#include <windows.h>

namespace {

// Each request is an event of its own: the program frees it with CloseHandle.
HANDLE requests[64];
int requestCount = 0;

void Write(const wchar_t* line) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ORVANNE_POWER_LOG", path, MAX_PATH)) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char bytes[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
    if (n > 0) {
        bytes[n - 1] = '\n';
        DWORD written;
        WriteFile(file, bytes, static_cast<DWORD>(n), &written, nullptr);
    }
    CloseHandle(file);
}

bool Refuses(const wchar_t* call) {
    wchar_t answer[16] = {};
    GetEnvironmentVariableW(L"ORVANNE_POWER", answer, 16);
    return lstrcmpW(answer, call) == 0;
}

// The request's number, from 1; 0 for a handle that is none.
int Number(HANDLE request) {
    for (int i = requestCount; i-- > 0;)
        if (requests[i] == request) return i + 1;
    return 0;
}

const wchar_t* TypeName(POWER_REQUEST_TYPE type) {
    switch (type) {
        case PowerRequestDisplayRequired:
            return L"DisplayRequired";
        case PowerRequestSystemRequired:
            return L"SystemRequired";
        case PowerRequestAwayModeRequired:
            return L"AwayModeRequired";
        case PowerRequestExecutionRequired:
            return L"ExecutionRequired";
    }
    return nullptr;
}

BOOL Request(const wchar_t* call, HANDLE request, POWER_REQUEST_TYPE type, bool refused) {
    const int number = Number(request);
    const wchar_t* name = TypeName(type);
    wchar_t line[64];
    wsprintfW(line, L"%s %d %s%s", call, number, name ? name : L"?",
              refused || !number || !name ? L" refused" : L"");
    Write(line);
    if (!number) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateRequest(REASON_CONTEXT* context) {
    if (!context || context->Version != POWER_REQUEST_CONTEXT_VERSION ||
        context->Flags != POWER_REQUEST_CONTEXT_SIMPLE_STRING ||
        !context->Reason.SimpleReasonString || requestCount == 64) {
        Write(L"create invalid");
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool refused = Refuses(L"create");
    wchar_t line[300];
    if (refused)
        lstrcpyW(line, L"create refused ");
    else
        wsprintfW(line, L"create %d ", requestCount + 1);
    lstrcpynW(line + lstrlenW(line), context->Reason.SimpleReasonString, 200);
    Write(line);
    if (refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE request = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!request) return INVALID_HANDLE_VALUE;
    requests[requestCount++] = request;
    return request;
}

BOOL WINAPI SetRequest(HANDLE request, POWER_REQUEST_TYPE type) {
    return Request(L"set", request, type, Refuses(L"set"));
}

BOOL WINAPI ClearRequest(HANDLE request, POWER_REQUEST_TYPE type) {
    return Request(L"clear", request, type, false);
}

}  // namespace

// Looked up as the program looks these functions up in kernel32.dll.
void* ScriptedPowerFunction(const char* name) {
    if (lstrcmpA(name, "PowerCreateRequest") == 0) return reinterpret_cast<void*>(&CreateRequest);
    if (lstrcmpA(name, "PowerSetRequest") == 0) return reinterpret_cast<void*>(&SetRequest);
    if (lstrcmpA(name, "PowerClearRequest") == 0) return reinterpret_cast<void*>(&ClearRequest);
    return nullptr;
}
