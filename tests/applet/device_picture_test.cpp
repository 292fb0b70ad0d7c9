// The device picture on a page: composed over the page's own background after
// the first paint, pulsing only inside the selected control's mask, drawn
// only while the page is visible, and stopped at step 12 for good after one
// drawing over 50 ms.  The host window stands in for a device page; the
// pulse's clock is replaced so that the machine's load decides nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "applet_test_support.h"
#include "device_picture.h"

using applet_test::Pixels;

namespace {

const int kControlX = 30, kControlY = 20;

// The page's background: every pixel its own colour, so that a snapshot
// taken from the wrong place would show.
COLORREF BackgroundAt(int x, int y)
{
    return RGB((x * 3) & 255, (y * 2) & 255, (x + y) & 255);
}

struct Host;
Host* g_host = nullptr;

struct Host {
    HWND page = nullptr;
    DevicePicture picture = {};
    uint16_t code = 60;
    int pulseTicks = 0;
    int stepBeforeTick = 0;
    int markerTicks = 0;
};

const UINT_PTR kMarkerTimer = 77;

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Host* host = g_host;
    switch (message) {
    case WM_ERASEBKGND: {
        HDC dc = (HDC)wParam;
        RECT box;
        GetClientRect(window, &box);
        for (int y = 0; y < box.bottom; ++y)
            for (int x = 0; x < box.right; ++x)
                SetPixelV(dc, x, y, BackgroundAt(x, y));
        return 1;
    }
    case WM_PAINT:
        if (host)
            OnPicturePagePaint(&host->picture);
        break;
    case UM_FIRST_PAINT:
        if (host)
            OnPictureFirstPaint(&host->picture, host->code);
        return 1;
    case WM_TIMER:
        if (host && wParam == PULSE_TIMER_ID) {
            ++host->pulseTicks;
            host->stepBeforeTick = host->picture.pulseStep;
            OnPulseTick(&host->picture, host->code);
        } else if (host && wParam == kMarkerTimer) {
            ++host->markerTicks;
        }
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The pixel a composed picture shows: the tint and the compositing worked
// out here, in double precision, over the page's background.
void ExpectedPixel(const uint8_t* picture, uint8_t mask, int intensity, COLORREF background, uint8_t out[3])
{
    double d = (double)mask * intensity / 65025.0, e = 1.0 - d;
    double b = (int)(picture[0] * e + 134 * d), g = (int)(picture[1] * e + 247 * d), r = (int)(picture[2] * e + 139 * d);
    int a = (int)((d + e * (picture[3] / 255.0)) * 255.0);
    double m = a / 255.0;
    out[0] = (uint8_t)(int)(GetBValue(background) * (1 - m) + b * m);
    out[1] = (uint8_t)(int)(GetGValue(background) * (1 - m) + g * m);
    out[2] = (uint8_t)(int)(GetRValue(background) * (1 - m) + r * m);
}

class DevicePictureTest : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        applet_test::FakePulseClock::Install();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = PageProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KestrinTestPage";
        RegisterClassW(&wc);
        g_host = &host_;
        host_.code = GetParam() == 1 ? 64 : 60;
        host_.page = CreateWindowExW(0, L"KestrinTestPage", L"page", WS_POPUP, 40, 40, 300, 300, nullptr,
                                     nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, host_.page);
        CreateWindowW(L"STATIC", L"", WS_CHILD | WS_VISIBLE, kControlX, kControlY, 230, 261, host_.page,
                      (HMENU)(INT_PTR)IDC_DEVICE_PICTURE, wc.hInstance, nullptr);
        InitDevicePicture(&host_.picture, host_.page, GetParam());
        ShowWindow(host_.page, SW_SHOW);
        UpdateWindow(host_.page);
        ASSERT_TRUE(applet_test::PumpUntil([&] { return host_.picture.composed != nullptr
                                                       && IsWindowVisible(host_.picture.control); }, 5000));
        Settle();
    }
    void TearDown() override
    {
        FreeDevicePicture(&host_.picture);
        DestroyWindow(host_.page);
        g_host = nullptr;
        applet_test::FakePulseClock::Uninstall();
    }

    // Lets posted paints happen, so the screen shows the composed picture.
    void Settle()
    {
        UpdateWindow(host_.picture.control);
        applet_test::PumpFor(30);
    }
    Pixels Screen() { return applet_test::ScreenPixels(host_.picture.control, Width(), Height()); }
    int Width() const { return 230; }
    int Height() const { return GetParam() == 1 ? 261 : 260; }
    // One pulse tick, as the page's timer gives it, and its paint.  The
    // tests that count steps give the ticks themselves, so that a loaded
    // machine's late timer cannot add one.
    void NextTick()
    {
        SendMessageW(host_.page, WM_TIMER, PULSE_TIMER_ID, 0);
        Settle();
    }
    // Waits for a tick of the page's running timer and its paint.
    void NextTimerTick()
    {
        int before = host_.pulseTicks;
        ASSERT_TRUE(applet_test::PumpUntil([&] { return host_.pulseTicks > before; }, 3000));
        Settle();
    }
    // Screen rows are top first; the art's rows bottom first.
    uint8_t MaskAt(const Pixels& mask, int x, int screenRow) { return mask.Row(Height() - 1 - screenRow)[x]; }

