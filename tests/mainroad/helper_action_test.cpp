// Macro, settings-step and reserved helper controls: the engine posts
// UM_HELPER_ACTION to the helper window at their press (never at their
// release), with the controller's DeviceKey in wParam and the slot's record
// index << 16 | ControlCode in lParam.  The stand-in helper in its own
// process records what arrives.
#include "mainroad_fixture.h"

#include <stdio.h>

#include <utility>

#include "messages.h"

using namespace mainroad;

namespace {

// Kept as plain numbers so that a failed comparison can be printed by Text in the same form as the
// expected strings.
typedef std::pair<uint32_t, uint32_t> Posted;   // wParam, lParam

// Only a macro gets a text; the other actions pass null. The key field stays 0, as these controls
// are checked by what reaches the helper.
ControlSpec HelperControl(int code, uint16_t action)
{
    return { code, action, 0, 0, COUNT_NONE, 0, 0, action == ACTION_MACRO ? L"Greeting" : nullptr, nullptr };
}

// Every record's fence: button 14 goes to the helper as well.
ControlSpec HelperFence()
{
    // This is code 74. If the selected record lacked it, PostedBeforeFence would wait its full 5
    // seconds and end its result with the 0xDEAD pair.
    return HelperControl(CONTROL_BUTTON + 14, ACTION_RESERVED_HELPER);
}

// Sends reports to a pad and takes the fence's own message as proof that the posts before it have
// arrived. This rests on the posts reaching the helper in the order the engine makes them.
class HelperActionBase : public MainRoad {
protected:
    // SetUp then leaves the recorder unstarted, so CodesBeforeFence and ExpectReports cannot be
    // used in these fixtures.
    bool UsesKeyRecorder() override { return false; }

    // Presses and releases the fence button and returns what reached the
    // helper from this pad since `from`, up to the fence's own message.
    std::vector<Posted> PostedBeforeFence(Pad& p, size_t from)
    {
        // The fence bit is added to the buttons already down, so the fence does not release
        // controls that the last report holds.
        SetButtons(p, (uint16_t)(p.buttons | (1u << kFenceButton)));
        SetButtons(p, (uint16_t)(p.buttons & ~(1u << kFenceButton)));
        const uint32_t fence = CONTROL_BUTTON + kFenceButton;
        std::vector<Posted> out;
        bool came = helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
            // The predicate can run again as messages arrive and rescans from the same start;
            // without the clear, earlier posts would be listed twice.
            out.clear();
            for (size_t i = from; i < m.size(); i++) {
                if (m[i].message != UM_HELPER_ACTION)
                    continue;
                // The record index in the high half is masked off, so the fence is recognised
                // whichever record is selected. A post with another controller's DeviceKey does
                // not end the scan; it goes into the result and breaks the comparison.
                if ((uint32_t)m[i].wParam == p.DeviceKey() && ((uint32_t)m[i].lParam & 0xFFFF) == fence)
                    return true;
                out.push_back({ (uint32_t)m[i].wParam, (uint32_t)m[i].lParam });
            }
            return false;
        }, 5000);
        // What the last scan gathered stays in front of the marker, so the failure text still
        // shows it. The marker prints as 0000DEAD:0000DEAD, which no case expects.
        if (!came)
            out.push_back({ 0xDEAD, 0xDEAD });   // the fence never came
        return out;
    }

    std::vector<Posted> Run(Pad& p, const std::vector<ReportCase>& reports)
    {
        // Sync comes before the count so that messages still on their way from an earlier step are
        // not taken for this run's. The count in turn has to precede the first Send.
        EXPECT_TRUE(helper.Sync());
        size_t from = helper.Received().Messages().size();
        for (const ReportCase& r : reports)
            Send(p, r.ring, r.jog, r.buttons);
        return PostedBeforeFence(p, from);
    }
};

// Eight upper-case hex digits a side and single spaces match the expected strings exactly; no
// posts give an empty string.
std::string Text(const std::vector<Posted>& posted)
{
    std::string out;
    for (const Posted& p : posted) {
        char one[40];
        snprintf(one, sizeof one, "%s%08X:%08X", out.empty() ? "" : " ", p.first, p.second);
        out += one;
    }
    return out;
}

class HelperAction : public HelperActionBase {
protected:
    std::vector<RecordSpec> Records() override
    {
        // A record's index is its place in this list. Code 64 is a macro in all three records, so
        // the high half of lParam alone shows which one was used.
        return {
            { L"", L"*", 3, 0, {
                HelperControl(64, ACTION_MACRO),
                HelperControl(65, ACTION_RESERVED_HELPER),
                HelperControl(66, ACTION_CYCLE_PREFERENCE),
                HelperControl(CONTROL_JOG_BACK, ACTION_CYCLE_PREFERENCE),
                HelperControl(CONTROL_JOG_FORWARD, ACTION_CYCLE_PREFERENCE),
                HelperControl(CONTROL_RING_STEP_UP + 0, ACTION_RESERVED_HELPER),
                HelperControl(CONTROL_RING_POSITION + 1, ACTION_MACRO),
                HelperFence() } },
            { L"Sprint", L"sprintprogram.exe", 1, 0, {
                HelperControl(64, ACTION_MACRO),
                HelperControl(68, ACTION_CYCLE_PREFERENCE),
                HelperFence() } },
            { L"Third", L"third.exe", 3, 0, {
                HelperControl(64, ACTION_MACRO),
                HelperFence() } },
        };
    }
    std::vector<ControllerSpec> Controllers() override
    {
        // The last number is the unit expected within the type, so the type 1 controller is unit 1
        // again. HelperCase::pad indexes this list.
        return { { 3, "helper-a", 1 }, { 3, "helper-b", 2 }, { 1, "helper-sprint", 1 } };
    }
    void SetUp() override
    {
        MainRoad::SetUp();
        // A fatal failure in the base returns only from the base; without this check Select would
        // go on with a helper or engine that may not have started.
        if (HasFatalFailure())
            return;
        // Unit 0 covers the type: the cases expect record 0 from both units of type 3.
        Select(0, MakeDeviceKey(3, 0));
        Select(1, MakeDeviceKey(1, 1));
    }
};

