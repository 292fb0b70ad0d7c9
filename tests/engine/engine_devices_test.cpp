// Controllers found, given units and released, across real processes: the
// engine's test twin, a stand-in helper and virtual controllers.
#include "engine_fixture.h"

#include <algorithm>
#include <set>

namespace {

// Runs a separate engine process against virtual controllers and judges it from outside: the key
// in a subscriber's notification gives the unit a controller acts as, the registry table gives the
// units remembered, and the helper's messages give the devices listed and removed. SetUp starts
// the helper, the engine and the subscription in that order, and a test that restarts the engine
// has to subscribe again. Plugging returns once the controller is open, so tests ask for a key or
// wait for a list message before they rely on a unit having been given out.
uint32_t SdkKey(uint16_t type, uint16_t unit) { return MakeSdkDeviceKey(type, unit); }

// How long the engine waits for a subscriber's reply before it gives up on it.
const DWORD EngineReplyWaitMs = 2000;

class EngineDevices : public EngineProcessTest {
protected:
    void SetUp() override
    {
        // The base sets the subscriber's reply before the subscription below is made. That reply
        // is one that keeps a subscriber; the recorder must not meet its first notification
        // without it. A fatal failure here makes gtest skip the test body.
        EngineProcessTest::SetUp();
        ASSERT_TRUE(helper.Start());
        ASSERT_NE(StartEngine(), nullptr);
        ASSERT_EQ(Subscribe(subscriber), 1);
    }
};

TEST_F(EngineDevices, two_max_and_one_sprint_get_units_1_2_and_1)
{
    Pad& a = Plug(DEVICE_TYPE_MAX, "max-a");
    // Asking for the key before the next plug proves that this controller already holds its unit,
    // so the order in which units are claimed is fixed and not left to the timing of two readers.
    EXPECT_EQ(ActingKey(a), SdkKey(2, 1));
    Pad& b = Plug(DEVICE_TYPE_MAX, "max-b");
    EXPECT_EQ(ActingKey(b), SdkKey(2, 2));
    Pad& c = Plug(DEVICE_TYPE_SPRINT, "sprint-c");
    EXPECT_EQ(ActingKey(c), SdkKey(1, 1));

    // Slots run two to a type, at 2 * type + unit - 1: a Max (type 2) on unit 2 is slot 5, a
    // Sprint (type 1) on unit 1 is slot 2.
    EXPECT_EQ(TablePath(4), "max-a");
    EXPECT_EQ(TablePath(5), "max-b");
    EXPECT_EQ(TablePath(2), "sprint-c");

    std::vector<ktest::RecordedMessage> list = DeviceList();
    std::vector<uint32_t> keys;
    for (const ktest::RecordedMessage& m : list) {
        keys.push_back((uint32_t)m.lParam);
        // The count is the total of connected controllers, repeated in the message of each listed
        // unit, so all three messages say 3.
        EXPECT_EQ(DeviceListCount(m.wParam), 3);
        EXPECT_EQ(DeviceListSelection(m.wParam), PREF_NONE);
    }
    // The list is ordered by type and then unit, not by arrival: the Sprint was plugged last and
    // comes first.
    EXPECT_EQ(keys, (std::vector<uint32_t>{MakeDeviceKey(1, 1), MakeDeviceKey(2, 1), MakeDeviceKey(2, 2)}));
}

TEST_F(EngineDevices, each_new_controller_is_listed_to_the_helper)
{
    size_t before = helper.Received().Count(UM_DEVICE_LIST);
    Plug(DEVICE_TYPE_MAX2, "max2-a");
    ASSERT_TRUE(helper.Received().WaitFor(
        [&](const std::vector<ktest::RecordedMessage>& all) {
            size_t n = 0;
            // n counts the list messages passed so far, and the post-increment skips those already
            // there: with before = 0 the first one is judged, with before = 2 the third. That one
            // message decides; a later match does not rescue a wrong first listing.
            for (const ktest::RecordedMessage& m : all)
                if (m.message == UM_DEVICE_LIST && n++ >= before)
                    return (uint32_t)m.lParam == MakeDeviceKey(3, 1) && DeviceListCount(m.wParam) == 1;
            return false;
        },
        WAIT_MS));
}

// ---- the slot cases, as scenarios of plugging and unplugging ----

struct SlotStep {
    char op;                 // 'p' plug, 'u' unplug
    const char* identity;
    int type;
    int unit;                // after a plug: the unit it acts as (0: not looked at)
};

struct SlotScenario {
    const char* name;
    std::vector<SlotStep> steps;
    std::vector<std::pair<int, const char*>> table;   // slot -> "Device %d Path" afterwards
    int listedCount;                                   // count in the device list afterwards
    std::vector<uint32_t> listed;                      // DeviceKeys in the device list afterwards
};

// gtest prints a failing parameter through this; without it the struct would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const SlotScenario& s) { return out << s.name; }

// EngineDevices already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base.
class SlotScenarios : public EngineDevices, public ::testing::WithParamInterface<SlotScenario> {};

TEST_P(SlotScenarios, units_follow_the_slot_rules)
{
    const SlotScenario& s = GetParam();
    for (const SlotStep& step : s.steps) {
        SCOPED_TRACE(std::string(1, step.op) + " " + step.identity);
        if (step.op == 'p') {
            Pad& pad = Plug(step.type, step.identity);
            if (step.unit) {
                EXPECT_EQ(ActingKey(pad), SdkKey((uint16_t)step.type, (uint16_t)step.unit));
            }
        } else {
            // Pads are looked up by their exact identity, so the unplug must spell it as the plug
            // did. An identity in other letters makes a second virtual controller, which is how
            // the case scenario returns "pad-b" as "PAD-B".
            Unplug(PadOf(step.type, step.identity));
        }
    }
    for (const auto& row : s.table)
        EXPECT_EQ(TablePath(row.first), row.second) << "slot " << row.first;
    std::vector<uint32_t> keys;
    for (const ktest::RecordedMessage& m : DeviceList()) {
        // An empty list still arrives as one message, with lParam 0. It adds no key, but its count
        // is compared all the same.
        if (m.lParam)
            keys.push_back((uint32_t)m.lParam);
        // The count is of controllers and the keys are of units, so they can differ. With a and c
        // sharing unit 1 and b on unit 2, the count is 3 for two keys; once a goes it is 2 for the
        // single key Max2.
        EXPECT_EQ(DeviceListCount(m.wParam), s.listedCount);
    }
    EXPECT_EQ(keys, s.listed);
}

// The helper's messages are compared with keys of this form, the subscriber's with those from
// SdkKey.
const uint32_t Max1 = MakeDeviceKey(2, 1), Max2 = MakeDeviceKey(2, 2);

// The rules behind the rows: a remembered controller gets its old unit back; a new one takes over
// the first unit whose remembered controller is not connected, and its path replaces the old one
// in the table; if both units are in use it shares unit 1 and the table stays as it was.
// Unplugging clears no row, so "a" is still in slot 4 after it has gone.
INSTANTIATE_TEST_SUITE_P(Cases, SlotScenarios, ::testing::Values(
    SlotScenario{"a_third_controller_of_a_type_shares_unit_1",
        {{'p', "a", 2, 1}, {'p', "b", 2, 2}, {'p', "c", 2, 1}},
        {{4, "a"}, {5, "b"}}, 3, {Max1, Max2}},
    SlotScenario{"both_units_remembered_a_new_one_takes_over_unit_1",
        {{'p', "a", 2, 1}, {'p', "b", 2, 2}, {'u', "a", 2, 0}, {'u', "b", 2, 0}, {'p', "c", 2, 1}},
        {{4, "c"}, {5, "b"}}, 1, {Max1}},
    SlotScenario{"unit_1_connected_unit_2_remembered_a_new_one_takes_over_unit_2",
        {{'p', "a", 2, 1}, {'p', "b", 2, 2}, {'u', "b", 2, 0}, {'p', "c", 2, 2}},
        {{4, "a"}, {5, "c"}}, 2, {Max1, Max2}},
    SlotScenario{"a_shared_unit_leaves_the_list_when_one_of_its_controllers_goes",
        {{'p', "a", 2, 1}, {'p', "b", 2, 2}, {'p', "c", 2, 1}, {'u', "a", 2, 0}},
        {{4, "a"}, {5, "b"}}, 2, {Max2}},
    SlotScenario{"a_returning_controller_gets_its_old_unit_whatever_the_order",
        {{'p', "a", 2, 1}, {'p', "b", 2, 2}, {'u', "a", 2, 0}, {'u', "b", 2, 0}, {'p', "b", 2, 2}, {'p', "a", 2, 1}},
        {{4, "a"}, {5, "b"}}, 2, {Max1, Max2}},
    SlotScenario{"identities_match_without_regard_to_case",
        {{'p', "Pad-A", 2, 1}, {'p', "pad-b", 2, 2}, {'u', "Pad-A", 2, 0}, {'u', "pad-b", 2, 0},
         {'p', "PAD-B", 2, 2}},
        {{4, "Pad-A"}, {5, "pad-b"}}, 1, {Max2}}),
    [](const ::testing::TestParamInfo<SlotScenario>& info) { return std::string(info.param.name); });

TEST_F(EngineDevices, the_shared_unit_still_acts_for_the_controller_left_on_it)
{
    Plug(2, "a");
    // The key itself is not needed here. The call holds the test until a has its unit, so that b
    // cannot claim unit 1 first.
    ActingKey(PadOf(2, "a"));
    Plug(2, "b");
    ActingKey(PadOf(2, "b"));
    Pad& c = Plug(2, "c");
    EXPECT_EQ(ActingKey(c), SdkKey(2, 1));
    Unplug(PadOf(2, "a"));
    EXPECT_EQ(ActingKey(c), SdkKey(2, 1)) << "c still acts through unit 1";
    for (const ktest::RecordedMessage& m : DeviceList())
        EXPECT_NE((uint32_t)m.lParam, Max1) << "unit 1 is no longer listed";
}

TEST_F(EngineDevices, a_reader_whose_first_read_fails_is_listed_and_released_without_events)
{
    size_t listsBefore = helper.Received().Count(UM_DEVICE_LIST);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "short-lived");
    // Waiting for the listing lets the reader get as far as claiming a unit. No report is sent, so
    // the unplug meets a reader that has no state to release.
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, listsBefore + 1, WAIT_MS));
    size_t notifies = subscriber.Count(g_msgReportNotify);
    Unplug(pad);
    std::vector<ktest::RecordedMessage> removed = helper.Received().Messages(UM_DEVICE_REMOVED);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ((uint32_t)removed[0].lParam, Max1);
    EXPECT_EQ(removed[0].wParam, MakeDeviceListParam(0, PREF_NONE));
    // A release state is delivered before the helper hears of the removal, and Unplug has waited
    // for that removal, so one sent in error would already be counted here.
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), notifies) << "no report, not even a release state";
    EXPECT_EQ(TablePath(4), "short-lived") << "its unit is remembered";
}

