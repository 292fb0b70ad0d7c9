// The action panels: one small child dialog per category of action.  The
// page calls reset, load and store; a store writes exactly the fields the
// engine reads for its ActionType.  Loading only shows the record: a part of
// a panel the user did not touch stores what was loaded (a repeat pair the
// combo has no item for, mouse buttons 3 and 4).
#include "action_panels.h"

#include <windowsx.h>

#include "applet.h"
#include "kestrin_types.h"
#include "prefs.h"
#include "resource_ids.h"
#include "textutil.h"

const uint16_t RepeatIntervalTable[14] = {0, 0xFFFF, 0xFFFE, 1, 2, 3, 4, 7, 10, 20, 50, 100, 200, 300};
const uint8_t RepeatCountTable[6] = {2, 3, 4, 5, 6, 7};

namespace {

#define IDS_REPEAT_FIRST 134

// What a panel keeps beside its controls: the repeat pair and the mouse
// button it was loaded with, whether the user touched those parts since,
// and the keystroke panel's capture state.
struct PanelState {
    uint8_t  loadedCount;
    uint16_t loadedInterval;
    uint8_t  loadedButton;
    int      repeatTouched;
    int      buttonTouched;
    KeyCaptureState capture;
    HICON    macroIcons[2];       // single group, several groups
};

PanelState* StateOf(HWND panel)
{
    return panel ? reinterpret_cast<PanelState*>(GetWindowLongPtrW(panel, DWLP_USER)) : nullptr;
}

ControlRecord* RecordControl(int record, uint16_t code)
{
    if (record < 0 || record >= (int)ProcessAppRecords.count || code >= CONTROL_COUNT)
        return nullptr;
    return &ProcessAppRecords.records[record].controls[code];
}

// The record's action fields cleared (the label stays), or null.
ControlRecord* ClearedControl(int record, uint16_t code)
{
    if (!ClearControlRecord(record, code))
        return nullptr;
    return RecordControl(record, code);
}

void Check(HWND panel, int id, bool on)
{
    CheckDlgButton(panel, id, on ? BST_CHECKED : BST_UNCHECKED);
}

bool Checked(HWND panel, int id)
{
    return IsDlgButtonChecked(panel, id) == BST_CHECKED;
}

// ---- modifier boxes and the exclusive box ----

struct ModifierBox {
    int id;
    uint16_t bit;
};
const ModifierBox kModifierBoxes[] = {
    {IDC_MOD_SHIFT, MODIFIER_SHIFT}, {IDC_MOD_CTRL, MODIFIER_CTRL},
    {IDC_MOD_ALT, MODIFIER_ALT},     {IDC_MOD_WINDOWS, MODIFIER_WINDOWS},
};

void ShowModifierBoxes(HWND panel, uint16_t bits)
{
    for (const ModifierBox& box : kModifierBoxes)
        Check(panel, box.id, (bits & box.bit) != 0);
}

uint16_t ReadModifierBoxes(HWND panel)
{
    uint16_t bits = 0;
    for (const ModifierBox& box : kModifierBoxes)
        if (Checked(panel, box.id))
            bits |= box.bit;
    return bits;
}

// Checked means the action is not exclusive.
void ShowExclusive(HWND panel, uint32_t exclusive)
{
    Check(panel, IDC_EXCLUSIVE, exclusive == 0);
}

uint32_t ReadExclusive(HWND panel)
{
    return Checked(panel, IDC_EXCLUSIVE) ? 0 : 1;
}

// ---- the repeat combo ----

void FillRepeatCombo(HWND panel)
{
    HWND combo = GetDlgItem(panel, IDC_REPEAT_COMBO);
    if (!combo)
        return;
    HWND edit = GetWindow(combo, GW_CHILD);
    if (edit)
        SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < REPEAT_ITEMS; ++i) {
        WCHAR text[64];
        LoadAppletString(IDS_REPEAT_FIRST + i, text, 64);
        LRESULT item = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)text);
        if (item >= 0)
            SendMessageW(combo, CB_SETITEMDATA, item, IDS_REPEAT_FIRST + i);
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

void SelectRepeatItem(HWND panel, int item)
{
    SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_SETCURSEL, item, 0);
}

int SelectedRepeatItem(HWND panel)
{
    LRESULT item = SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETCURSEL, 0, 0);
    return item >= 0 && item < REPEAT_ITEMS ? (int)item : 0;
}

