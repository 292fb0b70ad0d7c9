// Every control of a controller becomes the input its record assigns, seen
// across real processes: the virtual controller sends reports to the engine
// twin, the stand-in helper selects records, KeyRecorder's low-level hooks in
// another process see what the engine injects.  Times between two injected
// events are the engine's own stamps of them; times from a report this
// process sent are the recorder's and this process's shared performance
// counter.  Both are checked with tolerances.
#include "road_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "messages.h"
#include "prefs.h"

using namespace inject_test;

namespace {

const uint8_t COUNT_NONE = 0xFF;
const uint16_t HOLD = 0xFFFF, SYSTEM_DELAY = 0xFFFE;
// The spacing of a tap's key-down and key-up, and of the report and the key-down.
const double TAP_SLEEP_MS = 20;

// The position of the first event from `start` on that `Describe`s as text.
size_t Find(const std::vector<RecordedEvent>& ev, const char* text, size_t start = 0)
{
    for (size_t i = start; i < ev.size(); i++)
        if (Describe(ev[i]) == text)
            return i;
    return ev.size();
}

// ---------------------------------------------------------------- buttons

// The default record ("*"): one kind of action per button.
std::vector<RecordSpec> KeyRecords()
{
    return {
        { L"", L"*", 3, 0, {
            { 60, ACTION_KEY, 0, 'A', COUNT_NONE, 0, 0, nullptr, L"tap" },
            { 61, ACTION_KEY, 0, 'B', 3, 0, 0, nullptr, L"three taps" },
            { 62, ACTION_KEY, 0, 'C', COUNT_NONE, 5, 0, nullptr, L"every 50 ms" },
            { 63, ACTION_KEY, 0, 'D', COUNT_NONE, HOLD, 0, nullptr, L"held" },
            { 64, ACTION_KEY, 0, 'E', COUNT_NONE, SYSTEM_DELAY, 0, nullptr, L"system delay" },
            { 65, ACTION_KEY_SYSTEM_REPEAT, 0, 'F', COUNT_NONE, 0, 0, nullptr, L"system repeat" },
            { 66, ACTION_KEY, MODIFIER_SHIFT, 'G', COUNT_NONE, 0, 0, nullptr, L"Shift+G" },
            { 67, ACTION_KEY, MODIFIER_SHIFT, 'H', COUNT_NONE, 0, 1, nullptr, L"exclusive Shift+H" },
            { 68, ACTION_KEY, OPTION_PRESS_ONLY, 'I', COUNT_NONE, 0, 0, nullptr, L"press only" },
            { 69, ACTION_KEY, OPTION_RELEASE_ONLY, 'J', COUNT_NONE, 0, 0, nullptr, L"release only" },
            { 70, ACTION_MODIFIERS, MODIFIER_CTRL, 0, COUNT_NONE, 0, 0, nullptr, L"Ctrl" },
            { 71, ACTION_MOUSE_BUTTON, 0, 3, COUNT_NONE, 0, 0, nullptr, L"X1" },
            { 72, ACTION_MOUSE_BUTTON, 0, 4, COUNT_NONE, HOLD, 0, nullptr, L"X2 held" },
            { 73, ACTION_WHEEL, 0, 0, 3, 0, 0, nullptr, L"three notches up" },
            { 74, ACTION_WHEEL, MODIFIER_CTRL, 1, COUNT_NONE, 0, 0, nullptr, L"Ctrl+wheel down" },
        } },
        { L"Extended", L"kestrintest.exe", 3, 0, {
            { 60, ACTION_KEY, 0, VK_DELETE, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 61, ACTION_KEY, 0, 0x0A, COUNT_NONE, 0, 0, nullptr, L"keypad Enter" },
            { 62, ACTION_KEY, 0, VK_INSERT, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 63, ACTION_KEY, 0, VK_LEFT, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 64, ACTION_KEY, 0, VK_RETURN, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 65, ACTION_WHEEL, 0, 0, COUNT_NONE, HOLD, 0, nullptr, L"wheel held" },
            { 66, ACTION_MACRO, 0, 0, COUNT_NONE, 1500, 0, L"Greeting", nullptr },
            { 67, ACTION_CYCLE_PREFERENCE, 0, 1, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 68, ACTION_RESERVED_HELPER, 0, 0, COUNT_NONE, 0, 0, nullptr, nullptr },
            { 69, ACTION_KEY, MODIFIER_SHIFT, 'K', COUNT_NONE, 0, 0, nullptr, L"Shift+K" },
            { 70, ACTION_MOUSE_BUTTON, 0, 0, COUNT_NONE, 0, 0, nullptr, L"left" },
            { 71, ACTION_MOUSE_BUTTON, 0, 2, COUNT_NONE, HOLD, 0, nullptr, L"right held" },
            { 72, ACTION_MOUSE_BUTTON, 0, 1, 2, 0, 0, nullptr, L"middle twice" },
            { 73, ACTION_MOUSE_BUTTON, 0, 5, COUNT_NONE, 0, 0, nullptr, L"no such button" },
            { 74, ACTION_KEY, MODIFIER_SHIFT, 'X', COUNT_NONE, 5, 1, nullptr, L"exclusive repeat" },
        } },
        { L"Two held keys", L"overflow.exe", 3, 0, {
            { 60, ACTION_KEY, 0, 'D', COUNT_NONE, HOLD, 0, nullptr, nullptr },
            { 61, ACTION_KEY, 0, 'E', COUNT_NONE, HOLD, 0, nullptr, nullptr },
        } },
    };
}

class Buttons : public RoadTest {
protected:
    std::vector<RecordSpec> Records() override { return KeyRecords(); }

