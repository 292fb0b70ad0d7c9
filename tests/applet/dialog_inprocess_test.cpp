// The shipped applet in this process: VelmoraKestrin.cpl loaded as Control
// Panel loads it and its dialog run by DebugEntryPoint on a second thread,
// so that its bitmaps and the pixels it paints can be looked at directly.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "applet_driver.h"
#include "install.h"
#include "ktestsupport.h"
#include "reference_blend.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

typedef int (*DebugEntry)();

// What the dialog's thread saw, recorded by a hook on that thread.
std::atomic<int> PaintsSeen{0};
// Holds -1 until the hook has recorded a paint, then 0 for hidden or 1 for visible. The start
// value differs from both, so a test that expects 0 cannot pass just because nothing was recorded.
std::atomic<int> BannerVisibleAtFirstPaint{-1};
// Open sets this while the dialog's thread is still suspended, so WatchPaint finds the handle in
// place once that thread runs.
HHOOK PaintHook;

// A WH_GETMESSAGE hook runs when the thread takes a message from its queue, before the window
// procedure gets it. The banner is therefore seen as it stands before the dialog has handled its
// first WM_PAINT.
LRESULT CALLBACK WatchPaint(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* call = (const MSG*)lParam;
    // Paints of child windows, such as pages and controls, have a parent and are passed over; the
    // title check then singles out the main dialog.
    if (code == HC_ACTION && call->message == WM_PAINT && GetParent(call->hwnd) == nullptr) {
        WCHAR title[64];
        if (GetWindowTextW(call->hwnd, title, 64) && !wcscmp(title, L"Velmora Kestrin Device Configuration")
            && PaintsSeen++ == 0)
            BannerVisibleAtFirstPaint = IsWindowVisible(GetDlgItem(call->hwnd, IDC_BANNER)) ? 1 : 0;
    }
    return CallNextHookEx(PaintHook, code, wParam, lParam);
}

// GetDlgItem looks at direct children only, so the window found is the picture's immediate parent.
// FALSE ends the enumeration; with no match the caller's handle keeps its initial null.
BOOL CALLBACK FindAboutPage(HWND w, LPARAM p)
{
    if (GetDlgItem(w, IDC_ABOUT_PICTURE)) {
        *(HWND*)p = w;
        return FALSE;
    }
    return TRUE;
}

// The entry returns when its dialog has ended, so the end of this thread is what Close waits for.
DWORD WINAPI RunDialog(LPVOID entry)
{
    return ((DebugEntry)entry)();
}

