// The device table and the device list across real processes: the engine's
// test twin publishes its slots in the registry and this program reads them
// back as the helper does; a stand-in helper in a third process receives the
// device list the engine posts.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "devicetable.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "vcontroller.h"

using namespace prefs_fixture;

namespace {

struct ControllerDeleter {
    void operator()(VirtualController* c) const { DestroyVirtualController(c); }
};
using Controller = std::unique_ptr<VirtualController, ControllerDeleter>;

Controller MakeController(int type, const char* identity)
{
    return Controller(CreateVirtualController(type, identity));
}

const DWORD WAIT_MS = 15000;

class EngineDeviceTable : public ::testing::Test {
protected:
    ktest::StandInHelper helper;
    ktest::ChildProcess engine;
    HWND engineWindow = nullptr;

    void SetUp() override
    {
        InitPrivateMessageNumbers();
        // The preference file the engine loads at start: a default record
        // and a program record for type 2, one record for type 1.
        ASSERT_EQ(BuildPrefsPath(), 1);
        ASSERT_TRUE(WriteBytes(PrefsPath, FileBytes(MakeRecords(SampleRecords()))));
        ASSERT_TRUE(helper.Start());
    }
    void TearDown() override
    {
        if (engine.Running())
            ktest::StopEngine(engine);
        helper.Stop();
        ResetDeviceTable();
        FreeAppRecordList();
    }

    void StartEngine()
    {
        engineWindow = ktest::StartEngineTwin(engine);
        ASSERT_NE(engineWindow, nullptr);
    }

    // The UM_DEVICE_LIST messages received since the last Clear, once count
    // of them have arrived (and nothing more is on its way from the stand-in).
    std::vector<ktest::RecordedMessage> Lists(size_t count)
    {
        EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, count, WAIT_MS))
            << "only " << helper.Received().Count(UM_DEVICE_LIST) << " of " << count;
        EXPECT_TRUE(helper.Sync());
        return helper.Received().Messages(UM_DEVICE_LIST);
    }

    // Plugs the controller and waits until the engine has listed it.
    void PlugAndWaitListed(VirtualController* c, uint32_t deviceKey)
    {
        helper.Received().Clear();
        ASSERT_EQ(PlugVirtualController(c, 1), 1);
        ASSERT_EQ(WaitVirtualControllerOpened(c, 1, WAIT_MS), 1);
        ASSERT_TRUE(helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
            for (const auto& r : m)
                if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == deviceKey)
                    return true;
            return false;
        }, WAIT_MS)) << "device " << std::hex << deviceKey << " never listed";
        ASSERT_TRUE(helper.Sync());
    }

    // Unplugs the controller and waits for the engine's UM_DEVICE_REMOVED.
    ktest::RecordedMessage UnplugAndWaitRemoved(VirtualController* c)
    {
        helper.Received().Clear();
        UnplugVirtualController(c);
        EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, 1, WAIT_MS));
        EXPECT_TRUE(helper.Sync());
        std::vector<ktest::RecordedMessage> removed = helper.Received().Messages(UM_DEVICE_REMOVED);
        return removed.empty() ? ktest::RecordedMessage{} : removed[0];
    }
};

struct RawValue {
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    bool exists = false;
};

RawValue ReadRawValue(const wchar_t* name)
{
    RawValue v;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design\\Device Table", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.bytes.resize(size);
        if (RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size) == ERROR_SUCCESS) {
            v.bytes.resize(size);
            v.exists = true;
        }
    }
    RegCloseKey(key);
    return v;
}

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

std::wstring PathText(const RawValue& v)
{
    std::wstring text((const wchar_t*)v.bytes.data(), v.bytes.size() / sizeof(wchar_t));
    return text;
}

