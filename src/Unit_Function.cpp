#include "Unit_Function.h"

#include <cstring>

#include "Unit_Command.h"
#include "texts.h"
#include "ui/application.h"
#include "ui/text.h"
#include "ui/system.h"

// BLOCK_REASON_MODULE is user32.dll; the tests build a copy that looks the
// block-reason functions up where they do not exist, as on Windows XP.
// A test build answers for Windows from a script.
#ifdef SCRIPTED_SYSTEM_LOG
BOOL WINAPI ScriptedAbortSystemShutdown(LPWSTR machine);
#define AbortSystemShutdownW ScriptedAbortSystemShutdown
#endif
// A test build makes its power requests of a stand-in that writes them down.
#ifdef SCRIPTED_POWER
void* ScriptedPowerFunction(const char* name);
#endif

#ifndef BLOCK_REASON_MODULE
#define BLOCK_REASON_MODULE L"user32.dll"
#endif

namespace {

// The button belongs to the application window: hidden, and marked as a tool
// window (`tool`) so that showing the main window again does not bring it
// back. The taskbar looks at the style when the window is shown.
HWND HideAsToolWindow(bool tool) {
    HWND app = ui::application.Handle();
    ShowWindow(app, SW_HIDE);
    const LONG style = GetWindowLongW(app, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW;
    SetWindowLongW(app, GWL_EXSTYLE, tool ? style | WS_EX_TOOLWINDOW : style);
    return app;
}

}  // namespace

void HideTaskbarButton() { HideAsToolWindow(true); }

void ShowTaskbarButton() { ShowWindow(HideAsToolWindow(false), SW_MINIMIZE); }

void HardenProcess() {
    // Started from a downloads folder, the program must not pick up a DLL
    // planted beside it: System32 only, where Windows offers the choice.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    if (auto set = ui::SystemFunction<SetDefaultDllDirectoriesFn>(L"kernel32.dll",
                                                                   "SetDefaultDllDirectories"))
        set(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
#ifndef _WIN64
    // 64-bit processes always have DEP; 32-bit ones on XP SP3 ask for it.
    using SetProcessDEPPolicyFn = BOOL(WINAPI*)(DWORD);
    if (auto set =
            ui::SystemFunction<SetProcessDEPPolicyFn>(L"kernel32.dll", "SetProcessDEPPolicy"))
        set(0x00000001 /* PROCESS_DEP_ENABLE */);
#endif
}

void AskToBeQueriedEarly() {
    // The top of the applications' range (0x100-0x3FF): programs that would
    // agree to end the session are asked after this one.
    SetProcessShutdownParameters(0x3FF, 0);
}

void SetShutdownBlockReason(HWND window, const wchar_t* reason) {
    using CreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
    using DestroyFn = BOOL(WINAPI*)(HWND);
    if (reason) {
        if (auto create =
                ui::SystemFunction<CreateFn>(BLOCK_REASON_MODULE, "ShutdownBlockReasonCreate"))
            create(window, reason);
    } else if (auto destroy = ui::SystemFunction<DestroyFn>(BLOCK_REASON_MODULE,
                                                            "ShutdownBlockReasonDestroy")) {
        destroy(window);
    }
}

void RegisterRestart(const wchar_t* switches) {
    using RegisterFn = HRESULT(WINAPI*)(PCWSTR, DWORD);
    // Only after an update: a crash or a hang is no reason to start again.
    if (auto registerRestart =
            ui::SystemFunction<RegisterFn>(L"kernel32.dll", "RegisterApplicationRestart"))
        registerRestart(switches, RESTART_NO_CRASH | RESTART_NO_HANG);
}

void UnregisterRestart() {
    using UnregisterFn = HRESULT(WINAPI*)();
    if (auto unregister =
            ui::SystemFunction<UnregisterFn>(L"kernel32.dll", "UnregisterApplicationRestart"))
        unregister();
}

HANDLE OpenProcessToWait(DWORD pid) {
    // Vista and later grant the limited right for nearly every process; XP
    // knows only the full one.
    constexpr DWORD kQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
    if (HANDLE process = OpenProcess(SYNCHRONIZE | kQueryLimited, FALSE, pid)) return process;
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
}

ULONGLONG ProcessStarted(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

DWORD AbortCountdown() {
    // Every user holds the privilege it needs, but disabled: it is enabled
    // first. Where that fails the abort says why.
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    return AbortSystemShutdownW(nullptr) ? ERROR_SUCCESS : GetLastError();
}

Countdown CountdownAfterAbort(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return Countdown::kStopped;
        case ERROR_NO_SHUTDOWN_IN_PROGRESS: return Countdown::kNone;
        case ERROR_SHUTDOWN_IN_PROGRESS: return Countdown::kUnderWay;
    }
    return Countdown::kGoesOn;
}

