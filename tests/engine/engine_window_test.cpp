// The engine program from outside: its command line and exit codes, its
// answers to the helper, and what it makes of messages any program on the
// desktop can send it.
#include "engine_fixture.h"

#include <dbt.h>
#include <stddef.h>

namespace {

const char* const DeviceTableKey = "Software\\Velmora Design\\Device Table";
// Tests below take the presence of this key as the sign that an engine window was made, and its
// absence as the sign that none was.
const char* const ListenersKey = "Software\\Kestrin Virtual HID\\Listeners";

// Opening with read access is the whole test, so a key that cannot be opened for another reason
// also counts as absent.
bool MachineKeyExists(const char* key)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// Asks only for the rights to connect and to query, and changes nothing. The handle is closed
// before the return, which then compares just its value with null.
bool ServiceExists(const char* name)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// Stops and deletes a service a test made, whatever state it is in.
void RemoveServiceIfThere(const char* name)
{
    // Deleting needs more rights than the query above, so both handles are opened with full
    // access. If either cannot be opened there is nothing to clean up and the function returns
    // quietly.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (service) {
        SERVICE_STATUS status;
        // The result is ignored because the service may not be running, in which case the call
        // fails. The wait below looks at the actual state.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        ktest::WaitUntil([&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; },
                         10000, 100);
        // This only marks the service for deletion. Windows removes it once it has stopped and its
        // last handle is closed, hence the wait before and the closing right after.
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

const char* const ServiceName = "KestrinEngine";   // resource string 175

// ---- the command line ----

struct LineCase {
    const char* name;
    const char* arguments;
    // When true, the test expects a window and checks for exit code 0 itself, without reading
    // exitCode.
    bool window;          // runs as the plain process (its window appears)
    DWORD exitCode;       // when it ends by itself
};

// Lets Google Test print the case by its name when one fails.
std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }

class EngineCommandLine : public ::testing::TestWithParam<LineCase> {};

// Starts the real program with one command line. A line that means "run as a plain process" is
// recognised by its window, any other by the program ending on its own with the expected code.
TEST_P(EngineCommandLine, decides_what_the_program_does_and_its_exit_code)
{
    const LineCase& c = GetParam();
    ktest::ChildProcess engine;
    ASSERT_TRUE(engine.Start(ktest::TwinEnginePath(), c.arguments, ktest::TwinFolder()));
    DWORD code = 0;
    if (c.window) {
        // The search is tied to the id of the process just started, so a window of another engine
        // cannot satisfy it.
        HWND window = ktest::WaitForWindow("VLQ Kestrin Engine", "VLQ Kestrin Engine", WAIT_MS, engine.Id());
        ASSERT_NE(window, nullptr) << "the plain process makes its window";
        // A posted WM_QUIT goes through the message queue, where GetMessage returns 0 for it and
        // the loop ends. The wParam 0 given here becomes the exit code; EngineQuit below covers
        // the same message when it is sent.
        PostMessageA(window, WM_QUIT, 0, 0);
        ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
        EXPECT_EQ(code, 0u) << "the wParam of the WM_QUIT";
        return;
    }
    ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
    EXPECT_EQ(code, c.exitCode);
    EXPECT_FALSE(MachineKeyExists(ListenersKey)) << "no engine window was ever made";
}

