// The main road across real processes: a preference file written by the
// shared writer, KeyRecorder in front, the stand-in helper, the engine's test
// twin and one virtual controller, selected through the stand-in.
#ifndef KESTRIN_TESTS_ROAD_FIXTURE_H
#define KESTRIN_TESTS_ROAD_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ktestsupport.h"
#include "prefs_fixture.h"
#include "reader_fence.h"
#include "recorder_log.h"
#include "vcontroller.h"

namespace inject_test {

using prefs_fixture::ControlSpec;
using prefs_fixture::RecordSpec;

using prefs_fixture::WritePreferenceFile;

// The system keyboard values as the engine computes them (10 ms units), by
// the engine's own ComputeKeyRepeatValues.
DWORD SystemRepeatDelay();
DWORD SystemRepeatInterval();

class RoadTest : public ::testing::Test {
protected:
    // Records of the preference file; the device is type kType, unit 1.
    virtual std::vector<RecordSpec> Records() = 0;
    // Record selected once everything runs.
    virtual uint32_t FirstSelection() { return 0; }

    void SetUp() override;
    void TearDown() override;

    static const uint16_t kType = 3;   // 15 buttons
    uint32_t DeviceKey(uint16_t unit = 1) const { return ((uint32_t)kType << 16) | unit; }

    // Selects through the stand-in and waits until the engine lists the
    // device with that selection (PREF_NONE for an index it does not have).
    void Select(uint32_t selection, uint16_t unit = 1, uint32_t expected = 0xFFFFFFFFu);
    // Hands the device to the client window through the stand-in and waits
    // until the engine has listed it as handed over twice.
    void HandTo(const ktest::MessageRecorder& client);

    // The controller's state; each call sends one report.
    void SetButtons(uint16_t buttons);
    void Press(int button) { SetButtons((uint16_t)(buttons_ | (1u << button))); }
    void Release(int button) { SetButtons((uint16_t)(buttons_ & ~(1u << button))); }
    void SetRing(int ring);
    void SetJog(uint8_t jog);
    void SendState(int ring, uint8_t jog, uint16_t buttons);
    uint64_t LastSentUs() const { return lastSentUs_; }

    // Hook events from `from` on, waiting until there are `count` of them.
    std::vector<RecordedEvent> EventsAfter(size_t from, size_t count, DWORD timeoutMs = 5000);
    // The same, then behind a reader fence, so that anything more the
    // reports sent so far caused is among them.
    std::vector<RecordedEvent> FencedEventsAfter(size_t from, size_t count);
    // The same once the controller is unplugged, behind an unplug fence.
    std::vector<RecordedEvent> EventsAfterUnplug(size_t from, size_t count);

    // Every report sent so far has been through the reader, and what they
    // queued through the engine thread: the subscriber has a later report
    // (one only the unread bit of the buttons tells apart), and the engine
    // has answered a device-list request posted after it.
    bool ReaderFence() { return ReaderFence(subscriber); }
    // The same through a subscriber of the test's own, in place of the
    // fixture's.
    bool ReaderFence(const ktest::MessageRecorder& subscribed, DWORD engineTimeoutMs = 5000);
    // The unplugged controller's reader has let go of everything it held
    // (the helper was told of the removal after that), and the engine
    // thread has run what it queued.
    bool UnplugFence();

    KeyRecorder recorder;
    ktest::StandInHelper helper;
    // Subscribed to the engine's reports from the start, answering "no
    // handler", so that the reports still run their actions.
    ktest::MessageRecorder subscriber;
    ktest::ChildProcess engine;
    HWND engineWindow = NULL;
    VirtualController* controller = nullptr;

private:
    int ring_ = 0;
    uint8_t jog_ = 0;
    uint16_t buttons_ = 0;
    uint64_t lastSentUs_ = 0;
};

// Counts the tokens of a DescribeAll string.
size_t TokenCount(const std::string& described);

}  // namespace inject_test

#endif
