// The device thread of a connected surface's device part.
#ifndef KESTRIN_SONAR_DEVICE_THREAD_H
#define KESTRIN_SONAR_DEVICE_THREAD_H

#include <windows.h>

class CFooSurface;

// Posted by SetModel to the device window: register anew for the saved pair.
#define UM_DEVICE_RECONFIGURE 0x401

// The device thread's window, null while there is none.
HWND DeviceWindow();
// The part that started the running thread (null when none runs), and
// whether a thread of this module still runs (the host must not unload the
// library under it).
CFooSurface* DeviceThreadOwner();
int DeviceThreadExists();

// The new thread's id once its message queue exists; -1 when none could
// be created or one runs already (it stays its owner's).
int StartDeviceThread(CFooSurface* part);
// 1 when the thread ended (or none ran), 0 when it did not end in time.
int StopDeviceThread();

#endif