// The combo's item for a stored pair: a count 1 to 127 found in the count
// table, else an interval found in the interval table, else item 0.
int RepeatItemFor(uint8_t count, uint16_t interval)
{
    int8_t signedCount = (int8_t)count;
    if (signedCount >= 1) {
        for (int i = 5; i >= 0; --i)
            if (RepeatCountTable[i] == count)
                return REPEAT_COUNT_FIRST_ITEM + i;
        return 0;
    }
    if (interval == 0)
        return 0;
    for (int i = 13; i >= 0; --i)
        if (RepeatIntervalTable[i] == interval)
            return i;
    return 0;
}

void LoadRepeat(HWND panel, const ControlRecord* control, bool keystroke)
{
    PanelState* state = StateOf(panel);
    int item = keystroke && control->ActionType == ACTION_KEY_SYSTEM_REPEAT
                   ? REPEAT_SYSTEM_ITEM
                   : RepeatItemFor(control->repeatCount, control->repeatInterval);
    SelectRepeatItem(panel, item);
    if (state) {
        state->loadedCount = control->repeatCount;
        state->loadedInterval = control->repeatInterval;
        state->repeatTouched = 0;
    }
}

void ResetRepeat(HWND panel)
{
    PanelState* state = StateOf(panel);
    SelectRepeatItem(panel, 0);
    if (state) {
        state->loadedCount = REPEAT_COUNT_NONE;
        state->loadedInterval = 0;
        state->repeatTouched = 1;   // nothing loaded: the combo says what is stored
    }
}

// Writes +5 and +6; returns 1 when the keystroke panel's system-repeat item
// is chosen.
int StoreRepeat(HWND panel, ControlRecord* control, bool keystroke)
{
    PanelState* state = StateOf(panel);
    int item = SelectedRepeatItem(panel);
    if (keystroke && item == REPEAT_SYSTEM_ITEM) {
        control->repeatInterval = REPEAT_INTERVAL_SYSTEM;
        control->repeatCount = REPEAT_COUNT_NONE;
        return 1;
    }
    if (state && !state->repeatTouched) {
        control->repeatCount = state->loadedCount;
        control->repeatInterval = state->loadedInterval;
    } else if (item >= REPEAT_COUNT_FIRST_ITEM) {
        control->repeatInterval = 3;
        control->repeatCount = RepeatCountTable[item - REPEAT_COUNT_FIRST_ITEM];
    } else {
        control->repeatInterval = RepeatIntervalTable[item];
        control->repeatCount = REPEAT_COUNT_NONE;
    }
    return 0;
}

// An owner-drawn combo item's text in the selection's or the window's
// colours, vertically centred at x; the colours stay selected for the
// caller's further drawing and are given back by EndComboItem.
struct ComboItemColours {
    COLORREF text, back;
};

ComboItemColours DrawComboItemText(const DRAWITEMSTRUCT* draw, int x)
{
    bool selected = (draw->itemState & ODS_SELECTED) != 0;
    ComboItemColours old;
    old.text = SetTextColor(draw->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    old.back = SetBkColor(draw->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    WCHAR text[64] = {};
    if (SendMessageW(draw->hwndItem, CB_GETLBTEXTLEN, draw->itemID, 0) < 64)
        SendMessageW(draw->hwndItem, CB_GETLBTEXT, draw->itemID, (LPARAM)text);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(draw->hDC, &metrics);
    const RECT& r = draw->rcItem;
    ExtTextOutW(draw->hDC, x, (r.top + r.bottom - metrics.tmHeight) / 2, ETO_OPAQUE | ETO_CLIPPED, &r, text,
                (UINT)WideLength(text), nullptr);
    return old;
}

void EndComboItem(const DRAWITEMSTRUCT* draw, ComboItemColours old)
{
    SetTextColor(draw->hDC, old.text);
    SetBkColor(draw->hDC, old.back);
    if (draw->itemState & ODS_FOCUS)
        DrawFocusRect(draw->hDC, &draw->rcItem);
}

void DrawRepeatItem(const DRAWITEMSTRUCT* draw)
{
    if ((int)draw->itemID < 0 || draw->CtlID != IDC_REPEAT_COMBO)
        return;
    int unit = LOWORD(GetDialogBaseUnits()) / 4;
    ComboItemColours old = DrawComboItemText(draw, 2 * unit);
    const RECT& r = draw->rcItem;
    if ((draw->itemID == 3 || draw->itemID == 13) && !(draw->itemState & ODS_COMBOBOXEDIT)) {
        MoveToEx(draw->hDC, r.left + 3, r.top + 17, nullptr);
        LineTo(draw->hDC, r.right - 3, r.top + 17);
    }
    EndComboItem(draw, old);
}

void MeasureItem(MEASUREITEMSTRUCT* measure, UINT id)
{
    if (measure->CtlID == id && measure->itemHeight < 18)
        measure->itemHeight = 18;
}

// The repeat combo of the mouse and keystroke panels: its items drawn and
// measured (WM_DRAWITEM and WM_MEASUREITEM).
INT_PTR OnRepeatComboItem(UINT message, LPARAM lParam)
{
    if (message == WM_DRAWITEM)
        DrawRepeatItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    else
        MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), IDC_REPEAT_COMBO);
    return TRUE;
}

