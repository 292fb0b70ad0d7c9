#include "vcontroller.h"

#include <dbt.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "supported_devices.h"
#include "virtual_hid.h"

#define LISTENING_INSTANCES 2
#define MAX_READERS         16
#define PIPE_BUFFER_BYTES   65536
#define WRITE_TIMEOUT_MS    5000
#define ANNOUNCE_TIMEOUT_MS 5000

// One server end of the pipe: listening for a reader, or connected to one.
struct PipeEnd {
    // Null marks an unused end, which AcceptReaders skips and CloseEnd leaves alone.
    HANDLE     pipe;
    HANDLE     event;
    // A pending connect refers to this structure by address, so a listening end must stay in its
    // place until the connect completes.
    OVERLAPPED overlapped;
    int        connected;   // a reader came before the wait for one began
};

struct VirtualController {
    uint16_t vendorId;
    uint16_t productId;
    char     path[MAX_PATH];
    char     keyName[MAX_PATH];     // the pipe name: its publication's key
    int      plugged;
    CRITICAL_SECTION lock;
    PipeEnd  listening[LISTENING_INSTANCES];
    PipeEnd  readers[MAX_READERS];
    int      readerCount;
    HANDLE   stopEvent;
    HANDLE   acceptThread;
    LONGLONG writeStartedAt;        // performance counter before the last message's first write
};

// The same class GUID that VIRTUAL_HID_CLASS_SUFFIX spells as text; the two have to stay equal, or
// the arrival record would name another class than the path does.
static const GUID HidInterfaceGuid =
    {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

VirtualController* CreateVirtualControllerWithIds(uint16_t vendorId, uint16_t productId, const char* identity)
{
    // '#' separates the fields of the path, and a backslash would split the registry key name into
    // nested keys.
    if (!identity || !identity[0] || strpbrk(identity, "#\\/"))
        return nullptr;
    // Zeroed memory is the unplugged state: no handles, no readers, plugged 0.
    VirtualController* c = (VirtualController*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*c));
    if (!c)
        return nullptr;
    c->vendorId = vendorId;
    c->productId = productId;
    int n = snprintf(c->keyName, sizeof(c->keyName), "hid#vid_%04x&pid_%04x#%s%s", vendorId, productId,
                     identity, VIRTUAL_HID_CLASS_SUFFIX);
    // snprintf returns the length it needed, so this also catches a cut name. The prefix has 9
    // characters, so a name may have at most 250: 9 + 250 + the terminator fill the 260 bytes of
    // path exactly.
    if (n <= 0 || n >= (int)sizeof(c->keyName) - (int)strlen(VIRTUAL_HID_PIPE_PREFIX)) {
        HeapFree(GetProcessHeap(), 0, c);
        return nullptr;
    }
    snprintf(c->path, sizeof(c->path), "%s%s", VIRTUAL_HID_PIPE_PREFIX, c->keyName);
    InitializeCriticalSection(&c->lock);
    return c;
}

VirtualController* CreateVirtualController(int nType, const char* identity)
{
    for (const SupportedDevice& row : SupportedDeviceTable)
        if (row.nType == nType)
            return CreateVirtualControllerWithIds(row.vendorId, row.productId, identity);
    return nullptr;
}

void DestroyVirtualController(VirtualController* c)
{
    if (!c)
        return;
    UnplugVirtualController(c);
    DeleteCriticalSection(&c->lock);
    HeapFree(GetProcessHeap(), 0, c);
}

const char* VirtualControllerPath(const VirtualController* c)
{
    return c->path;
}

int VirtualControllerPlugged(const VirtualController* c)
{
    return c->plugged;
}

// Zeroes the end afterwards, so closing it a second time does nothing.
static void CloseEnd(PipeEnd* end)
{
    if (end->pipe) {
        CancelIo(end->pipe);
        CloseHandle(end->pipe);
    }
    if (end->event)
        CloseHandle(end->event);
    ZeroMemory(end, sizeof(*end));
}

