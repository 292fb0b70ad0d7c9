#include "tray.h"

#include "helper.h"
#include "helper_icons.h"
#include "devicetable.h"
#include "install.h"
#include "kestrin_types.h"
#include "procutil.h"
#include "resource_ids.h"
#include "textutil.h"
#include "tray_seam.h"

// The notification-icon record in its full form, balloon fields included.
static_assert(sizeof(NOTIFYICONDATAW) == 956, "NOTIFYICONDATAW is not the 956-byte form");

namespace {

const int kTooltipChars = 63;   // the record's 64 characters, terminator included
const int kBalloonChars = 255;

HMENU  TrayMenu;
// The item data of the owner-drawn items of TrayMenu, freed with it.
HANDLE ItemStore;
HFONT  HeaderFont;
COLORREF HighlightTextColour;
COLORREF HighlightBackColour;

// One update while the engine was unconfirmed kept the icon as it was; the
// next such update shows the unconfirmed icon.
int UnconfirmedIconKept;

// The menu is open (inside TrackPopupMenu); builds wait until it closes.
int   MenuOpen;
int   BuildPending;
DWORD PendingProcessId;
WCHAR PendingAppName[HELPER_APP_NAME_CHARS];

// Built at the first use and kept.
WCHAR ConfigureCommandLine[KESTRIN_PATH_CAPACITY + 32];
WCHAR HelpFolder[KESTRIN_PATH_CAPACITY];

// A tray text cut to capacity - 1 characters: longer texts end in "...".
void CopyCutText(WCHAR* field, const WCHAR* text, size_t capacity)
{
    if (WideLength(text) < capacity) {
        CopyWideBounded(field, text, capacity);
        return;
    }
    CopyWideBounded(field, text, capacity - 3);
    AppendWideBounded(field, L"...", capacity);
}

UINT IconForDeviceCount(LONG count)
{
    if (count <= 0)
        return IDI_TRAY_NO_CONTROLLER;
    if (count >= 5)
        return IDI_TRAY_MANY_CONTROLLERS;
    return IDI_TRAY_ONE_CONTROLLER + (UINT)(count - 1);
}

// Item data in the item store: the record and a copy of its text.  None
// when the store has no room.
OwnerDrawItem* NewOwnerDrawItem(const WCHAR* text, HICON icon, HFONT font)
{
    if (ItemStore == nullptr)
        return nullptr;
    size_t length = WideLength(text);
    OwnerDrawItem* item = (OwnerDrawItem*)HeapAlloc(ItemStore, 0,
        sizeof(OwnerDrawItem) + (length + 1) * sizeof(WCHAR));
    if (item == nullptr)
        return nullptr;
    item->text = (WCHAR*)(item + 1);
    CopyWideBounded(item->text, text, length + 1);
    item->icon = icon;
    item->font = font;
    return item;
}

void AppendOwnerDrawItem(UINT flags, UINT commandId, const WCHAR* text, HICON icon, HFONT font)
{
    OwnerDrawItem* item = NewOwnerDrawItem(text, icon, font);
    if (item != nullptr)
        AppendMenuW(TrayMenu, flags | MF_OWNERDRAW, commandId, (const WCHAR*)item);
    else
        AppendMenuW(TrayMenu, flags | MF_STRING, commandId, text);
}

// A choice made in the open menu holds in the build that waited for the
// menu: the device's slot takes the chosen entry as its current selection,
// as the engine's answer to the choice will report it.
void KeepMenuChoice(UINT commandId)
{
    uint32_t index = 0;
    uint32_t device = 0;
    if (!GetMenuEntry(commandId, &index, &device))
        return;
    const uint16_t unit = DeviceKeyUnit(device);
    const uint16_t type = DeviceKeyType(device);
    int slot = DeviceTableIndex(unit, type);
    if (slot < 0 || !DeviceTable[slot].connected)
        return;
    OnDeviceState((uint16_t)index, unit, type);
}

int BuildConfigureCommandLine()
{
    if (ConfigureCommandLine[0] != 0)
        return 1;
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    const bool nt = IsWinNT() != 0;
    UINT length = nt ? GetSystemDirectoryW(folder, KESTRIN_PATH_CAPACITY)
                     : GetWindowsDirectoryW(folder, KESTRIN_PATH_CAPACITY);
    if (length == 0 || length >= KESTRIN_PATH_CAPACITY)
        return 0;
    WCHAR line[ARRAYSIZE(ConfigureCommandLine)] = L"";
    // The NT family's Control Panel finds the applet by its name, the 9x
    // family's only by its file.
    int result = nt ? AppendWideBounded(line, L"\"", ARRAYSIZE(line)) : TEXT_FITTED;
    if (result == TEXT_FITTED)
        result = AppendWideBounded(line, folder, ARRAYSIZE(line));
    if (result == TEXT_FITTED)
        result = AppendWideBounded(line, nt ? L"\\control.exe\" velmorakestrin"
                                            : L"\\control.exe " APPLET_FILE_NAME, ARRAYSIZE(line));
    if (result != TEXT_FITTED)
        return 0;
    CopyWideBounded(ConfigureCommandLine, line, ARRAYSIZE(ConfigureCommandLine));
    return 1;
}

void StartConfigurationApplet()
{
    if (!BuildConfigureCommandLine())
        return;
    // CreateProcess may write into the line it is given.
    WCHAR line[ARRAYSIZE(ConfigureCommandLine)];
    CopyWideBounded(line, ConfigureCommandLine, ARRAYSIZE(line));
    TrayStartProcess(line);
}

void OpenHelpFile(HWND window)
{
    if (HelpFolder[0] == 0) {
        WCHAR folder[KESTRIN_PATH_CAPACITY];
        UINT length = GetSystemDirectoryW(folder, KESTRIN_PATH_CAPACITY);
        if (length == 0 || length >= KESTRIN_PATH_CAPACITY ||
            AppendWideBounded(folder, L"\\" HELP_FILE_NAME, KESTRIN_PATH_CAPACITY) != TEXT_FITTED)
            return;
        CopyWideBounded(HelpFolder, folder, KESTRIN_PATH_CAPACITY);
    }
    TrayOpenDocument(window, HELP_FILE_NAME, HelpFolder);
}

}  // namespace

