// Naming the process behind a window, finding, closing and killing
// processes, telling the NT family from the 9x family.  All names are wide
// text.  Compiled into the helper and the setup utility.
#ifndef KESTRIN_PROCUTIL_H
#define KESTRIN_PROCUTIL_H

#include <windows.h>
#include <vdmdbg.h>

#include "param_split.h"

#define NO_PROCESS ((DWORD)-1)

// Option bits of CloseWindowOrKill.
enum {
    CLOSE_POST_SYSCOMMAND = 0x1,   // WM_SYSCOMMAND with SC_CLOSE
    CLOSE_POST_DESTROY    = 0x2,   // WM_DESTROY
    CLOSE_POST_QUIT       = 0x4    // WM_QUIT
};

// Process id of the first process (snapshot order) whose executable base
// name equals name, else NO_PROCESS.
DWORD FindProcessByExeName(const WCHAR* name);

// The executable of the process, upper case, cut to capacity: its base name,
// or its whole path when baseOnly is 0.  A process of 16-bit programs
// (ntvdm.exe) is named by its first 16-bit task file ending in .exe or .mod.
// Result: the length of the name found, 0 when none.
int GetProcessExeName(DWORD processId, WCHAR* buffer, int capacity, int baseOnly);

// The same for the window's process, base name only; *processId receives the
// window's process (0 when it has none).
int GetWindowProcessExeName(DWORD* processId, WCHAR* buffer, int capacity, HWND window);

// The 16-bit tasks of a process (NT family only): the enumeration's result,
// 0 when it is not available.
int EnumWowTasks(DWORD processId, TASKENUMPROCEX callback, LPARAM context);

// What WowTaskNameCallback fills.
struct WowTaskNameContext {
    WCHAR* buffer;
    int    capacity;
    int    length;
};

// Task callback of GetProcessExeName: 1 stop, 0 go on.
BOOL WINAPI WowTaskNameCallback(DWORD threadId, WORD module16, WORD task16, PSZ moduleName,
                                PSZ fileName, LPARAM context);

// The upper-case part of name before its first ".", at most capacity - 1
// characters; returns its length.
int CopyBaseNameUpper(const WCHAR* name, WCHAR* buffer, int capacity);

// 1 when the first 15 characters before the first "." of both names match
// ignoring case.
int SameProgramName(const WCHAR* a, const WCHAR* b);

// 1 terminated (exit code 1), 0 the process could not be opened.
int TerminateProcessById(DWORD processId);

// Asks the window (class and title) to close as the options say, waits up to
// 20 x 500 ms for it to go, then terminates its process.  Always 1.
int CloseWindowOrKill(const WCHAR* title, const WCHAR* className, unsigned options);

// Puts text in front of the buffer's text: 1, or 0 when both together would
// not leave room for the terminator (nothing changes).
int PrependString(WCHAR* buffer, const WCHAR* text, int capacity);

void ReadOsVersion();
// Non-zero unless the platform is the Windows 9x family.
int  IsWinNT();

// ConnectedDeviceCount.
LONG GetDeviceCount();

#endif
