// The raw-report subscriber, across real processes: a window in this
// process subscribed with "VLQ.Kestrin.Engine.Report.Request" receives every
// changed report of every controller as "VLQ.Kestrin.Engine.Report.Notify".
#include "engine_fixture.h"

namespace {

// Checks what a subscribed window is sent for a controller's reports, and how its replies, its
// requests, its closing or a hang affect the subscription. SetUp starts the helper and the engine
// but subscribes no one, so each test picks its own first window. The engine holds one subscriber
// at a time and a new start request replaces it. Tests use this to bring in a second window, whose
// notification shows that the reader has got past the earlier reports, since a reader sends them
// in order.
class EngineReports : public EngineProcessTest {
protected:
    void SetUp() override
    {
        EngineProcessTest::SetUp();
        ASSERT_TRUE(helper.Start());
        ASSERT_NE(StartEngine(), nullptr);
    }
};

struct ReportStep {
    int8_t ring;
    uint8_t jog;
    uint16_t buttons;
    bool notified;
    // Ring in the low byte, jog change in the next, both signed, and buttons in the high half:
    // 0x800100FD is buttons 0x8001, jog 0, ring -3.
    uint32_t lParam;
};

TEST_F(EngineReports, every_changed_report_after_the_baseline_is_sent_with_its_decoded_state)
{
    ASSERT_EQ(Subscribe(subscriber), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "reporting");
    // The jog counter is a byte that wraps: 3 - 250 is -247, and adding 256 gives +9; the way back
    // is -9, or 0xF7. The last step decodes to 0 but is still sent, because ring and buttons
    // changed from the report before.
    const ReportStep steps[] = {
        {0, 250, 0x0000, false, 0},             // the baseline
        {0, 3, 0x0000, true, 0x00000900},       // jog 250 -> 3: +9
        {0, 250, 0x0000, true, 0x0000F700},     // jog 3 -> 250: -9
        {-3, 250, 0x0000, true, 0x000000FD},    // ring -3
        {-3, 250, 0x0000, false, 0},            // the same again: not sent
        {-3, 250, 0x8001, true, 0x800100FD},    // buttons 0 and 15
        {7, 251, 0x0001, true, 0x00010107},
        {0, 251, 0x0000, true, 0x00000000},
    };
    std::vector<uint32_t> expected;
    for (const ReportStep& s : steps) {
        ASSERT_EQ(SendVirtualState(pad.controller, s.ring, s.jog, s.buttons), 1);
        if (s.notified)
            expected.push_back(s.lParam);
    }
    // The steps are sent without waiting in between. Comparing the whole sequence afterwards also
    // shows a report sent twice, or one sent that should have been held back.
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, expected.size(), WAIT_MS));
    std::vector<uint32_t> got;
    for (const ktest::RecordedMessage& m : subscriber.Messages(g_msgReportNotify)) {
        got.push_back((uint32_t)m.lParam);
        EXPECT_EQ((uint32_t)m.wParam, MakeSdkDeviceKey(2, 1)) << "unit in the high half, type in the low";
    }
    EXPECT_EQ(got, expected);
}

TEST_F(EngineReports, reports_of_every_controller_reach_the_one_subscriber)
{
    ASSERT_EQ(Subscribe(subscriber), 1);
    Pad& sprint = Plug(DEVICE_TYPE_SPRINT, "s");
    Pad& max2 = Plug(DEVICE_TYPE_MAX2, "m");
    // Units are counted within a type, so both controllers are unit 1 and the type half of the key
    // tells them apart.
    EXPECT_EQ(ActingKey(sprint), MakeSdkDeviceKey(1, 1));
    EXPECT_EQ(ActingKey(max2), MakeSdkDeviceKey(3, 1));
}

TEST_F(EngineReports, ring_bytes_beyond_the_ring_map_are_held_at_its_ends)
{
    ASSERT_EQ(Subscribe(subscriber), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "wild-ring");
    Send(pad, 0, 0, 0, false);
    // The ends are 8 and -8 (0xF8), so 127 and 9 both give 0x08. The 9 is sent after -128 so that
    // the held value changes too and a notification is due.
    EXPECT_EQ((uint32_t)Send(pad, 127, 0, 0).lParam & 0xFF, 0x08u);
    EXPECT_EQ((uint32_t)Send(pad, -128, 0, 0).lParam & 0xFF, 0xF8u);
    EXPECT_EQ((uint32_t)Send(pad, 9, 0, 0).lParam & 0xFF, 0x08u);
    EXPECT_TRUE(engine.Running());
}

