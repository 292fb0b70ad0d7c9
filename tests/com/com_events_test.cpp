// Controller events through the whole road to a late-bound automation
// client: a virtual KestrinMAX (type 2) read by the engine's twin with a
// preference file loaded, the real helper handing the device to the client
// in front, the input control raising InputEventCallback on the client's
// IDispatch sink.  The key recorder's hook shows that no keys are injected
// meanwhile and when the other controller's keys come.
#include <windows.h>
#include <ole2.h>

#include <sstream>

#include "com_client_protocol.h"
#include "com_install.h"
#include "helper_road.h"
#include "kestrin_types.h"

using namespace helper_test;
using namespace com_test;

namespace {

// One Invoke the client's sink logged.
struct SinkInvoke {
    int object = -1;
    long dispid = 0;
    unsigned long lcid = 0;
    unsigned flags = 0, args = 0, named = 0;
    std::vector<unsigned> types;   // as passed: the last argument first
    std::vector<long> values;
    int nullIid = 0;

    // (lEvent, nStatus, nType, nDeviceNumber) in the event's own order.
    std::vector<long> Event() const
    {
        return values.size() == 4 ? std::vector<long>{ values[3], values[2], values[1], values[0] } : values;
    }
};

std::vector<SinkInvoke> ReadSinkLog(const std::wstring& path)
{
    std::vector<SinkInvoke> all;
    std::string text = ReadLogText(path);
    size_t at = 0, end;
    while ((end = text.find('\n', at)) != std::string::npos) {
        std::istringstream in(text.substr(at, end - at));
        at = end + 1;
        unsigned long tick, pid;
        std::string word;
        SinkInvoke s;
        if (!(in >> tick >> pid >> word >> s.object >> s.dispid >> s.lcid >> s.flags >> s.args >> s.named) ||
            word != "invoke")
            continue;
        for (unsigned i = 0; i < s.args; i++) {
            unsigned vt;
            char colon;
            long value;
            if (in >> vt >> colon >> value) {
                s.types.push_back(vt);
                s.values.push_back(value);
            }
        }
        in >> s.nullIid;
        all.push_back(s);
    }
    return all;
}

class ComEvents : public HelperRoad {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallControl(setup.folder));
        StartRoad({
            { 2, 0, L"Alpha", L"FrontAppAlpha.exe", { { 60, ACTION_KEY, 'A', 0 } } },
            { 2, 0, L"Default", L"*", { { 60, ACTION_KEY, 'D', 0 } } },
            { 3, 0, L"Default", L"*", { { 60, ACTION_KEY, 'E', 0 } } },
        }, 2);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(client.Start(setup.folder, L"ComClientApp.exe", L"com client", L"com_automation_client.exe",
                                 COM_CLIENT_CLASS));
        ASSERT_EQ(Command(COM_CLIENT_CREATE, 0, 0), 0);
        ASSERT_EQ(Command(COM_CLIENT_CALL, COM_CLIENT_REGISTER, (2 << 16) | 1), S_OK);
        ASSERT_EQ(Command(COM_CLIENT_LAST_ERROR, 0, 0), SDK_OK);
    }

    LRESULT Command(const wchar_t* name, WPARAM wParam, LPARAM lParam, DWORD timeoutMs = 10000)
    {
        DWORD_PTR reply = (DWORD_PTR)-1;
        SendMessageTimeoutW(client.window, RegisterWindowMessageW(name), wParam, lParam, SMTO_NORMAL, timeoutMs,
                            &reply);
        return (LRESULT)reply;
    }

    std::vector<SinkInvoke> Invokes() { return ReadSinkLog(setup.folder.File(COM_CLIENT_LOG_FILE)); }

    bool PressUntilHandedOver()
    {
        return HelperRoad::PressUntilHandedOver([&] {
            std::vector<int> statuses;
            for (const SinkInvoke& s : Invokes())
                statuses.push_back(s.values.size() == 4 ? (int)s.values[2] : -1);
            return statuses;
        });
    }

    // The client in front with the device handed to it, from a known start:
    // Alpha's own record first.
    void ClientHandedOver()
    {
        ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
        ASSERT_TRUE(client.ToFront());
        ASSERT_TRUE(PressUntilHandedOver()) << "no event reached the client's sink";
    }

    FrontProgram client;
};

}  // namespace

