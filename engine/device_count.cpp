#include "shared/device_count.h"
#include "devicetable.h"

void IncrementDeviceCount()
{
    InterlockedIncrement(&ConnectedDeviceCount);
}

void DecrementDeviceCount()
{
    // Must match one earlier increment.
    InterlockedDecrement(&ConnectedDeviceCount);
}
