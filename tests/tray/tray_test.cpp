// The tray icon, tooltip, balloon and settings menu across real processes:
// the helper's test build starts the engine's test twin from its own folder,
// virtual controllers come and go, the key recorder in front sees what the
// engine injects, and Wine's notification area shows (and is clicked on) what
// the helper gives it.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "helper.h"
#include "kestrin_types.h"
#include "messages.h"
#include "resource_ids.h"
#include "tray_fixture.h"

using namespace tray_test;
using helper_test::ControlSpec;
using helper_test::RecordSpec;
using helper_test::WaitUntil;

namespace {

const int kButton0 = CONTROL_BUTTON_BASE;       // control code of button 0
const int kButton1 = CONTROL_BUTTON_BASE + 1;

// Records of the tests that choose: two default records and a program's
// record of type 3, a default record of type 1.
std::vector<RecordSpec> ChoosingRecords()
{
    return {
        { 3, 0, L"Alpha", L"*", { { kButton0, ACTION_KEY, 'A', 0 }, { kButton1, ACTION_CYCLE_PREFERENCE, 1, 0 } } },
        { 3, 0, L"Bravo", L"", { { kButton0, ACTION_KEY, 'B', 0 }, { kButton1, ACTION_CYCLE_PREFERENCE, 1, 0 } } },
        { 3, 0, L"Notes", L"NOTEPAD", { { kButton0, ACTION_KEY, 'N', 0 } } },
        { 1, 0, L"Sprint default", L"*", { { kButton0, ACTION_KEY, 'S', 0 } } },
    };
}

}  // namespace

// ---- the icon ----

class TrayIcon : public TrayFixture {};

TEST_F(TrayIcon, follows_the_engine_and_the_number_of_controllers)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());

    // Added while the engine was not confirmed yet, with the start tooltip.
    std::vector<TrayEvent> icons = log.Kind("icon");
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ("add", icons[0].Text("action"));
    EXPECT_EQ((unsigned long)IDI_TRAY_ENGINE_UNCONFIRMED, icons[0].Number("icon"));
    EXPECT_EQ(LibraryText(IDS_TOOLTIP_START), icons[0].Text("tip"));
    EXPECT_EQ((unsigned long)UM_TRAY_CALLBACK, icons[0].Number("callback"));
    EXPECT_EQ(1ul, icons[0].Number("result"));
    // The first tick finds no engine: only the tooltip changes, once; while
    // the engine stays unconfirmed, later changes bring the unconfirmed icon.
    ASSERT_GE(icons.size(), 3u) << log.Dump();
    EXPECT_EQ("modify", icons[1].Text("action"));
    EXPECT_EQ(LibraryText(IDS_TOOLTIP_NO_ENGINE), icons[1].Text("tip"));
    EXPECT_EQ(0ul, icons[1].Number("icon"));
    EXPECT_EQ((unsigned long)(NIF_MESSAGE | NIF_TIP), icons[1].Number("flags"));
    for (size_t i = 2; i < icons.size() && icons[i].Number("icon") != IDI_TRAY_NO_CONTROLLER; i++)
        EXPECT_EQ((unsigned long)IDI_TRAY_ENGINE_UNCONFIRMED, icons[i].Number("icon")) << log.Dump();
    // Once the engine answered: the no-controller icon and tooltip.
    TrayEvent none = WaitForIcon(IDI_TRAY_NO_CONTROLLER, 0);
    EXPECT_EQ(LibraryText(IDS_TOOLTIP_NO_DEVICE), none.Text("tip"));
    EXPECT_TRUE(WaitTrayShows(IDI_TRAY_NO_CONTROLLER)) << "the tray does not show the no-controller icon";

    struct Step { uint16_t type; const char* identity; UINT icon; };
    const Step plugged[] = {
        { 3, "tray-3-1", IDI_TRAY_ONE_CONTROLLER },
        { 3, "tray-3-2", IDI_TRAY_TWO_CONTROLLERS },
        { 1, "tray-1-1", IDI_TRAY_THREE_CONTROLLERS },
        { 1, "tray-1-2", IDI_TRAY_FOUR_CONTROLLERS },
        { 2, "tray-2-1", IDI_TRAY_MANY_CONTROLLERS },
        { 2, "tray-2-2", IDI_TRAY_MANY_CONTROLLERS },
    };
    for (const Step& step : plugged) {
        size_t from = log.Size();
        ASSERT_NE(nullptr, Plug(step.type, step.identity));
        TrayEvent e = WaitForIcon(step.icon, from);
        ASSERT_FALSE(e.kind.empty()) << step.identity << ": no icon " << step.icon << log.Dump(from);
        EXPECT_EQ("modify", e.Text("action"));
        EXPECT_TRUE(WaitTrayShows(step.icon)) << step.identity << ": the tray does not show icon " << step.icon;
    }

    const UINT afterUnplug[] = { IDI_TRAY_MANY_CONTROLLERS, IDI_TRAY_FOUR_CONTROLLERS, IDI_TRAY_THREE_CONTROLLERS,
                                 IDI_TRAY_TWO_CONTROLLERS, IDI_TRAY_ONE_CONTROLLER, IDI_TRAY_NO_CONTROLLER };
    for (size_t i = 0; i < controllers.size(); i++) {
        size_t from = log.Size();
        Unplug(controllers[controllers.size() - 1 - i]);
        TrayEvent e = WaitForIcon(afterUnplug[i], from);
        ASSERT_FALSE(e.kind.empty()) << "unplug " << i << ": no icon " << afterUnplug[i] << log.Dump(from);
        if (afterUnplug[i] == IDI_TRAY_NO_CONTROLLER) {
            EXPECT_EQ(LibraryText(IDS_TOOLTIP_NO_DEVICE), e.Text("tip"));
        }
        EXPECT_TRUE(WaitTrayShows(afterUnplug[i])) << "unplug " << i << log.Dump(from);
    }
}

