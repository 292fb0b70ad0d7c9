// The macro page, which exists while the type-3 device page does: every macro
// file of the Macros folder held in memory while the dialog is open, named,
// described, deleted and saved at OK or Apply.  A new macro is written as
// soon as it is named, still marked new, so that its file name is taken.
#include <windows.h>

#include "action_panels.h"
#include "applet.h"
#include "heap.h"
#include "install.h"
#include "macros.h"
#include "resource_ids.h"
#include "textutil.h"

// The item data of every entry of the macro combo.
struct MacroListItem {
    WCHAR          fileName[MACRO_NAME_CHARS];   // empty until a new macro is named
    // Owned by the item. OnDeleteMacro frees it and sets it to null, so an item on the
    // pending-delete chain keeps nothing but its file name.
    Macro*         macro;
    MacroListItem* next;                         // the pending-delete chain
};

namespace {

// Set during WM_INITDIALOG and cleared in ResetMacroPage, not in WM_DESTROY. A non-null value is
// what the exported functions take as "the page exists".
HWND MacroPage;
HWND MacroCombo;
HWND StepList;
// The combo position whose description and steps are shown, -1 for none. It is kept apart from the
// combo's own selection because at CBN_SELCHANGE the combo has already moved on, while the
// description field still holds the text of the previous macro.
int CurrentMacro = -1;
MacroListItem* PendingDeletes;     // newest first; their macros are freed
MacroListItem* NamingItem;         // the item the name edit names, 0 when none
int NameEditOpen;                  // 0 once the edit has ended the naming
// The Delete click that ended a naming comes after the end; when that end
// dropped the new macro, the click has nothing left to delete.
int DeleteClickDropped;
// The edit's own window procedure, which MacroRenameEditProc calls for whatever it does not
// swallow.
WNDPROC SavedRenameEditProc;

// The controls that naming disables and a shown macro enables.
const int MacroControls[] = { IDC_MACRO_COMBO, IDC_STEP_LIST, IDC_ADD_STEP, IDC_DELETE_STEP, IDC_EDIT_STEP,
                              IDC_RENAME_MACRO, IDC_DELETE_MACRO, IDC_MACRO_DESCRIPTION, IDC_NEW_GROUP };

HICON MacroIcons[2];               // one step group, several groups

// With includeDelete 0 the Delete button keeps the state it has; the other controls follow enable.
void EnableMacroControls(int enable, int includeDelete)
{
    for (int id : MacroControls)
        if (id != IDC_DELETE_MACRO || includeDelete)
            EnableWindow(GetDlgItem(MacroPage, id), enable);
}

int MacroCount()
{
    // CB_ERR is negative and counts as an empty list, so callers can loop up to the result without
    // a test of their own.
    LRESULT count = SendMessageW(MacroCombo, CB_GETCOUNT, 0, 0);
    return count > 0 ? (int)count : 0;
}

MacroListItem* ItemAt(int position)
{
    if (position < 0)
        return nullptr;
    LRESULT data = SendMessageW(MacroCombo, CB_GETITEMDATA, position, 0);
    // CB_ERR comes back for a position outside the list. It must not be taken for a pointer, so it
    // becomes null here and callers need just one test.
    return data == CB_ERR ? nullptr : (MacroListItem*)data;
}

Macro* MacroAt(int position)
{
    MacroListItem* item = ItemAt(position);
    return item ? item->macro : nullptr;
}

void PostToDialog(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posted, not sent: the dialog reacts after the current handler has finished with the combo
    // and the naming state. Without a dialog window the notice is dropped.
    if (DialogWindow)
        PostMessageW(DialogWindow, message, wParam, lParam);
}

void ShowMacroDescription(int position)
{
    Macro* macro = MacroCount() ? MacroAt(position) : nullptr;
    // Setting the text can raise EN_CHANGE, whose handler compares the field with the description
    // of CurrentMacro. Callers therefore set CurrentMacro first; otherwise merely showing a macro
    // would mark the settings as changed.
    SetDlgItemTextW(MacroPage, IDC_MACRO_DESCRIPTION, macro ? macro->header.description : L"");
    EnableMacroControls(macro != nullptr, 1);
}

void StoreMacroDescription(int position)
{
    Macro* macro = MacroCount() ? MacroAt(position) : nullptr;
    if (!macro)
        return;
    // Cleared as a whole, so that nothing of a longer earlier description stays behind the new
    // terminator.
    ZeroMemory(macro->header.description, sizeof macro->header.description);
    GetDlgItemTextW(MacroPage, IDC_MACRO_DESCRIPTION, macro->header.description, MACRO_DESCRIPTION_CHARS);
}

// "1. Delay 500 ms": the step's number, its type name and its detail.
void FormatMacroStep(WCHAR* out, uint32_t position, size_t capacity)
{
    // The buffer is emptied first, so a position past the last step yields an empty line. The
    // macro is taken from CurrentMacro, not from a parameter, so CurrentMacro must already be
    // right when the step list is filled.
    out[0] = 0;
    Macro* macro = MacroAt(CurrentMacro);
    if (!macro || position >= macro->header.stepCount)
        return;
    const MacroStep* step = macro->steps[position];
    WCHAR typeName[128], detail[128] = L"";
    switch (step->stepType) {
    case MACRO_STEP_DELAY: {
        WCHAR unit[128];
        LoadAppletString(IDS_STEP_DELAY, typeName, 128);
        LoadAppletString(IDS_DELAY_UNIT, unit, 128);
        wsprintfW(detail, L"%d %s", (int)step->delay, unit);
        break;
    }
    case MACRO_STEP_TEXT: {
        LoadAppletString(IDS_STEP_TEXT, typeName, 128);
        // The text only within the step: a file cut short has no terminator.
        if (step->dataFlag == 0) {
            DWORD length = MacroStepTextLength(step);
            // One place of detail is kept for the terminator: a text of 300 characters gives 127
            // copied and the zero at detail[127].
            if (length > 127)
                length = 127;
            CopyMemory(detail, step->data, length * sizeof(WCHAR));
            detail[length] = 0;
        }
        break;
    }
    case MACRO_STEP_KEYSTROKE:
        LoadAppletString(IDS_STEP_KEYSTROKE, typeName, 128);
        FormatKeystroke(detail, step->key, step->modifiers);
        break;
    default: LoadAppletString(IDS_STEP_UNKNOWN, typeName, 128); break;
    }
    WCHAR number[16];
    // Positions count from 0, the shown numbers from 1: position 0 reads "1. ".
    wsprintfW(number, L"%d. ", (int)position + 1);
    CopyWideBounded(out, number, capacity);
    AppendWideBounded(out, typeName, capacity);
    AppendWideBounded(out, L" ", capacity);
    AppendWideBounded(out, detail, capacity);
}

// Rebuilds the list from the macro's step array and, in the same pass, works out severalGroups.
// Position must equal CurrentMacro, since FormatMacroStep reads the macro from there. The first
// line ends up selected, so callers that want another selection set it afterwards.
void RefillStepList(int position)
{
    SendMessageW(StepList, LB_RESETCONTENT, 0, 0);
    Macro* macro = MacroAt(position);
    if (position < 0 || !macro)
        return;
    uint32_t firsts = 0;
    for (uint32_t n = 0; n < macro->header.stepCount; n++) {
        WCHAR line[128];
        FormatMacroStep(line, n, 128);
        LRESULT index = SendMessageW(StepList, LB_ADDSTRING, 0, (LPARAM)line);
        // The entry points at the step itself, which the macro owns. After steps are added,
        // deleted or edited the list has to be refilled, because drawing reads the flags through
        // this pointer.
        SendMessageW(StepList, LB_SETITEMDATA, index, (LPARAM)macro->steps[n]);
        if (macro->steps[n]->MacroGroupFlags & MACRO_GROUP_FIRST)
            firsts++;
    }
    if (macro->header.stepCount)
        SendMessageW(StepList, LB_SETCURSEL, 0, 0);
    // Two steps marked as first give 1; one or none gives 0. The value selects the icon in the
    // combo.
    macro->header.severalGroups = firsts > 1 ? 1 : 0;
    // Selecting the same entry again moves nothing; it makes the combo redraw its field, whose
    // icon may have changed with severalGroups.
    SendMessageW(MacroCombo, CB_SETCURSEL, SendMessageW(MacroCombo, CB_GETCURSEL, 0, 0), 0);
}

// CurrentMacro is set before the rest because both the description and the step lines depend on
// it. CB_SETCURSEL sends no CBN_SELCHANGE, so the old description is not stored on the way: a
// caller that wants to keep it calls StoreMacroDescription first. Position -1 clears the
// selection, the description and the steps.
void MakeCurrent(int position)
{
    CurrentMacro = position;
    SendMessageW(MacroCombo, CB_SETCURSEL, position, 0);
    ShowMacroDescription(position);
    RefillStepList(position);
}

int AddMacroFileToList(LPCWSTR path, const MacroFileHeader*, void*)
{
    MacroListItem* item = (MacroListItem*)AllocZeroed(sizeof(MacroListItem));
    if (!item)
        return 1;      // stops the walk
    CopyWideBounded(item->fileName, FileNamePart(path), MACRO_NAME_CHARS);
    item->macro = LoadMacroFile(path);
    // A file that does not load is skipped and the walk goes on with the next one.
    if (!item->macro) {
        ReleaseBlock(item);
        return 0;
    }
    // The index comes from the combo, as a sorted list may put the entry elsewhere than at the
    // end. From here on the item belongs to the combo entry, until it is deleted or the page is
    // destroyed.
    LRESULT index = SendMessageW(MacroCombo, CB_ADDSTRING, 0, (LPARAM)item->macro->header.name);
    SendMessageW(MacroCombo, CB_SETITEMDATA, index, (LPARAM)item);
    return 0;
}

// Adds to the combo without emptying it, so it is meant for a fresh page. A missing folder is
// created first; if that fails, the list stays as it is. The folder string is released on both
// ways out.
void ReloadMacroList()
{
    WCHAR* folder = nullptr;
    if (!GetMacroFolder(&folder) || !folder)
        return;
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryChain(folder)) {
        ReleaseBlock(folder);
        return;
    }
    ForEachMacroFile(folder, AddMacroFileToList, nullptr);
    ReleaseBlock(folder);
}

