// The device pages, one per attached device type.  Empty pages for now: the
// dialog shows a tab for each and asks them to store their edits before a
// save; a report of the page's device brings its tab to the front.
#include <windows.h>

#include "action_panels.h"
#include "applet.h"
#include "resource_ids.h"

namespace {

INT_PTR CALLBACK DevicePageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(page, DWLP_USER, lParam);   // the page's device type
        if (EnableThemeDialogTextureAddress)
            EnableThemeDialogTextureAddress(page, 6);
        return TRUE;
    case UM_DEVICE_REPORT:
        PostMessageW(GetParent(page), UM_SHOW_DEVICE_TAB, GetWindowLongPtrW(page, DWLP_USER), 0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

HWND CreateDevicePage(HWND parent, uint16_t nType)
{
    if (nType < 1 || nType > 4)
        return nullptr;
    UINT templateId = nType <= 2 ? IDD_DEVICE_PAGE : IDD_DEVICE_PAGE_15;
    HWND page = CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(templateId), parent,
                                   DevicePageProc, nType);
    PlacePage(page);
    return page;
}

// No page holds action panels yet: a change in one is nowhere to note.
void NoteActionPanelEdit(HWND)
{
}

void FlushPendingEdits(HWND)
{
}

void ResetDevicePages()
{
}