// ---- the menu ----

class TrayMenu : public TrayFixture {};

TEST_F(TrayMenu, lists_each_controllers_entries_with_the_current_one_checked_and_a_choice_changes_the_keys)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "menu-3-1");
    ASSERT_NE(nullptr, max2);
    VirtualController* sprint = Plug(1, "menu-1-1");
    ASSERT_NE(nullptr, sprint);
    ASSERT_FALSE(WaitForIcon(IDI_TRAY_TWO_CONTROLLERS, 0).kind.empty()) << log.Dump();

    // The first default record is the selection; once its key arrives the
    // engine's answer (and the check mark) has reached the helper.
    EXPECT_EQ("+A -A", TapButton(max2, 0));
    EXPECT_EQ("+S -S", TapButton(sprint, 0));

    OpenedMenu menu = OpenMenuByClick();
    ASSERT_EQ(8u, menu.items.size()) << menu.Summary();
    // Slot order: type 1 before type 3.
    const MenuItem& sprintHeader = menu.items[0];
    EXPECT_EQ("owner", sprintHeader.kind);
    EXPECT_EQ("KestrinSprint #1", sprintHeader.text);
    EXPECT_EQ("bold", sprintHeader.font);
    EXPECT_EQ(0u, sprintHeader.id);
    EXPECT_TRUE(sprintHeader.Disabled());
    EXPECT_EQ("Sprint default", menu.items[1].text);
    EXPECT_EQ("string", menu.items[1].kind);
    EXPECT_TRUE(menu.items[1].Checked());
    EXPECT_EQ("separator", menu.items[2].kind);
    EXPECT_EQ("KestrinMAX v.2 #1", menu.items[3].text);
    EXPECT_TRUE(menu.items[3].Disabled());
    EXPECT_EQ("Alpha", menu.items[4].text);
    EXPECT_TRUE(menu.items[4].Checked());
    EXPECT_EQ("Bravo", menu.items[5].text);
    EXPECT_FALSE(menu.items[5].Checked());
    EXPECT_EQ("separator", menu.items[6].kind);
    const MenuItem& configure = menu.items[7];
    EXPECT_EQ("owner", configure.kind);
    EXPECT_EQ((unsigned)30, configure.id);
    EXPECT_EQ((unsigned)IDI_MENU_CONFIGURE, configure.icon);
    EXPECT_EQ("none", configure.font);
    EXPECT_EQ(LibraryText(IDS_MENU_CONFIGURE), configure.text);
    // Entries are numbered from 40 across the devices.
    EXPECT_EQ(40u, menu.items[1].id);
    EXPECT_EQ(41u, menu.items[4].id);
    EXPECT_EQ(42u, menu.items[5].id);

    size_t from = log.Size();
    ChooseWithKeys(menu, "Bravo");
    TrayEvent closed = WaitMenuClosedLine(from);
    ASSERT_FALSE(closed.kind.empty()) << log.Dump(from);
    EXPECT_EQ(42ul, closed.Number("chosen"));
    EXPECT_EQ(1ul, closed.Number("intact"));
    EXPECT_TRUE(WaitMenuClosed());

    EXPECT_EQ("+B -B", TapButton(max2, 0)) << "the engine did not take the choice";
    EXPECT_EQ("+S -S", TapButton(sprint, 0)) << "the other device's selection changed";

    // The next opening shows the choice checked; the picture of it is kept.
    OpenedMenu again = OpenMenuByClick();
    ASSERT_EQ(8u, again.items.size()) << again.Summary();
    EXPECT_FALSE(again.items[4].Checked()) << again.Summary();
    EXPECT_TRUE(again.items[5].Checked()) << again.Summary();
    EXPECT_TRUE(again.items[1].Checked()) << again.Summary();
    std::wstring shot = ArtifactFolder() + L"\\tray-menu.bmp";
    EXPECT_TRUE(SaveScreenBmp(shot));
    PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}