TEST_F(EngineDevices, unplugging_ends_the_reader_releases_what_was_held_and_tells_the_helper)
{
    Pad& a = Plug(DEVICE_TYPE_MAX, "held");
    Pad& b = Plug(DEVICE_TYPE_SPRINT, "stays");
    ActingKey(b);
    // The baseline puts the jog counter at 10. The next report also has 10, so its jog change is 0
    // and 0x00110003 is left: buttons 0x0011 in the high half, ring 3 in the low byte.
    Send(a, 0, 10, 0, false);
    ktest::RecordedMessage held = Send(a, 3, 10, 0x0011);
    EXPECT_EQ((uint32_t)held.lParam, 0x00110003u);

    size_t before = subscriber.Count(g_msgReportNotify);
    Unplug(a);
    // The release state: buttons up, the ring home, the jog counter where it was.
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, before + 1, WAIT_MS));
    ktest::RecordedMessage release = subscriber.Messages(g_msgReportNotify)[before];
    EXPECT_EQ((uint32_t)release.lParam, 0x00000000u);
    EXPECT_EQ((uint32_t)release.wParam, SdkKey(2, 1));

    std::vector<ktest::RecordedMessage> removed = helper.Received().Messages(UM_DEVICE_REMOVED);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ((uint32_t)removed[0].lParam, Max1);
    // The count already leaves out the controller being removed: two were connected, one remains.
    EXPECT_EQ(DeviceListCount(removed[0].wParam), 1) << "the sprint is still connected";
    EXPECT_EQ(DeviceListSelection(removed[0].wParam), PREF_NONE);
    EXPECT_EQ(VirtualControllerOpenCount(a.controller), 0);
    EXPECT_EQ(ActingKey(b), SdkKey(1, 1)) << "the other controller reads on";
}

