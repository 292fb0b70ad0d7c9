// "-install" on the NT family: the service it creates, read back through the
// service manager from this process, and its exit codes.
#include <gtest/gtest.h>
#include <windows.h>

#include "service_fixture.h"

namespace {

// Both limits are in milliseconds: one run of the program may take up to 60 s, one change of
// service state up to 20 s.
const DWORD kCommandMs = 60000;
const DWORD kStateMs = 20000;

// The service name is the key for opening, querying and controlling the service; the display name
// is compared just as a setting.
struct Names {
    std::string service, display;
};

// Reads both names from the string resources of the program under test, so nothing here repeats
// them. Pass the image that will be run: tests through the recorder ask the recorder's file, the
// others the shipped engine's.
Names EngineNames(const std::string& program)
{
    return { ResourceString(program, 175), ResourceString(program, 176) };
}

}  // namespace

TEST(Install, creates_the_service_with_the_settings_of_its_table_and_starts_it)
{
    const std::string engine = ShippedEnginePath();
    const Names names = EngineNames(engine);
    // An empty name would make every later lookup meaningless, so the test stops before it
    // installs anything.
    ASSERT_FALSE(names.service.empty());
    ASSERT_FALSE(names.display.empty());
    // Created before the install, so that it is also destroyed when a failing ASSERT leaves the
    // test early.
    ServiceCleanup cleanup(names.service);

    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);

    ServiceConfig config = ReadServiceConfig(names.service);
    // The other fields describe a service just when one was found, hence ASSERT here and EXPECT
    // below.
    ASSERT_TRUE(config.found);
    EXPECT_EQ(config.displayName, names.display);
    EXPECT_EQ(config.type, (DWORD)SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config.start, (DWORD)SERVICE_AUTO_START);
    EXPECT_EQ(config.errorControl, (DWORD)SERVICE_ERROR_NORMAL);
    // The quotes keep a path with blanks in one piece when the command line is split: C:\a b\x.exe
    // has to be stored as "C:\a b\x.exe" -run, with the switch outside the quotes.
    EXPECT_EQ(config.binaryPath, "\"" + engine + "\" -run");
    EXPECT_EQ(config.account, "LocalSystem");
    EXPECT_EQ(config.group, "");
    EXPECT_EQ(config.tag, 0u);
    EXPECT_EQ(config.dependencies, "");

    SERVICE_STATUS_PROCESS status;
    // A successful start request means that the start has begun, not that the service has reached
    // RUNNING, so the state is waited for even though "-install" has already returned 0.
    ASSERT_TRUE(WaitForServiceState(names.service, SERVICE_RUNNING, kStateMs, &status))
        << "state " << status.dwCurrentState;
    ASSERT_NE(status.dwProcessId, 0u);
    // Ties the running process to the installed image; the state alone would not show which
    // program answers for the service.
    EXPECT_TRUE(SamePath(ProcessImagePath(status.dwProcessId), engine))
        << ProcessImagePath(status.dwProcessId);
}

