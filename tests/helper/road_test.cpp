// The keys a controller gives follow the program in front, end to end.
#include "helper_road.h"

#include "kestrin_types.h"

using namespace helper_test;

TEST_F(HelperRoad, the_injected_keys_change_with_the_program_in_front)
{
    StartRoad({
        { 3, 0, L"Alpha", L"FrontAppAlpha.exe", { { 60, ACTION_KEY, 'A', 0 } } },
        { 3, 0, L"Bravo", L"FrontAppBravo.exe", { { 60, ACTION_KEY, 'B', 0 } } },
        { 3, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
    });
    if (HasFatalFailure())
        return;
    // At first the device has no record yet, or the default one of the last
    // program started (no record of its own), which is in front.
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    ExpectKeysAfterToFront(bravo, 0, "+A -A", "+B -B");
    ExpectKeysAfterToFront(neutral, 0, "+B -B", "+D -D");
    ExpectKeysAfterToFront(alpha, 0, "+D -D", "+A -A");
}

TEST_F(HelperRoad, a_settings_step_control_moves_the_device_to_the_programs_next_record)
{
    StartRoad({
        { 3, 0, L"Alpha keys", L"FrontAppAlpha.exe",
          { { 60, ACTION_KEY, 'A', 0 }, { 61, ACTION_CYCLE_PREFERENCE, 1, 0 }, { 62, ACTION_CYCLE_PREFERENCE, 0xFF, 0 } } },
        { 3, 0, L"Alpha numbers", L"FrontAppAlpha.exe",
          { { 60, ACTION_KEY, '1', 0 }, { 61, ACTION_CYCLE_PREFERENCE, 1, 0 }, { 62, ACTION_CYCLE_PREFERENCE, 0xFF, 0 } } },
        { 3, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
    });
    if (HasFatalFailure())
        return;
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    // The step goes engine -> helper -> engine; press button 0 until it shows.
    auto stepThenExpect = [&](int stepButton, const std::string& before, const std::string& expected) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(PressAndReleaseBehindFence(stepButton), "");   // a step injects nothing
        std::vector<std::string> seen;
        bool reached = WaitUntil([&] {
            seen.push_back(PressAndRelease(0));
            return seen.back() == expected;
        }, 5000);
        std::string all;
        for (const std::string& s : seen)
            all += "[" + s + "] ";
        EXPECT_TRUE(reached) << all;
        for (const std::string& s : seen)
            EXPECT_TRUE(s == before || s == expected) << all;
    };
    stepThenExpect(1, "+A -A", "+1 -1");   // button 1: forward
    stepThenExpect(1, "+1 -1", "+A -A");   // forward from the last wraps to the first
    stepThenExpect(2, "+A -A", "+1 -1");   // button 2: backward from the first wraps to the last
}

// The engine is killed while the controller is plugged: the engine the helper
// starts instead finds the controller again and, with the same program in
// front, the controller gives that program's keys again.
TEST_F(HelperRoad, after_the_engine_is_killed_the_restarted_engine_plays_the_record_of_the_program_in_front)
{
    StartRoad({
        { 3, 0, L"Alpha", L"FrontAppAlpha.exe", { { 60, ACTION_KEY, 'A', 0 } } },
        { 3, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
    });
    if (HasFatalFailure())
        return;
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    if (HasFailure())
        return;

    HWND oldWindow = FindEngineWindowW();
    ASSERT_NE(oldWindow, nullptr);
    DWORD oldEngine = 0;
    GetWindowThreadProcessId(oldWindow, &oldEngine);
    HANDLE engine = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, oldEngine);
    ASSERT_NE(engine, nullptr);
    TerminateProcess(engine, 7);
    ASSERT_EQ(WaitForSingleObject(engine, 5000), WAIT_OBJECT_0);
    CloseHandle(engine);

    DWORD newEngine = 0;
    ASSERT_TRUE(WaitUntil([&] {
        HWND window = FindEngineWindowW();
        newEngine = 0;
        if (window != nullptr)
            GetWindowThreadProcessId(window, &newEngine);
        return newEngine != 0 && newEngine != oldEngine;
    }, 15000)) << "the helper started no new engine";
    ASSERT_EQ(WaitVirtualControllerOpened(controller, 1, 20000), 1) << "the new engine did not open the controller";
    SendVirtualState(controller, 0, 0, 0);   // the new reader's baseline

    // Nothing changes in front: until the helper selects for the new engine
    // the press gives nothing, then Alpha's key.
    std::vector<std::string> seen;
    bool reached = PumpUntil([&] {
        seen.push_back(PressAndRelease(0));
        return seen.back() == "+A -A";
    }, 15000);
    std::string all;
    for (const std::string& s : seen)
        all += "[" + s + "] ";
    EXPECT_TRUE(reached) << "keys seen: " << all;
    for (const std::string& s : seen)
        EXPECT_TRUE(s == "" || s == "+A -A") << "keys seen: " << all;
}

// A third controller of a type whose two units are connected shares unit 1:
// its arrival leaves unit 1's selection as the helper made it, so the first
// controller and the third both give unit 1's record with nothing changed
// in front.
TEST_F(HelperRoad, a_third_controller_of_a_type_shares_unit_1_and_leaves_its_record_working)
{
    StartRoad({
        { 2, 1, L"Alpha unit 1", L"FrontAppAlpha.exe", { { 60, ACTION_KEY, 'A', 0 } } },
        { 2, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
    }, 2);
    if (HasFatalFailure())
        return;
    VirtualController* second = CreateVirtualController(2, "helper-road-2");
    ASSERT_NE(second, nullptr);
    VirtualController* third = CreateVirtualController(2, "helper-road-3");
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(PlugVirtualController(second, 1), 1);
    ASSERT_EQ(WaitVirtualControllerOpened(second, 1, 20000), 1);
    SendVirtualState(second, 0, 0, 0);   // its reader's baseline

    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    // Unit 2 has no record of Alpha's: the default one.
    std::vector<std::string> seen;
    EXPECT_TRUE(PumpUntil([&] {
        seen.push_back(PressAndReleaseOn(second, 0));
        return seen.back() == "+D -D";
    }, 8000)) << "unit 2 did not get the default record";

    ASSERT_EQ(PlugVirtualController(third, 1), 1);
    ASSERT_EQ(WaitVirtualControllerOpened(third, 1, 20000), 1);
    SendVirtualState(third, 0, 0, 0);
    // The third reader has taken its slot before it reads a report, so by
    // the press its arrival is complete.
    EXPECT_EQ(PressAndReleaseOn(third, 0, 5000), "+A -A") << "the third controller acts through unit 1";
    EXPECT_EQ(PressAndRelease(0, 5000), "+A -A") << "unit 1's first controller still has its record";
    EXPECT_EQ(PressAndReleaseOn(second, 0, 5000), "+D -D") << "unit 2 is as it was";

    DestroyVirtualController(third);
    DestroyVirtualController(second);
}
