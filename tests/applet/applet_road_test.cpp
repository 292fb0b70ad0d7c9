// The dialog on the road of a press: the shipped helper, the engine's twin
// reading a virtual controller, the applet in control.exe and the key
// recorder's hook in a process of its own.  While the dialog is the active
// application the engine hands it every report and injects nothing; with
// another program in front the same press types again.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "applet_driver.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "prefs_fixture.h"
#include "recorder_log.h"
#include "resource_ids.h"
#include "vcontroller.h"

using namespace applet_driver;

namespace {

const uint16_t kType = 3;
const int kButton = 0;          // code 60: types K
const int kQuietButton = 1;     // code 61: no action

size_t KeyEvents(const std::vector<inject_test::RecordedEvent>& events, unsigned vk)
{
    size_t n = 0;
    for (const auto& e : events)
        n += e.IsKey() && e.vk == vk;
    return n;
}

class AppletRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearDeviceTable();
        prefs_fixture::RecordSpec record = { L"", L"*", kType, UNIT_SELECT_ALL,
                                             { { 60 + kButton, ACTION_KEY, 0, 'K', 0xFF, 0, 0, nullptr, nullptr } } };
        ASSERT_TRUE(WriteAll(PrefsFilePath(), prefs_fixture::FileBytes(prefs_fixture::MakeRecords({ record }))));
        folder = ktest::MakeScratchFolder("Kestrin Road");
        ASSERT_TRUE(ktest::CopyFilesTo({ ktest::BinFolder() + "\\KestrinHelper.exe", ktest::TwinEnginePath(),
                                         ktest::TwinFolder() + "\\VelmoraKestrinResources.dll" }, folder));
        ASSERT_TRUE(recorder.Start(20000, false)) << "KeyRecorder did not start";
        ASSERT_TRUE(engine.Start(folder + "\\KestrinEngine.exe", "", folder));
        ASSERT_NE(ktest::WaitForWindow("VLQ Kestrin Engine", "VLQ Kestrin Engine", 20000), nullptr);
        ASSERT_TRUE(helper.Start(folder + "\\KestrinHelper.exe", "", folder));
        ASSERT_NE(ktest::WaitForWindow("VLQ Kestrin Helper", "VLQ Kestrin Helper", 20000), nullptr);
        controller = CreateVirtualController(kType, "applet-road-1");
        ASSERT_NE(controller, nullptr);
        ASSERT_EQ(PlugVirtualController(controller, 1), 1);
        ASSERT_EQ(WaitVirtualControllerOpened(controller, 1, 10000), 1);
        ASSERT_EQ(SendVirtualState(controller, 0, 0, 0), 1);
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
        if (controller) {
            UnplugVirtualController(controller);
            DestroyVirtualController(controller);
        }
        helper.Kill();
        engine.Kill();
        recorder.Stop();
    }
    void Press()
    {
        SendVirtualState(controller, 0, 0, (uint16_t)(1u << kButton));
        SendVirtualState(controller, 0, 0, 0);
    }
    // Presses until the recorder sees K from `from` on; the K events then.
    size_t PressUntilTyped(size_t from)
    {
        size_t seen = 0;
        ktest::WaitUntil([&] {
            Press();
            recorder.WaitFor([&](const std::vector<inject_test::RecordedEvent>& all) {
                return KeyEvents(std::vector<inject_test::RecordedEvent>(all.begin() + std::min(from, all.size()), all.end()),
                                 'K') >= 2;
            }, 500);
            seen = KeyEvents(recorder.HookEvents(from), 'K');
            return seen >= 2;
        }, 20000, 1);
        return seen;
    }

    std::string folder;
    inject_test::KeyRecorder recorder;
    ktest::ChildProcess engine, helper, control;
    VirtualController* controller = nullptr;
    HWND dialog = nullptr;
};

TEST_F(AppletRoad, presses_inject_nothing_while_the_dialog_is_active_and_type_again_with_another_program_in_front)
{
    // The recorder's window in front: the press types.
    ASSERT_GE(PressUntilTyped(0), 2u) << "the controller never typed";

    ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
    dialog = WaitForDialog(control.Id());
    ASSERT_NE(dialog, nullptr);
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
    ASSERT_TRUE(ktest::WaitUntil([&] { return TabLabels(tabs).size() == 3; }, 10000)) << "no type-3 page";
    int about = 2;

    // Each report that reaches the dialog brings the device's tab to the
    // front; another tab is made current before each one, without the
    // dialog's knowledge, and one report is sent at a time.
    auto reachesDialog = [&](uint16_t buttons) {
        SendMessageW(tabs, TCM_SETCURSEL, about, 0);
        if (SelectedTab(tabs) != about)
            return false;
        SendVirtualState(controller, 0, 0, buttons);
        return ktest::WaitUntil([&] { return SelectedTab(tabs) == 0; }, 500);
    };
    // First a button without action, until the engine hands the reports to
    // the dialog: a report before that types nothing either.
    bool subscribed = false;
    for (int attempt = 0; attempt < 40 && !subscribed; attempt++) {
        subscribed = reachesDialog((uint16_t)(1u << kQuietButton));
        reachesDialog(0);
    }
    ASSERT_TRUE(subscribed) << "the reports never reached the dialog";

    // Now the typing button: every press and release reaches the dialog and
    // the hook sees nothing of them.
    size_t mark = recorder.HookCount();
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(reachesDialog((uint16_t)(1u << kButton))) << "press " << i;
        EXPECT_TRUE(reachesDialog(0)) << "release " << i;
    }
    size_t typedWhileActive = KeyEvents(recorder.HookEvents(mark), 'K');
    SaveScreenshot(dialog, "road-dialog-active");

    // Another program in front: the same press types again, and before its
    // K nothing was typed while the dialog was in front.
    ASSERT_TRUE(ClickWindow(recorder.Window()));
    size_t typed = PressUntilTyped(mark);
    EXPECT_EQ(typed, 2u);
    EXPECT_EQ(typedWhileActive, 0u);
}

TEST_F(AppletRoad, a_button_pressed_on_the_controller_is_selected_on_its_page)
{
    ASSERT_GE(PressUntilTyped(0), 2u) << "the controller never typed";
    ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
    dialog = WaitForDialog(control.Id());
    ASSERT_NE(dialog, nullptr);
    HWND page = nullptr;
    ASSERT_TRUE(ktest::WaitUntil([&] { return (page = VisiblePageWith(dialog, 1061)) != nullptr; }, 10000));
    HWND list = GetDlgItem(page, 1061);
    ASSERT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
    // Button 7 is position 7 of the type-3 list; a press made before the
    // dialog's subscription reached the engine types instead, so press again.
    bool selected = ktest::WaitUntil([&] {
        SendVirtualState(controller, 0, 0, (uint16_t)(1u << 7));
        SendVirtualState(controller, 0, 0, 0);
        return ktest::WaitUntil([&] { return SendMessageW(list, CB_GETCURSEL, 0, 0) == 7; }, 500);
    }, 20000, 1);
    EXPECT_TRUE(selected) << "the press selected nothing";
    SaveScreenshot(dialog, "road-button-selected");
}

}  // namespace
