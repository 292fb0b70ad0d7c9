// The keystroke capture field: it swallows every key event, keeps the
// modifiers held and the key pressed, and shows the keystroke as text.  A
// low-level hook, there only while the field has the focus, takes the keys
// the dialog or the system would otherwise consume (Tab, Esc, Alt, Alt+F4,
// Alt+arrows).  The macro step dialog's field is the same field with rules
// of its own (CAPTURE_STEP).  The formatters that name keys live here too.
#include "action_panels.h"

#include <stdio.h>

#include "applet.h"
#include "prefs.h"
#include "textutil.h"

#define IDS_REPEAT_FIRST      134
#define IDS_KEY_JOINER        154
#define IDS_NAME_SHIFT        343
#define IDS_NAME_CTRL         344
#define IDS_NAME_ALT          345
#define IDS_NAME_WINDOWS      346
#define IDS_NAME_APPS         347
#define IDS_NAME_NUMPAD       348
#define IDS_NAME_FUNCTION     349
#define IDS_NO_KEYSTROKE      398

KeyCharMap PanelKeyCharMap, MacroPageKeyCharMap, StepKeyCharMap;

const uint8_t SpecialKeyTable[SPECIAL_KEY_COUNT] = {
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,      // F1 to F12
    124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,      // F13 to F24
    20, 38, 40, 37, 39, 33, 34, 36, 35, 45, 46, 8, 144,
    96, 97, 98, 99, 100, 101, 102, 103, 104, 105,                    // numeric pad 0 to 9
    110, 107, 109, 106, 111, 108, 10, 93, 9, 13, 145, 27, 44, 19, 47, 43, 41, 12,
    250, 175, 174, 173, 251, 249, 246, 247, 248, 253,
};

// Tap Shift, Ctrl, Shift for the press-only option and Ctrl, Shift, Ctrl for
// the release-only one.  Each row ends on a modifier's key-up, so the option
// is set before any ordinary key goes down.
const uint8_t HiddenKeyGestureRows[2][7] = {
    {VK_SHIFT, VK_SHIFT, VK_CONTROL, VK_CONTROL, VK_SHIFT, VK_SHIFT, 0},
    {VK_CONTROL, VK_CONTROL, VK_SHIFT, VK_SHIFT, VK_CONTROL, VK_CONTROL, 0},
};

