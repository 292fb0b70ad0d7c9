// The device thread's twin for programs that call the plug-in's code
// directly: Connect's device part is attached to the action engine on the
// calling thread, and no window or KestrinSDK registration is made.  The
// test feeds events to the engine itself.
#include "device_thread.h"

#include "action_engine.h"

namespace {
CFooSurface* Owner = nullptr;
}

int StartDeviceThread(CFooSurface* part)
{
    if (Owner)
        return -1;
    Owner = part;
    AttachSurface(part);
    return 1;
}

int StopDeviceThread()
{
    Owner = nullptr;
    return 1;
}

CFooSurface* DeviceThreadOwner() { return Owner; }
int DeviceThreadExists()         { return Owner != nullptr; }
HWND DeviceWindow()              { return nullptr; }
