// Blocks of data between programs (WM_COPYDATA): what one program sends
// another, and what the receiver takes of it.
#pragma once
#include <windows.h>

#include "form.h"

namespace ui {

// A block another program sent: copied into `data` only if it carries `tag`
// and is exactly `size` bytes.
bool ReceivedData(const Message& m, ULONG_PTR tag, void* data, DWORD size);
// Sends such a block, from the window `from` if not null; false when it was
// not delivered in `timeoutMs`, the reason in GetLastError
// (ERROR_ACCESS_DENIED: the receiver runs with higher rights and does not take it).
bool SendData(HWND to, ULONG_PTR tag, const void* data, DWORD size, UINT timeoutMs,
              LRESULT* answer, HWND from = nullptr);

}  // namespace ui
