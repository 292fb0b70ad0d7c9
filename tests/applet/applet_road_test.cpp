// The dialog on the road of a press: the shipped helper, the engine's twin
// reading a virtual controller, the applet in control.exe and the key
// recorder's hook in a process of its own.  While the dialog is the active
// application the engine hands it every report and injects nothing; with
// another program in front the same press types again.  And the user's
// whole journey: actions assigned in the dialog with real input, applied, and
// injected by the engine into the program they were assigned for.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "action_panels.h"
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
    virtual std::vector<prefs_fixture::RecordSpec> Records()
    {
        return { { L"", L"*", kType, UNIT_SELECT_ALL,
                   { { 60 + kButton, ACTION_KEY, 0, 'K', 0xFF, 0, 0, nullptr, nullptr } } } };
    }
    void SetUp() override
    {
        ClearDeviceTable();
        ASSERT_TRUE(WriteAll(PrefsFilePath(), prefs_fixture::FileBytes(prefs_fixture::MakeRecords(Records()))));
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

// ---- the user's journey: assigned in the dialog, injected by the engine ----

// The key recorder has a record of its own, with nothing assigned yet; the
// default record keeps its K on button 0.
class AppletJourney : public AppletRoad {
protected:
    std::vector<prefs_fixture::RecordSpec> Records() override
    {
        std::vector<prefs_fixture::RecordSpec> records = AppletRoad::Records();
        records.push_back({ L"Recorder", L"KeyRecorder.exe", kType, UNIT_SELECT_ALL, {} });
        return records;
    }
    HWND List(int id) { return GetDlgItem(page, id); }
    // The page's visible panel holding that control.
    HWND Panel(int id)
    {
        HWND panel = nullptr;
        ktest::WaitUntil([&] { return (panel = VisiblePageWith(page, id)) != nullptr; }, 5000);
        return panel;
    }
    // Chooses the control at that position of the control list and the
    // action category at that position of the category list.
    void ChooseControlAndCategory(int control, int category)
    {
        ASSERT_TRUE(ChooseInList(List(IDC_CONTROL_LIST), control)) << "control " << control;
        ASSERT_TRUE(ChooseInList(List(IDC_CATEGORY_LIST), category)) << "category " << category;
    }
    // The keys typed into the keystroke panel's capture field; the text it
    // shows once they are all up again.
    std::wstring Capture(std::initializer_list<WORD> keys, const std::wstring& expected)
    {
        HWND panel = Panel(IDC_CAPTURE_FIELD);
        EXPECT_NE(panel, nullptr) << "no keystroke panel";
        if (!panel)
            return L"";
        HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
        EXPECT_TRUE(ClickWindow(field));
        EXPECT_TRUE(ktest::WaitUntil([&] { return FocusOf(field) == field; }, 5000)) << "the field has no focus";
        EXPECT_TRUE(PressChord(keys));
        std::wstring shown;
        ktest::WaitUntil([&] { return (shown = WindowText(field)) == expected; }, 5000);
        return shown;
    }
    // The window with the keyboard focus on the thread of that window.
    static HWND FocusOf(HWND window)
    {
        GUITHREADINFO info = { sizeof info };
        DWORD thread = GetWindowThreadProcessId(window, nullptr);
        return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
    }

    // Hook events from `from` on once there are `count` and no more came for
    // a while (the modifiers go up 500 ms after a key).
    std::vector<inject_test::RecordedEvent> SettledAfter(size_t from, size_t count)
    {
        recorder.WaitForCount(from + count, 5000);
        recorder.WaitQuiet(700, 5000);
        return recorder.HookEvents(from);
    }
    // Presses and releases a button until the recorder sees something from
    // it (until the helper's selection for the recorder reached the engine,
    // a press does nothing); the events of that press then.
    std::vector<inject_test::RecordedEvent> TapUntilInjected(int button, size_t count)
    {
        size_t mark = recorder.HookCount();
        ktest::WaitUntil([&] {
            mark = recorder.HookCount();
            SendVirtualState(controller, 0, 0, (uint16_t)(1u << button));
            SendVirtualState(controller, 0, 0, 0);
            return recorder.WaitForCount(mark + 1, 1500);
        }, 20000, 1);
        return SettledAfter(mark, count);
    }

    HWND page = nullptr;
};

TEST_F(AppletJourney, actions_assigned_with_real_input_and_applied_are_what_the_engine_then_injects_into_their_program)
{
    ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
    dialog = WaitForDialog(control.Id());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ktest::WaitUntil([&] { return (page = VisiblePageWith(dialog, IDC_CONTROL_LIST)) != nullptr; },
                                 10000));
    int recorderRecord = ListPositionOf(List(IDC_APP_COMBO), L"Recorder");
    ASSERT_GE(recorderRecord, 0);
    ASSERT_TRUE(ChooseInList(List(IDC_APP_COMBO), recorderRecord));

    // Button 2: Ctrl+Shift+G, three taps a press; the left Ctrl key, as a
    // keyboard sends it.
    ChooseControlAndCategory(2, 3);
    std::wstring joiner = ResourceString(154);
    std::wstring ctrlShiftG = ResourceString(343) + joiner + ResourceString(344) + joiner + L"G";
    EXPECT_EQ(ctrlShiftG, Capture({ VK_LCONTROL, VK_SHIFT, 'G' }, ctrlShiftG));
    ASSERT_TRUE(ChooseInList(GetDlgItem(Panel(IDC_CAPTURE_FIELD), IDC_REPEAT_COMBO), 15));
    SaveScreenshot(dialog, "road-journey-keystroke");
    // Button 3: J, repeating every 100 ms while held.
    ChooseControlAndCategory(3, 3);
    EXPECT_EQ(L"J", Capture({ 'J' }, L"J"));
    ASSERT_TRUE(ChooseInList(GetDlgItem(Panel(IDC_CAPTURE_FIELD), IDC_REPEAT_COMBO), 8));
    // Button 4: the right mouse button.
    ChooseControlAndCategory(4, 4);
    ASSERT_TRUE(ClickDialogItem(Panel(IDC_BUTTON_RIGHT), IDC_BUTTON_RIGHT));
    ASSERT_TRUE(ktest::WaitUntil([&] {
        return SendMessageW(GetDlgItem(Panel(IDC_BUTTON_RIGHT), IDC_BUTTON_RIGHT), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }, 5000));
    // Button 5: one wheel notch down.
    ChooseControlAndCategory(5, 5);
    ASSERT_TRUE(ClickDialogItem(Panel(IDC_WHEEL_DOWN), IDC_WHEEL_DOWN));
    ASSERT_TRUE(ktest::WaitUntil([&] {
        return SendMessageW(GetDlgItem(Panel(IDC_WHEEL_DOWN), IDC_WHEEL_DOWN), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }, 5000));
    SaveScreenshot(dialog, "road-journey-wheel");

    // Apply saves the file and tells the helper, which passes it to the
    // engine; the dialog stays open behind the recorder.
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_APPLY));
    std::wstring clean = ResourceString(IDS_OK_CLEAN);
    ASSERT_TRUE(ktest::WaitUntil([&] { return WindowText(GetDlgItem(dialog, IDC_OK)) == clean; }, 10000))
        << "Apply saved nothing";
    std::vector<uint8_t> bytes = ReadAll(PrefsFilePath());
    ASSERT_EQ(bytes.size(), PREFS_HEADER_SIZE + 2 * APP_RECORD_SIZE);
    AppRecord saved;
    memcpy(&saved, &bytes[PREFS_HEADER_SIZE + APP_RECORD_SIZE], sizeof saved);
    struct Stored { int button; uint16_t type, modifiers; uint8_t key, count; uint16_t interval; };
    const Stored stored[] = {
        { 2, ACTION_KEY, MODIFIER_SHIFT | MODIFIER_CTRL, 'G', 3, 3 },
        { 3, ACTION_KEY, 0, 'J', 0xFF, 10 },
        { 4, ACTION_MOUSE_BUTTON, 0, 2, 0xFF, 0 },
        { 5, ACTION_WHEEL, 0, 1, 0xFF, 0 },
    };
    for (const Stored& s : stored) {
        const ControlRecord& c = saved.controls[CONTROL_BUTTON + s.button];
        EXPECT_EQ(s.type, c.ActionType) << "button " << s.button;
        EXPECT_EQ(s.modifiers, c.modifiers) << "button " << s.button;
        EXPECT_EQ(s.key, c.key) << "button " << s.button;
        EXPECT_EQ(s.count, c.repeatCount) << "button " << s.button;
        EXPECT_EQ(s.interval, c.repeatInterval) << "button " << s.button;
        EXPECT_EQ(0u, c.exclusive) << "button " << s.button;
    }

    // The recorder in front: the helper selects its record, and the engine
    // injects what was assigned there (the dialog, no longer active, takes
    // no reports).
    ASSERT_TRUE(ClickWindow(recorder.Window()));
    using inject_test::DescribeAll;
    EXPECT_EQ("+Shift +Ctrl +G -G +G -G +G -G -Shift -Ctrl", DescribeAll(TapUntilInjected(2, 10)))
        << "three taps of G with Shift and Ctrl down around them, up 500 ms after the last";

    // J held: every hold's events checked, its times from the first hold
    // whose gaps fit (a loaded machine stretches a whole hold's repeats).
    std::string late;
    for (int hold = 1; hold <= inject_test::kTimedHolds; hold++) {
        size_t mark = recorder.HookCount();
        SendVirtualState(controller, 0, 0, 1u << 3);
        ASSERT_TRUE(recorder.WaitFor([&](const std::vector<inject_test::RecordedEvent>& all) {
            return KeyEvents(std::vector<inject_test::RecordedEvent>(all.begin() + std::min(mark, all.size()),
                                                                     all.end()), 'J') >= 6;
        }, 5000)) << "J does not repeat while the button is held";
        SendVirtualState(controller, 0, 0, 0);
        std::vector<inject_test::RecordedEvent> held = SettledAfter(mark, 8);
        std::string text = DescribeAll(held);
        size_t firstUp = 0;
        while (firstUp < held.size() && !held[firstUp].KeyUp())
            firstUp++;
        ASSERT_GE(firstUp, 6u) << text;
        for (size_t i = 0; i < firstUp; i++)
            EXPECT_EQ("+J", inject_test::Describe(held[i])) << text;
        ASSERT_EQ(firstUp + 2, held.size()) << "the repeat ends, then the release goes up: " << text;
        EXPECT_EQ("-J", inject_test::Describe(held[firstUp + 1])) << text;
        std::vector<double> gaps = inject_test::KeyDownGaps(held, 'J');
        bool fits = std::fabs(inject_test::Median(gaps) - 100) <= 15;
        for (double g : gaps)
            fits = fits && std::fabs(g - 100) <= 50;
        if (fits || hold == inject_test::kTimedHolds) {
            EXPECT_NEAR(100, inject_test::Median(gaps), 15) << "the median repeat of J" << late;
            for (double g : gaps)
                EXPECT_NEAR(100, g, 50) << "a repeat of J" << late;
            break;
        }
        late += inject_test::GapsText(hold, gaps);
    }

    EXPECT_EQ("R down R up", DescribeAll(TapUntilInjected(4, 2)));
    EXPECT_EQ("wheel-120", DescribeAll(TapUntilInjected(5, 1)));
}

}  // namespace
