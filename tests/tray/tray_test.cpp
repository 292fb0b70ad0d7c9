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

    // The first default record is the selection, in force behind the fence;
    // the engine's answers (and the check marks) were posted to the helper
    // before the click below.
    ASSERT_TRUE(EngineFence(max2));
    ASSERT_TRUE(EngineFence(sprint));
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
    EXPECT_TRUE(EngineFence(max2)) << "the choice did not reach the engine";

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
    ktest::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}

namespace {

// The menu's item with that text; fails the test when there is none.
const MenuItem& ItemOf(const OpenedMenu& menu, const std::string& text)
{
    static const MenuItem none;
    const MenuItem* item = menu.Find(text);
    EXPECT_NE(nullptr, item) << text << " is not in " << menu.Summary();
    return item != nullptr ? *item : none;
}

}  // namespace

// While the menu is open, a controller arrives: the rebuild it asks for
// waits until the menu has closed (the open menu keeps its items), and then
// it is made, with the choice the user made in the old menu kept.
TEST_F(TrayMenu, a_rebuild_asked_for_while_the_menu_is_open_is_made_when_it_closes_and_keeps_the_choice)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "defer-3-1");
    ASSERT_NE(nullptr, max2);
    ASSERT_TRUE(EngineFence(max2));
    EXPECT_EQ("+A -A", TapButton(max2, 0));

    OpenedMenu menu = OpenMenuByClick();
    ASSERT_EQ(5u, menu.items.size()) << menu.Summary();
    size_t opened = menu.position;
    VirtualController* sprint = Plug(1, "defer-1-1");
    ASSERT_NE(nullptr, sprint);
    // The helper has handled the arrival while its menu is open.
    ASSERT_FALSE(WaitForIcon(IDI_TRAY_TWO_CONTROLLERS, opened).kind.empty()) << log.Dump(opened);
    EXPECT_TRUE(log.Kind("menu-closed", opened).empty()) << "the menu closed by itself" << log.Dump(opened);

    ChooseWithKeys(menu, "Bravo");
    TrayEvent closed = WaitMenuClosedLine(opened);
    ASSERT_FALSE(closed.kind.empty()) << log.Dump(opened);
    EXPECT_EQ((unsigned long)ItemOf(menu, "Bravo").id, closed.Number("chosen"));
    EXPECT_EQ(1ul, closed.Number("intact")) << "the open menu was rebuilt under the user's eyes";
    EXPECT_TRUE(WaitMenuClosed());
    EXPECT_TRUE(EngineFence(max2)) << "the choice did not reach the engine";

    EXPECT_EQ("+B -B", TapButton(max2, 0)) << "the choice in the open menu was lost to the rebuild";
    EXPECT_EQ("+S -S", TapButton(sprint, 0)) << "the rebuild was skipped: nothing selected for the new controller";

    OpenedMenu again = OpenMenuByClick();
    EXPECT_EQ("KestrinSprint #1|Sprint default*|-|KestrinMAX v.2 #1|Alpha|Bravo*|-|" +
              LibraryText(IDS_MENU_CONFIGURE), again.Summary());
    ktest::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}

TEST_F(TrayMenu, a_rebuild_waiting_for_a_menu_closed_without_a_choice_is_made_too)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "escape-3-1");
    ASSERT_NE(nullptr, max2);
    ASSERT_TRUE(EngineFence(max2));
    EXPECT_EQ("+A -A", TapButton(max2, 0));

    OpenedMenu menu = OpenMenuByClick();
    size_t opened = menu.position;
    VirtualController* sprint = Plug(1, "escape-1-1");
    ASSERT_NE(nullptr, sprint);
    ASSERT_FALSE(WaitForIcon(IDI_TRAY_TWO_CONTROLLERS, opened).kind.empty()) << log.Dump(opened);
    ktest::PressKey(VK_ESCAPE);
    TrayEvent closed = WaitMenuClosedLine(opened);
    ASSERT_FALSE(closed.kind.empty()) << log.Dump(opened);
    EXPECT_EQ(0ul, closed.Number("chosen"));
    EXPECT_EQ(1ul, closed.Number("intact"));
    EXPECT_TRUE(WaitMenuClosed());
    EXPECT_TRUE(EngineFence(max2)) << "the choice did not reach the engine";

    EXPECT_EQ("+S -S", TapButton(sprint, 0));
    EXPECT_EQ("+A -A", TapButton(max2, 0));
    OpenedMenu again = OpenMenuByClick();
    EXPECT_EQ("KestrinSprint #1|Sprint default*|-|KestrinMAX v.2 #1|Alpha*|Bravo|-|" +
              LibraryText(IDS_MENU_CONFIGURE), again.Summary());
    ktest::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}

