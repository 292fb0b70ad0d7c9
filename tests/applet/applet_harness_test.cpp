// The applet as Control Panel runs it: Wine's control.exe loads
// VelmoraKestrin.cpl by full path, and this program, in another process,
// drives the dialog with real input, stands in for the helper and writes the
// engine's device table.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "applet_driver.h"
#include "install.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

const UINT UM_SETTINGS_CHANGED_MSG = 1033;

class AppletHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        ASSERT_EQ(RegisterReportMessages(), 1);
        ClearDeviceTable();
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
    }

    // control.exe with the shipped applet, and its dialog.
    void Open()
    {
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
    }
    HWND Item(int id) { return GetDlgItem(dialog, id); }
    bool WaitEnabled(int id, bool enabled)
    {
        return ktest::WaitUntil([&] { return (IsWindowEnabled(Item(id)) != 0) == enabled; }, 10000);
    }
    bool Closed(DWORD timeoutMs = 10000)
    {
        return ktest::WaitUntil([&] { return !IsWindow(dialog); }, timeoutMs) && control.WaitForExit(timeoutMs);
    }
    size_t Received(UINT message, WPARAM wParam, LPARAM lParam)
    {
        size_t n = 0;
        for (const ktest::RecordedMessage& m : helper.Received().Messages(message))
            n += m.wParam == wParam && m.lParam == lParam;
        return n;
    }

    ktest::ChildProcess control;
    ktest::StandInHelper helper;
    HWND dialog = nullptr;
};

// ---- opening ----

TEST_F(AppletHarness, control_panel_opens_exactly_one_dialog_and_a_second_control_panel_shows_nothing)
{
    Open();
    EXPECT_EQ(DialogWindows().size(), 1u);
    EXPECT_EQ(WindowText(dialog), L"Velmora Kestrin Device Configuration");

    ktest::ChildProcess second;
    ASSERT_TRUE(StartControlPanel(second, ShippedApplet()));
    DWORD code = 0;
    EXPECT_TRUE(second.WaitForExit(20000, &code)) << "the second control panel stayed";
    EXPECT_EQ(DialogWindows().size(), 1u);
    EXPECT_TRUE(IsWindow(dialog));
    SaveScreenshot(dialog, "about-tab");

    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(DialogWindows().empty());

    // With the first one gone, the guard is free again.
    Open();
    EXPECT_EQ(DialogWindows().size(), 1u);
}

TEST_F(AppletHarness, without_the_resource_library_the_applet_does_not_load)
{
    std::string folder = ktest::MakeScratchFolder("lone applet");
    ASSERT_TRUE(ktest::CopyFilesTo({ ShippedApplet() }, folder));
    ASSERT_TRUE(StartControlPanel(control, folder + "\\VelmoraKestrin.cpl"));
    EXPECT_TRUE(control.WaitForExit(20000)) << "control.exe stayed";
    EXPECT_TRUE(DialogWindows().empty());

    // The same copy loads once the library is beside it.
    ASSERT_TRUE(ktest::CopyFilesTo({ ktest::BinFolder() + "\\VelmoraKestrinResources.dll" }, folder));
    ASSERT_TRUE(StartControlPanel(control, folder + "\\VelmoraKestrin.cpl"));
    dialog = WaitForDialog(control.Id());
    EXPECT_NE(dialog, nullptr);
}

// ---- tabs ----

TEST_F(AppletHarness, without_devices_the_about_page_is_the_only_tab)
{
    Open();
    EXPECT_EQ(TabLabels(Item(IDC_PAGE_TABS)), std::vector<std::wstring>{ ResourceString(IDS_TAB_ABOUT) });
    EXPECT_EQ(VisiblePages(dialog), std::vector<std::wstring>{ ResourceString(IDS_TAB_ABOUT) });
}

TEST_F(AppletHarness, type_1_and_2_give_three_tabs_and_a_type_3_written_while_open_gives_five_with_its_page_shown)
{
    WriteDeviceSlot(1, 1);
    WriteDeviceSlot(2, 1);
    Open();
    const std::wstring sprint = ResourceString(113 + 1), max = ResourceString(113), max2 = ResourceString(168);
    const std::wstring macros = ResourceString(IDS_TAB_MACROS), about = ResourceString(IDS_TAB_ABOUT);
    ASSERT_FALSE(sprint.empty());
    HWND tabs = Item(IDC_PAGE_TABS);
    EXPECT_EQ(TabLabels(tabs), (std::vector<std::wstring>{ max, sprint, about }));
    EXPECT_EQ(SelectedTab(tabs), 0);
    EXPECT_EQ(VisiblePages(dialog), std::vector<std::wstring>{ max });
    SaveScreenshot(dialog, "tabs-type-1-2");

    WriteDeviceSlot(3, 1);
    DWORD written = GetTickCount();
    std::vector<std::wstring> expected = { max2, max, sprint, macros, about };
    ASSERT_TRUE(ktest::WaitUntil([&] { return TabLabels(tabs) == expected; }, 6000, 20));
    EXPECT_LE(GetTickCount() - written, 3500u);
    EXPECT_EQ(SelectedTab(tabs), 0);
    EXPECT_TRUE(ktest::WaitUntil([&] { return VisiblePages(dialog) == std::vector<std::wstring>{ max2 }; }, 2000));
    SaveScreenshot(dialog, "tabs-type-3-added");
}

TEST_F(AppletHarness, slots_of_all_four_types_give_six_tabs_and_each_tab_shows_its_page)
{
    for (uint16_t t = 1; t <= 4; t++)
        WriteDeviceSlot(t, 1);
    Open();
    HWND tabs = Item(IDC_PAGE_TABS);
    const std::wstring max2 = ResourceString(168);
    std::vector<std::wstring> expected = { max2, max2, ResourceString(113), ResourceString(114),
                                           ResourceString(IDS_TAB_MACROS), ResourceString(IDS_TAB_ABOUT) };
    ASSERT_EQ(TabLabels(tabs), expected);
    // Each tab clicked with the mouse shows its page alone.
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(ClickTab(tabs, i));
        ASSERT_TRUE(ktest::WaitUntil([&] { return SelectedTab(tabs) == i; }, 3000)) << "tab " << i;
        EXPECT_TRUE(ktest::WaitUntil([&] { return VisiblePages(dialog) == std::vector<std::wstring>{ expected[i] }; },
                                     3000)) << "tab " << i;
        char name[32];
        snprintf(name, sizeof name, "tab-%d", i);
        SaveScreenshot(dialog, name);
    }
}

}  // namespace