void BeginRenameMacro(int position)
{
    MacroListItem* item = ItemAt(position);
    if (!item)
        return;
    HWND edit = GetDlgItem(MacroPage, IDC_MACRO_NAME_EDIT);
    // The item is remembered, not its position. NamingItem stays set until OnRenameDone has run,
    // whereas NameEditOpen drops as soon as the edit closes; in between, the end message is still
    // in the queue.
    NamingItem = item;
    NameEditOpen = 1;
    SetWindowTextW(edit, item->macro->header.name);
    ShowWindow(MacroCombo, SW_HIDE);
    ShowWindow(edit, SW_SHOW);
    // The whole name is selected, so that typing replaces it.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
}

// The name edit gives its text (or, keepText 0, nothing) to the macro and
// makes way for the combo.  Closed first, so that the focus loss that hiding
// it causes does not end the naming a second time.
void CloseNameEdit(HWND edit, int keepText)
{
    // The text goes into the macro's header only. The combo entry keeps the old name until
    // OnRenameDone replaces it.
    if (keepText && NamingItem) {
        WCHAR text[MACRO_NAME_CHARS];
        GetWindowTextW(edit, text, MACRO_NAME_CHARS);
        CopyWideBounded(NamingItem->macro->header.name, text, MACRO_NAME_CHARS);
    }
    NameEditOpen = 0;
    ShowWindow(edit, SW_HIDE);
    ShowWindow(MacroCombo, SW_SHOW);
}

