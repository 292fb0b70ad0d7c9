// The ConfigurationDialog: start-up (preferences, device table, pages), the
// tab control over the pages, the timer that adds pages for newly attached
// device types, the dirty state, saving and closing, the raw-report
// subscription, and the end of every message box and file dialog when
// another program asks the dialog to quit.
#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>
#include <commdlg.h>

#include "applet.h"
#include "devicetable.h"
#include "install.h"
#include "kestrin_types.h"
#include "messages.h"
#include "prefs.h"
#include "resource_ids.h"
#include "textutil.h"

int FactoryToolsEnabled;
HWND DialogWindow;
PageTableEntry PageTable[PAGE_TABLE_SIZE];
int FirstPaintDone;

namespace {

#define DEVICE_TIMER_ID  1
#define DEVICE_TIMER_MS  3000

HWND DevicePages[5];          // by device type 1 to 4
HWND MacroPageWindow;
HWND AboutPageWindow;
int CurrentPage = -1;
int SettingsDirty = 1;
int QuitRequested;
int Subscribed;

HWND Tabs() { return GetDlgItem(DialogWindow, IDC_PAGE_TABS); }

void SetDirtyState(HWND dialog, int dirty)
{
    if (dirty == SettingsDirty)
        return;
    SettingsDirty = dirty;
    EnableWindow(GetDlgItem(dialog, IDC_APPLY), dirty);
    EnableWindow(GetDlgItem(dialog, IDC_CANCEL), dirty);
    WCHAR text[64];
    LoadAppletString(dirty ? IDS_OK_DIRTY : IDS_OK_CLEAN, text, 64);
    SetDlgItemTextW(dialog, IDC_OK, text);
}

// A missing file may be replaced by an empty one, as may one too short for
// its header.  Anything else that does not load is kept as the backup first,
// so that no user's settings are lost; when that fails nothing is written.
int LoadPrefsOrDefault(LPCWSTR path)
{
    int loaded = LoadPrefsFile(path);
    if (loaded == PREFS_LOADED)
        return 1;
    DWORD attributes = GetFileAttributesW(path);
    DWORD error = GetLastError();
    int missing = attributes == INVALID_FILE_ATTRIBUTES
               && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (!missing && loaded != PREFS_TOO_SHORT && !KeepBadPrefsFile(path))
        return 0;
    WriteEmptyPrefsFile(path);
    return LoadPrefsFile(path) == PREFS_LOADED;
}

void BuildPageTable()
{
    ZeroMemory(PageTable, sizeof PageTable);
    const PageTableEntry order[PAGE_TABLE_SIZE] = {
        { DevicePages[4], IDS_DEVICE_TYPE_MAX2, 4 },
        { DevicePages[3], IDS_DEVICE_TYPE_MAX2, 3 },
        { DevicePages[2], IDS_DEVICE_TYPE_MAX, 2 },
        { DevicePages[1], IDS_DEVICE_TYPE_SPRINT, 1 },
        { MacroPageWindow, IDS_TAB_MACROS, 0 },
        { AboutPageWindow, IDS_TAB_ABOUT, 0 },
    };
    int n = 0;
    for (const PageTableEntry& e : order)
        if (e.window)
            PageTable[n++] = e;
}

int FillTabControl(HWND tabs)
{
    for (int i = 0; i < PAGE_TABLE_SIZE; i++) {
        if (!PageTable[i].window)
            continue;
        WCHAR label[21];
        LoadAppletString(PageTable[i].labelId, label, 21);
        // The page carries its label too, for tools that read windows.
        SetWindowTextW(PageTable[i].window, label);
        TCITEMW item = {};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = label;
        item.iImage = -1;
        if (SendMessageW(tabs, TCM_INSERTITEMW, i, (LPARAM)&item) < 0)
            return 0;
    }
    // The display area below the tabs is known once they are in.
    for (int i = 0; i < PAGE_TABLE_SIZE; i++)
        PlacePage(PageTable[i].window);
    return 1;
}

void SelectPage(int index)
{
    if (index < 0 || index >= PAGE_TABLE_SIZE || !PageTable[index].window)
        return;
    TabCtrl_SetCurSel(Tabs(), index);
    if (CurrentPage == -1) {
        for (int i = 0; i < PAGE_TABLE_SIZE; i++)
            if (PageTable[i].window)
                ShowWindow(PageTable[i].window, i == index ? SW_SHOW : SW_HIDE);
    } else if (CurrentPage != index) {
        if (PageTable[CurrentPage].window)
            ShowWindow(PageTable[CurrentPage].window, SW_HIDE);
        ShowWindow(PageTable[index].window, SW_SHOW);
    }
    CurrentPage = index;
}

int FirstEntryOfType(uint16_t nType)
{
    for (int i = 0; i < PAGE_TABLE_SIZE; i++)
        if (PageTable[i].window && PageTable[i].nType == nType)
            return i;
    return -1;
}

int CreateMissingDevicePage(HWND dialog, uint16_t nType)
{
    if (DevicePages[nType] || !GetDevicePath(1, nType))
        return 0;
    DevicePages[nType] = CreateDevicePage(dialog, nType);
    return DevicePages[nType] != nullptr;
}

INT_PTR OnInitMainDialog(HWND dialog)
{
    if (DialogWindow)
        return TRUE;
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    if (!BuildPrefsPath() || !LoadPrefsOrDefault(PrefsPath))
        EndDialog(dialog, 0);        // closes once this returns, without a word

    DialogWindow = dialog;
    FactoryToolsEnabled = RegistryFlagIsSet(VALUE_FACTORY_TOOLS);
    ReloadDeviceTable();
    SetDirtyState(dialog, 0);

    const uint16_t creationOrder[] = { 3, 2, 1, 4 };
    for (uint16_t t : creationOrder)
        CreateMissingDevicePage(dialog, t);
    if (DevicePages[3])
        MacroPageWindow = CreateMacroPage(dialog);
    AboutPageWindow = CreateAboutPage(dialog);

    BuildPageTable();
    FillTabControl(Tabs());

    HWND banner = GetDlgItem(dialog, IDC_BANNER);
    ShowWindow(banner, SW_HIDE);
    SavedBannerProc = (WNDPROC)SetWindowLongPtrW(banner, GWLP_WNDPROC, (LONG_PTR)BannerProc);

    SelectPage(0);
    SetTimer(dialog, DEVICE_TIMER_ID, DEVICE_TIMER_MS, nullptr);
    return TRUE;
}

void OnDeviceTimer(HWND dialog)
{
    ResetDeviceTable();
    ReloadDeviceTable();
    int added = 0;
    uint16_t lastAdded = 0;
    const uint16_t order[] = { 4, 3, 2, 1 };
    for (uint16_t t : order)
        if (CreateMissingDevicePage(dialog, t)) {
            added = 1;
            lastAdded = t;
        }
    if (!MacroPageWindow && DevicePages[3]) {
        MacroPageWindow = CreateMacroPage(dialog);
        if (MacroPageWindow)
            added = 1;
    }
    if (!added)
        return;
    TabCtrl_DeleteAllItems(Tabs());
    BuildPageTable();
    FillTabControl(Tabs());
    // The rebuilt tabs show the selected page alone.
    CurrentPage = -1;
    int select = FirstEntryOfType(lastAdded);
    SelectPage(select >= 0 ? select : 0);
}

// Both save steps run and the helper is told in any case; a failed write
// keeps the dialog open with its changes pending.
void SaveAndAnnounce(HWND dialog, int close)
{
    for (int t = 1; t <= 4; t++)
        if (DevicePages[t])
            FlushPendingEdits(DevicePages[t]);
    int macrosSaved = !MacroPageWindow || SaveAllMacros();
    int prefsSaved = SavePrefsFile(PrefsPath);
    SendToHelper(UM_PREFS_CHANGED, 0, 0);
    if (!macrosSaved || !prefsSaved) {
        AppletMessageBoxIds(dialog, IDS_WRITE_FAILED, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
        return;
    }
    SetDirtyState(dialog, 0);
    if (close)
        EndDialog(dialog, 0);
}

void OnMainCommand(HWND dialog, int id)
{
    switch (id) {
    case IDC_OK:     SaveAndAnnounce(dialog, 1); break;
    case IDC_APPLY:  SaveAndAnnounce(dialog, 0); break;
    case IDC_CANCEL: EndDialog(dialog, 0); break;
    }
}

// The answer of a message box or file dialog that changes nothing.
WPARAM NothingChangesAnswer(HWND box)
{
    if (GetDlgItem(box, IDNO))
        return IDNO;
    if (GetDlgItem(box, IDCANCEL))
        return IDCANCEL;
    return IDOK;
}

BOOL CALLBACK EndModalWindow(HWND window, LPARAM)
{
    WCHAR name[16];
    if (window != DialogWindow && IsWindowVisible(window)
        && GetClassNameW(window, name, 16) && lstrcmpW(name, L"#32770") == 0) {
        WPARAM answer = NothingChangesAnswer(window);
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), (LPARAM)GetDlgItem(window, answer));
    }
    return TRUE;
}