ULONGLONG UtcNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

Clock ClockNow() {
    // One clock returned on every path, built where the caller keeps it.
    Clock clock = {};
    TIME_ZONE_INFORMATION zone;
    const DWORD id = GetTimeZoneInformation(&zone);
    if (id == TIME_ZONE_ID_INVALID) return clock;
    static_assert(sizeof(ZoneChange) == sizeof(SYSTEMTIME), "ZoneChange is a SYSTEMTIME");
    clock.now = UtcNow();
    clock.zone.bias = zone.Bias;
    clock.zone.standardBias = zone.StandardBias;
    clock.zone.daylightBias = zone.DaylightBias;
    std::memcpy(&clock.zone.standard, &zone.StandardDate, sizeof(SYSTEMTIME));
    std::memcpy(&clock.zone.daylight, &zone.DaylightDate, sizeof(SYSTEMTIME));
    // No summer time here, or the person switched its adjustment off.
    if (id == TIME_ZONE_ID_UNKNOWN) clock.zone.standard.month = clock.zone.daylight.month = 0;
    return clock;
}

HANDLE TimerAt(ULONGLONG utc) {
    // Reset by hand: it stays signalled until the hold that waits on it goes.
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) return nullptr;
    LARGE_INTEGER due;
    due.QuadPart = static_cast<LONGLONG>(utc);  // positive: a time, not a delay
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        CloseHandle(timer);
        return nullptr;
    }
    return timer;
}

int AppendEndTime(wchar_t* text, int size, int length, ULONGLONG utc) {
    FILETIME file = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME universal, local, today;
    // The zone's rule on that day, summer time or not.
    if (!FileTimeToSystemTime(&file, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return length;
    GetLocalTime(&today);
    wchar_t when[32];
    if (local.wYear == today.wYear && local.wMonth == today.wMonth && local.wDay == today.wDay)
        wsprintfW(when, ui::Text(IDS_UNTIL_TIME), local.wHour, local.wMinute);
    else
        wsprintfW(when, ui::Text(IDS_UNTIL_DATE), local.wMonth, local.wDay, local.wHour, local.wMinute);
    return AppendText(text, size, length, when);
}

namespace {

// The request's reason, in the layout of Windows 7's REASON_CONTEXT.
struct ReasonContext {
    ULONG version;  // POWER_REQUEST_CONTEXT_VERSION
    DWORD flags;    // POWER_REQUEST_CONTEXT_SIMPLE_STRING
    const wchar_t* text;
    void* rest[3];
};
constexpr int kSystemRequired = 1;  // PowerRequestSystemRequired
using CreateFn = HANDLE(WINAPI*)(ReasonContext*);
using RequestFn = BOOL(WINAPI*)(HANDLE, int);

template <class F>
F PowerFunction(const char* name) {
#ifdef SCRIPTED_POWER
    return reinterpret_cast<F>(ScriptedPowerFunction(name));
#else
    return ui::SystemFunction<F>(L"kernel32.dll", name);
#endif
}

// A request that keeps the system awake, with its reason; null where Windows
// has none, or refuses it.
HANDLE NewRequest(const wchar_t* reason) {
    const auto create = PowerFunction<CreateFn>("PowerCreateRequest");
    const auto set = PowerFunction<RequestFn>("PowerSetRequest");
    if (!create || !set) return nullptr;
    ReasonContext context = {0, 1, reason, {}};
    HANDLE request = create(&context);
    if (request == INVALID_HANDLE_VALUE || !request) return nullptr;
    if (set(request, kSystemRequired)) return request;
    CloseHandle(request);
    return nullptr;
}

}  // namespace

void StayAwake::Set(const wchar_t* reason) {
    if (reason) {
        if ((request_ || threadState_) && lstrcmpW(reason, reason_) == 0) return;
        lstrcpynW(reason_, reason, sizeof reason_ / sizeof reason_[0]);
        // The thread's state carries no reason: a new one changes nothing there.
        if (threadState_) return;
    }
    // A new reason's request is set before the old one is cleared: no moment
    // between them lets the system sleep.
    const HANDLE old = request_;
    request_ = nullptr;
    if (reason) {
        request_ = NewRequest(reason_);
        // Windows XP and Vista, or a request refused.
        if (!request_)
            threadState_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    }
    if (old) {
        if (auto clear = PowerFunction<RequestFn>("PowerClearRequest")) clear(old, kSystemRequired);
        CloseHandle(old);
    }
    if (!reason && threadState_) {
        SetThreadExecutionState(ES_CONTINUOUS);
        threadState_ = false;
    }
}
