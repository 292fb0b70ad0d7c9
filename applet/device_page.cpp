#include "device_page.h"

#include <windowsx.h>

#include "action_panels.h"
#include "applet.h"
#include "kestrin_types.h"
#include "messages.h"
#include "prefs.h"
#include "resource_ids.h"
#include "textutil.h"

namespace {

// ---- the four instances ------------------------------------------------

// Buttons first, then jog back and forward, ring positions -7 to +7, ring
// steps up from -7 to +6 and ring steps down from +7 to -6.
#define KESTRIN_AFTER_BUTTONS \
    0, 1, \
    5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, \
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, \
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, \
    CONTROL_COUNT

const uint16_t kCodesMax[] = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, KESTRIN_AFTER_BUTTONS};
const uint16_t kCodesMax2[] = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, KESTRIN_AFTER_BUTTONS};
const uint16_t kCodesSprint[] = {64, 65, 66, 67, 68, KESTRIN_AFTER_BUTTONS};

const DevicePageVariant kVariants[] = {
    {DEVICE_TYPE_SPRINT, IDD_DEVICE_PAGE,    kCodesSprint, 50, 187, 181, 5,  {4, 6, 21, 35},  0, 0},
    {DEVICE_TYPE_MAX,    IDD_DEVICE_PAGE,    kCodesMax,    58, 187, 121, 13, {12, 14, 29, 43}, 0, 1},
    {DEVICE_TYPE_MAX2,   IDD_DEVICE_PAGE_15, kCodesMax2,   60, 187, 121, 15, {14, 16, 31, 45}, 1, 1},
    {DEVICE_TYPE_4,      IDD_DEVICE_PAGE_15, kCodesMax2,   60, 187, 121, 15, {14, 16, 31, 45}, 1, 1},
};

DevicePageState g_pages[4];

const WCHAR kPageProp[] = L"KestrinDevicePage";

DevicePageState* StateOfWindow(HWND window)
{
    return static_cast<DevicePageState*>(GetPropW(window, kPageProp));
}

bool HasRecord(const DevicePageState* state)
{
    return state->currentRecord >= 0 && state->currentRecord < ProcessAppRecords.count;
}

AppRecord* CurrentRecord(DevicePageState* state)
{
    return HasRecord(state) ? &ProcessAppRecords.records[state->currentRecord] : nullptr;
}

int PositionOrZero(int position) { return position < 0 ? 0 : position; }

uint16_t CodeAt(const DevicePageState* state, int position)
{
    position = PositionOrZero(position);
    if (position >= state->variant->positions)
        position = 0;
    return state->variant->codes[position];
}

// ---- action panels ------------------------------------------------------

struct ActionPanelRow {
    PanelCreate create;
    PanelLoad load;        // null: the panel shows nothing of the record
    PanelStore store;
    PanelShow onShow;      // null: nothing to reset before it is shown
};

const ActionPanelRow kActionPanels[ACTION_CATEGORY_COUNT] = {
    {CreateEmptyPanel,        nullptr,             StoreNone,            nullptr},
    {CreateEmptyPanel,        nullptr,             StoreInnerPosition,   nullptr},
    {CreateModifiersPanel,    LoadModifiers,       StoreModifiers,       ResetModifiers},
    {CreateKeystrokePanel,    LoadKeystroke,       StoreKeystroke,       ResetKeystroke},
    {CreateMouseButtonPanel,  LoadMouseButton,     StoreMouseButton,     ResetMouseButton},
    {CreateMouseWheelPanel,   LoadMouseWheel,      StoreMouseWheel,      ResetMouseWheel},
    {CreateCycleSettingPanel, LoadCycleSetting,    StoreCycleSetting,    ResetCycleSetting},
    {CreateReserved15Panel,   nullptr,             StoreReserved15,      nullptr},
    {CreateMacroPanel,        LoadMacroAssignment, StoreMacroAssignment, FillMacroPanelList},
    {CreateReserved10Panel,   nullptr,             StoreReserved10,      nullptr},
};

bool Offers(const DevicePageVariant* variant, int category)
{
    return (category >= 0 && category <= 6) || (category == 8 && variant->offersMacro);
}

void ShowActionPanel(DevicePageState* state, int category)
{
    for (HWND panel : state->panels)
        if (panel)
            ShowWindow(panel, SW_HIDE);
    int position = 0;
    for (int i = 0; i < state->categoryPositions; ++i)
        if (state->positionCategories[i] == category) {
            position = i;
            break;
        }
    state->shownPosition = position;
    SendDlgItemMessageW(state->page, IDC_CATEGORY_LIST, CB_SETCURSEL, position, 0);
    HWND panel = category >= 0 && category < ACTION_CATEGORY_COUNT ? state->panels[category] : nullptr;
    if (panel) {
        if (kActionPanels[category].onShow)
            kActionPanels[category].onShow(panel);
        ShowWindow(panel, SW_SHOW);
    }
}