// Naming ends once: the edit posts the end and closes.
void FinishNaming(HWND edit, int keepText, LPARAM deleteFlag)
{
    // Posted, so OnRenameDone runs after the key or focus message that caused it is finished.
    // NamingItem is therefore still set when CloseNameEdit, on the next line, stores the text in
    // it.
    PostMessageW(MacroPage, UM_MACRO_RENAME_DONE, 0, deleteFlag);
    CloseNameEdit(edit, keepText);
}

LRESULT CALLBACK MacroRenameEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both must hold for the edit to end the naming. With Enter, FinishNaming sets NameEditOpen to
    // 0 and hides the edit; the WM_KILLFOCUS that follows finds open 0 and goes straight to the
    // edit's own procedure.
    int open = NameEditOpen && NamingItem;
    switch (message) {
    case WM_GETDLGCODE:
        // Enter and Esc end the naming and press no button of the dialog.
        if (wParam == VK_RETURN || wParam == VK_ESCAPE)
            return DLGC_WANTALLKEYS;
        break;
    case WM_KEYDOWN:
    case WM_CHAR:
        // The edit control never sees these keys; the naming ends when they are released.
        // VK_RETURN and '\r' are both 13, VK_ESCAPE and 0x1B both 27, so one test serves the key
        // and the character message.
        if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == '\r' || wParam == 0x1B)
            return 0;
        break;
    case WM_KEYUP:
        if (!open)
            break;
        if (wParam == VK_ESCAPE) {
            // Esc leaves the name as it was. A new macro thus keeps its default name and is still
            // given a file by OnRenameDone.
            FinishNaming(edit, 0, 0);
            return 0;
        }
        if (wParam == VK_RETURN) {
            // An empty name is not accepted: Enter does nothing and the edit stays open. Loss of
            // the focus is treated the same way below.
            if (GetWindowTextLengthW(edit) == 0)
                break;
            FinishNaming(edit, 1, 0);
            return 0;
        }
        break;
    case WM_KILLFOCUS:
        if (!open || GetWindowTextLengthW(edit) == 0)
            break;
        // For WM_KILLFOCUS wParam is the window that gets the focus. If it is the Delete button,
        // the end of naming carries the flag 1, as the click itself arrives later as a command.
        FinishNaming(edit, 1, (HWND)wParam == GetDlgItem(MacroPage, IDC_DELETE_MACRO));
        break;
    }
    return CallWindowProcW(SavedRenameEditProc, edit, message, wParam, lParam);
}

