// The engine's few calls that touch HID hardware: the HID interface class,
// the enumeration of present HID interfaces, a device's attributes and the
// registration for arrivals.  hid_real.cpp (SetupAPI and hid.dll) is linked
// into the shipped engine; the virtual controller's twin is linked into the
// engine's test twin.  Opening and reading a device stay plain file I/O.
#ifndef KESTRIN_HID_SEAM_H
#define KESTRIN_HID_SEAM_H

#include <windows.h>

// Results of HidInterfacePathAt.
enum {
    HID_INTERFACE_FOUND = 0,   // *path is a heap copy (HeapFree on the process heap)
    HID_INTERFACE_SKIP  = 1,   // this index failed; go on with the next
    HID_INTERFACE_END   = 2    // no more interfaces
};

void  HidInterfaceClass(GUID* guid);
// The set of present devices that expose the HID interface, or none.
void* HidOpenPresentInterfaces();
int   HidInterfacePathAt(void* set, DWORD index, char** path);
void  HidClosePresentInterfaces(void* set);
// 1 with the USB vendor and product ids of an open device, else 0.
int   HidReadAttributes(HANDLE device, USHORT* vendorId, USHORT* productId);
// Asks for WM_DEVICECHANGE arrivals of HID interfaces on the window.
int   HidRegisterArrivals(HWND window);

#endif
