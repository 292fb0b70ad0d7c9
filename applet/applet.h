// The configuration applet VelmoraKestrin.cpl: its module state, the
// dialog's private messages, and what the dialog, its pages and the
// application-list commands call on each other.
#ifndef KESTRIN_APPLET_H
#define KESTRIN_APPLET_H

#include <windows.h>
#include <commdlg.h>
#include <stdint.h>

// ---- messages of the dialog and its pages (same process only) ----
enum {
    UM_KEYSTROKE_CHANGED    = 1025,
    UM_REFRESH_APP_LISTS    = 1026,
    UM_RELOAD_APP_LIST      = 1027,
    UM_DEVICE_REPORT        = 1028,   // the report Notify's own wParam and lParam
    UM_SHOW_DEVICE_TAB      = 1029,   // wParam: device type
    UM_FIRST_PAINT          = 1030,
    UM_NEW_MACRO            = 1031,
    UM_MACROS_CHANGED       = 1032,
    UM_SETTINGS_CHANGED     = 1033,
    UM_MACRO_DELETE_PENDING = 1034,
    UM_MACRO_RENAME_DONE    = WM_USER + 100   // the macro page's own: naming ended
};

// ---- module state (one copy per process) ----
typedef HRESULT (WINAPI* EnableThemeDialogTextureProc)(HWND, DWORD);

extern HMODULE AppletModule;
extern HMODULE ResourceLibrary;
extern EnableThemeDialogTextureProc EnableThemeDialogTextureAddress;
extern int FactoryToolsEnabled;
extern HWND DialogWindow;          // the open ConfigurationDialog, 0 when none

// A page of the dialog's tab control.
struct PageTableEntry {
    HWND     window;               // 0: empty
    UINT     labelId;              // tab label, a string of the resource library
    uint16_t nType;                // 0 for the macro and about pages
};
// Four device pages, the macro page and the about page.
#define PAGE_TABLE_SIZE 6
extern PageTableEntry PageTable[PAGE_TABLE_SIZE];

// ---- the dialog (config_dialog.cpp) ----
int     ShowConfigurationDialog(HWND parent);
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Posts UM_SETTINGS_CHANGED to the dialog; every page calls it after an edit.
void    MarkSettingsDirty();
// Kind 4: "Current Package Version".  1 when a text was produced.
int     GetComponentVersionText(int kind, WCHAR* out, size_t capacity);
// 1 once a WM_QUIT sent to the dialog asked it to end: every message box or
// file dialog still to come answers at once what changes nothing.
int     DialogQuitRequested();
// Forgets everything the dialog and its pages kept, once a dialog has ended.
void    ResetDialogState();
// Places a page inside the tab control's display area, hidden.
void    PlacePage(HWND page);

// Message boxes and file dialogs of the applet go through these, so that a
// quit request ends them with the answer that changes nothing.
int     AppletMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT flags);
int     AppletMessageBoxIds(HWND owner, UINT textId, UINT captionId, UINT flags);
BOOL    AppletGetOpenFileName(OPENFILENAMEW* ofn);
BOOL    AppletGetSaveFileName(OPENFILENAMEW* ofn);
// A string of the resource library, "" when missing.
void    LoadAppletString(UINT id, WCHAR* out, int capacity);

// ---- the about page and the banner (about_page.cpp) ----
HWND    CreateAboutPage(HWND parent);
void    ComposeBanner(int emphasis);
LRESULT CALLBACK BannerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern WNDPROC SavedBannerProc;
extern int FirstPaintDone;
// The end of a dialog: the banner images and the about page are forgotten.
void    ResetAboutPage();

// ---- the device pages and the macro page (device_page.cpp, macro_page.cpp) ----
HWND    CreateDevicePage(HWND parent, uint16_t nType);
void    FlushPendingEdits(HWND page);
void    ResetDevicePages();
HWND    CreateMacroPage(HWND parent);
// 1, or 0 when a macro file was not written or there is no macro page.
int     SaveAllMacros();
void    ResetMacroPage();
// The macro page's list of macros, which the macro panels show: its combo
// (null while there is no macro page or it lists nothing), whose item data
// are MacroListItem pointers, and what a panel reads of an item.
struct MacroListItem;
// The applet's icons of a macro of one step group and of several.
#define ICON_MACRO_GROUPS 413
#define ICON_MACRO_SINGLE 414
HWND    GetMacroCombo();
const WCHAR* MacroListItemName(const MacroListItem* item);
const WCHAR* MacroListItemFileName(const MacroListItem* item);
int     MacroListItemHasGroups(const MacroListItem* item);

// ---- the macro step dialog (step_dialog.cpp) ----
// Runs the dialog for the step at `position` of the macro: to insert a step
// after it (insert 1) or to replace it (insert 0); position -1 appends.  1
// when a step was built and stored, 2 when the dialog was cancelled, 0 when
// building or storing failed or the dialog was not run.
struct Macro;
int     EditMacroStep(int position, Macro* macro, int insert);

// ---- image operations (image_ops.cpp) ----
struct DibDescription {
    int   width;
    int   height;
    int   bitsPerPixel;
    void* bits;
};
// From a DIB section; 0 when it is none.
int     DescribeDib(HBITMAP bitmap, DibDescription* out);
int     BlendColorThroughMask(const DibDescription* image, const DibDescription* mask,
                              const uint8_t colour[3], const DibDescription* background,
                              int intensity);
HBITMAP CaptureDcToDib(HDC dc, int x, int y, int width, int height);

// ---- the application-list commands (app_commands.cpp) ----
int      BrowseProgramForApp(int index);
int      AddAppFromProgram(const struct AppRecord* templateRecord, uint16_t nType);
int      ConfirmDeleteApp(int index);
int      ImportSettingsFile();
int      ExportSettingsFile(int index);
int      PrintLayout(int index);
int      RestoreFactoryApp(int index);
int      ReloadFactorySettings();
int      RestoreAllFactorySettings();
uint32_t ComputeRecordChecksum(int index);
int      ExportAllSettings();
// A record name as a file name: the characters that cannot stand in one
// become '_', and a device name gets '_' in front.
void     MakeExportFileName(const WCHAR* name, WCHAR* out, size_t capacity);

#endif
