// The plug-in's device thread inside the host substitute, with the real
// KestrinSDK.dll against a stand-in helper window in the test's process:
// its registration, notifications, model changes, refusals, the one thread
// per process and its owner, a stop that times out, the unload of the
// library with a repeat pending, and the host losing the front.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <ole2.h>
#include <functional>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "front_window.h"
#include "host_substitute.h"
#include "ktestsupport.h"

using namespace ksonar;

namespace {

const char HelperName[] = "VLQ Kestrin Helper";
const LRESULT Handled = 0x3F8B3;

UINT RegisterMsg()     { return RegisterWindowMessageA("VLQ.Kestrin.SDK.Register"); }
UINT UnregisterMsg()   { return RegisterWindowMessageA("VLQ.Kestrin.SDK.Unregister"); }
UINT NotificationMsg() { return RegisterWindowMessageA("VLQ.Kestrin.SDK.Notification"); }

WPARAM SdkKey(int nType, int unit) { return (WPARAM)(((uint32_t)unit << 16) | (uint32_t)nType); }

// A configuration file of that pair, every record zero except record 71
// (Control+Z) and record 60 (jog unit 2), as readable data.
void WriteConfiguration(int nType, int unit)
{
    std::vector<uint8_t> bytes(11576, 0);
    bytes[0] = 1;
    bytes[4] = (uint8_t)nType;
    bytes[6] = (uint8_t)unit;
    size_t chord = 176 + 120 * 71;
    bytes[chord] = 1;
    bytes[chord + 112] = 0x04;
    bytes[chord + 114] = 0x5A;
    size_t jog = 176 + 120 * 60;
    bytes[jog] = 12;
    bytes[jog + 112] = 2;
    ASSERT_TRUE(WriteConfigurationFile(bytes));
}

HWND DeviceWindow()
{
    return FindWindowA("KestrinSonarClass", "KestrinSonarWindow");
}

// Pumps this thread's messages while waiting (the host's thread is an STA).
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        if (condition())
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

class SonarDeviceThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, RunRegsvr32(false)); }

    void StartHelper()
    {
        helper_.reset(new ktest::MessageRecorder(HelperName, HelperName));
        ASSERT_NE(nullptr, helper_->Window());
    }

    // Registrations the helper got, as (SdkDeviceKey, window).
    std::vector<std::pair<WPARAM, HWND>> Registrations(UINT message) const
    {
        std::vector<std::pair<WPARAM, HWND>> list;
        for (const ktest::RecordedMessage& m : helper_->Messages(message))
            list.push_back({m.wParam, (HWND)m.lParam});
        return list;
    }

    HWND WaitForRegistration(size_t count)
    {
        if (!helper_->WaitForCount(RegisterMsg(), count, 10000))
            return nullptr;
        return (HWND)helper_->Messages(RegisterMsg()).back().lParam;
    }

    // The surface created and connected; its device window once registered.
    HWND Connected(HostSubstitute& host, size_t registrations = 1)
    {
        if (host.CreateSurface() != S_OK || host.Connect() != S_OK)
            return nullptr;
        return WaitForRegistration(registrations);
    }

    LRESULT Notify(HWND window, int nType, int unit, int code, int pressed)
    {
        DWORD_PTR reply = 0;
        if (!SendMessageTimeoutA(window, NotificationMsg(), SdkKey(nType, unit), (LPARAM)((code << 1) | pressed),
                                 SMTO_NORMAL, 5000, &reply))
            return -1;
        return (LRESULT)reply;
    }

    ApartmentScope apartment_;
    std::unique_ptr<ktest::MessageRecorder> helper_;
};

}  // namespace