TEST_F(EngineDevices, a_controller_that_vanishes_while_its_report_is_delivered_is_released)
{
    // Half a second is long enough to unplug during the wait and well inside the engine's reply
    // limit, so the subscriber is still there for the release state.
    subscriber.SetReplyDelay(g_msgReportNotify, 500);
    Pad& pad = Plug(DEVICE_TYPE_MAX, "vanishing");
    Send(pad, 0, 0, 0, false);
    size_t before = subscriber.Count(g_msgReportNotify);
    // The button makes this report differ from the baseline, which gets it sent, and leaves
    // something held for the unplug to release.
    SendVirtualState(pad.controller, 0, 0, 0x0004);
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, before + 1, WAIT_MS));
    Unplug(pad);   // while the reader still waits for the reply
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, before + 2, WAIT_MS)) << "the release state";
    EXPECT_EQ((uint32_t)subscriber.Messages(g_msgReportNotify)[before + 1].lParam, 0u);
    EXPECT_TRUE(engine.Running());
}

TEST_F(EngineDevices, a_returning_controller_keeps_its_unit_across_an_engine_restart)
{
    Pad& a = Plug(DEVICE_TYPE_MAX, "first");
    EXPECT_EQ(ActingKey(a), SdkKey(2, 1));
    Pad& b = Plug(DEVICE_TYPE_MAX, "second");
    EXPECT_EQ(ActingKey(b), SdkKey(2, 2));
    // With both controllers gone before the stop, the next engine finds none at its start and can
    // know their units from the registry alone.
    Unplug(a);
    Unplug(b);
    ASSERT_TRUE(StopEngine());

    ASSERT_NE(StartEngine(), nullptr);
    ASSERT_EQ(Subscribe(subscriber), 1);
    // Plugging the unit 2 controller first tells remembering from counting: units given by arrival
    // would make it unit 1.
    Pad& again = Plug(DEVICE_TYPE_MAX, "second");
    EXPECT_EQ(ActingKey(again), SdkKey(2, 2)) << "unit 2 from the registry, though it came first";
    Pad& other = Plug(DEVICE_TYPE_MAX, "newcomer");
    EXPECT_EQ(ActingKey(other), SdkKey(2, 1)) << "unit 1 was free to take over";
    EXPECT_EQ(TablePath(4), "newcomer");
}