TEST_F(EngineDeviceTable, each_connected_controller_is_published_as_laid_out_and_read_back_in_another_process)
{
    StartEngine();
    Controller max1 = MakeController(2, "max-first");
    Controller max2 = MakeController(2, "max-second");
    Controller sprint = MakeController(1, "sprint-only");
    PlugAndWaitListed(max1.get(), MakeDeviceKey(2, 1));
    PlugAndWaitListed(max2.get(), MakeDeviceKey(2, 2));
    PlugAndWaitListed(sprint.get(), MakeDeviceKey(1, 1));

    // Slot = 2 x type + unit - 1: what each value holds, byte by byte.
    struct { const wchar_t* data; const wchar_t* path; uint16_t unit, type; const wchar_t* identity; } published[] = {
        { L"Device 2 Data", L"Device 2 Path", 1, 1, L"sprint-only" },
        { L"Device 4 Data", L"Device 4 Path", 1, 2, L"max-first" },
        { L"Device 5 Data", L"Device 5 Path", 2, 2, L"max-second" },
    };
    for (auto& p : published) {
        SCOPED_TRACE(testing::Message() << "unit " << p.unit << " type " << p.type);
        RawValue data = ReadRawValue(p.data);
        ASSERT_TRUE(data.exists);
        EXPECT_EQ(data.type, (DWORD)REG_BINARY);
        ASSERT_EQ(data.bytes.size(), 1324u);
        EXPECT_EQ(Get16(data.bytes, 0), p.unit);
        EXPECT_EQ(Get16(data.bytes, 2), p.type);
        EXPECT_EQ(Get32(data.bytes, 4), PREF_NONE) << "written when claimed, before any selection";
        for (size_t i = 8; i < 24; i++)
            EXPECT_EQ(data.bytes[i], 0) << "run-time byte " << i;
        for (size_t i = 24; i < 1324; i++)
            ASSERT_EQ(data.bytes[i], 0) << "working copy byte " << i << " without a record";

        RawValue path = ReadRawValue(p.path);
        ASSERT_TRUE(path.exists);
        EXPECT_EQ(path.type, (DWORD)REG_SZ);
        std::wstring text = PathText(path);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), L'\0') << "stored with its terminator";
        EXPECT_EQ(std::wstring(text.c_str()), std::wstring(p.identity));
    }
    for (const wchar_t* unused : { L"Device 0 Data", L"Device 3 Data", L"Device 6 Data", L"Device 10 Data" })
        EXPECT_FALSE(ReadRawValue(unused).exists) << "a slot no device claimed";

    // This process reads the table as the helper does.
    ASSERT_EQ(ReloadDeviceTable(), 1);
    EXPECT_EQ(ConnectedDeviceCount, 0);
    for (auto& p : published) {
        LPCTSTR identity = GetDevicePath(p.unit, p.type);
        ASSERT_NE(identity, nullptr);
        EXPECT_EQ(std::wstring(identity), std::wstring(p.identity));
        const DeviceSlot& slot = DeviceTable[DeviceTableIndex(p.unit, p.type)];
        EXPECT_EQ(slot.nDeviceNumber, p.unit);
        EXPECT_EQ(slot.nType, p.type);
        EXPECT_EQ(slot.selection, PREF_NONE);
        EXPECT_EQ(slot.connected, 0u);
    }
    EXPECT_EQ(GetDevicePath(1, 3), nullptr);
}