TEST_F(ComEvents, button_and_ring_events_reach_the_sink_of_the_client_in_front_with_the_dispatch_convention)
{
    ClientHandedOver();
    if (HasFatalFailure())
        return;

    size_t before = Invokes().size();
    EXPECT_EQ(PressAndReleaseBehindFence(0), "");   // the device's events go to the client only
    ASSERT_TRUE(WaitUntil([&] { return Invokes().size() >= before + 2; }, 5000));
    std::vector<SinkInvoke> n = Invokes();
    EXPECT_EQ(n[before].Event(), (std::vector<long>{ 60, 1, 2, 1 }));
    EXPECT_EQ(n[before + 1].Event(), (std::vector<long>{ 60, 0, 2, 1 }));

    before = n.size();
    SendVirtualState(controller, 1, 0, 0);   // the ring from rest to +1
    ASSERT_TRUE(WaitUntil([&] { return Invokes().size() >= before + 4; }, 5000));
    n = Invokes();
    ASSERT_EQ(n.size(), before + 4);
    EXPECT_EQ(n[before].Event(), (std::vector<long>{ 12, 0, 2, 1 }));
    EXPECT_EQ(n[before + 1].Event(), (std::vector<long>{ 32, 1, 2, 1 }));
    EXPECT_EQ(n[before + 2].Event(), (std::vector<long>{ 32, 0, 2, 1 }));
    EXPECT_EQ(n[before + 3].Event(), (std::vector<long>{ 13, 1, 2, 1 }));
    SendVirtualState(controller, 0, 0, 0);

    for (const SinkInvoke& s : Invokes()) {
        EXPECT_EQ(s.object, 0);
        EXPECT_EQ(s.dispid, 1);
        EXPECT_EQ(s.lcid, 0x400u);
        EXPECT_EQ(s.flags, (unsigned)DISPATCH_METHOD);
        EXPECT_EQ(s.args, 4u);
        EXPECT_EQ(s.named, 0u);
        EXPECT_EQ(s.types, (std::vector<unsigned>{ VT_I2, VT_I2, VT_I2, VT_I4 }));
        EXPECT_EQ(s.nullIid, 1);
    }

    // Another program in front gets its record again.
    ExpectKeysAfterToFront(alpha, 0, std::vector<std::string>{ "", "+D -D" }, "+A -A");
}

TEST_F(ComEvents, a_sink_slower_than_the_engines_bound_holds_other_controllers_up_to_it_and_is_then_forgotten)
{
    VirtualController* other = CreateVirtualController(3, "com-other-1");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(PlugVirtualController(other, 1), 1);
    ASSERT_EQ(WaitVirtualControllerOpened(other, 1, 20000), 1);
    SendVirtualState(other, 0, 0, 0);
    ClientHandedOver();
    if (HasFatalFailure()) {
        DestroyVirtualController(other);
        return;
    }
    // The other controller has no client: the default record's key, at once.
    auto pressOther = [&](uint64_t* at) {
        size_t from = recorder.HookEvents().size();
        *at = inject_test::NowMicroseconds();
        SendVirtualState(other, 0, 0, 1);
        SendVirtualState(other, 0, 0, 0);
        PumpUntil([&] { return recorder.HookEvents().size() >= from + 2; }, 6000);
        return recorder.HookEvents(from);
    };
    uint64_t sentAt = 0;
    std::vector<inject_test::RecordedEvent> keys;
    ASSERT_TRUE(PumpUntil([&] {
        keys = pressOther(&sentAt);
        return inject_test::DescribeAll(keys) == "+E -E";
    }, 8000));

    // The sink takes 4 s over the next event; the engine waits 2 s for the
    // reply, holding the other controller's events meanwhile.
    ASSERT_EQ(Command(COM_CLIENT_SLOW_SINK, 4000, 0), 0);
    size_t before = Invokes().size();
    uint64_t slowAt = inject_test::NowMicroseconds();
    SendVirtualState(controller, 0, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return Invokes().size() > before; }, 5000));
    keys = pressOther(&sentAt);
    ASSERT_EQ(inject_test::DescribeAll(keys), "+E -E");
    double heldMs = ((double)keys[0].us - (double)slowAt) / 1000.0;
    EXPECT_LE(heldMs, 2000.0 + 800.0) << "the other controller waited for the slow sink";
    EXPECT_GE(heldMs, 1500.0) << "the slow sink did not hold the engine at all: the test shows nothing";
    SendVirtualState(controller, 0, 0, 0);

    // Once the sink is back, the engine has forgotten the client: button 1
    // reaches it no more.  The hand-over that follows (another program in
    // front, then the client) is the marker after which that is checked.
    ASSERT_NE(Command(COM_CLIENT_LAST_ERROR, 0, 0, 10000), -1);
    SendVirtualState(controller, 0, 0, 2);
    SendVirtualState(controller, 0, 0, 0);
    ClientHandedOver();
    for (const SinkInvoke& s : Invokes())
        EXPECT_NE(s.Event()[0], 61) << "an event reached the forgotten client";
    DestroyVirtualController(other);
}