// Exit codes are unsigned, so the -1 for unknown text arrives as 0xFFFFFFFF and is cast for the
// comparison. In the row with two switches the 4 shows that -remove was carried out, as it is the
// code for a service that does not exist.
INSTANTIATE_TEST_SUITE_P(Lines, EngineCommandLine, ::testing::Values(
    LineCase{"empty", "", true, 0},
    LineCase{"blanks", "     ", true, 0},
    LineCase{"tabs", "\t \t", true, 0},
    LineCase{"unknown_word", "bogus", false, (DWORD)-1},
    LineCase{"slash_switch", "/install", false, (DWORD)-1},
    LineCase{"half_a_switch", "-ru", false, (DWORD)-1},
    LineCase{"run_in_capitals", "-RUN", false, 0},
    LineCase{"run_after_blanks", "    -run", false, 0},
    LineCase{"run_as_a_longer_word", "-runaway", false, 0},
    LineCase{"remove_before_install", "-remove -install", false, 4},    // no such service
    LineCase{"remove_glued_to_a_word", "x-REMOVE", false, 4}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// "-instal" is one letter short of a switch. The program must end with -1 before it has created
// its device table key or a service.
TEST(EngineCommandLineEffects, an_unknown_word_touches_neither_registry_nor_service_manager)
{
    ktest::ChildProcess engine;
    ASSERT_TRUE(engine.Start(ktest::TwinEnginePath(), "-instal", ktest::TwinFolder()));
    DWORD code = 0;
    ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
    EXPECT_EQ(code, (DWORD)-1);
    EXPECT_FALSE(MachineKeyExists(DeviceTableKey));
    EXPECT_FALSE(ServiceExists(ServiceName));
}

// Both orders are tried, as one alone would not show that position decides. If -install had acted
// in the first run, the service would exist afterwards.
TEST(EngineCommandLineEffects, the_leftmost_switch_wins)
{
    ktest::ChildProcess engine;
    ASSERT_TRUE(engine.Start(ktest::TwinEnginePath(), "-Remove -Install", ktest::TwinFolder()));
    ASSERT_TRUE(engine.WaitForExit(WAIT_MS));
    EXPECT_FALSE(ServiceExists(ServiceName)) << "-remove ran, -install did not";

    ktest::ChildProcess installer;
    ASSERT_TRUE(installer.Start(ktest::TwinEnginePath(), "abc-INSTALL -remove", ktest::TwinFolder()));
    // Both results are collected before the cleanup and asserted after it. An ASSERT placed
    // earlier would leave the test at once and the installed service would stay on the machine.
    bool ended = installer.WaitForExit(60000);
    bool installed = ServiceExists(ServiceName);
    RemoveServiceIfThere(ServiceName);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(installed) << "-install ran, glued to a word, and -remove did not";
}

// The scratch folder gets the program file alone and is also the working folder, so the library is
// in neither place. Code 1 differs from what these lines give otherwise, such as -1 for "bogus"
// and 0 for "-run", so the library check must come before the line is acted on.
TEST(EngineCommandLineEffects, without_its_resource_library_it_ends_with_1_whatever_the_line)
{
    std::string folder = ktest::MakeScratchFolder("engine alone");
    ASSERT_TRUE(ktest::CopyFilesTo({ktest::TwinEnginePath()}, folder));
    for (const char* line : {"", "-install", "-run", "bogus"}) {
        SCOPED_TRACE(line);
        ktest::ChildProcess engine;
        ASSERT_TRUE(engine.Start(folder + "\\KestrinEngine.exe", line, folder));
        DWORD code = 0;
        ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
        EXPECT_EQ(code, 1u);
    }
    EXPECT_FALSE(ServiceExists(ServiceName));
    EXPECT_FALSE(MachineKeyExists(ListenersKey));
}

// A sent WM_QUIT skips the queue and reaches the window procedure, so the message loop does not
// see it. The 7 in wParam must not become the exit code. reply starts at 99 and code at 1, so the
// zeros checked below really come from the engine.
TEST(EngineQuit, a_sent_quit_ends_the_engine_with_0)
{
    ktest::ChildProcess engine;
    HWND window = ktest::StartEngineTwin(engine);
    ASSERT_NE(window, nullptr);
    DWORD_PTR reply = 99;
    SendMessageTimeoutA(window, WM_QUIT, 7, 0, SMTO_ABORTIFHUNG, WAIT_MS, &reply);
    EXPECT_EQ(reply, 0u);
    DWORD code = 1;
    ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
    EXPECT_EQ(code, 0u) << "the engine posts its own quit with 0";
}

// ---- the helper's side ----

class EngineHelper : public EngineProcessTest {};

// The engine keeps the helper's window between messages. The first heartbeat makes sure it has
// one, and stopping the helper then leaves it with a window that no longer exists.
TEST_F(EngineHelper, the_heartbeat_is_answered_and_a_restarted_helper_is_found_again)
{
    ASSERT_TRUE(helper.Start());
    ASSERT_NE(StartEngine(), nullptr);
    SendToEngine(UM_HEARTBEAT, 0, 0);
    ASSERT_TRUE(helper.Received().WaitForCount(UM_HEARTBEAT, 1, WAIT_MS));
    EXPECT_EQ(helper.Received().Messages(UM_HEARTBEAT)[0].wParam, 0u);

    helper.Stop();
    ktest::StandInHelper restarted;
    ASSERT_TRUE(restarted.Start());
    // The answer to the old window fails; the engine looks the helper up.
    SendToEngine(UM_HEARTBEAT, 0, 0);
    // The heartbeat that discovers the loss is itself not answered to the new helper. The final
    // count of exactly 1 confirms that the engine does not send that answer again later.
    ASSERT_TRUE(restarted.Sync());
    EXPECT_EQ(restarted.Received().Count(UM_HEARTBEAT), 0u);
    // The next heartbeat is answered to the new window.
    SendToEngine(UM_HEARTBEAT, 0, 0);
    ASSERT_TRUE(restarted.Received().WaitForCount(UM_HEARTBEAT, 1, WAIT_MS));
    ASSERT_TRUE(restarted.Sync());
    EXPECT_EQ(restarted.Received().Count(UM_HEARTBEAT), 1u);
}

// At engine start there is no helper window to find. The arrival of a controller makes the engine
// look again, and its device list must reach the helper without a request. Type 2 in the key is
// DEVICE_TYPE_MAX.
TEST_F(EngineHelper, a_helper_started_after_the_engine_is_found_by_the_next_controller)
{
    ASSERT_NE(StartEngine(), nullptr);
    ASSERT_TRUE(helper.Start());
    Plug(DEVICE_TYPE_MAX, "finder");
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, 1, WAIT_MS));
    EXPECT_EQ((uint32_t)helper.Received().Messages(UM_DEVICE_LIST)[0].lParam, MakeDeviceKey(2, 1));
}

