// The program's own icon, the MAINICON resource of the executable.
#pragma once
#include <windows.h>

namespace ui {

inline constexpr wchar_t kProgramIconName[] = L"MAINICON";

// The program icon drawn for this size: the caller owns it.
HICON LoadProgramIcon(HINSTANCE instance, int size);

}  // namespace ui