    // Press and release of one button; the events of each half.
    struct Halves {
        std::vector<RecordedEvent> press, release;
        uint64_t pressSentUs = 0, releaseSentUs = 0;
    };
    Halves PressAndRelease(int button, const char* onPress, const char* onRelease)
    {
        Halves h;
        size_t start = recorder.HookCount();
        Press(button);
        h.pressSentUs = LastSentUs();
        h.press = FencedEventsAfter(start, TokenCount(onPress));
        size_t mid = recorder.HookCount();
        Release(button);
        h.releaseSentUs = LastSentUs();
        h.release = FencedEventsAfter(mid, TokenCount(onRelease));
        return h;
    }
};

struct ButtonCase {
    const char* name;
    uint32_t    record;
    int         button;
    const char* onPress;     // the hook's events after the press, modifier releases included
    const char* onRelease;
};

TEST_F(Buttons, each_button_gives_exactly_its_records_sequence)
{
    const ButtonCase cases[] = {
        { "a key sent once",              0, 0,  "+A -A", "" },
        { "a key sent three times",       0, 1,  "+B -B +B -B +B -B", "" },
        { "held without repeat",          0, 3,  "+D", "-D" },
        { "Shift+A, Shift up 500 ms later", 0, 6, "+Shift +G -G -Shift", "" },
        { "exclusive: Shift up at once",  0, 7,  "+Shift +H -H -Shift", "" },
        { "press only",                   0, 8,  "+I", "" },
        { "release only",                 0, 9,  "-J", "" },
        { "modifiers only",               0, 10, "+Ctrl", "-Ctrl" },
        { "first X button",               0, 11, "X1 down X1 up", "" },
        { "second X button held",         0, 12, "X2 down", "X2 up" },
        { "three wheel notches",          0, 13, "wheel+120 wheel+120 wheel+120", "" },
        { "Ctrl+wheel lets Ctrl go",      0, 14, "+Ctrl wheel-120 -Ctrl", "" },
        { "Delete",                       1, 0,  "+Del -Del", "" },
        { "keypad Enter",                 1, 1,  "+Return -Return", "" },
        { "Insert",                       1, 2,  "+Ins -Ins", "" },
        { "Left arrow",                   1, 3,  "+Left -Left", "" },
        { "wheel held: a notch each way", 1, 5,  "wheel+120", "wheel+120" },
        { "left button",                  1, 10, "L down L up", "" },
        { "right button held",            1, 11, "R down", "R up" },
        { "middle button twice",          1, 12, "M down M up M down M up", "" },
        { "button 5 sends nothing",       1, 13, "", "" },
    };
    uint32_t selected = 0;
    for (const ButtonCase& c : cases) {
        if (c.record != selected) {
            Select(c.record);
            selected = c.record;
        }
        Halves h = PressAndRelease(c.button, c.onPress, c.onRelease);
        EXPECT_EQ(c.onPress, DescribeAll(h.press)) << c.name;
        EXPECT_EQ(c.onRelease, DescribeAll(h.release)) << c.name;
        for (const RecordedEvent& e : h.press) {
            if (e.IsKey()) {
                EXPECT_TRUE(e.Injected()) << c.name;
            }
        }
    }
}

// Flags and times of single cases: the tap spacing, the 500 ms modifier
// release, the extended flag.
TEST_F(Buttons, tap_spacing_and_the_modifier_release_time)
{
    // The reader queues every event of a tap one tap delay after the one
    // before, the first one tap delay after the report; the engine thread
    // injects each when it gets to it.  On a loaded machine it can get to one
    // late and to the next at once, so the spacing is counted from the
    // report's sending, which nothing can come before: event i of the press
    // no earlier than i + 1 tap delays after it.
    auto sinceReport = [](const Halves& h, size_t i) { return ((double)h.press[i].us - (double)h.pressSentUs) / 1000.0; };
    Halves tap = PressAndRelease(0, "+A -A", "");
    ASSERT_EQ(2u, tap.press.size());
    EXPECT_GE(sinceReport(tap, 0), TAP_SLEEP_MS - 3) << "the key goes down one tap delay after the report";
    EXPECT_GE(sinceReport(tap, 1), 2 * TAP_SLEEP_MS - 3) << "down and up one tap delay apart";
    EXPECT_LE(StampedMs(tap.press[0], tap.press[1]), TAP_SLEEP_MS + 80);

    Halves three = PressAndRelease(1, "+B -B +B -B +B -B", "");
    ASSERT_EQ(6u, three.press.size());
    for (size_t i = 0; i < 6; i++)
        EXPECT_GE(sinceReport(three, i), (i + 1) * TAP_SLEEP_MS - 3) << "event " << i;

    Halves shift = PressAndRelease(6, "+Shift +G -G -Shift", "");
    ASSERT_EQ(4u, shift.press.size());
    EXPECT_LE(StampedMs(shift.press[0], shift.press[1]), 10) << "Shift and G go down together";
    double held = StampedMs(shift.press[2], shift.press[3]);
    EXPECT_GE(held, 495) << "Shift goes up 500 ms after G";
    EXPECT_LE(held, 700);

    Halves exclusive = PressAndRelease(7, "+Shift +H -H -Shift", "");
    ASSERT_EQ(4u, exclusive.press.size());
    EXPECT_LE(StampedMs(exclusive.press[2], exclusive.press[3]), 10) << "exclusive: Shift up at once after H";

    Halves ctrl = PressAndRelease(10, "+Ctrl", "-Ctrl");
    ASSERT_EQ(1u, ctrl.release.size());
    double afterRelease = ((double)ctrl.release[0].us - (double)ctrl.releaseSentUs) / 1000.0;
    EXPECT_GE(afterRelease, 495);
    EXPECT_LE(afterRelease, 700);

    Halves wheel = PressAndRelease(14, "+Ctrl wheel-120 -Ctrl", "");
    ASSERT_EQ(3u, wheel.press.size());
    double ctrlHeld = StampedMs(wheel.press[1], wheel.press[2]);
    EXPECT_GE(ctrlHeld, 495) << "Ctrl+wheel: Ctrl goes up 500 ms after the notch";
    EXPECT_LE(ctrlHeld, 700);
}

TEST_F(Buttons, extended_keys_carry_the_extended_flag)
{
    Select(1);
    struct Case { int button; unsigned vk; bool extended; };
    const Case cases[] = { {0, VK_DELETE, true}, {1, VK_RETURN, true}, {2, VK_INSERT, false},
                           {3, VK_LEFT, true}, {4, VK_RETURN, false} };
    for (const Case& c : cases) {
        Halves h = PressAndRelease(c.button, "+k -k", "");
        ASSERT_EQ(2u, h.press.size()) << c.button;
        for (const RecordedEvent& e : h.press) {
            EXPECT_EQ(c.vk, e.vk) << c.button;
            EXPECT_EQ(c.extended, e.Extended()) << c.button;
            EXPECT_EQ(1u, e.extra) << c.button;
            EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC), e.scan) << c.button;
        }
    }
}