// The end of naming -> 1, or 0 when no macro was being named or the new
// macro was dropped for want of a file name.
int OnRenameDone(LPARAM deleteFlag)
{
    MacroListItem* item = NamingItem;
    if (!item)
        return 0;    // no naming open: a late second end
    // Cleared before anything else, so that an end message still in the queue after OnDeleteMacro
    // has ended the naming directly finds nothing to do.
    NamingItem = nullptr;
    int position = -1;
    // The position is searched by the item's address, since the end runs later than the start and
    // no position was kept.
    for (int i = 0; i < MacroCount(); i++)
        if (ItemAt(i) == item)
            position = i;
    if (position < 0)
        return 0;
    int dropped = 0;
    // An empty file name marks a new macro. Renaming an existing one changes just the name in its
    // header; its file name stays.
    if (!item->fileName[0]) {
        WCHAR path[MAX_PATH];
        if (MakeUniqueMacroFileName(item->macro->header.name, item->fileName, MACRO_NAME_CHARS)) {
            // The path goes in as the bare file name and MakeMacroPath extends it in place.
            CopyWideBounded(path, item->fileName, MAX_PATH);
            if (MakeMacroPath(path, MAX_PATH) == 1)
                SaveMacroFile(path, item->macro);
        } else {
            FreeMacro(item->macro);
            ReleaseBlock(item);
            SendMessageW(MacroCombo, CB_DELETESTRING, position, 0);
            dropped = 1;
        }
    }
    if (!dropped) {
        // The entry is replaced to show the new name. CB_INSERTSTRING does not sort, so the
        // position holds, and the item data is set again because it went with the old entry.
        SendMessageW(MacroCombo, CB_DELETESTRING, position, 0);
        SendMessageW(MacroCombo, CB_INSERTSTRING, position, (LPARAM)item->macro->header.name);
        SendMessageW(MacroCombo, CB_SETITEMDATA, position, (LPARAM)item);
        // Stored before MakeCurrent, which overwrites the description field. The entry is back in
        // the combo by now, so CurrentMacro finds its item again.
        StoreMacroDescription(CurrentMacro);
        MakeCurrent(position);
    } else {
        MakeCurrent(MacroCount() ? 0 : -1);
    }
    // New was disabled when the naming began and comes back however it ended. The other controls
    // come back only if a macro is left to show.
    EnableWindow(GetDlgItem(MacroPage, IDC_PAGE_NEW_MACRO), TRUE);
    if (CurrentMacro >= 0)
        EnableMacroControls(TRUE, 1);
    if (dropped) {
        // As for a new macro deleted while it was named: a page that waits
        // for it reloads its control, which gets no other macro in its place.
        PostToDialog(UM_MACRO_DELETE_PENDING, 0, 0);
        PostToDialog(UM_MACROS_CHANGED, 0, 0);
        DeleteClickDropped = deleteFlag != 0;
        return 0;
    }
    if (deleteFlag)
        PostToDialog(UM_MACRO_DELETE_PENDING, position, 0);
    else
        PostToDialog(UM_MACROS_CHANGED, position, 0);
    return 1;
}

void OnNewMacro()
{
    // The field still belongs to the old current macro, and its text would be lost once
    // CurrentMacro moves to the new one.
    StoreMacroDescription(CurrentMacro);
    // The zeroed item has an empty file name, by which OnRenameDone knows that a file name is
    // still to be made and SaveAllMacros that there is nothing to write.
    MacroListItem* item = (MacroListItem*)AllocZeroed(sizeof(MacroListItem));
    if (!item)
        return;
    WCHAR name[128];
    LoadAppletString(IDS_NEW_MACRO_NAME, name, 128);
    item->macro = NewMacro(name);
    if (!item->macro) {
        ReleaseBlock(item);
        MarkSettingsDirty();
        return;
    }
    LRESULT index = SendMessageW(MacroCombo, CB_ADDSTRING, 0, (LPARAM)item->macro->header.name);
    SendMessageW(MacroCombo, CB_SETITEMDATA, index, (LPARAM)item);
    SendMessageW(MacroCombo, CB_SETCURSEL, index, 0);
    CurrentMacro = (int)index;
    SendMessageW(StepList, LB_RESETCONTENT, 0, 0);
    SetDlgItemTextW(MacroPage, IDC_MACRO_DESCRIPTION, L"");
    // No second macro can be started from the button while this one is being named; OnRenameDone
    // enables it again.
    EnableWindow(GetDlgItem(MacroPage, IDC_PAGE_NEW_MACRO), FALSE);
    EnableMacroControls(FALSE, 0);
    // Delete stays usable while the new macro is named, also when it is the
    // first macro of an empty list, whose Delete was disabled.
    EnableWindow(GetDlgItem(MacroPage, IDC_DELETE_MACRO), TRUE);
    BeginRenameMacro((int)index);
    MarkSettingsDirty();
}

