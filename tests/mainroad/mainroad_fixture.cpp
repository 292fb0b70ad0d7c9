#include "mainroad_fixture.h"

#include <stdio.h>

#include "messages.h"
#include "prefs.h"

namespace mainroad {

// No two codes may share a key, or CodeOfKey would report the wrong control. Codes without a key
// give 0. F10 is passed over: button 6 is F9 and button 7 is F11.
uint8_t KeyOfCode(int code)
{
    if (code == CONTROL_JOG_BACK)
        return VK_F1;
    if (code == CONTROL_JOG_FORWARD)
        return VK_F2;
    if (code >= 4 && code <= 20)                 // positions -8 to +8
        return (uint8_t)('A' + (code - 4));
    if (code >= 24 && code <= 32)                // steps up from -8 to 0
        return (uint8_t)('R' + (code - 24));
    if (code >= 33 && code <= 39)                // steps up from +1 to +7
        return (uint8_t)('0' + (code - 33));
    if (code >= 42 && code <= 44)                // steps down from +8 to +6
        return (uint8_t)('7' + (code - 42));
    if (code >= 45 && code <= 54)                // steps down from +5 to -4
        return (uint8_t)(VK_NUMPAD0 + (code - 45));
    if (code >= 55 && code <= 57)                // steps down from -5 to -7
        return code == 55 ? VK_MULTIPLY : code == 56 ? VK_ADD : VK_SUBTRACT;
    if (code >= 60 && code <= 66)                // buttons 0 to 6
        return (uint8_t)(VK_F3 + (code - 60));
    if (code == 67)
        return VK_F11;
    if (code == 68)
        return VK_F12;
    // Six consecutive virtual keys, so the fence, button 14 (code 74), is VK_OEM_1 + 5.
    if (code >= 69 && code <= 74)                // buttons 9 to 14
        return (uint8_t)(VK_OEM_1 + (code - 69));
    return 0;
}

ControlSpec Control(int code, uint16_t action, uint8_t key)
{
    return { code, action, 0, key, COUNT_NONE, 0, 0, nullptr, nullptr };
}

std::vector<ControlSpec> HeldKeys(const std::vector<int>& codes)
{
    std::vector<ControlSpec> out;
    for (int code : codes)
        out.push_back({ code, ACTION_KEY, 0, KeyOfCode(code), COUNT_NONE, HELD, 0, nullptr, nullptr });
    return out;
}

// There are 17 positions but 16 steps each way, as nothing steps up from +8 or down from -8. A
// step's code goes by the position it leaves. Down codes fall as the position rises: leaving +8 is
// 42, leaving -7 is 57.
std::vector<int> RingAndJogCodes()
{
    std::vector<int> codes = { CONTROL_JOG_BACK, CONTROL_JOG_FORWARD };
    for (int p = -8; p <= 8; p++)
        codes.push_back(CONTROL_RING_POSITION + p);
    for (int p = -8; p <= 7; p++)
        codes.push_back(CONTROL_RING_STEP_UP + p);
    for (int p = -7; p <= 8; p++)
        codes.push_back(CONTROL_RING_STEP_DOWN - p);
    return codes;
}

// Preferences used with CodesBeforeFence need this control, since that method waits for its key to
// come up.
ControlSpec FenceControl()
{
    return { CONTROL_BUTTON + 14, ACTION_KEY, 0, KeyOfCode(CONTROL_BUTTON + 14), COUNT_NONE, HELD, 0,
             nullptr, L"fence" };
}

static int CodeOfKey(unsigned vk)
{
    // The test for 0 keeps an event with key 0 from matching the first code that has no key.
    for (int code = 0; code < CONTROL_COUNT; code++)
        if (KeyOfCode(code) != 0 && KeyOfCode(code) == vk)
            return code;
    return -1;
}

// Pressing and releasing a held key on button 4 reads "+64 -64". Events that belong to no code are
// written out by Describe, so an unexpected one shows in the comparison instead of vanishing.
std::string Codes(const std::vector<RecordedEvent>& events)
{
    std::string out;
    for (const RecordedEvent& e : events) {
        if (!out.empty())
            out += ' ';
        int code = e.IsKey() ? CodeOfKey(e.vk) : -1;
        if (code < 0)
            out += inject_test::Describe(e);
        else
            out += (e.KeyDown() ? "+" : "-") + std::to_string(code);
    }
    return out;
}

// The result of DeleteFile is ignored, so a file that does not exist is no error.
void DeletePreferenceFile()
{
    if (BuildPrefsPath())
        DeleteFile(PrefsPath);
}

// The order matters: the preference file is settled and the recorder and helper are listening
// before the engine starts, so its first actions are not missed. Controllers follow one at a time,
// in list order.
void MainRoad::SetUp()
{
    ASSERT_EQ(1, InitPrivateMessageNumbers());
    ASSERT_EQ(1, RegisterReportMessages());
    if (WritesPreferenceFile()) {
        ASSERT_TRUE(WritePreferenceFile(Records())) << "the preference file could not be written";
    } else {
        DeletePreferenceFile();
    }
    if (UsesKeyRecorder()) {
        ASSERT_TRUE(recorder.Start()) << "KeyRecorder did not start";
    }
    ASSERT_TRUE(helper.Start()) << "the stand-in helper did not start";
    engineWindow = ktest::StartEngineTwin(engine);
    ASSERT_NE(nullptr, engineWindow) << "the engine twin did not make its window";

    for (const ControllerSpec& spec : Controllers()) {
        Pad p;
        p.spec = spec;
        p.controller = CreateVirtualController(spec.nType, spec.identity);
        ASSERT_NE(nullptr, p.controller) << spec.identity;
        // Stored before the remaining checks, so that TearDown destroys the controller even if one
        // of them fails.
        pads_.push_back(p);
        Pad& added = pads_.back();
        ASSERT_EQ(1, PlugVirtualController(added.controller, 1)) << spec.identity;
        ASSERT_EQ(1, WaitVirtualControllerOpened(added.controller, 1, 10000)) << spec.identity;
        // Listed once its reader holds its slot: then its first report is the
        // baseline, and the next controller cannot take its unit.
        uint32_t key = added.DeviceKey();
        ASSERT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
            for (const ktest::RecordedMessage& r : m)
                if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == key)
                    return true;
            return false;
        }, 10000)) << spec.identity << " was not listed as unit " << spec.unit;
        ASSERT_EQ(1, SendVirtualState(added.controller, 0, 0, 0)) << "baseline of " << spec.identity;
    }
}

