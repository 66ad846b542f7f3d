// What an administrator decides through Group Policy: DWORD values under
// SOFTWARE\Policies\Orvanne, each the machine's (HKEY_LOCAL_MACHINE) where it
// sets it, else the user's (HKEY_CURRENT_USER). Watched through the
// registry's change notifications, so that a change counts at once.
#pragma once
#include <windows.h>

#include <cstdint>

#include "ui/key_watch.h"

// Each -1 where no policy decides it, else 0 or 1. 0 and 1 are taken as they
// are; any other value there (another number, another type, one that cannot
// be read) counts as the stricter of the two: whoever put it there meant to
// decide, and taking it for "not set" would drop the guard without a word.
struct Policy {
    int forbid = -1;  // 1: the end of the session is refused; 0: it is allowed
    int notice = -1;  // 1: a refusal shows its notice; 0: it does not
    int exit = -1;    // 0: the tray menu's "退出程序" is grey
    unsigned machine = 0;  // the kPolicy bits of those the machine's policy sets
};
enum : unsigned { kPolicyForbid = 1u << 0, kPolicyNotice = 1u << 1, kPolicyExit = 1u << 2 };

inline bool operator==(const Policy& a, const Policy& b) {
    return a.forbid == b.forbid && a.notice == b.notice && a.exit == b.exit && a.machine == b.machine;
}
inline bool operator!=(const Policy& a, const Policy& b) { return !(a == b); }

// The policy in force now.
Policy ReadPolicy();

// The choices among `switches` (kForbid, kAllow, kNotice, kNoNotice) that ask
// for the opposite of what the policy decides.
std::uint32_t AgainstPolicy(std::uint32_t switches, const Policy& policy);

// Where the policy sets a value, for a message:
// "HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Orvanne\Forbid" for kPolicyForbid.
void PolicyValueName(const Policy& policy, unsigned which, wchar_t* name, int size);

// Registry keys watched through change notifications, each through the
// nearest key of its path that exists until the rest is made. Calls `handler`
// whenever one may have changed.
class RegistryWatch {
public:
    using Handler = void (*)(void* context);
    struct Place {
        bool machine;  // HKEY_LOCAL_MACHINE in the machine's own view, else HKEY_CURRENT_USER
        const wchar_t* path;
        int length;  // of the key watched: `path`, or the key above it
        bool tree;   // changes anywhere below that key count too, once it is there
    };
    static constexpr int kPathMax = 160;  // characters of a watched key's path, with its end
    static constexpr int kPlacesMax = 3;
    // A place's root, and the machine's own view of the registry, also for
    // the 32-bit build on 64-bit Windows; 32-bit Windows has only the one.
    static HKEY Root(bool machine) { return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
    static REGSAM View(bool machine) { return machine ? KEY_WOW64_64KEY : 0; }

    ~RegistryWatch() { Stop(); }
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    void Start(Handler handler, void* context);
    void Stop();

protected:
    RegistryWatch(const Place* places, int count) : places_(places), count_(count) {}

private:
    static void Signalled(void* context, HANDLE changed);
    bool Arm(int index);

    const Place* places_;
    int count_;
    ui::KeyWatch watched_[kPlacesMax];
    Handler handler_ = nullptr;
    void* context_ = nullptr;
    bool started_ = false;
};

// Calls `handler` whenever the policy may have changed.
class PolicyWatch : public RegistryWatch {
public:
    PolicyWatch();
};