// Another control's record while Shift is waiting for its release keeps it
// down when it wants Shift too, and takes it up first when it does not.
TEST_F(Buttons, the_next_action_decides_about_a_waiting_modifier)
{
    size_t start = recorder.HookCount();
    Press(6);      // Shift+G tap
    EventsAfter(start, 3);
    Release(6);
    Press(7);      // exclusive Shift+H within the 500 ms
    std::vector<RecordedEvent> ev = FencedEventsAfter(start, 7);
    EXPECT_EQ("+Shift +G -G -Shift +Shift +H -H -Shift", DescribeAll(ev));
    Release(7);

    start = recorder.HookCount();
    Press(6);
    EventsAfter(start, 3);
    Release(6);
    Press(0);      // plain A: Shift goes up before it
    ev = FencedEventsAfter(start, 6);
    EXPECT_EQ("+Shift +G -G -Shift +A -A", DescribeAll(ev));
    ASSERT_EQ(6u, ev.size());
    EXPECT_LT(StampedMs(ev[2], ev[3]), 300) << "Shift went up with the next action, not after 500 ms";
    Release(0);
}

// NumLock's toggle state as this thread sees it, after taking in whatever
// input messages arrived.
bool NumLockOn()
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    return (GetKeyState(VK_NUMLOCK) & 1) != 0;
}

TEST_F(Buttons, numlock_is_off_while_modifiers_are_down)
{
    Select(1);
    // NumLock on, through the desktop's input like a user's key.
    if (!NumLockOn()) {
        ktest::PressKey(VK_NUMLOCK);
        ASSERT_TRUE(ktest::WaitUntil([] { return NumLockOn(); }, 3000));
    }
    size_t start = recorder.HookCount();
    Press(9);      // Shift+K tap
    const char* expected = "+NumLock -NumLock +Shift +K -K -Shift +NumLock -NumLock";
    std::vector<RecordedEvent> ev = FencedEventsAfter(start, TokenCount(expected));
    EXPECT_EQ(expected, DescribeAll(ev));
    Release(9);
    EXPECT_TRUE(ktest::WaitUntil([] { return NumLockOn(); }, 3000))
        << "NumLock is on again afterwards";

    // With NumLock off nothing is tapped.
    ktest::PressKey(VK_NUMLOCK);
    ASSERT_TRUE(ktest::WaitUntil([] { return !NumLockOn(); }, 3000));
    start = recorder.HookCount();
    Press(9);
    ev = FencedEventsAfter(start, 4);
    EXPECT_EQ("+Shift +K -K -Shift", DescribeAll(ev));
    Release(9);
}

// ---------------------------------------------------------------- repeats

class Repeats : public Buttons {
protected:
    // Holds the button until `downs` key-downs of vk arrived, then lets go;
    // the events from the press on.
    std::vector<RecordedEvent> HoldFor(int button, unsigned vk, size_t downs)
    {
        size_t start = recorder.HookCount();
        Press(button);
        recorder.WaitFor([&](const std::vector<RecordedEvent>& all) {
            size_t n = 0;
            for (size_t i = start; i < all.size(); i++)
                if (all[i].KeyDown() && all[i].vk == vk)
                    n++;
            return n >= downs;
        }, 15000);
        Release(button);
        // The running repeat's end and the queued release: two key-ups.
        recorder.WaitFor([&](const std::vector<RecordedEvent>& all) {
            size_t n = 0;
            for (size_t i = start; i < all.size(); i++)
                if (all[i].KeyUp() && all[i].vk == vk)
                    n++;
            return n >= 2;
        }, 5000);
        EXPECT_TRUE(ReaderFence());
        return recorder.HookEvents(start);
    }
};

struct RepeatCase {
    const char* name;
    int    button;
    unsigned vk;
    double firstGapMs;   // from the press's key-down to the first repeat
    double gapMs;        // between further repeats
};

