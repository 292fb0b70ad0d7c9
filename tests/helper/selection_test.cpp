// Foreground tracking and per-device selection across processes: the helper
// (shipped build) beside the engine stand-in, test programs with different
// executable names brought to the front in turn.
#include <gtest/gtest.h>

#include "helper_fixture.h"

using namespace helper_test;

class ForegroundSelection : public HelperFixture {
protected:
    void SetUp() override
    {
        InitMessages();
        ASSERT_TRUE(WritePrefs({
            { 2, 0, L"Alpha one", L"FrontAppAlpha.exe" },    // 0
            { 2, 0, L"Default", L"*" },                       // 1
            { 2, 0, L"Alpha two", L"frontappalpha" },         // 2
            { 2, 2, L"Bravo second unit", L"FrontAppBravo.exe" },  // 3
            { 2, 16, L"Alpha disabled", L"FrontAppAlpha.exe" },    // 4
            { 1, 0, L"", L"" },                               // 5: unnamed default
        }));
    }
};

TEST_F(ForegroundSelection, each_device_gets_the_record_of_the_program_in_front_first_match_wins)
{
    StartAll();
    auto s = ToFront(alpha, 4);
    ExpectSelectedTwice(s, kMax1, Record(0));       // first Alpha record in list order
    ExpectSelectedTwice(s, kMax2, Record(0));
    ExpectSelectedTwice(s, kSprint1, Record(5));    // no Alpha record: the default
    ExpectSelectedTwice(s, kMaxV2, Record(PREF_NONE));

    s = ToFront(bravo, 4);
    ExpectSelectedTwice(s, kMax1, Record(1));       // Bravo's record is for unit 2 only
    ExpectSelectedTwice(s, kMax2, Record(3));
    ExpectSelectedTwice(s, kSprint1, Record(5));
    ExpectSelectedTwice(s, kMaxV2, Record(PREF_NONE));

    s = ToFront(alpha, 4);
    ExpectSelectedTwice(s, kMax1, Record(0));
}

TEST_F(ForegroundSelection, in_oem_mode_only_default_records_count)
{
    ASSERT_TRUE(SetInstallDword(L"OEMSetup", 1));
    StartAll();
    auto s = ToFront(alpha, 4);
    ExpectSelectedTwice(s, kMax1, Record(1));
    ExpectSelectedTwice(s, kMax2, Record(1));
    ExpectSelectedTwice(s, kSprint1, Record(5));
    ExpectSelectedTwice(s, kMaxV2, Record(PREF_NONE));
}

TEST_F(ForegroundSelection, the_engine_hears_of_every_change_of_the_process_in_front)
{
    StartAll();
    ToFront(alpha, 4);
    ToFront(bravo, 4);
    std::vector<StandInEvent> configs = setup.log.Named("config");
    ASSERT_GE(configs.size(), 2u);
    EXPECT_EQ(configs[configs.size() - 2].a, alpha.process.Id());
    EXPECT_EQ(configs.back().a, bravo.process.Id());
    EXPECT_EQ(configs.back().b, 0u);
}

// An engine slower to make its window than the helper waits after starting
// it reports its controller as soon as the window is there, before a tick of
// the helper has found that window: the selections for the controller still
// reach the engine, with nothing changed in front.
TEST_F(ForegroundSelection, an_engine_whose_window_comes_late_gets_the_selections_for_the_devices_it_reports_at_once)
{
    setup.Plan({ "delay-window=1200 devices=2:1" });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitFor([](const std::vector<StandInEvent>& events) {
        auto s = SelectionsFrom(events, 0);
        return s.count(kMax1) && s[kMax1].size() >= 2;
    }, 15000)) << setup.log.Dump();
    ASSERT_TRUE(Barrier());
    // No program of records of its own is in front: the default record.
    ExpectSelectedTwice(SelectionsFrom(setup.log.Read(), 0), kMax1, Record(1));
    EXPECT_EQ(setup.log.Count("start"), 1u) << setup.log.Dump();
}

