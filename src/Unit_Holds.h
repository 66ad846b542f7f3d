// The jobs and times the end of the session is refused for, whatever the
// person chose: /while, /pid, /for, /until and the holds a restart line carried.
#pragma once
#include <windows.h>

#include "Unit_Command.h"
#include "Unit_Function.h"
#include "ui/handles.h"

class Holds {
public:
    // A hold ends with the first of: its job (/while, /pid), the /while
    // process that waits with it, its end time (/for, /until).
    struct Hold {
        ui::KernelHandle job, starter, timer;  // each null where there is none
        DWORD jobId, starterId;
        ULONGLONG endsAt;  // UTC; 0: no end time
        wchar_t name[kHoldNameMax];
        bool awake;  // keeps the system from sleeping (no /letsleep)
        bool clockEnd;  // /until named the end, not /for
    };
    static constexpr int kMax = 8;
    // Room for the names of every hold with their end times, for a record.
    static constexpr int kNamesMax = kMax * (kHoldNameMax + 2);

    // `ended` is told after a hold ended by itself.
    Holds(void (*ended)(void* context), void* context) : ended_(ended), context_(context) {}
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;

    // Takes the hold a start asks for; false where it cannot be watched, the
    // table is full or it would hold for this copy itself.
    bool Add(const HandOver& handOver);
    int Count() const { return count_; }
    const Hold& operator[](int index) const { return holds_[index]; }
    bool Timed() const;

    // Ends every hold that has an end time, now.
    void EndTimed();
    // The person ends the copy: every /while learns that its hold was let go.
    void ReleaseAll() const;
    // Lets the system sleep again, for the end of the copy.
    void LetSleep() { awake_.Set(nullptr); }

    // Appends the names of the jobs held for, with the end times, to the
    // `length` characters in `buffer`; returns the new length.
    int Names(wchar_t* buffer, int size, int length) const;
    // "禁止关闭计算机! (job, ...)": the reason, and the tip, while jobs hold;
    // returns its length.
    int Reason(wchar_t* buffer, int size) const;
    // Appends the /held of every hold a restart should bring back to the
    // restart line's `length` characters; returns the new length.
    int AppendRestartHolds(wchar_t* line, int size, int length) const;

private:
    static void Signalled(void* context, HANDLE signalled);
    // Stops watching the hold's handles and closes them.
    static void Forget(Hold& hold);
    void Remove(int index);
    // Tells a /while that the person or the time let its hold go.
    static void Release(const Hold& hold);
    // Awake while any hold asks for it, with the holds' reason.
    void UpdateAwake();

    Hold holds_[kMax];
    int count_ = 0;
    void (*ended_)(void*);
    void* context_;
    StayAwake awake_;
};