// Takes the macro out of the list but leaves its file alone. The item moves to PendingDeletes with
// its file name, and SaveAllMacros removes the file later.
void OnDeleteMacro()
{
    int position = (int)SendMessageW(MacroCombo, CB_GETCURSEL, 0, 0);
    MacroListItem* item = ItemAt(position);
    if (!item)
        return;
    if (NamingItem) {
        // The edit, also an empty one, never names a deleted macro.  A new
        // macro dropped by the end of its naming leaves nothing to delete.
        HWND edit = GetDlgItem(MacroPage, IDC_MACRO_NAME_EDIT);
        // The naming is still open here when the edit was empty, as its loss of focus then ends
        // nothing. The end is run directly instead of being posted, because the deletion below
        // needs its outcome. An empty edit leaves the macro's name unchanged.
        CloseNameEdit(edit, GetWindowTextLengthW(edit) != 0);
        int named = OnRenameDone(1);
        DeleteClickDropped = 0;    // this click is the one that ended it
        if (!named)
            return;
        // OnRenameDone has replaced the entry and selected it anew, so position and item are read
        // again.
        position = (int)SendMessageW(MacroCombo, CB_GETCURSEL, 0, 0);
        item = ItemAt(position);
        if (!item)
            return;
    }
    SendMessageW(MacroCombo, CB_DELETESTRING, position, 0);
    FreeMacro(item->macro);
    item->macro = nullptr;
    item->next = PendingDeletes;
    PendingDeletes = item;
    int count = MacroCount();
    if (count) {
        // The entry above becomes current: after deleting position 3 it is 2. After deleting
        // position 0 it is the entry that moved up to 0.
        MakeCurrent(position > 0 ? position - 1 : 0);
    } else {
        CurrentMacro = -1;
        ShowMacroDescription(-1);
        RefillStepList(-1);
    }
    PostToDialog(UM_MACROS_CHANGED, 0, 0);
    MarkSettingsDirty();
}

void OnDeleteStep()
{
    Macro* macro = MacroAt(CurrentMacro);
    LRESULT selected = SendMessageW(StepList, LB_GETCURSEL, 0, 0);
    if (!macro || selected == LB_ERR || (uint32_t)selected >= macro->header.stepCount) {
        MarkSettingsDirty();
        return;
    }
    uint32_t n = (uint32_t)selected;
    // Read before the deletion, after which index n no longer means this step.
    uint32_t flags = macro->steps[n]->MacroGroupFlags;
    if (DeleteMacroStep(n, macro)) {
        // The flags go to a neighbour only when there is one.
        if (flags & MACRO_GROUP_FIRST) {
            // Index n now holds the step that followed. In a group of three at 0 to 2, deleting
            // step 0 moves the second step to 0, and it takes over the first mark. The last mark
            // is held back, as it would close the group at that step.
            if (n < macro->header.stepCount)
                macro->steps[n]->MacroGroupFlags |= flags & ~MACRO_GROUP_LAST;
        } else if (n > 0) {
            // A deleted step that did not begin its group passes its flags to the step before:
            // when the last of a group goes, the one before becomes the last.
            macro->steps[n - 1]->MacroGroupFlags |= flags;
        }
        RefillStepList(CurrentMacro);
        SendMessageW(StepList, LB_SETCURSEL, n > 0 ? n - 1 : 0, 0);
    }
    MarkSettingsDirty();
}

// Add step puts the new step after the selected one, in its group; New group
// appends a group of one step.
void OnAddStep(int newGroup)
{
    Macro* macro = MacroAt(CurrentMacro);
    if (!macro) {
        MarkSettingsDirty();
        return;
    }
    uint32_t count = macro->header.stepCount;
    uint32_t added = 0;
    int result;
    if (count) {
        // The default is the last step, which is also where a new group goes whatever is selected.
        uint32_t anchor = count - 1;
        LRESULT selected = SendMessageW(StepList, LB_GETCURSEL, 0, 0);
        if (!newGroup && selected != LB_ERR && (uint32_t)selected < count)
            anchor = (uint32_t)selected;
        result = EditMacroStep((int)anchor, macro, 1);
        // The new step lands directly behind the anchor: with step 2 selected it gets index 3, and
        // the steps behind it move up by one.
        added = anchor + 1;
        if (result == 1) {
            // Fetched after EditMacroStep has added the step, so that both indices refer to the
            // changed array. If the anchor closed its group, just its last mark is exchanged for
            // the inside mark, and a first mark it carries remains. Behind an anchor in the middle
            // of a group the new step is simply inside.
            MacroStep* before = macro->steps[anchor];
            MacroStep* step = macro->steps[added];
            if (newGroup) {
                step->MacroGroupFlags = MACRO_GROUP_SINGLE;
            } else if (before->MacroGroupFlags & MACRO_GROUP_LAST) {
                // The new step becomes the group's last.
                before->MacroGroupFlags = (before->MacroGroupFlags & ~MACRO_GROUP_LAST) | MACRO_GROUP_INSIDE;
                step->MacroGroupFlags = MACRO_GROUP_LAST;
            } else {
                step->MacroGroupFlags = MACRO_GROUP_INSIDE;
            }
        }
    } else {
        // An empty macro has no step to add behind, hence -1; the new step becomes index 0 and
        // forms a group of its own.
        result = EditMacroStep(-1, macro, 1);
        if (result == 1)
            macro->steps[0]->MacroGroupFlags = MACRO_GROUP_SINGLE;
    }
    MarkSettingsDirty();
    if (result == 1) {
        RefillStepList(CurrentMacro);
        SendMessageW(StepList, LB_SETCURSEL, added, 0);
    }
}

