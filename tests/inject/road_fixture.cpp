#include "road_fixture.h"

#include "engine.h"
#include "kestrin_types.h"
#include "messages.h"
#include "prefs.h"

namespace inject_test {

DWORD SystemRepeatDelay()
{
    ComputeKeyRepeatValues();
    return KeyRepeatDelay;
}

DWORD SystemRepeatInterval()
{
    ComputeKeyRepeatValues();
    return KeyRepeatInterval;
}

size_t TokenCount(const std::string& described)
{
    size_t n = 0;
    bool inToken = false;
    for (size_t i = 0; i < described.size(); i++) {
        // "X1 down", "L up": the button name and its direction are one event.
        bool blank = described[i] == ' ' &&
                     !(described.compare(i, 5, " down") == 0 || described.compare(i, 3, " up") == 0);
        // A token counts at its first character, so "+Shift +A X1 down" gives 3, repeated blanks
        // add nothing and an empty string gives 0.
        if (!blank && !inToken)
            n++;
        inToken = !blank;
    }
    return n;
}

void RoadTest::SetUp()
{
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    ASSERT_TRUE(WritePreferenceFile(Records())) << "the preference file could not be written";
    ASSERT_TRUE(recorder.Start()) << "KeyRecorder did not start";
    ASSERT_TRUE(helper.Start()) << "the stand-in helper did not start";
    engineWindow = ktest::StartEngineTwin(engine);
    ASSERT_NE(nullptr, engineWindow) << "the engine twin did not make its window";

    controller = CreateVirtualController(kType, "road-unit-1");
    ASSERT_NE(nullptr, controller);
    ASSERT_EQ(1, PlugVirtualController(controller, 1));
    ASSERT_EQ(1, WaitVirtualControllerOpened(controller, 1, 10000)) << "the engine did not open the controller";
    // The reader lists the device once it holds its slot; then its first
    // report is the baseline.
    uint32_t key = DeviceKey();
    ASSERT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        for (const ktest::RecordedMessage& r : m)
            if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == key)
                return true;
        return false;
    }, 10000)) << "the engine did not list the controller";
    SendState(0, 0, 0);
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    LRESULT reply = 0;
    ASSERT_TRUE(helper.SendToEngine(g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)subscriber.Window(), &reply));
    ASSERT_EQ(1, reply) << "the engine refused the subscriber";
    Select(FirstSelection());
}

void RoadTest::TearDown()
{
    // Google Test runs TearDown even when an assertion ended SetUp early, so the controller may
    // still be null and the engine may not be running.
    if (controller)
        DestroyVirtualController(controller);
    controller = nullptr;
    if (engine.Running())
        ktest::StopEngine(engine);
    helper.Stop();
    recorder.Stop();
}

void RoadTest::Select(uint32_t selection, uint16_t unit, uint32_t expected)
{
    if (expected == 0xFFFFFFFFu)
        expected = selection;
    ASSERT_TRUE(helper.Sync());
    // Lists received before the request must not count towards the two awaited below.
    helper.Received().Clear();
    ASSERT_TRUE(helper.SelectPreference(selection, ((uint32_t)kType << 16) | unit));
    // Both posts are handled when the second device list arrives.
    uint32_t key = DeviceKey();
    ASSERT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        int lists = 0;
        for (const ktest::RecordedMessage& r : m)
            if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == key &&
                (r.wParam & 0xFFFF) == (expected & 0xFFFF))
                lists++;
        return lists >= 2;
    }, 10000)) << "the engine did not list selection " << expected;
}

void RoadTest::HandTo(const ktest::MessageRecorder& client)
{
    ASSERT_TRUE(helper.Sync());
    helper.Received().Clear();
    ASSERT_TRUE(helper.HandToSdkClient(client.Window(), DeviceKey()));
    ASSERT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        int n = 0;
        for (const ktest::RecordedMessage& r : m)
            if (r.message == UM_DEVICE_LIST && (r.wParam & 0xFFFF) == PREF_SDK)
                n++;
        return n >= 2;
    }, 10000)) << "the engine did not hand the device over";
}

void RoadTest::SendState(int ring, uint8_t jog, uint16_t buttons)
{
    ring_ = ring;
    jog_ = jog;
    buttons_ = buttons;
    // The time is taken before the send, so a delay measured from LastSentUs includes the send
    // itself.
    lastSentUs_ = NowMicroseconds();
    ASSERT_EQ(1, SendVirtualState(controller, ring, jog, buttons)) << "the report reached no reader";
}

void RoadTest::SetButtons(uint16_t buttons) { SendState(ring_, jog_, buttons); }
void RoadTest::SetRing(int ring) { SendState(ring, jog_, buttons_); }
void RoadTest::SetJog(uint8_t jog) { SendState(ring_, jog, buttons_); }

std::vector<RecordedEvent> RoadTest::EventsAfter(size_t from, size_t count, DWORD timeoutMs)
{
    // WaitForCount counts from the recorder's start, hence the sum: from 4 and count 2 wait for 6
    // events. A time-out is not reported, so callers check the size of the result, which can also
    // exceed count.
    recorder.WaitForCount(from + count, timeoutMs);
    return recorder.HookEvents(from);
}

std::vector<RecordedEvent> RoadTest::FencedEventsAfter(size_t from, size_t count)
{
    recorder.WaitForCount(from + count, 5000);
    EXPECT_TRUE(ReaderFence()) << "the reports did not come through";
    return recorder.HookEvents(from);
}

std::vector<RecordedEvent> RoadTest::EventsAfterUnplug(size_t from, size_t count)
{
    recorder.WaitForCount(from + count, 5000);
    EXPECT_TRUE(UnplugFence()) << "the reader did not end";
    return recorder.HookEvents(from);
}

bool RoadTest::ReaderFence(const ktest::MessageRecorder& subscribed, DWORD engineTimeoutMs)
{
    return ktest::ReaderTook(controller, ring_, jog_, &buttons_, MakeSdkDeviceKey(kType, 1), { &subscribed }) == 0 &&
           ktest::EngineFence(helper, 1, engineTimeoutMs);
}

bool RoadTest::UnplugFence()
{
    return helper.Received().WaitForCount(UM_DEVICE_REMOVED, 1, 5000) && ktest::EngineFence(helper, 1);
}

}  // namespace inject_test
