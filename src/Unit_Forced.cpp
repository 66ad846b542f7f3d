#include "Unit_Forced.h"

#include "ui/application.h"

namespace {

struct Place {
    bool machine;  // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
    const wchar_t* key;
    // The value that says it; none: the key's being there says it.
    const wchar_t* value;
    Forced forced;
};

constexpr Place kPlaces[] = {
    {false, L"Control Panel\\Desktop", L"AutoEndTasks", kAutoEndTasks},
    {true,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired",
     nullptr, kUpdateRestart},
    {true,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending",
     nullptr, kUpdateRestart},
};

HKEY Root(const Place& place) { return place.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The machine's own view of the registry, also for the 32-bit build on 64-bit
// Windows; 32-bit Windows has only the one.
REGSAM View(const Place& place) { return place.machine ? KEY_WOW64_64KEY : 0; }

bool Says(const Place& place) {
    HKEY key;
    if (RegOpenKeyExW(Root(place), place.key, 0, KEY_QUERY_VALUE | View(place), &key) !=
        ERROR_SUCCESS)
        return false;
    bool says = true;
    if (place.value) {
        // A text "1"; anything else leaves programs to answer for themselves.
        wchar_t text[4] = {};
        DWORD type = 0, size = sizeof text - sizeof text[0];
        says = RegQueryValueExW(key, place.value, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                &size) == ERROR_SUCCESS &&
               (type == REG_SZ || type == REG_EXPAND_SZ) && lstrcmpW(text, L"1") == 0;
    }
    RegCloseKey(key);
    return says;
}

// The key that tells of a change at `place`: a value is watched in its key; a
// key that says it by being there, in the key above it. Where that key is
// missing too (no update was ever installed, say), the nearest one that
// exists, until it is made. `length` is that key's path length.
HKEY OpenWatched(const Place& place, int* length) {
    wchar_t path[160];
    lstrcpynW(path, place.key, sizeof path / sizeof path[0]);
    int n = lstrlenW(path);
    bool own = place.value != nullptr;
    for (;;) {
        if (!own) {
            while (n > 0 && path[n] != L'\\') --n;
            path[n] = L'\0';
        }
        own = false;
        HKEY key;
        if (RegOpenKeyExW(Root(place), n ? path : nullptr, 0, KEY_NOTIFY | View(place), &key) ==
            ERROR_SUCCESS) {
            *length = n;
            return key;
        }
        if (n == 0) return nullptr;
    }
}

}  // namespace

unsigned ForcedEnds::Now() {
    unsigned now = 0;
    for (const Place& place : kPlaces)
        if (Says(place)) now |= place.forced;
    return now;
}

void ForcedEnds::Start(Handler handler, void* context) {
    if (started_) return;
    started_ = true;
    handler_ = handler;
    context_ = context;
    for (int i = 0; i < kWatchedCount; ++i) Arm(i);
}

void ForcedEnds::Stop() {
    started_ = false;
    for (int i = 0; i < kWatchedCount; ++i) Disarm(i);
}

bool ForcedEnds::Arm(int index) {
    Watched& w = watched_[index];
    int length = 0;
    HKEY key = OpenWatched(kPlaces[index], &length);
    if (!key) {
        Disarm(index);
        return false;
    }
    const DWORD filter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    bool armed = false;
    if (w.key && length == w.length) {
        // Still the same key: asked again on the handle kept open, as each
        // notification reports one change. Reset first, the event is
        // signalled by a change from now on; one made meanwhile is seen by
        // the look that follows.
        ResetEvent(w.changed.get());
        armed = RegNotifyChangeKeyValue(w.key, FALSE, filter, w.changed.get(), TRUE) ==
                ERROR_SUCCESS;
    }
    if (armed) {
        RegCloseKey(key);
    } else {
        // Another key (a missing one was made, or the one watched was
        // deleted). Closing a key signals the event of its notification, so
        // the new key gets an event of its own.
        Disarm(index);
        w.key = key;
        w.length = length;
        w.changed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        armed = w.changed && RegNotifyChangeKeyValue(w.key, FALSE, filter, w.changed.get(),
                                                     TRUE) == ERROR_SUCCESS;
    }
    if (!armed || !ui::application.Watch(w.changed.get(), Signalled, this)) {
        Disarm(index);
        return false;
    }
    return true;
}

void ForcedEnds::Disarm(int index) {
    Watched& w = watched_[index];
    if (w.changed) ui::application.Unwatch(w.changed.get());
    // Closing the key ends its notification and signals the event: the event
    // goes with it, never to be waited on again.
    if (w.key) RegCloseKey(w.key);
    w.key = nullptr;
    w.changed.reset();
}

void ForcedEnds::Signalled(void* context, HANDLE changed) {
    auto& self = *static_cast<ForcedEnds*>(context);
    for (int i = 0; i < kWatchedCount; ++i) {
        // Armed again before looking: a change meanwhile is not missed.
        if (self.watched_[i].changed.get() == changed) self.Arm(i);
    }
    if (self.started_ && self.handler_) self.handler_(self.context_);
}
