#include "prefs_read_seam.h"

#include "fileio.h"

int ReadPrefsRecord(HANDLE file, void* buffer, DWORD bytes)
{
    return ReadExactly(file, buffer, bytes);
}
