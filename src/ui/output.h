// Where a windowed program started from a console, a batch file or a script
// writes an answer: the file or pipe a standard handle was redirected to
// (UTF-8, no byte order mark), the console it was started from, or, with
// neither (a shortcut), a message box.
#pragma once
#include <windows.h>

#include "handles.h"

namespace ui {

class Output {
public:
    // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE. Joins the console of the
    // process that started this one, if it has one.
    explicit Output(DWORD standardHandle);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // `text` whole and a line end after it, or in a box with `caption` and
    // `icon` (MB_ICON...); false if it could not be written.
    bool WriteLine(const wchar_t* text, int length, const wchar_t* caption, UINT icon) const;

private:
    // To the console or the file or pipe, not a box.
    bool Write(const wchar_t* text, int length) const;

    enum class Kind { Box, Console, Redirected };
    Kind kind_ = Kind::Box;
    HANDLE handle_ = nullptr;
    KernelHandle console_;  // CONOUT$, where the standard handle is not the console's
};

}  // namespace ui
