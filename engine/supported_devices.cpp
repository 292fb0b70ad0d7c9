/*
 * Maps a USB vendor and product id to a device type by scanning one constant table, first matching
 * row winning.
 */
#include "supported_devices.h"

#include "kestrin_types.h"

// Our USB ids: two product ids per device type.
const SupportedDevice SupportedDeviceTable[SUPPORTED_DEVICE_ROWS] = {
    {0x1D5A, 0xC101, DEVICE_TYPE_SPRINT},
    {0x1D5A, 0xC111, DEVICE_TYPE_SPRINT},
    {0x1D5A, 0xC102, DEVICE_TYPE_MAX},
    {0x1D5A, 0xC112, DEVICE_TYPE_MAX},
    {0x1D5A, 0xC103, DEVICE_TYPE_MAX2},
    {0x1D5A, 0xC113, DEVICE_TYPE_MAX2},
};

uint16_t SupportedDeviceType(uint16_t vendorId, uint16_t productId)
{
    for (const SupportedDevice& row : SupportedDeviceTable)
        if (row.vendorId == vendorId && row.productId == productId)
            return row.nType;
    // Zero is the not-found answer, so no row may carry it as its type.
    return 0;
}
