// Whole reads and writes of open files: a read or write that moves fewer
// bytes than asked counts as failing, so a file cut short is never taken for
// a whole one.
#ifndef KESTRIN_FILEIO_H
#define KESTRIN_FILEIO_H

#include <windows.h>

// 1 when exactly `bytes` bytes were read (or written), else 0.
int ReadExactly(HANDLE file, void* buffer, DWORD bytes);
int WriteExactly(HANDLE file, const void* buffer, DWORD bytes);

#endif