// Repeating actions: key-downs without key-ups at their interval while held,
// then the running repeat ends and the queued release goes up as well.
TEST_F(Repeats, repeats_at_their_interval_while_held_and_end_with_two_key_ups)
{
    const double delayMs = SystemRepeatDelay() * 10.0, rateMs = SystemRepeatInterval() * 10.0;
    const RepeatCase cases[] = {
        { "interval 5",             2, 'C', 50, 50 },
        { "the system delay",       4, 'E', delayMs, delayMs },
        { "the system repeat rate", 5, 'F', rateMs, rateMs },
    };
    for (const RepeatCase& c : cases) {
        const double firstSlack = 10 + c.firstGapMs * 0.1, medianSlack = 5 + c.gapMs * 0.1,
                     everySlack = 20 + c.gapMs * 0.3;
        std::string late;
        for (int hold = 1; hold <= kTimedHolds; hold++) {
            std::vector<RecordedEvent> ev = HoldFor(c.button, c.vk, 6);
            std::string text = DescribeAll(ev);
            // Only key-downs while held, then exactly two key-ups.
            size_t firstUp = 0;
            while (firstUp < ev.size() && !ev[firstUp].KeyUp())
                firstUp++;
            ASSERT_GE(firstUp, 6u) << c.name << ": " << text;
            for (size_t i = 0; i < firstUp; i++)
                EXPECT_TRUE(ev[i].KeyDown() && ev[i].vk == c.vk) << c.name << ": " << text;
            ASSERT_EQ(firstUp + 2, ev.size()) << c.name << ": " << text;
            EXPECT_TRUE(ev[firstUp + 1].KeyUp() && ev[firstUp + 1].vk == c.vk) << c.name;

            std::vector<double> gaps = KeyDownGaps(ev, c.vk);
            ASSERT_GE(gaps.size(), 5u) << c.name;
            std::vector<double> later(gaps.begin() + 1, gaps.end());
            bool fits = std::fabs(gaps[0] - c.firstGapMs) <= firstSlack &&
                        std::fabs(Median(later) - c.gapMs) <= medianSlack;
            for (double g : later)
                fits = fits && std::fabs(g - c.gapMs) <= everySlack;
            if (fits || hold == kTimedHolds) {
                EXPECT_NEAR(c.firstGapMs, gaps[0], firstSlack) << c.name << " first repeat" << late;
                EXPECT_NEAR(c.gapMs, Median(later), medianSlack) << c.name << " median of later repeats" << late;
                for (double g : later)
                    EXPECT_NEAR(c.gapMs, g, everySlack) << c.name << " every repeat" << late;
                break;
            }
            late += GapsText(hold, gaps);
        }
    }
}

// Interval 0xFFFF: down at the press, no repeat however long it is held
// (longer than the system's repeat delay), up at the release.
TEST_F(Repeats, a_held_key_does_not_repeat)
{
    size_t start = recorder.HookCount();
    Press(3);
    ASSERT_TRUE(recorder.WaitForCount(start + 1, 5000));
    DWORD holdMs = SystemRepeatDelay() * 10 + 400;
    recorder.WaitQuiet(holdMs, holdMs + 2000);
    EXPECT_EQ("+D", DescribeAll(recorder.HookEvents(start)));
    Release(3);
    EXPECT_EQ("+D -D", DescribeAll(FencedEventsAfter(start, 2)));
}

TEST_F(Repeats, an_exclusive_repeat_is_a_full_tap_each_time)
{
    Select(1);
    std::string late;
    for (int hold = 1; hold <= kTimedHolds; hold++) {
        std::vector<RecordedEvent> ev = HoldFor(14, 'X', 4);
        std::string text = DescribeAll(ev);
        // The press, then every repeat a key-up and a key-down with Shift
        // around them, then the end of the repeat and the release.
        size_t downs = 0;
        for (const RecordedEvent& e : ev)
            if (e.KeyDown() && e.vk == 'X')
                downs++;
        ASSERT_GE(downs, 4u) << text;
        std::string expected = "+Shift +X";
        for (size_t i = 1; i < downs; i++)
            expected += " -X -Shift +Shift +X";
        expected += " -X -Shift -X";
        ASSERT_EQ(expected, text);
        std::vector<double> gaps = KeyDownGaps(ev, 'X');
        if (std::fabs(Median(gaps) - 50) <= 10 || hold == kTimedHolds) {
            EXPECT_NEAR(50, Median(gaps), 10) << text << late;
            break;
        }
        late += GapsText(hold, gaps);
    }
}

TEST_F(Repeats, a_second_control_ends_the_repeating_key_for_good)
{
    size_t start = recorder.HookCount();
    Press(2);   // C every 50 ms
    recorder.WaitFor([&](const std::vector<RecordedEvent>& all) { return all.size() >= start + 3; }, 5000);
    Press(0);   // A tap
    // "For good" is a span: eight repeat intervals pass without a C.
    EventsAfter(start, 6);
    recorder.WaitQuiet(400, 5000);
    std::vector<RecordedEvent> ev = recorder.HookEvents(start);
    std::string text = DescribeAll(ev);
    size_t up = Find(ev, "-C");
    ASSERT_LT(up, ev.size()) << text;
    ASSERT_EQ(up + 3, ev.size()) << "after C goes up only A's tap comes: " << text;
    EXPECT_EQ("+A", Describe(ev[up + 1]));
    EXPECT_EQ("-A", Describe(ev[up + 2]));
    size_t mid = recorder.HookCount();
    Release(2);
    Release(0);
    ev = FencedEventsAfter(mid, 1);
    EXPECT_EQ("-C", DescribeAll(ev)) << "the release record of C";
}

// ---------------------------------------------------------------- helper actions

TEST_F(Buttons, helper_actions_are_posted_to_the_helper_on_press_only)
{
    Select(1);
    struct Case { int button; uint16_t code; };
    const Case cases[] = { {6, 66}, {7, 67}, {8, 68} };
    for (const Case& c : cases) {
        ASSERT_TRUE(helper.Sync());
        helper.Received().Clear();
        size_t keys = recorder.HookCount();
        Press(c.button);
        ASSERT_TRUE(helper.Received().WaitForCount(UM_HELPER_ACTION, 1, 5000)) << c.code;
        Release(c.button);
        ASSERT_TRUE(helper.Sync());
        std::vector<ktest::RecordedMessage> m = helper.Received().Messages(UM_HELPER_ACTION);
        ASSERT_EQ(1u, m.size()) << "one message, at the press only: code " << c.code;
        EXPECT_EQ(DeviceKey(), (uint32_t)m[0].wParam) << c.code;
        EXPECT_EQ((1u << 16) | c.code, (uint32_t)m[0].lParam) << "selection 1, then the code";
        ASSERT_TRUE(ReaderFence());
        EXPECT_EQ(keys, recorder.HookCount()) << "a helper action injects nothing";
    }
}

