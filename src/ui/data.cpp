#include "data.h"

namespace ui {

bool ReceivedData(const Message& m, ULONG_PTR tag, void* data, DWORD size) {
    if (m.msg != WM_COPYDATA) return false;
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam);
    if (!block || block->dwData != tag || block->cbData != size || !block->lpData) return false;
    CopyMemory(data, block->lpData, size);
    return true;
}

bool SendData(HWND to, ULONG_PTR tag, const void* data, DWORD size, UINT timeoutMs,
              LRESULT* answer, HWND from) {
    COPYDATASTRUCT block = {tag, size, const_cast<void*>(data)};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                             reinterpret_cast<LPARAM>(&block),
                             SMTO_ABORTIFHUNG, timeoutMs, &result))
        return false;
    *answer = static_cast<LRESULT>(result);
    return true;
}

}  // namespace ui
