// The program's records in the Application event log, source "Orvanne": what
// an administrator collects to see what the guard refused on each machine.
#pragma once
#include <windows.h>

#include "records.h"

// Writes record `id` (records.mc) of `type` (EVENTLOG_*_TYPE) with its
// inserts; false when the log would not take it.
bool WriteRecord(WORD type, DWORD id, const wchar_t* const* inserts, int count);