// ---- lists ----------------------------------------------------------------

void MakeComboReadOnly(HWND combo)
{
    HWND edit = GetWindow(combo, GW_CHILD);
    if (edit)
        SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
}

HWND FillPageCombo(DevicePageState* state, int listId)
{
    HWND list = GetDlgItem(state->page, listId);
    if (!list)
        return nullptr;
    MakeComboReadOnly(list);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    const DevicePageVariant* v = state->variant;
    if (listId == IDC_CATEGORY_LIST) {
        ZeroMemory(state->positionCategories, sizeof(state->positionCategories));
        state->categoryPositions = 0;
        for (int c = 0; c < ACTION_CATEGORY_COUNT; ++c) {
            if (!Offers(v, c)) {
                state->panels[c] = nullptr;
                continue;
            }
            WCHAR text[64] = {};
            LoadStringW(ResourceLibrary, IDS_CATEGORY_FIRST + c, text, 64);
            LRESULT item = SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)text);
            if (item < 0)
                continue;
            SendMessageW(list, CB_SETITEMDATA, item, 1);
            state->positionCategories[state->categoryPositions++] = c;
            if (!state->panels[c])
                state->panels[c] = kActionPanels[c].create(state->page);
        }
        SendMessageW(list, CB_SETCURSEL, 0, 0);
    } else if (listId == IDC_CONTROL_LIST) {
        for (int i = 0; i < v->positions; ++i) {
            int label = i < v->buttons ? v->buttonLabelFirst + i : 202 + (i - v->buttons);
            int icon = i < v->buttons ? v->buttonIconFirst + i : 136 + (i - v->buttons);
            WCHAR text[64] = {};
            LoadStringW(ResourceLibrary, label, text, 64);
            HICON image = (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, LR_SHARED);
            LRESULT item = SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)text);
            if (item >= 0)
                SendMessageW(list, CB_SETITEMDATA, item, (LPARAM)image);
        }
    } else if (listId == IDC_APP_COMBO) {
        FillAppCombo(&state->combo);
    }
    return list;
}

bool IsSeparatorPosition(const DevicePageVariant* v, int position)
{
    for (int s : v->separators)
        if (s == position)
            return true;
    return false;
}

void DrawPageItem(DevicePageState* state, const DRAWITEMSTRUCT* item)
{
    if ((int)item->itemID < 0)
        return;
    HDC dc = item->hDC;
    bool selected = (item->itemState & ODS_SELECTED) != 0;
    COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const RECT& box = item->rcItem;
    int y = (box.top + box.bottom - metrics.tmHeight) / 2;
    int u = LOWORD(GetDialogBaseUnits()) / 4;
    int e = (item->itemState & ODS_COMBOBOXEDIT) ? 1 : 0;

    if (item->CtlID == IDC_APP_COMBO) {
        DrawAppComboItem(&state->combo, item);
    } else {
        WCHAR text[80] = {};
        LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
        if (length >= 0 && length < 80)
            SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, (LPARAM)text);
        if (item->CtlID == IDC_CATEGORY_LIST) {
            if (item->itemData == 0) {
                SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            }
            ExtTextOutW(dc, 3 * u, y, ETO_OPAQUE | ETO_CLIPPED, &box, text, lstrlenW(text), nullptr);
            if (!e && (item->itemID == 1 || item->itemID == 3 || item->itemID == 5)) {
                MoveToEx(dc, box.left + 3, box.top + 17, nullptr);
                LineTo(dc, box.right - 3, box.top + 17);
            }
        } else {
            ExtTextOutW(dc, 3 * u + 16 + e, y, ETO_OPAQUE | ETO_CLIPPED, &box, text, lstrlenW(text), nullptr);
            if (!e && IsSeparatorPosition(state->variant, (int)item->itemID)) {
                MoveToEx(dc, box.left + 17, box.top + 17, nullptr);
                LineTo(dc, box.right, box.top + 17);
            }
            if (item->itemData)
                DrawIconEx(dc, u + e, box.top + 1, (HICON)item->itemData, 16, 16, 0, nullptr, DI_NORMAL);
        }
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (item->itemState & ODS_FOCUS)
        DrawFocusRect(dc, &box);
}

// ---- the category list's subclass ------------------------------------------

const WCHAR kCategoryProp[] = L"KestrinCategoryPage";

