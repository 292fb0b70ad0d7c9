// A control whose press put something down (a held or repeating key, held
// modifiers, a held mouse button, the modifiers of a held wheel) gets it up
// again at its release also when the release itself runs no control events:
// a report subscriber handled it, a reload had failed in its records (no
// preferences loaded), or the device was handed to an SDK client meanwhile.
// Only that release is made: no notification, no helper action, no other
// event of the report; a press under the same conditions puts nothing down.
//
// Two units of type 3 with one record; unit 2 gives the fence when unit 1 is
// unplugged.  A raw-report subscriber answering "no handler" is subscribed
// throughout, so that a reader's progress can be seen (ReportFence).
#include "mainroad_fixture.h"

#include "messages.h"
#include "prefs_read_fault.h"

using namespace mainroad;

namespace {

const uint16_t REPEAT_50MS = 5;

// The buttons of the record (code 60 + button).
enum {
    kShiftHeld = 0,       // Shift + the key of 60, held
    kShiftRepeat = 1,     // Shift + the key of 61 every 50 ms
    kX2Held = 2,          // the second X button, held
    kShiftSystem = 3,     // Shift + the key of 63 at the system's repeat rate
    kCtrl = 4,            // Ctrl alone
    kCtrlWheelHeld = 5,   // Ctrl + a wheel notch up at the press and at the release
    kWheelHeld = 6,       // a notch down at the press and at the release
    kShiftWheelRepeat = 7,// Shift + a notch up every 50 ms
    kMacro = 8,           // a helper action
    kTap = 9,             // the key of 69, tapped
};

std::vector<ControlSpec> HeldReleaseControls()
{
    auto key = [](int button) { return KeyOfCode(CONTROL_BUTTON + button); };
    return {
        { 60, ACTION_KEY, MODIFIER_SHIFT, key(kShiftHeld), COUNT_NONE, HELD, 0, nullptr, L"Shift held" },
        { 61, ACTION_KEY, MODIFIER_SHIFT, key(kShiftRepeat), COUNT_NONE, REPEAT_50MS, 0, nullptr, nullptr },
        { 62, ACTION_MOUSE_BUTTON, 0, 4, COUNT_NONE, HELD, 0, nullptr, L"X2 held" },
        { 63, ACTION_KEY_SYSTEM_REPEAT, MODIFIER_SHIFT, key(kShiftSystem), COUNT_NONE, 0, 0, nullptr, nullptr },
        { 64, ACTION_MODIFIERS, MODIFIER_CTRL, 0, COUNT_NONE, 0, 0, nullptr, L"Ctrl" },
        { 65, ACTION_WHEEL, MODIFIER_CTRL, 0, COUNT_NONE, HELD, 0, nullptr, L"Ctrl+wheel held" },
        { 66, ACTION_WHEEL, 0, 1, COUNT_NONE, HELD, 0, nullptr, L"wheel held" },
        { 67, ACTION_WHEEL, MODIFIER_SHIFT, 0, COUNT_NONE, REPEAT_50MS, 0, nullptr, nullptr },
        { 68, ACTION_MACRO, 0, 0, COUNT_NONE, 0, 0, L"Greeting", nullptr },
        { 69, ACTION_KEY, 0, key(kTap), COUNT_NONE, 0, 0, nullptr, L"tap" },
        FenceControl(),
    };
}

// What stands between a control's press and its release.
enum Way {
    NORMAL,          // nothing: the release runs as its record says
    HANDLED,         // the subscriber answers KESTRIN_NOTIFY_HANDLED to the release
    FAILED_RELOAD,   // a reload failed while reading records
    HANDED_OVER,     // the device was handed to an SDK client
};

const char* WayName(Way w)
{
    switch (w) {
    case NORMAL:        return "normal";
    case HANDLED:       return "handled";
    case FAILED_RELOAD: return "failed reload";
    case HANDED_OVER:   return "handed over";
    }
    return "?";
}

// The hook events one by one, as Codes writes them.
std::vector<std::string> EventNames(const std::vector<RecordedEvent>& events)
{
    std::vector<std::string> names;
    for (const RecordedEvent& e : events)
        names.push_back(Codes({ e }));
    return names;
}

std::string Joined(const std::vector<std::string>& names, size_t from = 0)
{
    std::string out;
    for (size_t i = from; i < names.size(); i++)
        out += (out.empty() ? "" : " ") + names[i];
    return out;
}

class HeldRelease : public MainRoad {
protected:
    std::vector<RecordSpec> Records() override { return { { L"", L"*", 3, 0, HeldReleaseControls() } }; }
    std::vector<ControllerSpec> Controllers() override
    {
        return { { 3, "held-release-a", 1 }, { 3, "held-release-b", 2 } };
    }