// ---- panel state and dialog procedures ----

PanelState* AttachPanelState(HWND panel)
{
    PanelState* state = static_cast<PanelState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PanelState)));
    if (state) {
        state->loadedCount = REPEAT_COUNT_NONE;
        state->repeatTouched = 1;
        state->buttonTouched = 1;
    }
    SetWindowLongPtrW(panel, DWLP_USER, (LONG_PTR)state);
    return state;
}

void ReleasePanelState(HWND panel)
{
    PanelState* state = StateOf(panel);
    if (!state)
        return;
    HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
    if (field && CaptureStateOf(field) == &state->capture) {
        if (state->capture.hook)
            UnhookWindowsHookEx(state->capture.hook);
        state->capture.hook = nullptr;
        SetWindowLongPtrW(field, GWLP_USERDATA, 0);
    }
    for (HICON icon : state->macroIcons)
        if (icon)
            DestroyIcon(icon);
    SetWindowLongPtrW(panel, DWLP_USER, 0);
    HeapFree(GetProcessHeap(), 0, state);
}

void ApplyTheme(HWND panel)
{
    if (EnableThemeDialogTextureAddress)
        EnableThemeDialogTextureAddress(panel, 6);   // ETDT_ENABLETAB
}

// A click of a box, radio or button or a new choice in a combo is a change
// the user made; focus and drop-down notifications are not.
bool IsUserChange(WPARAM wParam)
{
    return HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == CBN_SELCHANGE;
}

void NotePanelCommand(HWND panel, WPARAM wParam)
{
    if (!IsUserChange(wParam))
        return;
    PanelState* state = StateOf(panel);
    int id = LOWORD(wParam);
    if (state && id == IDC_REPEAT_COMBO)
        state->repeatTouched = 1;
    if (state && (id == IDC_BUTTON_LEFT || id == IDC_BUTTON_MIDDLE || id == IDC_BUTTON_RIGHT))
        state->buttonTouched = 1;
    NoteActionPanelEdit(panel);
}

INT_PTR CALLBACK SimplePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        ApplyTheme(panel);
        return TRUE;
    case WM_COMMAND:
        MarkSettingsDirty();
        NotePanelCommand(panel, wParam);
        return FALSE;
    }
    return FALSE;
}

INT_PTR CALLBACK MousePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        ApplyTheme(panel);
        AttachPanelState(panel);
        FillRepeatCombo(panel);
        return TRUE;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        return OnRepeatComboItem(message, lParam);
    case WM_NOTIFY:
        return TRUE;
    case WM_COMMAND:
        MarkSettingsDirty();
        NotePanelCommand(panel, wParam);
        return FALSE;
    case WM_NCDESTROY:
        ReleasePanelState(panel);
        return FALSE;
    }
    return FALSE;
}

// The keystroke panel shows the capture state's text; the exclusive box and
// the repeat combo mean something only once there is a key.
INT_PTR OnKeystrokeChanged(HWND panel)
{
    PanelState* state = StateOf(panel);
    if (!state)
        return TRUE;
    BOOL enable = state->capture.key != 0;
    EnableWindow(GetDlgItem(panel, IDC_EXCLUSIVE), enable);
    EnableWindow(GetDlgItem(panel, IDC_REPEAT_LABEL), enable);
    EnableWindow(GetDlgItem(panel, IDC_REPEAT_COMBO), enable);
    if (state->capture.text[0])
        SetDlgItemTextW(panel, IDC_CAPTURE_FIELD, state->capture.text);
    state->capture.text[0] = 0;
    return TRUE;
}

