#include "Unit_Policy.h"

#include "Unit_Command.h"
#include "ui/application.h"

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Policies\\Orvanne";
constexpr int kPoliciesLength = 17;  // SOFTWARE\Policies
static_assert(kKey[kPoliciesLength] == L'\\');

struct Place {
    HKEY root;
    const wchar_t* rootName;
    // The machine's own view of the registry, also for the 32-bit build on
    // 64-bit Windows, where Group Policy writes.
    REGSAM view;
};

// The machine's first: where it decides, the user's policy does not.
const Place kPlaces[] = {
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE\\", KEY_WOW64_64KEY},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER\\", 0},
};

struct Value {
    const wchar_t* name;
    unsigned bit;
    int Policy::*field;
    int stricter;
};

constexpr Value kValues[] = {
    {L"Forbid", kPolicyForbid, &Policy::forbid, 1},
    {L"Notice", kPolicyNotice, &Policy::notice, 1},
    {L"Exit", kPolicyExit, &Policy::exit, 0},
};

// -1 where the value is not there.
int Read(HKEY key, const Value& value) {
    DWORD type = 0, data = 0, size = sizeof data;
    const LSTATUS status = RegQueryValueExW(key, value.name, nullptr, &type,
                                            reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_FILE_NOT_FOUND) return -1;
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data && data <= 1)
        return static_cast<int>(data);
    return value.stricter;
}

// The key whose tree tells of every change: SOFTWARE\Policies, which holds
// the policy's key (made, changed, deleted); its tree is watched, so the
// policy's key is seen even as it is deleted. Other programs' policies
// changing wake it too, rarely, to find its own as it was.
constexpr RegistryWatch::Place kWatched[] = {
    {true, kKey, kPoliciesLength, true},
    {false, kKey, kPoliciesLength, true},
};
static_assert(kPoliciesLength < RegistryWatch::kPathMax);
static_assert(sizeof kWatched / sizeof kWatched[0] <= RegistryWatch::kPlacesMax);

// The key that tells of a change at `place`, or where it is missing, the
// nearest key above it that exists. `length` is that key's path length.
HKEY OpenWatched(const RegistryWatch::Place& place, int* length) {
    wchar_t path[RegistryWatch::kPathMax];
    int n = place.length;
    lstrcpynW(path, place.path, n + 1);
    for (;;) {
        HKEY key;
        if (RegOpenKeyExW(RegistryWatch::Root(place.machine), n ? path : nullptr, 0,
                          KEY_NOTIFY | RegistryWatch::View(place.machine), &key) ==
            ERROR_SUCCESS) {
            *length = n;
            return key;
        }
        if (n == 0) return nullptr;
        while (n > 0 && path[n] != L'\\') --n;
        path[n] = L'\0';
    }
}

}  // namespace

Policy ReadPolicy() {
    // Copied from read-only data: GCC keeps a local's initial values in
    // writable data, which the 32-bit build then needs a section for.
    static constexpr Policy kNone;
    Policy policy = kNone;
    for (const Place& place : kPlaces) {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(place.root, kKey, 0, KEY_QUERY_VALUE | place.view, &key);
        if (status == ERROR_FILE_NOT_FOUND) continue;
        for (const Value& value : kValues) {
            if (policy.*value.field >= 0) continue;
            // A key that is there but cannot be read may set anything.
            const int set = status == ERROR_SUCCESS ? Read(key, value) : value.stricter;
            if (set < 0) continue;
            policy.*value.field = set;
            if (place.root == HKEY_LOCAL_MACHINE) policy.machine |= value.bit;
        }
        if (status == ERROR_SUCCESS) RegCloseKey(key);
    }
    return policy;
}

std::uint32_t AgainstPolicy(std::uint32_t switches, const Policy& policy) {
    std::uint32_t against = 0;
    if (policy.forbid >= 0) against |= switches & (policy.forbid ? kAllow : kForbid);
    if (policy.notice >= 0) against |= switches & (policy.notice ? kNoNotice : kNotice);
    return against;
}

void PolicyValueName(const Policy& policy, unsigned which, wchar_t* name, int size) {
    int length = 0;
    for (const Value& value : kValues) {
        if (value.bit != which) continue;
        length = AppendText(name, size, 0, kPlaces[(policy.machine & which) ? 0 : 1].rootName);
        length = AppendText(name, size, length, kKey);
        length = AppendText(name, size, length, L"\\");
        AppendText(name, size, length, value.name);
        return;
    }
    if (size > 0) name[0] = L'\0';
}

PolicyWatch::PolicyWatch() : RegistryWatch(kWatched, sizeof kWatched / sizeof kWatched[0]) {}

void RegistryWatch::Start(Handler handler, void* context) {
    if (started_) return;
    started_ = true;
    handler_ = handler;
    context_ = context;
    for (int i = 0; i < count_; ++i) Arm(i);
}

void RegistryWatch::Stop() {
    started_ = false;
    for (ui::KeyWatch& watch : watched_) watch.Disarm();
}

bool RegistryWatch::Arm(int index) {
    const Place& place = places_[index];
    int length = 0;
    HKEY key = OpenWatched(place, &length);
    return watched_[index].Arm(key, length, place.tree && length == place.length, Signalled, this);
}

void RegistryWatch::Signalled(void* context, HANDLE changed) {
    auto& self = *static_cast<RegistryWatch*>(context);
    for (int i = 0; i < self.count_; ++i) {
        // Armed again before looking: a change meanwhile is not missed.
        if (self.watched_[i].Is(changed)) self.Arm(i);
    }
    if (self.started_ && self.handler_) self.handler_(self.context_);
}
