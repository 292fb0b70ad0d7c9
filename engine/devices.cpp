// Device discovery, the reader threads and the device slots.
#include "devices.h"

#include <string.h>

#include "devicetable.h"
#include "heap.h"
#include "engine.h"
#include "events.h"
#include "hid_seam.h"
#include "preferences.h"

// The contexts of the running readers.  A path that is being read is not
// opened a second time: an arrival during the start-up enumeration would
// otherwise give one device two readers and every change twice.  The list is
// kept under EngineLock: a slim reader/writer lock would keep the engine from
// loading on Windows XP, and the few looks at the list need no lock of their own.
static ReaderContext* LiveReaders;

int RegisterHidNotification(HWND window)
{
    return HidRegisterArrivals(window);
}

int EnumerateHidDevices()
{
    void* set = HidOpenPresentInterfaces();
    if (!set)
        return 1;
    for (DWORD index = 0;; index++) {
        char* path = nullptr;
        int found = HidInterfacePathAt(set, index, &path);
        if (found == HID_INTERFACE_END)
            break;
        if (found != HID_INTERFACE_FOUND)
            continue;
        OpenKestrinDevice(path);
        HeapFree(GetProcessHeap(), 0, path);
    }
    HidClosePresentInterfaces(set);
    return 1;
}

const char* ArrivalInterfacePath(const DEV_BROADCAST_HDR* header)
{
    // Any program on the desktop can send this message: believe the record
    // only as far as its own size says it reaches.
    if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR))
        return nullptr;
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return nullptr;
    const DWORD nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    if (header->dbch_size <= nameOffset)
        return nullptr;
    const DEV_BROADCAST_DEVICEINTERFACE_A* record = (const DEV_BROADCAST_DEVICEINTERFACE_A*)header;
    GUID hid;
    HidInterfaceClass(&hid);
    if (!IsEqualGUID(record->dbcc_classguid, hid))
        return nullptr;
    if (!memchr(record->dbcc_name, 0, header->dbch_size - nameOffset))
        return nullptr;
    return record->dbcc_name[0] ? record->dbcc_name : nullptr;
}

// Lists the context unless a reader of its path is listed already.  That
// reader is asked to open the path again once it has ended: the arrival may
// be the same device announced twice, but it may as well be the device
// plugged in again before that reader has seen its read fail, or while it
// is still ending.  If it was the same device, the later open finds nothing.
static int ClaimPath(ReaderContext* context)
{
    EnterCriticalSection(&EngineLock);
    for (ReaderContext* c = LiveReaders; c; c = c->next) {
        if (lstrcmpiA(c->path, context->path) == 0) {
            c->openAgain = 1;
            LeaveCriticalSection(&EngineLock);
            return 0;
        }
    }
    context->next = LiveReaders;
    LiveReaders = context;
    LeaveCriticalSection(&EngineLock);
    return 1;
}

// 1 when an arrival of the path was refused while the reader was listed, so
// that the path is to be opened again.
static int UnlistLiveReader(ReaderContext* context)
{
    EnterCriticalSection(&EngineLock);
    for (ReaderContext** link = &LiveReaders; *link; link = &(*link)->next) {
        if (*link == context) {
            *link = context->next;
            break;
        }
    }
    int again = context->openAgain;
    LeaveCriticalSection(&EngineLock);
    return again;
}

static ReaderContext* NewReaderContext(const char* path)
{
    HANDLE heap = GetProcessHeap();
    ReaderContext* context = (ReaderContext*)HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(ReaderContext));
    size_t length = lstrlenA(path);
    char* copy = context ? (char*)HeapAlloc(heap, 0, length + 1) : nullptr;
    if (!copy) {
        HeapFree(heap, 0, context);
        return nullptr;
    }
    CopyMemory(copy, path, length + 1);
    context->path = copy;
    context->device = INVALID_HANDLE_VALUE;
    context->slot = -1;
    return context;
}

static void FreeReaderContext(ReaderContext* context)
{
    HANDLE heap = GetProcessHeap();
    HeapFree(heap, 0, context->path);
    HeapFree(heap, 0, context);
}

// The device behind the path if it is a supported controller, and its type.
static HANDLE OpenSupportedDevice(const char* path, uint16_t* nType)
{
    // Identification only: whatever the path names cannot act in our name.
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    USHORT vendor = 0, product = 0;
    *nType = 0;
    if (HidReadAttributes(device, &vendor, &product))
        *nType = SupportedDeviceType(vendor, product);
    if (!*nType) {
        CloseHandle(device);
        return INVALID_HANDLE_VALUE;
    }
    return device;
}