// 32-bit top-down pixels of a bitmap.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int* width, int* height)
{
    BITMAP info = {};
    GetObjectW(bitmap, sizeof info, &info);
    *width = info.bmWidth;
    *height = info.bmHeight;
    std::vector<uint32_t> pixels((size_t)info.bmWidth * info.bmHeight);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks GetDIBits for the top row first, so pixel (x, y) lies at y * width +
    // x.
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, info.bmHeight, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // The fourth byte is not colour and may differ between a stored bitmap and a screen capture.
    // Clearing it leaves 0x00RRGGBB: 0xFF86F78B and 0x0086F78B compare equal.
    for (uint32_t& p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}
std::vector<uint32_t> ScreenPixels(HWND window, int width, int height)
{
    POINT origin = { 0, 0 };
    ClientToScreen(window, &origin);
    HBITMAP bitmap = CaptureScreenArea(origin.x, origin.y, width, height);
    int w, h;
    std::vector<uint32_t> pixels = Pixels(bitmap, &w, &h);
    DeleteObject(bitmap);
    return pixels;
}

// SetUp loads the applet but opens no dialog, so a test can first set the registry or the device
// table and then call Open. Close may be called by the test itself and again by TearDown, because
// it resets the handles it has dealt with.
class AppletInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearDeviceTable();
        applet = LoadLibraryA(ShippedApplet().c_str());
        ASSERT_NE(applet, nullptr);
        entry = (DebugEntry)(void*)GetProcAddress(applet, "DebugEntryPoint");
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override
    {
        Close();
        // The value is machine-wide and outlives the test, so it is deleted here to keep one
        // test's version out of the next.
        SetPackageVersion(nullptr);
    }
    // A dialog on a thread of its own, the paint hook on that thread.
    void Open()
    {
        // These are globals shared by both dialogs of a test that opens two; without the reset the
        // second dialog's first paint would not count as the first.
        PaintsSeen = 0;
        BannerVisibleAtFirstPaint = -1;
        DWORD id = 0;
        // The thread starts suspended so that the hook is installed before it can take any
        // message; otherwise the first paint could go by unseen.
        thread = CreateThread(nullptr, 0, RunDialog, (LPVOID)entry, CREATE_SUSPENDED, &id);
        ASSERT_NE(thread, nullptr);
        // The module may be null because the hooked thread and the hook procedure belong to this
        // same process.
        PaintHook = SetWindowsHookExW(WH_GETMESSAGE, WatchPaint, nullptr, id);
        ResumeThread(thread);
        dialog = WaitForDialog(GetCurrentProcessId());
        ASSERT_NE(dialog, nullptr);
    }
    void Close()
    {
        // The close command is only posted, as from the system menu, and returns at once; the wait
        // on the thread below is what makes sure the dialog has ended.
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (thread) {
            EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
            CloseHandle(thread);
            thread = nullptr;
        }
        if (PaintHook)
            UnhookWindowsHookEx(PaintHook);
        PaintHook = nullptr;
        dialog = nullptr;
    }
    static void SetPackageVersion(const char* version)
    {
        HKEY key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr);
        // A null version deletes the value instead of writing an empty one. The size of a REG_SZ
        // includes the terminator: "9.8.7" is written as 6 bytes.
        if (version)
            RegSetValueExA(key, "Current Package Version", 0, REG_SZ, (const BYTE*)version, (DWORD)strlen(version) + 1);
        else
            RegDeleteValueA(key, "Current Package Version");
        RegCloseKey(key);
    }
    HBITMAP AboutPicture()
    {
        HWND page = nullptr;
        EnumChildWindows(dialog, FindAboutPage, (LPARAM)&page);
        // STM_GETIMAGE hands out the control's own bitmap, so callers read it and must not delete
        // it.
        return page ? (HBITMAP)SendDlgItemMessageW(page, IDC_ABOUT_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0) : nullptr;
    }
    // Bitmap 530 of the resource library, with the text drawn as the about
    // page is meant to draw it, or plain.
    std::vector<uint32_t> ExpectedAbout(const wchar_t* text, int* w, int* h)
    {
        std::string path = ktest::BinFolder() + "\\VelmoraKestrinResources.dll";
        // Loaded as a data file, the library gives its resources without running any of its code.
        HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HBITMAP picture = (HBITMAP)LoadImageW(library, MAKEINTRESOURCEW(IDB_ABOUT_PICTURE), IMAGE_BITMAP, 0, 0, 0);
        if (text) {
            HDC dc = CreateCompatibleDC(nullptr);
            NONCLIENTMETRICSW metrics = {};
            LOGFONTW font = {};
            GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
            font.lfWeight = FW_NORMAL;
            font.lfItalic = 0;
            (void)metrics;
            HFONT made = CreateFontIndirectW(&font);
            HGDIOBJ oldBitmap = SelectObject(dc, picture), oldFont = SelectObject(dc, made);
            RECT none = {};
            // The new DC still has its defaults: black text on an opaque white cell, placed by its
            // top left corner. With options 0 the empty rectangle neither clips nor fills.
            ExtTextOutW(dc, 425, 14, 0, &none, text, (UINT)wcslen(text), nullptr);
            SelectObject(dc, oldFont);
            // The bitmap must be out of the DC before GetDIBits reads it and before it is deleted.
            SelectObject(dc, oldBitmap);
            DeleteObject(made);
            DeleteDC(dc);
        }
        std::vector<uint32_t> pixels = Pixels(picture, w, h);
        DeleteObject(picture);
        FreeLibrary(library);
        return pixels;
    }

    HMODULE applet = nullptr;
    DebugEntry entry = nullptr;
    HANDLE thread = nullptr;
    HWND dialog = nullptr;
};

TEST_F(AppletInProcess, the_about_picture_carries_the_package_version_at_425_14)
{
    SetPackageVersion("9.8.7");
    Open();
    int w = 0, h = 0, ew = 0, eh = 0;
    std::vector<uint32_t> shown = Pixels(AboutPicture(), &w, &h);
    std::vector<uint32_t> expected = ExpectedAbout(L"v. 9.8.7", &ew, &eh);
    std::vector<uint32_t> plain = ExpectedAbout(nullptr, &ew, &eh);
    ASSERT_EQ(w, ew);
    ASSERT_EQ(h, eh);
    EXPECT_TRUE(shown == expected) << "not the picture with the version text at (425, 14)";
    // The text is there: the picture differs from the plain one, and only
    // right of and below (425, 14).
    size_t changed = 0, outside = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (shown[(size_t)y * w + x] != plain[(size_t)y * w + x]) {
                changed++;
                // A changed pixel at (424, 20) counts as outside; one at (425, 14) does not.
                outside += x < 425 || y < 14;
            }
    // Guards against a match in which neither the shown nor the expected picture got any text.
    EXPECT_GT(changed, 50u);
    EXPECT_EQ(outside, 0u);
    SaveScreenshot(dialog, "about-with-version");
}

TEST_F(AppletInProcess, without_a_package_version_the_about_picture_is_bitmap_530_unchanged)
{
    SetPackageVersion(nullptr);
    Open();
    int w = 0, h = 0, ew = 0, eh = 0;
    std::vector<uint32_t> shown = Pixels(AboutPicture(), &w, &h);
    EXPECT_TRUE(shown == ExpectedAbout(nullptr, &ew, &eh));
    // Equal vectors prove only an equal number of pixels; with the width equal too, the height
    // must agree.
    EXPECT_EQ(w, ew);
}

