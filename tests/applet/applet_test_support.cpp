/*
 * Reads GDI bitmaps and screen areas back as plain byte arrays, and sets up the module state, host
 * window, clock and record list that the device-page tests run against. DibPixels does the reading
 * for the art and drawing helpers, while ScreenPixels copies from the screen itself. The host, the
 * clock and the record list are process-wide state, so tests using them cannot overlap.
 * CreateDialogHost pairs with DestroyDialogHost, and Install with Uninstall.
 */
#include "applet_test_support.h"

#include <string.h>

#include <commctrl.h>

#include "applet.h"
#include "install.h"
#include "resource_ids.h"

namespace applet_test {

namespace {
// The test program is the applet's module: it carries the device art.
struct ModuleState {
    // Runs during static initialization, before main, so both handles are set when a test body
    // starts.
    ModuleState()
    {
        AppletModule = GetModuleHandleW(nullptr);
        ResourceLibrary = LoadResourceLibrary(nullptr);
    }
} g_moduleState;
}  // namespace

Pixels DibPixels(HBITMAP dib)
{
    Pixels out;
    DIBSECTION section = {};
    // GetObject fills a whole DIBSECTION only for a DIB section. A device-dependent bitmap yields
    // the smaller BITMAP, so it ends here with bits 0, as null does.
    if (!dib || GetObject(dib, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits)
        return out;
    out.width = section.dsBm.bmWidth;
    out.height = section.dsBm.bmHeight;
    out.bits = section.dsBm.bmBitsPixel;
    out.stride = section.dsBm.bmWidthBytes;
    const uint8_t* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
    out.bytes.assign(bits, bits + (size_t)out.stride * out.height);
    return out;
}

Pixels LoadArtBitmap(int id)
{
    // Without LR_CREATEDIBSECTION the bitmap would be device-dependent and DibPixels would return
    // nothing.
    HBITMAP bitmap = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                         LR_CREATEDIBSECTION);
    Pixels out = DibPixels(bitmap);
    if (bitmap)
        DeleteObject(bitmap);
    return out;
}

Pixels DrawnOnItemDib(const std::function<void(HDC)>& draw)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 200;
    // A negative height stores the top row first, so Row(0) is the top here.
    info.bmiHeader.biHeight = -18;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    RECT all = {0, 0, 200, 18};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    draw(dc);
    // GDI may batch drawing calls; the flush completes them before the bits are read directly from
    // memory.
    GdiFlush();
    Pixels out = DibPixels(dib);
    // A bitmap still selected into a device context cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return out;
}

Pixels ScreenPixels(HWND window, int width, int height)
{
    Pixels out;
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib) {
        HGDIOBJ old = SelectObject(memory, dib);
        // The source is the screen, so anything covering the window is copied too.
        BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        out.width = width;
        out.height = height;
        out.bits = 32;
        out.stride = width * 4;
        out.bytes.assign((uint8_t*)bits, (uint8_t*)bits + (size_t)width * height * 4);
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

HWND CreateDialogHost(WNDPROC proc)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrinTestDialog";
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    // Unregistering fails while a window of the class exists, so the previous host must be
    // destroyed first.
    UnregisterClassW(wc.lpszClassName, wc.hInstance);   // another test's procedure
    RegisterClassW(&wc);
    HWND host = CreateWindowW(wc.lpszClassName, L"Velmora Kestrin Device Configuration",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 460, nullptr, nullptr, wc.hInstance,
                              nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    RECT client;
    GetClientRect(host, &client);
    CreateWindowW(WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right, client.bottom,
                  host, (HMENU)(INT_PTR)IDC_PAGE_TABS, wc.hInstance, nullptr);
    // Set before the window is shown, but messages sent during creation reach proc earlier.
    DialogWindow = host;
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
    return host;
}

void DestroyDialogHost(HWND host)
{
    ResetDevicePages();
    DestroyWindow(host);
    DialogWindow = nullptr;
}

DWORD FakePulseClock::Now = 1000;
DWORD FakePulseClock::DrawingCost = 0;
bool FakePulseClock::SecondReading = false;

DWORD FakePulseClock::Read()
{
    // With DrawingCost 60, successive readings give 1000, 1060, 1060, 1120. An odd number of
    // readings would shift the pairs.
    if (SecondReading)
        Now += DrawingCost;
    SecondReading = !SecondReading;
    return Now;
}

void FakePulseClock::Install()
{
    Now = 1000;
    DrawingCost = 0;
    SecondReading = false;
    SetPulseTickSource(Read);
}

void FakePulseClock::Uninstall()
{
    SetPulseTickSource(nullptr);
}

void SetRecords(const std::vector<AppRecord>& records)
{
    FreeAppRecordList();
    for (const AppRecord& record : records) {
        // A negative index means no slot was added; that record is skipped.
        int index = AppendAppRecord();
        if (index >= 0)
            ProcessAppRecords.records[index] = record;
    }
}

void PumpFor(DWORD ms)
{
    DWORD start = GetTickCount();
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // extra second keeps the timeout behind the condition.
    PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

}  // namespace applet_test
