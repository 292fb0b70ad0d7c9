// The hidden 1 x 1 window of the engine, the helper and the plug-in's device
// thread.  Compiled into each of them (narrow or wide).
#ifndef KESTRIN_HIDDEN_WINDOW_H
#define KESTRIN_HIDDEN_WINDOW_H

#include <windows.h>

// Registers the class for the process's executable and makes the window;
// none when the class cannot be registered (it exists in the process
// already) or the window cannot be made.
HWND CreateHiddenWindow(LPCTSTR className, LPCTSTR title, WNDPROC procedure);

#endif
