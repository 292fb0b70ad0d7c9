// Module-wide state of the plug-in: its instance handle and the counts that
// decide whether the host may unload it.
#ifndef KESTRIN_SONAR_MODULE_H
#define KESTRIN_SONAR_MODULE_H

#include <windows.h>

// The plug-in's own module (the program's when the code is linked into one).
HMODULE SonarModule();
void SetSonarModule(HMODULE module);

// Live objects (every surface and property page counts while it lives) and
// the class factories' LockServer count.
void LockModule();
void UnlockModule();
void LockServer(BOOL lock);
// S_OK when nothing is alive or locked and no device thread runs, else
// S_FALSE.
HRESULT ModuleCanUnload();

#endif
