// The test form of the helper's platform seam.  It behaves like Windows where
// Wine cannot: the process snapshot starts with process 0 ("[System
// Process]"); a window of the class KESTRIN_TEST_ORPHAN_CLASS belongs to no
// process (process id 0, as Windows gives for a window whose process is
// gone); and the 16-bit task enumeration reports the tasks listed in the
// environment variable KESTRIN_TEST_WOW_TASKS ("file;file;..."), or is not
// available at all when the variable is not set; the clock reads
// KESTRIN_TEST_CLOCK_MAPPING's time when a test made it, else GetTickCount.
#include "platform_seam.h"

#include <tlhelp32.h>
#include <stdlib.h>
#include <string.h>

#include "platform_fake.h"

int SeamWalkProcesses(ProcessVisitor visit, void* context)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    if (!visit(0, L"[System Process]", context)) {
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (visit(entry.th32ProcessID, entry.szExeFile, context))
                break;
        }
    }
    CloseHandle(snapshot);
    return 1;
}

DWORD SeamClock()
{
    static volatile LONG* setTime;
    static int looked;
    if (!looked) {
        looked = 1;
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, KESTRIN_TEST_CLOCK_MAPPING);
        if (mapping)
            setTime = (volatile LONG*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(LONG));
    }
    return setTime ? (DWORD)*setTime : GetTickCount();
}

DWORD SeamWindowProcessId(HWND window)
{
    WCHAR className[64];
    if (GetClassNameW(window, className, 64) > 0 && lstrcmpW(className, KESTRIN_TEST_ORPHAN_CLASS) == 0)
        return 0;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

namespace {

INT WINAPI FakeEnumTaskWOWEx(DWORD, TASKENUMPROCEX callback, LPARAM context)
{
    char tasks[1024];
    DWORD n = GetEnvironmentVariableA(KESTRIN_TEST_WOW_TASKS_VARIABLE, tasks, sizeof(tasks));
    if (n == 0 || n >= sizeof(tasks))
        return 0;
    int count = 0;
    WORD task = 1;
    for (char* file = strtok(tasks, ";"); file; file = strtok(nullptr, ";")) {
        count++;
        char module[16] = "MODULE";
        if (callback(GetCurrentThreadId(), task, task, module, file, context))
            break;
        task++;
    }
    return count;
}

}  // namespace

VDMENUMTASKWOWEXPROC SeamLookUpWowTaskEnumerator()
{
    char probe[4];
    if (GetEnvironmentVariableA(KESTRIN_TEST_WOW_TASKS_VARIABLE, probe, sizeof(probe)) == 0 &&
        GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return nullptr;
    return FakeEnumTaskWOWEx;
}