void OnEditStep()
{
    Macro* macro = MacroAt(CurrentMacro);
    LRESULT selected = SendMessageW(StepList, LB_GETCURSEL, 0, 0);
    if (macro && selected != LB_ERR && (uint32_t)selected < macro->header.stepCount
        && EditMacroStep((int)selected, macro, 0) == 1) {
        RefillStepList(CurrentMacro);
        SendMessageW(StepList, LB_SETCURSEL, selected, 0);
    }
    MarkSettingsDirty();
}

void OnMacroCommand(int id, int code)
{
    if (id == IDC_DELETE_MACRO && DeleteClickDropped) {
        DeleteClickDropped = 0;
        return;
    }
    // Any other command ends the wait for the dropped click, so a later, real Delete click is not
    // swallowed.
    DeleteClickDropped = 0;
    switch (id) {
    case IDC_MACRO_DESCRIPTION:
        if (code == EN_CHANGE) {
            Macro* macro = MacroAt(CurrentMacro);
            WCHAR text[MACRO_DESCRIPTION_CHARS];
            // The text is compared with the one held in memory, as EN_CHANGE can also come from
            // showing a macro. The header itself is updated later, by StoreMacroDescription.
            GetDlgItemTextW(MacroPage, IDC_MACRO_DESCRIPTION, text, MACRO_DESCRIPTION_CHARS);
            if (macro && CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, text, -1, macro->header.description, -1)
                             != CSTR_EQUAL)
                MarkSettingsDirty();
        }
        break;
    case IDC_MACRO_COMBO:
        if (code == CBN_SELCHANGE && MacroCount()) {
            // CurrentMacro is still the macro shown before the selection changed, so its
            // description is stored before the new position is taken over.
            StoreMacroDescription(CurrentMacro);
            CurrentMacro = (int)SendMessageW(MacroCombo, CB_GETCURSEL, 0, 0);
            ShowMacroDescription(CurrentMacro);
            RefillStepList(CurrentMacro);
        }
        break;
    case IDC_PAGE_NEW_MACRO: OnNewMacro(); break;
    case IDC_RENAME_MACRO:
        if (MacroCount()) {
            int position = (int)SendMessageW(MacroCombo, CB_GETCURSEL, 0, 0);
            EnableWindow(GetDlgItem(MacroPage, IDC_PAGE_NEW_MACRO), FALSE);
            // Unlike with a new macro, Delete is disabled too while an existing macro is renamed.
            EnableMacroControls(FALSE, 1);
            BeginRenameMacro(position);
            PostToDialog(UM_MACROS_CHANGED, position, 0);
            MarkSettingsDirty();
        }
        break;
    case IDC_DELETE_MACRO:
        if (MacroCount())
            OnDeleteMacro();
        break;
    case IDC_DELETE_STEP:
        if (SendMessageW(StepList, LB_GETCOUNT, 0, 0) > 0)
            OnDeleteStep();
        break;
    case IDC_ADD_STEP:
    case IDC_NEW_GROUP:
        if (MacroCount())
            OnAddStep(id == IDC_NEW_GROUP);
        break;
    case IDC_EDIT_STEP:
        if (MacroCount() && SendMessageW(StepList, LB_GETCOUNT, 0, 0) > 0)
            OnEditStep();
        break;
    case IDC_STEP_LIST:
        if (code == LBN_DBLCLK && MacroCount() && SendMessageW(StepList, LB_GETCOUNT, 0, 0) > 0)
            OnEditStep();
        break;
    }
}

