// A controller handed to an SDK client, across real processes: its control
// events reach the client window as "VLQ.Kestrin.SDK.Notification", and a
// client that hangs holds the engine no longer than the bounded wait.
#include "engine_fixture.h"

#include "prefs.h"

namespace {

class EngineSdk : public EngineProcessTest {
protected:
    void SetUp() override
    {
        EngineProcessTest::SetUp();
        // Without a loaded preference file there are no control events at
        // all; a file without records counts as loaded.
        ASSERT_EQ(BuildPrefsPath(), 1);
        ASSERT_EQ(WriteEmptyPrefsFile(PrefsPath), 1);
        notification = Kestrin_Notification_Msg();
        ASSERT_NE(notification, 0u);
        first.SetReply(notification, KESTRIN_NOTIFY_HANDLED);
        second.SetReply(notification, KESTRIN_NOTIFY_HANDLED);
        ASSERT_TRUE(helper.Start());
        ASSERT_NE(StartEngine(), nullptr);
    }

    // Hands the pad to the client as the helper does and waits for the
    // engine's device list to show it handed.
    void Hand(Pad& pad, ktest::MessageRecorder& client, uint16_t unit = 1)
    {
        uint32_t key = MakeDeviceKey((uint16_t)pad.type, unit);
        // Lists from the from-th recorded message on that show the device.
        auto listed = [&](size_t from, uint32_t selection) {
            return [&, from, selection](const std::vector<ktest::RecordedMessage>& all) {
                for (size_t i = from; i < all.size(); i++)
                    if (all[i].message == UM_DEVICE_LIST && (uint32_t)all[i].lParam == key &&
                        (selection == 0 || DeviceListSelection(all[i].wParam) == selection))
                        return true;
                return false;
            };
        };
        // As the helper does: only a device the engine has listed is handed.
        ASSERT_TRUE(helper.Received().WaitFor(listed(0, 0), WAIT_MS));
        size_t before = helper.Received().Messages().size();
        ASSERT_TRUE(helper.HandToSdkClient(client.Window(), key));
        ASSERT_TRUE(helper.Received().WaitFor(listed(before, PREF_SDK), WAIT_MS));
        ASSERT_TRUE(helper.Sync());
    }

    // Waits for the client's notifications and gives their lParams.
    std::vector<uint32_t> Events(ktest::MessageRecorder& client, size_t count)
    {
        EXPECT_TRUE(client.WaitForCount(notification, count, WAIT_MS));
        std::vector<uint32_t> out;
        for (const ktest::RecordedMessage& m : client.Messages(notification))
            out.push_back((uint32_t)m.lParam);
        return out;
    }

