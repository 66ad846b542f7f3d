// What ends a session whatever the program answers: Windows set to end the
// programs that refuse (AutoEndTasks), and a restart for updates waiting to be
// made. Watched through the registry's change notifications.
#pragma once
#include <windows.h>

#include "ui/key_watch.h"

enum Forced : unsigned {
    kAutoEndTasks = 1u << 0,
    kUpdateRestart = 1u << 1,
};

class ForcedEnds {
public:
    using Handler = void (*)(void* context);

    ForcedEnds() = default;
    ~ForcedEnds() { Stop(); }
    ForcedEnds(const ForcedEnds&) = delete;
    ForcedEnds& operator=(const ForcedEnds&) = delete;

    // Calls `handler` whenever what is in force may have changed.
    void Start(Handler handler, void* context);
    void Stop();
    // The conditions in force now.
    static unsigned Now();

private:
    static void Signalled(void* context, HANDLE changed);
    bool Arm(int index);

    static constexpr int kWatchedCount = 3;
    ui::KeyWatch watched_[kWatchedCount];
    Handler handler_ = nullptr;
    void* context_ = nullptr;
    bool started_ = false;
};
