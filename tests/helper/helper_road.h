// The whole road with the real helper: the helper (shipped build) starts the
// engine's test twin from its folder, a virtual controller is plugged, test
// programs come to the front in turn, and a low-level hook in another process
// sees what the engine injects.
#ifndef KESTRIN_TESTS_HELPER_ROAD_H
#define KESTRIN_TESTS_HELPER_ROAD_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_test_support.h"
#include "kestrin_types.h"
#include "reader_fence.h"
#include "recorder_log.h"
#include "vcontroller.h"

namespace helper_test {

class HelperRoad : public ::testing::Test {
protected:
    static const uint16_t kType = 3;

    HelperRoad() : setup(HelperSetup::SHIPPED, L"Kestrin Road Folder", TwinFolder() + L"\\KestrinEngine.exe") {}

    // Records first, then everything starts: the hook, the controller (of
    // the type given), the programs, the helper and (started by the helper)
    // the engine.
    void StartRoad(const std::vector<RecordSpec>& records, uint16_t type = kType)
    {
        InitMessages();
        type_ = type;
        ASSERT_TRUE(WritePrefs(records));
        ASSERT_TRUE(recorder.Start(20000, true)) << "KeyRecorder did not start";
        controller = CreateVirtualController(type, "helper-road-1");
        ASSERT_NE(controller, nullptr);
        ASSERT_EQ(PlugVirtualController(controller, 1), 1);
        ASSERT_TRUE(alpha.Start(setup.folder, L"FrontAppAlpha.exe", L"alpha"));
        ASSERT_TRUE(bravo.Start(setup.folder, L"FrontAppBravo.exe", L"bravo"));
        ASSERT_TRUE(neutral.Start(setup.folder, L"FrontAppNeutral.exe", L"neutral"));
        ASSERT_NE(setup.StartHelper(), nullptr);
        ASSERT_EQ(WaitVirtualControllerOpened(controller, 1, 20000), 1) << "the engine did not open the controller";
        ASSERT_NE(WaitForWindow(L"VLQ Kestrin Engine", L"VLQ Kestrin Engine", 5000), nullptr);
        // The first report after the engine opened the device is its baseline.
        SendVirtualState(controller, 0, 0, 0);
    }

    void TearDown() override
    {
        if (controller)
            DestroyVirtualController(controller);
        recorder.Stop();
    }

    // One press and release of button 0 to 14 (ControlCode 60 + button); the
    // key events the hook saw for it ("" when none came within the wait).
    std::string PressAndRelease(int button, DWORD waitMs = 1500)
    {
        return PressAndReleaseOn(controller, button, waitMs);
    }
    // The same on another controller.
    std::string PressAndReleaseOn(VirtualController* on, int button, DWORD waitMs = 1500)
    {
        size_t from = recorder.HookEvents().size();
        SendVirtualState(on, 0, 0, (uint16_t)(1u << button));
        SendVirtualState(on, 0, 0, 0);
        // Dispatching meanwhile: a callback registration of this process
        // receives its notifications on this thread.
        PumpUntil([&] { return recorder.HookEvents().size() >= from + 2; }, waitMs);
        std::vector<inject_test::RecordedEvent> events = recorder.HookEvents(from);
        return inject_test::DescribeAll(events);
    }

    // One press and release of the button, then a fence through the helper
    // (ktest::FenceThroughHelper): every key and notification the press and
    // the release gave has come; the keys.
    std::string PressAndReleaseBehindFence(int button)
    {
        size_t from = recorder.HookEvents().size();
        SendVirtualState(controller, 0, 0, (uint16_t)(1u << button));
        SendVirtualState(controller, 0, 0, 0);
        uint16_t buttons = 0;
        std::string failure = ktest::FenceThroughHelper(setup.HelperWindow(), FindEngineWindowW(), controller, 0, 0,
                                                        &buttons, MakeSdkDeviceKey(type_, 1));
        EXPECT_EQ("", failure);
        if (buttons != 0)
            SendVirtualState(controller, 0, 0, 0);
        return inject_test::DescribeAll(recorder.HookEvents(from));
    }

    // Brings the program to the front and presses the button until the keys
    // are the expected ones (the selection reaches the engine within a tick
    // or two); every other answer than `before` or `expected` is a fault.
    void ExpectKeysAfterToFront(FrontProgram& program, int button, const std::string& before,
                                const std::string& expected)
    {
        ExpectKeysAfterToFront(program, button, std::vector<std::string>{ before }, expected);
    }
    void ExpectKeysAfterToFront(FrontProgram& program, int button, const std::vector<std::string>& before,
                                const std::string& expected)
    {
        ASSERT_TRUE(program.ToFront());
        std::vector<std::string> seen;
        bool reached = PumpUntil([&] {
            std::string keys = PressAndRelease(button);
            seen.push_back(keys);
            return keys == expected;
        }, 8000);
        std::string all;
        for (const std::string& s : seen)
            all += "[" + s + "] ";
        EXPECT_TRUE(reached) << "keys seen: " << all;
        for (const std::string& s : seen) {
            bool earlier = false;
            for (const std::string& b : before)
                earlier = earlier || s == b;
            EXPECT_TRUE(earlier || s == expected) << "keys seen: " << all;
        }
    }

    // Presses and releases button 0 until a press and then a release made
    // after the call have reached the client: the engine notifies only the
    // client it has been handed the device for, so the hand-over (a tick or
    // two after the client came to the front) is then done.  statuses gives
    // the pressed bit of every event the client received so far, in order;
    // those from before the call (the client may have been in front earlier)
    // do not count.
    bool PressUntilHandedOver(const std::function<std::vector<int>()>& statuses)
    {
        const size_t from = statuses().size();
        auto handed = [&] {
            std::vector<int> s = statuses();
            bool pressed = false;
            for (size_t i = from; i < s.size(); i++) {
                if (s[i] == 1)
                    pressed = true;
                else if (pressed && s[i] == 0)
                    return true;
            }
            return false;
        };
        return WaitUntil([&] {
            if (handed())
                return true;
            PressAndRelease(0, 300);
            return handed();
        }, 8000);
    }

    HelperSetup setup;
    inject_test::KeyRecorder recorder;
    VirtualController* controller = nullptr;
    FrontProgram alpha, bravo, neutral;

private:
    uint16_t type_ = kType;
};

}  // namespace helper_test

#endif