struct HelperCase {
    const char*             name;
    size_t                  pad;
    uint32_t                select;     // made first for that pad, unless PREF_NONE
    std::vector<ReportCase> reports;
    const char*             posted;     // wParam:lParam of each UM_HELPER_ACTION, in order
};

TEST_F(HelperAction, each_helper_control_posts_its_device_record_and_code_at_its_press_only)
{
    // The cases share one engine and depend on their order: the ring goes to +1 in one and home in
    // the next, and unit 2 still has record 2 when unit 1 is checked. Report bit 4 is code 60 + 4
    // = 64, hence 0x40 in the low half.
    const HelperCase cases[] = {
        { "a macro button of unit 1", 0, PREF_NONE,
          { { "down", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030001:00000040" },
        { "the record selected through unit 0 names unit 2 for unit 2", 1, PREF_NONE,
          { { "down", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030002:00000040" },
        { "macro, reserved and settings step in one report, in button order", 0, PREF_NONE,
          { { "down", 0, 0, 0x0070, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030001:00000040 00030001:00000041 00030001:00000042" },
        { "held through other reports, one post", 0, PREF_NONE,
          { { "down", 0, 0, 0x0010, nullptr }, { "another button", 0, 0, 0x0011, nullptr },
            { "that one up", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030001:00000040" },
        { "a settings step on the jog: one post per report however far", 0, PREF_NONE,
          { { "forward by 5", 0, 5, 0, nullptr }, { "back by 2", 0, 3, 0, nullptr },
            { "back by 3", 0, 0, 0, nullptr } },
          "00030001:00000001 00030001:00000000 00030001:00000000" },
        { "the ring off rest: the step, then the position", 0, PREF_NONE,
          { { "to +1", 1, 0, 0, nullptr } },
          "00030001:00000020 00030001:0000000D" },
        { "the ring home: releases and the step down post nothing", 0, PREF_NONE,
          { { "home", 0, 0, 0, nullptr } },
          "" },
        { "type 1 with record 1", 2, PREF_NONE,
          { { "button 4", 0, 0, 0x0010, nullptr }, { "button 8 too", 0, 0, 0x0110, nullptr },
            { "up", 0, 0, 0, nullptr } },
          "00010001:00010040 00010001:00010044" },
        { "unit 2 given record 2", 1, 2,
          { { "down", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030002:00020040" },
        { "unit 1 still has record 0", 0, PREF_NONE,
          { { "down", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } },
          "00030001:00000040" },
    };
    for (const HelperCase& c : cases) {
        Pad& p = pad(c.pad);
        if (c.select != PREF_NONE)
            Select(c.select, p.DeviceKey());
        EXPECT_EQ(c.posted, Text(Run(p, c.reports))) << c.name;
    }
}

// The record index travels in the high half of lParam, all 16 bits of it.
class HelperActionManyRecords : public HelperActionBase {
protected:
    std::vector<RecordSpec> Records() override
    {
        std::vector<RecordSpec> records;
        // 300 records take the index past eight bits: cut to a byte, 256 would read as 0 and 299
        // (0x12B) as 0x2B.
        for (int i = 0; i < 300; i++)
            records.push_back({ i == 0 ? L"" : L"Filler", i == 0 ? L"*" : L"filler.exe", 3, 0,
                                { HelperControl(64, ACTION_MACRO), HelperFence() } });
        return records;
    }
};

TEST_F(HelperActionManyRecords, the_record_index_keeps_its_sixteen_bits)
{
    Pad& p = pad();
    const std::vector<ReportCase> press = { { "down", 0, 0, 0x0010, nullptr }, { "up", 0, 0, 0, nullptr } };
    struct Case { uint32_t index; const char* posted; } cases[] = {
        { 255, "00030001:00FF0040" },
        { 256, "00030001:01000040" },
        { 299, "00030001:012B0040" },
    };
    for (const Case& c : cases) {
        // A controller missing from the returned map reads as 0, which none of these indexes
        // equals.
        EXPECT_EQ(c.index, Select(c.index, p.DeviceKey())[p.DeviceKey()]);
        EXPECT_EQ(c.posted, Text(Run(p, press))) << "record " << c.index;
    }
    // The last index is 299; 300 is expected to leave the controller with no selection, not with
    // the last record.
    EXPECT_EQ(PREF_NONE, Select(300, p.DeviceKey())[p.DeviceKey()]) << "one past the last record";
}

}  // namespace
