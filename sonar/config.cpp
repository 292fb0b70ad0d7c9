// The saved configuration: the image, its file and the models' defaults.
#include "config.h"

#include <string.h>

#include "device_thread.h"
#include "install.h"
#include "textutil.h"

namespace {

SavedConfiguration Image;

// One lock over the image and its file, so that no thread reads a half
// rewritten image or loads a half written file.
struct ConfigurationLock {
    CRITICAL_SECTION section;
    ConfigurationLock()  { InitializeCriticalSection(&section); }
    ~ConfigurationLock() { DeleteCriticalSection(&section); }
} Lock;

class LockHeld {
public:
    LockHeld()  { EnterCriticalSection(&Lock.section); }
    ~LockHeld() { LeaveCriticalSection(&Lock.section); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;
};

struct DefaultRecord {
    uint8_t  index;
    uint16_t action;
    uint8_t  hold;
    int32_t  parameter;
};

const DefaultRecord Type3Defaults[] = {
    {60, ACT_JOG_UNIT, 0, 0},
    {61, ACT_JOG_UNIT, 0, 2},
    {62, ACT_JOG_UNIT, 0, 7},
    {63, ACT_JOG_UNIT, 0, 4},
    {64, ACT_SCRUB, 1, 0},
    {65, ACT_KEY_CHORD, 0, ChordParameter(0, 0xBF)},
    {66, ACT_KEY_CHORD, 0, ChordParameter(0, 0x7A)},
    {67, ACT_KEY_CHORD, 0, ChordParameter(0, 0x47)},
    {68, ACT_KEY_CHORD, 0, ChordParameter(0, 0x53)},
    {69, ACT_CTRL_ARROWS, 1, 0},
    {70, ACT_ARROWS, 1, 0},
    {71, ACT_KEY_CHORD, 0, ChordParameter(CHORD_CONTROL, 0x5A)},
    {72, ACT_PLUS_MINUS, 1, 0},
    {73, ACT_TIME_MARKER, 1, 1},
    {74, ACT_TIME_MARKER, 1, 2},
    {84, ACT_TOGGLE_PLAY, 0, 0},
    {89, ACT_NONE, 0, 0},
    {90, ACT_KEY_CHORD, 0, ChordParameter(0, 0x0D)},
    {92, ACT_NONE, 0, 0},
};

const DefaultRecord Type1Defaults[] = {
    {64, ACT_PLUS_MINUS, 1, 0},
    {65, ACT_CTRL_ARROWS, 1, 0},
    {66, ACT_SCRUB, 1, 0},
    {67, ACT_JOG_UNIT, 0, 7},
    {68, ACT_ARROWS, 1, 0},
    {84, ACT_JOG_UNIT, 0, 0},
    {85, ACT_JOG_UNIT, 0, 2},
    {86, ACT_TOGGLE_PLAY, 0, 0},
    {88, ACT_JOG_UNIT, 0, 4},
};

void ApplyDefaults(const DefaultRecord* table, size_t count, int skipFrom, int skipTo)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].index >= skipFrom && table[i].index <= skipTo)
            continue;
        ButtonRecord& record = Image.records[table[i].index];
        record.action = table[i].action;
        record.hold = table[i].hold;
        record.parameter = table[i].parameter;
    }
}

int LoadLocked()
{
    char path[KESTRIN_PATH_CAPACITY];
    if (!GetConfigurationPath(path, sizeof path))
        return CONFIG_NO_PATH;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return CONFIG_NO_FILE;
    int result = CONFIG_OK;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart != (LONGLONG)sizeof Image) {
        result = CONFIG_WRONG_SIZE;
    } else {
        DWORD read = 0;
        if (!ReadFile(file, &Image, sizeof Image, &read, nullptr) || read != sizeof Image)
            result = CONFIG_SHORT_READ;
    }
    CloseHandle(file);
    return result;
}

int SaveLocked()
{
    char path[KESTRIN_PATH_CAPACITY];
    if (!GetConfigurationPath(path, sizeof path))
        return CONFIG_NO_PATH;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return CONFIG_WRITE_FAILED;
    DWORD written = 0;
    BOOL ok = WriteFile(file, &Image, sizeof Image, &written, nullptr);
    CloseHandle(file);
    return ok && written == sizeof Image ? CONFIG_OK : CONFIG_WRITE_FAILED;
}

void ResetLocked()
{
    memset(&Image, 0, sizeof Image);
    Image.version = 1;
    Image.nType = 3;
    Image.nDeviceNumber = 1;
}

void ApplyDefaultsLocked()
{
    memset(Image.records, 0, sizeof Image.records);
    switch (Image.nType) {
    case 3: ApplyDefaults(Type3Defaults, ARRAYSIZE(Type3Defaults), -1, -1); break;
    case 2: ApplyDefaults(Type3Defaults, ARRAYSIZE(Type3Defaults), 73, 74); break;
    case 1: ApplyDefaults(Type1Defaults, ARRAYSIZE(Type1Defaults), -1, -1); break;
    }
}

}  // namespace

// Every step is checked: a path that does not fit is not used, rather than
// cut and opened elsewhere.
int GetConfigurationPath(char* path, size_t capacity)
{
    if (!path || capacity == 0)
        return 0;
    path[0] = 0;
    char folder[KESTRIN_PATH_CAPACITY];
    if (!GetPluginDataFolder(folder, sizeof folder))
        return 0;
    CreateDirectoryChain(folder);
    if (CopyWideBounded(path, folder, capacity) != TEXT_FITTED
        || AppendWideBounded(path, "\\" CONFIGURATION_FILE_NAME, capacity) != TEXT_FITTED) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int LoadConfiguration()
{
    LockHeld held;
    return LoadLocked();
}

int SaveConfiguration()
{
    LockHeld held;
    return SaveLocked();
}

void ResetConfigurationHeader()
{
    LockHeld held;
    ResetLocked();
}

void ApplyModelDefaults()
{
    LockHeld held;
    ApplyDefaultsLocked();
}

int LoadOrCreateConfiguration()
{
    LockHeld held;
    int result = LoadLocked();
    if (result != CONFIG_OK) {
        ResetLocked();
        ApplyDefaultsLocked();
        SaveLocked();
    }
    return result;
}

int SetModel(uint16_t nType, uint16_t nDeviceNumber)
{
    {
        LockHeld held;
        Image.nType = nType;
        Image.nDeviceNumber = nDeviceNumber;
        ApplyDefaultsLocked();
        SaveLocked();
    }
    HWND window = DeviceWindow();
    if (window)
        PostMessageA(window, UM_DEVICE_RECONFIGURE, 0, 0);
    return 1;
}

void CopyConfiguration(SavedConfiguration* copy)
{
    if (!copy)
        return;
    LockHeld held;
    memcpy(copy, &Image, sizeof Image);
}

void ConfiguredPair(uint16_t* nType, uint16_t* nDeviceNumber)
{
    LockHeld held;
    if (nType)
        *nType = Image.nType;
    if (nDeviceNumber)
        *nDeviceNumber = Image.nDeviceNumber;
}

int CopyButtonRecord(int index, ButtonRecord* record)
{
    if (index < 0 || index >= BUTTON_RECORD_COUNT || !record)
        return 0;
    LockHeld held;
    *record = Image.records[index];
    return 1;
}

void ClearHoldFlag(int index)
{
    if (index < 0 || index >= BUTTON_RECORD_COUNT)
        return;
    LockHeld held;
    Image.records[index].hold = 0;
}