// The engine is restarted while a controller is connected and comes back
// without it: its answer to the next selection says no device is connected,
// and that answer must end the matter instead of selecting for the device
// that is gone again (and again, twice per answer).
TEST_F(ForegroundSelection, a_device_list_of_no_devices_ends_the_selections_for_a_device_gone_meanwhile)
{
    setup.Plan({ "devices=2:1", "" });
    ASSERT_TRUE(alpha.Start(setup.folder, L"FrontAppAlpha.exe", L"alpha"));
    ASSERT_TRUE(bravo.Start(setup.folder, L"FrontAppBravo.exe", L"bravo"));
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitFor([](const std::vector<StandInEvent>& events) {
        auto s = SelectionsFrom(events, 0);
        return s.count(kMax1) && s[kMax1].size() >= 2;
    }, 15000)) << setup.log.Dump();

    HANDLE engine = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, setup.log.Named("start")[0].pid);
    ASSERT_NE(engine, nullptr);
    TerminateProcess(engine, 7);
    WaitForSingleObject(engine, 5000);
    CloseHandle(engine);
    ASSERT_TRUE(setup.log.WaitFor([](const std::vector<StandInEvent>& events) {
        size_t starts = 0;
        for (const auto& e : events) {
            starts += e.name == "start" ? 1 : 0;
            if (starts == 2 && e.name == "heartbeat")
                return true;
        }
        return false;
    }, 15000)) << setup.log.Dump();

    // The engine's first device list, or its answer to the next selection
    // for the device the helper still takes for connected, says it has none:
    // two selections at most, and the helper goes on following the front.
    size_t from = setup.log.Read().size();
    ASSERT_TRUE(alpha.ToFront());
    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].name == "config" && events[i].a == alpha.process.Id())
                return true;
        return false;
    }, 8000)) << setup.log.Dump();
    ASSERT_TRUE(Barrier());
    ASSERT_TRUE(Barrier());
    auto s = SelectionsFrom(setup.log.Read(), from);
    EXPECT_LE(s[kMax1].size(), 2u) << setup.log.Dump();

    // Bringing another program to the front selects for no device now.
    from = setup.log.Read().size();
    ASSERT_TRUE(bravo.ToFront());
    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].name == "config" && events[i].a == bravo.process.Id())
                return true;
        return false;
    }, 8000)) << setup.log.Dump();
    ASSERT_TRUE(Barrier());
    EXPECT_TRUE(SelectionsFrom(setup.log.Read(), from).empty()) << setup.log.Dump();
}

// The engine dies with a controller connected and the helper starts a new
// one, which knows the same controller again without a record: the helper
// must select for it afresh (twice, for the program in front), although the
// old engine never said the device was gone.
TEST_F(ForegroundSelection, a_restarted_engine_gets_the_selection_of_the_program_in_front_for_its_devices)
{
    setup.Plan({ "devices=2:1", "devices=2:1" });
    ASSERT_TRUE(alpha.Start(setup.folder, L"FrontAppAlpha.exe", L"alpha"));
    ASSERT_TRUE(bravo.Start(setup.folder, L"FrontAppBravo.exe", L"bravo"));
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("heartbeat", 1, 15000)) << setup.log.Dump();
    auto s = ToFront(alpha, 1);
    ExpectSelectedTwice(s, kMax1, Record(0));
    if (HasFatalFailure())
        return;

    const DWORD oldEngine = setup.log.Named("start")[0].pid;
    HANDLE engine = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, oldEngine);
    ASSERT_NE(engine, nullptr);
    TerminateProcess(engine, 7);
    ASSERT_EQ(WaitForSingleObject(engine, 5000), WAIT_OBJECT_0);
    CloseHandle(engine);

    // The program in front stays the same: only the new engine's device list
    // can make the helper select.
    auto newEngineSelections = [&](const std::vector<StandInEvent>& events) {
        DWORD newEngine = 0;
        for (const auto& e : events)
            if (e.name == "start" && e.pid != oldEngine)
                newEngine = e.pid;
        std::vector<StandInEvent> own;
        for (const auto& e : events)
            if (newEngine != 0 && e.pid == newEngine)
                own.push_back(e);
        return SelectionsFrom(own, 0);
    };
    bool selected = setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        auto n = newEngineSelections(events);
        return n.count(kMax1) && n[kMax1].size() >= 2;
    }, 15000);
    ASSERT_TRUE(selected) << setup.log.Dump();
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(setup.log.Count("start"), 2u) << setup.log.Dump();
    ExpectSelectedTwice(newEngineSelections(setup.log.Read()), kMax1, Record(0));
}

