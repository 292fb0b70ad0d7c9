// The action panels of the device pages and the keystroke capture field.
// A panel edits what one control does, for one category of action; the
// device page creates it, resets it when it is shown, loads a ControlRecord
// into it and stores it back.  What a store writes is what the engine
// executes.
#ifndef KESTRIN_ACTION_PANELS_H
#define KESTRIN_ACTION_PANELS_H

#include <windows.h>
#include <stdint.h>

// ---- controls of the panel templates ----
#define IDC_CAPTURE_FIELD      1013
#define IDC_REPEAT_COMBO       1025
#define IDC_SPECIAL_KEYS       1036
#define IDC_MOD_CTRL           1038
#define IDC_BUTTON_MIDDLE      1039
#define IDC_MOD_WINDOWS        1041
#define IDC_BUTTON_RIGHT       1042
#define IDC_MOD_ALT            1044
#define IDC_MOD_SHIFT          1047
#define IDC_EXCLUSIVE          1048
#define IDC_BUTTON_LEFT        1050
#define IDC_WHEEL_UP           1054
#define IDC_WHEEL_DOWN         1055
#define IDC_CYCLE_PREVIOUS     1056
#define IDC_CYCLE_NEXT         1057
#define IDC_NEW_MACRO          1058
#define IDC_REPEAT_LABEL       1068

#define REPEAT_ITEMS           20
#define REPEAT_COUNT_FIRST_ITEM 14
#define REPEAT_SYSTEM_ITEM     2
#define KEY_TEXT_CHARS         128
#define SPECIAL_KEY_FIRST      265
#define SPECIAL_KEY_COUNT      75

extern const uint16_t RepeatIntervalTable[14];
extern const uint8_t  RepeatCountTable[6];
extern const uint8_t  SpecialKeyTable[SPECIAL_KEY_COUNT];

// ---- panel operations (the device page's ActionPanelTable calls them) ----
typedef HWND (*PanelCreate)(HWND page);
typedef void (*PanelLoad)(HWND panel, int record, uint16_t code);
typedef void (*PanelStore)(HWND panel, int record, uint16_t code);
typedef void (*PanelShow)(HWND panel);

HWND CreateEmptyPanel(HWND page);
HWND CreateModifiersPanel(HWND page);
HWND CreateKeystrokePanel(HWND page);
HWND CreateMouseButtonPanel(HWND page);
HWND CreateMouseWheelPanel(HWND page);
HWND CreateCycleSettingPanel(HWND page);
HWND CreateReserved15Panel(HWND page);
HWND CreateMacroPanel(HWND page);
HWND CreateReserved10Panel(HWND page);

void LoadModifiers(HWND panel, int record, uint16_t code);
void LoadKeystroke(HWND panel, int record, uint16_t code);
void LoadMouseButton(HWND panel, int record, uint16_t code);
void LoadMouseWheel(HWND panel, int record, uint16_t code);
void LoadCycleSetting(HWND panel, int record, uint16_t code);
void LoadMacroAssignment(HWND panel, int record, uint16_t code);

void StoreNone(HWND panel, int record, uint16_t code);
void StoreInnerPosition(HWND panel, int record, uint16_t code);
void StoreModifiers(HWND panel, int record, uint16_t code);
void StoreKeystroke(HWND panel, int record, uint16_t code);
void StoreMouseButton(HWND panel, int record, uint16_t code);
void StoreMouseWheel(HWND panel, int record, uint16_t code);
void StoreCycleSetting(HWND panel, int record, uint16_t code);
void StoreReserved15(HWND panel, int record, uint16_t code);
void StoreMacroAssignment(HWND panel, int record, uint16_t code);
void StoreReserved10(HWND panel, int record, uint16_t code);

void ResetModifiers(HWND panel);
void ResetKeystroke(HWND panel);
void ResetMouseButton(HWND panel);
void ResetMouseWheel(HWND panel);
void ResetCycleSetting(HWND panel);
void FillMacroPanelList(HWND panel);

// The page's hook for a change the user made in a panel (a click of a box,
// radio or button, a new choice in a combo, a key taken by a capture
// field): only a panel so changed is stored.
void NoteActionPanelEdit(HWND panel);

// ---- keystroke capture ----
// Whose rules a capture field follows: the keystroke panel's, or the macro
// step dialog's (no options, no settings marked changed, a modifier's key-up
// toggles its bit, a commit keeps the modifiers held, Control not hooked).
enum { CAPTURE_PANEL = 0, CAPTURE_STEP = 1 };

struct KeyCaptureState {
    uint16_t committedModifiers;
    uint8_t  key;
    int32_t  committed;
    uint16_t liveModifiers;
    int32_t  literal;
    HHOOK    hook;
    HWND     owner;
    WCHAR    text[KEY_TEXT_CHARS];
    // Keys whose key-down reached the field: a key-up without one (the Tab
    // that moved the focus here, an Enter taken by the dialog) is not typing.
    uint8_t  down[32];
    int32_t  rules;               // CAPTURE_PANEL or CAPTURE_STEP
};

LRESULT CALLBACK KeyCaptureProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK KeyCaptureHook(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StepKeyCaptureProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StepKeyCaptureHook(int code, WPARAM wParam, LPARAM lParam);
// The capture state of a capture field, null for any other window.
KeyCaptureState* CaptureStateOf(HWND field);
// Subclasses the field with KeyCaptureProc and makes the state its user data.
void AttachKeyCapture(HWND field, KeyCaptureState* state);
// The same for the macro step dialog's field, with StepKeyCaptureProc.
void AttachStepKeyCapture(HWND field, KeyCaptureState* state);

// Formatters: text (KEY_TEXT_CHARS), key, modifier bits -> 1, or 0 when
// both are 0 (the text is then string 398).  A text too long is cut.
int FormatAssignedKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers);
int FormatKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers);
int FormatStepKeystroke(WCHAR* text, uint8_t key, uint16_t modifiers);

// Virtual key -> the character the key types unshifted, 0xFF for none.
struct KeyCharMap {
    int     built;
    uint8_t map[256];
};
void BuildKeyCharMap(KeyCharMap* map);
extern KeyCharMap PanelKeyCharMap, MacroPageKeyCharMap, StepKeyCharMap;

// The string id naming a key, 0 when the table has no row for it.
UINT KeyNameStringId(uint8_t key);

// The two rows of the hidden gesture (taps of Shift, taps of Ctrl), each
// ended by 0, and the one match progress of the applet.
extern const uint8_t HiddenKeyGestureRows[2][7];
void OfferToHiddenKeyGesture(KeyCaptureState* state, uint8_t key);
void ResetHiddenKeyGesture();

// Loads menu `id` of the resource library and tracks its first sub-menu.
int ShowPopupMenu(UINT id, HWND owner, int x, int y);

#endif