// Also runs after a SetUp that stopped halfway, hence the tests for a null controller and for a
// running engine.
void MainRoad::TearDown()
{
    for (Pad& p : pads_)
        if (p.controller)
            DestroyVirtualController(p.controller);
    pads_.clear();
    if (engine.Running())
        ktest::StopEngine(engine);
    helper.Stop();
    recorder.Stop();
}

// Returns the selection listed for each device key. The count is taken after Sync and before the
// request, so older device lists do not pass for the answer.
std::map<uint32_t, uint16_t> MainRoad::Select(uint32_t selection, uint32_t deviceKey)
{
    EXPECT_TRUE(helper.Sync());
    size_t from = helper.Received().Messages().size();
    EXPECT_TRUE(helper.SelectPreference(selection, deviceKey));
    char what[64];
    snprintf(what, sizeof what, "selection 0x%X for 0x%X", selection, deviceKey);
    return ListedTwiceAfter(from, what);
}

std::map<uint32_t, uint16_t> MainRoad::HandToClient(HWND client, uint32_t deviceKey)
{
    EXPECT_TRUE(helper.Sync());
    size_t from = helper.Received().Messages().size();
    EXPECT_TRUE(helper.HandToSdkClient(client, deviceKey));
    char what[64];
    snprintf(what, sizeof what, "handing 0x%X to a client", deviceKey);
    return ListedTwiceAfter(from, what);
}

// One list would show only that the first post was answered. With two controllers the wait needs
// two UM_DEVICE_LIST messages for each, four in all. On a timeout the test is marked failed, but
// what did arrive is still returned.
std::map<uint32_t, uint16_t> MainRoad::ListedTwiceAfter(size_t from, const char* what)
{
    std::map<uint32_t, uint16_t> listed;
    // Each of the two posts is answered by a whole device list.
    bool both = helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        for (const Pad& p : pads_) {
            int n = 0;
            for (size_t i = from; i < m.size(); i++)
                if (m[i].message == UM_DEVICE_LIST && (uint32_t)m[i].lParam == p.DeviceKey())
                    n++;
            if (n < 2)
                return false;
        }
        return true;
    }, 10000);
    EXPECT_TRUE(both) << "the engine did not list every controller twice after " << what;
    std::vector<ktest::RecordedMessage> m = helper.Received().Messages();
    for (size_t i = from; i < m.size(); i++) {
        if (m[i].message != UM_DEVICE_LIST)
            continue;
        EXPECT_EQ(PadCount(), DeviceListCount(m[i].wParam)) << "the count in the device list";
        // Later lists overwrite earlier ones, so the map ends with the newest selection.
        listed[(uint32_t)m[i].lParam] = DeviceListSelection(m[i].wParam);
    }
    return listed;
}