// A WM_QUIT sent by another program (the setup utility): nothing is saved.
// A message box or file dialog open at this moment runs its own loop, which
// outlives EndDialog: each is ended with the answer that changes nothing,
// and those that the running command opens afterwards answer at once.
void OnQuitRequest(HWND dialog)
{
    QuitRequested = 1;
    EndDialog(dialog, 0);
    EndMenu();   // a page's open application menu runs its own loop too
    EnumThreadWindows(GetCurrentThreadId(), EndModalWindow, 0);
}

INT_PTR OnDeviceReport(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    uint16_t nType = ReportDeviceType(lParam, wParam);
    int entry = nType ? FirstEntryOfType(nType) : -1;
    if (entry >= 0)
        PostMessageW(PageTable[entry].window, UM_DEVICE_REPORT, wParam, lParam);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, KESTRIN_NOTIFY_HANDLED);
    return TRUE;
}

void OnActivateApp(HWND dialog, BOOL active)
{
    if (active) {
        RequestDeviceReports(dialog);
        Subscribed = 1;
    } else {
        StopDeviceReports();
        Subscribed = 0;
    }
}

void PostToDevicePages(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (int t = 1; t <= 4; t++)
        if (DevicePages[t])
            PostMessageW(DevicePages[t], message, wParam, lParam);
}

}  // namespace

