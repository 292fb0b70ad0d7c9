// SDK registrations across processes: a program built on KestrinSDK.dll and
// this test program (built on the SDK client library) register with the real
// helper, which hands the devices to them through the engine stand-in.
#include <gtest/gtest.h>

#include "helper_fixture.h"
#include "kestrin_sdk.h"
#include "platform_fake.h"
#include "sdk_client_protocol.h"

using namespace helper_test;

namespace {

// Records: Alpha has its own record for type 2; Bravo and the SDK client
// program have none, so they get the default record.
void WriteSdkPrefs()
{
    InitMessages();
    ASSERT_TRUE(WritePrefs({
        { 2, 0, L"Alpha", L"FrontAppAlpha.exe" },   // 0
        { 2, 0, L"Default", L"*" },                 // 1
    }));
}

class SdkWithHelper : public HelperFixture {
protected:
    explicit SdkWithHelper(HelperSetup::Helper which = HelperSetup::SHIPPED) : HelperFixture(which) {}

    void SetUp() override
    {
        WriteSdkPrefs();
        StartWithClient();
    }

    // The engine stand-in with two type 2 units, the helper, and the SDK
    // client program, over the records written before.
    void StartWithClient()
    {
        ASSERT_TRUE(setup.folder.Copy(ShippedBinFolder() + L"\\KestrinSDK.dll", L"KestrinSDK.dll"));
        StartAll("devices=2:1,2:2");
        ASSERT_TRUE(client.Start(setup.folder, L"SdkClientApp.exe", L"sdk client", L"sdk_window_client.exe",
                                 SDK_CLIENT_CLASS));
        registerCmd = RegisterWindowMessageW(SDK_CLIENT_REGISTER);
        unregisterCmd = RegisterWindowMessageW(SDK_CLIENT_UNREGISTER);
        secondCmd = RegisterWindowMessageW(SDK_CLIENT_SECOND);
        destroySecondCmd = RegisterWindowMessageW(SDK_CLIENT_DESTROY_SECOND);
    }

    // The client program calls Kestrin_Register_Window / Kestrin_Unregister_Window.
    LRESULT ClientRegister(uint16_t type, uint16_t unit, bool second = false)
    {
        return SendMessageW(client.window, registerCmd, type | (second ? SDK_CLIENT_USE_SECOND : 0), unit);
    }
    LRESULT ClientUnregister(uint16_t type, uint16_t unit, bool second = false)
    {
        return SendMessageW(client.window, unregisterCmd, type | (second ? SDK_CLIENT_USE_SECOND : 0), unit);
    }
    HWND ClientSecond() { return (HWND)SendMessageW(client.window, secondCmd, 0, 0); }
    bool DestroyClientSecond() { return SendMessageW(client.window, destroySecondCmd, 0, 0) != 0; }

    // A raw registration as any program may send it.
    LRESULT RawRegister(uint32_t sdkKey, HWND window)
    {
        return SendMessageW(setup.HelperWindow(), SdkRegisterMsg(), sdkKey, (LPARAM)window);
    }
    LRESULT RawUnregister(uint32_t sdkKey, HWND window)
    {
        return SendMessageW(setup.HelperWindow(), SdkUnregisterMsg(), sdkKey, (LPARAM)window);
    }

    // After a registration change the helper looks at the program in front
    // anew; the selections of that forced tick.
    Selections AfterForcedTick(size_t from)
    {
        EXPECT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
            return !SelectionsFrom(events, from).empty();
        }, 5000)) << setup.log.Dump();
        EXPECT_TRUE(Barrier());
        return SelectionsFrom(setup.log.Read(), from);
    }

    FrontProgram client;
    UINT registerCmd = 0, unregisterCmd = 0, secondCmd = 0, destroySecondCmd = 0;
};

// A window of this process, for registrations made by the test itself.
struct OwnWindow {
    HWND window;
    explicit OwnWindow(const wchar_t* className = L"KestrinTestOwnWindow")
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);
        window = CreateWindowExW(0, className, L"own", 0, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~OwnWindow() { if (IsWindow(window)) DestroyWindow(window); }
};

