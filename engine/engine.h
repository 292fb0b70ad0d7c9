// The engine process: its start-up, its module state and the engine thread's
// hidden window, which is the dispatcher of everything that reaches the
// engine thread.
#ifndef KESTRIN_ENGINE_H
#define KESTRIN_ENGINE_H

#include <windows.h>
#include <stdint.h>

#include "shared/hidden_window.h"
#include "kestrin_types.h"

#define ENGINE_TEXT_CAPACITY 128

// What the command line asks for (ScanEngineCommandLine).
enum {
    ENGINE_LINE_EMPTY   = 0,   // nothing but blanks: the plain process
    ENGINE_LINE_RUN     = 1,   // "-run": the service
    ENGINE_LINE_INSTALL = 2,   // "-install"
    ENGINE_LINE_REMOVE  = 3,   // "-remove"
    ENGINE_LINE_UNKNOWN = 4    // text, but none of the switches
};

// ---- module state of the engine process ----
extern HMODULE ResourceLibrary;                         // VelmoraKestrinResources
extern char    ServiceName[ENGINE_TEXT_CAPACITY];       // resource string 175
extern char    ServiceDisplayName[ENGINE_TEXT_CAPACITY];// resource string 176
extern int     EnginePlatformIsNT;                      // 1 NT family, 0 the 9x family
extern HWND    EngineWindow;                            // "VLQ Kestrin Engine"
// The helper's window as last found; written whole by the engine thread and
// by reader threads.
extern HWND    HelperWindow;
extern DWORD   KeyRepeatDelay;                          // 10 ms units
extern DWORD   KeyRepeatInterval;                       // 10 ms units
// Serialises the reader threads' slot changes and dispatch against reloads
// and selections.  Initialised before the engine window exists.
extern CRITICAL_SECTION EngineLock;

// ---- start-up ----
// Loads the resource library and the two service texts: 0 when the library
// is missing.
int  LoadEngineStrings();
// Lower-cases the line in place and finds the leftmost switch.
int  ScanEngineCommandLine(char* line);
// The device table and the preferences, before the engine window exists
// (the plain process and the service).
void LoadEngineData();
// The calling thread becomes the engine thread: window, helper look-up,
// enumeration of the present controllers, message loop.  Returns the wParam
// of the WM_QUIT that ended the loop.
int  RunEngine();

// ---- the engine window ----
LRESULT CALLBACK EngineWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// KeyRepeatDelay and KeyRepeatInterval from the system keyboard settings.
void ComputeKeyRepeatValues();
// FindWindow on the helper's class and title; the result becomes HelperWindow.
HWND LookUpHelperWindow();

#endif
