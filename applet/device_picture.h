// The device picture of a device page: the selected control tinted through
// its mask, pulsing in 24 steps of 150 ms, composited over a snapshot of the
// page's own background, and stopped for good when one drawing takes longer
// than 50 ms.
#ifndef KESTRIN_DEVICE_PICTURE_H
#define KESTRIN_DEVICE_PICTURE_H

#include <windows.h>
#include <stdint.h>

#include "applet.h"

#define IDC_DEVICE_PICTURE   1032
#define PULSE_TIMER_ID       1
#define PULSE_PERIOD_MS      150
#define PULSE_BUDGET_MS      50
#define PULSE_STEPS          24
#define PULSE_STOP_STEP      12

extern const uint8_t PulseTable[PULSE_STEPS];

// Picture and mask ids of a device type's set; 0 for none.
int PictureBitmapId(uint16_t nType);
int PictureMaskId(uint16_t nType, uint16_t code);

// The clock of the 50 ms rule; null puts GetTickCount back.  Tests replace it
// so that a drawing's time does not depend on the machine's load.
typedef DWORD (*PulseTickSource)();
void SetPulseTickSource(PulseTickSource source);

struct DevicePicture {
    HWND     page;
    HWND     control;          // the static control 1032
    uint16_t nType;
    HBITMAP  composed;         // what PictureProc paints; replaced at every drawing
    HBITMAP  snapshot;         // the page's background under the control, taken once
    DibDescription snapshotInfo;
    int      pulseStep;
    int      firstPaint;
    int      timerRunning;
    WNDPROC  savedProc;
};

// Hides control 1032 of the page and subclasses it; the timer is separate.
void InitDevicePicture(DevicePicture* picture, HWND page, uint16_t nType);
void StartPulseTimer(DevicePicture* picture);
// The page's WM_PAINT: the first one sets the flag and posts UM_FIRST_PAINT.
void OnPicturePagePaint(DevicePicture* picture);
// UM_FIRST_PAINT: the first drawing, then the control is shown and painted.
void OnPictureFirstPaint(DevicePicture* picture, uint16_t code);
// The page's pulse timer tick.
void OnPulseTick(DevicePicture* picture, uint16_t code);
// Draws the picture with the mask of code at the current step.
void DrawControlHighlight(DevicePicture* picture, uint16_t code);
// Frees the bitmaps and puts the control's procedure back.
void FreeDevicePicture(DevicePicture* picture);

#endif
