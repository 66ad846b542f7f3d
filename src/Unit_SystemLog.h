// The System log's record of a shutdown or restart being started: event 1074
// of User32, written as the request is made, so that a countdown can still be
// stopped while it runs.
#pragma once
#include <windows.h>

#include "ui/handles.h"

constexpr int kRequestTextMax = 128;

// What the record says; each text is cut to fit, empty where it says nothing.
struct ShutdownRequest {
    wchar_t process[kRequestTextMax];  // the program that asked, and the computer
    wchar_t user[kRequestTextMax];
    wchar_t reason[kRequestTextMax];
    wchar_t comment[kRequestTextMax];
    wchar_t kind[kRequestTextMax];  // "restart", "power off": the system's own words
};

// One record as the classic event-log functions give it: an EVENTLOGRECORD
// and what follows it, `size` bytes in all. True only for a whole, well-formed
// 1074 of User32.
bool ReadShutdownRecord(const void* record, DWORD size, ShutdownRequest* request);

// Watches the System log for those records from now on, waking only when the
// log is written to.
class ShutdownRecords {
public:
    using Handler = void (*)(void* context, const ShutdownRequest& request);

    ShutdownRecords() = default;
    ~ShutdownRecords() { Stop(); }
    ShutdownRecords(const ShutdownRecords&) = delete;
    ShutdownRecords& operator=(const ShutdownRecords&) = delete;

    // False when this Windows lets the program watch no log.
    bool Start(Handler handler, void* context);
    void Stop();
    bool Started() const { return static_cast<bool>(signal_); }

private:
    static void Signalled(void* context, HANDLE signal);
    bool StartSubscription();
    bool StartClassic();
    void ReadSubscription();
    // `deliver` false: only moves past what is there.
    void ReadClassic(bool deliver);
    bool OpenClassic();
    void CloseClassic();
    // False when the handler stopped the watch.
    bool Deliver(const ShutdownRequest& request);

    Handler handler_ = nullptr;
    void* context_ = nullptr;
    ui::KernelHandle signal_;
    // Vista and later: a subscription of the event log service.
    HANDLE subscription_ = nullptr;
    HANDLE render_ = nullptr;
    // Windows XP: the log itself, read on from the record after the newest seen.
    HANDLE log_ = nullptr;
    BYTE* buffer_ = nullptr;
    DWORD bufferSize_ = 0;
};
