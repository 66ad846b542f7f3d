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

// Watches the System log for those records, waking only when the log is
// written to: through the event log service's subscriptions where Windows has
// them (Vista and later), else through the classic log (XP).
class ShutdownRecords {
public:
    using Handler = void (*)(void* context, const ShutdownRequest& request);
    // The watch stopped working, or works again.
    using Changed = void (*)(void* context);

    ShutdownRecords() = default;
    ~ShutdownRecords() { Stop(); }
    ShutdownRecords(const ShutdownRecords&) = delete;
    ShutdownRecords& operator=(const ShutdownRecords&) = delete;

    // Delivers the records written from now on. A watch that cannot start,
    // or dies, tries again every half minute until it runs.
    void Start(Handler handler, Changed changed, void* context);
    void Stop();
    bool Started() const { return handler_ != nullptr; }
    bool Watching() const { return subscription_ || log_; }
    // Why the watch stopped working, as Windows said it.
    DWORD Error() const { return error_; }
    // The newest request recorded since Windows started; false when there is
    // none, or the log cannot tell.
    bool Newest(ShutdownRequest* request);

private:
    static void Signalled(void* context, HANDLE signal);
    static void Retry(void* context, HANDLE timer);
    // Opens what there is to watch, reading on from the newest record or,
    // after a failure, from the last one read; false when nothing can be.
    bool Open();
    void Close();
    // Gives up on the watch until the retry; says so once.
    void Fail();

    // Vista and later.
    bool OpenSubscription();
    void CloseSubscription();
    // False when the subscription failed and could not be made again.
    bool ReadSubscription();
    bool NewestSubscribed(ShutdownRequest* request, bool* asked);

    // Windows XP: the log itself, read on from the record after the newest seen.
    bool OpenClassic(bool fromNewest);
    void CloseClassic();
    // `deliver` false: only moves past what is there. False on a failure.
    bool ReadClassic(bool deliver);
    bool NewestClassic(ShutdownRequest* request);
    // The next record of `log` in `direction` (EVENTLOG_*_READ), read in
    // batches, the buffer grown for one larger than it: `at` and `read` are
    // where the batch is, 0 to begin. Null, with the error set, when none comes.
    const EVENTLOGRECORD* NextRecord(HANDLE log, DWORD direction, DWORD* at, DWORD* read);
    static DWORD WINAPI WaitForPulses(void* context);

    // False when the handler stopped the watch.
    bool Deliver(const ShutdownRequest& request);

    Handler handler_ = nullptr;
    Changed changed_ = nullptr;
    void* context_ = nullptr;
    // Set, and left set until read, whenever there may be something new.
    ui::KernelHandle signal_;
    // While nothing can be watched: when to try again.
    ui::KernelHandle retry_;
    bool failed_ = false;
    DWORD error_ = 0;

    // Vista and later: a subscription of the event log service, and where it
    // has read up to, for a new one after a failure.
    HANDLE subscription_ = nullptr;
    HANDLE render_ = nullptr;
    HANDLE bookmark_ = nullptr;
    bool bookmarked_ = false;

    // Windows XP: the log's own notification is a pulse, lost unless a thread
    // is waiting at that moment: one does, and sets `signal_`.
    HANDLE log_ = nullptr;
    ui::KernelHandle pulse_, stop_, waiter_;
    BYTE* buffer_ = nullptr;
    DWORD bufferSize_ = 0;
};
