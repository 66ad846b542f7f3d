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
    for (ui::KeyWatch& watch : watched_) watch.Disarm();
}

bool ForcedEnds::Arm(int index) {
    int length = 0;
    HKEY key = OpenWatched(kPlaces[index], &length);
    return watched_[index].Arm(key, length, false, Signalled, this);
}

void ForcedEnds::Signalled(void* context, HANDLE changed) {
    auto& self = *static_cast<ForcedEnds*>(context);
    for (int i = 0; i < kWatchedCount; ++i) {
        // Armed again before looking: a change meanwhile is not missed.
        if (self.watched_[i].Is(changed)) self.Arm(i);
    }
    if (self.started_ && self.handler_) self.handler_(self.context_);
}