TEST_F(EngineDevices, a_controller_present_at_start_and_announced_again_is_opened_once)
{
    ASSERT_TRUE(StopEngine());
    // Unannounced, because no engine is running to hear it. Plug then does not wait for an opening
    // either; that wait follows the start.
    Pad& pad = Plug(DEVICE_TYPE_MAX, "early", false);
    ASSERT_NE(StartEngine(), nullptr);
    ASSERT_EQ(Subscribe(subscriber), 1);
    ASSERT_EQ(WaitVirtualControllerOpened(pad.controller, 1, WAIT_MS), 1) << "found by the enumeration";
    EXPECT_GE(AnnounceVirtualController(pad.controller), 1);
    EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 1);

    // The same path in other letters is the same device.
    std::string upper = VirtualControllerPath(pad.controller);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& ch : upper)
        ch = (char)toupper((unsigned char)ch);
    char record[512];
    ASSERT_NE(BuildArrivalRecord(record, sizeof(record), upper.c_str()), 0u);
    EXPECT_EQ(SendDeviceChange(engineWindow, DBT_DEVICEARRIVAL, record), 1);
    EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 1);

    // Each change is delivered once.
    Send(pad, 0, 0, 0, false);
    Send(pad, 0, 1, 0);
    Send(pad, 0, 2, 0);
    Send(pad, 0, 3, 0);
    EXPECT_EQ(subscriber.Count(g_msgReportNotify), 3u);
}

