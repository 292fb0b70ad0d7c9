// The controllers the engine accepts, by USB vendor and product id.  Also
// compiled into the virtual controller, which presents devices by type.
#ifndef KESTRIN_SUPPORTED_DEVICES_H
#define KESTRIN_SUPPORTED_DEVICES_H

#include <stdint.h>

#define SUPPORTED_DEVICE_ROWS 6

struct SupportedDevice {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t nType;
};
extern const SupportedDevice SupportedDeviceTable[SUPPORTED_DEVICE_ROWS];

// nType of a supported (vendor, product) pair, 0 for any other device.
uint16_t SupportedDeviceType(uint16_t vendorId, uint16_t productId);

#endif