// A new instance waiting for a reader.
static int OpenListeningEnd(VirtualController* c, PipeEnd* end)
{
    ZeroMemory(end, sizeof(*end));
    // Message mode keeps each write a separate message for the reader. Overlapped mode lets the
    // connect wait in the background, and lets a write be given up after a timeout.
    end->pipe = CreateNamedPipeA(c->path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                 PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr);
    if (end->pipe == INVALID_HANDLE_VALUE) {
        end->pipe = nullptr;
        return 0;
    }
    end->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    end->overlapped.hEvent = end->event;
    // The usual outcome is ERROR_IO_PENDING: the event signals when a reader comes. A reader that
    // opened the pipe between its creation and this call gives ERROR_PIPE_CONNECTED instead;
    // nothing is then pending to signal the event, so the connected flag records it.
    if (ConnectNamedPipe(end->pipe, &end->overlapped))
        end->connected = 1;
    else if (GetLastError() == ERROR_PIPE_CONNECTED)
        end->connected = 1;
    else if (GetLastError() != ERROR_IO_PENDING) {
        CloseEnd(end);
        return 0;
    }
    return 1;
}

// With the lock held: a listening end that got its reader becomes a reader
// end, and a new listening end takes its place.
static void AcceptReaders(VirtualController* c)
{
    for (int i = 0; i < LISTENING_INSTANCES; i++) {
        PipeEnd* end = &c->listening[i];
        if (!end->pipe)
            continue;
        DWORD unused;
        // The zero timeout makes this a poll, so the lock is not held while waiting for a reader.
        int connected = end->connected ||
                        (WaitForSingleObject(end->event, 0) == WAIT_OBJECT_0 &&
                         GetOverlappedResult(end->pipe, &end->overlapped, &unused, FALSE));
        if (!connected)
            continue;
        if (c->readerCount < MAX_READERS) {
            // Copying the end is possible only now: its connect has finished, so nothing pending
            // points at the old place. The slot is zeroed without closing, because the handles now
            // belong to the reader entry.
            c->readers[c->readerCount++] = *end;
            ZeroMemory(end, sizeof(*end));
        } else {
            // With 16 readers already present, the newcomer is disconnected and its slot goes back
            // to listening.
            CloseEnd(end);
        }
        OpenListeningEnd(c, end);
    }
}

// With the lock held: drops reader ends whose reader has closed its handle.
static void DropClosedReaders(VirtualController* c)
{
    for (int i = 0; i < c->readerCount;) {
        DWORD available = 0;
        // Peeking takes no data out of the pipe; it is used only for the error that tells that the
        // other side is gone.
        if (!PeekNamedPipe(c->readers[i].pipe, nullptr, 0, nullptr, &available, nullptr) &&
            (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_PIPE_NOT_CONNECTED)) {
            CloseEnd(&c->readers[i]);
            // The last reader fills the gap and i stays put, so the moved one is checked next.
            // With A, B, C and B closed, C moves to index 1, the count becomes 2 and index 1 is
            // looked at again.
            c->readers[i] = c->readers[--c->readerCount];
            ZeroMemory(&c->readers[c->readerCount], sizeof(PipeEnd));
            continue;
        }
        i++;
    }
}

static DWORD WINAPI AcceptThread(LPVOID parameter)
{
    VirtualController* c = (VirtualController*)parameter;
    for (;;) {
        HANDLE waits[1 + LISTENING_INSTANCES];
        DWORD count = 0;
        // The stop event comes first because the wait reports the lowest signalled index, so a
        // stop wins over a reader arriving at the same moment.
        waits[count++] = c->stopEvent;
        EnterCriticalSection(&c->lock);
        for (int i = 0; i < LISTENING_INSTANCES; i++)
            if (c->listening[i].event)
                waits[count++] = c->listening[i].event;
        // The lock is released before the wait, so that senders and counters are not held up by
        // it.
        LeaveCriticalSection(&c->lock);
        // The 100 ms timeout matters for ends with the connected flag set, whose event may never
        // signal; each timeout still leads to AcceptReaders, which checks the flag.
        DWORD woke = WaitForMultipleObjects(count, waits, FALSE, 100);
        if (woke == WAIT_OBJECT_0)
            return 0;
        EnterCriticalSection(&c->lock);
        AcceptReaders(c);
        LeaveCriticalSection(&c->lock);
    }
}

