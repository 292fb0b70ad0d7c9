// The application combo of a device page: the application records of the
// page's device type, the default record ("*") first and the others by name,
// each with the icon of its UnitSelector.  Filling it gives the device type a
// default record when it has none.
#ifndef KESTRIN_APP_COMBO_H
#define KESTRIN_APP_COMBO_H

#include <windows.h>
#include <stdint.h>

struct AppComboState {
    int*     sortedIndexes;    // application-list indexes in combo order (process heap)
    int      count;
    int      defaultRecord;    // -1 before a fill found or made one
    uint16_t nType;
    HWND     combo;
};

#define IDS_DEFAULT_RECORD_LABEL 155

int  InitAppCombo(AppComboState* state, HWND page, int comboId, uint16_t nType);
// Fills the combo (emptied by the caller) and the state: the number of items,
// or -1 when no default record could be made or no index array allocated.
int  FillAppCombo(AppComboState* state);
// Sort order of two pointers to application-list indexes.
int  CompareAppRecords(const void* a, const void* b);
void DrawAppComboItem(AppComboState* state, const DRAWITEMSTRUCT* item);
void MeasureAppComboItem(AppComboState* state, MEASUREITEMSTRUCT* item);
// Combo position of an application-list index, -1 when not listed.
int  FindAppComboPosition(const AppComboState* state, int record);
// Frees the index array (the page's end).
void FreeAppCombo(AppComboState* state);

// The unit-selector icon of a value, or null for a value without one.
HICON UnitSelectorIcon(uint16_t unitSelector);
// True for a program file name of exactly "*".
bool IsDefaultProgram(const WCHAR* program);

#endif
