// The device picture's benchmark (tools/bench.sh runs it after the engine's):
// one pulse step of a device page's picture as the page draws it (both
// bitmaps loaded, the tint blended through the control's mask over the
// page's background, the copy to the screen), against the floor of the same
// drawing without the blend, and its absolute time against the 50 ms budget
// that stops the pulse.  Not a test: it reports.
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "applet.h"
#include "device_picture.h"

namespace {

DevicePicture g_picture;

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT)
        OnPicturePagePaint(&g_picture);
    return DefWindowProcW(window, message, wParam, lParam);
}

double Now()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The floor: what a drawing does but the blend: both bitmaps loaded, the
// picture handed to the control and painted through the same path.
void DrawWithoutBlend(uint16_t nType, uint16_t code)
{
    HBITMAP picture = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(PictureBitmapId(nType)), IMAGE_BITMAP,
                                          0, 0, LR_CREATEDIBSECTION);
    HBITMAP mask = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(PictureMaskId(nType, code)), IMAGE_BITMAP,
                                       0, 0, LR_CREATEDIBSECTION);
    if (g_picture.composed)
        DeleteObject(g_picture.composed);
    g_picture.composed = picture;
    DeleteObject(mask);
    InvalidateRect(g_picture.control, nullptr, FALSE);
    UpdateWindow(g_picture.control);
    GdiFlush();
}

std::vector<double> g_drawPart;
void DrawStep(uint16_t code)
{
    g_picture.pulseStep = (g_picture.pulseStep + 1) % PULSE_STEPS;
    double t0 = Now();
    DrawControlHighlight(&g_picture, code);
    g_drawPart.push_back(Now() - t0);
    UpdateWindow(g_picture.control);
    GdiFlush();
}

}  // namespace

int main()
{
    AppletModule = GetModuleHandleW(nullptr);   // this program carries the device art
    printf("Kestrin device picture benchmark (one run, floor measured alongside)\n");
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrinBenchPage";
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    RegisterClassW(&wc);
    HWND page = CreateWindowW(L"KestrinBenchPage", L"page", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                              wc.hInstance, nullptr);
    CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE, 20, 20, 230, 260, page,
                  (HMENU)(INT_PTR)IDC_DEVICE_PICTURE, wc.hInstance, nullptr);
    // The ring's mask is the largest: code 13, the ring at +1.
    const uint16_t nType = 2, code = 13;
    InitDevicePicture(&g_picture, page, nType);
    ShowWindow(page, SW_SHOW);
    UpdateWindow(page);
    Pump();
    OnPictureFirstPaint(&g_picture, code);
    Pump();
    if (!g_picture.composed) {
        printf("the picture did not draw\n");
        return 1;
    }

    const int rounds = 200;
    std::vector<double> blended, plain;
    for (int i = 0; i < rounds; ++i) {
        double t0 = Now();
        DrawStep(code);
        double t1 = Now();
        DrawWithoutBlend(nType, code);
        double t2 = Now();
        blended.push_back(t1 - t0);
        plain.push_back(t2 - t1);
        Pump();
    }
    // The blend alone, for the note under the table.
    std::vector<double> blendOnly;
    {
        HBITMAP picture = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(PictureBitmapId(nType)), IMAGE_BITMAP,
                                              0, 0, LR_CREATEDIBSECTION);
        HBITMAP mask = (HBITMAP)LoadImageW(AppletModule, MAKEINTRESOURCEW(PictureMaskId(nType, code)), IMAGE_BITMAP,
                                           0, 0, LR_CREATEDIBSECTION);
        DibDescription p = {}, m = {};
        DescribeDib(picture, &p);
        DescribeDib(mask, &m);
        const uint8_t tint[3] = {134, 247, 139};
        for (int i = 0; i < rounds; ++i) {
            double t0 = Now();
            BlendColorThroughMask(&p, &m, tint, &g_picture.snapshotInfo, 90 + i % 90);
            blendOnly.push_back(Now() - t0);
        }
        DeleteObject(mask);
        DeleteObject(picture);
    }
    double value = Median(blended), floor = Median(plain), worst = *std::max_element(blended.begin(), blended.end());
    double ratio = floor > 0 ? value / floor : 0;
    char v[32], f[32], w[32];
    snprintf(v, sizeof v, "%.3f ms", value);
    snprintf(f, sizeof f, "%.3f ms", floor);
    snprintf(w, sizeof w, "%.3f ms", worst);
    printf("\n%-52s %-12s %-12s %-6s %-8s %s\n", "figure", "value", "floor", "ratio", "goal", "");
    printf("%-52s %-12s %-12s %-6.2f %-8s %s\n", "(p) one pulse step, 230 x 260, ring mask, median", v, f, ratio,
           "<= 2.00", ratio <= 2.0 ? "met" : "NOT MET");
    printf("%-52s %-12s %-12s %-6s %-8s %s\n", "(p) the same, slowest of the rounds", w, "50 ms budget", "-",
           "< 50 ms", worst < 50 ? "met" : "NOT MET");
    printf("\nthe blend alone: %.3f ms, the drawing without the paint %.3f ms (medians)\n", Median(blendOnly), Median(g_drawPart));
    printf("floor: the same two bitmaps loaded and the picture painted through the same path, without the blend;"
           " %d rounds each, interleaved\n", rounds);
    FreeDevicePicture(&g_picture);
    DestroyWindow(page);
    return 0;
}
