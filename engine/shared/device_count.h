// The process's count of connected controllers (ConnectedDeviceCount of the
// device table), changed only by interlocked steps.  Compiled into the engine
// and the helper.
#ifndef KESTRIN_DEVICE_COUNT_H
#define KESTRIN_DEVICE_COUNT_H

void IncrementDeviceCount();
void DecrementDeviceCount();

#endif