HICON LoadTrayIcon(UINT id)
{
    static HICON icons[IDI_MENU_CONFIGURE - IDI_TRAY_ONE_CONTROLLER + 1];
    if (id < IDI_TRAY_ONE_CONTROLLER || id > IDI_MENU_CONFIGURE)
        return nullptr;
    HICON& icon = icons[id - IDI_TRAY_ONE_CONTROLLER];
    if (icon == nullptr)
        icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                 LR_DEFAULTCOLOR);
    return icon;
}

void UpdateTrayIcon(HWND window, DWORD action, const WCHAR* tooltip)
{
    if (TrayIconHidden)
        return;
    UINT icon = 0;
    if (EngineConfirmed) {
        UnconfirmedIconKept = 0;
        icon = IconForDeviceCount(ConnectedDeviceCount);
    } else if (action == NIM_ADD || UnconfirmedIconKept) {
        icon = IDI_TRAY_ENGINE_UNCONFIRMED;
    } else {
        // The engine may only be busy with what it was just asked: keep the
        // icon once.
        UnconfirmedIconKept = 1;
    }

    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE;
    data.uCallbackMessage = UM_TRAY_CALLBACK;
    if (icon != 0) {
        data.uFlags |= NIF_ICON;
        data.hIcon = LoadTrayIcon(icon);
    }
    if (tooltip != nullptr) {
        data.uFlags |= NIF_TIP;
        CopyCutText(data.szTip, tooltip, kTooltipChars + 1);
    }
    TrayNotifyIcon(action, &data);
}