static int Publish(const VirtualController* c)
{
    HKEY devices, key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_DEVICES_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &devices, nullptr) != ERROR_SUCCESS)
        return 0;
    LONG r = RegCreateKeyExA(devices, c->keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(devices);
    if (r != ERROR_SUCCESS)
        return 0;
    // Widened to 32 bits because a REG_DWORD value is four bytes long.
    DWORD vendor = c->vendorId, product = c->productId;
    RegSetValueExA(key, VIRTUAL_HID_PATH_VALUE, 0, REG_SZ, (const BYTE*)c->path, (DWORD)strlen(c->path) + 1);
    RegSetValueExA(key, VIRTUAL_HID_VENDOR_VALUE, 0, REG_DWORD, (const BYTE*)&vendor, sizeof(vendor));
    RegSetValueExA(key, VIRTUAL_HID_PRODUCT_VALUE, 0, REG_DWORD, (const BYTE*)&product, sizeof(product));
    RegCloseKey(key);
    return 1;
}

static void Withdraw(const VirtualController* c)
{
    HKEY devices;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_DEVICES_KEY, 0, KEY_ALL_ACCESS, &devices) != ERROR_SUCCESS)
        return;
    RegDeleteKeyA(devices, c->keyName);
    RegCloseKey(devices);
}

// Returns 1 at once when already plugged, without announcing again. Otherwise the pipes are
// listening before the entry is published, so whoever finds the path in the registry can open it.
int PlugVirtualController(VirtualController* c, int announce)
{
    if (c->plugged)
        return 1;
    // UnplugVirtualController returns early when this is 0, which would leave the pipes of a
    // half-finished plug open.
    c->plugged = 1;   // from here on, an unplug cleans up whatever exists
    EnterCriticalSection(&c->lock);
    int ok = 1;
    for (int i = 0; i < LISTENING_INSTANCES && ok; i++)
        ok = OpenListeningEnd(c, &c->listening[i]);
    LeaveCriticalSection(&c->lock);
    c->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ok = ok && c->stopEvent;
    if (ok) {
        c->acceptThread = CreateThread(nullptr, 0, AcceptThread, c, 0, nullptr);
        ok = c->acceptThread != nullptr;
    }
    if (ok)
        ok = Publish(c);
    if (!ok) {
        UnplugVirtualController(c);
        return 0;
    }
    if (announce)
        AnnounceVirtualController(c);
    return 1;
}

// Copes with a partly completed plug by testing each handle, and does nothing on a controller that
// is not plugged.
void UnplugVirtualController(VirtualController* c)
{
    // The thread must end first, since it would open new listening ends while the old ones are
    // being closed. It is joined without holding the lock, because it takes that lock itself and
    // could otherwise never finish.
    if (c->acceptThread) {
        SetEvent(c->stopEvent);
        WaitForSingleObject(c->acceptThread, INFINITE);
        CloseHandle(c->acceptThread);
        c->acceptThread = nullptr;
    }
    if (c->stopEvent) {
        CloseHandle(c->stopEvent);
        c->stopEvent = nullptr;
    }
    if (!c->plugged)
        return;
    // Gone from the list first, so that no enumeration finds a dead device.
    Withdraw(c);
    EnterCriticalSection(&c->lock);
    for (int i = 0; i < LISTENING_INSTANCES; i++)
        CloseEnd(&c->listening[i]);
    for (int i = 0; i < c->readerCount; i++)
        CloseEnd(&c->readers[i]);
    c->readerCount = 0;
    LeaveCriticalSection(&c->lock);
    c->plugged = 0;

    char record[sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + MAX_PATH];
    // A path has at most 259 characters, so its record fits this buffer.
    if (BuildArrivalRecord(record, sizeof(record), c->path)) {
        HWND windows[32];
        int n = RegisteredArrivalWindows(windows, 32);
        for (int i = 0; i < n; i++)
            SendDeviceChange(windows[i], DBT_DEVICEREMOVECOMPLETE, record);
    }
}

int VirtualControllerOpenCount(VirtualController* c)
{
    EnterCriticalSection(&c->lock);
    // Accepting comes before dropping, so a reader that has opened and already closed the pipe is
    // not counted.
    AcceptReaders(c);
    DropClosedReaders(c);
    int n = c->readerCount;
    LeaveCriticalSection(&c->lock);
    return n;
}

// A timeout of 0 still checks once.
int WaitVirtualControllerOpened(VirtualController* c, int count, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (VirtualControllerOpenCount(c) >= count)
            return 1;
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives
        // 0x20, or 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return 0;
        // Woken by the accept thread's work; a short poll keeps this simple.
        Sleep(5);
    }
}

