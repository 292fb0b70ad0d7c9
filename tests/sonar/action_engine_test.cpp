// The action engine as tables of events and the host calls they give, in
// the host substitute's log.  The engine runs on the test's thread (the
// device thread's twin attaches Connect's device part), its jog ticks come
// from the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

#include "action_engine.h"
#include "actions.h"
#include "config.h"
#include "host_substitute.h"
#include "surface.h"

using namespace ksonar;

namespace {

DWORD FakeNow = 100000;
DWORD FakeTicks() { return FakeNow; }

struct Record { int index; int action; int hold; int parameter; };

// The configuration image: type 3, unit 1, with only these records.
void UseRecords(const std::vector<Record>& records)
{
    SavedConfiguration image = {};
    image.version = 1;
    image.nType = 3;
    image.nDeviceNumber = 1;
    for (const Record& r : records) {
        image.records[r.index].action = (uint16_t)r.action;
        image.records[r.index].hold = (uint8_t)r.hold;
        image.records[r.index].parameter = r.parameter;
    }
    ASSERT_TRUE(WriteConfigurationFile(std::vector<uint8_t>((uint8_t*)&image, (uint8_t*)&image + sizeof image)));
    ASSERT_EQ(CONFIG_OK, LoadConfiguration());
}

KestrinEvent Event(int code, int status, int nType = 3, int unit = 1)
{
    KestrinEvent event = {};
    event.status = (uint8_t)status;
    event.event = (uint32_t)code;
    event.nType = (uint16_t)nType;
    event.nDeviceNumber = (uint16_t)unit;
    return event;
}

TimeRecord Time(uint32_t format)
{
    TimeRecord time = {};
    time.format = format;
    return time;
}

std::string Key(int vk, int action)
{
    return "HostKeyboard slot 3(" + std::to_string(vk) + ", " + std::to_string(action) + ")";
}
std::string Tap(int vk) { return Key(vk, 1) + " " + Key(vk, 2); }

class SonarActionEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTickSource(FakeTicks);
        ResetConfigurationHeader();
        ApplyModelDefaults();
        ASSERT_EQ(S_OK, CControlSurface::Create(nullptr, IID_IControlSurface, (void**)&surface_));
        ASSERT_EQ(S_OK, surface_->Connect(host_.HostObject(), host_.MainWindow()));
        host_.ClearCalls();
    }
    void TearDown() override
    {
        if (surface_)
            surface_->Release();
        SetTickSource(nullptr);
    }

    // The host calls since the log was cleared, as one line.
    std::string CallLine()
    {
        std::string line;
        for (const HostCall& call : host_.Calls())
            line += (line.empty() ? "" : " ") + call.Describe();
        host_.ClearCalls();
        return line;
    }

    std::string Press(int code)   { DispatchDeviceEvent(Event(code, 1)); return CallLine(); }
    std::string Release(int code) { DispatchDeviceEvent(Event(code, 0)); return CallLine(); }

    // The last SetTime record given to the host.
    TimeRecord LastSetTime()
    {
        TimeRecord last = {};
        for (const HostCall& call : host_.Calls(HOST_TRANSPORT))
            if (call.slot == SLOT_SET_TIME)
                last = call.time;
        return last;
    }

    void PresetTimes()
    {
        TimeRecord t2 = Time(2), t1 = Time(1), t3 = Time(3), t4 = Time(4), t5 = Time(5);
        uint64_t big = 1000, huge = 1ull << 40;
        double seconds = 10.5;
        uint32_t count = 500, frames = 70000;
        uint16_t ticks = 65530;
        memcpy(t2.value, &big, 8);
        memcpy(t1.value, &seconds, 8);
        memcpy(t3.value, &count, 4);
        memcpy(t4.value, &huge, 8);
        memcpy(t5.value, &frames, 4);
        memcpy(t5.value + 4, &ticks, 2);
        for (const TimeRecord& t : {t1, t2, t3, t4, t5})
            host_.SetTime(0, t);
    }

    ApartmentScope apartment_;
    HostSubstitute host_;
    IControlSurface* surface_ = nullptr;
};

}  // namespace

