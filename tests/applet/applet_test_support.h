// In-process support of the device-page tests: the test program stands in
// for the applet's module (it carries the device art and sets the module
// state at its start), the resource library is the build's, and images are
// read back as plain pixel arrays.
#ifndef KESTRIN_TESTS_APPLET_SUPPORT_H
#define KESTRIN_TESTS_APPLET_SUPPORT_H

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "prefs.h"
#include "device_picture.h"
#include "ktestsupport.h"

namespace applet_test {


// A DIB section's pixels as stored (bottom-up rows), with its form.
struct Pixels {
    int width = 0, height = 0, bits = 0, stride = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* Row(int bottomUpRow) const { return bytes.data() + (size_t)bottomUpRow * stride; }
};

// A bitmap of the test program's own resources as a DIB section; bits 0 when
// it cannot be loaded.
Pixels LoadArtBitmap(int id);
// The pixels of a DIB section.
Pixels DibPixels(HBITMAP dib);
// The pixels of what draw puts on a white 200 x 18 DIB section (a list
// item's size), 32 bits, top row first.
Pixels DrawnOnItemDib(const std::function<void(HDC)>& draw);
// The screen's pixels of a window's client area, 32 bits, top row first.
Pixels ScreenPixels(HWND window, int width, int height);

// A window that stands in for the configuration dialog, with the tab control
// in whose display area the dialog places its pages; it becomes the module's
// DialogWindow (MarkSettingsDirty posts to it) and is shown.  proc gets every
// message.
HWND CreateDialogHost(WNDPROC proc);
// Destroys it, and the pages with it.
void DestroyDialogHost(HWND host);

// The clock of the pulse's 50 ms rule, replaced: each tick reads it twice,
// and between the two readings it advances by DrawingCost.
struct FakePulseClock {
    static DWORD Now;
    static DWORD DrawingCost;
    static bool  SecondReading;
    static DWORD Read();
    // Installs it at 1000 with no cost; Uninstall puts GetTickCount back.
    static void Install();
    static void Uninstall();
};

// Replaces the process's application list with these records.
void SetRecords(const std::vector<AppRecord>& records);

using ktest::PumpUntil;
// Runs the thread's messages for that long (to let posted work happen).
void PumpFor(DWORD ms);

}  // namespace applet_test

#endif