    void SetUp() override
    {
        MainRoad::SetUp();
        if (HasFatalFailure())
            return;
        fault = CreateEventA(nullptr, TRUE, FALSE, PREFS_READ_FAULT_EVENT);
        ASSERT_NE(nullptr, fault);
        notification = Kestrin_Notification_Msg();
        client.SetReply(notification, KESTRIN_NOTIFY_HANDLED);
        subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
        ASSERT_EQ(1, Subscribe(subscriber));
        SelectRecord();
    }

    void TearDown() override
    {
        if (fault) {
            ResetEvent(fault);
            CloseHandle(fault);
        }
        MainRoad::TearDown();
    }

    // The record for both units, in force once unit 2 has been listed with
    // it twice (unit 1 may have been unplugged).
    void SelectRecord()
    {
        ASSERT_TRUE(helper.Sync());
        size_t from = helper.Received().Messages().size();
        ASSERT_TRUE(helper.SelectPreference(0, MakeDeviceKey(3, 0)));
        const uint32_t key = pad(1).DeviceKey();
        EXPECT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
            int n = 0;
            for (size_t i = from; i < m.size(); i++)
                if (m[i].message == UM_DEVICE_LIST && (uint32_t)m[i].lParam == key &&
                    DeviceListSelection(m[i].wParam) == 0)
                    n++;
            return n >= 2;
        }, 10000)) << "the record was not selected";
    }

    // Returns once the engine thread has handled what was posted to it
    // before: its answer to a device-list request has come whole, unit 2
    // (always connected, and listed last) included.
    bool EngineThreadFence()
    {
        if (!helper.Sync())
            return false;
        size_t from = helper.Received().Messages().size();
        const uint32_t key = pad(1).DeviceKey();
        return helper.PostToEngine(UM_DEVICE_LIST_REQUEST, 0, 0) &&
               helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
                   for (size_t i = from; i < m.size(); i++)
                       if (m[i].message == UM_DEVICE_LIST && (uint32_t)m[i].lParam == key)
                           return true;
                   return false;
               }, 5000);
    }

    // Returns once the pad's reader has taken every report sent before (the
    // subscriber has the next one) and the engine thread what they queued.
    bool ReportFence(Pad& p)
    {
        return ReaderTook(p, subscriber) && EngineThreadFence();
    }

    // A reload whose record reads fail (on) or succeed (off), handled by the
    // engine thread when this returns.
    void Reload(bool failing)
    {
        if (failing)
            SetEvent(fault);
        else
            ResetEvent(fault);
        EXPECT_TRUE(helper.PostToEngine(UM_PREFS_CHANGED, 0, 0));
        EXPECT_TRUE(EngineThreadFence());
    }

    // What stands between the press and the release.
    void Between(Way way)
    {
        switch (way) {
        case NORMAL:
            break;
        case HANDLED:
            subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_HANDLED);
            break;
        case FAILED_RELOAD:
            Reload(true);
            break;
        case HANDED_OVER:
            EXPECT_EQ(PREF_SDK, HandToClient(client.Window(), pad(0).DeviceKey())[pad(0).DeviceKey()]);
            break;
        }
    }

    // Once the pad's reader has taken the release: the units act on the
    // record again, so that their fences give keys.
    void Undo(Way way, Pad& p)
    {
        EXPECT_TRUE(ReportFence(p));
        switch (way) {
        case NORMAL:
            break;
        case HANDLED:
            subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
            break;
        case FAILED_RELOAD:
            Reload(false);
            SelectRecord();   // a successful reload leaves every device without a record
            break;
        case HANDED_OVER:
            SelectRecord();
            break;
        }
    }

    // Waits until the events from `from` on, the leading `repeat` events
    // left out (their number in *skipped), are at least `count`; how many
    // events there are.
    size_t WaitForTail(size_t from, const std::string& repeat, size_t count, size_t* skipped)
    {
        std::vector<std::string> names;
        recorder.WaitFor([&](const std::vector<RecordedEvent>&) {
            names = EventNames(recorder.HookEvents(from));
            size_t first = 0;
            while (!repeat.empty() && first < names.size() && names[first] == repeat)
                first++;
            *skipped = first;
            return names.size() >= first + count;
        }, 5000);
        return names.size();
    }

    // The events from `from` on up to the fence of the pad, the fence's own
    // left out; a "(no fence)" event when the fence never came.
    std::vector<std::string> BeforeFence(Pad& p, size_t from)
    {
        if (CodesBeforeFence(p, from) == "(no fence)")
            return { "(no fence)" };
        const std::string down = "+" + std::to_string(CONTROL_BUTTON + kFenceButton);
        const std::string up = "-" + std::to_string(CONTROL_BUTTON + kFenceButton);
        std::vector<std::string> before;
        for (const std::string& n : EventNames(recorder.HookEvents(from))) {
            if (n == up)
                break;
            if (n != down)
                before.push_back(n);
        }
        return before;
    }

    HANDLE fault = nullptr;
    UINT notification = 0;
    ktest::MessageRecorder subscriber;
    ktest::MessageRecorder client;
};

