// "-remove" on the NT family: the helper window is closed first, the service
// stopped and deleted, and each case ends with its exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include "ktestsupport.h"
#include "service_fixture.h"

namespace {

const DWORD kCommandMs = 60000;
const DWORD kStateMs = 20000;
// The removal gives a stopping service about 20 s.
const DWORD kBoundedRemoveMs = 45000;

// The stand-in helper (a process of its own) got exactly one WM_QUIT with
// wParam 0, posted: a sent one is recorded twice, as it arrives and as the
// loop it ends.
void ExpectHelperQuitByPost(ktest::StandInHelper& helper)
{
    EXPECT_TRUE(helper.Process().WaitForExit(20000));
    std::vector<ktest::RecordedMessage> quits = helper.Received().Messages(WM_QUIT);
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0].wParam, 0u);
    EXPECT_EQ(quits[0].lParam, 0);
}

std::string ServiceNameOf(const std::string& program)
{
    return ResourceString(program, 175);
}

}  // namespace

TEST(Remove, stops_and_deletes_a_running_service_after_closing_the_helper)
{
    const std::string engine = ShippedEnginePath();
    const std::string name = ServiceNameOf(engine);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
    ChildProcess service;
    ASSERT_TRUE(service.Adopt(status.dwProcessId));
    ktest::StandInHelper helper;
    ASSERT_TRUE(helper.Start());

    EXPECT_EQ(RunToEnd(engine, "-remove", kCommandMs), 0u);

    ExpectHelperQuitByPost(helper);
    EXPECT_FALSE(ServiceExists(name));
    ASSERT_TRUE(service.Wait(kStateMs));
    EXPECT_EQ(service.ExitCode(), 0u);
}

TEST(Remove, deletes_a_service_that_does_not_run)
{
    const std::string engine = ShippedEnginePath();
    const std::string name = ServiceNameOf(engine);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs));
    ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, kStateMs));

    EXPECT_EQ(RunToEnd(engine, "-remove", kCommandMs), 0u);
    EXPECT_FALSE(ServiceExists(name));
}

TEST(Remove, without_a_service_returns_4_and_closes_the_helper_all_the_same)
{
    const std::string engine = ShippedEnginePath();
    ktest::StandInHelper helper;
    ASSERT_TRUE(helper.Start());

    EXPECT_EQ(RunToEnd(engine, "-remove", kCommandMs), 4u);
    ExpectHelperQuitByPost(helper);
}

TEST(Remove, without_a_service_or_a_helper_returns_4)
{
    EXPECT_EQ(RunToEnd(ShippedEnginePath(), "-remove", kCommandMs), 4u);
}

// A service that is already marked for deletion (someone still holds it)
// stops, but cannot be deleted again: 1.
TEST(Remove, a_service_that_cannot_be_deleted_returns_1)
{
    const std::string engine = ShippedEnginePath();
    const std::string name = ServiceNameOf(engine);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE held = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(DeleteService(held));

    EXPECT_EQ(RunToEnd(engine, "-remove", kCommandMs), 1u);
    SERVICE_STATUS status;
    ASSERT_TRUE(QueryServiceStatus(held, &status));
    EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
    CloseServiceHandle(held);
    CloseServiceHandle(manager);
}

// A service under the engine's name whose stop never finishes: the removal
// waits a bounded time, then gives up with 1 and leaves the service there.
TEST(Remove, gives_up_on_a_stop_that_never_finishes_with_1)
{
    const std::string name = ServiceNameOf(ShippedEnginePath());
    ServiceCleanup cleanup(name);
    ASSERT_TRUE(CreateTestService(name, "\"" + StuckServicePath() + "\" stop " + name));
    ASSERT_EQ(StartServiceByName(name), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs));

    DWORD started = GetTickCount();
    EXPECT_EQ(RunToEnd(ShippedEnginePath(), "-remove", kBoundedRemoveMs), 1u);
    DWORD elapsed = GetTickCount() - started;
    // It did wait for the stop, one poll a second.
    EXPECT_GE(elapsed, 10000u);
    EXPECT_TRUE(ServiceExists(name));
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(QueryService(name, &status));
    EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOP_PENDING);
}

// A service that is still starting refuses the stop although it runs: it is
// not deleted, and the removal reports 1 instead of a removal that did not
// happen.
TEST(Remove, a_service_still_starting_is_not_deleted_and_returns_1)
{
    const std::string name = ServiceNameOf(ShippedEnginePath());
    ServiceCleanup cleanup(name);
    ASSERT_TRUE(CreateTestService(name, "\"" + StuckServicePath() + "\" start " + name));
    StartServiceByName(name);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_START_PENDING, kStateMs));

    EXPECT_EQ(RunToEnd(ShippedEnginePath(), "-remove", kCommandMs), 1u);
    EXPECT_TRUE(ServiceExists(name));
}

// Failures the service manager under Wine does not give on demand, made by
// the recorder.
struct RemoveFailure {
    const char* label;
    const char* faults;
    DWORD exitCode;
    bool serviceRemains;
};

void PrintTo(const RemoveFailure& value, std::ostream* out) { *out << value.label; }


class RemoveFailures : public ::testing::TestWithParam<RemoveFailure> {};

TEST_P(RemoveFailures, end_with_the_exit_code_of_the_failure)
{
    const RemoveFailure& failure = GetParam();
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(recorder, "-install", kCommandMs), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs));
    ASSERT_TRUE(SetRecorderFaults(failure.faults));

    EXPECT_EQ(RunToEnd(recorder, "-remove", kCommandMs), failure.exitCode);
    EXPECT_EQ(ServiceExists(name), failure.serviceRemains);
}

INSTANTIATE_TEST_SUITE_P(
    Remove, RemoveFailures,
    ::testing::Values(RemoveFailure{ "service_manager_not_opened", "OpenSCManagerA", 3, true },
                      RemoveFailure{ "service_not_deleted", "DeleteService", 1, true }),
    [](const ::testing::TestParamInfo<RemoveFailure>& info) { return std::string(info.param.label); });

// What the removal asked of the service manager, in order.
TEST(RemoveRecorded, stops_waits_for_the_stop_then_deletes)
{
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(recorder, "-install", kCommandMs), 0u);
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
    ChildProcess service;
    ASSERT_TRUE(service.Adopt(status.dwProcessId));
    ChildProcess removal;
    ASSERT_TRUE(removal.Start(recorder, "-remove"));
    ASSERT_TRUE(removal.Wait(kCommandMs));
    EXPECT_EQ(removal.ExitCode(), 0u);

    std::vector<std::string> order;
    for (const RecordedCall& call : ReadRecordedCalls())
        if (call.processId == removal.Id() && call.call != "recorder.start" && call.call != "recorder.unwatched")
            order.push_back(call.call == "ControlService" ? call.call + "/" + call.Get("control") : call.call);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "OpenSCManagerA");
    EXPECT_EQ(order[1], "ControlService/1");
    EXPECT_EQ(order[order.size() - 2], "DeleteService");
    EXPECT_EQ(order.back(), "recorder.exit");
    for (size_t i = 2; i + 2 < order.size(); ++i)
        EXPECT_EQ(order[i], "QueryServiceStatus");
    ASSERT_TRUE(service.Wait(kStateMs));
    EXPECT_EQ(service.ExitCode(), 0u);
}
