// The engine's compact copy of the preference file and the per-device
// selection of an application record.  The engine never chooses a record
// itself: the helper selects, the engine stores and acts.
#include "preferences.h"

#include <string.h>

#include "fileio.h"
#include "heap.h"
#include "messages.h"
#include "prefs_read_seam.h"

CompactAppRecord* EnginePrefs;
uint32_t          EnginePrefsCount;
int               EnginePrefsLoaded;

static void ReleaseEnginePrefs()
{
    ReleaseBlock(EnginePrefs);
    EnginePrefs = NULL;
    EnginePrefsCount = 0;
    EnginePrefsLoaded = 0;
}

void FreeEnginePreferences()
{
    ReleaseEnginePrefs();
}

// The compact form keeps the header fields and the first 16 bytes of each
// control record; names, labels and macro file names stay behind.
static void CompactFromAppRecord(CompactAppRecord* out, const AppRecord* in)
{
    out->reserved452 = in->reserved452;
    out->reserved0 = in->reserved0;
    out->optionFlags = in->optionFlags;
    out->ChecksumState = in->ChecksumState;
    out->nType = in->nType;
    out->UnitSelector = in->UnitSelector;
    out->runtimeMark = in->runtimeMark;
    out->checksum = in->checksum;
    for (int c = 0; c < CONTROL_COUNT; c++)
        memcpy(&out->controls[c], &in->controls[c], sizeof(CompactControlRecord));
}

// The memcpy above relies on this: a larger compact control would take in bytes of macroFile as if
// they were control fields.
static_assert(sizeof(CompactControlRecord) <= offsetof(ControlRecord, macroFile),
              "the compact control is the head of a control record");

int LoadEnginePreferences(LPCTSTR path)
{
    HANDLE file;
    LONGLONG n;
    int opened = OpenPrefsFileForLoad(path, FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_HIDDEN
                                      | FILE_ATTRIBUTE_ARCHIVE, &file, &n);
    if (opened != PREFS_LOADED)
        return opened;
    ReleaseEnginePrefs();
    AppRecord* record = (AppRecord*)AllocZeroed(APP_RECORD_SIZE);
    // A count whose array cannot even be sized counts as memory running out.
    if (n <= 0x7FFFFFFF / COMPACT_APP_RECORD_SIZE && record)
        EnginePrefs = (CompactAppRecord*)AllocZeroed(n ? (SIZE_T)n * COMPACT_APP_RECORD_SIZE : 1);
    if (!EnginePrefs) {
        ReleaseBlock(record);
        CloseHandle(file);
        return PREFS_LOAD_FAILED;
    }

    for (LONGLONG i = 0; i < n; i++) {
        if (!ReadPrefsRecord(file, record, APP_RECORD_SIZE)) {
            ReleaseEnginePrefs();
            ReleaseBlock(record);
            CloseHandle(file);
            return PREFS_LOAD_FAILED;
        }
        CompactFromAppRecord(&EnginePrefs[i], record);
    }
    ReleaseBlock(record);
    CloseHandle(file);
    EnginePrefsCount = (uint32_t)n;
    EnginePrefsLoaded = 1;
    return PREFS_LOADED;
}

// The result points into the array itself, so it must not be kept across a load or
// FreeEnginePreferences.
const CompactAppRecord* GetLoadedPreference(uint32_t selection)
{
    if (!EnginePrefsLoaded || !EnginePrefs || selection >= EnginePrefsCount)
        return NULL;
    return &EnginePrefs[selection];
}

static void SelectForSlot(int slot, uint32_t selection)
{
    DeviceTable[slot].copyValid = 0;
    // Must be stored before BuildRingMap runs, which finds its record through the slot's
    // selection.
    DeviceTable[slot].selection = selection;
    BuildRingMap(slot);
}