// A controller unplugged and plugged again while its old reader still holds
// the path: that reader waits for a slow subscriber to take the release
// state, so the arrival is refused.  The arrival reaches the engine either
// after the unplug, or (as when the engine's reader has not yet seen its read
// fail) before it, with the plug itself unannounced.  Either way the
// controller is read again, once, on the unit it had.
struct Replug {
    const char* name;
    bool arrivalBeforeUnplug;
};

void PrintTo(const Replug& c, std::ostream* out) { *out << c.name; }

class ReplugWhileEnding : public EngineDevices, public ::testing::WithParamInterface<Replug> {};

TEST_P(ReplugWhileEnding, the_controller_is_read_again_on_its_unit)
{
    const Replug& c = GetParam();
    Pad& first = Plug(DEVICE_TYPE_MAX, "stays-on-unit-1");
    EXPECT_EQ(ActingKey(first), SdkKey(2, 1));
    Pad& pad = Plug(DEVICE_TYPE_MAX, "replugged");
    EXPECT_EQ(ActingKey(pad), SdkKey(2, 2));
    Send(pad, 0, pad.jog, 0x0004);   // held, so the unplug has a release state to deliver
    if (c.arrivalBeforeUnplug) {
        EXPECT_GE(AnnounceVirtualController(pad.controller), 1);
        EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 1) << "refused while it is read";
    }

    size_t removed = helper.Received().Count(UM_DEVICE_REMOVED);
    size_t before = subscriber.Count(g_msgReportNotify);
    subscriber.HangOn(g_msgReportNotify, WAIT_MS);
    UnplugVirtualController(pad.controller);
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, before + 1, WAIT_MS)) << "the release state is on its way";
    DWORD held = subscriber.Messages(g_msgReportNotify)[before].time;

    pad.reports = 0;
    pad.buttons = 0;
    // An announced arrival is handled by the engine before this returns.
    ASSERT_EQ(PlugVirtualController(pad.controller, c.arrivalBeforeUnplug ? 0 : 1), 1);
    EXPECT_LT(GetTickCount() - held, EngineReplyWaitMs) << "plugged while the old reader waited";
    EXPECT_EQ(helper.Received().Count(UM_DEVICE_REMOVED), removed) << "the old reader had not ended";
    subscriber.Release();

    ASSERT_EQ(WaitVirtualControllerOpened(pad.controller, 1, WAIT_MS), 1) << "opened again without another arrival";
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, removed + 1, WAIT_MS));
    EXPECT_EQ((uint32_t)helper.Received().Messages(UM_DEVICE_REMOVED)[removed].lParam, Max2);
    EXPECT_EQ(ActingKey(pad), SdkKey(2, 2)) << "the unit it had";
    EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 1) << "one reader";

    // The helper hears of the removal before the new listing.  The new
    // reader posted its listing before it read the report ActingKey sent;
    // the stand-in may not have forwarded it yet.
    ASSERT_TRUE(helper.Sync());
    std::vector<ktest::RecordedMessage> all = helper.Received().Messages();
    size_t lastRemoved = 0, lastListed = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].message == UM_DEVICE_REMOVED && (uint32_t)all[i].lParam == Max2)
            lastRemoved = i + 1;
        if (all[i].message == UM_DEVICE_LIST && (uint32_t)all[i].lParam == Max2)
            lastListed = i + 1;
    }
    EXPECT_GT(lastListed, lastRemoved);
    EXPECT_EQ(ActingKey(first), SdkKey(2, 1)) << "the other controller reads on";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplugWhileEnding, ::testing::Values(
    Replug{"announced_after_the_unplug", false},
    Replug{"announced_before_the_unplug", true}),
    [](const ::testing::TestParamInfo<Replug>& info) { return std::string(info.param.name); });

// The helper knows which controllers are connected only from the lists and
// removals the engine posts it, taken in the order they come: a list the
// engine thread read before a controller came or went must never reach the
// helper after the message that tells of the change.  The engine thread is
// kept busy with list requests while a controller comes and goes, beside one
// that stays or alone.
struct ComingAndGoing {
    const char* name;
    bool beside;   // another controller stays connected throughout
};

void PrintTo(const ComingAndGoing& c, std::ostream* out) { *out << c.name; }

