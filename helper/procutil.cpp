/*
 * Looks processes up by walking a snapshot with small visitor functions, which leave their result
 * in a context struct and return 1 to stop the walk. GetProcessExeName builds on this and, for
 * ntvdm.exe, goes on to EnumWowTasks, whose callback writes the name of the 16-bit program
 * straight into the caller's buffer. CloseWindowOrKill asks with posted messages first and ends
 * the process only when the window stays. The system version is read on first need and then kept
 * for later calls.
 */
#include "procutil.h"

#include "devicetable.h"
#include "install.h"
#include "platform_seam.h"
#include "textutil.h"

namespace {

// Program names compare in the system's default locale, ignoring case.
bool NamesEqual(const WCHAR* a, const WCHAR* b)
{
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// A name for which FileNamePart gives null is used whole.
const WCHAR* AfterLastBackslash(const WCHAR* path)
{
    const WCHAR* part = FileNamePart(path);
    return part != nullptr ? part : path;
}

WCHAR UpperChar(WCHAR c)
{
    // CharUpperW takes an argument whose high part is zero as a single character, not as a
    // pointer, and returns the converted character the same way.
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)c);
}

struct FindByNameContext {
    const WCHAR* name;
    // The caller presets NO_PROCESS, so a walk without a match returns just that.
    DWORD        found;
};

int VisitFindByName(DWORD processId, const WCHAR* exePath, void* context)
{
    FindByNameContext* find = (FindByNameContext*)context;
    if (!NamesEqual(AfterLastBackslash(exePath), find->name))
        return 0;
    find->found = processId;
    return 1;
}

struct FindByIdContext {
    DWORD processId;
    bool  found;
    WCHAR path[MAX_PATH];
};

int VisitFindById(DWORD processId, const WCHAR* exePath, void* context)
{
    FindByIdContext* find = (FindByIdContext*)context;
    if (processId != find->processId)
        return 0;
    find->found = true;
    CopyWideBounded(find->path, exePath, MAX_PATH);
    return 1;
}

OSVERSIONINFOEXW OsVersion;
// Stays false after a failed read, so the next IsWinNT tries again.
bool             OsVersionRead;

}  // namespace

DWORD FindProcessByExeName(const WCHAR* name)
{
    FindByNameContext find = { name, NO_PROCESS };
    if (name == nullptr || !SeamWalkProcesses(VisitFindByName, &find))
        return NO_PROCESS;
    return find.found;
}

int GetProcessExeName(DWORD processId, WCHAR* buffer, int capacity, int baseOnly)
{
    FindByIdContext find;
    find.processId = processId;
    find.found = false;
    find.path[0] = 0;
    if (!SeamWalkProcesses(VisitFindById, &find) || !find.found)
        return 0;

    const WCHAR* base = AfterLastBackslash(find.path);
    // ntvdm.exe only hosts 16-bit programs, so the task inside it gives the name. The length
    // starts at 0 and stays 0 when no task file fits.
    if (NamesEqual(base, L"ntvdm.exe")) {
        WowTaskNameContext task = { buffer, capacity, 0 };
        if (EnumWowTasks(processId, WowTaskNameCallback, (LPARAM)&task) == 0)
            return 0;
        return task.length;
    }

    CopyWideBounded(buffer, baseOnly ? base : find.path, (size_t)capacity);
    CharUpperW(buffer);
    // The length is that of the uncut base name, even when the buffer holds less or the whole
    // path: EDIT.EXE gives 8 with a capacity of 5 too.
    return (int)WideLength(base);
}

int GetWindowProcessExeName(DWORD* processId, WCHAR* buffer, int capacity, HWND window)
{
    *processId = SeamWindowProcessId(window);
    // The id is stored even when no name is found, so a caller can test both.
    return GetProcessExeName(*processId, buffer, capacity, 1);
}

int EnumWowTasks(DWORD processId, TASKENUMPROCEX callback, LPARAM context)
{
    static VDMENUMTASKWOWEXPROC enumerate;
    if (!IsWinNT())
        return 0;
    if (enumerate == nullptr)
        enumerate = SeamLookUpWowTaskEnumerator();   // tried again next time when missing
    if (enumerate == nullptr)
        return 0;
    return enumerate(processId, callback, context);
}

