// SDK notifications end to end: the helper hands the controller to a
// registered client while it is in front; the engine's twin sends the
// client "VLQ.Kestrin.SDK.Notification" for each press and release.
#include <atomic>

#include "helper_road.h"
#include "kestrin_sdk.h"
#include "kestrin_types.h"
#include "sdk_client_protocol.h"

using namespace helper_test;

namespace {

struct Notified {
    unsigned status, event, nType, nDeviceNumber;
    std::string untouched;
    long reply;
};

class SdkRoad : public HelperRoad {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(setup.folder.Copy(ShippedBinFolder() + L"\\KestrinSDK.dll", L"KestrinSDK.dll"));
        StartRoad({
            { 3, 0, L"Alpha", L"FrontAppAlpha.exe", { { 60, ACTION_KEY, 'A', 0 } } },
            { 3, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
        });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(client.Start(setup.folder, L"SdkClientApp.exe", L"sdk client", L"sdk_window_client.exe",
                                 SDK_CLIENT_CLASS));
    }

    std::vector<Notified> Notifications()
    {
        std::vector<Notified> all;
        std::string text = ReadLogText(setup.folder.File(SDK_CLIENT_LOG_FILE));
        size_t at = 0, end;
        while ((end = text.find('\n', at)) != std::string::npos) {
            Notified n;
            unsigned long tick, pid;
            char untouched[16];
            if (sscanf(text.substr(at, end - at).c_str(), "%lu %lu notify %u %u %u %u %15s %ld", &tick, &pid,
                       &n.status, &n.event, &n.nType, &n.nDeviceNumber, untouched, &n.reply) == 8) {
                n.untouched = untouched;
                all.push_back(n);
            }
            at = end + 1;
        }
        return all;
    }

    LRESULT ClientCommand(const wchar_t* name, WPARAM wParam, LPARAM lParam)
    {
        return SendMessageW(client.window, RegisterWindowMessageW(name), wParam, lParam);
    }

    bool PressUntilHandedOver()
    {
        return HelperRoad::PressUntilHandedOver([&] {
            std::vector<int> statuses;
            for (const Notified& n : Notifications())
                statuses.push_back((int)n.status);
            return statuses;
        });
    }

    FrontProgram client;
};

std::atomic<int> CallbackPresses;
std::atomic<int> CallbackReleases;
std::atomic<int> CallbackOther;

void KESTRIN_SDK_CALL CountEvent(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber)
{
    if (event == 60 && nType == 3 && nDeviceNumber == 1)
        (status ? CallbackPresses : CallbackReleases)++;
    else
        CallbackOther++;
}

}  // namespace

TEST_F(SdkRoad, the_client_in_front_gets_every_press_and_release_decoded_and_no_keys_are_injected)
{
    ASSERT_EQ(ClientCommand(SDK_CLIENT_REGISTER, 3, 1), SDK_OK);
    // In front before: the client (its registration: no keys) or the last
    // program started before the helper (the default record).
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    ASSERT_TRUE(client.ToFront());
    ASSERT_TRUE(PressUntilHandedOver()) << "no notification reached the client";

    size_t before = Notifications().size();
    EXPECT_EQ(PressAndReleaseBehindFence(0), "");   // the device's events go to the client only
    ASSERT_TRUE(WaitUntil([&] { return Notifications().size() >= before + 2; }, 5000));
    std::vector<Notified> n = Notifications();
    const Notified& press = n[before];
    const Notified& release = n[before + 1];
    EXPECT_EQ(press.status, 1u);
    EXPECT_EQ(press.event, 60u);
    EXPECT_EQ(press.nType, 3u);
    EXPECT_EQ(press.nDeviceNumber, 1u);
    EXPECT_EQ(press.untouched, "ababab");   // bytes 1 to 3 as the client left them
    EXPECT_EQ(release.status, 0u);
    EXPECT_EQ(release.event, 60u);
    EXPECT_EQ(press.reply, (long)KESTRIN_NOTIFY_HANDLED);

    // Another program in front gets its record again.
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
}

TEST_F(SdkRoad, a_reply_other_than_handled_or_no_handler_makes_the_engine_forget_the_client)
{
    ASSERT_EQ(ClientCommand(SDK_CLIENT_REGISTER, 3, 1), SDK_OK);
    ASSERT_TRUE(client.ToFront());
    ASSERT_TRUE(PressUntilHandedOver());

    // "No handler" keeps the client.
    ClientCommand(SDK_CLIENT_SET_REPLY, KESTRIN_NOTIFY_NO_HANDLER, 0);
    size_t before = Notifications().size();
    EXPECT_EQ(PressAndReleaseBehindFence(0), "");
    ASSERT_TRUE(WaitUntil([&] { return Notifications().size() >= before + 2; }, 5000));

    // Any other answer: the engine forgets the client after that event.
    ClientCommand(SDK_CLIENT_SET_REPLY, 0, 0);
    before = Notifications().size();
    SendVirtualState(controller, 0, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return Notifications().size() >= before + 1; }, 5000));
    SendVirtualState(controller, 0, 0, 0);
    ClientCommand(SDK_CLIENT_SET_REPLY, KESTRIN_NOTIFY_HANDLED, 0);
    // The device stays with the SDK but its events go nowhere: no keys and no
    // notifications.
    EXPECT_EQ(PressAndReleaseBehindFence(0), "");
    EXPECT_EQ(Notifications().size(), before + 1);

    // Handing it over again (another program, then the client in front)
    // brings the notifications back.
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    ASSERT_TRUE(client.ToFront());
    ASSERT_TRUE(PressUntilHandedOver());
}

TEST_F(SdkRoad, a_global_callback_of_this_process_serves_a_program_without_a_record)
{
    CallbackPresses = CallbackReleases = CallbackOther = 0;
    ASSERT_EQ(Kestrin_Register_Callback_Global(CountEvent, 3, 1), SDK_OK);
    // Programs without a record gave their events to the callback (no keys).
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");     // Alpha's own record
    ASSERT_TRUE(neutral.ToFront());
    // Presses before this one may have reached the callback while a program
    // without a record was in front; only the program now in front counts.
    // The callbacks run on this thread, inside the engine's send: dispatch.
    PumpFor(0);
    const int pressesBefore = CallbackPresses;
    const int releasesBefore = CallbackReleases;
    auto served = [&] { return CallbackPresses > pressesBefore && CallbackReleases > releasesBefore; };
    bool delivered = PumpUntil([&] {
        if (served())
            return true;
        SendVirtualState(controller, 0, 0, 1);
        SendVirtualState(controller, 0, 0, 0);
        PumpFor(200);
        return served();
    }, 8000);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(CallbackOther, 0);

    ASSERT_EQ(Kestrin_Unregister_Callback(3, 1), SDK_OK);
    // Until the helper takes the device back, a program without a record
    // gives no keys; after it, the default record's.
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
    ExpectKeysAfterToFront(neutral, 0, "+A -A", "+D -D");
}

