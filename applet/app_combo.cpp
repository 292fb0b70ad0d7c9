/*
 * Lists the records of one device type in an owner-drawn combo and keeps the same order in an
 * index array. InitAppCombo comes first, FillAppCombo then collects, sorts and adds the records,
 * and FreeAppCombo releases the array. Items carry indexes into ProcessAppRecords as their data,
 * which the drawing code reads back to pick an icon. Those indexes can go stale when the record
 * list changes, so a changed list needs a new fill.
 */
#include "app_combo.h"

#include "applet.h"
#include "prefs.h"
#include "textutil.h"

namespace {

// Loaded by the first combo and shared by every page.
HICON g_unitIcons[4];
const int kUnitIconIds[4] = {368, 365, 367, 408};   // UnitSelector 0, 1, 2, 16

void LoadUnitIcons()
{
    // Slots already loaded are skipped, so a later combo only retries icons that failed. LR_SHARED
    // leaves ownership with the system: nobody destroys these handles.
    for (int i = 0; i < 4; ++i)
        if (!g_unitIcons[i])
            g_unitIcons[i] = (HICON)LoadImage(AppletModule, MAKEINTRESOURCE(kUnitIconIds[i]),
                                              IMAGE_ICON, 16, 16, LR_SHARED);
}

// The record's name as a terminated text, whatever its field holds.
void RecordName(const AppRecord& record, WCHAR out[RECORD_TEXT_CHARS])
{
    // A name that fills its whole field has no terminator, so it goes through a buffer one
    // character longer that gets one.
    out[0] = 0;
    WCHAR field[RECORD_TEXT_CHARS + 1];
    CopyMemory(field, record.name, sizeof(record.name));
    field[RECORD_TEXT_CHARS] = 0;
    CopyWideBounded(out, field, RECORD_TEXT_CHARS);
}

}  // namespace

bool IsDefaultProgram(const WCHAR* program)
{
    return program[0] == L'*' && program[1] == 0;
}

HICON UnitSelectorIcon(uint16_t unitSelector)
{
    switch (unitSelector) {
    case UNIT_SELECT_ALL:      return g_unitIcons[0];
    case UNIT_SELECT_FIRST:    return g_unitIcons[1];
    case UNIT_SELECT_SECOND:   return g_unitIcons[2];
    case UNIT_SELECT_DISABLED: return g_unitIcons[3];
    }
    return nullptr;
}

// The old array pointer is overwritten, not freed, so the state must be new or already released by
// FreeAppCombo.
int InitAppCombo(AppComboState* state, HWND page, int comboId, uint16_t nType)
{
    LoadUnitIcons();
    state->sortedIndexes = nullptr;
    state->count = 0;
    state->defaultRecord = -1;
    state->nType = nType;
    state->combo = GetDlgItem(page, comboId);
    return 1;
}

void FreeAppCombo(AppComboState* state)
{
    if (state->sortedIndexes)
        HeapFree(GetProcessHeap(), 0, state->sortedIndexes);
    state->sortedIndexes = nullptr;
    state->count = 0;
}

