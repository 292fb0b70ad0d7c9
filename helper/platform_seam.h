// The few platform calls of the helper that a test program must be able to
// replace: under Wine the 16-bit task enumeration ends the process, and Wine
// has no process 0, which Windows gives for a window whose process is gone;
// and the helper's clock, so that tests of its timing rules set the time
// instead of racing a loaded machine.  The shipped programs link
// platform_real.cpp.
#ifndef KESTRIN_PLATFORM_SEAM_H
#define KESTRIN_PLATFORM_SEAM_H

#include <windows.h>
#include <vdmdbg.h>

// Called for each process of a snapshot, in snapshot order: 1 stops the walk.
typedef int (*ProcessVisitor)(DWORD processId, const WCHAR* exePath, void* context);

// Walks a snapshot of the processes; 0 when no snapshot could be taken.
int SeamWalkProcesses(ProcessVisitor visit, void* context);

// The process that owns the window; 0 when it has none.
DWORD SeamWindowProcessId(HWND window);

// VDMEnumTaskWOWEx of VDMDBG.DLL, or null when the library or the function
// cannot be found.
VDMENUMTASKWOWEXPROC SeamLookUpWowTaskEnumerator();

// The time in milliseconds as the helper's tick, heartbeat, engine-start and
// reload rules read it (GetTickCount in the shipped helper).
DWORD SeamClock();

#endif
