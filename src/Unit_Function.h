// Window helpers of the program's own.
#pragma once

// Takes the program's button off the taskbar for the rest of the run.
void HideTaskbarButton();
