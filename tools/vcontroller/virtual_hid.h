// Where virtual controllers are published, so that the engine's test twin can
// enumerate them and the virtual-controller side can find the windows that
// registered for arrivals.  Both live in the registry of the Wine prefix.
//
//   HKLM\Software\Kestrin Virtual HID\Devices\<pipe name>
//        "Path"      REG_SZ     the interface path (\\.\pipe\hid#vid_...#<identity>#{...})
//        "VendorID"  REG_DWORD  what the device answers as its attributes
//        "ProductID" REG_DWORD
//   HKLM\Software\Kestrin Virtual HID\Listeners
//        "<window handle in hex>" REG_DWORD  a window that registered for arrivals
#ifndef KESTRIN_VIRTUAL_HID_H
#define KESTRIN_VIRTUAL_HID_H

#define VIRTUAL_HID_DEVICES_KEY   "Software\\Kestrin Virtual HID\\Devices"
#define VIRTUAL_HID_LISTENERS_KEY "Software\\Kestrin Virtual HID\\Listeners"
#define VIRTUAL_HID_PATH_VALUE    "Path"
#define VIRTUAL_HID_VENDOR_VALUE  "VendorID"
#define VIRTUAL_HID_PRODUCT_VALUE "ProductID"

#define VIRTUAL_HID_PIPE_PREFIX   "\\\\.\\pipe\\"
#define VIRTUAL_HID_CLASS_SUFFIX  "#{4d1e55b2-f16f-11cf-88cb-001111000030}"

#endif
