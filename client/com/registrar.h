// Self-registration of VelmoraClient.dll: the class, its two ProgIDs and the
// type library.
#ifndef KESTRIN_REGISTRAR_H
#define KESTRIN_REGISTRAR_H

#include <windows.h>

HRESULT RegisterControlServer();
HRESULT UnregisterControlServer();

#endif