namespace {

const int kStepForward = 60;    // button 0: settings step forward
const int kStepBackward = 61;   // button 1: settings step backward
const int kPlainKey = 62;       // button 2: a keystroke
const int kOddStep = 63;        // button 3: a settings step with another parameter

std::vector<ControlSpec> StepControls()
{
    return { { kStepForward, ACTION_CYCLE_PREFERENCE, 1, 0 },
             { kStepBackward, ACTION_CYCLE_PREFERENCE, 0xFF, 0 },
             { kPlainKey, ACTION_KEY, 'A', 0 },
             { kOddStep, ACTION_CYCLE_PREFERENCE, 2, 0 } };
}

}  // namespace

class SettingsStep : public ForegroundSelection {
protected:
    void SetUp() override
    {
        InitMessages();
        ASSERT_TRUE(WritePrefs({
            { 2, 0, L"Alpha one", L"FrontAppAlpha.exe", StepControls() },   // 0
            { 2, 0, L"Default", L"*", StepControls() },                     // 1
            { 2, 0, L"Alpha two", L"frontappalpha", StepControls() },       // 2
            { 2, 0, L"Alpha three", L"FRONTAPPALPHA.COM", StepControls() }, // 3
            { 1, 0, L"Sprint", L"*", StepControls() },                      // 4
        }));
        StartAll("devices=2:1,1:1");
    }

    // The engine asks the helper to step, as it does on the press of such a
    // control of the selected record; the selections that follow.
    Selections Step(uint32_t device, unsigned record, int code)
    {
        size_t from = setup.log.Read().size();
        SendMessageW(setup.HelperWindow(), UM_HELPER_ACTION, device, MakeHelperActionParam((uint16_t)record,
                                                                                       (uint16_t)code));
        EXPECT_TRUE(Barrier());
        return SelectionsFrom(setup.log.Read(), from);
    }
};

TEST_F(SettingsStep, steps_forward_and_backward_through_the_devices_entries_and_wraps)
{
    auto s = ToFront(alpha, 2);
    ExpectSelectedTwice(s, kMax1, Record(0));      // the group is records 0, 2, 3
    ExpectSelectedTwice(Step(kMax1, 0, kStepForward), kMax1, Record(2));
    ExpectSelectedTwice(Step(kMax1, 2, kStepForward), kMax1, Record(3));
    ExpectSelectedTwice(Step(kMax1, 3, kStepForward), kMax1, Record(0));   // last -> first
    ExpectSelectedTwice(Step(kMax1, 0, kStepBackward), kMax1, Record(3));  // first -> last
    ExpectSelectedTwice(Step(kMax1, 3, kStepBackward), kMax1, Record(2));
    // A group of one entry selects that entry again.
    ExpectSelectedTwice(Step(kSprint1, 4, kStepForward), kSprint1, Record(4));
}

TEST_F(SettingsStep, the_record_the_engine_reported_current_stays_selected_after_a_rebuild)
{
    ToFront(alpha, 2);
    ExpectSelectedTwice(Step(kMax1, 0, kStepForward), kMax1, Record(2));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Record(1));
    // Back in front: its record marked current wins over the first in list order.
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(2));
}

struct BadStepCase {
    const char* label;
    uint32_t    device;
    unsigned    record;
    int         code;
};

class SettingsStepIgnored : public SettingsStep, public ::testing::WithParamInterface<BadStepCase> {};