INT_PTR OnInitKeystrokePanel(HWND panel)
{
    ApplyTheme(panel);
    PanelState* state = AttachPanelState(panel);
    if (!state)
        return FALSE;
    state->capture.committed = 1;
    state->capture.owner = panel;
    HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
    if (field)
        AttachKeyCapture(field, &state->capture);
    FillRepeatCombo(panel);
    BuildKeyCharMap(&PanelKeyCharMap);
    return TRUE;
}

// A SpecialKeysMenu entry: the key becomes the keystroke at once, with the
// modifiers held at that moment.
void TypeSpecialKey(HWND panel, int command)
{
    HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
    KeyCaptureState* capture = CaptureStateOf(field);
    if (!capture)
        return;
    uint8_t key = SpecialKeyTable[command - SPECIAL_KEY_FIRST];
    capture->literal = 1;
    KeyCaptureProc(field, WM_KEYDOWN, key, 0);
    KeyCaptureProc(field, WM_KEYUP, key, 0);
    capture->literal = 0;
}

void OnKeystrokePanelCommand(HWND panel, int id, HWND control, UINT notification)
{
    if (id == IDC_REPEAT_COMBO || id == IDC_EXCLUSIVE) {
        MarkSettingsDirty();
        NotePanelCommand(panel, MAKEWPARAM(id, notification));
    } else if (id == IDC_SPECIAL_KEYS && notification == BN_CLICKED) {
        RECT r = {};
        GetWindowRect(control, &r);
        ShowPopupMenu(IDM_SPECIAL_KEYS, panel, r.right + 1, r.top);
    } else if (id >= SPECIAL_KEY_FIRST && id < SPECIAL_KEY_FIRST + SPECIAL_KEY_COUNT) {
        TypeSpecialKey(panel, id);
    }
}

INT_PTR CALLBACK KeystrokePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitKeystrokePanel(panel);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        return OnRepeatComboItem(message, lParam);
    case WM_NOTIFY:
        return TRUE;
    case WM_COMMAND:
        OnKeystrokePanelCommand(panel, LOWORD(wParam), (HWND)lParam, HIWORD(wParam));
        return FALSE;
    case UM_KEYSTROKE_CHANGED:
        return OnKeystrokeChanged(panel);
    case WM_NCDESTROY:
        ReleasePanelState(panel);
        return FALSE;
    }
    return FALSE;
}

// ---- the macro panel: a view of the macro page's list ----

void DrawMacroPanelItem(HWND panel, const DRAWITEMSTRUCT* draw)
{
    if ((int)draw->itemID < 0 || draw->CtlID != IDC_MACRO_COMBO)
        return;
    PanelState* state = StateOf(panel);
    int unit = LOWORD(GetDialogBaseUnits()) / 4;
    int edit = (draw->itemState & ODS_COMBOBOXEDIT) ? 1 : 0;
    ComboItemColours old = DrawComboItemText(draw, 3 * unit + edit + 16);
    const MacroListItem* item = reinterpret_cast<const MacroListItem*>(draw->itemData);
    HICON icon = state ? state->macroIcons[item && MacroListItemHasGroups(item) ? 1 : 0] : nullptr;
    if (icon)
        DrawIconEx(draw->hDC, unit + edit, draw->rcItem.top + 1, icon, 16, 16, 0, nullptr, DI_NORMAL);
    EndComboItem(draw, old);
}

INT_PTR CALLBACK MacroPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        ApplyTheme(panel);
        PanelState* state = AttachPanelState(panel);
        if (state) {
            state->macroIcons[0] = (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(ICON_MACRO_SINGLE),
                                                     IMAGE_ICON, 16, 16, 0);
            state->macroIcons[1] = (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(ICON_MACRO_GROUPS),
                                                     IMAGE_ICON, 16, 16, 0);
        }
        return TRUE;
    }
    case WM_DRAWITEM:
        DrawMacroPanelItem(panel, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_MEASUREITEM:
        MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), IDC_MACRO_COMBO);
        return TRUE;
    case WM_COMMAND:
        MarkSettingsDirty();
        NotePanelCommand(panel, wParam);
        if (LOWORD(wParam) == IDC_NEW_MACRO && HIWORD(wParam) == BN_CLICKED)
            PostMessageW(GetParent(panel), UM_NEW_MACRO, 0, 0);
        return FALSE;
    case UM_MACROS_CHANGED:
        FillMacroPanelList(panel);
        SendDlgItemMessageW(panel, IDC_MACRO_COMBO, CB_SETCURSEL, wParam, 0);
        return TRUE;
    case WM_NCDESTROY:
        ReleasePanelState(panel);
        return FALSE;
    }
    return FALSE;
}

