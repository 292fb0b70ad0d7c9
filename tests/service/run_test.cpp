// The engine under the service manager: what it reports from start to stop,
// the stop, Wine's own sc.exe as a client, and "-run" started by hand.
#include <gtest/gtest.h>
#include <windows.h>

#include "service_fixture.h"

namespace {

// Milliseconds, as upper limits for one program run and for one change of service state or end of
// a process.
const DWORD kCommandMs = 60000;
const DWORD kStateMs = 20000;
// Started by hand, the dispatcher looks for a service manager's pipe for a
// while before it gives up.
const DWORD kByHandMs = 60000;

// Takes the name from the resources of the program that will be run, so the test and the service
// agree on it without a copy here.
std::string ServiceNameOf(const std::string& program)
{
    return ResourceString(program, 175);
}

// Picks the calls of one process from the shared log, in the order in which they were logged. An
// empty name selects all its calls. The process id matters because the "-install" run writes to
// the same log as the service it starts.
std::vector<RecordedCall> CallsOf(DWORD processId, const std::string& name)
{
    std::vector<RecordedCall> calls;
    for (const RecordedCall& call : ReadRecordedCalls())
        if (call.processId == processId && (name.empty() || call.call == name))
            calls.push_back(call);
    return calls;
}

// One expected status report. The fields are text because they are compared with the log as
// written: state 2 is start pending, 4 running, 3 stop pending and 1 stopped; accepted 1 is the
// stop control; the hint is in milliseconds.
struct Report {
    const char* state;
    const char* accepted;
    const char* checkpoint;
    const char* hint;
};

void ExpectReports(const std::vector<RecordedCall>& reports, const std::vector<Report>& expected)
{
    // Keeps the indexing below in range. An ASSERT in a helper leaves just the helper, so the
    // calling test goes on after a wrong count.
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        // SERVICE_WIN32_OWN_PROCESS (0x10) with SERVICE_INTERACTIVE_PROCESS (0x100), although the
        // service is registered as 0x10 alone. The log is what shows the reported type.
        EXPECT_EQ(reports[i].Get("type"), "0x110");
        EXPECT_EQ(reports[i].Get("state"), expected[i].state);
        EXPECT_EQ(reports[i].Get("accepted"), expected[i].accepted);
        EXPECT_EQ(reports[i].Get("checkpoint"), expected[i].checkpoint);
        EXPECT_EQ(reports[i].Get("hint"), expected[i].hint);
        EXPECT_EQ(reports[i].Get("exit"), "0");
        EXPECT_EQ(reports[i].Get("specific"), "0");
        // SetServiceStatus has to have succeeded, not merely been called.
        EXPECT_EQ(reports[i].Get("result"), "1");
    }
}

}  // namespace

