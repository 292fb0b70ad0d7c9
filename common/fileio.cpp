/*
 * Success needs both a good return from the call and a full count of bytes moved.
 */
#include "fileio.h"

int ReadExactly(HANDLE file, void* buffer, DWORD bytes)
{
    DWORD got = 0;
    return ReadFile(file, buffer, bytes, &got, NULL) && got == bytes;
}

int WriteExactly(HANDLE file, const void* buffer, DWORD bytes)
{
    DWORD put = 0;
    return WriteFile(file, buffer, bytes, &put, NULL) && put == bytes;
}
