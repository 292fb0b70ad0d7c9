// Selections as the helper posts them, with three controllers (two units of
// one type and one of another): which controllers a selection reaches, which
// record then acts for each, and the selections that change nothing or
// select no record.  A subscriber that handles nothing marks the point by
// which a controller's reports have been through the engine.
#include "mainroad_fixture.h"

#include "messages.h"

using namespace mainroad;

namespace {

// Buttons 0, 1 and 2 pressed together and let go: each record gives a key
// to one of them only, so the keys tell which record acted.
const uint16_t kProbeButtons = 0x0007;

std::vector<RecordSpec> ThreeRecords()
{
    return {
        { L"", L"*", 3, 0, { HeldKeys({ 60 })[0], FenceControl() } },
        { L"Second", L"second.exe", 3, 0, { HeldKeys({ 61 })[0], FenceControl() } },
        { L"Max", L"maxprogram.exe", 2, 0, { HeldKeys({ 62 })[0], FenceControl() } },
    };
}

class SelectionBase : public MainRoad {
protected:
    void SetUp() override
    {
        MainRoad::SetUp();
        if (HasFatalFailure())
            return;
        subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
        ASSERT_EQ(1, Subscribe(subscriber));
    }

    // The keys one press and release of the probe buttons gave.
    std::string Probe(Pad& p)
    {
        size_t from = recorder.HookCount();
        SetButtons(p, (uint16_t)(p.buttons | kProbeButtons));
        SetButtons(p, (uint16_t)(p.buttons & ~kProbeButtons));
        if (!ReaderFence(p, subscriber))
            return "(the reports did not come through)";
        return Codes(recorder.HookEvents(from));
    }

    // Rewrites the preference file and has the engine load it again.
    void Reload(const std::vector<RecordSpec>& records)
    {
        ASSERT_TRUE(WritePreferenceFile(records));
        ASSERT_TRUE(helper.PostToEngine(UM_PREFS_CHANGED, 0, 0));
        ASSERT_TRUE(EngineFence());
    }

    ktest::MessageRecorder subscriber;
};

class Selection : public SelectionBase {
protected:
    std::vector<RecordSpec> Records() override { return ThreeRecords(); }
    std::vector<ControllerSpec> Controllers() override
    {
        return { { 3, "selection-a", 1 }, { 3, "selection-b", 2 }, { 2, "selection-c", 1 } };
    }
};

const uint16_t NONE = PREF_NONE;

struct SelectionCase {
    const char* name;
    uint32_t    selection;
    uint32_t    deviceKey;
    uint16_t    listed[3];     // type 3 unit 1, type 3 unit 2, type 2 unit 1
    const char* acts[3];
};

// Each case starts where the one before left the three controllers.
TEST_F(Selection, each_selection_reaches_the_controllers_it_names_and_no_others)
{
    const char* first = "+60 -60";
    const char* second = "+61 -61";
    const char* max = "+62 -62";
    const SelectionCase cases[] = {
        { "at first no controller has a record", NONE, MakeDeviceKey(3, 1),
          { NONE, NONE, NONE }, { "", "", "" } },
        { "unit 0 selects for both units of the type", 0, MakeDeviceKey(3, 0),
          { 0, 0, NONE }, { first, first, "" } },
        { "unit 2 alone", 1, MakeDeviceKey(3, 2),
          { 0, 1, NONE }, { first, second, "" } },
        { "the controller of the other type", 2, MakeDeviceKey(2, 1),
          { 0, 1, 2 }, { first, second, max } },
        { "a record made for another type is used as it is", 2, MakeDeviceKey(3, 1),
          { 2, 1, 2 }, { max, second, max } },
        { "unit 3 is no unit: nothing changes", 1, MakeDeviceKey(3, 3),
          { 2, 1, 2 }, { max, second, max } },
        { "type 8 lies beyond the table: nothing changes", 1, MakeDeviceKey(8, 1),
          { 2, 1, 2 }, { max, second, max } },
        { "type 0 has no controller: nothing changes", 0, MakeDeviceKey(0, 1),
          { 2, 1, 2 }, { max, second, max } },
        { "unit 0 of a type without controllers: nothing changes", 0, MakeDeviceKey(1, 0),
          { 2, 1, 2 }, { max, second, max } },
        { "index 3, one past the last record, selects none", 3, MakeDeviceKey(3, 1),
          { NONE, 1, 2 }, { "", second, max } },
        { "index 0xFFFD selects none", 0xFFFD, MakeDeviceKey(3, 2),
          { NONE, NONE, 2 }, { "", "", max } },
        { "index 0x10000 is no record 0", 0x10000, MakeDeviceKey(2, 1),
          { NONE, NONE, NONE }, { "", "", "" } },
        { "the last index", 2, MakeDeviceKey(2, 1),
          { NONE, NONE, 2 }, { "", "", max } },
        { "unit 0 once more", 1, MakeDeviceKey(3, 0),
          { 1, 1, 2 }, { second, second, max } },
        { "none for the whole type", NONE, MakeDeviceKey(3, 0),
          { NONE, NONE, 2 }, { "", "", max } },
    };
    for (const SelectionCase& c : cases) {
        std::map<uint32_t, uint16_t> listed = Select(c.selection, c.deviceKey);
        for (size_t i = 0; i < PadCount(); i++) {
            Pad& p = pad(i);
            EXPECT_EQ(c.listed[i], listed[p.DeviceKey()])
                << c.name << ": listed selection of 0x" << std::hex << p.DeviceKey();
            EXPECT_EQ(c.acts[i], Probe(p)) << c.name << ": what 0x" << std::hex << p.DeviceKey() << " does";
        }
    }
}

// A file with a header and no records counts as loaded: every selection
// becomes none, the control events find no action, and a reloaded file with
// a record acts at once after the next selection.
class SelectionWithoutRecords : public SelectionBase {
protected:
    std::vector<RecordSpec> Records() override { return {}; }
};

TEST_F(SelectionWithoutRecords, every_selection_is_none_until_a_file_with_records_is_loaded)
{
    Pad& p = pad();
    EXPECT_EQ(NONE, Select(0, p.DeviceKey())[p.DeviceKey()]);
    EXPECT_EQ("", Probe(p));
    EXPECT_EQ(NONE, Select(0, MakeDeviceKey(3, 0))[p.DeviceKey()]);
    EXPECT_EQ("", Probe(p));

    Reload(ThreeRecords());
    EXPECT_EQ(1, Select(1, p.DeviceKey())[p.DeviceKey()]);
    EXPECT_EQ("+61 -61", Probe(p));
}

// Without any preference file the engine has nothing loaded: selections are
// none and no control event is dispatched, while the subscriber still gets
// every report (the probes below would not come through otherwise).
class SelectionWithoutFile : public SelectionBase {
protected:
    std::vector<RecordSpec> Records() override { return {}; }
    bool WritesPreferenceFile() override { return false; }
};

TEST_F(SelectionWithoutFile, nothing_acts_until_a_file_is_loaded)
{
    Pad& p = pad();
    EXPECT_EQ(NONE, Select(0, p.DeviceKey())[p.DeviceKey()]);
    EXPECT_EQ("", Probe(p));
    size_t reports = subscriber.Count(g_msgReportNotify);
    EXPECT_EQ("", Probe(p));
    EXPECT_EQ(reports + 3, subscriber.Count(g_msgReportNotify)) << "press, release and the fence";

    Reload(ThreeRecords());
    EXPECT_EQ(0, Select(0, p.DeviceKey())[p.DeviceKey()]);
    EXPECT_EQ("+60 -60", Probe(p));
}

}  // namespace
