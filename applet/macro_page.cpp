// The macro page, which exists while the type-3 device page does.  An empty
// page for now: it holds no macros, so saving them always succeeds.
#include <windows.h>

#include "applet.h"
#include "resource_ids.h"

namespace {

HWND MacroPage;

INT_PTR CALLBACK MacroPageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG) {
        if (EnableThemeDialogTextureAddress)
            EnableThemeDialogTextureAddress(page, 6);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

HWND CreateMacroPage(HWND parent)
{
    if (MacroPage)
        return MacroPage;
    MacroPage = CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(IDD_MACRO_PAGE), parent, MacroPageProc, 0);
    PlacePage(MacroPage);
    return MacroPage;
}

int SaveAllMacros()
{
    return MacroPage != nullptr;
}

void ResetMacroPage()
{
    MacroPage = nullptr;
}