TEST_F(TrayMenu, with_no_controller_it_holds_only_the_configuration_item)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll(false));
    OpenedMenu menu = OpenMenuByClick();
    ASSERT_EQ(1u, menu.items.size()) << menu.Summary();
    EXPECT_EQ(30u, menu.items[0].id);
    EXPECT_EQ("owner", menu.items[0].kind);
    ktest::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}

// ---- the configuration item ----

struct ControlPanelCase {
    const char* name;
    bool nineX;   // the helper is told it runs on the 9x family
};

class TrayConfiguration : public TrayFixture, public ::testing::WithParamInterface<ControlPanelCase> {};

TEST_P(TrayConfiguration, the_item_starts_control_panel_with_the_applet)
{
    if (GetParam().nineX) {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\KestrinHelper.exe",
                                                 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        const wchar_t version[] = L"win98";
        RegSetValueExW(key, L"Version", 0, REG_SZ, (const BYTE*)version, sizeof version);
        RegCloseKey(key);
    }
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll(false));
    OpenedMenu menu = OpenMenuByClick();
    size_t from = menu.position;
    ChooseWithKeys(menu, LibraryText(IDS_MENU_CONFIGURE));
    TrayEvent start = log.WaitForEvent("start", from, [](const TrayEvent&) { return true; }, 5000);
    ASSERT_FALSE(start.kind.empty()) << log.Dump(from);

    WCHAR folder[MAX_PATH];
    if (GetParam().nineX)
        GetWindowsDirectoryW(folder, MAX_PATH);
    else
        GetSystemDirectoryW(folder, MAX_PATH);
    char narrow[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, narrow, sizeof narrow, nullptr, nullptr);
    std::string expected = GetParam().nineX ? std::string(narrow) + "\\control.exe VelmoraKestrin.cpl"
                                            : "\"" + std::string(narrow) + "\\control.exe\" velmorakestrin";
    EXPECT_EQ(expected, start.Text("command"));
    // Wine keeps control.exe in the system folder only, where the 9x
    // family's command line does not look.
    if (!GetParam().nineX) {
        EXPECT_EQ(1ul, start.Number("result")) << "Control Panel did not start";
    }

    // Built once, the same the second time.
    menu = OpenMenuByClick();
    from = menu.position;
    ChooseWithKeys(menu, LibraryText(IDS_MENU_CONFIGURE));
    TrayEvent second = log.WaitForEvent("start", from, [](const TrayEvent&) { return true; }, 5000);
    EXPECT_EQ(expected, second.Text("command"));
}

INSTANTIATE_TEST_SUITE_P(Platforms, TrayConfiguration,
                         ::testing::Values(ControlPanelCase{ "nt", false }, ControlPanelCase{ "win9x", true }),
                         [](const ::testing::TestParamInfo<ControlPanelCase>& info) { return std::string(info.param.name); });

// ---- window commands ----

class TrayCommands : public TrayFixture {};

TEST_F(TrayCommands, help_and_configuration_open_what_they_name_and_end_stops_only_the_helper)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll(false));
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    char narrow[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, system, -1, narrow, sizeof narrow, nullptr, nullptr);

    size_t from = log.Size();
    PostMessageW(helperWindow, WM_COMMAND, MAKEWPARAM(10, 0), 0);
    TrayEvent help = log.WaitForEvent("open", from, [](const TrayEvent&) { return true; }, 5000);
    ASSERT_FALSE(help.kind.empty()) << log.Dump(from);
    EXPECT_EQ("VelmoraKestrin.hlp", help.Text("file"));
    EXPECT_EQ(std::string(narrow) + "\\VelmoraKestrin.hlp", help.Text("folder"));

    PostMessageW(helperWindow, WM_COMMAND, MAKEWPARAM(30, 0), 0);
    TrayEvent start = log.WaitForEvent("start", from, [](const TrayEvent&) { return true; }, 5000);
    EXPECT_EQ("\"" + std::string(narrow) + "\\control.exe\" velmorakestrin", start.Text("command"));

    // Ids that name no entry select nothing and change nothing.
    PostMessageW(helperWindow, WM_COMMAND, MAKEWPARAM(40, 0), 0);
    PostMessageW(helperWindow, WM_COMMAND, MAKEWPARAM(5, 0), 0);

    HWND engine = helper_test::FindEngineWindowW();
    ASSERT_NE(nullptr, engine);
    PostMessageW(helperWindow, WM_COMMAND, MAKEWPARAM(20, 0), 0);
    DWORD code = 99;
    ASSERT_TRUE(helper.WaitExit(10000, &code)) << "the helper did not end";
    EXPECT_EQ(0u, code);
    // Its icon went with it; the engine was not told.
    std::vector<TrayEvent> icons = log.Kind("icon", from);
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ("delete", icons.back().Text("action"));
    EXPECT_TRUE(WaitUntil([] { return TrayIconWindows().empty(); }, 5000));
    EXPECT_TRUE(IsWindow(engine));
    EXPECT_NE(0u, EngineProcessId());
    helperWindow = nullptr;
}