HWND CreatePanel(HWND page, int templateId, DLGPROC proc)
{
    return CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(templateId), page, proc, 0);
}

// The record's macro, found among the macro page's items from the last.
bool MacroPageHolds(HWND macroCombo, const MacroListItem* item)
{
    LRESULT count = SendMessageW(macroCombo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = count - 1; i >= 0; --i)
        if ((const MacroListItem*)SendMessageW(macroCombo, CB_GETITEMDATA, i, 0) == item)
            return item != nullptr;
    return false;
}

// The parts both mouse panels have beside their radios: the modifier
// boxes, the exclusive box and the repeat combo.
void ResetMouseParts(HWND panel)
{
    ShowExclusive(panel, 0);
    ShowModifierBoxes(panel, 0);
    ResetRepeat(panel);
}

void LoadMouseParts(HWND panel, const ControlRecord* control)
{
    ShowExclusive(panel, control->exclusive);
    ShowModifierBoxes(panel, control->modifiers);
    LoadRepeat(panel, control, false);
}

void StoreMouseParts(HWND panel, ControlRecord* control)
{
    control->exclusive = ReadExclusive(panel);
    control->modifiers = ReadModifierBoxes(panel);
    StoreRepeat(panel, control, false);
}

}  // namespace

// ---- create ----

HWND CreateEmptyPanel(HWND page)        { return CreatePanel(page, IDD_EMPTY_PANEL, SimplePanelProc); }
HWND CreateModifiersPanel(HWND page)    { return CreatePanel(page, IDD_MODIFIERS_PANEL, SimplePanelProc); }
HWND CreateKeystrokePanel(HWND page)    { return CreatePanel(page, IDD_KEYSTROKE_PANEL, KeystrokePanelProc); }
HWND CreateMouseButtonPanel(HWND page)  { return CreatePanel(page, IDD_MOUSE_BUTTON_PANEL, MousePanelProc); }
HWND CreateMouseWheelPanel(HWND page)   { return CreatePanel(page, IDD_MOUSE_WHEEL_PANEL, MousePanelProc); }
HWND CreateCycleSettingPanel(HWND page) { return CreatePanel(page, IDD_CYCLE_PANEL, SimplePanelProc); }
HWND CreateReserved15Panel(HWND page)   { return CreatePanel(page, IDD_RESERVED15_PANEL, SimplePanelProc); }
HWND CreateMacroPanel(HWND page)        { return CreatePanel(page, IDD_MACRO_PANEL, MacroPanelProc); }
HWND CreateReserved10Panel(HWND page)   { return CreatePanel(page, IDD_RESERVED10_PANEL, SimplePanelProc); }

// ---- categories without settings: the ActionType alone ----

void StoreNone(HWND, int record, uint16_t code)
{
    ClearControlRecord(record, code);
}

void StoreInnerPosition(HWND, int record, uint16_t code)
{
    if (ControlRecord* control = ClearedControl(record, code))
        control->ActionType = ACTION_USE_INNER_POSITION;
}

// ---- modifiers ----

void ResetModifiers(HWND panel)
{
    ShowExclusive(panel, 0);
    ShowModifierBoxes(panel, 0);
}

void LoadModifiers(HWND panel, int record, uint16_t code)
{
    const ControlRecord* control = RecordControl(record, code);
    if (!control)
        return;
    ShowExclusive(panel, control->exclusive);
    ShowModifierBoxes(panel, control->modifiers);
}

void StoreModifiers(HWND panel, int record, uint16_t code)
{
    ControlRecord* control = ClearedControl(record, code);
    if (!control)
        return;
    control->ActionType = ACTION_MODIFIERS;
    control->exclusive = ReadExclusive(panel);
    control->modifiers = ReadModifierBoxes(panel);
}