// An empty list is still one message, with count 0 and device key 0. Without it the helper could
// not tell "no devices" from an engine that does not answer.
TEST_F(EngineHelper, no_controller_gives_one_empty_device_list)
{
    ASSERT_TRUE(helper.Start());
    ASSERT_NE(StartEngine(), nullptr);
    std::vector<ktest::RecordedMessage> list = DeviceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].wParam, MakeDeviceListParam(0, PREF_NONE));
    EXPECT_EQ(list[0].lParam, 0);
}

// The plugged controller accounts for one list. SelectPreference then posts twice, and each post
// brings another list, which makes three.
TEST_F(EngineHelper, each_selection_the_helper_posts_is_answered_with_the_device_list)
{
    ASSERT_TRUE(helper.Start());
    ASSERT_NE(StartEngine(), nullptr);
    Plug(DEVICE_TYPE_MAX, "selected");
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, 1, WAIT_MS));
    ASSERT_TRUE(helper.SelectPreference(PREF_NONE, MakeDeviceKey(2, 1)));
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, 3, WAIT_MS)) << "one list per post";
}

// The shipped engine, with the machine's own HID devices (Wine has some of
// its own, of another vendor), takes none of them.
TEST(ShippedEngine, runs_with_real_hid_and_takes_no_foreign_device)
{
    InitPrivateMessageNumbers();
    ktest::StandInHelper helper;
    ASSERT_TRUE(helper.Start());
    ktest::ChildProcess engine;
    ASSERT_TRUE(engine.Start(ktest::BinFolder() + "\\KestrinEngine.exe", "", ktest::BinFolder()));
    HWND window = ktest::WaitForWindow("VLQ Kestrin Engine", "VLQ Kestrin Engine", WAIT_MS, engine.Id());
    ASSERT_NE(window, nullptr);
    LRESULT reply = 0;
    ASSERT_TRUE(helper.SendToEngine(UM_DEVICE_LIST_REQUEST, 0, 0, &reply));
    ASSERT_TRUE(helper.Sync());
    std::vector<ktest::RecordedMessage> list = helper.Received().Messages(UM_DEVICE_LIST);
    ASSERT_EQ(list.size(), 1u);
    // A count of 0 in the list is the proof: had the engine taken one of the machine's own
    // devices, it would be listed here.
    EXPECT_EQ(list[0].wParam, MakeDeviceListParam(0, PREF_NONE));
    PostMessageA(window, WM_QUIT, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(engine.WaitForExit(WAIT_MS, &code));
    EXPECT_EQ(code, 0u);
}

// ---- what anyone can send ----

class EngineBadInput : public EngineProcessTest {
protected:
    // The helper is started before the engine, and a subscriber is registered last. The tests thus
    // disturb an engine with both of its connections in place, and a broken one would show.
    void SetUp() override
    {
        EngineProcessTest::SetUp();
        ASSERT_TRUE(helper.Start());
        ASSERT_NE(StartEngine(), nullptr);
        ASSERT_EQ(Subscribe(subscriber), 1);
    }
};

// size is what the record claims and not how much is sent. The value -1 is a marker that the test
// turns into the full size less one, because the full size depends on the path.
struct ForgedCase {
    const char* name;
    DWORD size;            // 0: the whole record; -1: one byte short
    DWORD deviceType;
    bool otherClass;
    bool nullRecord;
};

class ForgedArrivals : public EngineBadInput, public ::testing::WithParamInterface<ForgedCase> {};

// Each case spoils one thing in an otherwise valid record for a controller that exists. The
// controller could therefore be opened if the engine believed the record, which makes the open
// count of 0 a real result.
TEST_P(ForgedArrivals, open_nothing)
{
    const ForgedCase& c = GetParam();
    // The false leaves the controller unopened by the engine, so the record sent below is the
    // first thing that could open it.
    Pad& pad = Plug(DEVICE_TYPE_MAX, "target", false);
    char record[512] = {};
    DWORD full = BuildArrivalRecord(record, sizeof(record), VirtualControllerPath(pad.controller));
    ASSERT_NE(full, 0u);
    DEV_BROADCAST_DEVICEINTERFACE_A* r = (DEV_BROADCAST_DEVICEINTERFACE_A*)record;
    if (c.size)
        r->dbcc_size = c.size == (DWORD)-1 ? full - 1 : c.size;
    r->dbcc_devicetype = c.deviceType;
    // Flips a single bit of the class, which is enough to make it another one. The same operation
    // further down flips it back.
    if (c.otherClass)
        r->dbcc_classguid.Data1 ^= 1;
    SendDeviceChange(engineWindow, DBT_DEVICEARRIVAL, c.nullRecord ? nullptr : record);
    EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 0);
    EXPECT_TRUE(engine.Running());

    // The real record still opens it.
    r->dbcc_size = full;
    // The counter-test: with size, type and class restored, the same buffer must open the
    // controller. This shows that the refusal was due to the spoiled field and not to the path or
    // the controller.
    r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    if (c.otherClass)
        r->dbcc_classguid.Data1 ^= 1;
    EXPECT_EQ(SendDeviceChange(engineWindow, DBT_DEVICEARRIVAL, record), 1);
    EXPECT_EQ(WaitVirtualControllerOpened(pad.controller, 1, WAIT_MS), 1);
}