TEST_P(SettingsStepIgnored, selects_nothing_and_the_helper_goes_on)
{
    const BadStepCase& c = GetParam();
    ToFront(alpha, 2);
    auto s = Step(c.device, c.record, c.code);
    EXPECT_TRUE(s.empty()) << setup.log.Dump();
    EXPECT_TRUE(setup.helper.Running());
    // The helper still steps on a good request.
    ExpectSelectedTwice(Step(kMax1, 0, kStepForward), kMax1, Record(2));
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsStepIgnored, ::testing::Values(
    BadStepCase{"record_index_beyond_the_records", kMax1, 5, kStepForward},
    BadStepCase{"record_index_0xFFFF", kMax1, 0xFFFF, kStepForward},
    BadStepCase{"control_code_80", kMax1, 0, 80},
    BadStepCase{"control_code_0xFFFF", kMax1, 0, 0xFFFF},
    BadStepCase{"unit_3", 0x00020003, 0, kStepForward},
    BadStepCase{"type_9", 0x00090001, 0, kStepForward},
    BadStepCase{"a_device_not_connected", 0x00030001, 0, kStepForward},
    BadStepCase{"a_keystroke_control", kMax1, 0, kPlainKey},
    BadStepCase{"a_step_of_another_parameter", kMax1, 0, kOddStep}),
    [](const ::testing::TestParamInfo<BadStepCase>& info) { return std::string(info.param.label); });

// ---- reload ----

class PreferenceReload : public ForegroundSelection {
protected:
    void SetUp() override
    {
        InitMessages();
        ASSERT_TRUE(WritePrefs({ { 2, 0, L"First default", L"*" } }));
        StartAll("devices=2:1");
        ASSERT_TRUE(setup.log.WaitFor([](const std::vector<StandInEvent>& events) {
            auto s = SelectionsFrom(events, 0);
            return s.count(kMax1) && s[kMax1].size() >= 2;
        }, 8000)) << setup.log.Dump();
    }
};

TEST_F(PreferenceReload, reaches_the_engine_and_reloads_the_helpers_copy_1000_ms_later)
{
    // The new file moves the default record to index 1.
    ASSERT_TRUE(WritePrefs({ { 2, 0, L"Other", L"Other.exe" }, { 2, 0, L"Second default", L"*" } }));
    size_t from = setup.log.Read().size();
    DWORD sentAt = GetTickCount();
    LRESULT reply = SendMessageW(setup.HelperWindow(), UM_PREFS_CHANGED, 0, 0);
    DWORD took = GetTickCount() - sentAt;
    EXPECT_EQ(reply, 0);
    EXPECT_GE(took, 1000u);
    EXPECT_LE(took, 1600u);

    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        auto s = SelectionsFrom(events, from);
        return s.count(kMax1) && s[kMax1].size() >= 2;
    }, 5000)) << setup.log.Dump();
    std::vector<StandInEvent> events = setup.log.Read();
    const StandInEvent *prefs = nullptr, *request = nullptr;
    for (size_t i = from; i < events.size(); i++) {
        if (events[i].name == "prefs" && !prefs) prefs = &events[i];
        if (events[i].name == "listreq" && !request) request = &events[i];
    }
    ASSERT_NE(prefs, nullptr) << setup.log.Dump();
    ASSERT_NE(request, nullptr) << setup.log.Dump();
    // The engine first, the helper's own reload a second later.
    EXPECT_GE(request->tick - prefs->tick, 1000u - 20);
    EXPECT_LE(request->tick - prefs->tick, 1400u);
    ExpectSelectedTwice(SelectionsFrom(events, from), kMax1, Record(1));
}

TEST_F(PreferenceReload, a_file_that_cannot_be_loaded_is_answered_with_minus_1_and_changes_nothing)
{
    ASSERT_TRUE(DeleteFileW(PrefsFilePath().c_str()));
    size_t from = setup.log.Read().size();
    LRESULT reply = SendMessageW(setup.HelperWindow(), UM_PREFS_CHANGED, 0, 0);
    EXPECT_EQ(reply, -1);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(setup.log.Count("listreq"), 0u) << setup.log.Dump();
    std::vector<StandInEvent> events = setup.log.Read();
    bool passedOn = false;
    for (size_t i = from; i < events.size(); i++)
        passedOn = passedOn || events[i].name == "prefs";
    EXPECT_TRUE(passedOn);

    // The records stay: a second controller gets the old default record.
    static UINT arrive = RegisterWindowMessageW(L"KestrinTest.StandIn.Arrive");
    from = setup.log.Read().size();
    SendMessageW(FindEngineWindowW(), arrive, kMax2, 0);
    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& ev) {
        auto s = SelectionsFrom(ev, from);
        return s.count(kMax2) && s[kMax2].size() >= 2;
    }, 5000)) << setup.log.Dump();
    ExpectSelectedTwice(SelectionsFrom(setup.log.Read(), from), kMax2, Record(0));
}