struct HeldCase {
    const char* name;
    int         button;
    std::vector<std::string> onPress;    // the first events of the press
    std::string repeat;                  // an event that repeats while held ("" none)
    std::vector<std::string> onRelease;  // by the release, repeats before it left out
    bool        modifierLater;           // the last event comes 500 ms after the one before
};

std::vector<HeldCase> HeldCases()
{
    return {
        { "held Shift+key: key up, Shift 500 ms later", kShiftHeld, { "+Shift", "+60" }, "",
          { "-60", "-Shift" }, true },
        { "key repeating every 50 ms: the repeat ends", kShiftRepeat, { "+Shift", "+61", "+61", "+61" }, "+61",
          { "-61", "-61", "-Shift" }, true },
        { "system auto-repeat: the repeat ends", kShiftSystem, { "+Shift", "+63", "+63", "+63" }, "+63",
          { "-63", "-63", "-Shift" }, true },
        { "held mouse button", kX2Held, { "X2 down" }, "", { "X2 up" }, false },
        { "modifiers only", kCtrl, { "+Ctrl" }, "", { "-Ctrl" }, false },
    };
}

// Held wheels: a notch at the press and at the release; when the release is
// made only because the control was held, nothing but the modifiers is owed.
std::vector<HeldCase> WheelCases(bool normalRelease)
{
    std::vector<HeldCase> cases = {
        { "held Ctrl+wheel", kCtrlWheelHeld, { "+Ctrl", "wheel+120" }, "",
          normalRelease ? std::vector<std::string>{ "wheel+120", "-Ctrl" } : std::vector<std::string>{ "-Ctrl" },
          normalRelease },
        { "held wheel without modifiers", kWheelHeld, { "wheel-120" }, "",
          normalRelease ? std::vector<std::string>{ "wheel-120" } : std::vector<std::string>{}, false },
        // A repeating wheel's repeat ends at the release: Shift, wanted again
        // by every repeat, goes up for good.
        { "Shift+wheel repeating every 50 ms", kShiftWheelRepeat, { "+Shift", "wheel+120", "wheel+120" },
          "wheel+120", { "-Shift" }, false },
    };
    return cases;
}