// Where the name starts in the record. A claimed size equal to it leaves no byte for the name; 40
// more leave its beginning without an end.
const DWORD NameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

INSTANTIATE_TEST_SUITE_P(Records, ForgedArrivals, ::testing::Values(
    ForgedCase{"no_record", 0, DBT_DEVTYP_DEVICEINTERFACE, false, true},
    ForgedCase{"a_volume_record", 0, DBT_DEVTYP_VOLUME, false, false},
    ForgedCase{"a_port_record", 0, DBT_DEVTYP_PORT, false, false},
    ForgedCase{"another_interface_class", 0, DBT_DEVTYP_DEVICEINTERFACE, true, false},
    ForgedCase{"shorter_than_its_header", 8, DBT_DEVTYP_DEVICEINTERFACE, false, false},
    ForgedCase{"no_room_for_a_name", NameOffset, DBT_DEVTYP_DEVICEINTERFACE, false, false},
    ForgedCase{"a_name_cut_before_its_end", NameOffset + 40, DBT_DEVTYP_DEVICEINTERFACE, false, false},
    // Everything but the terminator: the name as received is the whole path,
    // but nothing says where it ends.
    ForgedCase{"a_name_without_its_terminator", (DWORD)-1, DBT_DEVTYP_DEVICEINTERFACE, false, false}),
    [](const ::testing::TestParamInfo<ForgedCase>& info) { return std::string(info.param.name); });