void SetTrayIconHidden(HWND window, int hide)
{
    hide = hide ? 1 : 0;
    if (hide == TrayIconHidden)
        return;
    if (hide) {
        UpdateTrayIcon(window, NIM_DELETE, nullptr);
        TrayIconHidden = 1;
    } else {
        TrayIconHidden = 0;
        UpdateTrayIcon(window, NIM_ADD, L"");
    }
}

void ShowBalloon(HWND window, const WCHAR* text)
{
    if (TrayIconHidden)
        return;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_INFO;
    CopyCutText(data.szInfo, text, kBalloonChars + 1);
    data.szInfoTitle[0] = 0;
    data.dwInfoFlags = NIIF_NONE;
    data.uTimeout = 15000;
    TrayNotifyIcon(NIM_MODIFY, &data);
}

void RefreshTrayTooltip(HWND window)
{
    // Room for a whole resource text: UpdateTrayIcon cuts it as tooltips
    // are cut.
    WCHAR tip[256];
    if (ConnectedDeviceCount == 0) {
        LoadHelperString(IDS_TOOLTIP_NO_DEVICE, tip, ARRAYSIZE(tip));
    } else {
        // "Notepad.exe - ...": the name as a user reads it, then the suffix.
        WCHAR suffix[kTooltipChars + 1];
        CopyWideBounded(tip, CurrentAppName, kTooltipChars + 1);
        if (tip[0] != 0)
            CharLowerW(tip + 1);
        LoadHelperString(IDS_TOOLTIP_APP_SUFFIX, suffix, ARRAYSIZE(suffix));
        AppendWideBounded(tip, suffix, kTooltipChars + 1);
    }
    UpdateTrayIcon(window, NIM_MODIFY, tip);
}

int ReadOemSetupFlag()
{
    return RegistryFlagIsSet(VALUE_OEM_SETUP);
}

int ReadHideTrayIconFlag()
{
    return RegistryFlagIsSet(VALUE_HIDE_TRAY_ICON);
}

void SetOemMode(int on)
{
    if (on)
        OemMode = 1;
}

void BeginTrayMenu()
{
    // The menu first: its items point into the store.
    if (TrayMenu != nullptr)
        DestroyMenu(TrayMenu);
    if (ItemStore != nullptr)
        HeapDestroy(ItemStore);
    TrayMenu = CreatePopupMenu();
    ItemStore = HeapCreate(HEAP_NO_SERIALIZE, 1024, 0);
    HighlightTextColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    HighlightBackColour = GetSysColor(COLOR_HIGHLIGHT);
    if (HeaderFont == nullptr)
        HeaderFont = CreateGuiFont(GUI_FONT_BOLD);
}

void AppendTrayMenuHeader(const WCHAR* text)
{
    AppendOwnerDrawItem(MF_DISABLED, 0, text, nullptr, HeaderFont);
}

void AppendTrayMenuEntry(UINT commandId, const WCHAR* text)
{
    AppendMenuW(TrayMenu, MF_STRING, commandId, text);
}

void RemoveTrayMenuEntry(UINT commandId)
{
    DeleteMenu(TrayMenu, commandId, MF_BYCOMMAND);
}

void AppendTrayMenuSeparator()
{
    AppendMenuW(TrayMenu, MF_SEPARATOR, 0, nullptr);
}

void FinishTrayMenu()
{
    WCHAR text[128];
    LoadHelperString(IDS_MENU_CONFIGURE, text, ARRAYSIZE(text));
    AppendOwnerDrawItem(0, COMMAND_CONFIGURE, text, LoadTrayIcon(IDI_MENU_CONFIGURE), nullptr);
}

