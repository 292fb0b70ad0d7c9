// The two outside windows that receive what the controllers do: the SDK
// client (the events of every device handed to a client) and the raw-report
// subscriber (every changed report of every device).  Both are sent from a
// device's reader thread.
#ifndef KESTRIN_NOTIFY_H
#define KESTRIN_NOTIFY_H

#include <windows.h>
#include <stdint.h>

#include "kestrin_types.h"

// How long a reader waits for a client's or subscriber's reply.  A window
// that does not answer in time (or is hung) counts as giving a bad reply, so
// one hung window cannot hold every controller; a slow but live one keeps
// its place.
#define NOTIFY_REPLY_TIMEOUT_MS 2000

// Set by the engine thread with EngineLock held.
void    SetSdkClientWindow(HWND window);
// Called with EngineLock held.  The client's reply, or
// KESTRIN_NOTIFY_NO_HANDLER when there is no client.
LRESULT NotifySdkClient(uint16_t nDeviceNumber, uint16_t nType, uint16_t code, int pressed);

void    SetReportSubscriber(HWND window);
HWND    GetReportSubscriber();
// Called before EngineLock is taken.  The subscriber's reply, or 0 when
// nothing was sent (no subscriber, or no change).
LRESULT SendReport(const DeviceState* newState, const DeviceState* previous,
                   uint16_t nDeviceNumber, uint16_t nType);
// Parameters of "VLQ.Kestrin.Engine.Report.Notify" for a state whose jog
// field already holds the jog difference.
void    PackReport(const DeviceState* state, uint16_t nDeviceNumber, uint16_t nType,
                   LPARAM* lParam, WPARAM* wParam);

#endif