void MainRoad::Send(Pad& p, int ring, uint8_t jog, uint16_t buttons)
{
    // The state is stored before sending because fence and idle presses start from it. A failed
    // ASSERT leaves only this method; the caller carries on.
    p.ring = ring;
    p.jog = jog;
    p.buttons = buttons;
    ASSERT_EQ(1, SendVirtualState(p.controller, ring, jog, buttons)) << "the report reached no reader";
}

void MainRoad::Prime(Pad& p)
{
    SetButtons(p, (uint16_t)(p.buttons | (1u << kIdleButton)));
    SetButtons(p, (uint16_t)(p.buttons & ~(1u << kIdleButton)));
}

// Returns the codes caused since `from`, without the fence's own two events. On a timeout it
// returns a text that cannot equal a list of codes.
std::string MainRoad::CodesBeforeFence(Pad& p, size_t from)
{
    const uint8_t fence = KeyOfCode(CONTROL_BUTTON + kFenceButton);
    SetButtons(p, (uint16_t)(p.buttons | (1u << kFenceButton)));
    SetButtons(p, (uint16_t)(p.buttons & ~(1u << kFenceButton)));
    size_t up = 0;
    bool came = recorder.WaitFor([&](const std::vector<RecordedEvent>& all) {
        for (size_t i = from; i < all.size(); i++)
            if (all[i].KeyUp() && all[i].vk == fence) {
                // Events after this index are cut off below, even if more arrive before the list
                // is read again.
                up = i;
                return true;
            }
        return false;
    }, 5000);
    if (!came)
        return "(no fence)";
    std::vector<RecordedEvent> all = recorder.HookEvents();
    std::vector<RecordedEvent> before;
    for (size_t i = from; i < up; i++)
        if (!(all[i].IsKey() && all[i].vk == fence))
            before.push_back(all[i]);
    return Codes(before);
}

void MainRoad::ExpectReports(Pad& p, const std::vector<ReportCase>& reports)
{
    for (const ReportCase& r : reports) {
        // Counted anew for each report, so an event is charged to the report that caused it. The
        // controller state carries over from one report to the next.
        size_t from = recorder.HookCount();
        Send(p, r.ring, r.jog, r.buttons);
        EXPECT_EQ(r.codes, CodesBeforeFence(p, from)) << r.name;
    }
}

bool MainRoad::EngineFence()
{
    // Without controllers the count passed is 1, not 0.
    return ktest::EngineFence(helper, pads_.empty() ? 1 : pads_.size());
}

// Blocks until the engine answers, for up to 5 seconds. A failed or timed-out send gives 0, which
// cannot be told from an engine reply of 0.
LRESULT MainRoad::Subscribe(ktest::MessageRecorder& subscriber)
{
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutA(engineWindow, g_msgReportRequest, REPORT_REQUEST_START,
                             (LPARAM)subscriber.Window(), SMTO_ABORTIFHUNG, 5000, &reply))
        return 0;
    return (LRESULT)reply;
}

LRESULT MainRoad::Unsubscribe()
{
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutA(engineWindow, g_msgReportRequest, REPORT_REQUEST_STOP, 0,
                             SMTO_ABORTIFHUNG, 5000, &reply))
        return 0;
    return (LRESULT)reply;
}

bool MainRoad::ReaderFence(Pad& p, ktest::MessageRecorder& subscriber)
{
    // The reader comes first: a report has to be taken by it before waiting on the engine can
    // cover that report. If the reader fails, the engine is not asked.
    return ReaderTook(p, subscriber) && EngineFence();
}

bool MainRoad::ReaderTook(Pad& p, ktest::MessageRecorder& subscriber)
{
    // The called function signals success with 0, which is turned into true here.
    return ktest::ReaderTook(p.controller, p.ring, p.jog, &p.buttons, p.SdkKey(), { &subscriber }) == 0;
}

}  // namespace mainroad
