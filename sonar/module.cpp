// The plug-in's module-wide counts.
#include "module.h"

#include "device_thread.h"


namespace {
HMODULE ModuleHandle = nullptr;
volatile LONG LiveObjects = 0;
volatile LONG ServerLocks = 0;
}

HMODULE SonarModule()
{
    return ModuleHandle ? ModuleHandle : GetModuleHandleA(nullptr);
}

void SetSonarModule(HMODULE module)
{
    ModuleHandle = module;
}

void LockModule()   { InterlockedIncrement(&LiveObjects); }
void UnlockModule() { InterlockedDecrement(&LiveObjects); }

void LockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(&ServerLocks);
    else
        InterlockedDecrement(&ServerLocks);
}

// A device thread that still runs (its stop timed out) runs code of this
// library: the host must not unload it.
HRESULT ModuleCanUnload()
{
    return InterlockedCompareExchange(&LiveObjects, 0, 0) == 0
        && InterlockedCompareExchange(&ServerLocks, 0, 0) == 0
        && !DeviceThreadExists() ? S_OK : S_FALSE;
}
