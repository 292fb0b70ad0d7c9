// The HID seam over the machine's real devices: SetupAPI interface
// enumeration, hid.dll attributes, and device-interface arrival notification.
#include "hid_seam.h"

#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

// Puts SetupAPI and hid.dll behind plain pointers, indexes and heap strings. A walk opens a set,
// asks for index 0, 1, 2 and so on until the end result comes, and then closes the set. Attributes
// are read from a handle that the caller has already opened, and arrivals go to the window it
// names.
void HidInterfaceClass(GUID* guid)
{
    HidD_GetHidGuid(guid);
}

void* HidOpenPresentInterfaces()
{
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    return set == INVALID_HANDLE_VALUE ? nullptr : (void*)set;
}

int HidInterfacePathAt(void* set, DWORD index, char** path)
{
    *path = nullptr;
    GUID hid;
    HidD_GetHidGuid(&hid);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    // Only ERROR_NO_MORE_ITEMS ends the walk; another error costs this one index, so the
    // interfaces behind it are still found.
    if (!SetupDiEnumDeviceInterfaces((HDEVINFO)set, nullptr, &hid, index, &data))
        return GetLastError() == ERROR_NO_MORE_ITEMS ? HID_INTERFACE_END : HID_INTERFACE_SKIP;

    DWORD size = 0;
    // With no buffer this call only reports the size needed; its failure is expected, and a size
    // left at 0 is caught below.
    SetupDiGetDeviceInterfaceDetailA((HDEVINFO)set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return HID_INTERFACE_SKIP;
    HANDLE heap = GetProcessHeap();
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail =
        (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    if (!detail)
        return HID_INTERFACE_SKIP;
    // This is the size of the fixed structure, not of the allocated block; SetupAPI rejects the
    // call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA((HDEVINFO)set, &data, detail, size, nullptr, nullptr)) {
        HeapFree(heap, 0, detail);
        return HID_INTERFACE_SKIP;
    }
    // The path is the detail's tail; hand out a copy of its own.
    size_t length = lstrlenA(detail->DevicePath);
    char* copy = (char*)HeapAlloc(heap, 0, length + 1);
    if (copy)
        CopyMemory(copy, detail->DevicePath, length + 1);
    HeapFree(heap, 0, detail);
    if (!copy)
        return HID_INTERFACE_SKIP;
    *path = copy;
    return HID_INTERFACE_FOUND;
}

void HidClosePresentInterfaces(void* set)
{
    if (set)
        SetupDiDestroyDeviceInfoList((HDEVINFO)set);
}

int HidReadAttributes(HANDLE device, USHORT* vendorId, USHORT* productId)
{
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(device, &attributes))
        return 0;
    *vendorId = attributes.VendorID;
    *productId = attributes.ProductID;
    return 1;
}

int HidRegisterArrivals(HWND window)
{
    // The filter is the 32-byte record without a name; the registration lasts
    // as long as the window.
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    // Three 4-byte fields and the 16-byte GUID make 28; the one-character name brings it to 29,
    // padded to 32.
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
}
