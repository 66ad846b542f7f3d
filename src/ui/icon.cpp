#include "icon.h"

#include "system.h"

namespace ui {

HICON LoadProgramIcon(HINSTANCE instance, int size) {
    // For a size with no image of its own (28 pixels, say), the next larger
    // image shrunk is sharper than a smaller one stretched: Vista's common
    // controls do that, LoadImage stretches.
    using ScaleDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    const auto scaleDown =
        SystemFunction<ScaleDown>(L"comctl32.dll", "LoadIconWithScaleDown");
    HICON icon = nullptr;
    if (scaleDown && SUCCEEDED(scaleDown(instance, kProgramIconName, size, size, &icon)))
        return icon;
    return static_cast<HICON>(LoadImageW(instance, kProgramIconName, IMAGE_ICON, size, size, 0));
}

}  // namespace ui