namespace {

struct KeyNameRow {
    uint8_t key;
    uint16_t stringId;
};

const KeyNameRow kKeyNames[48] = {
    {8, 350},   {9, 351},   {10, 397},  {12, 352},  {13, 353},  {19, 354},  {20, 355},  {27, 356},
    {32, 357},  {33, 358},  {34, 359},  {35, 360},  {36, 361},  {37, 362},  {38, 363},  {39, 364},
    {40, 365},  {41, 366},  {42, 368},  {43, 367},  {44, 369},  {45, 370},  {46, 371},  {47, 372},
    {93, 373},  {106, 374}, {107, 375}, {108, 376}, {109, 377}, {110, 378}, {111, 379}, {144, 380},
    {145, 381}, {173, 394}, {174, 393}, {175, 392}, {190, 391}, {229, 382}, {243, 395}, {245, 396},
    {246, 383}, {247, 384}, {248, 385}, {249, 386}, {250, 387}, {251, 388}, {253, 389}, {254, 390},
};

struct ModifierName {
    uint16_t bit;
    UINT stringId;
};
const ModifierName kModifierNames[] = {
    {MODIFIER_SHIFT, IDS_NAME_SHIFT}, {MODIFIER_CTRL, IDS_NAME_CTRL}, {MODIFIER_ALT, IDS_NAME_ALT},
    {MODIFIER_WINDOWS, IDS_NAME_WINDOWS}, {MODIFIER_APPLICATION, IDS_NAME_APPS},
};

// The edit control's own procedure, saved once for the applet.
WNDPROC g_editProc;

// The match progress of the hidden gesture: a row and a position in it.
int g_gestureRow = -1;
int g_gesturePosition;

void AppendString(WCHAR* text, UINT id)
{
    WCHAR piece[64];
    LoadAppletString(id, piece, 64);
    AppendWideBounded(text, piece, KEY_TEXT_CHARS);
}

void AppendText(WCHAR* text, const WCHAR* piece)
{
    AppendWideBounded(text, piece, KEY_TEXT_CHARS);
}

enum FormatFlags { WITH_OPTIONS = 1 };

int FormatKeyText(WCHAR* text, uint8_t key, uint16_t modifiers, KeyCharMap* map, int flags)
{
    text[0] = 0;
    if (flags & WITH_OPTIONS) {
        if (modifiers & OPTION_PRESS_ONLY)
            AppendText(text, L"(d) ");
        if (modifiers & OPTION_RELEASE_ONLY)
            AppendText(text, L"(u) ");
    }
    for (const ModifierName& m : kModifierNames)
        if (modifiers & m.bit) {
            AppendString(text, m.stringId);
            AppendString(text, IDS_KEY_JOINER);
        }
    if (key != 0) {
        WCHAR piece[16] = {};
        UINT name = KeyNameStringId(key);
        if (key >= 96 && key <= 105) {
            AppendString(text, IDS_NAME_NUMPAD);
            swprintf(piece, 16, L" %d", key - 96);
        } else if (key >= 112 && key <= 135) {
            AppendString(text, IDS_NAME_FUNCTION);
            swprintf(piece, 16, L"%d", key - 111);
        } else if (key >= 'A' && key <= 'Z') {
            piece[0] = key;
        } else if (name != 0) {
            AppendString(text, name);
        } else {
            if (!map->built)
                BuildKeyCharMap(map);
            uint8_t c = map->map[key];
            if (c != 0xFF && c != 0)
                piece[0] = c;
            else   // nothing the layout types: the key's number
                swprintf(piece, 16, L"#%u", (unsigned)key);
        }
        AppendText(text, piece);
    }
    if (key == 0 && modifiers == 0) {
        AppendString(text, IDS_NO_KEYSTROKE);
        return 0;
    }
    return 1;
}

uint16_t ModifierBitOf(uint8_t key)
{
    switch (key) {
    case VK_SHIFT:    return MODIFIER_SHIFT;
    case VK_CONTROL:  return MODIFIER_CTRL;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:    return MODIFIER_ALT;
    case VK_LWIN:
    case VK_RWIN:     return MODIFIER_WINDOWS;
    case VK_APPS:     return MODIFIER_APPLICATION;
    }
    return 0;
}

bool WasDown(const KeyCaptureState* state, uint8_t key)
{
    return (state->down[key >> 3] >> (key & 7)) & 1;
}

void SetDown(KeyCaptureState* state, uint8_t key, bool down)
{
    if (down)
        state->down[key >> 3] |= (uint8_t)(1 << (key & 7));
    else
        state->down[key >> 3] &= (uint8_t)~(1 << (key & 7));
}

void FormatCaptureText(KeyCaptureState* state, uint16_t modifiers)
{
    if (state->rules == CAPTURE_STEP)
        FormatStepKeystroke(state->text, state->key, modifiers);
    else
        FormatAssignedKeystroke(state->text, state->key, modifiers);
}

// The step dialog's field knows no options and changes no settings: only the
// panel's field plays the hidden gesture and marks the dialog changed.
LRESULT OnCaptureKeyDown(HWND field, KeyCaptureState* state, uint8_t key)
{
    if (state->rules == CAPTURE_PANEL) {
        OfferToHiddenKeyGesture(state, key);
        MarkSettingsDirty();
        if (state->owner)
            NoteActionPanelEdit(state->owner);
    }
    SetDown(state, key, true);
    if (state->liveModifiers == 0) {
        state->key = 0;
        state->committedModifiers = 0;
        state->committed = 0;
    }
    uint16_t bit = ModifierBitOf(key);
    if (state->literal || bit == 0)
        state->key = key;
    else
        state->liveModifiers |= bit;
    FormatCaptureText(state, state->liveModifiers);
    if (state->owner)
        SendMessageW(state->owner, UM_KEYSTROKE_CHANGED, 0, 0);
    (void)field;
    return 1;
}

LRESULT OnCaptureKeyUp(KeyCaptureState* state, uint8_t key)
{
    if (!state->literal && !WasDown(state, key))
        return 1;
    SetDown(state, key, false);
    int step = state->rules == CAPTURE_STEP;
    if (!step)
        OfferToHiddenKeyGesture(state, key);
    uint16_t bit = ModifierBitOf(key);
    if (state->literal || bit == 0) {
        // In a step a modifier still held stays in the next keystroke, so
        // Ctrl held over A and then B gives Ctrl+B.
        state->committedModifiers = state->liveModifiers;
        if (!step)
            state->liveModifiers = 0;
        state->committed = 1;
    } else if (step) {
        state->liveModifiers ^= bit;
    } else {
        state->liveModifiers &= (uint16_t)~bit;
    }
    FormatCaptureText(state, state->committed ? state->committedModifiers : state->liveModifiers);
    if (state->owner)
        PostMessageW(state->owner, UM_KEYSTROKE_CHANGED, 0, 0);
    return 1;
}

void InstallHook(KeyCaptureState* state)
{
    if (!state->hook)
        state->hook = SetWindowsHookExW(WH_KEYBOARD_LL, state->rules == CAPTURE_STEP ? StepKeyCaptureHook
                                                                                     : KeyCaptureHook,
                                        AppletModule, 0);
}

void RemoveHook(KeyCaptureState* state)
{
    if (state->hook) {
        UnhookWindowsHookEx(state->hook);
        state->hook = nullptr;
    }
}

}  // namespace