int SendVirtualBytes(VirtualController* c, const void* data, DWORD size)
{
    EnterCriticalSection(&c->lock);
    AcceptReaders(c);
    int reached = 0;
    for (int i = 0; i < c->readerCount; i++) {
        PipeEnd* end = &c->readers[i];
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        if (i == 0) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            c->writeStartedAt = now.QuadPart;
        }
        BOOL ok = WriteFile(end->pipe, data, size, &written, &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(overlapped.hEvent, WRITE_TIMEOUT_MS) == WAIT_OBJECT_0)
                ok = GetOverlappedResult(end->pipe, &overlapped, &written, FALSE);
            else {
                CancelIo(end->pipe);
                GetOverlappedResult(end->pipe, &overlapped, &written, TRUE);
            }
        }
        CloseHandle(overlapped.hEvent);
        if (ok && written == size)
            reached++;
    }
    LeaveCriticalSection(&c->lock);
    return reached;
}

LONGLONG VirtualWriteStartedAt(VirtualController* c)
{
    EnterCriticalSection(&c->lock);
    LONGLONG at = c->writeStartedAt;
    LeaveCriticalSection(&c->lock);
    return at;
}

int SendVirtualReport(VirtualController* c, const uint8_t report[8])
{
    return SendVirtualBytes(c, report, 8);
}

int SendVirtualState(VirtualController* c, int ring, uint8_t jog, uint16_t buttons)
{
    // Bytes 0, 3, 6 and 7 stay zero. A ring of -3 is stored as 0xFD, and buttons 0x1234 become
    // 0x34 in byte 4 and 0x12 in byte 5, low byte first.
    uint8_t report[8] = {};
    report[1] = (uint8_t)(int8_t)ring;
    report[2] = jog;
    report[4] = (uint8_t)(buttons & 0xFF);
    report[5] = (uint8_t)(buttons >> 8);
    return SendVirtualReport(c, report);
}

DWORD BuildArrivalRecord(void* buffer, DWORD capacity, const char* path)
{
    DWORD size = (DWORD)(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + strlen(path) + 1);
    // The name starts at offset 28 and the structure is padded to 32 bytes. A 2-character path
    // needs only 31, so it is raised to 32; a 10-character path gives 39.
    if (size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A))
        size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
    if (size > capacity)
        return 0;
    ZeroMemory(buffer, size);
    DEV_BROADCAST_DEVICEINTERFACE_A* record = (DEV_BROADCAST_DEVICEINTERFACE_A*)buffer;
    record->dbcc_size = size;
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = HidInterfaceGuid;
    memcpy(record->dbcc_name, path, strlen(path) + 1);
    return size;
}

int SendDeviceChange(HWND window, WPARAM event, const void* record)
{
    DWORD_PTR reply = 0;
    // Only delivery counts: the value the window returns lands in reply and is ignored.
    return SendMessageTimeoutA(window, WM_DEVICECHANGE, event, (LPARAM)record, SMTO_ABORTIFHUNG,
                               ANNOUNCE_TIMEOUT_MS, &reply) != 0;
}

int RegisteredArrivalWindows(HWND* windows, int max)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_LISTENERS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    int n = 0;
    for (DWORD i = 0; n < max; i++) {
        char name[64];
        // Set again on each pass, since RegEnumValueA overwrites the lengths with what it found.
        DWORD nameLength = sizeof(name), type = 0, value = 0, size = sizeof(value);
        LONG r = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, (BYTE*)&value, &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // Entries of another type or size are passed over: i moves on while n does not, so the
        // output has no gaps.
        if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value))
            continue;
        // Window handles have only 32 significant bits, so a DWORD holds one even in a 64-bit
        // process.
        HWND window = (HWND)(ULONG_PTR)value;
        if (IsWindow(window))
            windows[n++] = window;
    }
    RegCloseKey(key);
    return n;
}

int AnnounceVirtualController(const VirtualController* c)
{
    char record[sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + MAX_PATH];
    if (!BuildArrivalRecord(record, sizeof(record), c->path))
        return 0;
    // At most 32 windows are told, one after another, and each may take up to ANNOUNCE_TIMEOUT_MS.
    HWND windows[32];
    int n = RegisteredArrivalWindows(windows, 32);
    int told = 0;
    for (int i = 0; i < n; i++)
        told += SendDeviceChange(windows[i], DBT_DEVICEARRIVAL, record);
    return told;
}