TEST_F(SonarActionEngine, JogStepsMoveByTheirSpeedBucket)
{
    struct Row { DWORD interval; int direction; int steps; };
    const Row rows[] = {
        {100000, 1, 1}, {15, 1, 10}, {20, 1, 10}, {21, 1, 6}, {50, 0, 6}, {51, 1, 3}, {100, 1, 3},
        {101, 0, 1}, {200, 1, 1}, {201, 1, 1}, {0, 1, 10}, {0xFFFFFFF0, 1, 1},
    };
    uint16_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.interval);
        FakeNow += row.interval;
        DispatchDeviceEvent(Event(row.direction, 1));
        DispatchDeviceEvent(Event(row.direction, 0));   // releases are ignored
        TimeRecord set = LastSetTime();
        EXPECT_EQ(5u, set.format) << "unit 4 moves in format 5";
        uint16_t value;
        memcpy(&value, set.value + 4, 2);
        expected = (uint16_t)(row.direction ? expected + row.steps : expected - row.steps);
        EXPECT_EQ(expected, value);
        host_.ClearCalls();
    }
}

TEST_F(SonarActionEngine, TheFirstMoveSelectsTheUnitsFormatThenReadsChangesAndWrites)
{
    PresetTimes();
    EXPECT_EQ("HostTransport slot 6(0, 5) HostTransport slot 5(0, 5) "
              "HostTransport slot 6(0, 5) HostTransport slot 5(0, 5)", Press(13));
    EXPECT_EQ("HostTransport slot 6(0, 5) HostTransport slot 5(0, 5)", Press(13)) << "format kept";
    // Two steps 15 ms apart: the second moves the 16-bit count at byte 12 by 10.
    FakeNow += 100000;
    Press(1);
    FakeNow += 15;
    Press(1);
    uint16_t ticks;
    TimeRecord before;
    ASSERT_TRUE(host_.StoredTime(0, 5, &before));
    memcpy(&ticks, before.value + 4, 2);
    EXPECT_EQ((uint16_t)(65530 + 1 + 1 + 1 + 10), ticks) << "wrapped at 16 bits";
}

TEST_F(SonarActionEngine, EachJogUnitChangesItsFormatsValue)
{
    struct Row { int unit; uint32_t format; const char* forward; const char* back; };
    const Row rows[] = {
        {0, 2, "u64 1015", "u64 985"},
        {1, 1, "double 25.5", "double -4.5"},
        {2, 3, "u32 515", "u32 485"},
        {3, 4, "u64 1099511627791", "u64 1099511627761"},
        {4, 5, "u16 9 u32 70000", "u16 65515 u32 70000"},
        {5, 5, "u16 65530 u32 70015", "u16 65530 u32 69985"},
        {6, 1, "double 12", "double 9"},
        {7, 1, "double 10.65", "double 10.35"},
        {8, 1, "double 10.515", "double 10.485"},
    };
    auto Show = [](uint32_t format, const TimeRecord& t) {
        char text[64];
        uint64_t u64; double d; uint32_t u32; uint16_t u16;
        memcpy(&u64, t.value, 8); memcpy(&d, t.value, 8); memcpy(&u32, t.value, 4); memcpy(&u16, t.value + 4, 2);
        if (format == 1) snprintf(text, sizeof text, "double %.10g", d);
        else if (format == 3) snprintf(text, sizeof text, "u32 %u", u32);
        else if (format == 5) snprintf(text, sizeof text, "u16 %u u32 %u", u16, u32);
        else snprintf(text, sizeof text, "u64 %llu", (unsigned long long)u64);
        return std::string(text);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit);
        UseRecords({{60, ACT_JOG_UNIT, 0, row.unit}});
        Press(60);
        Release(60);
        for (bool forward : {true, false}) {
            PresetTimes();
            host_.ClearCalls();
            OnRingPosition(forward ? 19 : 5);   // +15 or -15
            TimeRecord set = LastSetTime();
            EXPECT_EQ(row.format, set.format);
            EXPECT_EQ(forward ? row.forward : row.back, Show(row.format, set));
        }
    }
    // A unit a file may hold outside 0 to 8 moves nothing and asks nothing.
    for (int unit : {-1, 9, 100, -100000}) {
        SCOPED_TRACE(unit);
        UseRecords({{60, ACT_JOG_UNIT, 0, unit}});
        Press(60);
        EXPECT_EQ(unit, CurrentJogUnit());
        EXPECT_EQ("", Press(19));
        FakeNow += 1000;
        EXPECT_EQ("", Press(1));
    }
}