    void ExpectScreenIsComposed(const Pixels& screen, const Pixels& mask, int intensity)
    {
        Pixels picture = applet_test::LoadArtBitmap(PictureBitmapId(GetParam()));
        ASSERT_EQ(32, picture.bits);
        int wrong = 0;
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x) {
                uint8_t expected[3];
                ExpectedPixel(picture.Row(Height() - 1 - y) + 4 * x, mask.bits ? MaskAt(mask, x, y) : 0,
                              intensity, BackgroundAt(kControlX + x, kControlY + y), expected);
                if (memcmp(expected, screen.Row(y) + 4 * x, 3) != 0 && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(0, wrong);
    }

    Host host_;
};

}  // namespace

TEST_P(DevicePictureTest, AfterTheFirstPaintThePictureIsComposedOverThePagesOwnBackground)
{
    Pixels mask = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), host_.code));
    ExpectScreenIsComposed(Screen(), mask, PulseTable[host_.picture.pulseStep]);
}

TEST_P(DevicePictureTest, APulseChangesThePictureOnlyInsideTheSelectedControlsMask)
{
    Pixels mask = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), host_.code));
    ASSERT_EQ(8, mask.bits);
    Pixels before = Screen();
    for (int tick = 0; tick < 3; ++tick) {
        NextTick();
        Pixels after = Screen();
        int changedInside = 0, changedOutside = 0;
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x)
                if (memcmp(before.Row(y) + 4 * x, after.Row(y) + 4 * x, 3) != 0)
                    ++(MaskAt(mask, x, y) ? changedInside : changedOutside);
        EXPECT_EQ(0, changedOutside) << "tick " << tick;
        EXPECT_GT(changedInside, 100) << "tick " << tick;
        before = after;
    }
    ExpectScreenIsComposed(before, mask, PulseTable[host_.picture.pulseStep]);
}

TEST_P(DevicePictureTest, AnotherControlMovesTheHighlightedRegion)
{
    uint16_t other = 1;   // the jog
    Pixels first = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), host_.code));
    Pixels second = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), other));
    ASSERT_EQ(8, first.bits);
    ASSERT_EQ(8, second.bits);
    Pixels before = Screen();
    host_.code = other;
    DrawControlHighlight(&host_.picture, other);
    Settle();
    Pixels after = Screen();
    int inFirst = 0, inSecond = 0, outside = 0;
    for (int y = 0; y < Height(); ++y)
        for (int x = 0; x < Width(); ++x)
            if (memcmp(before.Row(y) + 4 * x, after.Row(y) + 4 * x, 3) != 0) {
                if (MaskAt(first, x, y))
                    ++inFirst;
                else if (MaskAt(second, x, y))
                    ++inSecond;
                else
                    ++outside;
            }
    EXPECT_GT(inFirst, 100) << "the button keeps its tint";
    EXPECT_GT(inSecond, 100) << "the jog got no tint";
    EXPECT_EQ(0, outside);
    ExpectScreenIsComposed(after, second, PulseTable[host_.picture.pulseStep]);
}

TEST_P(DevicePictureTest, AHiddenPageAdvancesItsStepWithoutDrawing)
{
    HBITMAP shown = host_.picture.composed;
    ShowWindow(host_.page, SW_HIDE);
    int step = host_.picture.pulseStep;
    NextTick();
    NextTick();
    EXPECT_EQ((step + 2) % PULSE_STEPS, host_.picture.pulseStep);
    EXPECT_EQ(shown, host_.picture.composed) << "a hidden page drew";
    ShowWindow(host_.page, SW_SHOW);
    NextTick();
    EXPECT_NE(shown, host_.picture.composed);
    EXPECT_EQ((step + 3) % PULSE_STEPS, host_.picture.pulseStep);
    Pixels mask = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), host_.code));
    ExpectScreenIsComposed(Screen(), mask, PulseTable[(step + 3) % PULSE_STEPS]);
}

TEST_P(DevicePictureTest, OneDrawingOverFiftyMillisecondsStopsThePulseAtStepTwelveForGood)
{
    StartPulseTimer(&host_.picture);
    ASSERT_TRUE(host_.picture.timerRunning);
    NextTimerTick();
    EXPECT_TRUE(host_.picture.timerRunning) << "a drawing within the budget goes on";
    applet_test::FakePulseClock::DrawingCost = 50;
    NextTimerTick();
    EXPECT_TRUE(host_.picture.timerRunning) << "50 ms is within the budget";
    applet_test::FakePulseClock::DrawingCost = 51;
    NextTimerTick();
    int drawnStep = (host_.stepBeforeTick + 1) % PULSE_STEPS;
    EXPECT_FALSE(host_.picture.timerRunning);
    EXPECT_EQ(PULSE_STOP_STEP, host_.picture.pulseStep);
    // The picture keeps the intensity of that last drawing.
    Pixels mask = applet_test::LoadArtBitmap(PictureMaskId(GetParam(), host_.code));
    ExpectScreenIsComposed(Screen(), mask, PulseTable[drawnStep]);

    // No tick comes any more: a timer of the page's own, of 400 ms, fires twice first.
    int ticks = host_.pulseTicks;
    SetTimer(host_.page, kMarkerTimer, 400, nullptr);
    ASSERT_TRUE(applet_test::PumpUntil([&] { return host_.markerTicks >= 2; }, 5000));
    KillTimer(host_.page, kMarkerTimer);
    EXPECT_EQ(ticks, host_.pulseTicks);
    EXPECT_EQ(PULSE_STOP_STEP, host_.picture.pulseStep);
}

INSTANTIATE_TEST_SUITE_P(PictureSets, DevicePictureTest, ::testing::Values(2, 3, 1),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return std::string("Type") + std::to_string(info.param);
                         });