// The first task whose file is a program or a module names the process.
BOOL WINAPI WowTaskNameCallback(DWORD, WORD, WORD, PSZ, PSZ fileName, LPARAM context)
{
    WowTaskNameContext* task = (WowTaskNameContext*)context;
    const char* base = FileNamePart((const char*)fileName);
    if (base == nullptr)
        base = fileName;

    // With -1 as the source length the count includes the terminator, so the block needs no extra
    // character.
    int wideLength = MultiByteToWideChar(CP_ACP, 0, base, -1, nullptr, 0);
    WCHAR* wide = wideLength > 0
        ? (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (size_t)wideLength * sizeof(WCHAR)) : nullptr;
    // Without a converted name the enumeration ends here with length 0, which GetProcessExeName
    // passes on as "none".
    if (wide == nullptr) {
        if (task->capacity > 0)
            task->buffer[0] = 0;
        task->length = 0;
        return TRUE;
    }
    MultiByteToWideChar(CP_ACP, 0, base, -1, wide, wideLength);

    BOOL stop = FALSE;
    if (EndsWithNoCase(wide, L".exe") || EndsWithNoCase(wide, L".mod")) {
        task->length = (int)WideLength(wide);
        CopyWideBounded(task->buffer, wide, (size_t)task->capacity);
        CharUpperW(task->buffer);
        stop = TRUE;
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return stop;
}

int CopyBaseNameUpper(const WCHAR* name, WCHAR* buffer, int capacity)
{
    if (buffer == nullptr || capacity < 1)
        return 0;
    // "winword.exe" becomes "WINWORD" with result 7, and "my.app.exe" becomes "MY". A null name
    // gives an empty text and 0.
    int n = 0;
    if (name != nullptr) {
        while (n < capacity - 1 && name[n] != 0 && name[n] != L'.') {
            buffer[n] = UpperChar(name[n]);
            n++;
        }
    }
    buffer[n] = 0;
    return n;
}

int SameProgramName(const WCHAR* a, const WCHAR* b)
{
    WCHAR baseA[16];
    WCHAR baseB[16];
    // The extension plays no part: "EDIT.EXE" and "edit.com" both become "EDIT" and match. Two
    // empty names match as well.
    CopyBaseNameUpper(a, baseA, 16);
    CopyBaseNameUpper(b, baseB, 16);
    return NamesEqual(baseA, baseB) ? 1 : 0;
}

int TerminateProcessById(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr)
        return 0;
    // Termination is only started here; the process may still be listed for a moment after the
    // return.
    TerminateProcess(process, 1);
    CloseHandle(process);
    return 1;
}

int CloseWindowOrKill(const WCHAR* title, const WCHAR* className, unsigned options)
{
    HWND window = FindWindowW(className, title);
    if (window == nullptr)
        return 1;
    // Read before anything is posted: once the window is gone, its process can no longer be found
    // through it.
    DWORD processId = SeamWindowProcessId(window);

    if (options & CLOSE_POST_SYSCOMMAND)
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (options & CLOSE_POST_DESTROY)
        PostMessageW(window, WM_DESTROY, 0, 0);
    if (options & CLOSE_POST_QUIT)
        PostMessageW(window, WM_QUIT, 0, 0);

    // At most 10 seconds in steps of 500 ms. The search is by class and title, so another window
    // with the same pair also counts as still there.
    for (int wait = 0; wait < 20; wait++) {
        Sleep(500);
        if (FindWindowW(className, title) == nullptr)
            return 1;
    }
    TerminateProcessById(processId);
    return 1;
}

int PrependString(WCHAR* buffer, const WCHAR* text, int capacity)
{
    size_t textLength = WideLength(text);
    size_t bufferLength = WideLength(buffer);
    if (buffer == nullptr || capacity < 1 || textLength + bufferLength >= (size_t)capacity)
        return 0;
    // The ranges can overlap, hence MoveMemory; the + 1 takes the terminator along. Putting "AB"
    // before "EXE" needs a capacity of 6, since 2 + 3 must stay below it.
    MoveMemory(buffer + textLength, buffer, (bufferLength + 1) * sizeof(WCHAR));
    CopyMemory(buffer, text, textLength * sizeof(WCHAR));
    return 1;
}

void ReadOsVersion()
{
    ZeroMemory(&OsVersion, sizeof(OsVersion));
    // The short structure size is asked for first, as older systems refuse the extended one; only
    // NT above version 4 is asked again with the full size.
    OsVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW((OSVERSIONINFOW*)&OsVersion))
        return;
    // Set before the second call: the platform and version numbers are already known, whatever
    // that call returns.
    OsVersionRead = true;
    if (OsVersion.dwPlatformId == VER_PLATFORM_WIN32_NT && OsVersion.dwMajorVersion > 4) {
        OsVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        GetVersionExW((OSVERSIONINFOW*)&OsVersion);
    }
}

// A version that cannot be read counts as the NT family.
int IsWinNT()
{
    if (!OsVersionRead)
        ReadOsVersion();
    if (!OsVersionRead)
        return 1;
    return OsVersion.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS;
}

LONG GetDeviceCount()
{
    return ConnectedDeviceCount;
}
