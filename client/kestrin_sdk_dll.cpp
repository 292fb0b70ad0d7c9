// KestrinSDK.dll: the SDK client as a library of its own, for programs that
// bind the four public functions by name.
#include "kestrin_sdk.h"

// A program that unloads the library (or ends) without unregistering leaves
// no registration of its windows behind at the helper.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
        Kestrin_Unregister_All();
    return TRUE;
}