// The engine's own start-up under the recorder, started and stopped by the
// service manager: every report it makes, in order.
TEST(ServiceRun, reports_start_pending_running_stop_pending_and_stopped_in_order)
{
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(recorder, "-install", kCommandMs), 0u);
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
    ChildProcess service;
    // Taken while the service runs, because the process id comes from its status and the exit code
    // is wanted after the stop.
    ASSERT_TRUE(service.Adopt(status.dwProcessId));

    // Any other control is answered with the state as it is.
    ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_INTERROGATE), 0u);
    ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, kStateMs, &status));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    // STOPPED is reported while the process still lives. Waiting for its end makes sure that the
    // log holds its last lines, "recorder.exit" among them, before it is read.
    ASSERT_TRUE(service.Wait(kStateMs));
    EXPECT_EQ(service.ExitCode(), 0u);

    std::vector<RecordedCall> handler = CallsOf(service.Id(), "RegisterServiceCtrlHandlerA");
    ASSERT_EQ(handler.size(), 1u);
    EXPECT_EQ(handler[0].Get("name"), LoggedText(name));
    EXPECT_EQ(handler[0].Get("handler"), "1");
    std::vector<RecordedCall> dispatcher = CallsOf(service.Id(), "StartServiceCtrlDispatcherA");
    ASSERT_EQ(dispatcher.size(), 1u);
    EXPECT_EQ(dispatcher[0].Get("name"), LoggedText(name));
    EXPECT_EQ(dispatcher[0].Get("main"), "1");
    // One entry in the dispatcher's table, as fits a service with a process of its own.
    EXPECT_EQ(dispatcher[0].Get("entries"), "1");

    // The checkpoint counter runs on through the whole life of the process: start pending takes 1,
    // the running reports show 0 without resetting it, and stop pending takes 2. Stopped shows 0
    // again.
    ExpectReports(CallsOf(service.Id(), "SetServiceStatus"),
                  {
                      { "2", "0", "1", "15000" },   // start pending, no controls yet
                      { "4", "1", "0", "0" },       // running, from the worker
                      { "4", "1", "0", "0" },       // the interrogation
                      { "3", "1", "2", "0" },       // stop pending: the next checkpoint
                      { "1", "1", "0", "0" },       // stopped, last
                  });

    // The stop is reported pending before the worker is told to quit.
    std::vector<RecordedCall> all = CallsOf(service.Id(), "");
    // Positions in the log of this process; -1 means not seen. If a call occurs more than once,
    // the last one counts.
    int stopPending = -1, quitPosted = -1, stopped = -1;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].call == "SetServiceStatus" && all[i].Get("state") == "3")
            stopPending = (int)i;
        if (all[i].call == "SetServiceStatus" && all[i].Get("state") == "1")
            stopped = (int)i;
        // 0x12 is WM_QUIT, the message that ends the worker's loop.
        if (all[i].call == "PostThreadMessageA" && all[i].Get("message") == "0x12") {
            quitPosted = (int)i;
            EXPECT_EQ(all[i].Get("wParam"), "0");
            EXPECT_EQ(all[i].Get("lParam"), "0");
        }
    }
    ASSERT_GE(stopPending, 0);
    ASSERT_GE(quitPosted, 0);
    EXPECT_LT(stopPending, quitPosted);
    // Also covers a missing stopped report: its position would still be -1 and so not above that
    // of the quit message.
    EXPECT_LT(quitPosted, stopped);
    std::vector<RecordedCall> exits = CallsOf(service.Id(), "recorder.exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].Get("code"), "0");
}

// Each new service process counts its checkpoints from 1 again.
TEST(ServiceRun, a_restarted_service_counts_its_checkpoints_from_1)
{
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(recorder, "-install", kCommandMs), 0u);
    // The first round uses the service that "-install" has started, the second starts it again
    // through the service manager.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_EQ(StartServiceByName(name), 0u);
        }
        SERVICE_STATUS_PROCESS status;
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
        ChildProcess service;
        // The service is a new process in each round, and its id is what separates the reports of
        // the two rounds in the one log.
        ASSERT_TRUE(service.Adopt(status.dwProcessId));
        ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_STOP), 0u);
        // Waits for the process and not just for the state, so that its log is complete and the
        // next round starts from an ended process.
        ASSERT_TRUE(service.Wait(kStateMs));
        // Four reports instead of five, since no interrogation is sent here. The stop pending
        // report has checkpoint 2 in both rounds; a count carried over would be higher in the
        // second.
        ExpectReports(CallsOf(service.Id(), "SetServiceStatus"),
                      { { "2", "0", "1", "15000" }, { "4", "1", "0", "0" },
                        { "3", "1", "2", "0" }, { "1", "1", "0", "0" } });
    }
}