LRESULT CALLBACK CategoryComboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DevicePageState* state = static_cast<DevicePageState*>(GetPropW(window, kCategoryProp));
    if (!state)
        return DefWindowProcW(window, message, wParam, lParam);
    bool dropList = window == state->categoryDropList;
    if (!dropList && message == WM_CTLCOLORLISTBOX && !state->categoryDropList && lParam) {
        state->categoryDropList = (HWND)lParam;
        SetPropW(state->categoryDropList, kCategoryProp, state);
        state->savedDropListProc = (WNDPROC)SetWindowLongPtrW(state->categoryDropList, GWLP_WNDPROC,
                                                              (LONG_PTR)CategoryComboProc);
    }
    if (dropList && message == WM_LBUTTONUP) {
        LRESULT hit = SendMessageW(window, LB_ITEMFROMPOINT, 0, lParam);
        if (HIWORD(hit) == 0
            && SendMessageW(state->categoryList, CB_GETITEMDATA, LOWORD(hit), 0) == 0)
            return 0;   // a category that cannot be chosen here
    }
    return CallWindowProcW(dropList ? state->savedDropListProc : state->savedCategoryProc, window, message,
                           wParam, lParam);
}

// ---- the application menu ------------------------------------------------

void EnableMenuItems(HMENU menu, bool enable)
{
    static const UINT kDefaultGreyed[] = {IDM_APP_RENAME, IDM_APP_CHOOSE_PROGRAM, IDM_APP_DELETE,
                                          IDM_APP_RESTORE_FACTORY, IDM_APP_UNIT_FIRST, IDM_APP_UNIT_SECOND,
                                          IDM_APP_UNIT_DISABLED};
    for (UINT id : kDefaultGreyed)
        EnableMenuItem(menu, id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void CheckUnitItem(HMENU menu, uint16_t unitSelector)
{
    UINT id = 0;
    switch (unitSelector) {
    case UNIT_SELECT_ALL:      id = IDM_APP_UNIT_ALL; break;
    case UNIT_SELECT_FIRST:    id = IDM_APP_UNIT_FIRST; break;
    case UNIT_SELECT_SECOND:   id = IDM_APP_UNIT_SECOND; break;
    case UNIT_SELECT_DISABLED: id = IDM_APP_UNIT_DISABLED; break;
    default:                   return;
    }
    CheckMenuRadioItem(menu, IDM_APP_UNIT_ALL, IDM_APP_UNIT_DISABLED, id, MF_BYCOMMAND);
}

// ---- renaming -------------------------------------------------------------

const WCHAR kRenameProp[] = L"KestrinRenamePage";

void CloseRenameField(DevicePageState* state)
{
    HWND field = GetDlgItem(state->page, IDC_RENAME_FIELD);
    if (state->savedRenameProc)
        SetWindowLongPtrW(field, GWLP_WNDPROC, (LONG_PTR)state->savedRenameProc);
    RemovePropW(field, kRenameProp);
    state->savedRenameProc = nullptr;
    state->renameOpen = 0;
    ShowWindow(field, SW_HIDE);
    ShowWindow(GetDlgItem(state->page, IDC_APP_COMBO), SW_SHOW);
}

// 1 when the name was taken and the field closed; 0 when another record of
// the type has it (the box was shown, the field stays open).
int CommitRename(DevicePageState* state, HWND field)
{
    WCHAR name[RECORD_TEXT_CHARS] = {};
    GetWindowTextW(field, name, RECORD_TEXT_CHARS);
    int other = FindAppRecord(name, state->variant->nType);
    AppRecord* record = CurrentRecord(state);
    if (other != -1 && other != state->currentRecord) {
        state->renameBoxOpen = 1;
        AppletMessageBoxIds(state->page, IDS_NAME_TAKEN, IDS_NAME_TAKEN_CAPTION, MB_OK);
        state->renameBoxOpen = 0;
        return 0;
    }
    if (record) {
        ZeroMemory(record->name, sizeof(record->name));
        CopyWideBounded(record->name, name, RECORD_TEXT_CHARS);
    }
    CloseRenameField(state);
    SendMessageW(state->page, UM_RELOAD_APP_LIST, 0, 0);
    return 1;
}

LRESULT CALLBACK RenameAppEditProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    DevicePageState* state = static_cast<DevicePageState*>(GetPropW(field, kRenameProp));
    if (!state)
        return DefWindowProcW(field, message, wParam, lParam);
    WNDPROC own = state->savedRenameProc;
    switch (message) {
    case WM_GETDLGCODE:
        // Enter and Esc belong to the field: the dialog presses no OK.
        return DLGC_WANTALLKEYS | CallWindowProcW(own, field, message, wParam, lParam);
    case WM_KEYUP:
        if (wParam == VK_ESCAPE) {
            CloseRenameField(state);
            return 0;
        }
        if (wParam == VK_RETURN && CommitRename(state, field))
            return 0;
        break;
    case WM_KILLFOCUS:
        // The duplicate-name box takes the focus itself.
        if (!state->renameBoxOpen && CommitRename(state, field))
            return 0;
        break;
    case WM_CHAR:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE)
            return 0;   // no beep: the key-up acts
        break;
    }
    return CallWindowProcW(own, field, message, wParam, lParam);
}

// ---- commands -------------------------------------------------------------

