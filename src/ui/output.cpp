#include "output.h"

#include "text.h"

namespace ui {

Output::Output(DWORD standardHandle) {
    // A second call fails, already joined; without a console nothing joins.
    AttachConsole(ATTACH_PARENT_PROCESS);
    const HANDLE given = GetStdHandle(standardHandle);
    DWORD mode = 0;
    if (given && given != INVALID_HANDLE_VALUE) {
        if (GetConsoleMode(given, &mode)) {
            kind_ = Kind::Console;
            handle_ = given;
            return;
        }
        // A file, a pipe or NUL: the console's handles fail GetConsoleMode
        // only while this process has no console, and then have no type.
        if (GetFileType(given) != FILE_TYPE_UNKNOWN) {
            kind_ = Kind::Redirected;
            handle_ = given;
            return;
        }
    }
    // Started from a console without redirection: a windowed program is not
    // given the console's handles, only the right to join it.
    console_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    if (console_.get() == INVALID_HANDLE_VALUE) console_.release();
    if (console_ && GetConsoleMode(console_.get(), &mode)) {
        kind_ = Kind::Console;
        handle_ = console_.get();
    }
}

bool Output::WriteLine(const wchar_t* text, int length, const wchar_t* caption, UINT icon) const {
    if (kind_ == Kind::Box)
        return MessageBoxExW(nullptr, text, caption, MB_OK | icon | MB_SETFOREGROUND, TextLanguage()) != 0;
    return Write(text, length) && Write(L"\r\n", 2);
}

bool Output::Write(const wchar_t* text, int length) const {
    // In pieces that end between characters: a surrogate pair stays whole.
    constexpr int kPiece = 1024;
    char bytes[kPiece * 3];
    const bool console = kind_ == Kind::Console;
    while (length > 0) {
        int n = length < kPiece ? length : kPiece;
        if (n < length && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        // A console takes the characters, a file or pipe their UTF-8.
        const int size = console ? n
                                 : WideCharToMultiByte(CP_UTF8, 0, text, n, bytes, sizeof bytes,
                                                       nullptr, nullptr);
        if (size <= 0) return false;
        for (int done = 0; done < size;) {
            DWORD written = 0;
            const DWORD left = static_cast<DWORD>(size - done);
            if (!(console ? WriteConsoleW(handle_, text + done, left, &written, nullptr)
                          : WriteFile(handle_, bytes + done, left, &written, nullptr)) ||
                written == 0)
                return false;
            done += static_cast<int>(written);
        }
        text += n;
        length -= n;
    }
    return true;
}

}  // namespace ui