// ---- the tooltip ----

class TrayTooltip : public TrayFixture {};

TEST_F(TrayTooltip, names_the_program_in_front)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "tip-3-1");
    ASSERT_NE(nullptr, max2);
    helper_test::FrontProgram notepad;
    ASSERT_TRUE(notepad.Start(folder, L"NOTEPAD.EXE", L"notes"));
    size_t from = log.Size();
    ASSERT_TRUE(notepad.ToFront());
    std::string expected = "Notepad.exe" + LibraryText(IDS_TOOLTIP_APP_SUFFIX);
    TrayEvent tip = log.WaitForEvent("icon", from, [&](const TrayEvent& e) { return e.Text("tip") == expected; },
                                     10000);
    EXPECT_FALSE(tip.kind.empty()) << log.Dump(from);
    EXPECT_EQ((unsigned long)IDI_TRAY_ONE_CONTROLLER, tip.Number("icon"));
    EXPECT_TRUE(EngineFence(max2)) << "the selection for the program in front did not reach the engine";
    // The program's own record is the selection now, and the only entry of
    // its device: it pushed the default records out.
    EXPECT_EQ("+N -N", TapButton(max2, 0));
    OpenedMenu menu = OpenMenuByMessage();
    EXPECT_EQ("KestrinMAX v.2 #1|Notes*|-|" + LibraryText(IDS_MENU_CONFIGURE), menu.Summary());
    ktest::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitMenuClosed());
}

TEST_F(TrayTooltip, texts_longer_than_the_tray_holds_are_cut)
{
    UseResourceLibrary(helper_test::TestBinFolder() + L"\\tray-long-texts\\VelmoraKestrinResources.dll");
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    std::vector<TrayEvent> icons = log.Kind("icon");
    ASSERT_GE(icons.size(), 3u) << log.Dump();

    const std::string start = LibraryText(IDS_TOOLTIP_START);
    const std::string noEngine = LibraryText(IDS_TOOLTIP_NO_ENGINE);
    const std::string noDevice = LibraryText(IDS_TOOLTIP_NO_DEVICE);
    ASSERT_EQ(70u, start.size());
    ASSERT_EQ(64u, noEngine.size());
    ASSERT_EQ(66u, noDevice.size());
    EXPECT_EQ(start.substr(0, 60) + "...", icons[0].Text("tip"));
    EXPECT_EQ(noEngine.substr(0, 60) + "...", icons[1].Text("tip"));
    EXPECT_EQ(noDevice.substr(0, 60) + "...", WaitForIcon(IDI_TRAY_NO_CONTROLLER, 0).Text("tip"));

    // The name in front is cut to 31 characters, the name and the text after
    // it to 63, without dots.
    VirtualController* max2 = Plug(3, "long-3-1");
    ASSERT_NE(nullptr, max2);
    helper_test::FrontProgram program;
    ASSERT_TRUE(program.Start(folder, L"AnApplicationWithAVeryLongFileName.exe", L"long"));
    size_t from = log.Size();
    ASSERT_TRUE(program.ToFront());
    std::string expected = ("Anapplicationwithaverylongfilen" + LibraryText(IDS_TOOLTIP_APP_SUFFIX)).substr(0, 63);
    TrayEvent tip = log.WaitForEvent("icon", from, [&](const TrayEvent& e) { return e.Text("tip") == expected; },
                                     10000);
    EXPECT_FALSE(tip.kind.empty()) << "expected " << expected << log.Dump(from);
}

// ---- the balloon ----

class TrayBalloon : public TrayFixture {};

