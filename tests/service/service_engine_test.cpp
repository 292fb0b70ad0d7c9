// The engine's test twin started by the service manager: it runs the engine
// with the device table and the preferences that its start-up loaded.  The
// service has a window station of its own, so its window is found through the
// virtual controllers' arrival registrations, not by FindWindow.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "devicetable.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "service_fixture.h"
#include "vcontroller.h"

namespace {

const DWORD kWaitMs = 20000;

struct ControllerDeleter {
    void operator()(VirtualController* c) const { DestroyVirtualController(c); }
};
using Controller = std::unique_ptr<VirtualController, ControllerDeleter>;

// The window of process processId that registered for device arrivals.
HWND ArrivalWindowOf(DWORD processId)
{
    HWND found = nullptr;
    ktest::WaitUntil([&] {
        HWND windows[32];
        int count = RegisteredArrivalWindows(windows, 32);
        for (int i = 0; i < count; ++i)
            if (WindowProcessId(windows[i]) == processId)
                found = windows[i];
        return found != nullptr;
    }, kWaitMs);
    return found;
}

// The published device table gives unit of type 2 to identity.
bool TableUnitHolds(uint16_t unit, const wchar_t* identity)
{
    const TCHAR* path = ReloadDeviceTable() == 1 ? GetDevicePath(unit, 2) : nullptr;
    return path && std::wstring(path) == identity;
}

}  // namespace

TEST(ServiceEngine, runs_with_the_device_table_and_preferences_loaded_at_its_start)
{
    // The preferences the engine finds: any file with records will do, since
    // only a loaded file lets control events through to an SDK client.
    ASSERT_EQ(BuildPrefsPath(), 1);
    ASSERT_TRUE(prefs_fixture::WriteBytes(
        PrefsPath, prefs_fixture::FileBytes(prefs_fixture::MakeRecords(prefs_fixture::SampleRecords()))));

    // A device table in which "second-max" is unit 2 of type 2, as the twin
    // leaves it after seeing two controllers of that type.
    Controller first(CreateVirtualController(2, "first-max"));
    Controller second(CreateVirtualController(2, "second-max"));
    {
        ktest::ChildProcess plain;
        ASSERT_NE(ktest::StartEngineTwin(plain), nullptr);
        // One after the other, so that the first takes unit 1.
        ASSERT_EQ(PlugVirtualController(first.get(), 1), 1);
        ASSERT_TRUE(ktest::WaitUntil([] { return TableUnitHolds(1, L"first-max"); }, kWaitMs));
        ASSERT_EQ(PlugVirtualController(second.get(), 1), 1);
        ASSERT_TRUE(ktest::WaitUntil([] { return TableUnitHolds(2, L"second-max"); }, kWaitMs));
        ASSERT_TRUE(ktest::StopEngine(plain));
    }
    UnplugVirtualController(first.get());
    UnplugVirtualController(second.get());
    // Only the second one is there when the service starts: without the
    // table it would become unit 1.
    ASSERT_EQ(PlugVirtualController(second.get(), 0), 1);

    const std::string twin = TwinEnginePath();
    const std::string name = ResourceString(twin, 175);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(twin, "-install", 60000), 0u);
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kWaitMs, &status));
    ASSERT_EQ(WaitVirtualControllerOpened(second.get(), 1, kWaitMs), 1);
    HWND engine = ArrivalWindowOf(status.dwProcessId);
    ASSERT_NE(engine, nullptr);

    // Unit 2 of type 2 is handed to a client of this process; a press of
    // button 0 reaches it as an SDK notification.
    ktest::MessageRecorder client;
    const UINT notification = RegisterWindowMessageA("VLQ.Kestrin.SDK.Notification");
    client.SetReply(notification, KESTRIN_NOTIFY_HANDLED);
    const UINT change = RegisterWindowMessageA("VLQ.Kestrin.SDK.Change.Current.Preference");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(PostMessageA(engine, change, (WPARAM)client.Window(), (LPARAM)MakeDeviceKey(2, 2)));
    // The hand-over is posted, so press and release until it has taken.
    bool notified = ktest::WaitUntil([&] {
        SendVirtualState(second.get(), 0, 0, 0x0001);
        SendVirtualState(second.get(), 0, 0, 0x0000);
        return client.WaitForCount(notification, 1, 200);
    }, kWaitMs);
    ASSERT_TRUE(notified);
    ktest::RecordedMessage first_note = client.Messages(notification).at(0);
    EXPECT_EQ((uint32_t)first_note.wParam, MakeSdkDeviceKey(2, 2));
    EXPECT_TRUE(first_note.lParam == (60 << 1 | 1) || first_note.lParam == (60 << 1)) << first_note.lParam;

    // The stop ends the engine and its reader.
    ChildProcess service;
    ASSERT_TRUE(service.Adopt(status.dwProcessId));
    ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(service.Wait(kWaitMs));
    EXPECT_EQ(service.ExitCode(), 0u);
    EXPECT_TRUE(ktest::WaitUntil([&] { return VirtualControllerOpenCount(second.get()) == 0; }, kWaitMs));
}
