// The library's load and unload, the Control Panel entry, the debug entry,
// and the machine-wide guard that lets one configuration dialog open at a
// time.
#include <windows.h>
#include <commctrl.h>
#include <cpl.h>

#include "applet.h"
#include "install.h"
#include "resource_ids.h"
#include "textutil.h"

HMODULE AppletModule;
HMODULE ResourceLibrary;
EnableThemeDialogTextureProc EnableThemeDialogTextureAddress;
static HMODULE UxTheme;

// The guard: a named mutex that exists while a dialog is open anywhere on
// the machine.  Unlike a counter in shared memory, no other program can
// change it, and it goes away with a host that dies with the dialog open.
#define DIALOG_GUARD_NAME L"VLQ Kestrin Configuration Dialog"

static HANDLE TakeDialogGuard()
{
    // Machine-wide on the NT family, where each session has its own names.
    const WCHAR* name = (GetVersion() & 0x80000000u) ? DIALOG_GUARD_NAME : L"Global\\" DIALOG_GUARD_NAME;
    HANDLE guard = CreateMutexW(nullptr, FALSE, name);
    if (!guard)
        return nullptr;              // no access: another session's dialog holds it
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(guard);
        return nullptr;
    }
    return guard;
}

int ShowConfigurationDialog(HWND parent)
{
    HANDLE guard = TakeDialogGuard();
    if (!guard)
        return 0;
    INITCOMMONCONTROLSEX controls = { sizeof controls, 0x3FFF };
    InitCommonControlsEx(&controls);
    DialogBoxParamW(ResourceLibrary, MAKEINTRESOURCEW(IDD_CONFIGURATION), parent, MainDialogProc, 0);
    ResetDialogState();
    CloseHandle(guard);
    return 0;
}

static LONG OnCplInquire(CPLINFO* info)
{
    if (info) {
        info->idIcon = 112;
        info->idName = 0;
        info->idInfo = 0;
        info->lData = 0;
    }
    return 0;
}

static LONG OnCplNewInquire(NEWCPLINFOW* info)
{
    if (!info)
        return 0;
    ZeroMemory(info, sizeof *info);
    info->dwSize = sizeof *info;
    info->hIcon = LoadIconW(AppletModule, MAKEINTRESOURCEW(112));
    LoadStringW(ResourceLibrary, IDS_APPLET_NAME, info->szName, 32);
    LoadStringW(ResourceLibrary, IDS_APPLET_DESCRIPTION, info->szInfo, 64);
    return 0;
}

static_assert(sizeof(NEWCPLINFOW) == 468, "the wide NEWCPLINFO the host expects");

extern "C" LONG APIENTRY CPlApplet(HWND hwndCPl, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    (void)lParam1;
    switch (message) {
    case CPL_INIT:       return 1;
    case CPL_GETCOUNT:   return 1;
    case CPL_INQUIRE:    return OnCplInquire((CPLINFO*)lParam2);
    case CPL_NEWINQUIRE: return OnCplNewInquire((NEWCPLINFOW*)lParam2);
    case CPL_DBLCLK:     ShowConfigurationDialog(hwndCPl); return 0;
    // Handled: a host that gets 0 here sends CPL_DBLCLK as well, and the
    // dialog would open a second time.
    case CPL_STARTWPARMSW: ShowConfigurationDialog(hwndCPl); return 1;
    }
    return 0;
}

extern "C" int DebugEntryPoint()
{
    ShowConfigurationDialog(nullptr);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        AppletModule = instance;
        ResourceLibrary = LoadResourceLibrary(instance);
        if (!ResourceLibrary)
            return FALSE;
        UxTheme = LoadLibraryW(L"UXTHEME.DLL");
        if (UxTheme)
            EnableThemeDialogTextureAddress =
                (EnableThemeDialogTextureProc)(void*)GetProcAddress(UxTheme, "EnableThemeDialogTexture");
    } else if (reason == DLL_PROCESS_DETACH) {
        FreeResourceLibrary(ResourceLibrary);
        ResourceLibrary = nullptr;
        if (UxTheme)
            FreeLibrary(UxTheme);
        UxTheme = nullptr;
        EnableThemeDialogTextureAddress = nullptr;
    }
    return TRUE;
}