void CheckTrayMenuEntry(UINT commandId, int checked)
{
    CheckMenuItem(TrayMenu, commandId, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

int DeferTrayMenuBuild(DWORD processId, const WCHAR* appName)
{
    if (!MenuOpen)
        return 0;
    BuildPending = 1;
    PendingProcessId = processId;
    CopyWideBounded(PendingAppName, appName, HELPER_APP_NAME_CHARS);
    return 1;
}

void ShowTrayMenu(HWND window)
{
    // The menu's own message loop dispatches the helper's messages, a
    // second click on the icon among them.
    if (TrayMenu == nullptr || MenuOpen)
        return;
    POINT at;
    GetCursorPos(&at);
    SetForegroundWindow(window);
    MenuOpen = 1;
    UINT chosen = TrayTrackMenu(TrayMenu, TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_RETURNCMD,
                                at.x, at.y, window);
    MenuOpen = 0;
    PostMessageW(window, WM_NULL, 0, 0);

    // The command reaches the window before a build that waited for the
    // menu, so that it means the entry the user saw.
    if (chosen != 0) {
        if (BuildPending)
            KeepMenuChoice(chosen);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
    if (BuildPending) {
        BuildPending = 0;
        WCHAR appName[HELPER_APP_NAME_CHARS];
        CopyWideBounded(appName, PendingAppName, HELPER_APP_NAME_CHARS);
        BuildTrayMenu(PendingProcessId, appName);
    }
}

void MeasureMenuItem(HWND window, MEASUREITEMSTRUCT* measure)
{
    if (measure->CtlType != ODT_MENU || measure->itemData == 0)
        return;
    const OwnerDrawItem* item = (const OwnerDrawItem*)measure->itemData;
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    HGDIOBJ previous = item->font != nullptr ? SelectObject(dc, item->font) : nullptr;
    SIZE extent = {};
    GetTextExtentPoint32W(dc, item->text, (int)WideLength(item->text), &extent);
    if (previous != nullptr)
        SelectObject(dc, previous);
    ReleaseDC(window, dc);
    measure->itemWidth = (UINT)extent.cx;
    measure->itemHeight = (UINT)extent.cy + 4;
}

void DrawMenuItem(const DRAWITEMSTRUCT* draw)
{
    if (draw->CtlType != ODT_MENU || draw->itemData == 0)
        return;
    const OwnerDrawItem* item = (const OwnerDrawItem*)draw->itemData;
    HDC dc = draw->hDC;
    const bool highlighted = (draw->itemState & ODS_SELECTED) != 0 &&
                             (draw->itemState & (ODS_DISABLED | ODS_GRAYED)) == 0;
    COLORREF previousText = 0;
    COLORREF previousBack = 0;
    if (highlighted) {
        previousText = SetTextColor(dc, HighlightTextColour);
        previousBack = SetBkColor(dc, HighlightBackColour);
    }
    HGDIOBJ previousFont = item->font != nullptr ? SelectObject(dc, item->font) : nullptr;

    const RECT& box = draw->rcItem;
    ExtTextOutW(dc, box.left + GetSystemMetrics(SM_CXMENUCHECK) + 4, box.top + 2, ETO_OPAQUE, &box,
                item->text, (UINT)WideLength(item->text), nullptr);
    if (item->icon != nullptr)
        DrawIconEx(dc, box.left, box.top + 1, item->icon, 16, 16, 0, nullptr, DI_NORMAL);

    if (previousFont != nullptr)
        SelectObject(dc, previousFont);
    if (highlighted) {
        SetTextColor(dc, previousText);
        SetBkColor(dc, previousBack);
    }
}

void OnTrayCallback(HWND window, LPARAM lParam)
{
    if (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP)
        ShowTrayMenu(window);
}

void OnTrayCommand(HWND window, UINT commandId)
{
    switch (commandId) {
    case COMMAND_END:
        PostQuitMessage(0);
        break;
    case COMMAND_HELP:
        OpenHelpFile(window);
        break;
    case COMMAND_CONFIGURE:
        StartConfigurationApplet();
        break;
    default:
        SelectMenuEntry(commandId);
        break;
    }
}
