// A report subscriber's answer decides whether the engine acts on a report:
// KESTRIN_NOTIFY_HANDLED keeps every action of that report back (keys, the
// helper's actions, SDK notifications, for every controller) except the
// release of what an earlier report left held down, "no handler" lets the
// engine act.  Three controllers: two units of type 3 with a
// record, and a type 2 one handed to an SDK client window.
#include "mainroad_fixture.h"

#include "messages.h"

using namespace mainroad;

namespace {

const int kMacroButton = 5;   // code 65

class Subscriber : public MainRoad {
protected:
    std::vector<RecordSpec> Records() override
    {
        std::vector<ControlSpec> controls = HeldKeys(RingAndJogCodes());
        controls.push_back(HeldKeys({ 60 })[0]);
        controls.push_back({ CONTROL_BUTTON + kMacroButton, ACTION_MACRO, 0, 0, COUNT_NONE, 0, 0,
                             L"Greeting", L"macro" });
        controls.push_back(FenceControl());
        return { { L"", L"*", 3, 0, controls } };
    }
    std::vector<ControllerSpec> Controllers() override
    {
        return { { 3, "subscriber-a", 1 }, { 3, "subscriber-b", 2 }, { 2, "subscriber-sdk", 1 } };
    }

    void SetUp() override
    {
        MainRoad::SetUp();
        if (HasFatalFailure())
            return;
        notification = Kestrin_Notification_Msg();
        client.SetReply(notification, KESTRIN_NOTIFY_HANDLED);
        std::map<uint32_t, uint16_t> listed = Select(0, MakeDeviceKey(3, 0));
        EXPECT_EQ(0, listed[pad(0).DeviceKey()]);
        EXPECT_EQ(0, listed[pad(1).DeviceKey()]);
        listed = HandToClient(client.Window(), sdkPad().DeviceKey());
        EXPECT_EQ(PREF_SDK, listed[sdkPad().DeviceKey()]);
    }

    Pad& sdkPad() { return pad(2); }

    // What one run of reports on a controller led to.
    struct Outcome {
        std::string codes;
        size_t helperActions = 0;
        size_t notifications = 0;
        size_t reportsSeen = 0;
    };

    Outcome Run(Pad& p, const std::vector<ReportCase>& reports)
    {
        Outcome o;
        EXPECT_TRUE(helper.Sync());
        size_t keys = recorder.HookCount();
        size_t actions = helper.Received().Count(UM_HELPER_ACTION);
        size_t notes = client.Count(notification);
        size_t seen = subscriber.Count(g_msgReportNotify);
        for (const ReportCase& r : reports)
            Send(p, r.ring, r.jog, r.buttons);
        EXPECT_TRUE(ReaderFence(p, subscriber));
        o.codes = Codes(recorder.HookEvents(keys));
        o.helperActions = helper.Received().Count(UM_HELPER_ACTION) - actions;
        o.notifications = client.Count(notification) - notes;
        o.reportsSeen = subscriber.Count(g_msgReportNotify) - seen;
        return o;
    }