TEST_F(EngineDeviceTable, a_returning_controller_keeps_its_unit_across_engine_restarts)
{
    StartEngine();
    Controller first = MakeController(2, "first-max");
    Controller second = MakeController(2, "second-max");
    PlugAndWaitListed(first.get(), MakeDeviceKey(2, 1));
    PlugAndWaitListed(second.get(), MakeDeviceKey(2, 2));
    ASSERT_TRUE(ktest::StopEngine(engine));
    UnplugVirtualController(first.get());
    UnplugVirtualController(second.get());

    // Only the second controller is there when the engine starts again.
    ASSERT_EQ(PlugVirtualController(second.get(), 0), 1);
    helper.Received().Clear();
    StartEngine();
    ASSERT_EQ(WaitVirtualControllerOpened(second.get(), 1, WAIT_MS), 1);
    std::vector<ktest::RecordedMessage> lists = Lists(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ((uint32_t)lists[0].lParam, MakeDeviceKey(2, 2)) << "it kept unit 2";
    EXPECT_EQ(lists[0].wParam, (WPARAM)(1 << 16 | 0xFFFF));

    // A new controller of the type takes over the remembered unit 1 ...
    Controller third = MakeController(2, "third-max");
    PlugAndWaitListed(third.get(), MakeDeviceKey(2, 1));
    ASSERT_EQ(ReloadDeviceTable(), 1);
    EXPECT_EQ(std::wstring(GetDevicePath(1, 2)), L"third-max");
    EXPECT_EQ(std::wstring(GetDevicePath(2, 2)), L"second-max");

    // ... and after another restart the second one is still unit 2.
    ASSERT_TRUE(ktest::StopEngine(engine));
    UnplugVirtualController(third.get());
    helper.Received().Clear();
    StartEngine();
    ASSERT_EQ(WaitVirtualControllerOpened(second.get(), 1, WAIT_MS), 1);
    lists = Lists(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ((uint32_t)lists[0].lParam, MakeDeviceKey(2, 2));
}

TEST_F(EngineDeviceTable, with_no_controller_the_list_request_is_answered_with_one_none_message)
{
    StartEngine();
    helper.Received().Clear();
    LRESULT reply = -1;
    ASSERT_TRUE(helper.SendToEngine(UM_DEVICE_LIST_REQUEST, 0, 0, &reply));
    std::vector<ktest::RecordedMessage> lists = Lists(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].wParam, (WPARAM)0xFFFF);
    EXPECT_EQ(lists[0].lParam, 0);
}

TEST_F(EngineDeviceTable, the_device_list_follows_every_selection_reload_and_removal)
{
    StartEngine();
    Controller max1 = MakeController(2, "list-max-1");
    Controller max2 = MakeController(2, "list-max-2");
    Controller sprint = MakeController(1, "list-sprint");
    PlugAndWaitListed(max1.get(), MakeDeviceKey(2, 1));
    PlugAndWaitListed(max2.get(), MakeDeviceKey(2, 2));
    PlugAndWaitListed(sprint.get(), MakeDeviceKey(1, 1));

    const LPARAM SPRINT = 0x00010001, MAX1 = 0x00020001, MAX2 = 0x00020002;
    struct Expected { WPARAM wParam; LPARAM lParam; };
    auto expectLists = [&](const std::vector<Expected>& once, int times) {
        std::vector<ktest::RecordedMessage> got = Lists(once.size() * times);
        ASSERT_EQ(got.size(), once.size() * times);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].wParam, once[i % once.size()].wParam) << "message " << i;
            EXPECT_EQ(got[i].lParam, once[i % once.size()].lParam) << "message " << i;
        }
        helper.Received().Clear();
    };

    // The stand-in posts every selection twice; each is answered with the list.
    helper.Received().Clear();
    ASSERT_TRUE(helper.SelectPreference(1, MakeDeviceKey(2, 2)));
    expectLists({ { 3 << 16 | 0xFFFF, SPRINT }, { 3 << 16 | 0xFFFF, MAX1 }, { 3 << 16 | 1, MAX2 } }, 2);

    // Unit 0 selects both units of the type.
    ASSERT_TRUE(helper.SelectPreference(0, MakeDeviceKey(2, 0)));
    expectLists({ { 3 << 16 | 0xFFFF, SPRINT }, { 3 << 16 | 0, MAX1 }, { 3 << 16 | 0, MAX2 } }, 2);

    // An index beyond the records is no record.
    ASSERT_TRUE(helper.SelectPreference(3, MakeDeviceKey(1, 1)));
    expectLists({ { 3 << 16 | 0xFFFF, SPRINT }, { 3 << 16 | 0, MAX1 }, { 3 << 16 | 0, MAX2 } }, 2);
    ASSERT_TRUE(helper.SelectPreference(2, MakeDeviceKey(1, 1)));
    expectLists({ { 3 << 16 | 2, SPRINT }, { 3 << 16 | 0, MAX1 }, { 3 << 16 | 0, MAX2 } }, 2);

    // A device handed to an SDK client.
    ktest::MessageRecorder client;
    ASSERT_TRUE(helper.HandToSdkClient(client.Window(), MakeDeviceKey(2, 1)));
    expectLists({ { 3 << 16 | 2, SPRINT }, { 3 << 16 | 0xFFFE, MAX1 }, { 3 << 16 | 0, MAX2 } }, 2);

    // A reload leaves every device without a record until the helper selects.
    ASSERT_TRUE(helper.PostToEngine(UM_PREFS_CHANGED, 0, 0));
    expectLists({ { 3 << 16 | 0xFFFF, SPRINT }, { 3 << 16 | 0xFFFF, MAX1 }, { 3 << 16 | 0xFFFF, MAX2 } }, 1);

    // A removed device is told with the count that no longer includes it and
    // its selection; the list then leaves it out.
    ASSERT_TRUE(helper.SelectPreference(1, MakeDeviceKey(2, 1)));
    expectLists({ { 3 << 16 | 0xFFFF, SPRINT }, { 3 << 16 | 1, MAX1 }, { 3 << 16 | 0xFFFF, MAX2 } }, 2);
    ktest::RecordedMessage removed = UnplugAndWaitRemoved(max1.get());
    EXPECT_EQ(removed.wParam, (WPARAM)(2 << 16 | 1));
    EXPECT_EQ(removed.lParam, MAX1);
    helper.Received().Clear();
    LRESULT reply = -1;
    ASSERT_TRUE(helper.SendToEngine(UM_DEVICE_LIST_REQUEST, 0, 0, &reply));
    expectLists({ { 2 << 16 | 0xFFFF, SPRINT }, { 2 << 16 | 0xFFFF, MAX2 } }, 1);
}

TEST_F(EngineDeviceTable, a_refused_reload_keeps_the_records_and_the_selections)
{
    StartEngine();
    Controller max1 = MakeController(2, "keep-max");
    PlugAndWaitListed(max1.get(), MakeDeviceKey(2, 1));
    helper.Received().Clear();
    ASSERT_TRUE(helper.SelectPreference(1, MakeDeviceKey(2, 1)));
    std::vector<ktest::RecordedMessage> lists = Lists(2);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].wParam, (WPARAM)(1 << 16 | 1));

    // A file of 15 bytes: the previous records stay in force, no reset.
    std::vector<uint8_t> header = HeaderBytes();
    std::vector<uint8_t> shortFile(header.begin(), header.begin() + 15);
    ASSERT_TRUE(WriteBytes(PrefsPath, shortFile));
    helper.Received().Clear();
    ASSERT_TRUE(helper.PostToEngine(UM_PREFS_CHANGED, 0, 0));
    lists = Lists(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].wParam, (WPARAM)(1 << 16 | 1));
    EXPECT_EQ(ReadBytes(PrefsPath), shortFile) << "the engine changed the file";

    // The record index still names a record: a selection of it is kept.
    helper.Received().Clear();
    ASSERT_TRUE(helper.SelectPreference(2, MakeDeviceKey(2, 1)));
    lists = Lists(2);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].wParam, (WPARAM)(1 << 16 | 2));
}

}  // namespace