class ListsWhileAControllerComesAndGoes : public EngineDevices,
                                          public ::testing::WithParamInterface<ComingAndGoing> {
protected:
    // Requests the engine thread answers one after the other.
    void Burst()
    {
        for (int i = 0; i < 60; i++)
            PostMessageA(engineWindow, UM_DEVICE_LIST_REQUEST, 0, 0);
    }

    // The engine thread answers a posted heartbeat after every request posted
    // before it: once the answer is here, so is everything those asked for.
    bool Fence()
    {
        size_t answers = helper.Received().Count(UM_HEARTBEAT);
        return PostMessageA(engineWindow, UM_HEARTBEAT, 0, 0) &&
               helper.Received().WaitForCount(UM_HEARTBEAT, answers + 1, WAIT_MS);
    }

    // Waits for a list naming the device from position `from` on: its reader
    // has taken a unit.
    bool WaitListed(uint32_t deviceKey, size_t from)
    {
        return helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& all) {
            for (size_t i = from; i < all.size(); i++)
                if (all[i].message == UM_DEVICE_LIST && (uint32_t)all[i].lParam == deviceKey)
                    return true;
            return false;
        }, WAIT_MS);
    }

    // What the helper makes of the messages: a list naming a device marks it
    // connected, a list of none clears them all, a removal drops the device.
    std::set<uint32_t> HelperView()
    {
        std::set<uint32_t> connected;
        for (const ktest::RecordedMessage& m : helper.Received().Messages()) {
            if (m.message == UM_DEVICE_LIST && DeviceListCount(m.wParam) == 0)
                connected.clear();
            else if (m.message == UM_DEVICE_LIST)
                connected.insert((uint32_t)m.lParam);
            else if (m.message == UM_DEVICE_REMOVED)
                connected.erase((uint32_t)m.lParam);
        }
        return connected;
    }

    // Every message carries the count the engine read with it.  From
    // position `from` on, while one controller came beside `before` others
    // and went, the counts in the order of arrival are `before`, then one
    // more from the first message that knows of the arrival, then `before`
    // again from the removal on.  The first message out of that order, or "".
    std::string OutOfOrder(size_t from, uint16_t before)
    {
        std::vector<ktest::RecordedMessage> all = helper.Received().Messages();
        int phase = 0;   // 0 before the arrival, 1 while connected, 2 after the removal
        for (size_t i = from; i < all.size(); i++) {
            const ktest::RecordedMessage& m = all[i];
            if (m.message != UM_DEVICE_LIST && m.message != UM_DEVICE_REMOVED)
                continue;
            const uint16_t count = DeviceListCount(m.wParam);
            if (m.message == UM_DEVICE_REMOVED)
                phase = 2;
            else if (phase == 0 && count == before + 1)
                phase = 1;
            const uint16_t expected = phase == 1 ? before + 1 : before;
            if (count != expected)
                return std::string(m.message == UM_DEVICE_LIST ? "list " : "removal ") + std::to_string(i - from) +
                       " counts " + std::to_string(count) + " devices, not " + std::to_string(expected);
        }
        return phase == 2 ? "" : "no removal";
    }
};