TEST_F(EngineReports, reports_of_the_wrong_length_are_dropped_and_reading_goes_on)
{
    ASSERT_EQ(Subscribe(subscriber), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "odd-lengths");
    Send(pad, 0, 10, 0, false);
    const uint8_t longer[12] = {0, 5, 99, 0, 0xFF, 0xFF, 0, 0, 1, 2, 3, 4};
    const uint8_t shorter[5] = {0, 5, 99, 0, 0xFF};
    EXPECT_EQ(SendVirtualBytes(pad.controller, longer, sizeof(longer)), 1);
    EXPECT_EQ(SendVirtualBytes(pad.controller, shorter, sizeof(shorter)), 1);
    EXPECT_EQ(SendVirtualBytes(pad.controller, longer, 1), 1);
    // The reader takes reports in order, so by the time this one is notified the three wrong ones
    // have been dealt with. The value is buttons 0x0002 and jog 12 - 10 = 2, counted from the
    // baseline.
    ktest::RecordedMessage m = Send(pad, 0, 12, 0x0002);
    EXPECT_EQ((uint32_t)m.lParam, 0x00020200u) << "measured from the last good report";
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), 1u);
    Send(pad, 0, 12, 0);
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), 2u);
}

// What a subscriber answers decides whether it stays subscribed.
struct ReplyCase {
    const char* name;
    LRESULT reply;
    bool kept;
};

class SubscriberReplies : public EngineReports, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SubscriberReplies, only_the_two_notify_replies_keep_the_subscriber)
{
    ktest::MessageRecorder first;
    // The fixture prepares the reply of its own subscriber alone; this window needs one before its
    // first notification.
    first.SetReply(g_msgReportNotify, GetParam().reply);
    ASSERT_EQ(Subscribe(first), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "replies");
    SendVirtualState(pad.controller, 0, 0, 0);
    SendVirtualState(pad.controller, 0, 1, 0);
    ASSERT_TRUE(first.WaitForCount(g_msgReportNotify, 1, WAIT_MS));
    SendVirtualState(pad.controller, 0, 2, 0);
    // A second subscriber marks the point by which the second report was
    // delivered (or not): one reader sends its reports in order.
    SendVirtualState(pad.controller, 0, 2, 0x0001);
    // A kept subscriber must have its three notifications before another window replaces it, or
    // the later ones would go there. A dropped one gets no more, so there is nothing to wait for.
    if (GetParam().kept) {
        ASSERT_TRUE(first.WaitForCount(g_msgReportNotify, 3, WAIT_MS));
    }
    ASSERT_EQ(Subscribe(subscriber), 1);
    Send(pad, 0, 3, 0x0001);
    // Three are the jog steps to 1 and 2 and the button; one is the notification whose reply ended
    // the subscription.
    EXPECT_EQ(first.Count(g_msgReportNotify), GetParam().kept ? 3u : 1u);
}

// Zero is also what DefWindowProc returns for a message it does not know, so a window without a
// handler for the notification loses its subscription.
INSTANTIATE_TEST_SUITE_P(Replies, SubscriberReplies, ::testing::Values(
    ReplyCase{"handled", KESTRIN_NOTIFY_HANDLED, true},
    ReplyCase{"no_handler", KESTRIN_NOTIFY_NO_HANDLER, true},
    ReplyCase{"zero", 0, false},
    ReplyCase{"anything_else", 1, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(EngineReports, a_subscriber_window_that_is_gone_holds_up_nothing)
{
    ktest::MessageRecorder gone;
    ASSERT_EQ(Subscribe(gone), 1);
    // Closed after subscribing, so the engine still holds a window handle that no longer leads
    // anywhere.
    gone.Close();
    Pad& pad = Plug(DEVICE_TYPE_MAX, "orphan");
    SendVirtualState(pad.controller, 0, 0, 0);
    SendVirtualState(pad.controller, 0, 1, 0);   // to nobody: the window is gone
    ASSERT_EQ(Subscribe(subscriber), 1);
    SendVirtualState(pad.controller, 0, 2, 0x0002);
    // The wait is for one value, not a count, because the report before may still be pending and
    // reach the new subscriber too. 0x00020100 is buttons 0x0002 and jog 2 - 1 = 1.
    EXPECT_TRUE(subscriber.WaitFor(
        [](const std::vector<ktest::RecordedMessage>& all) {
            for (const ktest::RecordedMessage& m : all)
                if (m.message == g_msgReportNotify && (uint32_t)m.lParam == 0x00020100u)
                    return true;
            return false;
        },
        WAIT_MS))
        << "the reader went on past the window that was gone";
}

// Requests with other words or windows, and what they leave behind.
struct RequestCase {
    const char* name;
    WPARAM request;
    bool withWindow;     // lParam: another recorder's window, else 0
    LRESULT reply;
    int receiver;        // who gets the next report: 0 the subscriber, 1 the other window, -1 nobody
};

class ReportRequests : public EngineReports, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ReportRequests, change_the_subscriber_only_as_asked)
{
    const RequestCase& c = GetParam();
    ktest::MessageRecorder other;
    other.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    ASSERT_EQ(Subscribe(subscriber), 1);
    EXPECT_EQ(SendToEngine(g_msgReportRequest, c.request, c.withWindow ? (LPARAM)other.Window() : 0), c.reply);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "requests");
    SendVirtualState(pad.controller, 0, 0, 0);
    SendVirtualState(pad.controller, 0, 1, 0);
    // A last subscriber that always gets the third report shows that the
    // second one has been dealt with.
    ktest::MessageRecorder last;
    last.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    // The expected receiver must have the second report before the last window takes over;
    // otherwise that report could go to the last window and the counts below would be wrong.
    if (c.receiver == 0) {
        ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, 1, WAIT_MS));
    }
    if (c.receiver == 1) {
        ASSERT_TRUE(other.WaitForCount(g_msgReportNotify, 1, WAIT_MS));
    }
    ASSERT_EQ(Subscribe(last), 1);
    SendVirtualState(pad.controller, 0, 2, 0);
    ASSERT_TRUE(last.WaitForCount(g_msgReportNotify, 1, WAIT_MS));
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), c.receiver == 0 ? 1u : 0u);
    EXPECT_EQ(other.Count(g_msgReportNotify), c.receiver == 1 ? 1u : 0u);
}