TEST(Install, gives_the_service_its_failure_actions)
{
    const std::string engine = ShippedEnginePath();
    const Names names = EngineNames(engine);
    ServiceCleanup cleanup(names.service);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    // Reading the configuration needs no more than the connect right on the manager and the query
    // right on the service.
    SC_HANDLE service = OpenServiceA(manager, names.service.c_str(), SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    // The call puts the structure, its action array and its strings into this one buffer, so the
    // pointers read below stay valid as long as the buffer does. A record over 1024 bytes makes
    // the call fail, and the test with it.
    BYTE buffer[1024];
    DWORD needed = 0;
    BOOL read = QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &needed);
    // The error is fetched before the handles are closed, because closing may overwrite it. The
    // handles are closed before the skip and the ASSERT, which both leave the test.
    DWORD error = read ? 0 : GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // Just this error means that the level is unknown to the service manager; any other failure
    // reaches the ASSERT below.
    if (!read && error == ERROR_INVALID_LEVEL)
        GTEST_SKIP() << "this service manager keeps no failure actions; the record the engine "
                        "passes is checked through the call recorder";
    ASSERT_TRUE(read) << error;
    const SERVICE_FAILURE_ACTIONSA* actions = (const SERVICE_FAILURE_ACTIONSA*)buffer;
    // The reset period counts seconds, the delays below milliseconds: 15 s without a failure clear
    // the failure count, and a restart comes 150 ms after the failure.
    EXPECT_EQ(actions->dwResetPeriod, 15u);
    EXPECT_TRUE(actions->lpRebootMsg == nullptr || !*actions->lpRebootMsg);
    EXPECT_TRUE(actions->lpCommand == nullptr || !*actions->lpCommand);
    // Has to hold before lpsaActions is indexed.
    ASSERT_EQ(actions->cActions, 2u);
    EXPECT_EQ(actions->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(actions->lpsaActions[0].Delay, 150u);
    // The last action also serves all further failures, so a first failure restarts the service
    // and later ones do nothing until the count is reset.
    EXPECT_EQ(actions->lpsaActions[1].Type, SC_ACTION_NONE);
}

// A second "-install" finds the service there: it fails with 1, leaves the
// service's settings as they are and does not start it.
struct ExistingService {
    // Becomes the last part of the test name, so it may hold just letters, digits and underscores.
    const char* label;
    bool running;
};

// GoogleTest finds this by the type of its argument and prints the label instead of the bytes of
// the structure. It has to stay in the namespace of that type.
void PrintTo(const ExistingService& value, std::ostream* out) { *out << value.label; }


class SecondInstall : public ::testing::TestWithParam<ExistingService> {};

TEST_P(SecondInstall, returns_1_and_leaves_the_existing_service_alone)
{
    const std::string engine = ShippedEnginePath();
    const Names names = EngineNames(engine);
    ServiceCleanup cleanup(names.service);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    // The state that the second "-install" will meet. In the stopped case the wait below fills it
    // again, so the comparison at the end uses the stopped state.
    SERVICE_STATUS_PROCESS before;
    ASSERT_TRUE(WaitForServiceState(names.service, SERVICE_RUNNING, kStateMs, &before));
    if (!GetParam().running) {
        ASSERT_EQ(ControlServiceByName(names.service, SERVICE_CONTROL_STOP), 0u);
        ASSERT_TRUE(WaitForServiceState(names.service, SERVICE_STOPPED, kStateMs, &before));
    }
    // A setting that "-install" would write differently shows whether it
    // wrote anything.
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceA(manager, names.service.c_str(), SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
        // SERVICE_NO_CHANGE and null pointers leave a setting alone, so this alters two things:
        // the start type, from automatic to on demand, and the display name.
        ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         "Changed by the test"));
        // A handle left open would keep the service listed as marked for deletion after it is
        // deleted.
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }

    EXPECT_EQ(RunToEnd(engine, "-install", kCommandMs), 1u);

    ServiceConfig config = ReadServiceConfig(names.service);
    EXPECT_EQ(config.displayName, "Changed by the test");
    EXPECT_EQ(config.start, (DWORD)SERVICE_DEMAND_START);
    SERVICE_STATUS_PROCESS after;
    ASSERT_TRUE(QueryService(names.service, &after));
    EXPECT_EQ(after.dwCurrentState, before.dwCurrentState);
    // For the running case an equal process id shows that the service was not stopped and started
    // again in between.
    EXPECT_EQ(after.dwProcessId, before.dwProcessId);
}

INSTANTIATE_TEST_SUITE_P(Install, SecondInstall,
                         ::testing::Values(ExistingService{ "running", true },
                                           ExistingService{ "stopped", false }),
                         [](const ::testing::TestParamInfo<ExistingService>& info) {
                             return std::string(info.param.label);
                         });

// What "-install" passes to the service manager beyond what it keeps: the
// failure actions, no tag and no password.
TEST(InstallRecorded, passes_reset_15_s_restart_after_150_ms_then_nothing)
{
    const std::string recorder = RecorderPath();
    const Names names = EngineNames(recorder);
    ServiceCleanup cleanup(names.service);
    ASSERT_EQ(RunToEnd(recorder, "-install", kCommandMs), 0u);

    // Exactly one call is expected, so a second attempt to create the service would show as well.
    std::vector<RecordedCall> created = RecordedCallsNamed("CreateServiceA");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].Get("name"), LoggedText(names.service));
    // SERVICE_ALL_ACCESS: the standard rights 0xf0000 together with the nine service rights 0x1ff.
    EXPECT_EQ(created[0].Get("access"), "0xf01ff");
    EXPECT_EQ(created[0].Get("tag"), "0");
    EXPECT_EQ(created[0].Get("password"), "(null)");

    std::vector<RecordedCall> changed = RecordedCallsNamed("ChangeServiceConfig2A");
    ASSERT_EQ(changed.size(), 1u);
    // Level 2 is SERVICE_CONFIG_FAILURE_ACTIONS.
    EXPECT_EQ(changed[0].Get("level"), "2");
    EXPECT_EQ(changed[0].Get("reset"), "15");
    // Stricter than the read-back test, which also accepts an empty string: here the pointers
    // themselves have to be null.
    EXPECT_EQ(changed[0].Get("reboot"), "(null)");
    EXPECT_EQ(changed[0].Get("command"), "(null)");
    EXPECT_EQ(changed[0].Get("count"), "2");
    // SC_ACTION_RESTART (1) after 150 ms, then SC_ACTION_NONE (0), 150 ms.
    EXPECT_EQ(changed[0].Get("actions"), "1/150,0/150");

    std::vector<RecordedCall> started = RecordedCallsNamed("StartServiceA");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Get("count"), "0");
    // 0xf003f is SC_MANAGER_ALL_ACCESS. at(0) throws when the call was not logged, which
    // GoogleTest reports as a failure.
    EXPECT_EQ(RecordedCallsNamed("OpenSCManagerA").at(0).Get("access"), "0xf003f");
}