TEST_F(SonarActionEngine, RingPositionsMoveByTheirAmountAndGiveTheirRepeatDelay)
{
    UseRecords({{60, ACT_JOG_UNIT, 0, 2}});
    Press(60);
    struct Row { int code; int amount; int delay; };
    const Row rows[] = {
        {4, -10, 50}, {5, -15, 50}, {6, -10, 125}, {7, -4, 125}, {8, -1, 125}, {9, -1, 150}, {10, -1, 175},
        {11, -1, 200}, {12, 0, 0}, {13, 1, 200}, {14, 1, 175}, {15, 1, 150}, {16, 1, 125}, {17, 4, 125},
        {18, 10, 125}, {19, 15, 50}, {20, 10, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        TimeRecord base = Time(3);
        uint32_t start = 1000;
        memcpy(base.value, &start, 4);
        host_.SetTime(0, base);
        host_.ClearCalls();
        EXPECT_EQ(row.delay, OnRingPosition(row.code));
        uint32_t value;
        memcpy(&value, LastSetTime().value, 4);
        EXPECT_EQ((uint32_t)(1000 + row.amount), value);
        EXPECT_EQ(row.code, LastRingPosition());
    }
    // Step codes and codes outside the ring table move nothing.
    for (int code : {3, 21, 25, 39, 43, 57, 100, -5}) {
        host_.ClearCalls();
        EXPECT_EQ(0, OnRingPosition(code)) << code;
        EXPECT_EQ("", CallLine()) << code;
        EXPECT_EQ(20, LastRingPosition());
    }
}

TEST_F(SonarActionEngine, TheRingLeavingTheCentreStopsPlaybackUntilItComesBack)
{
    const std::string stop = "HostTransport slot 4(1, 0) HostTransport slot 3(1, 0)";
    host_.SetTransportState(1, 1);
    for (int leave : {32, 50}) {
        SCOPED_TRACE(leave);
        host_.SetTransportState(1, 1);
        EXPECT_EQ(stop, Press(leave));
        EXPECT_EQ("HostTransport slot 3(1, 1)", Press(leave == 32 ? 31 : 49));
        // Leaving while stopped: it stays stopped.
        host_.SetTransportState(1, 0);
        EXPECT_EQ("HostTransport slot 4(1, 0)", Press(leave));
        EXPECT_EQ("HostTransport slot 3(1, 0)", Press(leave == 32 ? 31 : 49));
    }
    // Other steps leave playback alone; releases do nothing.
    host_.SetTransportState(1, 1);
    EXPECT_EQ("", Press(33));
    EXPECT_EQ("", Release(32));
}

TEST_F(SonarActionEngine, EveryActionAsAPlainAndAsAHoldRecord)
{
    const std::string save = "HostTransport slot 6(0, 3)", restore = "HostTransport slot 5(0, 3)";
    struct Row {
        int action; int hold; int parameter;
        std::string press, release;
        int wheelMode;
    };
    const int shiftCtrlZ = ChordParameter(CHORD_SHIFT | CHORD_CONTROL, 'Z');
    const Row rows[] = {
        {ACT_NONE, 0, 0, "", "", 0},
        {ACT_NONE, 1, 0, "", "", 0},
        {ACT_KEY_CHORD, 0, shiftCtrlZ, Key(0x10, 1) + " " + Key(0x11, 1) + " " + Key(0x5A, 1),
         Key(0x5A, 2) + " " + Key(0x10, 2) + " " + Key(0x11, 2), 0},
        {ACT_KEY_CHORD, 1, shiftCtrlZ, Key(0x10, 1) + " " + Key(0x11, 1) + " " + Key(0x5A, 1),
         Key(0x5A, 2) + " " + Key(0x10, 2) + " " + Key(0x11, 2), 0},
        {ACT_KEY_CHORD, 0, ChordParameter(CHORD_ALT | CHORD_WINDOWS | CHORD_APPLICATIONS, 0),
         Key(0x12, 1) + " " + Key(0x5B, 1) + " " + Key(0x5D, 1), Key(0x12, 2) + " " + Key(0x5B, 2) + " " + Key(0x5D, 2), 0},
        {ACT_KEY_CHORD, 0, ChordParameter(0, 0xFF), Key(255, 1), Key(255, 2), 0},
        {ACT_KEY_CHORD, 0, 0, "", "", 0},
        {ACT_TOGGLE_PLAY, 0, 0, save + " HostTransport slot 4(1, 0) HostTransport slot 3(1, 1) " + restore, "", 0},
        {ACT_TOGGLE_PLAY, 1, 0, save + " HostTransport slot 4(1, 0) HostTransport slot 3(1, 1) " + restore, "", 0},
        {ACT_SCRUB, 0, 0, save + " HostTransport slot 4(2, 0) HostTransport slot 3(2, 1) " + restore, "", 0},
        {ACT_SCRUB, 1, 0, "", "HostTransport slot 3(2, 0)", ACT_SCRUB},
        {ACT_JOG_UNIT, 0, 7, "", "", 0},
        {ACT_JOG_UNIT, 1, 7, "", "", 0},
        {ACT_TIME_MARKER, 0, 2, "HostTransport slot 6(2, 3)", "", 0},
        {ACT_TIME_MARKER, 1, 2, "HostTransport slot 6(2, 3)", "HostTransport slot 6(0, 3)", 0},
        {ACT_KEYBOARD_AMOUNT, 0, -3, "HostKeyboard slot 5(-3)", "", 0},
        {ACT_KEYBOARD_AMOUNT, 1, -3, "", "", ACT_KEYBOARD_AMOUNT},
        {ACT_KEYBOARD_VALUE, 0, 5, "HostKeyboard slot 4(5)", "", 0},
        {ACT_KEYBOARD_VALUE, 1, 5, "HostKeyboard slot 4(5)", "", 0},
        {ACT_HOST_COMMAND, 0, 1234, "HostCommands slot 5(1234)", "", 0},
        {ACT_HOST_COMMAND, 1, 1234, "HostCommands slot 5(1234)", "", 0},
        {ACT_CTRL_ARROWS, 0, 1, Key(0x11, 1) + " " + Key(0x27, 1) + " " + Key(0x27, 2) + " " + Key(0x11, 2), "", 0},
        {ACT_CTRL_ARROWS, 0, -1, Key(0x11, 1) + " " + Key(0x25, 1) + " " + Key(0x25, 2) + " " + Key(0x11, 2), "", 0},
        {ACT_CTRL_ARROWS, 0, 2, "", "", 0},
        {ACT_CTRL_ARROWS, 1, 1, "", "", ACT_CTRL_ARROWS},
        {ACT_KEYBOARD_DIRECTION, 0, 1, "HostKeyboard slot 4(1)", "", 0},
        {ACT_KEYBOARD_DIRECTION, 1, 1, "", "", ACT_KEYBOARD_DIRECTION},
        {ACT_ARROWS, 0, 1, Tap(0x27), "", 0},
        {ACT_ARROWS, 0, -1, Tap(0x25), "", 0},
        {ACT_ARROWS, 0, 2, "", "", 0},
        {ACT_ARROWS, 1, -1, "", "", ACT_ARROWS},
        {ACT_PLUS_MINUS, 0, 1, Tap(0x6B), "", 0},
        {ACT_PLUS_MINUS, 0, -1, Tap(0x6D), "", 0},
        {ACT_PLUS_MINUS, 0, 0, "", "", 0},
        {ACT_PLUS_MINUS, 1, 1, "", "", ACT_PLUS_MINUS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("action " + std::to_string(row.action) + (row.hold ? " hold" : " plain") + " parameter " +
                     std::to_string(row.parameter));
        UseRecords({{70, row.action, row.hold, row.parameter}});
        host_.SetTransportState(1, 0);
        host_.SetTransportState(2, 0);
        int unitBefore = CurrentJogUnit();
        EXPECT_EQ(row.press, Press(70));
        EXPECT_EQ(row.wheelMode, CurrentWheelMode());
        if (row.action == ACT_JOG_UNIT)
            EXPECT_EQ(7, CurrentJogUnit());
        if (row.action == ACT_TIME_MARKER)
            EXPECT_EQ(2, CurrentTimeMarker());
        EXPECT_EQ(row.release, Release(70));
        EXPECT_EQ(0, CurrentWheelMode());
        if (row.action == ACT_JOG_UNIT)
            EXPECT_EQ(row.hold ? unitBefore : 7, CurrentJogUnit());
        if (row.action == ACT_TIME_MARKER)
            EXPECT_EQ(row.hold ? 0 : 2, CurrentTimeMarker());
        // Back to the start for the next row.
        UseRecords({{60, ACT_JOG_UNIT, 0, 4}, {61, ACT_TIME_MARKER, 0, 0}});
        Press(60);
        Press(61);
        host_.ClearCalls();
    }
    // Actions without a meaning do nothing, plain or hold.
    for (int action : {2, 3, 4, 5, 6, 7, 8, 10, 19, 22, 100, 0xFFFF})
        for (int hold : {0, 1}) {
            UseRecords({{70, action, hold, 1}});
            EXPECT_EQ("", Press(70)) << action;
            EXPECT_EQ(0, CurrentWheelMode());
            EXPECT_EQ("", Release(70)) << action;
        }
}

TEST_F(SonarActionEngine, WheelModesTurnJogAndRingIntoTheirKeysAndAmounts)
{
    struct Row { int mode; std::string forward, back, ringUp, ringCentre, ringDown; };
    const Row rows[] = {
        {ACT_KEYBOARD_AMOUNT, "HostKeyboard slot 5(1)", "HostKeyboard slot 5(-10)", "HostKeyboard slot 5(4)",
         "HostKeyboard slot 5(0)", "HostKeyboard slot 5(-15)"},
        {ACT_KEYBOARD_DIRECTION, "HostKeyboard slot 4(0)", "HostKeyboard slot 4(1)", "HostKeyboard slot 4(0)", "",
         "HostKeyboard slot 4(1)"},
        {ACT_CTRL_ARROWS, Key(0x11, 1) + " " + Tap(0x27) + " " + Key(0x11, 2),
         Key(0x11, 1) + " " + Tap(0x25) + " " + Key(0x11, 2),
         Key(0x11, 1) + " " + Key(0x27, 1) + " " + Key(0x27, 2) + " " + Key(0x11, 2), "",
         Key(0x11, 1) + " " + Key(0x25, 1) + " " + Key(0x25, 2) + " " + Key(0x11, 2)},
        {ACT_ARROWS, Tap(0x28), Tap(0x26), Tap(0x28), "", Tap(0x26)},
        {ACT_PLUS_MINUS, Tap(0x6B), Tap(0x6D), Tap(0x6B), "", Tap(0x6D)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        // The tap alternate at index + 20 marks whether it ran.
        UseRecords({{70, row.mode, 1, 0}, {90, ACT_HOST_COMMAND, 0, 777}});
        EXPECT_EQ("", Press(70));
        EXPECT_EQ(row.mode, CurrentWheelMode());
        FakeNow += 100000;   // after a pause: 1 step, then 10 ms later 10
        EXPECT_EQ(row.forward, Press(1));
        FakeNow += 10;
        EXPECT_EQ(row.back, Press(0));
        EXPECT_EQ(row.ringUp, Press(17));
        EXPECT_EQ(row.ringCentre, Press(12));
        EXPECT_EQ(row.ringDown, Press(5));
        // Steps leave playback alone in a wheel mode.
        host_.SetTransportState(1, 1);
        EXPECT_EQ("", Press(32));
        EXPECT_EQ("", Release(70)) << "the wheel was used: no tap";
        EXPECT_EQ(0, CurrentWheelMode());
        // Held and let go without touching wheel or ring: the tap alternate.
        Press(70);
        EXPECT_EQ("HostCommands slot 5(777)", Release(70));
        EXPECT_EQ(0, CurrentWheelMode());
    }
}

TEST_F(SonarActionEngine, TheScrubHoldButtonScrubsWhileTurnedAndTogglesPlaybackWhenTapped)
{
    // The type 3 defaults: record 64 a scrub hold record, 84 its tap alternate.
    ResetConfigurationHeader();
    ApplyModelDefaults();
    const std::string save = "HostTransport slot 6(0, 3)", restore = "HostTransport slot 5(0, 3)";
    EXPECT_EQ("", Press(64));
    EXPECT_EQ("HostTransport slot 3(2, 0) " + save + " HostTransport slot 4(1, 0) HostTransport slot 3(1, 1) " +
              restore, Release(64));

    TimeRecord seconds = Time(1);
    double at = 2.0;
    memcpy(seconds.value, &at, 8);
    host_.SetTime(0, seconds);
    Press(64);
    FakeNow += 1000;
    const std::string nudge = "HostTransport slot 6(0, 1) HostTransport slot 5(0, 1) HostTransport slot 6(0, 3)";
    EXPECT_EQ(save + " HostTransport slot 3(2, 1) " + restore + " " + nudge, Press(1));
    TimeRecord moved = {};
    ASSERT_TRUE(host_.StoredTime(0, 1, &moved));
    memcpy(&at, moved.value, 8);
    EXPECT_DOUBLE_EQ(2.1, at);
    FakeNow += 15;
    EXPECT_EQ(nudge, Press(0)) << "scrubbing started at the first step only";
    // The ring scrubs by its seconds and repeats every 200 ms, the centre too.
    EXPECT_EQ(200, OnRingPosition(12));
    EXPECT_EQ(200, OnRingPosition(19));
    host_.ClearCalls();
    EXPECT_EQ("HostTransport slot 3(2, 0)", Release(64)) << "no tap after use";
    ASSERT_TRUE(host_.StoredTime(0, 1, &moved));
    memcpy(&at, moved.value, 8);
    EXPECT_NEAR(2.1 - 0.022 + 0.0 + 0.21, at, 1e-9);
}

TEST_F(SonarActionEngine, TheControlZButtonOfTheDefaultsSendsItsChordInOrder)
{
    ResetConfigurationHeader();
    ApplyModelDefaults();
    EXPECT_EQ(Key(0x11, 1) + " " + Key(0x5A, 1), Press(71));
    EXPECT_EQ(Key(0x5A, 2) + " " + Key(0x11, 2), Release(71));
}

TEST_F(SonarActionEngine, EventsOfAnotherControllerOrOutsideTheCodesDoNothing)
{
    ResetConfigurationHeader();
    ApplyModelDefaults();
    host_.SetTransportState(1, 1);
    for (auto pair : {std::make_pair(3, 2), std::make_pair(1, 1), std::make_pair(2, 1), std::make_pair(0, 0)})
        for (int code : {0, 1, 13, 32, 64, 71}) {
            DispatchDeviceEvent(Event(code, 1, pair.first, pair.second));
            DispatchDeviceEvent(Event(code, 0, pair.first, pair.second));
        }
    EXPECT_EQ("", CallLine());
    EXPECT_EQ(0, CurrentWheelMode());
    for (int code : {2, 3, 58, 59, 76, 79, 80, 94, 95, 1000, -1})
        for (int status : {1, 0, 2}) {
            DispatchDeviceEvent(Event(code, status));
            EXPECT_EQ("", CallLine()) << code;
        }
    EXPECT_EQ(Key(0x11, 1) + " " + Key(0x5A, 1), Press(71)) << "the configured pair still acts";
}

TEST_F(SonarActionEngine, TapAlternatesActAsPlainRecordsAndRecord75HasNone)
{
    // A hold flag on a tap alternate is cleared when it runs.
    UseRecords({{70, ACT_ARROWS, 1, 0}, {90, ACT_ARROWS, 1, 1}, {75, ACT_ARROWS, 1, 0}});
    Press(70);
    EXPECT_EQ(Tap(0x27), Release(70));
    SavedConfiguration image;
    CopyConfiguration(&image);
    EXPECT_EQ(0, image.records[90].hold);
    EXPECT_EQ(ACT_ARROWS, image.records[90].action);
    // Record 75 (no controller has a sixteenth button): its alternate would
    // be record 95, outside the image; nothing runs and nothing changes.
    std::vector<uint8_t> before((uint8_t*)&image, (uint8_t*)&image + sizeof image);
    EXPECT_EQ("", Press(75));
    EXPECT_EQ(ACT_ARROWS, CurrentWheelMode());
    EXPECT_EQ("", Release(75));
    EXPECT_EQ(0, CurrentWheelMode());
    CopyConfiguration(&image);
    EXPECT_EQ(before, std::vector<uint8_t>((uint8_t*)&image, (uint8_t*)&image + sizeof image));
}

TEST_F(SonarActionEngine, ATimeMarkerHoldMovesTheOtherTimeWhileHeld)
{
    UseRecords({{73, ACT_TIME_MARKER, 1, 1}, {60, ACT_JOG_UNIT, 0, 2}});
    Press(60);
    EXPECT_EQ("HostTransport slot 6(1, 3)", Press(73));
    EXPECT_EQ("HostTransport slot 6(1, 3) HostTransport slot 5(1, 3)", Press(13));
    EXPECT_EQ("HostTransport slot 6(0, 3)", Release(73));
    EXPECT_EQ("HostTransport slot 6(0, 3) HostTransport slot 5(0, 3)", Press(13));
}

namespace {

// A window that hands the timer service's ticks to the engine.
LRESULT CALLBACK TickWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == UM_TIMER_FIRED)
        OnRepeatTimer((UINT)wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void PumpFor(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace

TEST_F(SonarActionEngine, TheRingHeldRepeatsItsMoveAndOneRepeatAtMostIsPending)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TickWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SonarTickWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("SonarTickWindow", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    SetForegroundWindow(host_.MainWindow());
    BeginTimerService(window);
    UseRecords({{60, ACT_JOG_UNIT, 0, 2}});
    Press(60);
    auto Moves = [&] {
        size_t count = 0;
        for (const HostCall& call : host_.Calls(HOST_TRANSPORT))
            count += call.slot == SLOT_SET_TIME;
        return count;
    };
    host_.ClearCalls();
    Press(13);      // +1: a move at once, then every 200 ms
    host_.ClearCalls();
    PumpFor(700);
    size_t repeats = Moves();
    EXPECT_GE(repeats, 2u);
    EXPECT_LE(repeats, 4u);
    Press(12);      // back at rest: the repeat ends
    EXPECT_EQ(-1, CurrentRepeatTimer());
    host_.ClearCalls();
    PumpFor(450);
    EXPECT_EQ(0u, Moves());

    // +7 (50 ms) then at once +1 (200 ms): the faster one is killed.
    Press(19);
    Press(13);
    host_.ClearCalls();
    PumpFor(150);
    EXPECT_EQ(0u, Moves()) << "the 50 ms repeat was killed";
    PumpFor(200);
    EXPECT_GE(Moves(), 1u);
    // A tick of an older id does nothing.
    host_.ClearCalls();
    OnRepeatTimer((UINT)CurrentRepeatTimer() + 1000);
    EXPECT_EQ(0u, Moves());
    KillRepeatTimer();
    EndTimerService();
    DestroyWindow(window);
}
