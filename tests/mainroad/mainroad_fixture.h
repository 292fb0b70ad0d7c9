// The main road across real processes, with one or more controllers: a
// preference file written by the shared writer, the engine's test twin, the
// stand-in helper selecting records, virtual controllers, and KeyRecorder's
// hooks in another process.
//
// Every control code a test watches is given a key of its own, held from the
// code's press to its release (interval 0xFFFF), so each control event shows
// as exactly one hook event: "+13" when code 13 is pressed, "-13" when it is
// released.  Nothing here waits for quiet: what must not happen is checked
// behind a fence, a later event that arrives only after everything before it.
#ifndef KESTRIN_TESTS_MAINROAD_FIXTURE_H
#define KESTRIN_TESTS_MAINROAD_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "ktestsupport.h"
#include "prefs_fixture.h"
#include "reader_fence.h"
#include "recorder_log.h"
#include "vcontroller.h"

namespace mainroad {

using prefs_fixture::ControlSpec;
using prefs_fixture::RecordSpec;
using inject_test::RecordedEvent;

const uint16_t HELD = 0xFFFF;            // down from press to release, no repeat
const uint8_t  COUNT_NONE = 0xFF;

// The key that stands for a control code (0 for codes that have none).
uint8_t KeyOfCode(int code);
// A held-key record for each code.
std::vector<ControlSpec> HeldKeys(const std::vector<int>& codes);
// Every code the ring and the jog can give: jog 0 and 1, positions 4 to 20,
// steps up 24 to 39 and steps down 42 to 57.
std::vector<int> RingAndJogCodes();
ControlSpec Control(int code, uint16_t action, uint8_t key = 0);
// "+13 -13 ..." for the hook events; events of keys that stand for no code
// keep the recorder's own text.
std::string Codes(const std::vector<RecordedEvent>& events);

using prefs_fixture::WritePreferenceFile;
// Deletes it (a system without preferences).
void DeletePreferenceFile();

struct ControllerSpec {
    uint16_t    nType;
    const char* identity;
    uint16_t    unit;      // the unit the engine is expected to give it
};

struct Pad {
    ControllerSpec     spec;
    VirtualController* controller = nullptr;
    int                ring = 0;
    uint8_t            jog = 0;
    uint16_t           buttons = 0;
    uint32_t DeviceKey() const { return MakeDeviceKey(spec.nType, spec.unit); }
    uint32_t SdkKey() const { return MakeSdkDeviceKey(spec.nType, spec.unit); }
};

// One report of a controller's whole state and the codes it must give, in
// order ("" for none).
struct ReportCase {
    const char* name;
    int         ring;
    uint8_t     jog;
    uint16_t    buttons;
    const char* codes;
};

class MainRoad : public ::testing::Test {
protected:
    // The preference file; none at all when WritesPreferenceFile is false.
    virtual std::vector<RecordSpec> Records() = 0;
    virtual bool WritesPreferenceFile() { return true; }
    // Plugged one after another, each listed before the next comes.
    virtual std::vector<ControllerSpec> Controllers() { return { { 3, "mainroad-a", 1 } }; }
    virtual bool UsesKeyRecorder() { return true; }

    void SetUp() override;
    void TearDown() override;

    Pad& pad(size_t i = 0) { return pads_[i]; }
    size_t PadCount() const { return pads_.size(); }

    // Posts the selection (twice, through the stand-in) and waits until the
    // engine has listed every controller twice since; the selection each
    // controller was listed with last, by DeviceKey.
    std::map<uint32_t, uint16_t> Select(uint32_t selection, uint32_t deviceKey);
    // The same for handing a controller to an SDK client window.
    std::map<uint32_t, uint16_t> HandToClient(HWND client, uint32_t deviceKey);

    // One report of the pad's whole state.
    void Send(Pad& p, int ring, uint8_t jog, uint16_t buttons);
    void SetButtons(Pad& p, uint16_t buttons) { Send(p, p.ring, p.jog, buttons); }

    // A press and a release of a control without action, so that the slot's
    // copy of its record is the selected one before a test looks at
    // releases (a selection leaves the old copy until the next press).
    void Prime(Pad& p);

    // Presses and releases the pad's fence button (its record gives it the
    // fence key) and returns the codes of the hook events from `from` on,
    // the fence's own two events left out; "(no fence)" when they never came.
    std::string CodesBeforeFence(Pad& p, size_t from);

    // Sends each report in turn and compares the codes it gave.
    void ExpectReports(Pad& p, const std::vector<ReportCase>& reports);

    // Waits until the engine thread has handled everything posted to it
    // before this call (it answers a device-list request in turn).
    bool EngineFence();

    // A subscriber window in this process; Subscribe asks the engine to send
    // it the reports (1 when the engine accepted).
    LRESULT Subscribe(ktest::MessageRecorder& subscriber);
    LRESULT Unsubscribe();
    // Toggles bit 15 of the pad's buttons (a bit no control reads) and waits
    // until the subscriber has that report: every report before it has been
    // through the control-event stage.  Then waits for the engine thread.
    bool ReaderFence(Pad& p, ktest::MessageRecorder& subscriber);
    // The first half alone: the reader has taken every report before.
    bool ReaderTook(Pad& p, ktest::MessageRecorder& subscriber);

    static const int kFenceButton = 14;   // code 74: every record gives it the fence key
    static const int kIdleButton = 13;    // code 73: no action in any record

    inject_test::KeyRecorder recorder;
    ktest::StandInHelper helper;
    ktest::ChildProcess engine;
    HWND engineWindow = NULL;

private:
    // Waits for two device lists after the first `from` messages of the
    // stand-in; the selections they give.
    std::map<uint32_t, uint16_t> ListedTwiceAfter(size_t from, const char* what);
    std::vector<Pad> pads_;
};

// The fence's record and the idle control, for every record a test writes.
ControlSpec FenceControl();

}  // namespace mainroad

#endif
