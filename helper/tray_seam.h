// The shell and process calls behind the tray icon and its menu.  The shipped
// helper links tray_shell.cpp, which makes the calls and nothing else; a test
// build of the helper links a form that also writes down what was asked,
// since no other process can read the tray's tooltips or the helper's menu.
#ifndef KESTRIN_TRAY_SEAM_H
#define KESTRIN_TRAY_SEAM_H

#include <windows.h>
#include <shellapi.h>

// Shell_NotifyIcon.
BOOL TrayNotifyIcon(DWORD action, NOTIFYICONDATAW* data);

// TrackPopupMenu with these flags; its result.
UINT TrayTrackMenu(HMENU menu, UINT flags, int x, int y, HWND owner);

// Starts the command line as a plain process without waiting for it or
// keeping its handles; 0 when it could not be started.
BOOL TrayStartProcess(WCHAR* commandLine);

// The shell opens the file with its default verb, shown restored.
void TrayOpenDocument(HWND owner, const WCHAR* file, const WCHAR* folder);

#endif
