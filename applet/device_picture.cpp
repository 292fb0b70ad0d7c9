#include "device_picture.h"

#include "applet.h"
#include "kestrin_types.h"

const uint8_t PulseTable[PULSE_STEPS] = {
    90, 95, 100, 105, 110, 115, 120, 130, 140, 150, 160, 170,
    180, 170, 160, 150, 140, 130, 120, 115, 110, 105, 100, 95};

namespace {

const uint8_t kTint[3] = {134, 247, 139};   // blue, green, red
const WCHAR kPictureProp[] = L"KestrinDevicePicture";

DWORD DefaultTicks() { return GetTickCount(); }
PulseTickSource g_ticks = DefaultTicks;

LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DevicePicture* picture = static_cast<DevicePicture*>(GetPropW(window, kPictureProp));
    if (!picture)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_PAINT && picture->composed) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HDC memory = CreateCompatibleDC(dc);
        BITMAP info = {};
        GetObject(picture->composed, sizeof(info), &info);
        HGDIOBJ old = SelectObject(memory, picture->composed);
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(window, &paint);
    }
    return CallWindowProcW(picture->savedProc, window, message, wParam, lParam);
}

HBITMAP LoadDib(int id, DibDescription* info)
{
    if (!id)
        return nullptr;
    HBITMAP bitmap = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                         LR_CREATEDIBSECTION);
    if (bitmap && !DescribeDib(bitmap, info)) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

}  // namespace

int PictureBitmapId(uint16_t nType)
{
    switch (nType) {
    case DEVICE_TYPE_MAX:    return 104;
    case DEVICE_TYPE_MAX2:
    case DEVICE_TYPE_4:      return 410;
    case DEVICE_TYPE_SPRINT: return 351;
    }
    return 0;
}

int PictureMaskId(uint16_t nType, uint16_t code)
{
    bool sprint = nType == DEVICE_TYPE_SPRINT;
    if (code <= CONTROL_JOG_FORWARD)
        return sprint ? 381 : 374;
    if (code >= 4 && code <= 57)
        return sprint ? 382 : 375;
    if (code < CONTROL_BUTTON)
        return 0;
    int b = code - CONTROL_BUTTON;
    switch (nType) {
    case DEVICE_TYPE_MAX:
        return b <= 12 ? 361 + b : 0;
    case DEVICE_TYPE_MAX2:
    case DEVICE_TYPE_4:
        return b <= 12 ? 361 + b : (b == 13 ? 411 : (b == 14 ? 412 : 0));
    case DEVICE_TYPE_SPRINT:
        return b >= 4 && b <= 8 ? 376 + (b - 4) : 0;
    }
    return 0;
}

void SetPulseTickSource(PulseTickSource source)
{
    g_ticks = source ? source : DefaultTicks;
}

void InitDevicePicture(DevicePicture* picture, HWND page, uint16_t nType)
{
    ZeroMemory(picture, sizeof(*picture));
    picture->page = page;
    picture->nType = nType;
    picture->control = GetDlgItem(page, IDC_DEVICE_PICTURE);
    if (!picture->control)
        return;
    ShowWindow(picture->control, SW_HIDE);
    SetPropW(picture->control, kPictureProp, picture);
    picture->savedProc = (WNDPROC)SetWindowLongPtrW(picture->control, GWLP_WNDPROC, (LONG_PTR)PictureProc);
}

void StartPulseTimer(DevicePicture* picture)
{
    picture->timerRunning = SetTimer(picture->page, PULSE_TIMER_ID, PULSE_PERIOD_MS, nullptr) != 0;
}

void DrawControlHighlight(DevicePicture* picture, uint16_t code)
{
    if (!picture->firstPaint || !picture->control)
        return;
    if (picture->composed) {
        DeleteObject(picture->composed);
        picture->composed = nullptr;
    }
    DibDescription image = {}, mask = {};
    HBITMAP bitmap = LoadDib(PictureBitmapId(picture->nType), &image);
    if (!bitmap)
        return;
    HBITMAP maskBitmap = LoadDib(PictureMaskId(picture->nType, code), &mask);

    if (!picture->snapshot) {
        RECT pageBox, controlBox;
        GetWindowRect(picture->page, &pageBox);
        GetWindowRect(picture->control, &controlBox);
        HDC dc = GetDC(picture->page);
        picture->snapshot = CaptureDcToDib(dc, controlBox.left - pageBox.left, controlBox.top - pageBox.top,
                                           image.width, image.height);
        ReleaseDC(picture->page, dc);
        if (picture->snapshot && !DescribeDib(picture->snapshot, &picture->snapshotInfo)) {
            DeleteObject(picture->snapshot);
            picture->snapshot = nullptr;
        }
    }

    BlendColorThroughMask(&image, &mask, kTint, picture->snapshot ? &picture->snapshotInfo : nullptr,
                          PulseTable[picture->pulseStep]);
    picture->composed = bitmap;
    if (maskBitmap)
        DeleteObject(maskBitmap);
    InvalidateRect(picture->control, nullptr, FALSE);
}

void OnPicturePagePaint(DevicePicture* picture)
{
    if (picture->firstPaint)
        return;
    picture->firstPaint = 1;
    PostMessageW(picture->page, UM_FIRST_PAINT, 0, 0);
}

void OnPictureFirstPaint(DevicePicture* picture, uint16_t code)
{
    DrawControlHighlight(picture, code);
    if (!picture->control)
        return;
    ShowWindow(picture->control, SW_SHOW);
    UpdateWindow(picture->control);
}

void OnPulseTick(DevicePicture* picture, uint16_t code)
{
    DWORD start = g_ticks();
    picture->pulseStep = (picture->pulseStep + 1) % PULSE_STEPS;
    WINDOWINFO info = {};
    info.cbSize = sizeof(info);
    if (GetWindowInfo(picture->page, &info) && (info.dwStyle & WS_VISIBLE))
        DrawControlHighlight(picture, code);
    if (g_ticks() - start > PULSE_BUDGET_MS) {
        KillTimer(picture->page, PULSE_TIMER_ID);
        picture->timerRunning = 0;
        picture->pulseStep = PULSE_STOP_STEP;
    }
}

void FreeDevicePicture(DevicePicture* picture)
{
    if (picture->control && picture->savedProc) {
        SetWindowLongPtrW(picture->control, GWLP_WNDPROC, (LONG_PTR)picture->savedProc);
        RemovePropW(picture->control, kPictureProp);
    }
    if (picture->composed)
        DeleteObject(picture->composed);
    if (picture->snapshot)
        DeleteObject(picture->snapshot);
    picture->composed = picture->snapshot = nullptr;
    picture->savedProc = nullptr;
}
