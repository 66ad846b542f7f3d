// A registry key watched for the next change of its values or subkeys, on
// the window thread's wait.
#pragma once
#include <windows.h>

#include "application.h"
#include "handles.h"

namespace ui {

class KeyWatch {
public:
    KeyWatch() = default;
    ~KeyWatch() { Disarm(); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    // Takes `key` (opened with KEY_NOTIFY; null: nothing to watch) and calls
    // `event` at its next change; `tree`: changes anywhere below it count.
    // `path` tells the key from the one watched before, which it may be:
    // each notification reports one change, so it is armed again after each.
    // False, watching nothing, where it cannot be watched.
    bool Arm(HKEY key, int path, bool tree, WaitEvent event, void* context);
    void Disarm();
    bool Is(HANDLE signalled) const { return changed_ && changed_.get() == signalled; }

private:
    HKEY key_ = nullptr;
    int path_ = 0;
    KernelHandle changed_;
};

}  // namespace ui