int DialogQuitRequested()
{
    return QuitRequested;
}

void MarkSettingsDirty()
{
    if (DialogWindow)
        PostMessageW(DialogWindow, UM_SETTINGS_CHANGED, 0, 0);
}

void LoadAppletString(UINT id, WCHAR* out, int capacity)
{
    if (capacity <= 0)
        return;
    out[0] = 0;
    if (ResourceLibrary)
        LoadStringW(ResourceLibrary, id, out, capacity);
}

void PlacePage(HWND page)
{
    if (!page || !DialogWindow)
        return;
    HWND tabs = Tabs();
    RECT area;
    GetWindowRect(tabs, &area);
    MapWindowPoints(nullptr, DialogWindow, (POINT*)&area, 2);
    TabCtrl_AdjustRect(tabs, FALSE, &area);
    SetWindowPos(page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

int AppletMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT flags)
{
    if (QuitRequested) {
        UINT buttons = flags & MB_TYPEMASK;
        if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)
            return buttons == MB_YESNO ? IDNO : IDCANCEL;
        return buttons == MB_OK ? IDOK : IDCANCEL;
    }
    return MessageBoxW(owner, text, caption, flags);
}

int AppletMessageBoxIds(HWND owner, UINT textId, UINT captionId, UINT flags)
{
    WCHAR text[512], caption[128];
    LoadAppletString(textId, text, 512);
    LoadAppletString(captionId, caption, 128);
    return AppletMessageBox(owner, text, caption, flags);
}