int OpenKestrinDevice(const char* path)
{
    // Called by the engine thread for arrivals and by a reader thread whose
    // device may have come back while it was listed.  The path is claimed before it
    // is opened, so that of two opens at once one gives way.
    if (!path || !path[0])
        return 0;
    for (;;) {
        ReaderContext* context = NewReaderContext(path);
        if (!context)
            return 0;
        if (!ClaimPath(context)) {
            FreeReaderContext(context);
            return 0;
        }
        uint16_t nType = 0;
        HANDLE device = OpenSupportedDevice(path, &nType);
        if (device != INVALID_HANDLE_VALUE) {
            context->device = device;
            context->nType = nType;
            HANDLE thread = CreateThread(nullptr, 0, DeviceReaderThread, context, 0, nullptr);
            if (!thread)
                ExitProcess(1);
            CloseHandle(thread);
            return 1;
        }
        // An arrival refused while this open failed may find the device
        // there by now.
        int again = UnlistLiveReader(context);
        FreeReaderContext(context);
        if (!again)
            return 0;
    }
}

// One report of exactly HID_REPORT_SIZE bytes.  A message of another length
// is no report of ours and is dropped whole; 0 when the device is gone.
static int ReadReport(HANDLE device, uint8_t* report)
{
    for (;;) {
        DWORD got = 0;
        if (ReadFile(device, report, HID_REPORT_SIZE, &got, nullptr)) {
            if (got == HID_REPORT_SIZE)
                return 1;
            continue;
        }
        if (GetLastError() != ERROR_MORE_DATA)
            return 0;
        uint8_t rest[HID_REPORT_SIZE];
        for (;;) {
            if (ReadFile(device, rest, sizeof(rest), &got, nullptr))
                break;
            if (GetLastError() != ERROR_MORE_DATA)
                return 0;
        }
    }
}

DWORD WINAPI DeviceReaderThread(LPVOID parameter)
{
    ReaderContext* context = (ReaderContext*)parameter;

    EnterCriticalSection(&EngineLock);
    int shared = 0;
    int slot = AssignDeviceSlot(context->path, context->nType, &shared);
    if (slot >= 0) {
        context->slot = slot;
        // A device that shares unit 1 with the one already there leaves that
        // unit's selection and ring map as they are: it would otherwise
        // silence the other device until the program in front changes.
        if (!shared)
            SelectPreference(PREF_NONE, DeviceTable[slot].nDeviceNumber, DeviceTable[slot].nType);
    }
    LeaveCriticalSection(&EngineLock);
    if (slot < 0) {
        // No identity could be kept, so no slot can be named.
        CloseHandle(context->device);
        UnlistLiveReader(context);
        FreeReaderContext(context);
        return 0;
    }

    if (!HelperWindow)
        LookUpHelperWindow();
    PostDeviceList(HelperWindow);

    uint8_t report[HID_REPORT_SIZE];
    DeviceState previous = {}, current = {};
    if (ReadReport(context->device, report)) {
        DecodeReport(&previous, report, context);   // the baseline: no events
        while (ReadReport(context->device, report)) {
            DecodeReport(&current, report, context);
            ProcessDeviceState(context, &current, &previous);
            previous = current;
        }
        // Gone: let go of every button and walk the ring home.  The jog
        // counter stays where it was, so the removal itself is no jog step.
        const uint8_t released[HID_REPORT_SIZE] = {};
        DecodeReport(&current, released, context);
        current.jog = previous.jog;
        ProcessDeviceState(context, &current, &previous);
    }

    CloseHandle(context->device);
    EnterCriticalSection(&EngineLock);
    ReleaseDeviceSlot(slot);
    // Told under the same lock: a list read before the release is then posted
    // before the removal, and every list posted after it leaves the device out.
    PostDeviceRemoved(HelperWindow, slot);
    LeaveCriticalSection(&EngineLock);
    // Unlisted only once the slot is let go: a new reader of the path could
    // otherwise take the unit first and then find it marked unconnected.
    int again = UnlistLiveReader(context);
    // An arrival refused while this reader held the path may have been the
    // device back, and no other arrival need follow: open it for it.
    if (again)
        OpenKestrinDevice(context->path);
    FreeReaderContext(context);
    return 0;
}

void DecodeReport(DeviceState* out, const uint8_t* report, const ReaderContext* context)
{
    // The devices report -7 to +7; anything beyond the map's -8 to +8 is
    // held at its end.
    int raw = (int8_t)report[1];
    if (raw < RING_RAW_MIN)
        raw = RING_RAW_MIN;
    if (raw > RING_RAW_MAX)
        raw = RING_RAW_MAX;
    out->jog = report[2];
    out->buttons = (uint16_t)(report[4] | report[5] << 8);
    // The engine thread rebuilds maps in place on a selection.
    EnterCriticalSection(&EngineLock);
    const int8_t* map = nullptr;
    if (context && context->slot >= 0 && context->slot < DEVICE_TABLE_SLOTS)
        map = DeviceTable[context->slot].ringMap;
    out->ring = raw == 0 ? 0 : map ? map[raw - RING_RAW_MIN] : (int8_t)raw;
    LeaveCriticalSection(&EngineLock);
}

