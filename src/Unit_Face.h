// The language the program speaks: Chinese where Windows' display language
// is Chinese, English elsewhere, or what /lang asks for.
#pragma once
#include <cstdint>

#include <windows.h>

enum class Face : unsigned char { Chinese, English };

// The face that /lang asks for among `switches`, or Windows' own.
Face FaceOf(std::uint32_t switches);
// Texts from now on come from this face's table.
void UseFace(Face face);
Face FaceInUse();

// The dialog font of the face, as Windows' own dialogs use it: its name,
// and in `height` its height in pixels at 96 dpi; null and 0 for the face's
// own description.
const wchar_t* FaceFont(int* height);