// The exit code of "-install" for each failure, the failing call made to
// fail by the recorder; whether the service exists afterwards.
struct InstallFailure {
    const char* label;
    // Passed to the recorder as it stands: the name of a call that fails, or "ModulePathLength:"
    // with the length of a made-up program path.
    const char* faults;
    DWORD exitCode;
    bool serviceRemains;
    // Whether the call was made, not whether it succeeded: the row in which OpenSCManagerA itself
    // fails has true, since the recorder logs that call too.
    bool managerOpened;
};

void PrintTo(const InstallFailure& value, std::ostream* out) { *out << value.label; }


class InstallFailures : public ::testing::TestWithParam<InstallFailure> {};

TEST_P(InstallFailures, end_with_the_exit_code_of_the_failure)
{
    const InstallFailure& failure = GetParam();
    const std::string recorder = RecorderPath();
    const Names names = EngineNames(recorder);
    ServiceCleanup cleanup(names.service);
    // The faults have to be in place before the program starts.
    ASSERT_TRUE(SetRecorderFaults(failure.faults));
    // Without its own path the program finds its resources in the common
    // folder.
    ASSERT_TRUE(PlaceResourceLibraryInCommonFolder(recorder));

    EXPECT_EQ(RunToEnd(recorder, "-install", kCommandMs), failure.exitCode);

    EXPECT_EQ(ServiceExists(names.service), failure.serviceRemains);
    EXPECT_EQ(!RecordedCallsNamed("OpenSCManagerA").empty(), failure.managerOpened);
    // A service remains when it was created but could not be started, so it has to be found
    // stopped.
    if (failure.serviceRemains) {
        SERVICE_STATUS_PROCESS status;
        ASSERT_TRUE(QueryService(names.service, &status));
        EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
    }
}

// The codes tell the stages apart: 5 for the program's own path, 1 for opening the manager or
// creating the service, 2 for starting it. The path rows expect no OpenSCManagerA at all, so the
// path has to be judged before the service manager is contacted.
INSTANTIATE_TEST_SUITE_P(
    Install, InstallFailures,
    ::testing::Values(
        InstallFailure{ "service_manager_not_opened", "OpenSCManagerA", 1, false, true },
        InstallFailure{ "service_not_created", "CreateServiceA", 1, false, true },
        InstallFailure{ "service_not_started", "StartServiceA", 2, true, true },
        InstallFailure{ "program_path_unreadable", "GetModuleFileNameA", 5, false, false },
        // The command line "\"path\" -run" fills 2047 characters and the
        // terminator: the longest path that fits.  One more is too long.
        InstallFailure{ "program_path_of_2040_characters", "ModulePathLength:2040", 5, false, false },
        InstallFailure{ "program_path_cut_by_the_buffer", "ModulePathLength:3000", 5, false, false }),
    [](const ::testing::TestParamInfo<InstallFailure>& info) { return std::string(info.param.label); });

// The accepting side of the length limit; the row with 2040 characters above is the refusing side.
TEST(InstallRecorded, takes_a_program_path_of_2039_characters)
{
    const std::string recorder = RecorderPath();
    const Names names = EngineNames(recorder);
    ServiceCleanup cleanup(names.service);
    ASSERT_TRUE(SetRecorderFaults("ModulePathLength:2039"));
    ASSERT_TRUE(PlaceResourceLibraryInCommonFolder(recorder));

    // The made-up program does not exist, so the service cannot start.
    EXPECT_EQ(RunToEnd(recorder, "-install", kCommandMs), 2u);

    std::vector<RecordedCall> created = RecordedCallsNamed("CreateServiceA");
    ASSERT_EQ(created.size(), 1u);
    // Two quotes, a blank and "-run" add 7 characters to the path: 2039 + 7 = 2046.
    EXPECT_EQ(created[0].Get("pathLength"), "2046");
    ServiceConfig config = ReadServiceConfig(names.service);
    ASSERT_TRUE(config.found);
    EXPECT_EQ(config.binaryPath.size(), 2046u);
    // The last ten characters are the end of the path, the closing quote and the switch, so a
    // command line cut short or without its switch would fail here.
    EXPECT_EQ(config.binaryPath.substr(config.binaryPath.size() - 10), ".exe\" -run");
}