static int SameIdentity(const char* a, const char* b)
{
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

static void TakeSlot(DeviceSlot* slot, uint16_t unit, uint16_t nType, char* identity)
{
    FreeRegistryString(slot->identity);
    slot->identity = identity;
    slot->nDeviceNumber = unit;
    slot->nType = nType;
    slot->connected = 1;
}

static char* CopyIdentity(const char* path)
{
    int length = DevicePathField(2, path, nullptr, 0);
    const char* from = path;
    if (length > 0)
        from = FindFieldSeparator(FindFieldSeparator(path) + 1) + 1;
    else
        length = lstrlenA(path);
    // Held in a slot beside the identities read from the registry, and freed
    // the same way.
    char* identity = (char*)AllocZeroed(length + 1);
    if (identity) {
        CopyMemory(identity, from, length);
        identity[length] = 0;
    }
    return identity;
}

int AssignDeviceSlot(const char* path, uint16_t nType, int* shared)
{
    if (shared)
        *shared = 0;
    char* identity = CopyIdentity(path);
    if (!identity)
        return -1;
    IncrementDeviceCount();

    int u1 = DeviceTableIndex(1, nType), u2 = DeviceTableIndex(2, nType);
    if (u1 < 0 || u2 < 0) {
        ReleaseBlock(identity);
        DecrementDeviceCount();
        return -1;
    }
    DeviceSlot* s1 = &DeviceTable[u1];
    DeviceSlot* s2 = &DeviceTable[u2];
    int chosen;
    if (!s1->identity) {
        TakeSlot(s1, 1, nType, identity);
        chosen = u1;
    } else if (SameIdentity(s1->identity, identity)) {
        s1->connected = 1;
        ReleaseBlock(identity);
        chosen = u1;
    } else if (s2->identity && SameIdentity(s2->identity, identity)) {
        s2->connected = 1;
        ReleaseBlock(identity);
        chosen = u2;
    } else if (s2->identity) {
        if (s1->connected && s2->connected) {
            // A third device of the type acts through unit 1 beside the one
            // already there.
            ReleaseBlock(identity);
            if (shared)
                *shared = 1;
            return u1;
        }
        if (s1->connected) {
            TakeSlot(s2, 2, nType, identity);
            chosen = u2;
        } else {
            TakeSlot(s1, 1, nType, identity);
            chosen = u1;
        }
    } else if (s1->connected) {
        // Unit 2 starts afresh; its ring map allocation is kept for the
        // selection that follows.
        int8_t* map = s2->ringMap;
        ZeroMemory(s2, sizeof(*s2));
        s2->ringMap = map;
        TakeSlot(s2, 2, nType, identity);
        chosen = u2;
    } else {
        TakeSlot(s1, 1, nType, identity);
        chosen = u1;
    }
    DeviceTable[chosen].selection = PREF_NONE;
    SaveDeviceTable();
    return chosen;
}

int SaveDeviceTable()
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DEVICE_TABLE_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
        const DeviceSlot& slot = DeviceTable[i];
        if (!slot.identity)
            continue;
        // The run-time fields of the copy are no business of other processes.
        DeviceSlot stored = slot;
        stored.connected = 0;
        stored.identity = nullptr;
        stored.ringMap = nullptr;
        stored.copyValid = 0;
        char name[DEVICE_VALUE_NAME_CHARS];
        FormatDeviceDataValueName(name, i);
        RegSetValueExA(key, name, 0, REG_BINARY, (const BYTE*)&stored, sizeof(stored));
        FormatDevicePathValueName(name, i);
        RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)slot.identity, lstrlenA(slot.identity) + 1);
    }
    RegCloseKey(key);
    return 1;
}

void ReleaseDeviceSlot(int slot)
{
    if (slot < 0 || slot >= DEVICE_TABLE_SLOTS)
        return;
    DecrementDeviceCount();
    DeviceTable[slot].connected = 0;
}

const char* FindFieldSeparator(const char* text)
{
    return text ? strchr(text, '#') : nullptr;
}

int DevicePathField(int n, const char* path, char* out, int capacity)
{
    if (!path || n < 0)
        return 0;
    const char* start = path;
    for (int i = 0; i < n; i++) {
        const char* separator = FindFieldSeparator(start);
        if (!separator)
            return 0;
        start = separator + 1;
    }
    const char* end = FindFieldSeparator(start);
    if (!end)
        return 0;
    int length = (int)(end - start);
    if (!out)
        return length;
    if (capacity <= length)
        return 0;
    ZeroMemory(out, capacity);
    CopyMemory(out, start, length);
    return length;
}
