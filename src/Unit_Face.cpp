#include "Unit_Face.h"

#include "Unit_Command.h"
#include "ui/text.h"

namespace {

Face inUse = Face::Chinese;

Face FaceOfWindows() {
    // The display language, not the locale of formats: XP's too (MUI).
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? Face::Chinese : Face::English;
}

}  // namespace

Face FaceOf(std::uint32_t switches) {
    if (switches & kLangZh) return Face::Chinese;
    if (switches & kLangEn) return Face::English;
    return FaceOfWindows();
}

void UseFace(Face face) {
    inUse = face;
    ui::SetTextLanguage(face == Face::Chinese ? MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
                                              : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
}

Face FaceInUse() { return inUse; }

const wchar_t* FaceFont(int* height) {
    *height = 0;
    if (inUse == Face::Chinese) return nullptr;
    // Tahoma 8 points on XP, Segoe UI 9 points from Vista on.
    const bool vista = LOBYTE(LOWORD(GetVersion())) >= 6;
    *height = vista ? -12 : -11;
    return vista ? L"Segoe UI" : L"Tahoma";
}