BOOL AppletGetOpenFileName(OPENFILENAMEW* ofn)
{
    return QuitRequested ? FALSE : GetOpenFileNameW(ofn);
}

BOOL AppletGetSaveFileName(OPENFILENAMEW* ofn)
{
    return QuitRequested ? FALSE : GetSaveFileNameW(ofn);
}

// Everything the dialog and its pages kept is forgotten when a dialog ends,
// so that a second dialog in the same process starts as the first did.
void ResetDialogState()
{
    DialogWindow = nullptr;
    ZeroMemory(DevicePages, sizeof DevicePages);
    MacroPageWindow = nullptr;
    AboutPageWindow = nullptr;
    ZeroMemory(PageTable, sizeof PageTable);
    CurrentPage = -1;
    SettingsDirty = 1;
    QuitRequested = 0;
    Subscribed = 0;
    FirstPaintDone = 0;
    FactoryToolsEnabled = 0;
    ResetAboutPage();
    ResetDevicePages();
    ResetMacroPage();
    ResetDeviceTable();
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (ClassifyReportMessage(message) == REPORT_MESSAGE_NOTIFY)
        return OnDeviceReport(dialog, wParam, lParam);

    switch (message) {
    case WM_INITDIALOG:   return OnInitMainDialog(dialog);
    case WM_COMMAND:      OnMainCommand(dialog, LOWORD(wParam)); return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* header = (const NMHDR*)lParam;
        if (header && header->idFrom == IDC_PAGE_TABS && header->code == TCN_SELCHANGE) {
            SelectPage(TabCtrl_GetCurSel(header->hwndFrom));
            return TRUE;
        }
        return FALSE;
    }
    case WM_TIMER:
        if (wParam == DEVICE_TIMER_ID)
            OnDeviceTimer(dialog);
        return TRUE;
    case WM_ACTIVATEAPP:  OnActivateApp(dialog, (BOOL)wParam); return TRUE;
    case WM_PAINT:
        if (!FirstPaintDone) {
            FirstPaintDone = 1;
            PostMessageW(dialog, UM_FIRST_PAINT, 0, 0);
        }
        return FALSE;
    case WM_QUIT:         OnQuitRequest(dialog); return TRUE;
    case WM_DESTROY:
        KillTimer(dialog, DEVICE_TIMER_ID);
        if (Subscribed)
            StopDeviceReports();
        Subscribed = 0;
        return FALSE;

    case UM_REFRESH_APP_LISTS: PostToDevicePages(UM_RELOAD_APP_LIST, 0, 0); return TRUE;
    case UM_SHOW_DEVICE_TAB: {
        int entry = FirstEntryOfType((uint16_t)wParam);
        if (entry >= 0)
            SelectPage(entry);
        return TRUE;
    }
    case UM_FIRST_PAINT: {
        ComposeBanner(0);
        HWND banner = GetDlgItem(dialog, IDC_BANNER);
        ShowWindow(banner, SW_SHOW);
        InvalidateRect(banner, nullptr, FALSE);
        UpdateWindow(banner);
        return TRUE;
    }
    case UM_NEW_MACRO: {
        int entry = -1;
        for (int i = 0; i < PAGE_TABLE_SIZE; i++)
            if (PageTable[i].window && PageTable[i].window == MacroPageWindow)
                entry = i;
        if (entry >= 0) {
            SelectPage(entry);
            PostMessageW(MacroPageWindow, UM_NEW_MACRO, 0, 0);
        }
        return TRUE;
    }
    case UM_MACROS_CHANGED:
    case UM_MACRO_DELETE_PENDING: PostToDevicePages(message, wParam, lParam); return TRUE;
    case UM_SETTINGS_CHANGED: SetDirtyState(dialog, 1); return TRUE;
    }
    return FALSE;
}
