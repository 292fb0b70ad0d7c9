// The record reads of the engine's test twin: the shared exact read, except
// while a test has set PREFS_READ_FAULT_EVENT, when every read fails as a
// failing disk's would.
#include "prefs_read_seam.h"
#include "prefs_read_fault.h"

#include "fileio.h"

static bool FaultRequested()
{
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, PREFS_READ_FAULT_EVENT);
    if (!event)
        return false;
    bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

int ReadPrefsRecord(HANDLE file, void* buffer, DWORD bytes)
{
    if (FaultRequested())
        return 0;
    return ReadExactly(file, buffer, bytes);
}