HWND Receiver()
{
    return FindWindowW(L"VelmoraKestrinEventsReceiverWindowClass", L"VelmoraKestrinEventsReceiverWindow");
}

void KESTRIN_SDK_CALL IgnoreEvent(int32_t, int32_t, uint16_t, uint16_t) {}

}  // namespace

TEST_F(SdkWithHelper, a_registered_window_gets_its_device_while_its_program_is_in_front)
{
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    auto s = ToFront(client, 2);
    ExpectSelectedTwice(s, kMax1, Client(client.window));
    ExpectSelectedTwice(s, kMax2, Record(1));     // only the registered unit

    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(client.window));
}

TEST_F(SdkWithHelper, unregistering_hands_the_device_back_to_the_record_of_the_program_in_front)
{
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(client.window));
    size_t from = setup.log.Read().size();
    EXPECT_EQ(ClientUnregister(2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(1));
    // Nothing left to take back.
    EXPECT_EQ(ClientUnregister(2, 1), SDK_NOT_REGISTERED);
}

TEST_F(SdkWithHelper, a_second_window_of_the_same_program_replaces_the_first)
{
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    EXPECT_EQ(ClientRegister(2, 1, true), SDK_OK);
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(ClientSecond()));
    // The first window is no longer registered at the helper.
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_NOT_REGISTERED);
}

TEST_F(SdkWithHelper, the_helper_records_a_pair_twice_as_one_registration_with_the_newer_window)
{
    EXPECT_EQ(RawRegister(0x00010002, client.window), SDK_OK);
    EXPECT_EQ(RawRegister(0x00010002, ClientSecond()), SDK_OK);
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(ClientSecond()));
    EXPECT_EQ(RawUnregister(0x00010002, ClientSecond()), SDK_OK);
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_NOT_REGISTERED);
}

TEST_F(SdkWithHelper, a_global_callback_registration_serves_programs_without_a_record_of_their_own)
{
    ASSERT_EQ(Kestrin_Register_Callback_Global(IgnoreEvent, 2, 1), SDK_OK);
    HWND receiver = Receiver();
    ASSERT_NE(receiver, nullptr);
    auto s = ToFront(bravo, 2);
    ExpectSelectedTwice(s, kMax1, Client(receiver));
    ExpectSelectedTwice(s, kMax2, Record(1));
    // Alpha's own record pushes the global registration out.
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(receiver));

    size_t from = setup.log.Read().size();
    EXPECT_EQ(Kestrin_Unregister_Callback(2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(1));
    EXPECT_EQ(Receiver(), nullptr);
}

TEST_F(SdkWithHelper, a_programs_own_registration_wins_over_its_global_one_while_it_is_in_front)
{
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    EXPECT_EQ(RawRegister(0x80010002, ClientSecond()), SDK_OK);
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(client.window));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(ClientSecond()));
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
}

// Of two programs that register a pair globally, the first keeps the device
// until it unregisters; then the second is the global registration.  Either
// one's unregistration finds its own registration.
TEST_F(SdkWithHelper, of_two_programs_registering_a_pair_globally_the_first_serves_until_it_unregisters)
{
    OwnWindow own;
    EXPECT_EQ(RawRegister(0x80010002, client.window), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(client.window));

    size_t from = setup.log.Read().size();
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Client(own.window));
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_NOT_REGISTERED);

    from = setup.log.Read().size();
    EXPECT_EQ(Kestrin_Unregister_Window(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(1));
}

// The later of the two unregistering first leaves the first in place.
TEST_F(SdkWithHelper, the_second_global_registration_of_a_pair_unregistering_leaves_the_first)
{
    OwnWindow own;
    EXPECT_EQ(RawRegister(0x80010002, client.window), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(client.window));
    size_t from = setup.log.Read().size();
    EXPECT_EQ(Kestrin_Unregister_Window(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Client(client.window));

    from = setup.log.Read().size();
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(1));
}

