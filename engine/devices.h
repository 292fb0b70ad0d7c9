// Finding the controllers among the HID devices, one reader thread per
// controller, and the engine's device slots (unit 1 or 2 of a device type,
// remembered across arrivals by the device's identity).
#ifndef KESTRIN_DEVICES_H
#define KESTRIN_DEVICES_H

#include <windows.h>
#include <dbt.h>
#include <stdint.h>

#include "kestrin_types.h"
#include "shared/device_count.h"
#include "supported_devices.h"

#define HID_REPORT_SIZE        8
#define RING_RAW_MIN          (-8)
#define RING_RAW_MAX          8

// One open device, made by OpenKestrinDevice and owned by its reader thread.
struct ReaderContext {
    ReaderContext* next;     // the live readers, so that no path is opened twice
    char*          path;     // copy of the interface path that was opened
    HANDLE         device;   // open for reading and writing
    uint16_t       nType;    // from SupportedDeviceTable
    int            slot;     // the device's DeviceSlot, set by the reader thread
    int            openAgain;// an arrival of the path was refused meanwhile
};

int   RegisterHidNotification(HWND window);
int   EnumerateHidDevices();
int   OpenKestrinDevice(const char* path);
DWORD WINAPI DeviceReaderThread(LPVOID context);
void  DecodeReport(DeviceState* out, const uint8_t* report, const ReaderContext* context);
// shared (may be null): set to 1 when the device shares unit 1 with the one
// already there (a third device of a type whose two units are connected).
int   AssignDeviceSlot(const char* path, uint16_t nType, int* shared = nullptr);
int   DevicePathField(int n, const char* path, char* out, int capacity);
const char* FindFieldSeparator(const char* text);
int   SaveDeviceTable();
void  ReleaseDeviceSlot(int slot);

// The interface path of a WM_DEVICECHANGE arrival record that another
// program may have forged: none unless the record is a HID device-interface
// record whose size and name lie within what was received.
const char* ArrivalInterfacePath(const DEV_BROADCAST_HDR* header);

#endif