void OnCategoryChoice(DevicePageState* state)
{
    HWND list = GetDlgItem(state->page, IDC_CATEGORY_LIST);
    int p = (int)SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (p < 0)
        return;
    if (SendMessageW(list, CB_GETITEMDATA, p, 0) == 0) {
        int step = p > state->shownPosition ? 1 : -1;
        int count = (int)SendMessageW(list, CB_GETCOUNT, 0, 0);
        while (p >= 0 && p < count && SendMessageW(list, CB_GETITEMDATA, p, 0) == 0)
            p += step;
        if (p < 0 || p >= count)
            p = 0;
        SendMessageW(list, CB_SETCURSEL, p, 0);
    }
    ShowActionPanel(state, state->positionCategories[p]);
    state->panelEdited = 1;
    MarkSettingsDirty();
}

void OnLabelChange(DevicePageState* state)
{
    if (state->loading)
        return;
    AppRecord* record = CurrentRecord(state);
    if (!record)
        return;
    WCHAR text[LABEL_CHARS] = {}, stored[LABEL_CHARS + 1] = {};
    GetDlgItemTextW(state->page, IDC_LABEL_FIELD, text, LABEL_CHARS);
    CopyMemory(stored, record->controls[CodeAt(state, state->currentPosition)].label, sizeof(WCHAR) * LABEL_CHARS);
    stored[LABEL_CHARS - 1] = 0;
    if (CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, text, -1, stored, -1) != CSTR_EQUAL) {
        state->labelEdited = 1;
        MarkSettingsDirty();
    }
}

// Every page's pending edits reach their records before an operation that
// may move or replace records (a delete moves the last record into the
// deleted one's index; an import, a merge or a restore replaces records).
void FlushAllPages();

void ForgetPagesHolding(int record)
{
    for (DevicePageState& page : g_pages)
        if (page.page && page.currentRecord == record)
            page.recordForgotten = 1;
}

// After such an operation: no page stores into the index it held, and every
// page reloads its list.
void ListChanged(DevicePageState* state)
{
    ForgetAllPageRecords();
    PostMessageW(state->parent, UM_REFRESH_APP_LISTS, 0, 0);
}