// The banner: hidden at the first paint, then shown as the picture blended
// over the dialog's own background.
void ExpectBannerOverBackground(HWND dialog, HMODULE applet)
{
    HWND banner = GetDlgItem(dialog, IDC_BANNER);
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(banner) != 0; }, 5000));
    // Shown is not yet painted: the screen is read once the banner's own
    // paint has validated it.
    ASSERT_TRUE(ktest::WaitUntil([&] { return !GetUpdateRect(banner, nullptr, FALSE); }, 5000));
    // LR_CREATEDIBSECTION keeps the bitmap's own pixel format and makes its bits readable through
    // dsBm.bmBits, which the loop below needs for the alpha and mask bytes.
    HBITMAP image = (HBITMAP)LoadImageW(applet, MAKEINTRESOURCEW(401), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    HBITMAP mask = (HBITMAP)LoadImageW(applet, MAKEINTRESOURCEW(400), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(mask, nullptr);
    DIBSECTION is, ms;
    GetObjectW(image, sizeof is, &is);
    GetObjectW(mask, sizeof ms, &ms);
    int w = is.dsBm.bmWidth, h = is.dsBm.bmHeight;
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 36);
    // The dialog's face beside the banner, where nothing else is drawn.
    RECT box;
    GetWindowRect(banner, &box);
    HDC screen = GetDC(nullptr);
    // With a width of 120 this samples 124 pixels right of the banner's left edge. That one colour
    // stands for the background behind every banner pixel, so the face must be uniform there.
    COLORREF face = GetPixel(screen, box.left + w + 4, box.top + 2);
    ReleaseDC(nullptr, screen);
    ReferencePixel behind = { GetBValue(face), GetGValue(face), GetRValue(face), 255 };
    // Blue, green, red, the same order as the bitmap's bytes and the pixel above.
    const uint8_t tint[3] = { 0x86, 0xF7, 0x8B };
    std::vector<uint32_t> shown = ScreenPixels(banner, w, h);
    size_t differing = 0;
    // Rows of a DIB are padded to 4 bytes: a mask 120 wide needs no padding, one 121 wide would
    // take 124. The 32-bit picture never needs any.
    int stride = (w + 3) & ~3;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The bitmap's rows are stored bottom first while the capture is top first: with a
            // height of 36, screen row 0 reads stored row 35.
            const uint8_t* p = (const uint8_t*)is.dsBm.bmBits + ((size_t)(h - 1 - y) * w + x) * 4;
            uint8_t m = ((const uint8_t*)ms.dsBm.bmBits)[(size_t)(h - 1 - y) * stride + x];
            ReferencePixel want = ReferenceBlend({ p[0], p[1], p[2], p[3] }, m, tint, &behind, 1);
            uint32_t expected = (uint32_t)want.r << 16 | (uint32_t)want.g << 8 | want.b;
            // Adds 1 for a mismatch, so a bad blend gives one failure with a count rather than up
            // to 4320 of them.
            differing += shown[(size_t)y * w + x] != expected;
        }
    EXPECT_EQ(differing, 0u) << "of " << w * h << " banner pixels";
    DeleteObject(image);
    DeleteObject(mask);
}

// The hidden state is taken from the hook's record, since polling from this thread could miss the
// short time before the banner appears.
TEST_F(AppletInProcess, the_banner_is_hidden_until_the_first_paint_then_shows_over_exactly_the_pixels_behind_it)
{
    Open();
    ASSERT_TRUE(ktest::WaitUntil([] { return PaintsSeen > 0; }, 5000));
    EXPECT_EQ(BannerVisibleAtFirstPaint.load(), 0);
    ExpectBannerOverBackground(dialog, applet);
    SaveScreenshot(GetDlgItem(dialog, IDC_BANNER), "banner");
}

// The applet stays loaded between the two dialogs, so its globals live on, and whatever the first
// dialog left in them would show in the second.
TEST_F(AppletInProcess, a_second_dialog_in_the_same_process_starts_fresh)
{
    Open();
    PostMessageW(dialog, 1033, 0, 0);   // an edit: the dialog is dirty
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)) != 0; }, 5000));
    // The first dialog must have got past its first paint before it closes, or a flag kept from it
    // would not be put to the test.
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(GetDlgItem(dialog, IDC_BANNER)) != 0; }, 5000));
    Close();

    // The device table changes while no dialog is open, so the second dialog's tabs must come from
    // a new read of it.
    WriteDeviceSlot(2, 1);
    Open();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_CANCEL)));
    EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_OK)), ResourceString(IDS_OK_CLEAN));
    EXPECT_EQ(TabLabels(GetDlgItem(dialog, IDC_PAGE_TABS)),
              (std::vector<std::wstring>{ ResourceString(113), ResourceString(IDS_TAB_ABOUT) }));
    EXPECT_EQ(VisiblePages(dialog), std::vector<std::wstring>{ ResourceString(113) });
    ASSERT_TRUE(ktest::WaitUntil([] { return PaintsSeen > 0; }, 5000));
    EXPECT_EQ(BannerVisibleAtFirstPaint.load(), 0) << "the first-paint flag was kept from the first dialog";
    ExpectBannerOverBackground(dialog, applet);
}

}  // namespace
