#include "key_watch.h"

namespace ui {

bool KeyWatch::Arm(HKEY key, int path, bool tree, WaitEvent event, void* context) {
    if (!key) {
        Disarm();
        return false;
    }
    const DWORD filter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    bool armed = false;
    if (key_ && path == path_) {
        // Still the same key: asked again on the handle kept open. Reset
        // first, the event is signalled by a change from now on; one made
        // meanwhile is seen by the look that follows.
        ResetEvent(changed_.get());
        armed = RegNotifyChangeKeyValue(key_, tree, filter, changed_.get(), TRUE) == ERROR_SUCCESS;
    }
    if (armed) {
        RegCloseKey(key);
    } else {
        // Another key (a missing one was made, or the one watched was
        // deleted). Closing a key signals the event of its notification, so
        // the new key gets an event of its own.
        Disarm();
        key_ = key;
        path_ = path;
        changed_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        armed = changed_ &&
                RegNotifyChangeKeyValue(key_, tree, filter, changed_.get(), TRUE) == ERROR_SUCCESS;
    }
    if (!armed || !application.Watch(changed_.get(), event, context)) {
        Disarm();
        return false;
    }
    return true;
}

void KeyWatch::Disarm() {
    if (changed_) application.Unwatch(changed_.get());
    // Closing the key ends its notification and signals the event: the event
    // goes with it, never to be waited on again.
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
    changed_.reset();
}

}  // namespace ui