// A program registering a pair globally again with another window moves its
// own registration to that window, which keeps its place before another
// program's.
TEST_F(SdkWithHelper, a_programs_second_global_window_for_a_pair_replaces_its_first_and_keeps_its_place)
{
    OwnWindow own;
    EXPECT_EQ(RawRegister(0x80010002, client.window), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(own.window, 2, 1), SDK_OK);
    EXPECT_EQ(RawRegister(0x80010002, ClientSecond()), SDK_OK);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(ClientSecond()));
    EXPECT_EQ(RawUnregister(0x00010002, client.window), SDK_NOT_REGISTERED);

    size_t from = setup.log.Read().size();
    EXPECT_EQ(RawUnregister(0x00010002, ClientSecond()), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Client(own.window));
    EXPECT_EQ(Kestrin_Unregister_Window(own.window, 2, 1), SDK_OK);
}

TEST_F(SdkWithHelper, a_registration_of_no_window_fails_and_records_nothing)
{
    EXPECT_EQ(RawRegister(0x00010002, (HWND)(ULONG_PTR)0x1234), SDK_FAILED);
    EXPECT_EQ(RawRegister(0x80010002, (HWND)(ULONG_PTR)0x1234), SDK_FAILED);
    EXPECT_EQ(RawRegister(0x80010002, nullptr), SDK_FAILED);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Record(1));
    EXPECT_EQ(RawUnregister(0x00010002, (HWND)(ULONG_PTR)0x1234), SDK_NOT_REGISTERED);
}

TEST_F(SdkWithHelper, a_registration_for_a_unit_no_device_has_is_recorded_and_never_offered)
{
    EXPECT_EQ(RawRegister(0x00030002, client.window), SDK_OK);
    EXPECT_EQ(RawRegister(0x00010009, client.window), SDK_OK);
    auto s = ToFront(client, 2);
    ExpectSelectedTwice(s, kMax1, Record(1));
    ExpectSelectedTwice(s, kMax2, Record(1));
    EXPECT_EQ(RawUnregister(0x00030002, client.window), SDK_OK);
}

TEST_F(SdkWithHelper, a_global_registration_whose_window_is_gone_no_longer_keeps_the_device)
{
    HWND gone = nullptr;   // kept to show it is no longer registered
    {
        OwnWindow doomed;
        gone = doomed.window;
        EXPECT_EQ(Kestrin_Register_Window_Global(doomed.window, 2, 1), SDK_OK);
        ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(doomed.window));
    }
    // The window is destroyed; the next selection passes it by.
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Record(1));

    // The same program registering the pair again gives its registration
    // the new window.
    OwnWindow live;
    EXPECT_EQ(Kestrin_Register_Window_Global(live.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(live.window));
    EXPECT_EQ(Kestrin_Unregister_Window(gone, 2, 1), SDK_NOT_REGISTERED);
    EXPECT_EQ(Kestrin_Unregister_Window(live.window, 2, 1), SDK_OK);
}

// The program in front registered a window of its own and destroyed it: the
// selection passes the registration by (here to the global registration of
// another program), and the program's own unregistration afterwards, through
// KestrinSDK.dll, still finds it and gets SDK_OK.
TEST_F(SdkWithHelper, a_program_that_destroyed_its_registered_window_unregisters_it_with_success)
{
    OwnWindow global;
    EXPECT_EQ(ClientRegister(2, 1, true), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(global.window, 2, 1), SDK_OK);
    HWND second = ClientSecond();
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(second));

    ASSERT_TRUE(DestroyClientSecond());
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(global.window));

    size_t from = setup.log.Read().size();
    EXPECT_EQ(ClientUnregister(2, 1, true), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Client(global.window));
    EXPECT_EQ(ClientUnregister(2, 1, true), SDK_NOT_REGISTERED) << "freed by the first unregistration";
}

// Of two programs registering a pair globally, the first one's window is
// destroyed: the second serves in its place while the first stays in the
// list, and the first program's unregistration succeeds.
TEST_F(SdkWithHelper, when_the_first_global_registrations_window_is_gone_the_next_live_one_serves)
{
    OwnWindow own;
    EXPECT_EQ(RawRegister(0x80010002, ClientSecond()), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(ClientSecond()));

    ASSERT_TRUE(DestroyClientSecond());
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(own.window));

    size_t from = setup.log.Read().size();
    EXPECT_EQ(ClientUnregister(2, 1, true), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Client(own.window));
    EXPECT_EQ(Kestrin_Unregister_Window(own.window, 2, 1), SDK_OK);
}

