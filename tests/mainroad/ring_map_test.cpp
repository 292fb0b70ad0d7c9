// The ring map that a selected record implies: a ring position whose record
// is "use inner position" behaves as the nearest position towards rest whose
// record is something else.  Seen two ways across processes: as the ring
// position a subscriber receives in each report, and as the keys the walk
// over the mapped positions injects.
#include "mainroad_fixture.h"

#include <set>

#include "messages.h"

using namespace mainroad;

namespace {

struct Pattern {
    const wchar_t* name;
    const wchar_t* program;
    std::set<int>  inner;   // ring positions of the inner type
};

const Pattern kPatterns[] = {
    { L"", L"*", {} },
    { L"Outer half", L"outerhalf.exe", { 1, 2, 3, 4, 5, 6, 7, 8 } },
    { L"Ends", L"ends.exe", { 7, 8, -8 } },
    { L"Alternate", L"alternate.exe", { -2, -4, -6, 3, 5 } },
    { L"All inner", L"allinner.exe", { -8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8 } },
};
enum { REC_PLAIN, REC_OUTER_HALF, REC_ENDS, REC_ALTERNATE, REC_ALL_INNER, REC_COUNT };

class RingMap : public MainRoad {
protected:
    std::vector<RecordSpec> Records() override
    {
        std::vector<RecordSpec> records;
        for (const Pattern& pattern : kPatterns) {
            std::vector<ControlSpec> controls;
            for (int code : RingAndJogCodes()) {
                int p = code - CONTROL_RING_POSITION;
                bool position = code >= 4 && code <= 20;
                if (position && pattern.inner.count(p))
                    controls.push_back(Control(code, ACTION_USE_INNER_POSITION));
                else
                    controls.push_back(HeldKeys({ code })[0]);
            }
            controls.push_back(FenceControl());
            records.push_back({ pattern.name, pattern.program, 3, 0, controls });
        }
        return records;
    }
    std::vector<ControllerSpec> Controllers() override
    {
        return { { 3, "ringmap-a", 1 }, { 3, "ringmap-b", 2 } };
    }

    void SelectForBoth(uint32_t selection, uint16_t listed)
    {
        std::map<uint32_t, uint16_t> got = Select(selection, MakeDeviceKey(3, 0));
        for (size_t i = 0; i < PadCount(); i++)
            EXPECT_EQ(listed, got[pad(i).DeviceKey()]) << "unit " << pad(i).spec.unit;
    }

