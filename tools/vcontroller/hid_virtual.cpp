// The HID seam of the engine's test twin: the present devices are the virtual
// controllers published in the registry (message-mode named pipes named like
// HID interface paths), their attributes are what each publication says, and
// the registration for arrivals puts the window on the list that the
// virtual-controller side sends its arrivals to.
#include "hid_seam.h"
#include "virtual_hid.h"

#include <stdio.h>

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID interface class.
static const GUID VirtualHidClass =
    {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

void HidInterfaceClass(GUID* guid)
{
    *guid = VirtualHidClass;
}

void* HidOpenPresentInterfaces()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_DEVICES_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return (void*)key;
}

// A text value read with room for a terminator, and terminated also when it
// was stored without one.  0 when missing or not REG_SZ.
static int ReadTextValue(HKEY key, const char* name, char* out, DWORD capacity)
{
    DWORD type = 0;
    DWORD size = capacity - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, (BYTE*)out, &size) != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    out[size < capacity ? size : capacity - 1] = 0;
    return 1;
}

int HidInterfacePathAt(void* set, DWORD index, char** path)
{
    *path = nullptr;
    char name[MAX_PATH];
    DWORD nameLength = sizeof(name);
    LONG r = RegEnumKeyExA((HKEY)set, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS)
        return HID_INTERFACE_END;
    if (r != ERROR_SUCCESS)
        return HID_INTERFACE_SKIP;
    HKEY device;
    if (RegOpenKeyExA((HKEY)set, name, 0, KEY_READ, &device) != ERROR_SUCCESS)
        return HID_INTERFACE_SKIP;
    char text[MAX_PATH];
    int found = ReadTextValue(device, VIRTUAL_HID_PATH_VALUE, text, sizeof(text));
    RegCloseKey(device);
    if (!found)
        return HID_INTERFACE_SKIP;
    size_t length = lstrlenA(text);
    char* copy = (char*)HeapAlloc(GetProcessHeap(), 0, length + 1);
    if (!copy)
        return HID_INTERFACE_SKIP;
    CopyMemory(copy, text, length + 1);
    *path = copy;
    return HID_INTERFACE_FOUND;
}

void HidClosePresentInterfaces(void* set)
{
    if (set)
        RegCloseKey((HKEY)set);
}

static int ReadDwordValue(HKEY key, const char* name, DWORD* out)
{
    DWORD type = 0, size = sizeof(*out);
    return RegQueryValueExA(key, name, nullptr, &type, (BYTE*)out, &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(*out);
}

int HidReadAttributes(HANDLE device, USHORT* vendorId, USHORT* productId)
{
    // A HID device gives one whole report per read.  The client end of a
    // message pipe reads a byte stream until it asks for messages, so the
    // virtual device asks here, where the engine first meets the handle.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(device, &mode, nullptr, nullptr);

    // The device answers for itself: the name of the open pipe leads to its
    // publication, whatever path the engine was given.
    union {
        FILE_NAME_INFO info;
        BYTE room[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR)];
    } name;
    if (!GetFileInformationByHandleEx(device, FileNameInfo, &name, sizeof(name)))
        return 0;
    DWORD chars = name.info.FileNameLength / sizeof(WCHAR);
    const WCHAR* text = name.info.FileName;
    while (chars > 0 && *text == L'\\') {
        text++;
        chars--;
    }
    if (chars == 0 || chars >= MAX_PATH)
        return 0;
    char keyName[MAX_PATH * 2];
    int n = WideCharToMultiByte(CP_ACP, 0, text, (int)chars, keyName, sizeof(keyName) - 1, nullptr, nullptr);
    if (n <= 0)
        return 0;
    keyName[n] = 0;

    HKEY devices, key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_DEVICES_KEY, 0, KEY_READ, &devices) != ERROR_SUCCESS)
        return 0;
    LONG r = RegOpenKeyExA(devices, keyName, 0, KEY_READ, &key);
    RegCloseKey(devices);
    if (r != ERROR_SUCCESS)
        return 0;
    DWORD vendor = 0, product = 0;
    int ok = ReadDwordValue(key, VIRTUAL_HID_VENDOR_VALUE, &vendor) &&
             ReadDwordValue(key, VIRTUAL_HID_PRODUCT_VALUE, &product);
    RegCloseKey(key);
    if (!ok)
        return 0;
    *vendorId = (USHORT)vendor;
    *productId = (USHORT)product;
    return 1;
}

int HidRegisterArrivals(HWND window)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, VIRTUAL_HID_LISTENERS_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    char name[16];
    DWORD handle = (DWORD)(ULONG_PTR)window;
    snprintf(name, sizeof(name), "%08lx", (unsigned long)handle);
    LONG r = RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&handle, sizeof(handle));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}
