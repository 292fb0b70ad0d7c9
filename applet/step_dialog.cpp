// The macro step dialog: one step of a macro made or changed, a keystroke
// typed into a capture field, a text to type or a delay of up to 3000 ms.
// The macro page runs it; the step goes into the macro in memory only when
// OK builds it.  The configuration dialog is hidden while it runs.
#include <windows.h>

#include "action_panels.h"
#include "applet.h"
#include "heap.h"
#include "macros.h"
#include "resource_ids.h"
#include "textutil.h"

#define MAX_STEP_DELAY 3000

namespace {

// One run of the dialog.  The capture state comes first: the parameters are
// the capture field's user data.
struct MacroStepEditParams {
    KeyCaptureState capture;
    MacroStep**     stepLink;     // the step to edit or to insert after; for an append, the end
    Macro*          macro;
    uint32_t        stepIndex;    // where the built step goes
    int32_t         insert;       // 1: insert or append, 0: replace
    uint16_t        kind;         // MACRO_STEP_*, 0 until one is chosen
};

// The delay field falls back to it when a digit more would pass 3000.
uint32_t LastAcceptedDelay;

MacroStepEditParams* ParamsOf(HWND dialog)
{
    return (MacroStepEditParams*)GetWindowLongPtrW(dialog, DWLP_USER);
}

void PostCommand(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

void InitMacroStepFields(HWND dialog, MacroStepEditParams* params)
{
    params->capture.key = 0;
    params->capture.committedModifiers = 0;
    params->capture.text[0] = 0;
    SetDlgItemTextW(dialog, IDC_CAPTURE_FIELD, L"");
    SetDlgItemTextW(dialog, IDC_STEP_TEXT_FIELD, L"");
    SetDlgItemTextW(dialog, IDC_STEP_DELAY_FIELD, L"");
    MacroStep* step = params->stepLink ? *params->stepLink : nullptr;
    if (params->insert || !step) {
        PostCommand(dialog, IDC_STEP_KIND_KEYSTROKE);
        SetFocus(GetDlgItem(dialog, IDC_CAPTURE_FIELD));
        return;
    }
    switch (step->stepType) {
    case MACRO_STEP_DELAY:
        PostCommand(dialog, IDC_STEP_KIND_DELAY);
        if (step->delay == 0 || step->delay > MAX_STEP_DELAY)
            step->delay = 0;
        SetDlgItemInt(dialog, IDC_STEP_DELAY_FIELD, step->delay, FALSE);
        break;
    case MACRO_STEP_TEXT:
        PostCommand(dialog, IDC_STEP_KIND_TEXT);
        if (step->dataFlag == 0) {
            // Only the text within the step: a file may leave it unterminated.
            DWORD length = MacroStepTextLength(step);
            WCHAR* text = (WCHAR*)AllocZeroed((length + 1) * sizeof(WCHAR));
            if (text) {
                CopyMemory(text, step->data, length * sizeof(WCHAR));
                SetDlgItemTextW(dialog, IDC_STEP_TEXT_FIELD, text);
                ReleaseBlock(text);
            }
        }
        break;
    case MACRO_STEP_KEYSTROKE: {
        PostCommand(dialog, IDC_STEP_KIND_KEYSTROKE);
        params->capture.key = step->key;
        params->capture.committedModifiers = step->modifiers;
        WCHAR text[KEY_TEXT_CHARS];
        FormatStepKeystroke(text, step->key, step->modifiers);
        SetDlgItemTextW(dialog, IDC_CAPTURE_FIELD, text);
        break;
    }
    }
}

BOOL OnInitMacroStepDialog(HWND dialog, MacroStepEditParams* params)
{
    if (EnableThemeDialogTextureAddress)
        EnableThemeDialogTextureAddress(dialog, 6);
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)params);
    params->capture.owner = dialog;
    AttachStepKeyCapture(GetDlgItem(dialog, IDC_CAPTURE_FIELD), &params->capture);
    BuildKeyCharMap(&StepKeyCharMap);
    InitMacroStepFields(dialog, params);
    return TRUE;
}