// ---------------------------------------------------------------- a full queue

// While the engine thread is held up (a slow hook in another process), a
// second control's rapid presses fill the action queue.  The release of a key
// that went down before must still get through, or it stays down.
TEST_F(Buttons, a_full_queue_never_loses_the_release_of_a_key_that_is_down)
{
    Select(2);
    RegisterReportMessages();
    ktest::MessageRecorder subscriber;   // tells when the reader has seen every report
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    LRESULT reply = 0;
    ASSERT_TRUE(helper.SendToEngine(g_msgReportRequest, 1, (LPARAM)subscriber.Window(), &reply));
    HANDLE stall = CreateEventA(NULL, TRUE, FALSE, "KestrinKeyRecorderStall");
    ASSERT_NE(nullptr, stall);

    size_t start = recorder.HookCount();
    SetEvent(stall);
    Press(0);                            // D down: the engine thread now waits for the hook
    const int toggles = 1000;            // far more records than the queue holds
    for (int i = 0; i < toggles; i++) {
        Press(1);
        Release(1);
    }
    Release(0);                          // D's release comes last
    bool seen = subscriber.WaitForCount(g_msgReportNotify, 2 + 2 * toggles, 30000);
    ResetEvent(stall);
    ASSERT_TRUE(seen) << "the reader did not take every report";

    // The queue drains once the hook answers again: the engine thread has
    // run all of it when it answers behind it.
    ASSERT_TRUE(ReaderFence(subscriber, 30000)) << "the queue did not drain";
    std::vector<RecordedEvent> ev = recorder.HookEvents(start);
    size_t eDowns = 0;
    const RecordedEvent* lastD = nullptr;
    const RecordedEvent* lastE = nullptr;
    for (const RecordedEvent& e : ev) {
        if (e.KeyDown() && e.vk == 'E')
            eDowns++;
        if (e.IsKey() && e.vk == 'D')
            lastD = &e;
        if (e.IsKey() && e.vk == 'E')
            lastE = &e;
    }
    EXPECT_LT(eDowns, (size_t)toggles) << "the queue was never full, so nothing was shown";
    ASSERT_NE(nullptr, lastD) << "D's release never came";
    EXPECT_TRUE(lastD->KeyUp()) << "D's last event is its release";
    ASSERT_NE(nullptr, lastE);
    EXPECT_TRUE(lastE->KeyUp()) << "E's last event is a release";
    CloseHandle(stall);
}

// ---------------------------------------------------------------- selection

TEST_F(Buttons, selection_for_unit_zero_and_for_a_record_the_engine_does_not_have)
{
    // An index beyond the records selects nothing: no action at all.
    Select(7, 1, PREF_NONE);
    size_t start = recorder.HookCount();
    Press(0);
    Release(0);
    ASSERT_TRUE(ReaderFence());
    EXPECT_EQ(start, recorder.HookCount()) << DescribeAll(recorder.HookEvents(start));

    // Unit 0 selects for every unit of the type, the connected one included.
    Select(1, 0, 1);
    std::vector<RecordedEvent> ev;
    start = recorder.HookCount();
    Press(0);
    ev = FencedEventsAfter(start, 2);
    EXPECT_EQ("+Del -Del", DescribeAll(ev));
    Release(0);

    // PREF_NONE itself.
    Select(PREF_NONE);
    start = recorder.HookCount();
    Press(0);
    Release(0);
    ASSERT_TRUE(ReaderFence());
    EXPECT_EQ(start, recorder.HookCount());
}

// A release acts on the record in force at its press.
TEST_F(Buttons, a_release_acts_on_the_record_of_its_press)
{
    size_t start = recorder.HookCount();
    Press(3);      // D held, in the default record
    EventsAfter(start, 1);
    Select(1);     // button 3 is a Left tap there
    Release(3);
    std::vector<RecordedEvent> ev = FencedEventsAfter(start, 2);
    EXPECT_EQ("+D -D", DescribeAll(ev));
}

// ---------------------------------------------------------------- subscriber

TEST_F(Buttons, a_subscriber_that_handles_the_report_stops_its_actions)
{
    RegisterReportMessages();
    ktest::MessageRecorder subscriber;
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_HANDLED);
    LRESULT reply = 0;
    ASSERT_TRUE(helper.SendToEngine(g_msgReportRequest, 1, (LPARAM)subscriber.Window(), &reply));
    EXPECT_EQ(1, reply);

    size_t start = recorder.HookCount();
    Press(0);
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, 1, 5000));
    Release(0);
    ASSERT_TRUE(subscriber.WaitForCount(g_msgReportNotify, 2, 5000));

    // The same subscriber answering "no handler": the engine acts again, and
    // these keys coming first shows that the handled reports ran no actions.
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    Press(0);
    std::vector<RecordedEvent> ev = EventsAfter(start, 2);
    EXPECT_EQ("+A -A", DescribeAll(ev)) << "handled reports run no actions";
    Release(0);
    EXPECT_TRUE(subscriber.WaitForCount(g_msgReportNotify, 4, 5000));
}

// ---------------------------------------------------------------- the ring and the jog

// Keys stand for control codes: a held key for a ring position (down while
// the ring stands there), a tap for each step and jog code; the rest
// position is held too, or a tap in the variant without a held rest key.
struct CodeKeys {
    std::map<unsigned, int> codeOfKey;
    std::map<int, bool> held;
};