TEST_F(SonarDeviceThread, ConnectRegistersItsWindowFromTheDeviceThreadAndAnswersEveryNotification)
{
    StartHelper();
    DeleteFileA(ConfigurationFilePath().c_str());
    HostSubstitute host;
    HWND window = Connected(host);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(SdkKey(3, 1), helper_->Messages(RegisterMsg())[0].wParam) << "the type 3 defaults";
    EXPECT_EQ(window, DeviceWindow());
    DWORD deviceThread = GetWindowThreadProcessId(window, nullptr);
    EXPECT_NE(GetCurrentThreadId(), deviceThread);
    EXPECT_EQ(11576u, ReadConfigurationFile().size());

    host.ClearCalls();
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 1));
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 0));
    for (auto pair : {std::make_pair(1, 1), std::make_pair(3, 2), std::make_pair(0, 0)})
        EXPECT_EQ(Handled, Notify(window, pair.first, pair.second, 71, 1));
    for (int code : {76, 79, 80, 200, 0x7FFF})
        EXPECT_EQ(Handled, Notify(window, 3, 1, code, 1));
    std::vector<HostCall> calls = host.Calls();
    ASSERT_EQ(4u, calls.size());
    const int expected[4][2] = {{0x11, 1}, {0x5A, 1}, {0x5A, 2}, {0x11, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(HOST_KEYBOARD, calls[i].interfaceId);
        EXPECT_EQ(expected[i][0], calls[i].args[0]);
        EXPECT_EQ(expected[i][1], calls[i].args[1]);
        EXPECT_EQ(deviceThread, calls[i].thread) << "made on the device thread";
    }
    // Any sender, any parameters: answered, nothing read outside.
    DWORD_PTR reply = 0;
    EXPECT_TRUE(SendMessageTimeoutA(window, NotificationMsg(), 0xFFFFFFFF, 0xFFFFFFFF, SMTO_NORMAL, 5000, &reply));
    EXPECT_EQ((DWORD_PTR)Handled, reply);

    host.ReleaseSurface();
    EXPECT_TRUE(helper_->WaitForCount(UnregisterMsg(), 1, 5000));
    EXPECT_EQ(SdkKey(3, 1), helper_->Messages(UnregisterMsg())[0].wParam);
    EXPECT_EQ(window, (HWND)helper_->Messages(UnregisterMsg())[0].lParam);
    EXPECT_EQ(nullptr, DeviceWindow());
    EXPECT_EQ(0, host.TotalReferences());
}

TEST_F(SonarDeviceThread, AModelChangeRegistersTheNewPairAndDropsEventsOfTheOldOne)
{
    StartHelper();
    WriteConfiguration(3, 1);
    HostSubstitute host;
    HWND window = Connected(host);
    ASSERT_NE(nullptr, window);

    // What the property page's SetModel does: the file, then the message.
    WriteConfiguration(1, 1);
    ASSERT_TRUE(PostMessageA(window, 0x401, 0, 0));
    ASSERT_EQ(window, WaitForRegistration(2));
    auto unregistered = Registrations(UnregisterMsg());
    ASSERT_EQ(1u, unregistered.size());
    EXPECT_EQ(SdkKey(3, 1), unregistered[0].first);
    EXPECT_EQ(SdkKey(1, 1), Registrations(RegisterMsg())[1].first);
    // The helper saw the unregistration before the new registration.
    auto all = helper_->Messages();
    size_t unregisterAt = 0, registerAt = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].message == UnregisterMsg()) unregisterAt = i;
        if (all[i].message == RegisterMsg()) registerAt = i;
    }
    EXPECT_LT(unregisterAt, registerAt);

    host.ClearCalls();
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 1));
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 0));
    EXPECT_TRUE(host.Calls().empty()) << "the old pair's events are dropped";
    EXPECT_EQ(Handled, Notify(window, 1, 1, 71, 1));
    EXPECT_EQ(2u, host.Calls(HOST_KEYBOARD).size()) << "the new pair acts";
}