void ChooseKind(HWND dialog, MacroStepEditParams* params, uint16_t kind)
{
    params->kind = kind;
    CheckDlgButton(dialog, IDC_STEP_KIND_KEYSTROKE, kind == MACRO_STEP_KEYSTROKE ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_STEP_KIND_TEXT, kind == MACRO_STEP_TEXT ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_STEP_KIND_DELAY, kind == MACRO_STEP_DELAY ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, IDC_CAPTURE_FIELD), kind == MACRO_STEP_KEYSTROKE);
    EnableWindow(GetDlgItem(dialog, IDC_SPECIAL_KEYS), kind == MACRO_STEP_KEYSTROKE);
    EnableWindow(GetDlgItem(dialog, IDC_STEP_TEXT_FIELD), kind == MACRO_STEP_TEXT);
    EnableWindow(GetDlgItem(dialog, IDC_STEP_DELAY_FIELD), kind == MACRO_STEP_DELAY);
    int focus = kind == MACRO_STEP_KEYSTROKE ? IDC_CAPTURE_FIELD
              : kind == MACRO_STEP_TEXT      ? IDC_STEP_TEXT_FIELD : IDC_STEP_DELAY_FIELD;
    SetFocus(GetDlgItem(dialog, focus));
}

// A digit that would take the delay past 3000 is undone: the field falls
// back to the last value it accepted.
void OnDelayUpdate(HWND dialog)
{
    HWND field = GetDlgItem(dialog, IDC_STEP_DELAY_FIELD);
    BOOL read = FALSE;
    UINT value = GetDlgItemInt(dialog, IDC_STEP_DELAY_FIELD, &read, FALSE);
    if (GetWindowTextLengthW(field) == 0) {
        read = TRUE;
        value = 0;
    }
    if (read && value <= MAX_STEP_DELAY) {
        LastAcceptedDelay = value;
        return;
    }
    SetDlgItemInt(dialog, IDC_STEP_DELAY_FIELD, LastAcceptedDelay, FALSE);
    int length = GetWindowTextLengthW(field);
    SendMessageW(field, EM_SETSEL, length, length);
}

int BuildMacroStep(HWND dialog, MacroStepEditParams* params)
{
    MacroStep head;
    ZeroMemory(&head, sizeof head);
    head.stepType = params->kind;
    WCHAR* text = nullptr;
    const void* data = nullptr;
    int length = 0;
    switch (params->kind) {
    case MACRO_STEP_DELAY: {
        UINT delay = GetDlgItemInt(dialog, IDC_STEP_DELAY_FIELD, nullptr, FALSE);
        head.delay = delay > MAX_STEP_DELAY ? 0 : delay;
        break;
    }
    case MACRO_STEP_TEXT: {
        HWND field = GetDlgItem(dialog, IDC_STEP_TEXT_FIELD);
        int chars = GetWindowTextLengthW(field) + 1;
        text = (WCHAR*)AllocZeroed(chars * sizeof(WCHAR));
        if (!text)
            return 0;
        GetWindowTextW(field, text, chars);
        head.dataFlag = 0;
        data = text;
        length = -1;
        break;
    }
    case MACRO_STEP_KEYSTROKE:
        head.modifiers = params->capture.committedModifiers;
        head.key = params->capture.key;
        break;
    default:
        return 0;
    }
    MacroStep* built;
    if (params->insert)
        built = InsertMacroStep(&head, data, length, params->macro, params->stepLink ? *params->stepLink : nullptr);
    else
        built = ReplaceMacroStep(&head, data, length, params->macro, params->stepIndex);
    ReleaseBlock(text);
    return built != nullptr;
}