std::vector<ControlSpec> RingControls(CodeKeys* keys, bool restHeld, bool inner)
{
    static const char keyNames[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<ControlSpec> controls;
    size_t next = 0;
    auto add = [&](int code, bool held) {
        uint8_t vk = (uint8_t)keyNames[next++];
        keys->codeOfKey[vk] = code;
        keys->held[code] = held;
        controls.push_back({ code, ACTION_KEY, 0, vk, COUNT_NONE, held ? HOLD : (uint16_t)0, 0, nullptr, nullptr });
    };
    for (int p = -4; p <= 4; p++) {
        int code = 12 + p;
        if (inner && (p == 1 || p == 2 || p == -1 || p == -3)) {
            controls.push_back({ code, ACTION_USE_INNER_POSITION, 0, 0, COUNT_NONE, 0, 0, nullptr, nullptr });
            continue;
        }
        add(code, p != 0 || restHeld);
    }
    for (int p = -4; p <= 3; p++)
        add(32 + p, false);      // step up from p
    for (int p = -3; p <= 4; p++)
        add(50 - p, false);      // step down from p
    add(0, false);               // jog back
    add(1, false);               // jog forward
    return controls;
}

class Ring : public RoadTest {
protected:
    std::vector<RecordSpec> Records() override
    {
        std::vector<ControlSpec> plain = RingControls(&keys, true, false);
        std::vector<ControlSpec> tapRest = RingControls(&tapRestKeys, false, false);
        std::vector<ControlSpec> inner = RingControls(&innerKeys, true, true);
        // Older wheel codes, executed as they are stored.
        plain.push_back({ 60, ACTION_WHEEL_UP_LEGACY, 0, 0, 2, 0, 0, nullptr, nullptr });
        plain.push_back({ 61, ACTION_WHEEL_DOWN_LEGACY, 0, 0, 2, 0, 0, nullptr, nullptr });
        plain.push_back({ 62, ACTION_KEY, 0, VK_F5, COUNT_NONE, HOLD, 0, nullptr, nullptr });
        tapRest.push_back({ 62, ACTION_KEY, 0, VK_F5, COUNT_NONE, HOLD, 0, nullptr, nullptr });
        return {
            { L"", L"*", 3, 0, plain },
            { L"Inner", L"innertest.exe", 3, 0, inner },
            { L"Tap rest", L"taprest.exe", 3, 0, tapRest },
        };
    }

    // "+13" and "-13" for the key of code 13; taps as "+32 -32".
    std::string Codes(const std::vector<RecordedEvent>& ev, const CodeKeys& k)
    {
        std::string out;
        for (const RecordedEvent& e : ev) {
            if (!out.empty())
                out += ' ';
            auto it = k.codeOfKey.find(e.vk);
            if (!e.IsKey() || it == k.codeOfKey.end()) {
                out += Describe(e);
                continue;
            }
            out += (e.KeyDown() ? "+" : "-") + std::to_string(it->second);
        }
        return out;
    }

    // Sends one report and returns the code sequence it caused.
    std::string Move(int ring, uint8_t jog, size_t expectedEvents, const CodeKeys& k)
    {
        size_t start = recorder.HookCount();
        SendState(ring, jog, 0);
        return Codes(FencedEventsAfter(start, expectedEvents), k);
    }

    CodeKeys keys, tapRestKeys, innerKeys;
};

struct MoveCase {
    const char* name;
    int ring;
    uint8_t jog;
    const char* codes;
};

TEST_F(Ring, the_ring_walks_one_position_at_a_time_and_the_jog_steps_only_at_rest)
{
    const MoveCase cases[] = {
        // No press since the selection has filled the record copy yet, so
        // the release of the rest position finds no action.
        { "rest to -2",              -2, 0, "+50 -50 +11 -11 +51 -51 +10" },
        { "-2 to +1 in one report",   1, 0, "-10 +30 -30 +11 -11 +31 -31 +12 -12 +32 -32 +13" },
        { "+1 to +3",                 3, 0, "-13 +33 -33 +14 -14 +34 -34 +15" },
        { "+3 to rest",               0, 0, "-15 +47 -47 +14 -14 +48 -48 +13 -13 +49 -49 +12" },
        { "jog 0 to 5 at rest",       0, 5, "+1 -1" },
        { "jog 5 to 250 at rest",     0, 250, "+0 -0" },
        { "jog 250 to 3 (+9)",        0, 3, "+1 -1" },
        { "jog 3 to 250 (-9)",        0, 250, "+0 -0" },
        { "ring off rest and jog at once: the jog gives nothing", 1, 10, "-12 +32 -32 +13" },
        { "jog away from rest",       1, 20, "" },
        { "back to rest with a jog move", 0, 30, "+1 -1 -13 +49 -49 +12" },
    };
    for (const MoveCase& c : cases)
        EXPECT_EQ(c.codes, Move(c.ring, c.jog, TokenCount(c.codes), keys)) << c.name;
}

TEST_F(Ring, positions_of_the_use_inner_type_fold_onto_the_nearest_inner_position)
{
    Select(1);
    const MoveCase cases[] = {
        { "raw +1 is rest: nothing",           1, 0, "" },
        { "the jog works at raw +1",           1, 4, "+1 -1" },
        { "raw +2 is rest too",                2, 4, "" },
        { "raw +3: steps 0-1, 1-2, 2-3 in one report", 3, 4, "-12 +32 -32 +33 -33 +34 -34 +15" },
        { "back to raw +1",                    1, 4, "-15 +47 -47 +48 -48 +49 -49 +12" },
        { "raw -1 is rest",                   -1, 4, "" },
        { "raw -2 gives -2",                  -2, 4, "-12 +50 -50 +51 -51 +10" },
        { "raw -3 gives -2 as well",          -3, 4, "" },
        { "raw -4 gives -4",                  -4, 4, "-10 +52 -52 +53 -53 +8" },
    };
    for (const MoveCase& c : cases)
        EXPECT_EQ(c.codes, Move(c.ring, c.jog, TokenCount(c.codes), innerKeys)) << c.name;
}

TEST_F(Ring, older_wheel_codes_run_as_they_are_stored)
{
    size_t start = recorder.HookCount();
    SendState(0, 0, 1);
    SendState(0, 0, 0);
    SendState(0, 0, 2);
    SendState(0, 0, 0);
    std::vector<RecordedEvent> ev = FencedEventsAfter(start, 4);
    EXPECT_EQ("wheel+120 wheel+120 wheel-120 wheel-120", DescribeAll(ev));
}

// ---------------------------------------------------------------- SDK

TEST_F(Ring, a_device_handed_to_an_sdk_client_notifies_every_event_and_acts_on_none)
{
    ktest::MessageRecorder client;
    UINT notify = Kestrin_Notification_Msg();
    client.SetReply(notify, KESTRIN_NOTIFY_HANDLED);
    ASSERT_NO_FATAL_FAILURE(HandTo(client));

    size_t keys = recorder.HookCount();
    SendState(0, 0, 1 << 2);   // button 2 down
    SendState(1, 0, 1 << 2);   // ring to +1
    SendState(1, 7, 0);        // button up; the jog away from rest gives nothing
    SendState(0, 9, 0);        // back to rest with a jog move
    // code << 1 | pressed, in order.
    const std::vector<uint32_t> expected = {
        62u << 1 | 1,
        12u << 1, 32u << 1 | 1, 32u << 1, 13u << 1 | 1,
        62u << 1,
        1u << 1 | 1, 1u << 1, 13u << 1, 49u << 1 | 1, 49u << 1, 12u << 1 | 1,
    };
    ASSERT_TRUE(client.WaitForCount(notify, expected.size(), 5000));
    std::vector<ktest::RecordedMessage> m = client.Messages(notify);
    ASSERT_EQ(expected.size(), m.size());
    for (size_t i = 0; i < m.size(); i++) {
        EXPECT_EQ(expected[i], (uint32_t)m[i].lParam) << "notification " << i;
        EXPECT_EQ((1u << 16) | 3u, (uint32_t)m[i].wParam) << "unit high, type low";
    }
    ASSERT_TRUE(ReaderFence());
    EXPECT_EQ(keys, recorder.HookCount()) << "no actions for a device handed to a client";
}

// ---------------------------------------------------------------- held across a hand-over

// A control held down under a record while the device is handed to a client
// still lets go of its key or button at its release (its repeat ends), from
// the record of its press; the client is told of the release as of every
// event since the hand-over.
class HeldAcrossHandOver : public Buttons {
protected:
    void HandToClient()
    {
        client.SetReply(notify, KESTRIN_NOTIFY_HANDLED);
        HandTo(client);
    }

    // The client's notifications so far, as code << 1 | pressed.
    std::vector<uint32_t> Notified()
    {
        std::vector<uint32_t> codes;
        for (const ktest::RecordedMessage& r : client.Messages(notify))
            codes.push_back((uint32_t)r.lParam);
        return codes;
    }

    ktest::MessageRecorder client;
    UINT notify = Kestrin_Notification_Msg();
};

struct HeldCase {
    const char* name;
    int         button;
    const char* onPress;     // what the press gave before the hand-over
    unsigned    repeatVk;    // a repeating key: its key-downs go on until the release
    const char* onRelease;   // what the release gives
};

TEST_F(HeldAcrossHandOver, a_control_held_when_the_device_is_handed_over_goes_up_at_its_release)
{
    const HeldCase cases[] = {
        { "held key",                   3,  "+D",       0,   "-D" },
        { "key repeating every 50 ms",  2,  "+C +C +C", 'C', "-C -C" },
        { "system auto-repeat",         5,  "+F +F +F", 'F', "-F -F" },
        { "modifiers only",             10, "+Ctrl",    0,   "-Ctrl" },
        { "held mouse button",          12, "X2 down",  0,   "X2 up" },
    };
    for (const HeldCase& c : cases) {
        // Plain, and with another control pressed under the client first
        // (the press that copies the client's empty record into the slot).
        for (int otherPress = 0; otherPress < 2; otherPress++) {
            std::string name = std::string(c.name) + (otherPress ? ", another press first" : "");
            Select(0);
            size_t start = recorder.HookCount();
            Press(c.button);
            std::vector<RecordedEvent> ev = EventsAfter(start, TokenCount(c.onPress));
            ev.resize(std::min(ev.size(), TokenCount(c.onPress)));
            ASSERT_EQ(c.onPress, DescribeAll(ev)) << name;

            HandToClient();
            client.Clear();
            std::vector<uint32_t> expected;
            uint16_t code = (uint16_t)(60 + c.button);
            if (otherPress) {
                Press(0);
                Release(0);
                expected = { 60u << 1 | 1, 60u << 1 };
                ASSERT_TRUE(client.WaitForCount(notify, 2, 5000)) << name;
            }
            size_t mid = recorder.HookCount();
            Release(c.button);
            expected.push_back((uint32_t)code << 1);
            ev = FencedEventsAfter(mid, TokenCount(c.onRelease));
            // Repeats that were on their way before the release came.
            size_t first = 0;
            while (c.repeatVk && first < ev.size() && ev[first].KeyDown() && ev[first].vk == c.repeatVk)
                first++;
            std::vector<RecordedEvent> tail(ev.begin() + first, ev.end());
            EXPECT_EQ(c.onRelease, DescribeAll(tail)) << name << ": " << DescribeAll(ev);

            EXPECT_TRUE(client.WaitForCount(notify, expected.size(), 5000)) << name;
            EXPECT_EQ(expected, Notified()) << name;
        }
    }
}

// The release of the copy's entries does not outlive the release: the next
// press of that control under the client runs nothing.
TEST_F(HeldAcrossHandOver, after_its_release_the_control_acts_for_the_client_only)
{
    size_t start = recorder.HookCount();
    Press(3);
    EXPECT_EQ("+D", DescribeAll(FencedEventsAfter(start, 1)));
    HandToClient();
    client.Clear();
    Release(3);
    EXPECT_EQ("+D -D", DescribeAll(FencedEventsAfter(start, 2)));
    size_t after = recorder.HookCount();
    Press(3);
    Release(3);
    const std::vector<uint32_t> expected = { 63u << 1, 63u << 1 | 1, 63u << 1 };
    ASSERT_TRUE(client.WaitForCount(notify, expected.size(), 5000));
    EXPECT_EQ(expected, Notified());
    ASSERT_TRUE(ReaderFence());
    EXPECT_EQ(after, recorder.HookCount()) << "a press under the client runs no action";
}

// Unplugged while held and handed over: every held key, button and modifier
// goes up, and the client hears of each release.
TEST_F(HeldAcrossHandOver, unplug_after_the_hand_over_lets_go_of_what_was_held)
{
    size_t start = recorder.HookCount();
    SetButtons((1 << 3) | (1 << 10) | (1 << 12));   // D held, Ctrl, X2 held
    EXPECT_EQ("+D +Ctrl X2 down", DescribeAll(FencedEventsAfter(start, 3)));
    HandToClient();
    client.Clear();

    start = recorder.HookCount();
    UnplugVirtualController(controller);
    EXPECT_EQ("-D X2 up -Ctrl", DescribeAll(EventsAfterUnplug(start, 3)));
    const std::vector<uint32_t> expected = { 63u << 1, 70u << 1, 72u << 1 };
    EXPECT_TRUE(client.WaitForCount(notify, expected.size(), 5000));
    EXPECT_EQ(expected, Notified());
    EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, 1, 5000));
}

