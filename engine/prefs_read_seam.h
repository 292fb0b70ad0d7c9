// The engine's reads of preference records, after the header: the shared
// exact read in the shipped engine (prefs_read_real.cpp).  The engine's test
// twin links a form that can be told to fail, so that a reload failing
// partway through the records can be shown without a file changing under
// the engine.
#ifndef KESTRIN_PREFS_READ_SEAM_H
#define KESTRIN_PREFS_READ_SEAM_H

#include <windows.h>

// 1 when exactly `bytes` bytes were read into `buffer`, else 0.
int ReadPrefsRecord(HANDLE file, void* buffer, DWORD bytes);

#endif
