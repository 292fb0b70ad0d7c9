// Screenshots for a reviewer, saved as build/applet-screens/*.png: each page type
// with its highlight, and the open application menu.  The tests check what
// the pictures must show: the tint on the selected control only, and a menu
// that is open over the page.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "applet.h"
#include "applet_test_support.h"
#include "device_page.h"
#include "gdiplus_save.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs_fixture.h"
#include "resource_ids.h"

namespace {

LRESULT CALLBACK ShotDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER && message < 0xC000)
        return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring ScreenshotPath(const char* name)
{
    std::string folder = ktest::BinFolder();
    folder = folder.substr(0, folder.find_last_of('\\')) + "\\applet-screens";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string path = folder + "\\" + name;
    return std::wstring(path.begin(), path.end());
}

// Saves that screen rectangle as a PNG; true when written.
bool SaveScreen(const RECT& box, const char* name)
{
    HDC screen = GetDC(nullptr);
    HBITMAP shot = CaptureDcToDib(screen, box.left, box.top, box.right - box.left, box.bottom - box.top);
    ReleaseDC(nullptr, screen);
    if (!shot)
        return false;
    int status = SaveBitmapThroughGdiplus(shot, ScreenshotPath(name).c_str(), &GdiplusPngEncoder);
    DeleteObject(shot);
    return status == 0;
}

class PageScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog_ = applet_test::CreateDialogHost(ShotDialogProc);
    }
    void TearDown() override
    {
        applet_test::DestroyDialogHost(dialog_);
        FreeAppRecordList();
    }
    DevicePageState* Open(uint16_t nType)
    {
        applet_test::SetRecords({prefs_fixture::MakeRecord({L"", L"*", nType, 0, {}}),
                                 prefs_fixture::MakeRecord({L"Notepad", L"notepad.exe", nType, 1, {}})});
        HWND page = CreateDevicePage(dialog_, nType);
        if (!page)
            return nullptr;
        ShowWindow(page, SW_SHOW);
        DevicePageState* s = DevicePageOf(nType);
        EXPECT_TRUE(applet_test::PumpUntil([&] { return s->picture.composed != nullptr; }, 5000));
        return s;
    }
    HWND dialog_ = nullptr;
};

bool Tinted(const uint8_t* bgra) { return bgra[1] > bgra[2] + 40 && bgra[1] > bgra[0] + 40; }

}  // namespace

TEST_F(PageScreenshots, EachPageTypeWithItsHighlight)
{
    struct Case { uint16_t nType; uint16_t buttons; uint16_t code; const char* file; };
    const Case cases[] = {{2, 1 << 4, 64, "device-page-type2.png"}, {3, 1 << 14, 74, "device-page-type3.png"},
                          {4, 1 << 13, 73, "device-page-type4.png"}, {1, 1 << 6, 66, "device-page-type1.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nType);
        DevicePageState* s = Open(c.nType);
        ASSERT_NE(nullptr, s);
        PostMessageW(s->page, UM_DEVICE_REPORT, MakeSdkDeviceKey(c.nType, 1), EncodeDeviceReport(0, 0, 0, c.buttons));
        // A step of the pulse at its brightest, for the picture.
        ASSERT_TRUE(applet_test::PumpUntil([&] { return s->picture.pulseStep >= 8; }, 5000));
        s->picture.pulseStep = PULSE_STOP_STEP;
        DrawControlHighlight(&s->picture, c.code);
        UpdateWindow(s->picture.control);
        applet_test::PumpFor(50);

        applet_test::Pixels mask = applet_test::LoadArtBitmap(PictureMaskId(c.nType, c.code));
        ASSERT_EQ(8, mask.bits);
        applet_test::Pixels screen = applet_test::ScreenPixels(s->picture.control, mask.width, mask.height);
        int inside = 0, outside = 0;
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                if (Tinted(screen.Row(y) + 4 * x))
                    ++(mask.Row(mask.height - 1 - y)[x] ? inside : outside);
        EXPECT_GT(inside, 200);
        EXPECT_EQ(0, outside);

        RECT box;
        GetWindowRect(dialog_, &box);
        EXPECT_TRUE(SaveScreen(box, c.file));
        ResetDevicePages();
    }
}

TEST_F(PageScreenshots, TheOpenApplicationMenu)
{
    DevicePageState* s = Open(2);
    ASSERT_NE(nullptr, s);
    SelectApplication(s, FindAppComboPosition(&s->combo, 1), 1);
    std::atomic<bool> saved{false}, seen{false};
    RECT menuBox = {};
    HWND page = s->page;
    std::thread shooter([&] {
        DWORD start = GetTickCount();
        HWND menu = nullptr;
        while (!menu && GetTickCount() - start < 5000) {
            menu = FindWindowW(L"#32768", nullptr);
            if (menu && !IsWindowVisible(menu))
                menu = nullptr;
            Sleep(20);
        }
        if (menu) {
            seen = true;
            Sleep(200);   // drawn
            RECT dialogBox;
            GetWindowRect(GetParent(page), &dialogBox);
            GetWindowRect(menu, &menuBox);
            RECT both = {dialogBox.left, dialogBox.top, std::max(dialogBox.right, menuBox.right),
                         std::max(dialogBox.bottom, menuBox.bottom)};
            saved = SaveScreen(both, "application-menu.png");
            PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        // Whatever happened, the menu's loop must end.
        Sleep(300);
        PostMessageW(page, WM_CANCELMODE, 0, 0);
    });
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_MENU_BUTTON, BN_CLICKED), (LPARAM)GetDlgItem(page, IDC_MENU_BUTTON));
    shooter.join();
    EXPECT_TRUE(seen) << "no menu opened";
    EXPECT_TRUE(saved);
    // Opened to the right of the button, its top at the button's top.
    RECT button;
    GetWindowRect(GetDlgItem(page, IDC_MENU_BUTTON), &button);
    EXPECT_EQ(button.right + 1, menuBox.left);
    EXPECT_EQ(button.top, menuBox.top);
}