// Reselected to another record while held, then another control pressed
// (which copies the new record into the slot): the held controls still go
// up as the record of their press says, and their next press takes the new
// record.
TEST_F(Buttons, controls_held_across_a_reselection_go_up_as_the_record_of_their_press_says)
{
    size_t start = recorder.HookCount();
    SetButtons((1 << 3) | (1 << 12));   // D held, X2 held
    EXPECT_EQ("+D X2 down", DescribeAll(FencedEventsAfter(start, 2)));
    Select(1);
    start = recorder.HookCount();
    Press(0);
    EXPECT_EQ("+Del -Del", DescribeAll(FencedEventsAfter(start, 2)));
    Release(0);

    start = recorder.HookCount();
    SetButtons(0);
    EXPECT_EQ("-D X2 up", DescribeAll(FencedEventsAfter(start, 2)));

    start = recorder.HookCount();
    Press(3);   // Left arrow in the new record
    EXPECT_EQ("+Left -Left", DescribeAll(FencedEventsAfter(start, 2)));
    Release(3);
    ASSERT_TRUE(ReaderFence());
    EXPECT_EQ("+Left -Left", DescribeAll(recorder.HookEvents(start)));
}

// ---------------------------------------------------------------- unplugging and ending

class NoKeyLeftDown : public Ring {
protected:
    uint32_t FirstSelection() override { return 2; }   // the rest position is a tap
};