    // The ring position the subscriber receives for each raw position -8 to
    // +8, as text.  Every report flips bit 15, so that each one differs from
    // the one before and reaches the subscriber.
    std::string MappedRing(Pad& p, ktest::MessageRecorder& subscriber)
    {
        std::string out;
        for (int raw = -8; raw <= 8; raw++) {
            size_t before = subscriber.Count(g_msgReportNotify);
            Send(p, raw, p.jog, (uint16_t)(p.buttons ^ 0x8000));
            if (!subscriber.WaitForCount(g_msgReportNotify, before + 1, 5000))
                return out + " (no report for raw " + std::to_string(raw) + ")";
            ktest::RecordedMessage m = subscriber.Messages(g_msgReportNotify).back();
            EXPECT_EQ(p.SdkKey(), (uint32_t)m.wParam);
            if (!out.empty())
                out += ' ';
            out += std::to_string((int8_t)((uint32_t)m.lParam & 0xFF));
        }
        Send(p, 0, p.jog, (uint16_t)(p.buttons ^ 0x8000));
        EXPECT_TRUE(ReaderFence(p, subscriber));
        return out;
    }
};

struct MapCase {
    const char* name;
    uint32_t    selection;
    uint16_t    listed;
    const char* mapped;     // for raw -8, -7, ..., +8
};

TEST_F(RingMap, each_record_folds_its_inner_positions_towards_rest_for_every_unit_of_the_type)
{
    ktest::MessageRecorder subscriber;
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    ASSERT_EQ(1, Subscribe(subscriber));
    const MapCase cases[] = {
        { "no record yet: the identity", PREF_NONE, PREF_NONE,
          "-8 -7 -6 -5 -4 -3 -2 -1 0 1 2 3 4 5 6 7 8" },
        { "a record without inner positions: the identity", REC_PLAIN, REC_PLAIN,
          "-8 -7 -6 -5 -4 -3 -2 -1 0 1 2 3 4 5 6 7 8" },
        { "+1 to +8 inner: the upper half rests", REC_OUTER_HALF, REC_OUTER_HALF,
          "-8 -7 -6 -5 -4 -3 -2 -1 0 0 0 0 0 0 0 0 0" },
        { "+7, +8 and -8 inner: the ends fold onto +6 and -7", REC_ENDS, REC_ENDS,
          "-7 -7 -6 -5 -4 -3 -2 -1 0 1 2 3 4 5 6 6 6" },
        { "every other position inner", REC_ALTERNATE, REC_ALTERNATE,
          "-8 -7 -5 -5 -3 -3 -1 -1 0 1 2 2 4 4 6 7 8" },
        { "every position inner: the ring always rests", REC_ALL_INNER, REC_ALL_INNER,
          "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" },
        { "a record the engine does not have: back to the identity", REC_COUNT, PREF_NONE,
          "-8 -7 -6 -5 -4 -3 -2 -1 0 1 2 3 4 5 6 7 8" },
    };
    for (const MapCase& c : cases) {
        SelectForBoth(c.selection, c.listed);
        for (size_t i = 0; i < PadCount(); i++)
            EXPECT_EQ(c.mapped, MappedRing(pad(i), subscriber)) << c.name << ", unit " << pad(i).spec.unit;
    }
}

struct WalkCase {
    const char*             name;
    uint32_t                selection;
    std::vector<ReportCase> reports;
};

// The walk runs over the mapped positions: a folded position gives no key of
// its own, and a report that only moves the ring within a fold gives nothing;
// the steps crossed still give theirs, and the jog works where the ring is
// folded onto rest.
TEST_F(RingMap, the_walk_goes_over_the_mapped_positions)
{
    const WalkCase cases[] = {
        { "the ends fold", REC_ENDS, {
            { "rest to raw +8 ends at +6", 8, 0, 0,
              "-12 +32 -32 +13 -13 +33 -33 +14 -14 +34 -34 +15 -15 +35 -35 +16 "
              "-16 +36 -36 +17 -17 +37 -37 +18" },
            { "raw +7 is +6 as well: nothing", 7, 0, 0, "" },
            { "raw +5", 5, 0, 0, "-18 +44 -44 +17" },
            { "raw -8 is -7", -8, 0, 0,
              "-17 +45 -45 +16 -16 +46 -46 +15 -15 +47 -47 +14 -14 +48 -48 +13 "
              "-13 +49 -49 +12 -12 +50 -50 +11 -11 +51 -51 +10 -10 +52 -52 +9 "
              "-9 +53 -53 +8 -8 +54 -54 +7 -7 +55 -55 +6 -6 +56 -56 +5" },
            { "home", 0, 0, 0,
              "-5 +25 -25 +6 -6 +26 -26 +7 -7 +27 -27 +8 -8 +28 -28 +9 "
              "-9 +29 -29 +10 -10 +30 -30 +11 -11 +31 -31 +12" } } },
        { "every other position folds", REC_ALTERNATE, {
            { "rest to raw -7: steps through the folded positions without their keys", -7, 0, 0,
              "-12 +50 -50 +11 -11 +51 -51 +52 -52 +9 -9 +53 -53 +54 -54 +7 "
              "-7 +55 -55 +56 -56 +5" },
            { "raw -6 is -5", -6, 0, 0, "-5 +25 -25 +26 -26 +7" },
            { "raw -5 is -5: nothing", -5, 0, 0, "" },
            { "raw +5 is +4", 5, 0, 0,
              "-7 +27 -27 +28 -28 +9 -9 +29 -29 +30 -30 +11 -11 +31 -31 +12 "
              "-12 +32 -32 +13 -13 +33 -33 +14 -14 +34 -34 +35 -35 +16" },
            { "home", 0, 0, 0, "-16 +46 -46 +47 -47 +14 -14 +48 -48 +13 -13 +49 -49 +12" } } },
        { "the upper half rests", REC_OUTER_HALF, {
            { "raw +5 is rest: nothing", 5, 0, 0, "" },
            { "the jog counts at raw +5", 5, 1, 0, "+1 -1" },
            { "raw -1", -1, 1, 0, "-12 +50 -50 +11" },
            { "raw +3 from -1 ends at rest", 3, 1, 0, "-11 +31 -31 +12" },
            { "and the jog counts there again", 3, 0, 0, "+0 -0" },
            { "raw 0: nothing", 0, 0, 0, "" } } },
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.selection, pad().DeviceKey());
        Prime(pad());
        ExpectReports(pad(), c.reports);
    }
}

// A reader maps each report as it arrives, with the map of the selection in
// force then; the state before keeps the position it was given.  So a new
// selection made while the ring is held moves the ring in the next report,
// and that report's first release still acts on the record of its press.
TEST_F(RingMap, a_new_selection_remaps_the_held_ring_from_the_next_report_on)
{
    Pad& p = pad();
    Select(REC_PLAIN, p.DeviceKey());
    Prime(p);
    ExpectReports(p, { { "raw +2 with the plain record", 2, 0, 0, "-12 +32 -32 +13 -13 +33 -33 +14" } });

    Select(REC_OUTER_HALF, p.DeviceKey());
    ExpectReports(p, {
        // Only bit 15 changes, so nothing but the ring acts.  Position +2's
        // release reads the copy of the plain record its press made; the
        // first step refreshes the copy, in which +1 has no key.
        { "the next report at raw +2 walks to rest", 2, 0, 0x8000, "-14 +48 -48 +49 -49 +12" },
        { "raw +2 again: nothing", 2, 0, 0, "" },
    });

    Select(REC_PLAIN, p.DeviceKey());
    ExpectReports(p, {
        { "back with the plain record, the next report walks out to +2", 2, 0, 0x8000,
          "-12 +32 -32 +13 -13 +33 -33 +14" },
        { "home", 0, 0, 0, "-14 +48 -48 +13 -13 +49 -49 +12" },
    });
}

}  // namespace