UINT KeyNameStringId(uint8_t key)
{
    for (const KeyNameRow& row : kKeyNames)
        if (row.key == key)
            return row.stringId;
    return 0;
}

void BuildKeyCharMap(KeyCharMap* map)
{
    memset(map->map, 0xFF, sizeof(map->map));
    HKL layout = GetKeyboardLayout(0);
    for (int c = 0; c <= 254; ++c) {
        SHORT scan = VkKeyScanExW((WCHAR)c, layout);
        if (scan != -1 && ((scan >> 8) & 0xFF) == 0)
            map->map[scan & 0xFF] = (uint8_t)c;
    }
    map->built = 1;
}

int FormatAssignedKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers)
{
    return FormatKeyText(text, key, modifiers, &PanelKeyCharMap, WITH_OPTIONS);
}

int FormatKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers)
{
    memset(text, 0, KEY_TEXT_CHARS * sizeof(WCHAR));
    return FormatKeyText(text, key, modifiers, &MacroPageKeyCharMap, 0);
}

int FormatStepKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers)
{
    return FormatKeyText(text, key, modifiers, &StepKeyCharMap, 0);
}

void OfferToHiddenKeyGesture(KeyCaptureState* state, uint8_t key)
{
    if (g_gestureRow < 0) {
        for (int row = 0; row < 2; ++row)
            if (HiddenKeyGestureRows[row][0] == key) {
                g_gestureRow = row;
                g_gesturePosition = 1;
                return;
            }
        return;
    }
    const uint8_t* row = HiddenKeyGestureRows[g_gestureRow];
    if (row[g_gesturePosition] != key) {
        ResetHiddenKeyGesture();
        return;
    }
    ++g_gesturePosition;
    if (row[g_gesturePosition] == 0) {
        if (g_gestureRow == 0)
            state->liveModifiers = (uint16_t)((state->liveModifiers | OPTION_PRESS_ONLY) & ~OPTION_RELEASE_ONLY);
        else
            state->liveModifiers = (uint16_t)((state->liveModifiers | OPTION_RELEASE_ONLY) & ~OPTION_PRESS_ONLY);
    }
}

void ResetHiddenKeyGesture()
{
    g_gestureRow = -1;
    g_gesturePosition = 0;
}

KeyCaptureState* CaptureStateOf(HWND field)
{
    if (!field || (WNDPROC)GetWindowLongPtrW(field, GWLP_WNDPROC) != KeyCaptureProc)
        return nullptr;
    return reinterpret_cast<KeyCaptureState*>(GetWindowLongPtrW(field, GWLP_USERDATA));
}

