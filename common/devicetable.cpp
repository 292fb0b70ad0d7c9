// Reader of the device table the engine publishes in the registry, and the
// process's own copy of it.
#include "devicetable.h"

#include <string.h>

#include "heap.h"
#include "install.h"

DeviceSlot    DeviceTable[DEVICE_TABLE_SLOTS];
volatile LONG ConnectedDeviceCount;

int DeviceTableIndex(uint16_t nDeviceNumber, uint16_t nType)
{
    if ((nDeviceNumber != 1 && nDeviceNumber != 2) || nType > 7)
        return -1;
    return 2 * nType + nDeviceNumber - 1;
}

void FormatDeviceDataValueName(TCHAR* out, int slot)
{
    wsprintf(out, DEVICE_DATA_VALUE_FORMAT, slot);
}

void FormatDevicePathValueName(TCHAR* out, int slot)
{
    wsprintf(out, DEVICE_PATH_VALUE_FORMAT, slot);
}

static void ReleaseSlotHeld(DeviceSlot* slot)
{
    if (slot->identity)
        FreeRegistryString(slot->identity);
    if (slot->ringMap)
        ReleaseBlock(slot->ringMap);
    slot->identity = NULL;
    slot->ringMap = NULL;
}

static void ReleaseAllSlots()
{
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++)
        ReleaseSlotHeld(&DeviceTable[i]);
}

int ReadDeviceTable()
{
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, DEVICE_TABLE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;

    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
        TCHAR name[DEVICE_VALUE_NAME_CHARS];
        BYTE data[DEVICE_SLOT_SIZE];
        memset(data, 0, sizeof data);
        DWORD type = 0, bytes = sizeof data;
        FormatDeviceDataValueName(name, i);
        // A longer value fails with ERROR_MORE_DATA and is left out.
        if (RegQueryValueEx(key, name, NULL, &type, data, &bytes) != ERROR_SUCCESS
            || type != REG_BINARY)
            continue;

        DeviceSlot* slot = &DeviceTable[i];
        ReleaseSlotHeld(slot);
        memcpy(slot, data, sizeof data);
        // The run-time fields are never taken from the registry: the pointer
        // fields in particular would point anywhere.
        slot->connected = 0;
        slot->identity = NULL;
        slot->ringMap = NULL;
        slot->copyValid = 0;

        // The text is read with room for a terminator and always ends with
        // one, also when it was stored without.
        FormatDevicePathValueName(name, i);
        TCHAR* identity = NULL;
        if (ReadKeyString(key, name, &identity))
            slot->identity = identity;
    }
    RegCloseKey(key);
    return 1;
}

int ReloadDeviceTable()
{
    ReleaseAllSlots();
    InterlockedExchange(&ConnectedDeviceCount, 0);
    memset(DeviceTable, 0, sizeof DeviceTable);
    return ReadDeviceTable();
}

// Slots start zeroed and every held text or map is a block of the heap pair, so
// releasing is safe whether or not the copy was ever filled.
void ResetDeviceTable()
{
    ReleaseAllSlots();
    InterlockedExchange(&ConnectedDeviceCount, 0);
    memset(DeviceTable, 0, sizeof DeviceTable);
}

LPCTSTR GetDevicePath(uint16_t nDeviceNumber, uint16_t nType)
{
    int slot = DeviceTableIndex(nDeviceNumber, nType);
    if (slot < 0)
        return NULL;
    return DeviceTable[slot].identity;
}