class HeldReleaseWays : public HeldRelease, public ::testing::WithParamInterface<Way> {
protected:
    void RunCase(const HeldCase& c)
    {
        const Way way = GetParam();
        std::string name = std::string(c.name) + ", " + WayName(way);
        Pad& p = pad(0);
        Prime(p);
        size_t actions = helper.Received().Count(UM_HELPER_ACTION);

        size_t start = recorder.HookCount();
        SetButtons(p, (uint16_t)(p.buttons | (1u << c.button)));
        ASSERT_TRUE(recorder.WaitForCount(start + c.onPress.size(), 5000)) << name;
        std::vector<std::string> pressed = EventNames(recorder.HookEvents(start));
        pressed.resize(c.onPress.size());
        ASSERT_EQ(Joined(c.onPress), Joined(pressed)) << name;

        Between(way);
        client.Clear();
        size_t mid = recorder.HookCount();
        SetButtons(p, (uint16_t)(p.buttons & ~(1u << c.button)));
        size_t skipped = 0;
        size_t got = WaitForTail(mid, c.repeat, c.onRelease.size(), &skipped);
        if (c.modifierLater && got >= skipped + c.onRelease.size()) {
            std::vector<RecordedEvent> ev = recorder.HookEvents(mid);
            size_t last = skipped + c.onRelease.size() - 1;
            double ms = inject_test::StampedMs(ev[last - 1], ev[last]);
            EXPECT_GE(ms, 495) << name << ": the modifier goes up 500 ms after the rest";
            EXPECT_LE(ms, 800) << name;
        }
        Undo(way, p);

        // Behind the fence: exactly the release, repeats on their way before
        // it aside.
        std::vector<std::string> before = BeforeFence(p, mid);
        size_t first = 0;
        while (!c.repeat.empty() && first < before.size() && before[first] == c.repeat)
            first++;
        EXPECT_EQ(Joined(c.onRelease), Joined(before, first)) << name << ": " << Joined(before);

        EXPECT_EQ(actions, helper.Received().Count(UM_HELPER_ACTION)) << name;
        if (way == HANDED_OVER) {
            // The client hears of the release itself only.
            EXPECT_TRUE(client.WaitForCount(notification, 1, 5000)) << name;
            std::vector<ktest::RecordedMessage> m = client.Messages(notification);
            ASSERT_FALSE(m.empty()) << name;
            EXPECT_EQ((uint32_t)(CONTROL_BUTTON + c.button) << 1, (uint32_t)m[0].lParam) << name;
        } else {
            EXPECT_EQ(0u, client.Count(notification)) << name;
        }
    }
};

TEST_P(HeldReleaseWays, a_held_control_goes_up_at_its_release_and_nothing_else_happens)
{
    for (const HeldCase& c : HeldCases()) {
        RunCase(c);
        if (HasFatalFailure())
            return;
    }
}

TEST_P(HeldReleaseWays, a_held_wheel_owes_only_its_modifiers_unless_its_release_is_normal)
{
    for (const HeldCase& c : WheelCases(GetParam() == NORMAL)) {
        RunCase(c);
        if (HasFatalFailure())
            return;
    }
}