// A group reads as one box around its steps, a step without flags as a box
// of its own.
void DrawStepBracket(HDC dc, const RECT& r, uint32_t flags, int selected)
{
    // On a selected line the background is the highlight colour, in which a highlight pen would
    // not show, so the window colour is used there.
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(selected ? COLOR_WINDOW : COLOR_HIGHLIGHT));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // For a line of 100 by 22 pixels at 0,0 this gives L 2, R 97, T 2 and B 20.
    int L = r.left + 2, R = r.right - 3, T = r.top + 2, B = r.bottom - 2;
    int closedTop = flags == 0 || (flags & MACRO_GROUP_FIRST);
    int closedBottom = flags == 0 || (flags & MACRO_GROUP_LAST);
    // An open side runs to the edge of the line, or one pixel above it, so that the vertical
    // strokes of neighbouring lines meet and the group reads as one box.
    int top = closedTop ? T : r.top - 1;
    int bottom = closedBottom ? B : r.bottom;
    MoveToEx(dc, L, top, nullptr);
    // LineTo leaves out its end point. With B 20 a closed side needs 21 to reach the corner; an
    // open one with bottom 22 already reaches 21, the last row of the line. The R + 1 below has
    // the same reason.
    LineTo(dc, L, bottom + (closedBottom ? 1 : 0));
    MoveToEx(dc, R, top, nullptr);
    LineTo(dc, R, bottom + (closedBottom ? 1 : 0));
    if (closedTop) {
        MoveToEx(dc, L, T, nullptr);
        LineTo(dc, R + 1, T);
    }
    if (closedBottom) {
        MoveToEx(dc, L, B, nullptr);
        LineTo(dc, R + 1, B);
    }
    // The pen has to leave the device context before it can be deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void DrawMacroItem(int id, const DRAWITEMSTRUCT* item)
{
    // An empty list or combo can ask for drawing with item -1; there is no entry to read then.
    if ((int)item->itemID < 0)
        return;
    HDC dc = item->hDC;
    int selected = (item->itemState & ODS_SELECTED) != 0;
    COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // A quarter of the average character width of the system font. With 8 it is 2: step text
    // begins 6 pixels from the left, macro names at 22, behind an icon that covers 2 to 17.
    int u = LOWORD(GetDialogBaseUnits()) / 4;
    WCHAR text[128] = L"";
    int x = item->rcItem.left + 3 * u;
    HICON icon = nullptr;
    if (id == IDC_MACRO_COMBO) {
        MacroListItem* data = (MacroListItem*)item->itemData;
        if (data && data->macro)
            CopyWideBounded(text, data->macro->header.name, 128);
        x = item->rcItem.left + 3 * u + 16;
        icon = MacroIcons[data && data->macro && data->macro->header.severalGroups ? 1 : 0];
    } else {
        // LB_GETTEXT knows no buffer size. The lines come from the 128-character buffer in
        // RefillStepList, so they fit here.
        SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, (LPARAM)text);
    }
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    int y = item->rcItem.top + (item->rcItem.bottom - item->rcItem.top - metrics.tmHeight) / 2;
    // ETO_OPAQUE fills the whole line with the background colour along with the text, so icon and
    // bracket have to be drawn after it.
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &item->rcItem, text, lstrlenW(text), nullptr);
    if (icon)
        DrawIconEx(dc, item->rcItem.left + u, item->rcItem.top + 1, icon, 16, 16, 0, nullptr, DI_NORMAL);
    if (id == IDC_STEP_LIST) {
        const MacroStep* step = (const MacroStep*)item->itemData;
        if (step)
            DrawStepBracket(dc, item->rcItem, step->MacroGroupFlags, selected);
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (item->itemState & ODS_FOCUS)
        DrawFocusRect(dc, &item->rcItem);
}

BOOL OnInitMacroPage(HWND page)
{
    MacroPage = page;
    if (EnableThemeDialogTextureAddress)
        EnableThemeDialogTextureAddress(page, 6);
    // Both handles must be set before ReloadMacroList and MakeCurrent, which work through them.
    MacroCombo = GetDlgItem(page, IDC_MACRO_COMBO);
    StepList = GetDlgItem(page, IDC_STEP_LIST);
    // The selection field too holds a whole icon.
    if (SendMessageW(MacroCombo, CB_GETITEMHEIGHT, (WPARAM)-1, 0) < 18)
        SendMessageW(MacroCombo, CB_SETITEMHEIGHT, (WPARAM)-1, 18);
    MacroIcons[0] = (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(ICON_MACRO_SINGLE), IMAGE_ICON, 16, 16, 0);
    MacroIcons[1] = (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(ICON_MACRO_GROUPS), IMAGE_ICON, 16, 16, 0);
    BuildKeyCharMap(&MacroPageKeyCharMap);
    ReloadMacroList();
    HWND edit = GetDlgItem(page, IDC_MACRO_NAME_EDIT);
    SavedRenameEditProc = (WNDPROC)SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)MacroRenameEditProc);
    // One less than the array size, which leaves room for the terminator; the same holds for the
    // name below.
    SendDlgItemMessageW(page, IDC_MACRO_DESCRIPTION, EM_LIMITTEXT, MACRO_DESCRIPTION_CHARS - 1, 0);
    SendMessageW(edit, EM_LIMITTEXT, MACRO_NAME_CHARS - 1, 0);
    // Posted, so the dialog handles it after the page has been set up and its first macro shown.
    PostToDialog(UM_MACROS_CHANGED, 0, 1);
    MakeCurrent(MacroCount() ? 0 : -1);
    return TRUE;
}