TEST_P(ListsWhileAControllerComesAndGoes, reach_the_helper_in_the_order_of_the_changes)
{
    std::set<uint32_t> staying;
    if (GetParam().beside) {
        Plug(DEVICE_TYPE_MAX, "stays");
        ASSERT_TRUE(WaitListed(Max1, 0)) << "the staying controller was never listed";
        staying.insert(Max1);
    }
    const uint32_t coming = GetParam().beside ? Max2 : Max1;
    std::set<uint32_t> both = staying;
    both.insert(coming);
    ASSERT_TRUE(Fence()) << "the engine did not answer";
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t from = helper.Received().Messages().size();
        Burst();
        Pad& pad = Plug(DEVICE_TYPE_MAX, "comes-and-goes");
        ASSERT_TRUE(WaitListed(coming, from)) << "the controller was never listed";
        Burst();
        ASSERT_TRUE(Fence()) << "the engine did not answer behind the requests";
        EXPECT_EQ(HelperView(), both);
        Burst();
        Unplug(pad);
        Burst();
        ASSERT_TRUE(Fence()) << "the engine did not answer behind the requests";
        EXPECT_EQ(HelperView(), staying) << "a list from before the removal marked the controller connected again";
        EXPECT_EQ("", OutOfOrder(from, (uint16_t)staying.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListsWhileAControllerComesAndGoes, ::testing::Values(
    ComingAndGoing{"beside_one_that_stays", true},
    ComingAndGoing{"alone", false}),
    [](const ::testing::TestParamInfo<ComingAndGoing>& info) { return std::string(info.param.name); });

// Two controllers of one type whose readers start at the same moment (both
// present when the engine starts) never claim the same unit.
TEST_F(EngineDevices, two_controllers_starting_at_once_never_claim_one_unit)
{
    ASSERT_TRUE(StopEngine());
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // An empty table in each round leaves both readers without a remembered unit, so they
        // compete for the same first one.
        ktest::DeleteMachineKey("Software\\Velmora Design\\Device Table");
        Pad& x = Plug(DEVICE_TYPE_MAX2, "x" + std::to_string(round), false);
        Pad& y = Plug(DEVICE_TYPE_MAX2, "y" + std::to_string(round), false);
        ASSERT_NE(StartEngine(), nullptr);
        ASSERT_EQ(Subscribe(subscriber), 1);
        ASSERT_EQ(WaitVirtualControllerOpened(x.controller, 1, WAIT_MS), 1);
        ASSERT_EQ(WaitVirtualControllerOpened(y.controller, 1, WAIT_MS), 1);
        // Either controller may win unit 1, so sets are compared. If both claimed the same unit,
        // the set would hold one key and not match.
        std::set<uint32_t> keys = {ActingKey(x), ActingKey(y)};
        EXPECT_EQ(keys, (std::set<uint32_t>{SdkKey(3, 1), SdkKey(3, 2)}));
        std::set<std::string> table = {TablePath(6), TablePath(7)};
        EXPECT_EQ(table, (std::set<std::string>{x.identity, y.identity}));
        ASSERT_TRUE(StopEngine());
        // The engine is already stopped and reports no removal, so the fixture's Unplug would wait
        // in vain.
        UnplugVirtualController(x.controller);
        UnplugVirtualController(y.controller);
    }
}

TEST_F(EngineDevices, controllers_of_unknown_ids_or_without_attributes_are_not_taken)
{
    struct Case {
        uint16_t vendor, product;
        const char* identity;
        bool withdrawn;   // its publication (so its attributes) gone before the arrival
    } cases[] = {
        {0x1D5A, 0xC104, "our-vendor-other-product", false},
        {0x845E, 0x0001, "someone-elses", false},
        {0x1D5A, 0xC102, "no-attributes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        VirtualController* vc = CreateVirtualControllerWithIds(c.vendor, c.product, c.identity);
        ASSERT_NE(vc, nullptr);
        // Plugged without an announcement, so that the publication can be deleted before the
        // engine looks; the record built below is the first arrival it gets.
        ASSERT_EQ(PlugVirtualController(vc, 0), 1);
        if (c.withdrawn) {
            // The registry key is named after the part of the path behind the pipe prefix, which
            // the strlen skips.
            std::string key = std::string("Software\\Kestrin Virtual HID\\Devices\\") +
                              (VirtualControllerPath(vc) + strlen("\\\\.\\pipe\\"));
            ktest::DeleteMachineKey(key.c_str());
        }
        char record[512];
        ASSERT_NE(BuildArrivalRecord(record, sizeof(record), VirtualControllerPath(vc)), 0u);
        EXPECT_EQ(SendDeviceChange(engineWindow, DBT_DEVICEARRIVAL, record), 1);
        EXPECT_EQ(VirtualControllerOpenCount(vc), 0) << "opened, looked at and closed again";
        // These controllers are not in the fixture's pads, so TearDown does not destroy them.
        DestroyVirtualController(vc);
    }
    // Sync lets the helper take in what was posted to it before; a count read without it could
    // miss a listing still on its way.
    ASSERT_TRUE(helper.Sync());
    EXPECT_EQ(helper.Received().Count(UM_DEVICE_LIST), 0u) << "no device was listed";
    std::vector<ktest::RecordedMessage> list = DeviceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].wParam, MakeDeviceListParam(0, PREF_NONE));
    EXPECT_EQ(list[0].lParam, 0);
}

}  // namespace
