// The plug-in end to end: the engine's twin reads a virtual KestrinMAX v.2,
// the shipped helper hands the controller to the plug-in's device window
// while the host substitute (this test program, the plug-in inside it) is in
// front, and the controller's moves become host calls on the device thread.
#include "helper_road.h"

#include <ole2.h>

#include "host_substitute.h"
#include "kestrin_types.h"

using namespace helper_test;

namespace {

class SonarRoad : public HelperRoad {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ksonar::RunRegsvr32(false));
        // A preference file, without which the engine sends no events.
        StartRoad({
            { 3, 0, L"Alpha", L"FrontAppAlpha.exe", { { 71, ACTION_KEY, 'A', 0 } } },
            { 3, 0, L"Default", L"*", { { 71, ACTION_KEY, 'D', 0 } } },
        });
        if (HasFatalFailure())
            return;
        apartment_.reset(new ksonar::ApartmentScope);
        host_.reset(new ksonar::HostSubstitute);
        ASSERT_EQ(S_OK, host_->CreateSurface());
        ASSERT_EQ(S_OK, host_->Connect());
        device_ = ktest::WaitForWindow("KestrinSonarClass", "KestrinSonarWindow", 10000);
        ASSERT_NE(nullptr, device_);
        deviceThread_ = GetWindowThreadProcessId(device_, nullptr);
    }

    void TearDown() override
    {
        host_.reset();
        apartment_.reset();
        HelperRoad::TearDown();
    }

    void HostToFront()
    {
        SetForegroundWindow(host_->MainWindow());
        ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == host_->MainWindow(); }, 5000));
    }

    std::vector<ksonar::HostCall> Keys() { return host_->Calls(ksonar::HOST_KEYBOARD); }

    // Button 11 (record 71, Control+Z) until its chord reaches the host: the
    // hand-over to the plug-in comes a tick or two after the host came to
    // the front.
    bool PressUntilTheHostGetsKeys()
    {
        return PumpUntil([&] {
            host_->ClearCalls();
            SendVirtualState(controller, 0, jog_, 1u << 11);
            SendVirtualState(controller, 0, jog_, 0);
            return PumpUntil([&] { return Keys().size() >= 4; }, 700);
        }, 10000);
    }

    size_t Moves()
    {
        size_t count = 0;
        for (const ksonar::HostCall& call : host_->Calls(ksonar::HOST_TRANSPORT))
            count += call.slot == ksonar::SLOT_SET_TIME;
        return count;
    }

    std::unique_ptr<ksonar::ApartmentScope> apartment_;
    std::unique_ptr<ksonar::HostSubstitute> host_;
    HWND device_ = nullptr;
    DWORD deviceThread_ = 0;
    uint8_t jog_ = 0;
};

}  // namespace

TEST_F(SonarRoad, TheControllerDrivesTheHostWhileItIsInFrontAndNothingElse)
{
    HostToFront();
    ASSERT_TRUE(PressUntilTheHostGetsKeys()) << "no key reached the host";
    std::vector<ksonar::HostCall> keys = Keys();
    ASSERT_EQ(4u, keys.size());
    const int chord[4][2] = {{0x11, 1}, {0x5A, 1}, {0x5A, 2}, {0x11, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chord[i][0], keys[i].args[0]);
        EXPECT_EQ(chord[i][1], keys[i].args[1]);
    }
    EXPECT_EQ("", PressAndReleaseBehindFence(11)) << "no keys injected for the host";

    // Jog steps move the time in format 5 (unit 4 of the defaults).
    host_->ClearCalls();
    for (int step = 0; step < 3; ++step) {
        SendVirtualState(controller, 0, ++jog_, 0);
        Sleep(30);
    }
    ASSERT_TRUE(PumpUntil([&] { return Moves() >= 3; }, 3000));
    for (const ksonar::HostCall& call : host_->Calls(ksonar::HOST_TRANSPORT))
        if (call.slot == ksonar::SLOT_SET_TIME)
            EXPECT_EQ(5u, call.time.format);

    // The ring held at +1 while playing: playback stops, the move repeats
    // about every 200 ms; back at rest playback runs again.
    host_->SetTransportState(1, 1);
    host_->ClearCalls();
    SendVirtualState(controller, 1, jog_, 0);
    ASSERT_TRUE(PumpUntil([&] { return Moves() >= 4; }, 3000));
    std::vector<ksonar::HostCall> held = host_->Calls(ksonar::HOST_TRANSPORT);
    SendVirtualState(controller, 0, jog_, 0);
    ASSERT_TRUE(PumpUntil([&] { return host_->TransportState(1) == 1; }, 3000)) << "playback back on";
    std::vector<DWORD> ticks;
    bool stopped = false;
    for (const ksonar::HostCall& call : held) {
        if (call.slot == ksonar::SLOT_SET_TRANSPORT_STATE && call.args[0] == 1 && call.args[1] == 0)
            stopped = true;
        if (call.slot == ksonar::SLOT_SET_TIME)
            ticks.push_back(call.tick);
    }
    EXPECT_TRUE(stopped);
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i] - ticks[i - 1], 150u) << i;
        EXPECT_LE(ticks[i] - ticks[i - 1], 400u) << i;
    }
    for (const ksonar::HostCall& call : host_->Calls())
        EXPECT_EQ(deviceThread_, call.thread) << call.Describe();

    // Another program in front: its record gets the button, the host nothing.
    ASSERT_TRUE(alpha.ToFront());
    ASSERT_TRUE(PumpUntil([&] { return PressAndRelease(11) == "+A -A"; }, 8000));
    host_->ClearCalls();
    EXPECT_EQ("+A -A", PressAndRelease(11));
    SendVirtualState(controller, 0, ++jog_, 0);
    EXPECT_EQ("+A -A", PressAndRelease(11)) << "a later event the engine handled";
    EXPECT_TRUE(host_->Calls().empty());

    // Back in front, events flow again.
    HostToFront();
    EXPECT_TRUE(PressUntilTheHostGetsKeys());
}
