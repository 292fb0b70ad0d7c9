// Virtual Kestrin controllers for tests and the demo.  Each controller is a
// message-mode named pipe named like a HID interface path; plugging it
// publishes it where the engine's test twin enumerates devices and sends an
// arrival to every window that registered for HID arrivals; each report is
// one 8-byte message to every reader that opened it; unplugging closes the
// server ends, so a blocked read fails with ERROR_BROKEN_PIPE.
#ifndef KESTRIN_VCONTROLLER_H
#define KESTRIN_VCONTROLLER_H

#include <windows.h>
#include <stdint.h>

struct VirtualController;

// A controller of device type 1 to 3 (the first vendor/product pair of that
// type in the engine's supported table), or with any ids.  The identity is
// the path field by which the engine recognises the device again.  None for
// an unknown type or an identity that cannot be a path field.
VirtualController* CreateVirtualController(int nType, const char* identity);
VirtualController* CreateVirtualControllerWithIds(uint16_t vendorId, uint16_t productId, const char* identity);
// Unplugs it first when it is plugged.
void DestroyVirtualController(VirtualController* controller);

// \\.\pipe\hid#vid_xxxx&pid_yyyy#<identity>#{4d1e55b2-f16f-11cf-88cb-001111000030}
const char* VirtualControllerPath(const VirtualController* controller);

// Creates the pipe (with a spare listening instance, so that a second open
// does not find the pipe busy) and publishes it; with announce, sends the
// arrival.  1 on success.
int PlugVirtualController(VirtualController* controller, int announce);
// Sends the arrival record again to every registered window; the number of
// windows that took it.
int AnnounceVirtualController(const VirtualController* controller);
// Withdraws the publication and closes every server end.
void UnplugVirtualController(VirtualController* controller);
int  VirtualControllerPlugged(const VirtualController* controller);

// Readers that have the device open now.
int VirtualControllerOpenCount(VirtualController* controller);
// 1 once at least count readers have it open, 0 at the deadline.
int WaitVirtualControllerOpened(VirtualController* controller, int count, DWORD timeoutMs);

// One message to every reader; the number of readers it reached.
int SendVirtualBytes(VirtualController* controller, const void* data, DWORD size);
// The performance counter read right before the last message's first
// WriteFile: the moment a device would have delivered it, for latencies.
LONGLONG VirtualWriteStartedAt(VirtualController* controller);
int SendVirtualReport(VirtualController* controller, const uint8_t report[8]);
// The report of a ring position, jog counter and button bits.
int SendVirtualState(VirtualController* controller, int ring, uint8_t jog, uint16_t buttons);

// ---- arrival records, also for forging bad ones ----
// A DEV_BROADCAST_DEVICEINTERFACE_A record for path with the HID class, in
// buffer (capacity bytes); its size, or 0 when it does not fit.
DWORD BuildArrivalRecord(void* buffer, DWORD capacity, const char* path);
// Sends WM_DEVICECHANGE (event, record) to one window, abandoning a hung one;
// 1 when it answered.
int SendDeviceChange(HWND window, WPARAM event, const void* record);
// Windows that registered for HID arrivals and still exist (at most max).
int RegisteredArrivalWindows(HWND* windows, int max);

#endif
