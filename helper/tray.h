// The helper's notification-area icon, its tooltip and balloon, the settings
// menu that the selection fills, and the registry switches that hide the icon.
#ifndef KESTRIN_TRAY_H
#define KESTRIN_TRAY_H

#include <windows.h>
#include <shellapi.h>
#include <stdint.h>

// Window commands.
enum {
    COMMAND_HELP      = 10,
    COMMAND_END       = 20,
    COMMAND_CONFIGURE = 30
};

// Item data of an owner-drawn menu item.  It lives in the menu's item store,
// which goes with the menu it was built for.
struct OwnerDrawItem {
    WCHAR* text;
    HICON  icon;   // 16 x 16, or none
    HFONT  font;   // none: the menu's font
};

void UpdateTrayIcon(HWND window, DWORD action, const WCHAR* tooltip);
void SetTrayIconHidden(HWND window, int hide);
void ShowBalloon(HWND window, const WCHAR* text);
// The tooltip after a device message: the application in front, or the
// no-controller text.
void RefreshTrayTooltip(HWND window);

// One of the helper's own icons (helper_icons.h) at the small-icon size,
// loaded once and kept; none when it is missing.
HICON LoadTrayIcon(UINT id);

int  ReadOemSetupFlag();
int  ReadHideTrayIconFlag();
void SetOemMode(int on);

// The menu as the selection builds it: a new empty menu, then per device a
// header, its entries and a separator, then the tail.
void BeginTrayMenu();
void AppendTrayMenuHeader(const WCHAR* text);
void AppendTrayMenuEntry(UINT commandId, const WCHAR* text);
void RemoveTrayMenuEntry(UINT commandId);
void AppendTrayMenuSeparator();
void FinishTrayMenu();
void CheckTrayMenuEntry(UINT commandId, int checked);

// While the menu is open it must not be rebuilt: its items draw from the
// item store a build replaces.  1 when the menu is open; the build is then
// remembered (the latest request wins) and made as soon as the menu closes.
int DeferTrayMenuBuild(DWORD processId, const WCHAR* appName);

void ShowTrayMenu(HWND window);
// WM_MEASUREITEM and WM_DRAWITEM of the owner-drawn menu items.
void MeasureMenuItem(HWND window, MEASUREITEMSTRUCT* item);
void DrawMenuItem(const DRAWITEMSTRUCT* item);

// UM_TRAY_CALLBACK and WM_COMMAND of the helper window.
void OnTrayCallback(HWND window, LPARAM lParam);
void OnTrayCommand(HWND window, UINT commandId);

#endif