// First brings the engine into a known state with one listed controller that acts for the
// subscriber. After the whole series the same facts are checked again, so a message that changed
// any of them is caught at the end.
TEST_F(EngineBadInput, messages_with_parameters_out_of_range_change_nothing)
{
    Pad& pad = Plug(DEVICE_TYPE_MAX, "steady");
    EXPECT_EQ(ActingKey(pad), MakeSdkDeviceKey(2, 1));
    ASSERT_TRUE(helper.Received().WaitForCount(UM_DEVICE_LIST, 1, WAIT_MS));
    char record[512];
    ASSERT_NE(BuildArrivalRecord(record, sizeof(record), VirtualControllerPath(pad.controller)), 0u);

    // Some entries are wrong in just one place, such as record 999 with a valid device key. Others
    // are well formed but must have no effect from outside: the UM_DEVICE_REMOVED entry names the
    // real controller, and the removal notice carries its real path.
    struct Sent {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } sent[] = {
        {UM_SELECT_PREFERENCE, 5, (LPARAM)MakeDeviceKey(9, 1)},       // no such type
        {UM_SELECT_PREFERENCE, 5, (LPARAM)MakeDeviceKey(2, 3)},       // no such unit
        {UM_SELECT_PREFERENCE, 999, (LPARAM)MakeDeviceKey(2, 1)},     // no such record
        {UM_SELECT_PREFERENCE, 0xFFFFFFFF, (LPARAM)0xFFFFFFFF},
        {UM_ENGINE_CONFIG, 1234, 0},
        {UM_ENGINE_CONFIG, 0xFFFFFFFF, 0x7FFFFFFF},
        {UM_DEVICE_REMOVED, MakeDeviceListParam(0, PREF_NONE), (LPARAM)MakeDeviceKey(2, 1)},
        {UM_DEVICE_LIST, 0xFFFFFFFF, (LPARAM)MakeDeviceKey(2, 1)},
        {UM_HELPER_ACTION, 0, 0},
        {7006, 1, 1},
        {g_msgReportNotify, 0, 0},
        {WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0},
        {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, (LPARAM)record},
        {WM_DEVICECHANGE, 0xFFFF, 0},
    };
    for (const Sent& s : sent) {
        // A failure inside the loop is reported with the number of the message that was being
        // sent.
        SCOPED_TRACE(s.message);
        SendToEngine(s.message, s.wParam, s.lParam);
    }
    EXPECT_TRUE(engine.Running());
    // The count must still be the 1 from plugging in, so no message led the engine to open the
    // controller again.
    EXPECT_EQ(VirtualControllerOpenCount(pad.controller), 1);
    std::vector<ktest::RecordedMessage> list = DeviceList();
    ASSERT_FALSE(list.empty());
    // The last list is used because how many lists arrive is not fixed here. It must show one
    // device without a preference, so neither 5 nor 999 from the selections above was taken over.
    EXPECT_EQ(list.back().wParam, MakeDeviceListParam(1, PREF_NONE));
    EXPECT_EQ((uint32_t)list.back().lParam, MakeDeviceKey(2, 1));
    EXPECT_EQ(ActingKey(pad), MakeSdkDeviceKey(2, 1)) << "the subscriber and the unit are as they were";
}

}  // namespace