namespace {

void AttachCaptureProc(HWND field, KeyCaptureState* state, WNDPROC proc)
{
    SetWindowLongPtrW(field, GWLP_USERDATA, (LONG_PTR)state);
    WNDPROC previous = (WNDPROC)SetWindowLongPtrW(field, GWLP_WNDPROC, (LONG_PTR)proc);
    if (!g_editProc && previous != KeyCaptureProc && previous != StepKeyCaptureProc)
        g_editProc = previous;
}

// Both fields' procedure; the state's rules say which field it is.
LRESULT CaptureFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    KeyCaptureState* state = reinterpret_cast<KeyCaptureState*>(GetWindowLongPtrW(field, GWLP_USERDATA));
    if (state) {
        switch (message) {
        case WM_GETDLGCODE:
            return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
        case WM_SETFOCUS:
            InstallHook(state);
            break;
        case WM_KILLFOCUS:
            RemoveHook(state);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            return OnCaptureKeyDown(field, state, (uint8_t)(wParam & 0xFF));
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return OnCaptureKeyUp(state, (uint8_t)(wParam & 0xFF));
        case WM_CHAR:
            return 1;
        case WM_NCDESTROY:
            RemoveHook(state);
            break;
        }
    }
    return g_editProc ? CallWindowProcW(g_editProc, field, message, wParam, lParam)
                      : DefWindowProcW(field, message, wParam, lParam);
}

// A key the dialog or the system would take is handed to the focused field
// of that procedure; Control is taken only for the keystroke panel.
LRESULT HookEvent(int code, WPARAM wParam, LPARAM lParam, WNDPROC fieldProc, bool takeControl)
{
    if (code == HC_ACTION && (wParam == WM_KEYDOWN || wParam == WM_KEYUP ||
                              wParam == WM_SYSKEYDOWN || wParam == WM_SYSKEYUP)) {
        const KBDLLHOOKSTRUCT* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        DWORD vk = event->vkCode;
        bool taken = vk == VK_TAB || (takeControl && vk == VK_CONTROL) || vk == VK_MENU || vk == VK_ESCAPE ||
                     vk == VK_LMENU || vk == VK_RMENU;
        if ((vk >= VK_LEFT && vk <= VK_DOWN) || vk == VK_F4)
            taken = (event->flags & LLKHF_ALTDOWN) != 0;
        HWND focus = GetFocus();
        if (taken && focus && (WNDPROC)GetWindowLongPtrW(focus, GWLP_WNDPROC) == fieldProc
            && GetWindowLongPtrW(focus, GWLP_USERDATA)) {
            fieldProc(focus, (UINT)wParam, vk, 0);
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void AttachKeyCapture(HWND field, KeyCaptureState* state)
{
    state->rules = CAPTURE_PANEL;
    AttachCaptureProc(field, state, KeyCaptureProc);
}

void AttachStepKeyCapture(HWND field, KeyCaptureState* state)
{
    state->rules = CAPTURE_STEP;
    AttachCaptureProc(field, state, StepKeyCaptureProc);
}

LRESULT CALLBACK KeyCaptureProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CaptureFieldProc(field, message, wParam, lParam);
}

LRESULT CALLBACK StepKeyCaptureProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CaptureFieldProc(field, message, wParam, lParam);
}

LRESULT CALLBACK KeyCaptureHook(int code, WPARAM wParam, LPARAM lParam)
{
    return HookEvent(code, wParam, lParam, KeyCaptureProc, true);
}

LRESULT CALLBACK StepKeyCaptureHook(int code, WPARAM wParam, LPARAM lParam)
{
    return HookEvent(code, wParam, lParam, StepKeyCaptureProc, false);
}

int ShowPopupMenu(UINT id, HWND owner, int x, int y)
{
    HMENU menu = LoadMenuW(ResourceLibrary, MAKEINTRESOURCEW(id));
    if (!menu)
        return 0;
    int result = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    DestroyMenu(menu);
    return result;
}