TEST_F(SonarDeviceThread, ARefusedRegistrationLeavesNoWindowAndNoHostCallButTheFirstTimeRead)
{
    // No helper: KestrinSDK answers 2.
    size_t threads = ThreadCount();
    {
        HostSubstitute host;
        ASSERT_EQ(S_OK, host.CreateSurface());
        ASSERT_EQ(S_OK, host.Connect());
        EXPECT_TRUE(ktest::WaitUntil([&] { return ThreadCount() == threads; }, 10000)) << "the thread ended";
        EXPECT_EQ(nullptr, DeviceWindow());
        std::vector<HostCall> calls = host.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(HOST_TRANSPORT, calls[0].interfaceId);
        EXPECT_EQ(SLOT_GET_TIME, calls[0].slot);
        EXPECT_EQ(0, calls[0].args[0]);
        EXPECT_EQ(3, calls[0].args[1]);
    }
    // A helper that refuses: the same, and the window is gone before the
    // thread ends.
    StartHelper();
    helper_->SetReply(RegisterMsg(), 5);
    HostSubstitute host;
    ASSERT_EQ(S_OK, host.CreateSurface());
    ASSERT_EQ(S_OK, host.Connect());
    ASSERT_NE(nullptr, WaitForRegistration(1));
    EXPECT_TRUE(ktest::WaitUntil([&] { return ThreadCount() == threads + 1; }, 10000));  // the recorder's
    EXPECT_EQ(nullptr, DeviceWindow());
    EXPECT_EQ(0u, helper_->Count(UnregisterMsg()));
    EXPECT_EQ(1u, host.Calls().size());
}

TEST_F(SonarDeviceThread, OneThreadPerProcessOwnedByThePartThatStartedIt)
{
    StartHelper();
    WriteConfiguration(3, 1);
    HostSubstitute first, second, third;
    HWND window = Connected(first);
    ASSERT_NE(nullptr, window);
    // A second Connect and a second surface start no thread.
    ASSERT_EQ(S_OK, first.Connect());
    ASSERT_EQ(S_OK, second.CreateSurface());
    ASSERT_EQ(S_OK, second.Connect());
    first.ClearCalls();
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 1));
    EXPECT_EQ(2u, first.Calls(HOST_KEYBOARD).size()) << "the first surface's host";
    EXPECT_TRUE(second.Calls(HOST_KEYBOARD).empty());
    EXPECT_EQ(1u, helper_->Count(RegisterMsg()));

    // The second surface's release stops nothing; the owner's does.
    second.ReleaseSurface();
    EXPECT_EQ(window, DeviceWindow());
    first.ReleaseSurface();
    EXPECT_TRUE(helper_->WaitForCount(UnregisterMsg(), 1, 5000));
    EXPECT_EQ(nullptr, DeviceWindow());
    first.ClearCalls();
    EXPECT_EQ(0, first.TotalReferences());
    EXPECT_EQ(0, second.TotalReferences());

    // A surface connected later gets a thread, a window and the engine anew.
    HWND again = Connected(third, 2);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(again, DeviceWindow());
    third.ClearCalls();
    EXPECT_EQ(Handled, Notify(again, 3, 1, 71, 1));
    EXPECT_EQ(2u, third.Calls(HOST_KEYBOARD).size());
    EXPECT_TRUE(first.Calls().empty());
}

TEST_F(SonarDeviceThread, AStopThatTimesOutLeavesNoHostCallThroughAReleasedReference)
{
    StartHelper();
    WriteConfiguration(3, 1);
    helper_->SetReplyDelay(UnregisterMsg(), 7000);
    HMODULE module = nullptr;
    HostSubstitute host;
    HWND window = Connected(host);
    ASSERT_NE(nullptr, window);
    module = GetModuleHandleA("KestrinSonar.dll");
    ASSERT_NE(nullptr, module);
    auto canUnload = (HRESULT(STDAPICALLTYPE*)())GetProcAddress(module, "DllCanUnloadNow");

    DWORD start = GetTickCount();
    host.ReleaseSurface();      // the device thread hangs in its unregistration
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 4500u);
    EXPECT_LT(took, 6900u);
    EXPECT_EQ(0, host.TotalReferences()) << "nothing kept for a thread that may still call";
    EXPECT_EQ(S_FALSE, canUnload()) << "the thread still runs code of the library";

    // While it waits, the thread still answers notifications, and calls
    // nobody: the engine was detached before the part let its host go.
    host.ClearCalls();
    EXPECT_EQ(Handled, Notify(window, 3, 1, 71, 1));
    EXPECT_EQ(Handled, Notify(window, 3, 1, 13, 1));
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_TRUE(ktest::WaitUntil([&] { return DeviceWindow() == nullptr; }, 10000)) << "the thread ends";
    EXPECT_TRUE(ktest::WaitUntil([&] { return canUnload() == S_OK; }, 5000));
    EXPECT_TRUE(host.Calls().empty());
}