// ---- bad input to the helper's window ----

struct BadInputCase {
    const char* label;
    const char* message;   // "list", "removed", "command", "tray", "session", "register", "unregister"
    WPARAM      wParam;
    LPARAM      lParam;
};

class HelperBadInput : public ForegroundSelection, public ::testing::WithParamInterface<BadInputCase> {
protected:
    UINT MessageOf(const char* name)
    {
        std::string n = name;
        if (n == "list") return UM_DEVICE_LIST;
        if (n == "removed") return UM_DEVICE_REMOVED;
        if (n == "command") return WM_COMMAND;
        if (n == "tray") return 0x401;
        if (n == "session") return WM_WTSSESSION_CHANGE;
        if (n == "register") return SdkRegisterMsg();
        if (n == "unregister") return SdkUnregisterMsg();
        return 0;
    }
};

TEST_P(HelperBadInput, changes_no_selection_and_the_helper_goes_on)
{
    const BadInputCase& c = GetParam();
    StartAll("devices=2:1,1:1");
    auto s = ToFront(alpha, 2);
    ExpectSelectedTwice(s, kMax1, Record(0));
    ExpectSelectedTwice(s, kSprint1, Record(5));

    size_t from = setup.log.Read().size();
    SendMessageW(setup.HelperWindow(), MessageOf(c.message), c.wParam, c.lParam);
    ASSERT_TRUE(Barrier());
    // Whatever the helper posted meanwhile names the same selections.
    for (const auto& device : SelectionsFrom(setup.log.Read(), from)) {
        for (const Selection& sel : device.second) {
            if (device.first == kMax1) EXPECT_EQ(sel, Record(0)) << setup.log.Dump();
            else if (device.first == kSprint1) EXPECT_EQ(sel, Record(5)) << setup.log.Dump();
            else ADD_FAILURE() << "a selection for device " << std::hex << device.first;
        }
    }
    EXPECT_TRUE(setup.helper.Running());
    // Heartbeats go on and the next program in front is served.
    size_t beats = setup.log.Count("heartbeat");
    EXPECT_TRUE(setup.log.WaitCount("heartbeat", beats + 2, 3000));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Record(1));
}

INSTANTIATE_TEST_SUITE_P(Table, HelperBadInput, ::testing::Values(
    BadInputCase{"device_list_of_type_9", "list", 0x00010000, 0x00090001},
    BadInputCase{"device_list_of_unit_3", "list", 0x00010003, 0x00020003},
    BadInputCase{"device_list_of_unit_0", "list", 0x00010000, 0x00020000},
    BadInputCase{"device_list_with_a_record_beyond_the_list", "list", 0x0002FFF0, 0x00020001},
    BadInputCase{"device_removed_of_type_200", "removed", 0x00010000, 0x00C80001},
    BadInputCase{"device_removed_never_connected", "removed", 0x00010000, 0x00030002},
    BadInputCase{"command_below_the_entries", "command", 39, 0},
    BadInputCase{"command_beyond_the_entries", "command", 40 + 500, 0},
    BadInputCase{"command_0xFFFF", "command", 0xFFFF, 0},
    BadInputCase{"tray_callback_of_another_mouse_message", "tray", 0, WM_MOUSEMOVE},
    BadInputCase{"session_event_7", "session", 7, 0},
    BadInputCase{"registration_of_no_window", "register", 0x00010002, 0x5678},
    BadInputCase{"unregistration_of_no_window", "unregister", 0x00010002, 0x5678},
    BadInputCase{"unregistration_with_the_global_flag", "unregister", 0x80010002, 0x5678}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.label); });
