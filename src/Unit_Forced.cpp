#include "Unit_Forced.h"

#include <string_view>

namespace {

struct Setting {
    bool machine;  // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
    const wchar_t* key;
    // The value that says it; none: the key's being there says it.
    const wchar_t* value;
    Forced forced;
};

constexpr const wchar_t* kDesktop = L"Control Panel\\Desktop";
constexpr const wchar_t* kRebootRequired =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
constexpr const wchar_t* kRebootPending =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";

constexpr Setting kSettings[] = {
    {false, kDesktop, L"AutoEndTasks", kAutoEndTasks},
    {true, kRebootRequired, nullptr, kUpdateRestart},
    {true, kRebootPending, nullptr, kUpdateRestart},
};

constexpr int Length(std::wstring_view path) { return static_cast<int>(path.size()); }
// The length of the key above `path`.
constexpr int Above(std::wstring_view path) { return static_cast<int>(path.rfind(L'\\')); }

// What tells of a change at each place: a value is watched in its key; a key
// that says it by being there, in the key above it. Where that key is missing
// too (no update was ever installed, say), the nearest one that exists.
constexpr RegistryWatch::Place kWatched[] = {
    {false, kDesktop, Length(kDesktop), false},
    {true, kRebootRequired, Above(kRebootRequired), false},
    {true, kRebootPending, Above(kRebootPending), false},
};
static_assert(kWatched[0].length < RegistryWatch::kPathMax && kWatched[1].length < RegistryWatch::kPathMax &&
              kWatched[2].length < RegistryWatch::kPathMax);
static_assert(sizeof kWatched / sizeof kWatched[0] <= RegistryWatch::kPlacesMax);

bool Says(const Setting& setting) {
    HKEY key;
    if (RegOpenKeyExW(RegistryWatch::Root(setting.machine), setting.key, 0,
                      KEY_QUERY_VALUE | RegistryWatch::View(setting.machine), &key) !=
        ERROR_SUCCESS)
        return false;
    bool says = true;
    if (setting.value) {
        // A text "1"; anything else leaves programs to answer for themselves.
        wchar_t text[4] = {};
        DWORD type = 0, size = sizeof text - sizeof text[0];
        says = RegQueryValueExW(key, setting.value, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                &size) == ERROR_SUCCESS &&
               (type == REG_SZ || type == REG_EXPAND_SZ) && lstrcmpW(text, L"1") == 0;
    }
    RegCloseKey(key);
    return says;
}

}  // namespace

unsigned ForcedEnds::Now() {
    unsigned now = 0;
    for (const Setting& setting : kSettings)
        if (Says(setting)) now |= setting.forced;
    return now;
}

ForcedEnds::ForcedEnds() : RegistryWatch(kWatched, sizeof kWatched / sizeof kWatched[0]) {}