// Unplugged while held: the release state lets go of every held control the
// same way, the held wheel with only its Ctrl.  Unit 2's fence comes after.
TEST_P(HeldReleaseWays, unplugged_instead_of_released_everything_held_goes_up)
{
    const Way way = GetParam();
    Pad& p = pad(0);
    size_t start = recorder.HookCount();
    SetButtons(p, (1u << kShiftHeld) | (1u << kX2Held) | (1u << kCtrl) | (1u << kCtrlWheelHeld));
    ASSERT_TRUE(recorder.WaitForCount(start + 5, 5000));
    EXPECT_EQ("+Shift +60 X2 down +Ctrl wheel+120", Joined(EventNames(recorder.HookEvents(start))));

    Between(way);
    size_t removed = helper.Received().Count(UM_DEVICE_REMOVED);
    size_t mid = recorder.HookCount();
    UnplugVirtualController(p.controller);
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, removed + 1, 5000));
    const std::vector<std::string> expected = way == NORMAL
        ? std::vector<std::string>{ "-60", "X2 up", "wheel+120", "-Shift", "-Ctrl" }
        : std::vector<std::string>{ "-60", "X2 up", "-Shift", "-Ctrl" };
    size_t skipped = 0;
    WaitForTail(mid, "", expected.size(), &skipped);
    Undo(way, pad(1));
    EXPECT_EQ(Joined(expected), Joined(BeforeFence(pad(1), mid))) << WayName(way);
    if (way == HANDED_OVER) {
        const std::vector<uint32_t> releases = { 60u << 1, 62u << 1, 64u << 1, 65u << 1 };
        EXPECT_TRUE(client.WaitForCount(notification, releases.size(), 5000));
        std::vector<uint32_t> notified;
        for (const ktest::RecordedMessage& m : client.Messages(notification))
            notified.push_back((uint32_t)m.lParam);
        EXPECT_EQ(releases, notified);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldReleaseWays, ::testing::Values(NORMAL, HANDLED, FAILED_RELOAD, HANDED_OVER),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             switch (info.param) {
                             case NORMAL:        return std::string("Normal");
                             case HANDLED:       return std::string("Handled");
                             case FAILED_RELOAD: return std::string("FailedReload");
                             case HANDED_OVER:   return std::string("HandedOver");
                             }
                             return std::string("Unknown");
                         });

// Presses, and their releases, while the subscriber handles the reports or
// while no preferences are loaded put nothing down and post nothing: every
// kind of action at once, the macro among them.
TEST_F(HeldRelease, presses_while_handled_or_without_preferences_do_nothing)
{
    Pad& p = pad(0);
    const uint16_t everything = 0x03FF;   // buttons 0 to 9
    for (Way way : { HANDLED, FAILED_RELOAD }) {
        size_t actions = helper.Received().Count(UM_HELPER_ACTION);
        Between(way);
        size_t from = recorder.HookCount();
        SetButtons(p, everything);
        SetButtons(p, 0);
        Undo(way, p);
        EXPECT_EQ("", Joined(BeforeFence(p, from))) << WayName(way);
        EXPECT_EQ(actions, helper.Received().Count(UM_HELPER_ACTION)) << WayName(way);
    }
}

// A device handed to a client whose held control's release the subscriber
// handles: the key goes up, and the client hears nothing of that report; the
// next report that is not handled reaches it as usual.
TEST_F(HeldRelease, a_handled_release_of_a_handed_over_device_is_not_notified)
{
    Pad& p = pad(0);
    size_t start = recorder.HookCount();
    SetButtons(p, 1u << kShiftHeld);
    ASSERT_TRUE(recorder.WaitForCount(start + 2, 5000));
    Between(HANDED_OVER);
    Between(HANDLED);
    client.Clear();
    size_t mid = recorder.HookCount();
    SetButtons(p, 0);
    size_t skipped = 0;
    WaitForTail(mid, "", 2, &skipped);
    EXPECT_TRUE(ReportFence(p));
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    SetButtons(p, 1u << kIdleButton);
    SetButtons(p, 0);
    ASSERT_TRUE(client.WaitForCount(notification, 2, 5000));
    std::vector<uint32_t> notified;
    for (const ktest::RecordedMessage& m : client.Messages(notification))
        notified.push_back((uint32_t)m.lParam);
    const uint32_t idle = CONTROL_BUTTON + kIdleButton;
    EXPECT_EQ((std::vector<uint32_t>{ idle << 1 | 1, idle << 1 }), notified);
    Undo(HANDED_OVER, p);
    EXPECT_EQ("-60 -Shift", Joined(BeforeFence(p, mid)));
}

}  // namespace