// An unknown word is answered with 1 like a valid request, so the reply does not show that nothing
// changed. Those rows pass the other window along, and it would get the report if the word were
// taken as a start.
INSTANTIATE_TEST_SUITE_P(Requests, ReportRequests, ::testing::Values(
    RequestCase{"start_with_another_window_replaces_it", REPORT_REQUEST_START, true, 1, 1},
    RequestCase{"start_without_a_window_changes_nothing", REPORT_REQUEST_START, false, 0, 0},
    RequestCase{"stop_ends_it", REPORT_REQUEST_STOP, false, 1, -1},
    RequestCase{"word_0_changes_nothing", 0, true, 1, 0},
    RequestCase{"word_3_changes_nothing", 3, true, 1, 0},
    RequestCase{"word_ffff_changes_nothing", 0xFFFF, true, 1, 0}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(EngineReports, a_hung_subscriber_holds_a_reader_no_longer_than_the_bounded_wait)
{
    ktest::MessageRecorder hung;
    // The window blocks on its first notification until Release. The recorder counts a message as
    // it arrives, so the wait below ends while the reader is still in its send.
    hung.HangOn(g_msgReportNotify);
    ASSERT_EQ(Subscribe(hung), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "patient");
    Pad& other = Plug(DEVICE_TYPE_SPRINT, "bystander");
    SendVirtualState(pad.controller, 0, 0, 0);
    SendVirtualState(pad.controller, 0, 1, 0);
    ASSERT_TRUE(hung.WaitForCount(g_msgReportNotify, 1, WAIT_MS)) << "the reader is in its send";

    // The engine thread does not wait for it: a new subscriber is taken at once.
    ASSERT_EQ(Subscribe(subscriber), 1);
    SendVirtualState(other.controller, 0, 0, 0);
    SendVirtualState(other.controller, 0, 0, 0x0010);
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, 1, WAIT_MS)) << "other readers go on";

    // The held reader gives up on the hung window and reads on.  The hung
    // window stays blocked for the whole test, far beyond this deadline.
    SendVirtualState(pad.controller, 0, 2, 0);
    // The bystander's notification is already there, so a count would not do; the key for type 2,
    // unit 1 picks out the held controller.
    ASSERT_TRUE(subscriber.WaitFor(
        [](const std::vector<ktest::RecordedMessage>& all) {
            for (const ktest::RecordedMessage& m : all)
                if (m.message == g_msgReportNotify && (uint32_t)m.wParam == MakeSdkDeviceKey(2, 1))
                    return true;
            return false;
        },
        10000))
        << "the first controller's next report arrives while the hung window still hangs";
    // Still one: the later report went to the new subscriber, not to the window that hangs.
    EXPECT_EQ(hung.Count(g_msgReportNotify), 1u);
    hung.Release();
}

TEST_F(EngineReports, a_slow_but_live_subscriber_keeps_its_subscription)
{
    // A second for each reply is slow but within the engine's wait, unlike the hang above.
    subscriber.SetReplyDelay(g_msgReportNotify, 1000);
    ASSERT_EQ(Subscribe(subscriber), 1);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "slow");
    Send(pad, 0, 0, 0, false);
    Send(pad, 0, 1, 0);
    Send(pad, 0, 2, 0);
    // The second notification shows that the late reply to the first one still counted as an
    // answer.
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), 2u);
}

}  // namespace
