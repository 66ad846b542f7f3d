// The program's texts, from its string table in one language that the
// program chooses: never by the thread's locale, which Windows XP does not
// use for resources.
#pragma once
#include <windows.h>

namespace ui {

void SetTextLanguage(LANGID language);
LANGID TextLanguage();
// String `id` of the table in that language, terminated; "" where it has
// none. The table's strings end in "\0" and are used where they lie.
const wchar_t* Text(int id);

// A text in a description: one of its own, or a string of the table, which
// may take `insert` where it says %s (a setting of the build, say).
struct Caption {
    constexpr Caption(const wchar_t* text) : text_(text), id_(0) {}
    constexpr Caption(int id, const wchar_t* insert = nullptr) : text_(insert), id_(id) {}
    static constexpr int kMax = 128;
    // The text; `buffer` holds it where an insert was made.
    const wchar_t* Get(wchar_t (&buffer)[kMax]) const;
    explicit constexpr operator bool() const { return text_ || id_; }

private:
    const wchar_t* text_;
    int id_;
};

}  // namespace ui
