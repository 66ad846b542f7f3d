#include "Unit_Record.h"

bool WriteRecord(WORD type, DWORD id, const wchar_t* const* inserts, int count) {
    // Opened for each record: refusals are rare, and a handle kept open for
    // the whole run would hold the log service's resources for nothing.
    // Unregistered (the zip), the record still lands with its inserts.
    HANDLE source = RegisterEventSourceW(nullptr, L"Orvanne");
    if (!source) return false;
    const BOOL written = ReportEventW(source, type, 0, id, nullptr, static_cast<WORD>(count), 0,
                                     const_cast<const wchar_t**>(inserts), nullptr);
    DeregisterEventSource(source);
    return written != FALSE;
}
