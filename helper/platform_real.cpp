#include "platform_seam.h"

#include <tlhelp32.h>

int SeamWalkProcesses(ProcessVisitor visit, void* context)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (visit(entry.th32ProcessID, entry.szExeFile, context))
            break;
    }
    CloseHandle(snapshot);
    return 1;
}

DWORD SeamClock()
{
    return GetTickCount();
}

DWORD SeamWindowProcessId(HWND window)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

VDMENUMTASKWOWEXPROC SeamLookUpWowTaskEnumerator()
{
    HMODULE library = LoadLibraryW(L"VDMDBG.DLL");
    if (library == nullptr)
        return nullptr;
    VDMENUMTASKWOWEXPROC enumerate =
        (VDMENUMTASKWOWEXPROC)(void*)GetProcAddress(library, "VDMEnumTaskWOWEx");
    // On success the library stays loaded, because the returned pointer leads into it.
    if (enumerate == nullptr)
        FreeLibrary(library);
    return enumerate;
}