void OnMacroStepCommand(HWND dialog, int id, int code)
{
    MacroStepEditParams* params = ParamsOf(dialog);
    if (!params)
        return;
    switch (id) {
    case IDC_STEP_KIND_KEYSTROKE: ChooseKind(dialog, params, MACRO_STEP_KEYSTROKE); break;
    case IDC_STEP_KIND_TEXT:      ChooseKind(dialog, params, MACRO_STEP_TEXT); break;
    case IDC_STEP_KIND_DELAY:     ChooseKind(dialog, params, MACRO_STEP_DELAY); break;
    case IDC_STEP_DELAY_FIELD:
        if (code == EN_UPDATE)
            OnDelayUpdate(dialog);
        break;
    case IDC_SPECIAL_KEYS: {
        RECT box;
        GetWindowRect(GetDlgItem(dialog, IDC_SPECIAL_KEYS), &box);
        ShowPopupMenu(IDM_SPECIAL_KEYS, dialog, box.right + 1, box.top);
        break;
    }
    case IDOK:     EndDialog(dialog, BuildMacroStep(dialog, params) ? 1 : 0); break;
    case IDCANCEL: EndDialog(dialog, 2); break;
    default:
        if (id >= SPECIAL_KEY_FIRST && id < SPECIAL_KEY_FIRST + SPECIAL_KEY_COUNT) {
            HWND field = GetDlgItem(dialog, IDC_CAPTURE_FIELD);
            uint8_t key = SpecialKeyTable[id - SPECIAL_KEY_FIRST];
            params->capture.literal = 1;
            StepKeyCaptureProc(field, WM_KEYDOWN, key, 0);
            StepKeyCaptureProc(field, WM_KEYUP, key, 0);
            params->capture.literal = 0;
        }
        break;
    }
}

INT_PTR CALLBACK MacroStepDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitMacroStepDialog(dialog, (MacroStepEditParams*)lParam);
    case WM_COMMAND:    OnMacroStepCommand(dialog, LOWORD(wParam), HIWORD(wParam)); return FALSE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        return FALSE;
    case WM_QUIT:       EndDialog(dialog, 2); return TRUE;
    case UM_KEYSTROKE_CHANGED:
        if (MacroStepEditParams* params = ParamsOf(dialog)) {
            SetDlgItemTextW(dialog, IDC_CAPTURE_FIELD, params->capture.text);
            params->capture.text[0] = 0;
        }
        return TRUE;
    }
    return FALSE;
}

// The configuration dialog folds away while a step is made.
void HideConfigurationDialog()
{
    if (DialogWindow && !AnimateWindow(DialogWindow, 150, AW_HIDE | AW_CENTER))
        ShowWindow(DialogWindow, SW_HIDE);
}

// The step dialog closed while its owner was hidden, so the system may have
// activated another program: the configuration dialog comes back active, or
// typed keys would go elsewhere and the device reports stay stopped.  After a
// quit request it stays hidden: it is ending.
void ShowConfigurationDialog()
{
    if (!DialogWindow || DialogQuitRequested())
        return;
    if (!AnimateWindow(DialogWindow, 150, AW_CENTER | AW_ACTIVATE))
        ShowWindow(DialogWindow, SW_SHOW);
    RedrawWindow(DialogWindow, nullptr, nullptr,
                 RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

int EditMacroStep(int position, Macro* macro, int insert)
{
    if (!macro)
        return 0;
    MacroStepEditParams* params = (MacroStepEditParams*)AllocZeroed(sizeof(MacroStepEditParams));
    if (!params)
        return 0;
    params->macro = macro;
    uint32_t count = macro->header.stepCount;
    if (position == -1) {
        // An empty chain has no link yet: the step is appended.
        params->stepLink = macro->steps ? &macro->steps[count] : nullptr;
        params->stepIndex = count;
        params->insert = 1;
    } else {
        params->stepLink = MacroStepLink((uint32_t)position, macro);
        params->stepIndex = insert ? (uint32_t)position + 1 : (uint32_t)position;
        params->insert = insert ? 1 : 0;
        if (!params->stepLink || (!params->insert && !*params->stepLink)) {
            ReleaseBlock(params);
            return 0;
        }
    }
    HideConfigurationDialog();
    INT_PTR result = DialogBoxParamW(ResourceLibrary, MAKEINTRESOURCEW(IDD_MACRO_STEP), DialogWindow,
                                     MacroStepDialogProc, (LPARAM)params);
    ShowConfigurationDialog();
    ReleaseBlock(params);
    return result == 1 ? 1 : result == 2 ? 2 : 0;
}