// ---- keystroke ----

void ResetKeystroke(HWND panel)
{
    PanelState* state = StateOf(panel);
    if (state) {
        state->capture.key = 0;
        state->capture.committedModifiers = 0;
        FormatAssignedKeystroke(state->capture.text, 0, 0);
        SendMessageW(panel, UM_KEYSTROKE_CHANGED, 0, 0);
    }
    ShowExclusive(panel, 0);
    ResetRepeat(panel);
}

void LoadKeystroke(HWND panel, int record, uint16_t code)
{
    PanelState* state = StateOf(panel);
    const ControlRecord* control = RecordControl(record, code);
    if (!state || !control)
        return;
    state->capture.key = control->key;
    state->capture.committedModifiers = control->modifiers;
    FormatAssignedKeystroke(state->capture.text, control->key, control->modifiers);
    SendMessageW(panel, UM_KEYSTROKE_CHANGED, 0, 0);
    ShowExclusive(panel, control->exclusive);
    LoadRepeat(panel, control, true);
}

void StoreKeystroke(HWND panel, int record, uint16_t code)
{
    PanelState* state = StateOf(panel);
    ControlRecord* control = ClearedControl(record, code);
    if (!state || !control)
        return;
    control->modifiers = state->capture.committedModifiers;
    control->key = state->capture.key;
    control->exclusive = ReadExclusive(panel);
    if (control->modifiers == 0 && control->key == 0) {
        control->ActionType = ACTION_NONE;
        control->repeatInterval = 0;
        control->repeatCount = 0;
        return;
    }
    control->ActionType = StoreRepeat(panel, control, true) ? ACTION_KEY_SYSTEM_REPEAT : ACTION_KEY;
}

// ---- mouse button ----

void ResetMouseButton(HWND panel)
{
    PanelState* state = StateOf(panel);
    Check(panel, IDC_BUTTON_LEFT, true);
    Check(panel, IDC_BUTTON_MIDDLE, false);
    Check(panel, IDC_BUTTON_RIGHT, false);
    ResetMouseParts(panel);
    if (state)
        state->buttonTouched = 1;
}

void LoadMouseButton(HWND panel, int record, uint16_t code)
{
    PanelState* state = StateOf(panel);
    const ControlRecord* control = RecordControl(record, code);
    if (!control)
        return;
    if (control->key <= 2) {
        Check(panel, IDC_BUTTON_LEFT, control->key == 0);
        Check(panel, IDC_BUTTON_MIDDLE, control->key == 1);
        Check(panel, IDC_BUTTON_RIGHT, control->key == 2);
    }
    if (state) {
        state->loadedButton = control->key;
        state->buttonTouched = 0;
    }
    LoadMouseParts(panel, control);
}

void StoreMouseButton(HWND panel, int record, uint16_t code)
{
    PanelState* state = StateOf(panel);
    ControlRecord* control = ClearedControl(record, code);
    if (!control)
        return;
    control->ActionType = ACTION_MOUSE_BUTTON;
    if (state && !state->buttonTouched)
        control->key = state->loadedButton;
    else
        control->key = Checked(panel, IDC_BUTTON_LEFT) ? 0 : Checked(panel, IDC_BUTTON_MIDDLE) ? 1
                       : Checked(panel, IDC_BUTTON_RIGHT) ? 2 : 0;
    StoreMouseParts(panel, control);
}

// ---- mouse wheel ----

void ResetMouseWheel(HWND panel)
{
    Check(panel, IDC_WHEEL_UP, true);
    Check(panel, IDC_WHEEL_DOWN, false);
    ResetMouseParts(panel);
}

void LoadMouseWheel(HWND panel, int record, uint16_t code)
{
    const ControlRecord* control = RecordControl(record, code);
    if (!control)
        return;
    if (control->ActionType == ACTION_WHEEL) {
        Check(panel, IDC_WHEEL_UP, control->key == 0);
        Check(panel, IDC_WHEEL_DOWN, control->key == 1);
    } else if (control->ActionType == ACTION_WHEEL_UP_LEGACY) {
        Check(panel, IDC_WHEEL_UP, true);
        Check(panel, IDC_WHEEL_DOWN, false);
    } else if (control->ActionType == ACTION_WHEEL_DOWN_LEGACY) {
        Check(panel, IDC_WHEEL_UP, false);
        Check(panel, IDC_WHEEL_DOWN, true);
    }
    LoadMouseParts(panel, control);
}

