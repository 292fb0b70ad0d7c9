// The ring and the jog of one controller, seen as the keys their codes
// inject into another process: the ring walks one position at a time over
// its whole travel, the jog gives one pair per report and only while the
// ring rests, and one report's buttons, jog and ring come in that order.
#include "mainroad_fixture.h"

using namespace mainroad;

namespace {

class RingAndJog : public MainRoad {
protected:
    std::vector<RecordSpec> Records() override
    {
        std::vector<ControlSpec> controls = HeldKeys(RingAndJogCodes());
        for (ControlSpec c : HeldKeys({ 60, 61, 62 }))
            controls.push_back(c);
        controls.push_back(FenceControl());
        return { { L"", L"*", 3, 0, controls } };
    }

    void SetUp() override
    {
        MainRoad::SetUp();
        if (HasFatalFailure())
            return;
        Select(0, pad().DeviceKey());
        Prime(pad());
    }
};

TEST_F(RingAndJog, the_ring_walks_its_whole_travel_one_position_at_a_time)
{
    const std::vector<ReportCase> walks = {
        { "rest to +1: the step up from rest is 32", 1, 0, 0, "-12 +32 -32 +13" },
        { "+1 to rest: the step down to rest is 49", 0, 0, 0, "-13 +49 -49 +12" },
        { "rest to -1: the step down from rest is 50", -1, 0, 0, "-12 +50 -50 +11" },
        { "-1 to rest: the step up to rest is 31", 0, 0, 0, "-11 +31 -31 +12" },
        { "rest to +7 in one report", 7, 0, 0,
          "-12 +32 -32 +13 -13 +33 -33 +14 -14 +34 -34 +15 -15 +35 -35 +16 "
          "-16 +36 -36 +17 -17 +37 -37 +18 -18 +38 -38 +19" },
        { "+7 to -7 in one report", -7, 0, 0,
          "-19 +43 -43 +18 -18 +44 -44 +17 -17 +45 -45 +16 -16 +46 -46 +15 "
          "-15 +47 -47 +14 -14 +48 -48 +13 -13 +49 -49 +12 -12 +50 -50 +11 "
          "-11 +51 -51 +10 -10 +52 -52 +9 -9 +53 -53 +8 -8 +54 -54 +7 "
          "-7 +55 -55 +6 -6 +56 -56 +5" },
        { "-7 to rest", 0, 0, 0,
          "-5 +25 -25 +6 -6 +26 -26 +7 -7 +27 -27 +8 -8 +28 -28 +9 "
          "-9 +29 -29 +10 -10 +30 -30 +11 -11 +31 -31 +12" },
        { "the same position again: nothing", 0, 0, 0, "" },
    };
    ExpectReports(pad(), walks);
}

// Raw +8 and -8 lie beyond what the controllers report, but the ring map
// and the codes cover them: 20 and 4, steps 39 and 42, 57 and 24.
TEST_F(RingAndJog, the_rings_eights_have_their_own_codes)
{
    const std::vector<ReportCase> walks = {
        { "rest to +8", 8, 0, 0,
          "-12 +32 -32 +13 -13 +33 -33 +14 -14 +34 -34 +15 -15 +35 -35 +16 "
          "-16 +36 -36 +17 -17 +37 -37 +18 -18 +38 -38 +19 -19 +39 -39 +20" },
        { "+8 to -8", -8, 0, 0,
          "-20 +42 -42 +19 -19 +43 -43 +18 -18 +44 -44 +17 -17 +45 -45 +16 "
          "-16 +46 -46 +15 -15 +47 -47 +14 -14 +48 -48 +13 -13 +49 -49 +12 "
          "-12 +50 -50 +11 -11 +51 -51 +10 -10 +52 -52 +9 -9 +53 -53 +8 "
          "-8 +54 -54 +7 -7 +55 -55 +6 -6 +56 -56 +5 -5 +57 -57 +4" },
        { "-8 to rest", 0, 0, 0,
          "-4 +24 -24 +5 -5 +25 -25 +6 -6 +26 -26 +7 -7 +27 -27 +8 "
          "-8 +28 -28 +9 -9 +29 -29 +10 -10 +30 -30 +11 -11 +31 -31 +12" },
    };
    ExpectReports(pad(), walks);
}

// The counter's change is taken as a signed 8-bit number, and however far
// it moved, one report gives one pair.
TEST_F(RingAndJog, the_jog_gives_one_pair_per_report_by_the_signed_change)
{
    const std::vector<ReportCase> jogs = {
        { "0 to 1", 0, 1, 0, "+1 -1" },
        { "1 to 0", 0, 0, 0, "+0 -0" },
        { "0 to 255 is -1", 0, 255, 0, "+0 -0" },
        { "255 to 0 is +1", 0, 0, 0, "+1 -1" },
        { "0 to 127: +127, still one pair", 0, 127, 0, "+1 -1" },
        { "127 to 255: +128 wraps to -128, back", 0, 255, 0, "+0 -0" },
        { "255 to 127: -128, back", 0, 127, 0, "+0 -0" },
        { "127 to 0: -127", 0, 0, 0, "+0 -0" },
        { "0 to 128: -128", 0, 128, 0, "+0 -0" },
        { "128 to 129", 0, 129, 0, "+1 -1" },
        { "the counter unchanged: nothing", 0, 129, 0, "" },
    };
    ExpectReports(pad(), jogs);
}

// Only the new report's ring position decides: jog moves made while the ring
// is away are lost, also when the ring comes back.
TEST_F(RingAndJog, the_jog_counts_only_in_reports_that_find_the_ring_at_rest)
{
    const std::vector<ReportCase> reports = {
        { "ring to +2, the jog where it is", 2, 0, 0, "-12 +32 -32 +13 -13 +33 -33 +14" },
        { "jog +5 with the ring away", 2, 5, 0, "" },
        { "jog +5 more with the ring away", 2, 10, 0, "" },
        { "ring back to rest, the jog unchanged: the moves away never count", 0, 10, 0,
          "-14 +48 -48 +13 -13 +49 -49 +12" },
        { "at rest the next move counts from there", 0, 11, 0, "+1 -1" },
        { "ring to -1 with a jog move: nothing from the jog", -1, 14, 0, "-12 +50 -50 +11" },
        { "-1 to +1 with a jog move: it passes rest but ends away", 1, 16, 0,
          "-11 +31 -31 +12 -12 +32 -32 +13" },
        { "back to rest with a backward move: the jog first, then the ring", 0, 12, 0,
          "+0 -0 -13 +49 -49 +12" },
    };
    ExpectReports(pad(), reports);
}

// Within one report the buttons come first (ascending), then the jog, then
// the ring; bit 15 is no control.
TEST_F(RingAndJog, one_report_gives_buttons_then_jog_then_ring)
{
    const std::vector<ReportCase> reports = {
        { "buttons 2 and 0 and bit 15 at once", 0, 0, 0x8005, "+60 +62" },
        { "both buttons up with a jog move", 0, 1, 0x8000, "-60 -62 +1 -1" },
        { "bit 15 alone goes up: nothing", 0, 1, 0, "" },
        { "button 1 down, a jog move and the ring off rest", 1, 3, 0x0002, "+61 -12 +32 -32 +13" },
        { "button 1 up, the jog back and the ring home", 0, 2, 0, "-61 +0 -0 -13 +49 -49 +12" },
        { "buttons 0 and 1 with the ring to -2", -2, 2, 0x0003,
          "+60 +61 -12 +50 -50 +11 -11 +51 -51 +10" },
        { "everything back", 0, 2, 0, "-60 -61 -10 +30 -30 +11 -11 +31 -31 +12" },
    };
    ExpectReports(pad(), reports);
}

}  // namespace
