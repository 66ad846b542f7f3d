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

class PolicyWatch {
public:
    using Handler = void (*)(void* context);

    PolicyWatch() = default;
    ~PolicyWatch() { Stop(); }
    PolicyWatch(const PolicyWatch&) = delete;
    PolicyWatch& operator=(const PolicyWatch&) = delete;

    // Calls `handler` whenever the policy may have changed.
    void Start(Handler handler, void* context);
    void Stop();

private:
    static void Signalled(void* context, HANDLE changed);
    bool Arm(int index);

    static constexpr int kWatchedCount = 2;
    ui::KeyWatch watched_[kWatchedCount];
    Handler handler_ = nullptr;
    void* context_ = nullptr;
    bool started_ = false;
};