    UINT notification = 0;
    ktest::MessageRecorder first, second;
};

uint32_t Press(uint16_t code)   { return (uint32_t)code << 1 | 1; }
uint32_t Release(uint16_t code) { return (uint32_t)code << 1; }

TEST_F(EngineSdk, a_press_and_release_reach_the_client_with_the_sdk_device_key)
{
    Pad& pad = Plug(DEVICE_TYPE_MAX2, "sdk-max2");
    Hand(pad, first);
    Send(pad, 0, 0, 0, false);
    Send(pad, 0, 0, 0x0004, false);   // button 2: code 62
    Send(pad, 0, 0, 0x0000, false);
    EXPECT_EQ(Events(first, 2), (std::vector<uint32_t>{Press(62), Release(62)}));
    for (const ktest::RecordedMessage& m : first.Messages(notification))
        EXPECT_EQ((uint32_t)m.wParam, 0x00010003u) << "unit 1 high, type 3 low";
}

TEST_F(EngineSdk, ring_steps_and_jog_pairs_are_events_too)
{
    Pad& pad = Plug(DEVICE_TYPE_MAX, "sdk-ring");
    Hand(pad, first);
    Send(pad, 0, 0, 0, false);
    Send(pad, 1, 0, 0, false);   // rest to +1
    Send(pad, 0, 0, 0, false);   // back to rest
    Send(pad, 0, 1, 0, false);   // one jog step forward
    EXPECT_EQ(Events(first, 10), (std::vector<uint32_t>{
        Release(12), Press(32), Release(32), Press(13),
        Release(13), Press(49), Release(49), Press(12),
        Press(1), Release(1)}));
}

TEST_F(EngineSdk, the_client_handed_a_device_last_receives_every_handed_device)
{
    Pad& a = Plug(DEVICE_TYPE_MAX, "sdk-a");
    Pad& b = Plug(DEVICE_TYPE_SPRINT, "sdk-b");
    Hand(a, first);
    Hand(b, second);
    Send(a, 0, 0, 0, false);
    Send(a, 0, 0, 0x0001, false);
    ASSERT_TRUE(second.WaitForCount(notification, 1, WAIT_MS));
    Send(b, 0, 0, 0, false);
    Send(b, 0, 0, 0x0010, false);
    ASSERT_TRUE(second.WaitForCount(notification, 2, WAIT_MS));
    std::vector<ktest::RecordedMessage> got = second.Messages(notification);
    std::vector<uint32_t> keys;
    for (const ktest::RecordedMessage& m : got)
        keys.push_back((uint32_t)m.wParam);
    EXPECT_EQ(keys, (std::vector<uint32_t>{MakeSdkDeviceKey(2, 1), MakeSdkDeviceKey(1, 1)}));
    EXPECT_EQ(first.Count(notification), 0u);
}

struct ClientReply {
    const char* name;
    LRESULT reply;
    bool kept;
};

class SdkClientReplies : public EngineSdk, public ::testing::WithParamInterface<ClientReply> {};

TEST_P(SdkClientReplies, only_the_two_notify_replies_keep_the_client)
{
    first.SetReply(notification, GetParam().reply);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "sdk-replies");
    Hand(pad, first);
    Send(pad, 0, 0, 0, false);
    Send(pad, 0, 0, 0x0001, false);
    ASSERT_TRUE(first.WaitForCount(notification, 1, WAIT_MS));
    Send(pad, 0, 0, 0x0000, false);   // the release: to the client, or nowhere
    if (GetParam().kept) {
        ASSERT_TRUE(first.WaitForCount(notification, 2, WAIT_MS));
    }
    // The device stays handed, with or without a client.
    std::vector<ktest::RecordedMessage> list = DeviceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(DeviceListSelection(list[0].wParam), PREF_SDK);
    // Handing it to another client marks the point by which the release was
    // dealt with: one reader sends its events in order.
    Hand(pad, second);
    Send(pad, 0, 0, 0x0002, false);
    ASSERT_TRUE(second.WaitForCount(notification, 1, WAIT_MS));
    EXPECT_EQ(first.Count(notification), GetParam().kept ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, SdkClientReplies, ::testing::Values(
    ClientReply{"handled", KESTRIN_NOTIFY_HANDLED, true},
    ClientReply{"no_handler", KESTRIN_NOTIFY_NO_HANDLER, true},
    ClientReply{"zero", 0, false},
    ClientReply{"anything_else", 2, false}),
    [](const ::testing::TestParamInfo<ClientReply>& info) { return std::string(info.param.name); });

TEST_F(EngineSdk, a_hung_client_holds_the_engine_no_longer_than_the_bounded_wait)
{
    first.HangOn(notification);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "sdk-hung");
    Plug(DEVICE_TYPE_SPRINT, "sdk-other");
    Hand(pad, first);
    Send(pad, 0, 0, 0, false);
    Send(pad, 0, 0, 0x0001, false);
    ASSERT_TRUE(first.WaitForCount(notification, 1, WAIT_MS)) << "the reader sends, holding the engine's lock";

    // A selection needs the same lock on the engine thread: it is answered
    // once the reader has given up on the hung client, while the client
    // still hangs (it stays blocked far beyond this deadline).
    size_t lists = helper.Received().Count(UM_DEVICE_LIST);
    ASSERT_TRUE(helper.SelectPreference(PREF_NONE, MakeDeviceKey(1, 1)));
    EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, lists + 1, 10000));
    EXPECT_EQ(first.Count(notification), 1u);
    first.Release();
}

}  // namespace