void StoreMouseWheel(HWND panel, int record, uint16_t code)
{
    ControlRecord* control = ClearedControl(record, code);
    if (!control)
        return;
    control->ActionType = ACTION_WHEEL;
    control->key = Checked(panel, IDC_WHEEL_UP) ? 0 : Checked(panel, IDC_WHEEL_DOWN) ? 1 : 0;
    StoreMouseParts(panel, control);
}

// ---- cycle application setting ----

void ResetCycleSetting(HWND panel)
{
    Check(panel, IDC_CYCLE_PREVIOUS, false);
    Check(panel, IDC_CYCLE_NEXT, true);
}

void LoadCycleSetting(HWND panel, int record, uint16_t code)
{
    const ControlRecord* control = RecordControl(record, code);
    if (!control || (control->key != 0xFF && control->key != 1))
        return;
    Check(panel, IDC_CYCLE_PREVIOUS, control->key == 0xFF);
    Check(panel, IDC_CYCLE_NEXT, control->key == 1);
}

void StoreCycleSetting(HWND panel, int record, uint16_t code)
{
    ControlRecord* control = ClearedControl(record, code);
    if (!control)
        return;
    control->ActionType = ACTION_CYCLE_PREFERENCE;
    control->key = Checked(panel, IDC_CYCLE_PREVIOUS) ? 0xFF : Checked(panel, IDC_CYCLE_NEXT) ? 1 : 0;
}

// ---- the categories never offered ----

void StoreReserved15(HWND, int record, uint16_t code)
{
    if (ControlRecord* control = ClearedControl(record, code))
        control->ActionType = ACTION_RESERVED;
}

void StoreReserved10(HWND, int record, uint16_t code)
{
    if (ControlRecord* control = ClearedControl(record, code))
        control->ActionType = ACTION_RESERVED_HELPER;
}

// ---- macro ----

void FillMacroPanelList(HWND panel)
{
    HWND combo = GetDlgItem(panel, IDC_MACRO_COMBO);
    if (!combo)
        return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    HWND macros = GetMacroCombo();
    if (macros) {
        LRESULT count = SendMessageW(macros, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const MacroListItem* item = (const MacroListItem*)SendMessageW(macros, CB_GETITEMDATA, i, 0);
            if (!item || item == (const MacroListItem*)CB_ERR)
                continue;
            LRESULT added = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)MacroListItemName(item));
            if (added >= 0)
                SendMessageW(combo, CB_SETITEMDATA, added, (LPARAM)item);
        }
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

void LoadMacroAssignment(HWND panel, int record, uint16_t code)
{
    const ControlRecord* control = RecordControl(record, code);
    HWND combo = GetDlgItem(panel, IDC_MACRO_COMBO);
    if (!control || !combo)
        return;
    WCHAR file[RECORD_TEXT_CHARS];
    CopyWideBounded(file, control->macroFile, RECORD_TEXT_CHARS);
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    LRESULT found = 0;
    for (LRESULT i = count - 1; i >= 0; --i) {
        const MacroListItem* item = (const MacroListItem*)SendMessageW(combo, CB_GETITEMDATA, i, 0);
        if (item && item != (const MacroListItem*)CB_ERR &&
            CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, MacroListItemFileName(item), -1, file, -1) ==
                CSTR_EQUAL) {
            found = i;
            break;
        }
    }
    SendMessageW(combo, CB_SETCURSEL, found, 0);
}

void StoreMacroAssignment(HWND panel, int record, uint16_t code)
{
    ControlRecord* control = ClearedControl(record, code);
    HWND macros = GetMacroCombo();
    if (!control || !macros)
        return;
    HWND combo = GetDlgItem(panel, IDC_MACRO_COMBO);
    LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selected < 0)
        return;
    const MacroListItem* item = (const MacroListItem*)SendMessageW(combo, CB_GETITEMDATA, selected, 0);
    if (!MacroPageHolds(macros, item))
        return;   // removed meanwhile: the record stays cleared
    control->ActionType = ACTION_MACRO;
    ZeroMemory(control->macroFile, sizeof(control->macroFile));
    CopyWideBounded(control->macroFile, MacroListItemFileName(item), RECORD_TEXT_CHARS);
}
