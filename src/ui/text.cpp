#include "text.h"

namespace ui {
namespace {

LANGID language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

}  // namespace

void SetTextLanguage(LANGID l) { language = l; }

LANGID TextLanguage() { return language; }

const wchar_t* Text(int id) {
    // Sixteen strings a block, each its length and then its characters.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    auto* at = static_cast<const wchar_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!at) return L"";
    const wchar_t* end = at + SizeofResource(module, found) / sizeof(wchar_t);
    for (int i = id & 15; i > 0 && at < end; --i) at += 1 + *at;
    if (at >= end || *at == 0 || at + 1 + *at > end || at[*at] != L'\0') return L"";
    return at + 1;
}

const wchar_t* Caption::Get(wchar_t (&buffer)[kMax]) const {
    if (!id_) return text_;
    const wchar_t* text = Text(id_);
    if (!text_) return text;
    // The insert goes where the text says %s, as much as fits.
    int n = 0;
    bool inserted = false;
    for (const wchar_t* at = text; *at && n < kMax - 1; ++at) {
        if (!inserted && at[0] == L'%' && at[1] == L's') {
            for (const wchar_t* i = text_; *i && n < kMax - 1; ++i) buffer[n++] = *i;
            inserted = true;
            ++at;
        } else {
            buffer[n++] = *at;
        }
    }
    buffer[n] = L'\0';
    return buffer;
}

}  // namespace ui
