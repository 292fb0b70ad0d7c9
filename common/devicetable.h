// The engine's device table: one slot per controller it has seen, published
// in the registry under "Software\Velmora Design\Device Table" so that the
// helper and the applet know which controllers exist and so that a returning
// controller gets its old unit.  This is the layout and the reader every
// program uses; the engine alone writes the registry copy.
#ifndef KESTRIN_DEVICETABLE_H
#define KESTRIN_DEVICETABLE_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "install.h"
#include "kestrin_types.h"

#define DEVICE_TABLE_SLOTS        16
#define DEVICE_SLOT_SIZE          1324
#define COMPACT_APP_RECORD_SIZE   1300
#define COMPACT_CONTROL_RECORD_SIZE 16
#define RING_MAP_ENTRIES          17     // raw ring positions -8 to +8

// Registry key (under HKEY_LOCAL_MACHINE) and value names of the table.
#define DEVICE_TABLE_KEY          KESTRIN_REGISTRY_ROOT TEXT("\\Device Table")
#define DEVICE_DATA_VALUE_FORMAT  TEXT("Device %d Data")
#define DEVICE_PATH_VALUE_FORMAT  TEXT("Device %d Path")
#define DEVICE_VALUE_NAME_CHARS   32

#pragma pack(push, 1)

// The first 16 bytes of a ControlRecord, same layout.
struct CompactControlRecord {
    uint16_t ActionType;
    uint16_t modifiers;
    uint8_t  key;
    uint8_t  repeatCount;
    uint16_t repeatInterval;
    uint32_t exclusive;
    uint32_t reserved;
};

// The engine's form of an AppRecord: what it needs to act.
struct CompactAppRecord {
    uint32_t reserved452;       // AppRecord offset 452
    uint32_t reserved0;         // AppRecord offset 0
    uint8_t  optionFlags;
    uint8_t  ChecksumState;
    uint16_t nType;
    uint16_t UnitSelector;
    uint16_t runtimeMark;
    uint32_t checksum;
    CompactControlRecord controls[CONTROL_COUNT];
};

// One slot.  Offsets 8 to 23 are run-time fields of a process's copy and are
// 0 in the registry.
struct DeviceSlot {
    uint16_t nDeviceNumber;     // unit 1 or 2
    uint16_t nType;             // device type 1 to 4
    uint32_t selection;         // record index, PREF_NONE or PREF_SDK
    uint32_t connected;         // non-zero while the device is connected
    TCHAR*   identity;          // this process's copy of "Device %d Path", or none
    int8_t*  ringMap;           // RING_MAP_ENTRIES entries (engine), or none
    uint32_t copyValid;         // engine: working copy filled since the last selection
    CompactAppRecord record;    // the engine's working copy of the selected record
};

#pragma pack(pop)

static_assert(sizeof(CompactControlRecord) == COMPACT_CONTROL_RECORD_SIZE, "compact control size");
static_assert(offsetof(CompactControlRecord, modifiers) == 2, "compact control modifiers");
static_assert(offsetof(CompactControlRecord, key) == 4, "compact control key");
static_assert(offsetof(CompactControlRecord, repeatCount) == 5, "compact control count");
static_assert(offsetof(CompactControlRecord, repeatInterval) == 6, "compact control interval");
static_assert(offsetof(CompactControlRecord, exclusive) == 8, "compact control exclusive");
static_assert(offsetof(CompactControlRecord, reserved) == 12, "compact control reserved");

static_assert(sizeof(CompactAppRecord) == COMPACT_APP_RECORD_SIZE, "compact record size");
static_assert(offsetof(CompactAppRecord, reserved0) == 4, "compact record reserved");
static_assert(offsetof(CompactAppRecord, optionFlags) == 8, "compact record option flags");
static_assert(offsetof(CompactAppRecord, ChecksumState) == 9, "compact record checksum state");
static_assert(offsetof(CompactAppRecord, nType) == 10, "compact record type");
static_assert(offsetof(CompactAppRecord, UnitSelector) == 12, "compact record unit selector");
static_assert(offsetof(CompactAppRecord, runtimeMark) == 14, "compact record run-time mark");
static_assert(offsetof(CompactAppRecord, checksum) == 16, "compact record checksum");
static_assert(offsetof(CompactAppRecord, controls) == 20, "compact record controls");

static_assert(sizeof(void*) == 4, "the slot layout holds 32-bit pointers");
static_assert(sizeof(DeviceSlot) == DEVICE_SLOT_SIZE, "device slot size");
static_assert(offsetof(DeviceSlot, nType) == 2, "slot type");
static_assert(offsetof(DeviceSlot, selection) == 4, "slot selection");
static_assert(offsetof(DeviceSlot, connected) == 8, "slot connected");
static_assert(offsetof(DeviceSlot, identity) == 12, "slot identity");
static_assert(offsetof(DeviceSlot, ringMap) == 16, "slot ring map");
static_assert(offsetof(DeviceSlot, copyValid) == 20, "slot copy valid");
static_assert(offsetof(DeviceSlot, record) == 24, "slot working copy");

// The process's copy of the table and its count of connected devices
// (changed only through interlocked increment and decrement).
extern DeviceSlot    DeviceTable[DEVICE_TABLE_SLOTS];
extern volatile LONG ConnectedDeviceCount;

int     DeviceTableIndex(uint16_t nDeviceNumber, uint16_t nType);
int     ReadDeviceTable();
int     ReloadDeviceTable();
void    ResetDeviceTable();
LPCTSTR GetDevicePath(uint16_t nDeviceNumber, uint16_t nType);

// "Device %d Data" and "Device %d Path" of a slot (DEVICE_VALUE_NAME_CHARS
// characters of room); shared by the reader and the engine's writer.
void    FormatDeviceDataValueName(TCHAR* out, int slot);
void    FormatDevicePathValueName(TCHAR* out, int slot);

#endif