    UINT notification = 0;
    ktest::MessageRecorder subscriber;
    ktest::MessageRecorder client;
};

// Button 0, the macro button, the jog and the ring, ending where it began.
const std::vector<ReportCase> kEverything = {
    { "button 0 down", 0, 0, 0x0001, nullptr },
    { "macro button down", 0, 0, 0x0021, nullptr },
    { "buttons up, a jog step", 0, 1, 0x0000, nullptr },
    { "ring to +1", 1, 1, 0x0000, nullptr },
    { "ring home and the jog back", 0, 0, 0x0000, nullptr },
};
const char* const kEverythingActs = "+60 -60 +1 -1 -12 +32 -32 +13 +0 -0 -13 +49 -49 +12";

struct ReplyCase {
    const char* name;
    LRESULT     reply;
    bool        acts;
    const char* codes;   // what a handled run still lets go of
};

TEST_F(Subscriber, a_handled_report_runs_nothing_for_any_controller_a_no_handler_reply_lets_it_run)
{
    const ReplyCase cases[] = {
        { "handled", KESTRIN_NOTIFY_HANDLED, false, "" },
        { "no handler", KESTRIN_NOTIFY_NO_HANDLER, true, kEverythingActs },
        // The run before left the rest position's key down (pressed as the
        // ring came home): a handled report still lets it go.
        { "handled again", KESTRIN_NOTIFY_HANDLED, false, "-12" },
    };
    ASSERT_EQ(1, Subscribe(subscriber));
    for (const ReplyCase& c : cases) {
        subscriber.SetReply(g_msgReportNotify, c.reply);
        for (size_t i = 0; i < 2; i++) {
            Outcome o = Run(pad(i), kEverything);
            EXPECT_EQ(c.codes, o.codes) << c.name << ", unit " << pad(i).spec.unit;
            EXPECT_EQ(c.acts ? 1u : 0u, o.helperActions) << c.name << ", unit " << pad(i).spec.unit;
            EXPECT_EQ(kEverything.size() + 1, o.reportsSeen) << c.name << ": the fence's report too";
        }
        Outcome o = Run(sdkPad(), { { "down", 0, 0, 0x0001, nullptr }, { "up", 0, 0, 0, nullptr } });
        EXPECT_EQ(c.acts ? 2u : 0u, o.notifications) << c.name << ": the SDK client's press and release";
        EXPECT_EQ("", o.codes) << c.name << ": a controller handed to a client acts on nothing";
    }
}

// The engine still takes a handled report as the controller's last state:
// what comes after is measured from it, and what it pressed is not pressed
// again.
TEST_F(Subscriber, a_handled_report_still_becomes_the_state_the_next_one_is_compared_with)
{
    Pad& p = pad();
    ASSERT_EQ(1, Subscribe(subscriber));
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    Prime(p);
    // The priming press must have been dispatched before the replies change.
    ASSERT_TRUE(ReaderFence(p, subscriber));
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ("", Run(p, { { "ring to +3, the jog to 100, button 0 down", 3, 100, 0x0001, nullptr } }).codes);

    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    ExpectReports(p, {
        { "ring to +1: the walk starts at +3", 1, 100, 0x0001, "-15 +47 -47 +14 -14 +48 -48 +13" },
        { "button 0 up: its release comes without a press", 1, 100, 0x0000, "-60" },
        { "ring home", 0, 100, 0x0000, "-13 +49 -49 +12" },
        { "jog 100 to 99 is one step back", 0, 99, 0x0000, "+0 -0" },
    });
}

// Only a live subscription holds actions back: stopping it, or a subscriber
// window that is gone, lets the very next report act.
TEST_F(Subscriber, a_stopped_or_vanished_subscriber_holds_nothing_back)
{
    Pad& p = pad();
    const std::vector<ReportCase> press = { { "button 0 down and up", 0, 0, 0x0001, nullptr },
                                            { "up", 0, 0, 0, nullptr } };
    ASSERT_EQ(1, Subscribe(subscriber));
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ("", Run(p, press).codes);

    EXPECT_EQ(1, Unsubscribe());
    size_t seen = subscriber.Count(g_msgReportNotify);
    ExpectReports(p, { { "stopped: button 0 acts", 0, 0, 0x0001, "+60" },
                       { "and its release", 0, 0, 0, "-60" } });
    EXPECT_EQ(seen, subscriber.Count(g_msgReportNotify)) << "a stopped subscriber gets no reports";

    ASSERT_EQ(1, Subscribe(subscriber));
    EXPECT_EQ("", Run(p, press).codes) << "subscribed again and handling";
    subscriber.Close();
    ExpectReports(p, { { "gone: button 0 acts", 0, 0, 0x0001, "+60" },
                       { "and its release", 0, 0, 0, "-60" } });
}

}  // namespace