TEST_F(SdkWithHelper, a_controller_arriving_while_a_client_is_in_front_goes_back_to_the_record)
{
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(client.window));
    // A rebuild for a new device does not offer the registrations of the
    // process in front again until another process has been in front.
    static UINT arrive = RegisterWindowMessageW(L"KestrinTest.StandIn.Arrive");
    size_t from = setup.log.Read().size();
    SendMessageW(FindEngineWindowW(), arrive, kSprint1, 0);
    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        return SelectionsFrom(events, from).count(kSprint1) != 0;
    }, 5000)) << setup.log.Dump();
    ASSERT_TRUE(Barrier());
    ExpectSelectedTwice(SelectionsFrom(setup.log.Read(), from), kMax1, Record(1));
    ExpectSelectedTwice(ToFront(bravo, 3), kMax1, Record(1));
    ExpectSelectedTwice(ToFront(client, 3), kMax1, Client(client.window));
}

// ---- OEM mode: registrations and default records only ----

// Both the SDK client program and Alpha have records of their own, which OEM
// mode must pass over: registrations serve both, and without them the default
// record does.
class SdkInOemMode : public SdkWithHelper {
protected:
    void SetUp() override
    {
        InitMessages();
        ASSERT_TRUE(SetInstallDword(L"OEMSetup", 1));
        ASSERT_TRUE(WritePrefs({
            { 2, 0, L"Client own", L"SdkClientApp.exe" },   // 0
            { 2, 0, L"Alpha own", L"FrontAppAlpha.exe" },   // 1
            { 2, 0, L"Default", L"*" },                     // 2
        }));
        StartWithClient();
    }
};

TEST_F(SdkInOemMode, registrations_serve_programs_with_records_and_the_default_record_follows)
{
    OwnWindow own;
    EXPECT_EQ(ClientRegister(2, 1), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window_Global(own.window, 2, 1), SDK_OK);
    auto s = ToFront(client, 2);
    ExpectSelectedTwice(s, kMax1, Client(client.window));
    ExpectSelectedTwice(s, kMax2, Record(2));     // the client's record does not count
    // Alpha's record does not push the global registration out.
    s = ToFront(alpha, 2);
    ExpectSelectedTwice(s, kMax1, Client(own.window));
    ExpectSelectedTwice(s, kMax2, Record(2));

    size_t from = setup.log.Read().size();
    EXPECT_EQ(Kestrin_Unregister_Window(own.window, 2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(2));

    ExpectSelectedTwice(ToFront(client, 2), kMax1, Client(client.window));
    from = setup.log.Read().size();
    EXPECT_EQ(ClientUnregister(2, 1), SDK_OK);
    ExpectSelectedTwice(AfterForcedTick(from), kMax1, Record(2));
}

// ---- the helper over the test seam: Windows' process 0 ----

class SdkWithTwinHelper : public SdkWithHelper {
protected:
    SdkWithTwinHelper() : SdkWithHelper(HelperSetup::TWIN) {}
};

// Windows names a window without a process (a dead one) as process 0, which
// is also the mark of a global registration: such a window is refused.
TEST_F(SdkWithTwinHelper, a_window_without_a_process_is_refused_also_globally)
{
    OwnWindow orphan(KESTRIN_TEST_ORPHAN_CLASS);
    EXPECT_EQ(RawRegister(0x00010002, orphan.window), SDK_FAILED);
    EXPECT_EQ(RawRegister(0x80010002, orphan.window), SDK_FAILED);
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Record(1));
    // A window with a process registers as usual through the same helper.
    OwnWindow own;
    EXPECT_EQ(RawRegister(0x80010002, own.window), SDK_OK);
    ExpectSelectedTwice(ToFront(alpha, 2), kMax1, Record(0));
    ExpectSelectedTwice(ToFront(bravo, 2), kMax1, Client(own.window));
}