TEST_F(SonarDeviceThread, ASurfaceReleasedRightAfterConnectLeavesNoThreadRunning)
{
    StartHelper();
    WriteConfiguration(3, 1);
    size_t threads = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        HostSubstitute host;
        ASSERT_EQ(S_OK, host.CreateSurface());
        ASSERT_EQ(S_OK, host.Connect());
        host.ReleaseSurface();
        EXPECT_EQ(nullptr, DeviceWindow());
        // The first round leaves the system's own threads (COM, timers).
        if (round == 0)
            threads = ThreadCount();
        EXPECT_EQ(threads, ThreadCount());
        EXPECT_EQ(0, host.TotalReferences());
    }
    EXPECT_EQ(helper_->Count(RegisterMsg()), helper_->Count(UnregisterMsg()));
}

TEST_F(SonarDeviceThread, TheHostUnloadsTheLibrarySoonAfterAReleaseWithARepeatPending)
{
    StartHelper();
    WriteConfiguration(3, 1);
    {
        HostSubstitute host;
        HWND window = Connected(host);
        ASSERT_NE(nullptr, window);
        SetForegroundWindow(host.MainWindow());
        EXPECT_EQ(Handled, Notify(window, 3, 1, 19, 1));   // +7: repeats every 50 ms
        EXPECT_EQ(Handled, Notify(window, 3, 1, 13, 1));   // +1: every 200 ms
        host.ReleaseSurface();
    }
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ktest::WaitUntil([] { CoFreeUnusedLibrariesEx(0, 0); return GetModuleHandleA("KestrinSonar.dll") == nullptr; },
                                 5000)) << "the library was unloaded";
    // Past every repeat the released surface had pending: still alive.
    Sleep(600);
    EXPECT_EQ(nullptr, GetModuleHandleA("KestrinSonar.dll"));
}

TEST_F(SonarDeviceThread, TheRingRepeatEndsWhenAnotherProgramComesToTheFront)
{
    StartHelper();
    WriteConfiguration(3, 1);
    HostSubstitute host;
    HWND window = Connected(host);
    ASSERT_NE(nullptr, window);
    SetForegroundWindow(host.MainWindow());
    ASSERT_TRUE(ktest::WaitUntil([&] { return GetForegroundWindow() == host.MainWindow(); }, 5000));
    auto Moves = [&] {
        size_t count = 0;
        for (const HostCall& call : host.Calls(HOST_TRANSPORT))
            count += call.slot == SLOT_SET_TIME;
        return count;
    };
    EXPECT_EQ(Handled, Notify(window, 3, 1, 13, 1));
    EXPECT_TRUE(PumpUntil([&] { return Moves() >= 3; }, 3000)) << "the ring held at +1 repeats";

    ktest::ChildProcess front;
    ASSERT_TRUE(front.Start(ktest::TestToolPath("front_window.exe"), "Another program"));
    HWND other = ktest::WaitForWindow("KestrinTestFrontWindow", nullptr, 10000);
    ASSERT_NE(nullptr, other);
    DWORD_PTR inFront = 0;
    SendMessageTimeoutA(other, RegisterWindowMessageA("KestrinTest.FrontWindow.ToFront"), 0, 0, SMTO_NORMAL, 5000,
                        &inFront);
    ASSERT_TRUE(ktest::WaitUntil([&] { return GetForegroundWindow() == other; }, 5000));
    // The next tick ends the repeat: at most one more move, then none.
    PumpUntil([] { return false; }, 450);
    host.ClearCalls();
    PumpUntil([] { return false; }, 600);
    EXPECT_EQ(0u, Moves()) << "no move while another program is in front";

    // Back in front, the ring moves the host again.
    SetForegroundWindow(host.MainWindow());
    ASSERT_TRUE(ktest::WaitUntil([&] { return GetForegroundWindow() == host.MainWindow(); }, 5000));
    EXPECT_EQ(Handled, Notify(window, 3, 1, 13, 1));
    EXPECT_TRUE(PumpUntil([&] { return Moves() >= 2; }, 3000));
    front.Kill();
}
