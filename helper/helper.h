// The helper process: its module state and the functions its parts call on
// one another.  Everything runs on the helper's one thread.
#ifndef KESTRIN_HELPER_H
#define KESTRIN_HELPER_H

#include <windows.h>
#include <stdint.h>

#include "kestrin_types.h"

#define HELPER_APP_NAME_CHARS 32
#define HELPER_TICK_MS        500
// The tray icon's callback message.
#define UM_TRAY_CALLBACK      0x401
// The first command id of the menu's selectable entries.
#define MENU_ENTRY_FIRST_ID   40

// ---- module state ----
extern HMODULE ResourceLibrary;       // VelmoraKestrinResources
extern HWND    OwnWindow;             // the helper's own "VLQ Kestrin Helper" window
extern HWND    EngineWindow;          // as found at the last tick; none after a failed post
extern int     HeartbeatOutstanding;  // a posted UM_HEARTBEAT is not answered yet
extern int     EngineConfirmed;       // the engine answered since the helper last asked
extern int     TimerPaused;           // the session is away from the console
extern WCHAR   CurrentAppName[HELPER_APP_NAME_CHARS];  // upper case, "*" when unknown
extern DWORD   LastForegroundPid;
extern HWND    LastFocusWindow;
extern int     OemMode;
extern int     TrayIconHidden;

// ---- main.cpp: window, tick, reload ----
LRESULT CALLBACK HelperWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to EngineWindow; 0 (and nothing posted anywhere) when there is none.
BOOL PostToEngine(UINT message, WPARAM wParam, LPARAM lParam);
// Loads a string of the resource library (empty when it is missing).
void LoadHelperString(UINT id, WCHAR* buffer, int capacity);

// ---- selection.cpp: the application in front and per-device selection ----
HWND GetForegroundFocusWindow();
void TrackForegroundApplication();
void BuildTrayMenu(DWORD processId, const WCHAR* appName);
void SelectMenuEntry(UINT commandId);
// 1 with the entry's index and DeviceKey when the command id names an entry
// of the current menu, else 0.
int  GetMenuEntry(UINT commandId, uint32_t* index, uint32_t* device);
int  OnDeviceState(uint16_t selection, uint16_t nDeviceNumber, uint16_t nType);
void CycleSetting(HWND window, uint16_t nDeviceNumber, uint16_t nType, int forward);
void OnDeviceList(WPARAM wParam, LPARAM lParam);
void OnDeviceRemoved(WPARAM wParam, LPARAM lParam);
void OnHelperAction(HWND window, WPARAM wParam, LPARAM lParam);

// ---- sdk_registry.cpp: SDK client registrations ----
struct SdkClientNode {
    HWND           window;
    DWORD          processId;      // 0 for a global registration
    DWORD          ownerId;        // the process of the window at registration
    uint16_t       nType;
    uint16_t       nDeviceNumber;  // SDK_GLOBAL_FLAG removed
    SdkClientNode* next;
};
SdkClientNode* FindSdkClient(DWORD processId, uint16_t nType, uint16_t nDeviceNumber);
// FindSdkClient, passing by the registrations whose window is gone.
SdkClientNode* FindLiveSdkClient(DWORD processId, uint16_t nType, uint16_t nDeviceNumber);
int  AddSdkClient(HWND window, uint16_t nType, uint16_t nDeviceNumber, int global);
int  RemoveSdkClient(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  TakeGlobalFlag(uint16_t* value);
UINT GetSdkRegisterMsg();
UINT GetSdkUnregisterMsg();
UINT GetChangeCurrentPreferenceMsg();
LRESULT OnSdkRegister(HWND window, WPARAM wParam, LPARAM lParam);
LRESULT OnSdkUnregister(HWND window, WPARAM wParam, LPARAM lParam);

// ---- factory_load.cpp ----
int LoadDefaultSettingsFromInstallFolder();

#endif
