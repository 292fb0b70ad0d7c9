// The device thread.  Not built yet: a connected surface runs without one,
// and starting or stopping it does nothing.
#include "device_thread.h"

int StartDeviceThread(CFooSurface*)
{
    return -1;
}

int StopDeviceThread()
{
    return 1;
}

HWND DeviceWindow()
{
    return nullptr;
}