void OnMenuCommand(DevicePageState* state, int id)
{
    AppRecord* record = CurrentRecord(state);
    switch (id) {
    case IDM_APP_RENAME:
        if (record) {
            BeginRenameApp(state);
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_OPTION:
        if (record) {
            record->optionFlags ^= 1;
            CheckMenuItem(state->appMenu, IDM_APP_OPTION,
                          MF_BYCOMMAND | ((record->optionFlags & 1) ? MF_CHECKED : MF_UNCHECKED));
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_UNIT_ALL:
    case IDM_APP_UNIT_FIRST:
    case IDM_APP_UNIT_SECOND:
    case IDM_APP_UNIT_DISABLED:
        if (record) {
            record->UnitSelector = id == IDM_APP_UNIT_ALL ? UNIT_SELECT_ALL
                                 : id == IDM_APP_UNIT_FIRST ? UNIT_SELECT_FIRST
                                 : id == IDM_APP_UNIT_SECOND ? UNIT_SELECT_SECOND : UNIT_SELECT_DISABLED;
            HWND combo = GetDlgItem(state->page, IDC_APP_COMBO);
            SendMessageW(combo, CB_SETCURSEL, SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
            InvalidateRect(combo, nullptr, FALSE);
            CheckMenuRadioItem(state->appMenu, IDM_APP_UNIT_ALL, IDM_APP_UNIT_DISABLED, id, MF_BYCOMMAND);
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_CHOOSE_PROGRAM:
        if (record) {
            BrowseProgramForApp(state->currentRecord);
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_DELETE:
        if (record) {
            FlushAllPages();
            if (ConfirmDeleteApp(state->currentRecord)) {
                ListChanged(state);
                MarkSettingsDirty();
            }
        }
        break;
    case IDM_APP_IMPORT: {
        FlushAllPages();
        int imported = ImportSettingsFile();
        if (imported < 0)
            break;
        // The import replaced the record at its index or appended one: the
        // page holding that index, this one or another type's, no longer
        // holds the record its panel was loaded from.
        ForgetPagesHolding(imported);
        FillPageCombo(state, IDC_APP_COMBO);
        int position = FindAppComboPosition(&state->combo, imported);
        if (position >= 0)
            SelectApplication(state, position, 1);
        else
            PostMessageW(state->parent, UM_REFRESH_APP_LISTS, 0, 0);
        MarkSettingsDirty();
        break;
    }
    case IDM_APP_EXPORT:
        if (record) {
            StoreControlEdits(state, state->currentPosition);
            ExportSettingsFile(state->currentRecord);
        }
        break;
    case IDM_APP_PRINT_LAYOUT:
        if (record) {
            StoreControlEdits(state, state->currentPosition);
            PrintLayout(state->currentRecord);
        }
        break;
    case IDM_APP_RESTORE_FACTORY:
        if (record) {
            RestoreFactoryApp(state->currentRecord);
            SelectControl(state, state->currentPosition);
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_MERGE_FACTORY:
        FlushAllPages();
        if (ReloadFactorySettings())
            ListChanged(state);
        break;
    case IDM_APP_RESTORE_ALL:
        FlushAllPages();
        if (RestoreAllFactorySettings()) {
            ListChanged(state);
            MarkSettingsDirty();
        }
        break;
    case IDM_APP_NEW:
    case IDM_APP_NEW_FROM_DEFAULT:
    case IDM_APP_NEW_FROM_CURRENT: {
        // A copy holds what the page showed: the pending edits first.
        StoreControlEdits(state, state->currentPosition);
        const AppRecord* from = nullptr;
        if (id == IDM_APP_NEW_FROM_DEFAULT && state->combo.defaultRecord >= 0
            && state->combo.defaultRecord < ProcessAppRecords.count)
            from = &ProcessAppRecords.records[state->combo.defaultRecord];
        else if (id == IDM_APP_NEW_FROM_CURRENT)
            from = record;
        int added = AddAppFromProgram(from, state->variant->nType);
        if (added < 0)
            break;
        FillPageCombo(state, IDC_APP_COMBO);
        SelectApplication(state, FindAppComboPosition(&state->combo, added), 1);
        MarkSettingsDirty();
        break;
    }
    case IDM_APP_EXPORT_ALL:
        ExportAllSettings();
        break;
    case IDM_APP_STAMP:
        if (record) {
            StoreControlEdits(state, state->currentPosition);
            StampAppRecord(record);
            SelectApplication(state, FindAppComboPosition(&state->combo, state->currentRecord), 0);
            MarkSettingsDirty();
        }
        break;
    }
}

void OnMenuButton(DevicePageState* state)
{
    RECT box;
    GetWindowRect(GetDlgItem(state->page, IDC_MENU_BUTTON), &box);
    TrackPopupMenu(state->appMenu, TPM_RIGHTBUTTON, box.right + 1, box.top, 0, state->page, nullptr);
}

void OnDevicePageCommand(DevicePageState* state, int id, HWND control, UINT code)
{
    (void)control;
    switch (id) {
    case IDC_APP_COMBO:
        if (code == CBN_SELCHANGE)
            SelectApplication(state, (int)SendDlgItemMessageW(state->page, IDC_APP_COMBO, CB_GETCURSEL, 0, 0), 1);
        return;
    case IDC_CONTROL_LIST:
        if (code == CBN_SELCHANGE) {
            StoreControlEdits(state, state->currentPosition);
            SelectControl(state, (int)SendDlgItemMessageW(state->page, IDC_CONTROL_LIST, CB_GETCURSEL, 0, 0));
        }
        return;
    case IDC_CATEGORY_LIST:
        if (code == CBN_SELCHANGE)
            OnCategoryChoice(state);
        return;
    case IDC_LABEL_FIELD:
        if (code == EN_CHANGE)
            OnLabelChange(state);
        return;
    case IDC_MENU_BUTTON:
        if (code == BN_CLICKED)
            OnMenuButton(state);
        return;
    }
    if (code == 0 || code == 1)   // a menu or an accelerator
        OnMenuCommand(state, id);
}

// ---- reports and reloads --------------------------------------------------

void OnDeviceReport(DevicePageState* state, WPARAM wParam, LPARAM lParam)
{
    (void)wParam;
    PostMessageW(state->parent, UM_SHOW_DEVICE_TAB, state->variant->nType, 0);
    StoreControlEdits(state, state->currentPosition);
    SelectControl(state, EventToControlIndex(state, lParam));
}

void OnReloadAppList(DevicePageState* state)
{
    FillPageCombo(state, IDC_APP_COMBO);
    int position = FindAppComboPosition(&state->combo, state->currentRecord);
    if (position >= 0)
        SelectApplication(state, position, 1);
    else
        SelectApplication(state, 0, 0);
}

void OnMacrosChanged(DevicePageState* state, WPARAM wParam, LPARAM lParam)
{
    if (state->positionCategories[state->shownPosition] == 8) {
        if (lParam) {
            SelectControl(state, state->currentPosition);
        } else {
            if (state->awaitingNewMacro) {
                if (state->panels[8])
                    SendMessageW(state->panels[8], UM_MACROS_CHANGED, wParam, 0);
                state->panelEdited = 1;   // the control gets the new macro
            }
            StoreControlEdits(state, state->currentPosition);
            SelectControl(state, state->currentPosition);
        }
    }
    state->awaitingNewMacro = 0;
}

void OnMacroDeletePending(DevicePageState* state)
{
    if (state->positionCategories[state->shownPosition] == 8 && state->awaitingNewMacro)
        SelectControl(state, state->currentPosition);
    state->awaitingNewMacro = 0;
}

// ---- initialisation ---------------------------------------------------------

BOOL OnInitDevicePage(DevicePageState* state, HWND page)
{
    if (state->page)
        return TRUE;
    state->page = page;
    SetPropW(page, kPageProp, state);
    state->menuResource = LoadMenuW(ResourceLibrary, MAKEINTRESOURCEW(IDM_APPLICATION_MENU));
    state->appMenu = state->menuResource ? GetSubMenu(state->menuResource, 0) : nullptr;
    InitAppCombo(&state->combo, page, IDC_APP_COMBO, state->variant->nType);
    if (EnableThemeDialogTextureAddress)
        EnableThemeDialogTextureAddress(page, 6);   // ETDT_ENABLETAB
    FillPageCombo(state, IDC_CATEGORY_LIST);
    FillPageCombo(state, IDC_CONTROL_LIST);
    FillPageCombo(state, IDC_APP_COMBO);
    InitDevicePicture(&state->picture, page, state->variant->nType);
    state->categoryList = GetDlgItem(page, IDC_CATEGORY_LIST);
    if (state->categoryList) {
        SetPropW(state->categoryList, kCategoryProp, state);
        state->savedCategoryProc = (WNDPROC)SetWindowLongPtrW(state->categoryList, GWLP_WNDPROC,
                                                              (LONG_PTR)CategoryComboProc);
    }
    SendDlgItemMessageW(page, IDC_LABEL_FIELD, EM_LIMITTEXT, LABEL_CHARS - 1, 0);
    SendDlgItemMessageW(page, IDC_RENAME_FIELD, EM_LIMITTEXT, RECORD_TEXT_CHARS - 1, 0);
    SelectApplication(state, 0, 0);
    StartPulseTimer(&state->picture);
    return TRUE;
}

void FreePage(DevicePageState* state)
{
    if (state->renameOpen)
        CloseRenameField(state);
    if (state->categoryDropList && state->savedDropListProc) {
        SetWindowLongPtrW(state->categoryDropList, GWLP_WNDPROC, (LONG_PTR)state->savedDropListProc);
        RemovePropW(state->categoryDropList, kCategoryProp);
    }
    if (state->categoryList && state->savedCategoryProc) {
        SetWindowLongPtrW(state->categoryList, GWLP_WNDPROC, (LONG_PTR)state->savedCategoryProc);
        RemovePropW(state->categoryList, kCategoryProp);
    }
    FreeDevicePicture(&state->picture);
    FreeAppCombo(&state->combo);
    if (state->menuResource)
        DestroyMenu(state->menuResource);
    if (state->page)
        RemovePropW(state->page, kPageProp);
    const DevicePageVariant* variant = state->variant;
    ZeroMemory(state, sizeof(*state));
    state->variant = variant;
    state->currentRecord = -1;
    state->currentPosition = -1;
}

}  // namespace

// ---- the page's interface -------------------------------------------------

const DevicePageVariant* DevicePageVariantOf(uint16_t nType)
{
    for (const DevicePageVariant& v : kVariants)
        if (v.nType == nType)
            return &v;
    return nullptr;
}

DevicePageState* DevicePageOf(uint16_t nType)
{
    if (nType < 1 || nType > 4 || !g_pages[nType - 1].page)
        return nullptr;
    return &g_pages[nType - 1];
}

int ActionCategoryOf(const DevicePageVariant* variant, uint16_t actionType)
{
    switch (actionType) {
    case ACTION_USE_INNER_POSITION: return 1;
    case ACTION_MODIFIERS:          return 2;
    case ACTION_KEY_SYSTEM_REPEAT:
    case ACTION_KEY:                return 3;
    case ACTION_MOUSE_BUTTON:       return 4;
    case ACTION_WHEEL:
    case ACTION_WHEEL_UP_LEGACY:
    case ACTION_WHEEL_DOWN_LEGACY:  return 5;
    case ACTION_CYCLE_PREFERENCE:   return 6;
    case ACTION_MACRO:              return variant->offersMacro ? 8 : 0;
    }
    return 0;
}

HWND CreateDevicePage(HWND parent, uint16_t nType)
{
    const DevicePageVariant* variant = DevicePageVariantOf(nType);
    if (!variant)
        return nullptr;
    DevicePageState* state = &g_pages[nType - 1];
    if (state->page)
        return state->page;
    ZeroMemory(state, sizeof(*state));
    state->variant = variant;
    state->parent = parent;
    state->currentRecord = -1;
    state->currentPosition = -1;
    HWND page = CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(variant->templateId), parent, DevicePageProc,
                                   (LPARAM)state);
    if (!page)
        state->page = nullptr;
    PlacePage(page);
    return page;
}

void FlushPendingEdits(HWND page)
{
    DevicePageState* state = page ? StateOfWindow(page) : nullptr;
    if (state)
        StoreControlEdits(state, state->currentPosition);
}

namespace {
void FlushAllPages()
{
    for (DevicePageState& state : g_pages)
        if (state.page)
            StoreControlEdits(&state, state.currentPosition);
}
}  // namespace

void ForgetAllPageRecords()
{
    for (DevicePageState& state : g_pages)
        if (state.page)
            state.recordForgotten = 1;
}

void ResetDevicePages()
{
    for (DevicePageState& state : g_pages) {
        if (state.page && IsWindow(state.page))
            DestroyWindow(state.page);
        FreePage(&state);
        state.variant = nullptr;
    }
}

void NoteActionPanelEdit(HWND panel)
{
    DevicePageState* state = StateOfWindow(GetParent(panel));
    if (state)
        state->panelEdited = 1;
}

void UpdateApplicationMenu(DevicePageState* state, int record)
{
    HMENU menu = state->appMenu;
    if (!menu || record < 0 || record >= ProcessAppRecords.count)
        return;
    const AppRecord& r = ProcessAppRecords.records[record];
    CheckUnitItem(menu, r.UnitSelector);
    CheckMenuItem(menu, IDM_APP_OPTION, MF_BYCOMMAND | ((r.optionFlags & 1) ? MF_CHECKED : MF_UNCHECKED));
    if (FactoryToolsEnabled != 1 && !state->factoryItemsRemoved) {
        DeleteMenu(menu, IDM_APP_STAMP, MF_BYCOMMAND);
        DeleteMenu(menu, IDM_APP_FACTORY_406, MF_BYCOMMAND);
        DeleteMenu(menu, IDM_APP_EXPORT_ALL, MF_BYCOMMAND);
        int count = GetMenuItemCount(menu);
        if (count > 0)
            DeleteMenu(menu, count - 1, MF_BYPOSITION);
        state->factoryItemsRemoved = 1;
    }
    DeleteMenu(menu, IDM_APP_UNUSED_258, MF_BYCOMMAND);
    DeleteMenu(menu, IDM_APP_MERGE_FACTORY, MF_BYCOMMAND);
    EnableMenuItems(menu, !IsDefaultProgram(r.program));
}

int SelectApplication(DevicePageState* state, int comboPosition, int store)
{
    if (comboPosition < 0)
        return 0;
    HWND combo = GetDlgItem(state->page, IDC_APP_COMBO);
    SendMessageW(combo, CB_SETCURSEL, comboPosition, 0);
    LRESULT data = SendMessageW(combo, CB_GETITEMDATA, comboPosition, 0);
    if (data == CB_ERR || (int)data < 0 || (int)data >= ProcessAppRecords.count)
        return 0;   // an empty combo: nothing to edit until a later fill
    int record = (int)data;
    UpdateApplicationMenu(state, record);
    if (store)
        StoreControlEdits(state, state->currentPosition);
    state->currentRecord = record;
    SelectControl(state, state->currentPosition);
    return 1;
}

void SelectControl(DevicePageState* state, int position)
{
    if (!state->page)
        return;
    position = PositionOrZero(position);
    if (position >= state->variant->positions)
        position = 0;
    state->currentPosition = position;
    if (state->variant->restartsPulse)
        state->picture.pulseStep = 0;
    uint16_t code = CodeAt(state, position);
    DrawControlHighlight(&state->picture, code);

    bool innerAllowed = code >= 4 && code <= 20 && code != CONTROL_RING_POSITION;
    SendDlgItemMessageW(state->page, IDC_CATEGORY_LIST, CB_SETITEMDATA, 1, innerAllowed ? 1 : 0);

    state->loading = 1;
    AppRecord* record = CurrentRecord(state);
    WCHAR checksumText[256] = {};
    if (record && record->checksum != 0)
        LoadStringW(ResourceLibrary,
                    record->checksum == ComputeAppRecordChecksum(record) ? IDS_CHECKSUM_FACTORY : IDS_CHECKSUM_CHANGED,
                    checksumText, 256);
    SetDlgItemTextW(state->page, IDC_CHECKSUM_TEXT, checksumText);
    SendDlgItemMessageW(state->page, IDC_CONTROL_LIST, CB_SETCURSEL, position, 0);

    int category = record ? ActionCategoryOf(state->variant, record->controls[code].ActionType) : 0;
    ShowActionPanel(state, category);
    if (record && state->panels[category] && kActionPanels[category].load)
        kActionPanels[category].load(state->panels[category], state->currentRecord, code);

    WCHAR label[LABEL_CHARS] = {};
    if (record) {
        CopyMemory(label, record->controls[code].label, sizeof(WCHAR) * (LABEL_CHARS - 1));
        label[LABEL_CHARS - 1] = 0;
    }
    SetDlgItemTextW(state->page, IDC_LABEL_FIELD, label);
    state->loading = 0;
    state->panelEdited = 0;
    state->labelEdited = 0;
    state->recordForgotten = 0;
}

void StoreControlEdits(DevicePageState* state, int position)
{
    if (!state->page || position < 0 || state->recordForgotten || !HasRecord(state))
        return;
    uint16_t code = CodeAt(state, position);
    if (state->panelEdited) {
        int shown = (int)SendDlgItemMessageW(state->page, IDC_CATEGORY_LIST, CB_GETCURSEL, 0, 0);
        int category = shown >= 0 && shown < state->categoryPositions ? state->positionCategories[shown] : 0;
        kActionPanels[category].store(state->panels[category], state->currentRecord, code);
    }
    if (state->labelEdited) {
        ControlRecord& control = ProcessAppRecords.records[state->currentRecord].controls[code];
        ZeroMemory(control.label, sizeof(control.label));
        GetDlgItemTextW(state->page, IDC_LABEL_FIELD, control.label, LABEL_CHARS);
    }
}

int EventToControlIndex(DevicePageState* state, LPARAM lParam)
{
    DeviceReport report = {};
    DecodeDeviceReport(&report, nullptr, nullptr, lParam, 0);
    int code = -1;
    if (report.buttons & 0x7FFF) {
        for (int b = 0; b < 15; ++b)
            if (report.buttons & (1u << b)) {
                code = CONTROL_BUTTON + b;
                break;
            }
    } else if (report.jogDelta > 0) {
        code = CONTROL_JOG_FORWARD;
    } else if (report.jogDelta < 0) {
        code = CONTROL_JOG_BACK;
    } else {
        int p = report.ring, last = state->lastRing;
        if (p == 0) {
            state->lastRing = 0;
            return state->currentPosition;
        }
        if ((p > 0 && p <= last) || (p < 0 && p >= last))
            return state->currentPosition;
        state->lastRing = (int8_t)p;
        code = CONTROL_RING_POSITION + p;
    }
    for (int i = 0; state->variant->codes[i] != CONTROL_COUNT; ++i)
        if (state->variant->codes[i] == code)
            return i;
    return state->currentPosition;
}

void BeginRenameApp(DevicePageState* state)
{
    AppRecord* record = CurrentRecord(state);
    HWND field = GetDlgItem(state->page, IDC_RENAME_FIELD);
    if (!record || !field || state->renameOpen)
        return;
    WCHAR name[RECORD_TEXT_CHARS + 1] = {};
    CopyMemory(name, record->name, sizeof(record->name));
    name[RECORD_TEXT_CHARS - 1] = 0;
    SetWindowTextW(field, name);
    ShowWindow(GetDlgItem(state->page, IDC_APP_COMBO), SW_HIDE);
    SetPropW(field, kRenameProp, state);
    state->savedRenameProc = (WNDPROC)SetWindowLongPtrW(field, GWLP_WNDPROC, (LONG_PTR)RenameAppEditProc);
    state->renameOpen = 1;
    ShowWindow(field, SW_SHOW);
    SendMessageW(field, EM_SETSEL, 0, -1);
    SetFocus(field);
}

INT_PTR CALLBACK DevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    DevicePageState* state = message == WM_INITDIALOG ? reinterpret_cast<DevicePageState*>(lParam)
                                                      : StateOfWindow(page);
    if (!state)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDevicePage(state, page);
    case WM_COMMAND:
        OnDevicePageCommand(state, LOWORD(wParam), (HWND)lParam, HIWORD(wParam));
        return FALSE;
    case WM_DRAWITEM:
        DrawPageItem(state, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_MEASUREITEM: {
        MEASUREITEMSTRUCT* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (item->CtlID == IDC_APP_COMBO)
            MeasureAppComboItem(&state->combo, item);
        else if (item->itemHeight < 18)
            item->itemHeight = 18;
        return TRUE;
    }
    case WM_PAINT:
        OnPicturePagePaint(&state->picture);
        return FALSE;
    case WM_TIMER:
        if (wParam == PULSE_TIMER_ID)
            OnPulseTick(&state->picture, CodeAt(state, state->currentPosition));
        return TRUE;
    case UM_RELOAD_APP_LIST:
        OnReloadAppList(state);
        return TRUE;
    case UM_DEVICE_REPORT:
        OnDeviceReport(state, wParam, lParam);
        return TRUE;
    case UM_FIRST_PAINT:
        OnPictureFirstPaint(&state->picture, CodeAt(state, state->currentPosition));
        return TRUE;
    case UM_NEW_MACRO:
        PostMessageW(state->parent, UM_NEW_MACRO, 0, 0);
        state->awaitingNewMacro = 1;
        return TRUE;
    case UM_MACROS_CHANGED:
        OnMacrosChanged(state, wParam, lParam);
        return TRUE;
    case UM_MACRO_DELETE_PENDING:
        OnMacroDeletePending(state);
        return TRUE;
    case WM_NOTIFY:
        return TRUE;
    }
    return FALSE;
}