TEST_F(TrayBalloon, a_settings_step_shows_the_chosen_record_in_a_balloon)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "balloon-3-1");
    ASSERT_NE(nullptr, max2);
    ASSERT_TRUE(EngineFence(max2));
    EXPECT_EQ("+A -A", TapButton(max2, 0));

    size_t from = log.Size();
    EXPECT_EQ("", TapButton(max2, 1));   // the step itself injects nothing
    TrayEvent balloon = log.WaitForEvent("balloon", from, [](const TrayEvent&) { return true; }, 5000);
    ASSERT_FALSE(balloon.kind.empty()) << log.Dump(from);
    EXPECT_EQ("Bravo", balloon.Text("text"));
    EXPECT_EQ("", balloon.Text("title"));
    EXPECT_EQ(15000ul, balloon.Number("timeout"));
    EXPECT_EQ((unsigned long)NIF_INFO, balloon.Number("flags"));
    EXPECT_EQ(1ul, balloon.Number("result"));
    EXPECT_TRUE(EngineFence(max2)) << "the step's selection did not reach the engine";
    // Wine's notification area shows it.
    EXPECT_TRUE(WaitUntil([] { return VisibleBalloon() != nullptr; }, 5000)) << "no balloon on the screen";
    SaveScreenBmp(ArtifactFolder() + L"\\tray-balloon.bmp");
    EXPECT_EQ("+B -B", TapButton(max2, 0));

    // The group wraps to its first entry.
    from = log.Size();
    EXPECT_EQ("", TapButton(max2, 1));
    balloon = log.WaitForEvent("balloon", from, [](const TrayEvent&) { return true; }, 5000);
    EXPECT_EQ("Alpha", balloon.Text("text")) << log.Dump(from);
    EXPECT_TRUE(EngineFence(max2)) << "the step's selection did not reach the engine";
    EXPECT_EQ("+A -A", TapButton(max2, 0));
}

// ---- hiding ----

class TrayHiding : public TrayFixture {};

TEST_F(TrayHiding, hide_tray_icon_takes_effect_at_the_next_reload_and_selections_go_on)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_EQ(1u, TrayIconWindows().size());

    struct Step { const char* what; bool set; DWORD value; bool hidden; };
    const Step steps[] = {
        { "1 hides", true, 1, true },
        { "2 shows", true, 2, false },
        { "1 again", true, 1, true },
        { "deleted shows", false, 0, false },
        { "1 once more", true, 1, true },
        { "0 shows", true, 0, false },
    };
    VirtualController* max2 = nullptr;
    for (const Step& step : steps) {
        if (step.set) {
            ASSERT_TRUE(helper_test::SetInstallDword(L"Hide Tray Icon", step.value));
        } else {
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0,
                                                   KEY_SET_VALUE, &key));
            RegDeleteValueW(key, L"Hide Tray Icon");
            RegCloseKey(key);
        }
        size_t from = log.Size();
        ASSERT_NE(-1, Reload()) << step.what;
        if (step.hidden) {
            TrayEvent deleted = log.WaitForEvent("icon", from, [](const TrayEvent& e) {
                return e.Text("action") == "delete"; }, 5000);
            EXPECT_FALSE(deleted.kind.empty()) << step.what << log.Dump(from);
            EXPECT_TRUE(WaitUntil([] { return TrayIconWindows().empty(); }, 5000)) << step.what;
        } else {
            TrayEvent added = log.WaitForEvent("icon", from, [](const TrayEvent& e) {
                return e.Text("action") == "add"; }, 5000);
            ASSERT_FALSE(added.kind.empty()) << step.what << log.Dump(from);
            // An empty tooltip until the next update.
            EXPECT_TRUE(added.Has("tip")) << step.what;
            EXPECT_EQ("", added.Text("tip")) << step.what;
            EXPECT_TRUE(WaitUntil([] { return TrayIconWindows().size() == 1; }, 5000)) << step.what;
        }
        if (max2 == nullptr && step.hidden) {
            // While hidden, a controller comes: nothing reaches the tray, but
            // the menu is built and the selection made.
            size_t before = log.Size();
            max2 = Plug(3, "hide-3-1");
            ASSERT_NE(nullptr, max2);
            ASSERT_TRUE(EngineFence(max2));
            EXPECT_EQ("+A -A", TapButton(max2, 0));
            EXPECT_EQ(before, log.Size()) << log.Dump(before);
        }
    }
    EXPECT_TRUE(WaitTrayShows(IDI_TRAY_ONE_CONTROLLER));
}