// The elements are indexes, so the order depends on ProcessAppRecords, which must not change
// during a sort. Rank 2 goes before rank 1, which puts "*" ahead of every named program.
int CompareAppRecords(const void* a, const void* b)
{
    const AppRecord& first = ProcessAppRecords.records[*static_cast<const int*>(a)];
    const AppRecord& second = ProcessAppRecords.records[*static_cast<const int*>(b)];
    int rankFirst = IsDefaultProgram(first.program) ? 2 : 1;
    int rankSecond = IsDefaultProgram(second.program) ? 2 : 1;
    if (rankFirst != rankSecond)
        return rankFirst > rankSecond ? -1 : 1;
    WCHAR nameFirst[RECORD_TEXT_CHARS], nameSecond[RECORD_TEXT_CHARS];
    RecordName(first, nameFirst);
    RecordName(second, nameSecond);
    int order = lstrcmpW(nameFirst, nameSecond);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int FillAppCombo(AppComboState* state)
{
    int count = 0;
    state->defaultRecord = -1;
    for (int i = 0; i < ProcessAppRecords.count; ++i) {
        const AppRecord& record = ProcessAppRecords.records[i];
        if (record.nType != state->nType)
            continue;
        ++count;
        if (IsDefaultProgram(record.program))
            state->defaultRecord = i;
    }
    if (state->defaultRecord < 0) {
        int index = AppendAppRecord();
        // Without a default record the fill gives up and leaves the state with no array and a
        // count of 0.
        if (index < 0) {
            FreeAppCombo(state);
            return -1;
        }
        AppRecord& record = ProcessAppRecords.records[index];
        record.program[0] = L'*';
        record.program[1] = 0;
        record.UnitSelector = UNIT_SELECT_ALL;
        record.nType = state->nType;
        record.ChecksumState = CHECKSUM_NONE;
        state->defaultRecord = index;
        ++count;
    }

    // Releasing the previous array here lets a combo be filled repeatedly. The count is at least 1
    // by now, because the default record exists.
    FreeAppCombo(state);
    int* indexes = static_cast<int*>(HeapAlloc(GetProcessHeap(), 0, sizeof(int) * count));
    if (!indexes)
        return -1;
    int n = 0;
    for (int i = 0; i < ProcessAppRecords.count && n < count; ++i)
        if (ProcessAppRecords.records[i].nType == state->nType)
            indexes[n++] = i;
    SortElements(indexes, n, sizeof(int), CompareAppRecords);
    state->sortedIndexes = indexes;
    state->count = n;

    WCHAR defaultLabel[64];
    if (!LoadStringW(ResourceLibrary, IDS_DEFAULT_RECORD_LABEL, defaultLabel, 64))
        defaultLabel[0] = 0;
    for (int i = 0; i < n; ++i) {
        const AppRecord& record = ProcessAppRecords.records[indexes[i]];
        WCHAR name[RECORD_TEXT_CHARS];
        RecordName(record, name);
        LRESULT item = SendMessageW(state->combo, CB_ADDSTRING, 0,
                                    (LPARAM)(IsDefaultProgram(record.program) ? defaultLabel : name));
        // A negative result means that the item was not added, so there is nothing to attach the
        // index to.
        if (item >= 0)
            SendMessageW(state->combo, CB_SETITEMDATA, (WPARAM)item, (LPARAM)indexes[i]);
    }
    return n;
}

void DrawAppComboItem(AppComboState* state, const DRAWITEMSTRUCT* item)
{
    (void)state;
    HDC dc = item->hDC;
    const RECT& box = item->rcItem;
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    int y = (box.top + box.bottom - metrics.tmHeight) / 2;
    // One horizontal dialog unit in pixels. With a base width of 8, u is 2: the icon covers 2 to
    // 17 and the text starts at 3 * 2 + 16 = 22.
    int u = LOWORD(GetDialogBaseUnits()) / 4;
    int e = (item->itemState & ODS_COMBOBOXEDIT) ? 1 : 0;

    WCHAR text[RECORD_TEXT_CHARS + 64] = {};
    LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
    if (length >= 0 && length < (LRESULT)(sizeof(text) / sizeof(text[0])))
        SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, (LPARAM)text);
    ExtTextOutW(dc, 3 * u + 16 + e, y, ETO_OPAQUE | ETO_CLIPPED, &box, text, lstrlenW(text), nullptr);

    // The line under the first item sets the default record apart; the closed combo's edit part
    // shows no line.
    if (item->itemID == 0 && !e) {
        MoveToEx(dc, box.left + 3, box.top + 17, nullptr);
        LineTo(dc, box.right - 3, box.top + 17);
    }
    int record = (int)item->itemData;
    if (record >= 0 && record < ProcessAppRecords.count) {
        HICON icon = UnitSelectorIcon(ProcessAppRecords.records[record].UnitSelector);
        if (icon)
            DrawIconEx(dc, u + e, box.top + 1, icon, 16, 16, 0, nullptr, DI_NORMAL);
    }
}

void MeasureAppComboItem(AppComboState* state, MEASUREITEMSTRUCT* item)
{
    (void)state;
    // 18 pixels hold one blank row, the 16 icon rows and row 17 for the separator line.
    if (item->itemHeight < 18)
        item->itemHeight = 18;
}

int FindAppComboPosition(const AppComboState* state, int record)
{
    if (!state->sortedIndexes)
        return -1;
    for (int i = 0; i < state->count; ++i)
        if (state->sortedIndexes[i] == record)
            return i;
    return -1;
}
