// Types, constants and packings shared by every Kestrin program.
#ifndef KESTRIN_TYPES_H
#define KESTRIN_TYPES_H

#include <windows.h>
#include <stdint.h>

// Device type (nType) 1 to 4 and unit (nDeviceNumber) 1 or 2.
enum {
    DEVICE_TYPE_SPRINT = 1,   // 5 buttons
    DEVICE_TYPE_MAX    = 2,   // 13 buttons
    DEVICE_TYPE_MAX2   = 3,   // 15 buttons
    DEVICE_TYPE_4      = 4    // 15 buttons; known to the applet and setup only
};

// DeviceKey: nType high, nDeviceNumber low (engine <-> helper).
inline uint32_t MakeDeviceKey(uint16_t nType, uint16_t nDeviceNumber)
{
    return ((uint32_t)nType << 16) | nDeviceNumber;
}
inline uint16_t DeviceKeyType(uint32_t key)   { return (uint16_t)(key >> 16); }
inline uint16_t DeviceKeyUnit(uint32_t key)   { return (uint16_t)(key & 0xFFFF); }

// SdkDeviceKey: nDeviceNumber high, nType low (SDK messages, raw report).
inline uint32_t MakeSdkDeviceKey(uint16_t nType, uint16_t nDeviceNumber)
{
    return ((uint32_t)nDeviceNumber << 16) | nType;
}
inline uint16_t SdkKeyType(uint32_t key)      { return (uint16_t)(key & 0xFFFF); }
inline uint16_t SdkKeyUnit(uint32_t key)      { return (uint16_t)(key >> 16); }
#define SDK_GLOBAL_FLAG 0x8000u   // in the nDeviceNumber half

// ControlCode: one control of a controller, 0 to 79.
enum {
    CONTROL_JOG_BACK      = 0,
    CONTROL_JOG_FORWARD   = 1,
    CONTROL_RING_POSITION = 12,   // + p, p = -7..7
    CONTROL_RING_STEP_UP  = 32,   // + p: a step up from p
    CONTROL_RING_STEP_DOWN = 50,  // - p: a step down from p
    CONTROL_BUTTON        = 60,   // + b, b = 0..14
    CONTROL_COUNT         = 80,   // records per AppRecord; end mark of lists
    // The same bases under the names the engine's control events use.
    CONTROL_RING_CENTER    = CONTROL_RING_POSITION,
    CONTROL_RING_UP_BASE   = CONTROL_RING_STEP_UP,
    CONTROL_RING_DOWN_BASE = CONTROL_RING_STEP_DOWN,
    CONTROL_BUTTON_BASE    = CONTROL_BUTTON
};

// ActionType: what a control does.
enum {
    ACTION_NONE               = 0,
    ACTION_USE_INNER_POSITION = 1,
    ACTION_MACRO              = 6,
    ACTION_KEY_SYSTEM_REPEAT  = 7,
    ACTION_KEY                = 8,
    ACTION_MODIFIERS          = 9,
    ACTION_RESERVED_HELPER    = 10,
    ACTION_MOUSE_BUTTON       = 12,
    ACTION_WHEEL              = 13,
    ACTION_CYCLE_PREFERENCE   = 14,
    ACTION_RESERVED           = 15,
    ACTION_OLD_WHEEL_A        = 16,   // older wheel codes, converted on reading
    ACTION_OLD_WHEEL_B        = 17,
    ACTION_WHEEL_UP_LEGACY    = ACTION_OLD_WHEEL_A,
    ACTION_WHEEL_DOWN_LEGACY  = ACTION_OLD_WHEEL_B
};

// Stands in a checksum field while that checksum is computed (application
// records, older-format records, macro files) and seeds the shared sort, so
// that sorting the same input always gives the same order.
#define CHECKSUM_PLACEHOLDER 0x4B455354u

// Selection values.
#define PREF_NONE 0xFFFFu
#define PREF_SDK  0xFFFEu

// SDK results.
enum {
    SDK_OK                  = 0,
    SDK_BAD_ARGUMENT        = 1,
    SDK_NO_HELPER           = 2,
    SDK_NOT_REGISTERED      = 4,
    SDK_FAILED              = 5,
    SDK_ALREADY_REGISTERED  = 6,
    SDK_NOT_REGISTERED_HERE = 7
};

// Replies of a window to a notification or a raw report.
#define KESTRIN_NOTIFY_HANDLED    0x3F8B3
#define KESTRIN_NOTIFY_NO_HANDLER 0x4208C

// DeviceState: a decoded input report.
struct DeviceState {
    int8_t   ring;      // ring position after the slot's ring map
    uint8_t  jog;       // 8-bit jog counter
    uint16_t buttons;   // bit b = button b
};

#endif