TEST_F(TrayHiding, in_an_oem_installation_the_icon_never_shows)
{
    ASSERT_TRUE(helper_test::SetInstallDword(L"OEMSetup", 1));
    ASSERT_TRUE(helper_test::SetInstallDword(L"Hide Tray Icon", 0));
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll(true, false));
    VirtualController* max2 = Plug(3, "oem-3-1");
    ASSERT_NE(nullptr, max2);
    ASSERT_TRUE(EngineFence(max2));
    EXPECT_EQ("+A -A", TapButton(max2, 0));
    ASSERT_NE(-1, Reload());
    // The reload returns before the helper has answered the engine's new
    // device list: the fence waits for the selection that answer brings.
    ASSERT_TRUE(EngineFence(max2));
    EXPECT_EQ("+A -A", TapButton(max2, 0));
    // Hidden from the start: the only call to the tray removes an icon that
    // was never added; the tray shows none.
    for (const TrayEvent& e : log.Kind("icon"))
        EXPECT_EQ("delete", e.Text("action")) << log.Dump();
    EXPECT_TRUE(log.Kind("balloon").empty());
    EXPECT_TRUE(TrayIconWindows().empty());
}

// ---- the engine's state ----

TEST_F(TrayIcon, a_missing_engine_changes_the_tooltip_and_after_a_selection_the_icon)
{
    WriteRecords(ChoosingRecords());
    ASSERT_NO_FATAL_FAILURE(StartAll());
    VirtualController* max2 = Plug(3, "gone-3-1");
    ASSERT_NE(nullptr, max2);
    ASSERT_FALSE(WaitForIcon(IDI_TRAY_ONE_CONTROLLER, 0).kind.empty()) << log.Dump();
    helper_test::FrontProgram other;
    ASSERT_TRUE(other.Start(folder, L"OtherProgram.exe", L"other"));

    // The engine goes, and the helper cannot start it again: its program is
    // moved away first, so that no tick between the two starts it anew.
    size_t from = log.Size();
    ASSERT_TRUE(MoveFileW(folder.File(L"KestrinEngine.exe").c_str(), folder.File(L"KestrinEngine.off").c_str()));
    ASSERT_TRUE(KillEngine());
    const std::string noEngine = LibraryText(IDS_TOOLTIP_NO_ENGINE);
    auto missing = [&](const TrayEvent& e) { return e.Text("tip") == noEngine; };
    TrayEvent confirmed = log.WaitForEvent("icon", from, missing, 5000);
    ASSERT_FALSE(confirmed.kind.empty()) << log.Dump(from);
    // Still confirmed: the icon of the count stays.
    EXPECT_EQ((unsigned long)IDI_TRAY_ONE_CONTROLLER, confirmed.Number("icon"));

    // A selection (the program in front changed) leaves the engine
    // unconfirmed: one tick changes only the tooltip, the next shows 109.
    from = log.Size();
    ASSERT_TRUE(other.ToFront());
    ASSERT_TRUE(log.WaitFor([&](const std::vector<TrayEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].kind == "icon" && events[i].Number("icon") == IDI_TRAY_ENGINE_UNCONFIRMED)
                return true;
        return false;
    }, 10000)) << log.Dump(from);
    std::vector<TrayEvent> after = log.Kind("icon", from);
    size_t first = 0;
    while (first < after.size() && after[first].Number("icon") == IDI_TRAY_ONE_CONTROLLER)
        first++;
    ASSERT_LT(first + 1, after.size()) << log.Dump(from);
    EXPECT_EQ(0ul, after[first].Number("icon")) << log.Dump(from);
    EXPECT_EQ(noEngine, after[first].Text("tip"));
    EXPECT_EQ((unsigned long)IDI_TRAY_ENGINE_UNCONFIRMED, after[first + 1].Number("icon")) << log.Dump(from);
    EXPECT_TRUE(WaitTrayShows(IDI_TRAY_ENGINE_UNCONFIRMED));

    // The engine can be started again: it reads the controller, and the
    // count icon comes back.
    from = log.Size();
    ASSERT_TRUE(MoveFileW(folder.File(L"KestrinEngine.off").c_str(), folder.File(L"KestrinEngine.exe").c_str()));
    EXPECT_FALSE(WaitForIcon(IDI_TRAY_ONE_CONTROLLER, from, 20000).kind.empty()) << log.Dump(from);
    EXPECT_TRUE(WaitTrayShows(IDI_TRAY_ONE_CONTROLLER));
}