TEST_F(NoKeyLeftDown, unplug_while_a_button_and_the_ring_are_held_releases_everything_in_order)
{
    size_t start = recorder.HookCount();
    SendState(3, 0, 1 << 2);   // F5 held, ring to +3
    const char* pressed = "+F5 +32 -32 +13 -13 +33 -33 +14 -14 +34 -34 +15";
    EXPECT_EQ(pressed, Codes(FencedEventsAfter(start, TokenCount(pressed)), tapRestKeys));

    start = recorder.HookCount();
    UnplugVirtualController(controller);
    // Buttons first, then the ring walks home with all its step events.
    const char* released = "-F5 -15 +47 -47 +14 -14 +48 -48 +13 -13 +49 -49 +12 -12";
    EXPECT_EQ(released, Codes(EventsAfterUnplug(start, TokenCount(released)), tapRestKeys));
    EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, 1, 5000));
}

TEST_F(NoKeyLeftDown, unplug_with_the_ring_below_rest_walks_it_home)
{
    size_t start = recorder.HookCount();
    SendState(-2, 0, 0);
    const char* moved = "+50 -50 +11 -11 +51 -51 +10";
    EXPECT_EQ(moved, Codes(FencedEventsAfter(start, TokenCount(moved)), tapRestKeys));
    start = recorder.HookCount();
    UnplugVirtualController(controller);
    const char* released = "-10 +30 -30 +11 -11 +31 -31 +12 -12";
    EXPECT_EQ(released, Codes(EventsAfterUnplug(start, TokenCount(released)), tapRestKeys));
}

// An engine that ends in order lets go of whatever it holds: held keys,
// press-only keys, mouse buttons and modifiers; whether WM_QUIT was posted
// (the helper's watchdog) or sent (the setup utility).
class EngineEnd : public Buttons, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineEnd, an_engine_that_ends_releases_everything_it_holds)
{
    bool sent = GetParam();
    size_t start = recorder.HookCount();
    SetButtons((1 << 3) | (1 << 8) | (1 << 10) | (1 << 12));   // D held, I press-only, Ctrl, X2
    std::vector<RecordedEvent> ev = FencedEventsAfter(start, 4);
    EXPECT_EQ("+D +I +Ctrl X2 down", DescribeAll(ev));

    start = recorder.HookCount();
    if (sent) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(engineWindow, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    } else {
        PostMessageA(engineWindow, WM_QUIT, 0, 0);
    }
    ASSERT_TRUE(engine.WaitForExit(10000));
    // Whatever the engine injected was logged before it ended.
    ev = EventsAfter(start, 4);
    EXPECT_EQ("-D -I X2 up -Ctrl", DescribeAll(ev));
}

INSTANTIATE_TEST_SUITE_P(PostedOrSent, EngineEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Sent") : std::string("Posted");
                         });

}  // namespace
