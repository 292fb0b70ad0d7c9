// The plug-in's module-wide counts.
#include "module.h"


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

HRESULT ModuleCanUnload()
{
    return InterlockedCompareExchange(&LiveObjects, 0, 0) == 0
        && InterlockedCompareExchange(&ServerLocks, 0, 0) == 0 ? S_OK : S_FALSE;
}
