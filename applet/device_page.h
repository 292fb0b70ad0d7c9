// The device page: one component built once per device type (1 to 4) from a
// table of per-type constants.  It edits, in the process's application list,
// what each control of the device does for one application record, and
// selects the control that a report from the controller names.
#ifndef KESTRIN_DEVICE_PAGE_H
#define KESTRIN_DEVICE_PAGE_H

#include <windows.h>
#include <stdint.h>

#include "app_combo.h"
#include "applet.h"
#include "device_picture.h"

#include "resource_ids.h"   // the controls of the page templates

#define ACTION_CATEGORY_COUNT 10
#define LABEL_CHARS           32     // the label field: 31 characters and the terminator

struct DevicePageVariant {
    uint16_t        nType;
    int             templateId;
    const uint16_t* codes;           // ControlCodeTable, ended by CONTROL_COUNT
    int             positions;
    int             buttonLabelFirst, buttonIconFirst, buttons;
    int             separators[4];   // control-list positions with a line under them
    int             offersMacro;     // category 8
    int             restartsPulse;   // SelectControl starts the pulse at step 0
};

struct DevicePageState {
    const DevicePageVariant* variant;
    HWND    page;
    HWND    parent;
    int     currentRecord;             // application-list index, -1 for none
    int     currentPosition;           // -1 until a control is selected; read as 0
    int     shownPosition;             // category-list position whose panel is shown
    int     positionCategories[15];
    int     categoryPositions;
    HWND    panels[ACTION_CATEGORY_COUNT];
    HMENU   menuResource;
    HMENU   appMenu;
    int     factoryItemsRemoved;
    AppComboState combo;
    DevicePicture picture;
    int     awaitingNewMacro;
    int8_t  lastRing;
    HWND    categoryList, categoryDropList;
    WNDPROC savedCategoryProc, savedDropListProc;
    // What the user changed since the control was loaded: only that is stored.
    int     panelEdited;
    int     labelEdited;
    int     loading;                   // the page itself is filling the fields
    // The record the panel was loaded from is gone from its index (the list
    // was changed under the page): nothing is stored until the next load.
    int     recordForgotten;
    WNDPROC savedRenameProc;
    int     renameOpen;
    int     renameBoxOpen;
};

// The page of a device type, null before it was created.
DevicePageState* DevicePageOf(uint16_t nType);
const DevicePageVariant* DevicePageVariantOf(uint16_t nType);

// CreateDevicePage, FlushPendingEdits and ResetDevicePages are declared in
// applet.h for the dialog.

// The pages forget which record their panel was loaded from (after a change
// of the application list that moved or replaced records).
void ForgetAllPageRecords();

// Internal operations, open to the in-process tests.
int  SelectApplication(DevicePageState* state, int comboPosition, int store);
void SelectControl(DevicePageState* state, int position);
void StoreControlEdits(DevicePageState* state, int position);
int  EventToControlIndex(DevicePageState* state, LPARAM report);
int  ActionCategoryOf(const DevicePageVariant* variant, uint16_t actionType);
void UpdateApplicationMenu(DevicePageState* state, int record);
void BeginRenameApp(DevicePageState* state);

INT_PTR CALLBACK DevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

#endif
