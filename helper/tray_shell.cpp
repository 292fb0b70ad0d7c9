/*
 * Forwards each tray request to the matching Win32 call and keeps no state; only the process start
 * does more, releasing what it was handed.
 */
#include "tray_seam.h"

BOOL TrayNotifyIcon(DWORD action, NOTIFYICONDATAW* data)
{
    return Shell_NotifyIconW(action, data);
}

UINT TrayTrackMenu(HMENU menu, UINT flags, int x, int y, HWND owner)
{
    return (UINT)TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

BOOL TrayStartProcess(WCHAR* commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return FALSE;
    // Both handles belong to the caller; closing them leaves the new process running.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TRUE;
}

void TrayOpenDocument(HWND owner, const WCHAR* file, const WCHAR* folder)
{
    ShellExecuteW(owner, nullptr, file, nullptr, folder, SW_RESTORE);
}
