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

// The page lists no macros yet: there is no combo, and no item to read.
struct MacroListItem {
    WCHAR name[32];
    WCHAR fileName[32];
    int   groups;
};

HWND GetMacroCombo()
{
    return nullptr;
}

const WCHAR* MacroListItemName(const MacroListItem* item) { return item ? item->name : L""; }
const WCHAR* MacroListItemFileName(const MacroListItem* item) { return item ? item->fileName : L""; }
int MacroListItemHasGroups(const MacroListItem* item) { return item ? item->groups > 1 : 0; }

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
