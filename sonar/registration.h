// Self-registration of the plug-in's two classes and its type library.
#ifndef KESTRIN_SONAR_REGISTRATION_H
#define KESTRIN_SONAR_REGISTRATION_H

#include <windows.h>

HRESULT RegisterSonarServer(HMODULE module);
HRESULT UnregisterSonarServer(HMODULE module);

#endif