// Without a worker thread nothing could ever end the start: the service
// reports itself stopped with the error at once, and its process ends.
TEST(ServiceRun, a_worker_that_cannot_start_ends_the_service_with_the_error)
{
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    ServiceCleanup cleanup(name);
    // Set before "-install", because that run already starts the service process in which the
    // thread must fail.
    ASSERT_TRUE(SetRecorderFaults("CreateThread"));
    // The exit code is left open on purpose: what counts here is the state in which the service
    // ends.
    RunToEnd(recorder, "-install", kCommandMs);
    ASSERT_TRUE(ServiceExists(name));
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, kStateMs, &status));
    EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    // Two processes have to end, the "-install" run and the service. The service reports STOPPED
    // before its process is gone, so the state alone is not enough.
    ASSERT_TRUE(WaitForRecordedCall("recorder.exit", 2, kStateMs));
    // Read without a process id, as the service may be gone before its id could be asked for. A
    // report from any other process would upset the count of two.
    std::vector<RecordedCall> reports = RecordedCallsNamed("SetServiceStatus");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Get("state"), "2");
    EXPECT_EQ(reports[1].Get("state"), "1");
    // 8 is ERROR_NOT_ENOUGH_MEMORY, the same value that the service manager returned above.
    EXPECT_EQ(reports[1].Get("exit"), "8");
}

// The shipped engine: the stop ends its process with exit code 0 and the
// service manager sees it stopped, never left pending.
TEST(ServiceRun, a_stop_ends_the_engine_process_with_exit_code_0)
{
    // The shipped engine writes no call log, so this test relies on what the service manager and
    // the process itself show.
    const std::string engine = ShippedEnginePath();
    const std::string name = ServiceNameOf(engine);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
    EXPECT_EQ(status.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    EXPECT_EQ(status.dwWaitHint, 0u);
    ChildProcess service;
    ASSERT_TRUE(service.Adopt(status.dwProcessId));

    SERVICE_STATUS answered = {};
    ASSERT_EQ(ControlServiceByName(name, SERVICE_CONTROL_STOP, &answered), 0u);
    // Whichever the service manager read when the handler returned.
    EXPECT_TRUE(answered.dwCurrentState == SERVICE_STOP_PENDING || answered.dwCurrentState == SERVICE_STOPPED)
        << answered.dwCurrentState;
    // The checkpoint depends on which report was read: stop pending carries 2, the second step
    // after the 1 of the start, while stopped carries 0.
    if (answered.dwCurrentState == SERVICE_STOP_PENDING) {
        EXPECT_EQ(answered.dwCheckPoint, 2u);
    }

    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, kStateMs, &status))
        << "state " << status.dwCurrentState;
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    ASSERT_TRUE(service.Wait(kStateMs));
    EXPECT_EQ(service.ExitCode(), 0u);
}

// Wine's own service client can query, stop and start the engine's service.
TEST(ServiceRun, wines_sc_queries_stops_and_starts_the_service)
{
    const std::string engine = ShippedEnginePath();
    const std::string name = ServiceNameOf(engine);
    ServiceCleanup cleanup(name);
    ASSERT_EQ(RunToEnd(engine, "-install", kCommandMs), 0u);
    // Kept until the end, to show that the later start made a new process.
    SERVICE_STATUS_PROCESS first;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &first));
    const std::string sc = "C:\\windows\\system32\\sc.exe";
    std::string output;

    ASSERT_EQ(RunToEnd(sc, "query " + name, kCommandMs, &output), 0u) << output;
    EXPECT_NE(output.find("RUNNING"), std::string::npos) << output;
    EXPECT_NE(output.find(name), std::string::npos) << output;

    ASSERT_EQ(RunToEnd(sc, "stop " + name, kCommandMs, &output), 0u) << output;
    SERVICE_STATUS_PROCESS status;
    // "sc stop" sends the control and does not wait for the service to end, so the state is waited
    // for before the next query.
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, kStateMs, &status));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    ASSERT_EQ(RunToEnd(sc, "query " + name, kCommandMs, &output), 0u) << output;
    EXPECT_NE(output.find("STOPPED"), std::string::npos) << output;

    ASSERT_EQ(RunToEnd(sc, "start " + name, kCommandMs, &output), 0u) << output;
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, kStateMs, &status));
    // A different id proves a real restart; the image path below proves that it is still the
    // engine.
    EXPECT_NE(status.dwProcessId, first.dwProcessId);
    EXPECT_TRUE(SamePath(ProcessImagePath(status.dwProcessId), engine));
    ASSERT_EQ(RunToEnd(sc, "query " + name, kCommandMs, &output), 0u) << output;
    EXPECT_NE(output.find("RUNNING"), std::string::npos) << output;
}