void SelectPreference(uint32_t selection, uint16_t nDeviceNumber, uint16_t nType)
{
    // An index past the end falls back to PREF_NONE: with 3 records, 2 is kept and 3 is not. While
    // nothing is loaded, even PREF_SDK becomes PREF_NONE.
    if (!EnginePrefsLoaded
        || (selection != PREF_NONE && selection != PREF_SDK && selection >= EnginePrefsCount))
        selection = PREF_NONE;
    if (nDeviceNumber != 0) {
        int slot = DeviceTableIndex(nDeviceNumber, nType);
        if (slot >= 0)
            SelectForSlot(slot, selection);
        return;
    }
    // The connected flag is not tested, so an unconnected slot that carries this type is changed
    // too.
    for (int slot = 0; slot < DEVICE_TABLE_SLOTS; slot++)
        if (DeviceTable[slot].nType == nType)
            SelectForSlot(slot, selection);
}

void ResetPreferenceSelection()
{
    if (!EnginePrefsLoaded)
        return;
    for (uint16_t t = 1; t <= 4; t++)
        SelectPreference(PREF_NONE, 0, t);
}

// A ring position whose record says "use inner position" acts as the nearest
// position towards rest whose record is something else.  The map is worked
// out aside and copied in whole, so a reader sees the old or the new map.
void BuildRingMap(int slot)
{
    if (slot < 0 || slot >= DEVICE_TABLE_SLOTS)
        return;
    DeviceSlot* s = &DeviceTable[slot];
    if (!s->ringMap) {
        s->ringMap = (int8_t*)AllocZeroed(RING_MAP_ENTRIES);
        if (!s->ringMap)
            return;
    }
    int8_t map[RING_MAP_ENTRIES];
    const CompactAppRecord* record = GetLoadedPreference(s->selection);
    if (!record) {
        for (int raw = -8; raw <= 8; raw++)
            map[raw + 8] = (int8_t)raw;
    } else {
        map[8] = 0;
        int v = 0;
        for (int p = 1; p <= 8; p++) {
            if (record->controls[CONTROL_RING_POSITION + p].ActionType != ACTION_USE_INNER_POSITION)
                v = p;
            map[8 + p] = (int8_t)v;
        }
        v = 0;
        for (int k = 1; k <= 8; k++) {
            if (record->controls[CONTROL_RING_POSITION - k].ActionType != ACTION_USE_INNER_POSITION)
                v = -k;
            map[8 - k] = (int8_t)v;
        }
    }
    memcpy(s->ringMap, map, sizeof map);
}

void PostDeviceList(HWND window)
{
    if (!window)
        return;
    // PostMessage never waits for the helper, so the lock is held only as
    // long as the few posts take.
    EnterCriticalSection(&EngineLock);
    const uint16_t count = (uint16_t)ConnectedDeviceCount;
    int posted = 0;
    for (int slot = 0; slot < DEVICE_TABLE_SLOTS; slot++) {
        const DeviceSlot* s = &DeviceTable[slot];
        if (!s->connected)
            continue;
        PostMessage(window, UM_DEVICE_LIST, MakeDeviceListParam(count, (uint16_t)s->selection),
                    (LPARAM)MakeDeviceKey(s->nType, s->nDeviceNumber));
        posted++;
    }
    if (posted == 0)
        PostMessage(window, UM_DEVICE_LIST, MakeDeviceListParam(count, (uint16_t)PREF_NONE), 0);
    LeaveCriticalSection(&EngineLock);
}

void PostDeviceRemoved(HWND window, int slot)
{
    if (!window || slot < 0 || slot >= DEVICE_TABLE_SLOTS)
        return;
    EnterCriticalSection(&EngineLock);
    const DeviceSlot* s = &DeviceTable[slot];
    PostMessage(window, UM_DEVICE_REMOVED, MakeDeviceListParam((uint16_t)ConnectedDeviceCount, (uint16_t)s->selection),
                (LPARAM)MakeDeviceKey(s->nType, s->nDeviceNumber));
    LeaveCriticalSection(&EngineLock);
}
