// The control-event stage of a reader thread: every decoded report becomes
// presses and releases of control codes (buttons, jog pairs, the ring's
// positions and steps), each looked up in the application record selected
// for the device and turned into queued actions, a message to the helper, or
// an SDK notification.
#ifndef KESTRIN_EVENTS_H
#define KESTRIN_EVENTS_H

#include <windows.h>
#include <stdint.h>

#include "kestrin_types.h"

struct ReaderContext;

#define TAP_DELAY_MS 20

// One report of a reader thread; the caller then lets the new state become
// the previous one.
void ProcessDeviceState(ReaderContext* context, const DeviceState* newState, const DeviceState* previous);
// The events of one report, in order, each dispatched.  EngineLock held.
void DiffDeviceStates(const DeviceState* newState, const DeviceState* previous, int slot);
// One event.  EngineLock held.
void DispatchControlEvent(int slot, uint16_t code, int pressed);
// wParam (DeviceKey) and lParam (selection << 16 | code) of UM_HELPER_ACTION.
void PackHelperActionParams(uint16_t nType, uint16_t nDeviceNumber, uint32_t selection,
                            uint16_t code, WPARAM* wParam, LPARAM* lParam);

#endif
