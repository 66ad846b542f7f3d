// What ends a session whatever the program answers: Windows set to end the
// programs that refuse (AutoEndTasks), and a restart for updates waiting to be
// made. Watched through the registry's change notifications.
#pragma once
#include <windows.h>

#include "Unit_Policy.h"

enum Forced : unsigned {
    kAutoEndTasks = 1u << 0,
    kUpdateRestart = 1u << 1,
};

// Calls `handler` whenever what is in force may have changed.
class ForcedEnds : public RegistryWatch {
public:
    ForcedEnds();
    // The conditions in force now.
    static unsigned Now();
};
