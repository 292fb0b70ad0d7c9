// The plug-in's per-user configuration: which controller it serves and what
// each button does, one fixed image in memory and the same bytes in
// "Saved Configuration.conf".
#ifndef KESTRIN_SONAR_CONFIG_H
#define KESTRIN_SONAR_CONFIG_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// Button record actions.
enum {
    ACT_NONE               = 0,
    ACT_KEY_CHORD          = 1,
    ACT_TOGGLE_PLAY        = 9,
    ACT_SCRUB              = 11,
    ACT_JOG_UNIT           = 12,
    ACT_TIME_MARKER        = 13,
    ACT_KEYBOARD_AMOUNT    = 14,
    ACT_KEYBOARD_VALUE     = 15,
    ACT_HOST_COMMAND       = 16,
    ACT_CTRL_ARROWS        = 17,
    ACT_KEYBOARD_DIRECTION = 18,
    ACT_ARROWS             = 20,
    ACT_PLUS_MINUS         = 21
};

// Modifier mask bits of a key chord.
enum {
    CHORD_SHIFT        = 0x01,
    CHORD_APPLICATIONS = 0x02,
    CHORD_CONTROL      = 0x04,
    CHORD_ALT          = 0x10,
    CHORD_WINDOWS      = 0x40
};

enum {
    BUTTON_RECORD_COUNT = 95,   // indexed by ControlCode; 80 to 94 tap alternates
    TAP_ALTERNATE_OFFSET = 20
};

#pragma pack(push, 1)
struct ButtonRecord {
    uint16_t action;          // ACT_*
    uint8_t  reserved1[96];
    uint8_t  hold;            // nonzero: a hold record
    uint8_t  reserved2[13];
    int32_t  parameter;       // a key chord: mask in bytes 0-1, key in byte 2
    uint8_t  reserved3[4];
};

struct SavedConfiguration {
    uint32_t version;         // 1
    uint16_t nType;
    uint16_t nDeviceNumber;
    uint8_t  reserved[168];   // carried unchanged from a file
    ButtonRecord records[BUTTON_RECORD_COUNT];
};
#pragma pack(pop)

static_assert(sizeof(ButtonRecord) == 120, "ButtonRecord is 120 bytes");
static_assert(offsetof(ButtonRecord, action) == 0, "action at 0");
static_assert(offsetof(ButtonRecord, hold) == 98, "hold flag at 98");
static_assert(offsetof(ButtonRecord, parameter) == 112, "parameter at 112");
static_assert(sizeof(SavedConfiguration) == 11576, "SavedConfiguration is 11576 bytes");
static_assert(offsetof(SavedConfiguration, nType) == 4, "nType at 4");
static_assert(offsetof(SavedConfiguration, nDeviceNumber) == 6, "nDeviceNumber at 6");
static_assert(offsetof(SavedConfiguration, records) == 176, "records at 176");

// A key chord's parameter: mask in the low 16 bits, the key in the next 8.
inline int32_t ChordParameter(uint16_t mask, uint8_t vk) { return (int32_t)(mask | ((uint32_t)vk << 16)); }
inline uint16_t ChordMask(int32_t parameter) { return (uint16_t)(parameter & 0xFFFF); }
inline uint8_t ChordKey(int32_t parameter)   { return (uint8_t)((parameter >> 16) & 0xFF); }

// Results of LoadConfiguration and SaveConfiguration.
enum {
    CONFIG_OK           = 0,
    CONFIG_NO_PATH      = 1,
    CONFIG_WRONG_SIZE   = 2,
    CONFIG_SHORT_READ   = 3,
    CONFIG_WRITE_FAILED = 4,
    CONFIG_NO_FILE      = 5
};

#define CONFIGURATION_FILE_NAME "Saved Configuration.conf"

// The file's full path, its two folders created on the way; 1 when built,
// 0 when the folder cannot be found or the path does not fit.
int GetConfigurationPath(char* path, size_t capacity);

// The image, read from and written to the file whole.
int LoadConfiguration();
int SaveConfiguration();
// The whole image zero, then version 1, nType 3, nDeviceNumber 1.
void ResetConfigurationHeader();
// Every record zero, then the defaults of the image's nType.
void ApplyModelDefaults();
// The start-up path of the device thread: the file when it loads, else the
// defaults of type 3, unit 1, saved.  The result of the load.
int LoadOrCreateConfiguration();
// Stores the pair, applies its defaults, saves, and tells the device window
// to register anew.  1.
int SetModel(uint16_t nType, uint16_t nDeviceNumber);

// The image is rewritten by the property page's thread while the device
// thread reads it: readers take a whole copy under the lock.
void CopyConfiguration(SavedConfiguration* copy);
// The served pair, and one button record (0 when index is outside 0 to 94).
void ConfiguredPair(uint16_t* nType, uint16_t* nDeviceNumber);
int CopyButtonRecord(int index, ButtonRecord* record);
// Clears the hold flag of one record (index 0 to 94) in the image.
void ClearHoldFlag(int index);

#endif
