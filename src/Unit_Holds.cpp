#include "Unit_Holds.h"

#include <utility>

#include "texts.h"
#include "ui/application.h"
#include "ui/text.h"

bool Holds::Add(const HandOver& handOver) {
    const DWORD self = GetCurrentProcessId();
    const bool waits = !(handOver.switches & kStartReturns);
    if (handOver.job == self || (waits && handOver.starter == self)) return false;
    // The same hold asked for again (a start that sent twice while this copy
    // was busy) is taken, not held twice. A later start may have the id of an
    // earlier one that returned, and a restart asks for several at once:
    // another end, or another wish for sleep, makes it another hold.
    const ULONGLONG endsAt = (static_cast<ULONGLONG>(handOver.endsHigh) << 32) | handOver.endsLow;
    for (int i = 0; i < count_; ++i)
        if (holds_[i].jobId == handOver.job && holds_[i].starterId == handOver.starter &&
            holds_[i].endsAt == endsAt && holds_[i].awake == !(handOver.switches & kLetSleep))
            return true;
    if (count_ == kMax) return false;
    // Waited on here, not in the start: a /while that is killed cannot leave
    // the guard on for ever, and /pid, /for and /until do not wait at all.
    Hold& hold = holds_[count_];
    hold.endsAt = endsAt;
    ui::KernelHandle* const handles[] = {&hold.job, &hold.starter, &hold.timer};
    const bool wanted[] = {handOver.job != 0, waits, endsAt != 0};
    for (int i = 0; i < 3; ++i) {
        if (!wanted[i]) continue;
        handles[i]->reset(i == 2 ? TimerAt(endsAt)
                                 : OpenProcess(SYNCHRONIZE, FALSE, i ? handOver.starter : handOver.job));
        if (!*handles[i] || !ui::application.Watch(handles[i]->get(), Signalled, this)) {
            Forget(hold);
            return false;
        }
    }
    lstrcpynW(hold.name, handOver.name, kHoldNameMax);
    hold.awake = !(handOver.switches & kLetSleep);
    hold.clockEnd = (handOver.switches & kEndsAtClock) != 0;
    hold.jobId = handOver.job;
    hold.starterId = handOver.starter;
    ++count_;
    UpdateAwake();
    return true;
}

bool Holds::Timed() const {
    for (int i = 0; i < count_; ++i)
        if (holds_[i].endsAt) return true;
    return false;
}

void Holds::EndTimed() {
    for (int i = count_; i-- > 0;) {
        if (!holds_[i].endsAt) continue;
        Release(holds_[i]);
        Remove(i);
    }
    UpdateAwake();
}

void Holds::ReleaseAll() const {
    for (int i = 0; i < count_; ++i) Release(holds_[i]);
}

void Holds::Release(const Hold& hold) {
    // A /while is told that its hold was let go, so that it does not hand it
    // on to a new copy; a start that returned waits for nothing.
    if (!hold.starter) return;
    wchar_t name[40];
    ReleaseEventName(hold.starterId, name, 40);
    if (HANDLE released = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(released);
        CloseHandle(released);
    }
}

void Holds::Forget(Hold& hold) {
    ui::KernelHandle* const handles[] = {&hold.job, &hold.starter, &hold.timer};
    for (ui::KernelHandle* handle : handles) {
        ui::application.Unwatch(handle->get());
        handle->reset();
    }
}

void Holds::Remove(int index) {
    Hold& hold = holds_[index];
    Forget(hold);
    Hold& last = holds_[--count_];
    if (&hold != &last) hold = std::move(last);
}

void Holds::Signalled(void* context, HANDLE signalled) {
    auto& self = *static_cast<Holds*>(context);
    for (int i = 0; i < self.count_; ++i) {
        Hold& hold = self.holds_[i];
        if (hold.job.get() != signalled && hold.starter.get() != signalled &&
            hold.timer.get() != signalled)
            continue;
        // Its time is up: the /while that waits with it holds no more.
        if (hold.timer.get() == signalled) Release(hold);
        self.Remove(i);
        break;
    }
    self.UpdateAwake();
    self.ended_(self.context_);
}

void Holds::UpdateAwake() {
    bool awake = false;
    for (int i = 0; i < count_; ++i) awake = awake || holds_[i].awake;
    wchar_t reason[128];
    if (awake) Reason(reason, sizeof reason / sizeof reason[0]);
    awake_.Set(awake ? reason : nullptr);
}

int Holds::Reason(wchar_t* buffer, int size) const {
    const int length = AppendText(buffer, size, 0, ui::Text(IDS_REFUSAL));
    return AppendText(buffer, size,
                      Names(buffer, size - 1, AppendText(buffer, size, length, L" (")), L")");
}

int Holds::Names(wchar_t* buffer, int size, int length) const {
    for (int i = 0; i < count_; ++i) {
        if (i) length = AppendText(buffer, size, length, L", ");
        length = AppendText(buffer, size, length, holds_[i].name);
        if (!holds_[i].endsAt) continue;
        if (holds_[i].name[0]) length = AppendText(buffer, size, length, L" ");
        length = AppendEndTime(buffer, size, length, holds_[i].endsAt);
    }
    return length;
}

int Holds::AppendRestartHolds(wchar_t* line, int size, int length) const {
    // The holds of /pid, /for and /until; a /while hands its own to the next copy.
    // Each goes whole or, where the line would be too long, not at all.
    for (int i = 0; i < count_; ++i) {
        const Hold& hold = holds_[i];
        if (hold.starter) continue;
        Held held = {hold.jobId, 0, hold.endsAt, !hold.awake, hold.clockEnd};
        if (hold.jobId) {
            // Open while the hold is: the id is still the job's.
            const ui::KernelHandle process(OpenProcessToWait(hold.jobId));
            held.started = process ? ProcessStarted(process.get()) : 0;
            // A job that cannot be told apart from a later process is not carried.
            if (!held.started) continue;
        }
        length = AppendHeld(line, size, length, held);
    }
    return length;
}