// "-run" not started by the service manager: the dispatcher refuses, the
// refusal is logged, and the program ends with 0.
TEST(RunByHand, the_shipped_engine_ends_with_exit_code_0)
{
    const std::string engine = ShippedEnginePath();
    EXPECT_EQ(RunToEnd(engine, "-run", kByHandMs), 0u);
    // Running by hand must not register the service as a side effect.
    EXPECT_FALSE(ServiceExists(ServiceNameOf(engine)));
}

TEST(RunByHand, the_dispatcher_refusal_is_logged_with_its_error_and_a_beep)
{
    const std::string recorder = RecorderPath();
    const std::string name = ServiceNameOf(recorder);
    EXPECT_EQ(RunToEnd(recorder, "-run", kByHandMs), 0u);

    // Not filtered by process, since the test runs the recorder once. The whole order is compared,
    // so a line from any other recorder process would fail it.
    std::vector<RecordedCall> calls = ReadRecordedCalls();
    std::vector<std::string> order;
    for (const RecordedCall& call : calls)
        if (call.call != "recorder.start" && call.call != "recorder.unwatched")
            order.push_back(call.call);
    const std::vector<std::string> expected = {
        "StartServiceCtrlDispatcherA", "StartServiceCtrlDispatcherA.returned",
        "RegisterEventSourceA", "MessageBeep", "ReportEventA", "DeregisterEventSource",
        "recorder.exit",
    };
    // ASSERT, because the lines below index the first call of several names and need them to be
    // there.
    ASSERT_EQ(order, expected);
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: the process was not started by the service
    // manager.
    EXPECT_EQ(RecordedCallsNamed("StartServiceCtrlDispatcherA.returned")[0].Get("error"), "1063");
    RecordedCall source = RecordedCallsNamed("RegisterEventSourceA")[0];
    // A null server name means the event log of the local machine.
    EXPECT_EQ(source.Get("server"), "(null)");
    EXPECT_EQ(source.Get("source"), LoggedText(name));
    EXPECT_EQ(RecordedCallsNamed("MessageBeep")[0].Get("type"), "0");
    RecordedCall entry = RecordedCallsNamed("ReportEventA")[0];
    EXPECT_EQ(entry.Get("type"), "1");   // EVENTLOG_ERROR_TYPE
    EXPECT_EQ(entry.Get("category"), "0");
    EXPECT_EQ(entry.Get("id"), "0");
    EXPECT_EQ(entry.Get("user"), "0");
    EXPECT_EQ(entry.Get("count"), "2");
    EXPECT_EQ(entry.Get("data"), "0");
    // The first string joins the service name and the error number, the second names the call that
    // failed; together they make up the count of 2.
    EXPECT_EQ(entry.Get("string0"), LoggedText(name + " error: 1063"));
    EXPECT_EQ(entry.Get("string1"), LoggedText("StartServiceCtrlDispatcher failed."));
    EXPECT_EQ(RecordedCallsNamed("recorder.exit")[0].Get("code"), "0");
}

TEST(RunByHand, without_an_event_source_there_is_no_entry_and_no_beep)
{
    const std::string recorder = RecorderPath();
    ASSERT_TRUE(SetRecorderFaults("RegisterEventSourceA"));
    EXPECT_EQ(RunToEnd(recorder, "-run", kByHandMs), 0u);
    // The failing call is still logged, once, which shows that the program got this far and did
    // not try again.
    EXPECT_EQ(RecordedCallsNamed("RegisterEventSourceA").size(), 1u);
    EXPECT_TRUE(RecordedCallsNamed("MessageBeep").empty());
    EXPECT_TRUE(RecordedCallsNamed("ReportEventA").empty());
    // There is no handle to give back, so the closing call has to be left out as well.
    EXPECT_TRUE(RecordedCallsNamed("DeregisterEventSource").empty());
}