INT_PTR CALLBACK MacroPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitMacroPage(page);
    case WM_DRAWITEM: DrawMacroItem((int)wParam, (const DRAWITEMSTRUCT*)lParam); return TRUE;
    case WM_MEASUREITEM: {
        MEASUREITEMSTRUCT* measure = (MEASUREITEMSTRUCT*)lParam;
        // 18 pixels hold the 16-pixel icon, which is drawn one pixel below the top of the line,
        // with one to spare underneath.
        UINT least = measure->CtlID == IDC_STEP_LIST ? 22 : 18;
        if (measure->itemHeight < least)
            measure->itemHeight = least;
        return TRUE;
    }
    case WM_COMMAND: OnMacroCommand(LOWORD(wParam), HIWORD(wParam)); return FALSE;
    case UM_NEW_MACRO: OnNewMacro(); return TRUE;
    case UM_MACRO_RENAME_DONE: OnRenameDone(lParam); return TRUE;
    case WM_DESTROY:
        // Child windows still exist while their parent handles WM_DESTROY, so the items can be
        // read from the combo one last time. Items on the pending-delete chain are not in the
        // combo; ResetMacroPage releases those.
        for (int i = 0; i < MacroCount(); i++)
            if (MacroListItem* item = ItemAt(i)) {
                FreeMacro(item->macro);
                ReleaseBlock(item);
            }
        // The entries still hold the addresses of the released items, so they are removed at once.
        SendMessageW(MacroCombo, CB_RESETCONTENT, 0, 0);
        for (HICON& icon : MacroIcons) {
            if (icon)
                DestroyIcon(icon);
            icon = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

HWND CreateMacroPage(HWND parent)
{
    // The page's state lives in globals, so there is one page at a time and a second call returns
    // the first. MacroPage itself is set by OnInitMacroPage, while CreateDialogParamW is still
    // running.
    if (MacroPage)
        return MacroPage;
    HWND page = CreateDialogParamW(ResourceLibrary, MAKEINTRESOURCEW(IDD_MACRO_PAGE), parent, MacroPageProc, 0);
    PlacePage(page);
    return page;
}

HWND GetMacroCombo()
{
    return MacroPage ? MacroCombo : nullptr;
}

const WCHAR* MacroListItemName(const MacroListItem* item)
{
    // Callers get an empty string, never null, also for an item whose macro has been freed.
    return item && item->macro ? item->macro->header.name : L"";
}
const WCHAR* MacroListItemFileName(const MacroListItem* item) { return item ? item->fileName : L""; }
int MacroListItemHasGroups(const MacroListItem* item)
{
    return item && item->macro ? item->macro->header.severalGroups != 0 : 0;
}

int SaveAllMacros()
{
    if (!MacroPage)
        return 0;
    // The description of the shown macro may exist only in the edit field until now.
    StoreMacroDescription(CurrentMacro);
    DWORD length = MakeMacroPath(nullptr, 0);
    if (!length)
        return 1;
    // Room for the folder part and a full macro file name, so one buffer serves the saves and the
    // deletions below.
    DWORD capacity = length + MACRO_NAME_CHARS;
    WCHAR* path = (WCHAR*)AllocZeroed(capacity * sizeof(WCHAR));
    if (!path)
        return 0;
    int result = 1;
    for (int i = MacroCount() - 1; i >= 0; i--) {
        MacroListItem* item = ItemAt(i);
        // A new macro still being named has no file yet: nothing to write.
        if (!item || !item->macro || !item->fileName[0])
            continue;
        CopyWideBounded(path, item->fileName, capacity);
        // Changed before the file is written, so that the saved header no longer says new.
        if (item->macro->header.MacroStatus == MACRO_STATUS_NEW)
            item->macro->header.MacroStatus = MACRO_STATUS_PLAIN;
        // One failure does not stop the loop: the remaining macros are still written, and the
        // result tells the caller that not everything was.
        if (MakeMacroPath(path, capacity) != 1 || !SaveMacroFile(path, item->macro))
            result = 0;
    }
    // Files are deleted only after each save has worked. Otherwise the chain stays as it is and
    // the next successful save removes them.
    if (result) {
        while (PendingDeletes) {
            MacroListItem* item = PendingDeletes;
            PendingDeletes = item->next;
            // An item without a file name has no file to remove and is just released.
            if (item->fileName[0]) {
                CopyWideBounded(path, item->fileName, capacity);
                if (MakeMacroPath(path, capacity) == 1)
                    DeleteFileW(path);
            }
            ReleaseBlock(item);
        }
    }
    ReleaseBlock(path);
    return result;
}

void ResetMacroPage()
{
    // The macros of an ended dialog; the next dialog loads the folder afresh.
    while (PendingDeletes) {
        // The items are released without touching their files, so macros deleted in a dialog that
        // was never saved are back when the folder is loaded again.
        MacroListItem* item = PendingDeletes;
        PendingDeletes = item->next;
        ReleaseBlock(item);
    }
    // Once this is null, CreateMacroPage builds a new page instead of returning the old window.
    MacroPage = nullptr;
    MacroCombo = nullptr;
    StepList = nullptr;
    CurrentMacro = -1;
    NamingItem = nullptr;
    NameEditOpen = 0;
    DeleteClickDropped = 0;
}
