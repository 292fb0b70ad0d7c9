// The helper keeps the engine alive: it starts a missing engine from its own
// folder, restarts a killed, hung or quitting one, and never restarts a
// healthy one.
#include <gtest/gtest.h>

#include <algorithm>

#include "helper_test_support.h"
#include "messages.h"

using namespace helper_test;

namespace {

// Timer messages and process starts under Wine are not exact: ticks are
// checked within these margins.
const DWORD kTickMs = 500;

std::vector<DWORD> Intervals(const std::vector<StandInEvent>& events)
{
    std::vector<DWORD> gaps;
    for (size_t i = 1; i < events.size(); i++)
        gaps.push_back(events[i].tick - events[i - 1].tick);
    return gaps;
}

DWORD Median(std::vector<DWORD> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

TEST(HelperSupervision, a_missing_engine_is_started_from_the_helpers_folder_quoted_and_without_switch)
{
    HelperSetup setup(HelperSetup::SHIPPED, L"Kestrin Test Folder");
    ASSERT_NE(setup.folder.Path().find(L' '), std::wstring::npos);
    DWORD before = GetTickCount();
    ASSERT_NE(setup.StartHelper(), nullptr);
    DWORD windowAt = GetTickCount();

    ASSERT_TRUE(setup.log.WaitCount("start", 1, 10000)) << setup.log.Dump();
    StandInEvent start = setup.log.Named("start")[0];
    // The command line is exactly the engine's full path in double quotes.
    char expected[600];
    WideCharToMultiByte(CP_UTF8, 0, (L"\"" + setup.EnginePath() + L"\"").c_str(), -1, expected,
                        sizeof(expected), nullptr, nullptr);
    EXPECT_EQ(start.text, std::string(expected));

    // The first tick finds no engine window, the second starts the engine:
    // about two ticks after the helper's window exists (plus the start of a
    // process under Wine).
    EXPECT_GE(start.tick - before, 2 * kTickMs - 100);
    EXPECT_LE(start.tick - windowAt, 2 * kTickMs + 2500);

    // Then heartbeats every tick.
    ASSERT_TRUE(setup.log.WaitCount("heartbeat", 6, 10000)) << setup.log.Dump();
    std::vector<DWORD> gaps = Intervals(setup.log.Named("heartbeat"));
    DWORD median = Median(gaps);
    EXPECT_GE(median, kTickMs - 60) << setup.log.Dump();
    EXPECT_LE(median, kTickMs + 150) << setup.log.Dump();
    EXPECT_EQ(setup.log.Count("start"), 1u) << setup.log.Dump();
}

namespace {

// Engine starts logged so far.
size_t Starts(const HelperSetup& setup) { return setup.log.Count("start"); }

// Waits until the engine of start number n answers heartbeats.
bool WaitHeartbeatsOf(const HelperSetup& setup, size_t startNumber, size_t heartbeats, DWORD timeoutMs)
{
    return setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        DWORD pid = 0;
        size_t starts = 0, beats = 0;
        for (const auto& e : events) {
            if (e.name == "start" && ++starts == startNumber)
                pid = e.pid;
            if (pid != 0 && e.pid == pid && e.name == "heartbeat")
                beats++;
        }
        return beats >= heartbeats;
    }, timeoutMs);
}

DWORD PidOfStart(const HelperSetup& setup, size_t startNumber)
{
    std::vector<StandInEvent> starts = setup.log.Named("start");
    return startNumber <= starts.size() ? starts[startNumber - 1].pid : 0;
}

}  // namespace

struct SlowStartCase {
    const char* label;
    const char* plan;
};

class HelperSlowEngine : public ::testing::TestWithParam<SlowStartCase> {};

// A healthy engine that needs several ticks to come up is given the time.
TEST_P(HelperSlowEngine, is_never_restarted)
{
    HelperSetup setup;
    setup.Plan({ GetParam().plan });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("start", 1, 10000));
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 4, 15000)) << setup.log.Dump();
    // Watch a while longer: still the one engine, answering.
    DWORD watchUntil = GetTickCount() + 2000;
    WaitUntil([&] { return GetTickCount() >= watchUntil || Starts(setup) > 1; }, 3000);
    EXPECT_EQ(Starts(setup), 1u) << setup.log.Dump();
    EXPECT_EQ(setup.log.Count("quitsent"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, HelperSlowEngine, ::testing::Values(
    SlowStartCase{"window_after_2500_ms", "delay-window=2500"},
    SlowStartCase{"message_loop_2000_ms_after_the_window", "stall=2000"},
    SlowStartCase{"window_after_1200_ms_then_loop_after_1200_ms", "delay-window=1200 stall=1200"}),
    [](const ::testing::TestParamInfo<SlowStartCase>& info) { return std::string(info.param.label); });

// An engine that never answers its heartbeat is given 10 s from its start,
// by the helper's clock, before it is judged.  The clock stands still where
// the test sets it: at 9999 ms a tick passes, marked by the engine hearing of
// the program brought to the front, and the engine is kept; at 10000 ms it is
// stopped and started again.
TEST(HelperSupervision, an_engine_that_never_answers_is_judged_when_the_start_grace_ends)
{
    const DWORD t0 = 100000;
    HelperClock clock(t0);
    ASSERT_TRUE(clock.Ready());
    HelperSetup setup(HelperSetup::TWIN);
    setup.Plan({ "silent-after=0", "" });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("start", 1, 10000)) << setup.log.Dump();
    DWORD first = PidOfStart(setup, 1);
    clock.Set(t0 + 500);                          // ends the wait after the start
    ASSERT_TRUE(setup.log.WaitCount("heartbeat", 1, 10000)) << setup.log.Dump();

    clock.Set(t0 + 9999);
    size_t from = setup.log.Read().size();
    FrontProgram front;
    ASSERT_TRUE(front.Start(setup.folder, L"FrontAppAlpha.exe", L"alpha"));
    ASSERT_TRUE(front.ToFront());
    ASSERT_TRUE(setup.log.WaitFor([&](const std::vector<StandInEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].name == "config" && events[i].pid == first && events[i].a == front.process.Id())
                return true;
        return false;
    }, 10000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 1u) << "judged within the grace: " << setup.log.Dump();
    EXPECT_EQ(setup.log.Count("quitsent"), 0u);

    clock.Set(t0 + 10000);
    ASSERT_TRUE(setup.log.WaitCount("start", 2, 15000)) << setup.log.Dump();
    clock.Set(t0 + 10500);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 2, 10000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 2u) << setup.log.Dump();
}

TEST(HelperSupervision, an_engine_running_before_the_helper_is_kept)
{
    HelperSetup setup;
    Process engine;
    ASSERT_TRUE(engine.Start(L"\"" + setup.EnginePath() + L"\"", setup.folder.Path()));
    ASSERT_NE(WaitForWindow(L"VLQ Kestrin Engine", L"VLQ Kestrin Engine", 10000), nullptr);
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 8, 15000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 1u) << setup.log.Dump();
    EXPECT_TRUE(engine.Running());
}

TEST(HelperSupervision, a_killed_engine_is_started_again_within_two_ticks)
{
    HelperSetup setup;
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 3, 15000)) << setup.log.Dump();

    HANDLE engine = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, PidOfStart(setup, 1));
    ASSERT_NE(engine, nullptr);
    TerminateProcess(engine, 7);
    WaitForSingleObject(engine, 5000);
    CloseHandle(engine);
    DWORD killedAt = GetTickCount();

    ASSERT_TRUE(setup.log.WaitCount("start", 2, 10000)) << setup.log.Dump();
    DWORD restartedAt = setup.log.Named("start")[1].tick;
    // One tick sees the window missing, the next starts the engine.
    EXPECT_LE(restartedAt - killedAt, 2 * kTickMs + 2000) << setup.log.Dump();
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 4, 10000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 2u) << setup.log.Dump();
}

TEST(HelperSupervision, an_engine_that_quits_is_started_again)
{
    HelperSetup setup;
    setup.Plan({ "quit-after=3" });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("end", 1, 15000)) << setup.log.Dump();
    ASSERT_TRUE(setup.log.WaitCount("start", 2, 10000)) << setup.log.Dump();
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 4, 10000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 2u) << setup.log.Dump();
}

TEST(HelperSupervision, an_engine_that_stops_answering_is_asked_to_quit_and_started_again)
{
    HelperSetup setup;
    setup.Plan({ "silent-after=3" });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("end", 1, 15000)) << setup.log.Dump();
    // It was still pumping: the posted WM_QUIT ended it, nothing had to be killed.
    std::vector<StandInEvent> ends = setup.log.Named("end");
    EXPECT_EQ(ends[0].a, 0u);
    std::vector<StandInEvent> beats = setup.log.Named("heartbeat");
    ASSERT_GE(beats.size(), 4u);
    // The fourth heartbeat went unanswered; the next tick judged it.
    EXPECT_LE(ends[0].tick - beats[3].tick, kTickMs + 500) << setup.log.Dump();
    ASSERT_TRUE(setup.log.WaitCount("start", 2, 10000)) << setup.log.Dump();
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 3, 10000)) << setup.log.Dump();
}

TEST(HelperSupervision, a_hung_engine_is_killed_after_10_s_and_started_again)
{
    HelperSetup setup;
    setup.Plan({ "hang-after=2" });
    ASSERT_NE(setup.StartHelper(), nullptr);
    ASSERT_TRUE(setup.log.WaitCount("hang", 1, 15000)) << setup.log.Dump();
    DWORD hungAt = setup.log.Named("hang")[0].tick;
    HANDLE hung = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, PidOfStart(setup, 1));
    ASSERT_NE(hung, nullptr);

    ASSERT_EQ(WaitForSingleObject(hung, 20000), WAIT_OBJECT_0);
    DWORD endedAt = GetTickCount();
    DWORD code = 0;
    GetExitCodeProcess(hung, &code);
    CloseHandle(hung);
    EXPECT_EQ(code, 1u);   // terminated by the helper
    // The next tick judges the heartbeat, then WM_QUIT and 20 waits of 500 ms.
    EXPECT_GE(endedAt - hungAt, 10000u);
    EXPECT_LE(endedAt - hungAt, 10000u + 2 * kTickMs + 1500);

    ASSERT_TRUE(setup.log.WaitCount("start", 2, 10000)) << setup.log.Dump();
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 3, 10000)) << setup.log.Dump();
    EXPECT_EQ(Starts(setup), 2u) << setup.log.Dump();
}

// The applet saves while the engine hangs: the reload asks the hung engine
// for its devices, and the helper must still be there to kill and restart it.
TEST(HelperSupervision, a_reload_while_the_engine_hangs_is_answered_and_the_engine_restarted)
{
    InitMessages();
    ASSERT_TRUE(WritePrefs({ { 2, 0, L"Default", L"*" } }));
    HelperSetup setup;
    setup.Plan({ "hang-after=2" });
    HWND helper = setup.StartHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(setup.log.WaitCount("hang", 1, 15000)) << setup.log.Dump();

    DWORD_PTR reply = 99;
    LRESULT answered = SendMessageTimeoutW(helper, UM_PREFS_CHANGED, 0, 0, SMTO_NORMAL, 8000, &reply);
    EXPECT_NE(answered, 0) << "the helper never answered the reload";
    EXPECT_EQ(reply, 0u);

    ASSERT_TRUE(setup.log.WaitCount("start", 2, 25000)) << setup.log.Dump();
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 2, 3, 10000)) << setup.log.Dump();
}

// The applet saves just after an engine start, before a tick has found the
// engine's window: the engine is still told of the new file and asked for its
// devices.
TEST(HelperSupervision, a_reload_reaches_an_engine_whose_window_came_after_the_last_tick)
{
    InitMessages();
    ASSERT_TRUE(WritePrefs({ { 2, 0, L"Default", L"*" } }));
    HelperSetup setup;
    setup.Plan({ "delay-window=4000" });
    HWND helper = setup.StartHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(setup.log.WaitCount("start", 1, 10000)) << setup.log.Dump();
    // While the session is away from the console no tick looks for the window.
    SendMessageW(helper, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0);
    ASSERT_TRUE(setup.log.WaitCount("window", 1, 15000)) << setup.log.Dump();
    ASSERT_EQ(setup.log.Count("heartbeat"), 0u) << "a tick found the window before the reload" << setup.log.Dump();

    DWORD_PTR reply = 99;
    ASSERT_NE(SendMessageTimeoutW(helper, UM_PREFS_CHANGED, 0, 0, SMTO_NORMAL, 8000, &reply), 0)
        << "the helper never answered the reload";
    EXPECT_EQ(reply, 0u);
    EXPECT_TRUE(setup.log.WaitCount("prefs", 1, 5000)) << "the engine was not told of the new file" << setup.log.Dump();
    EXPECT_TRUE(setup.log.WaitCount("listreq", 1, 5000)) << "the engine was not asked for its devices"
                                                          << setup.log.Dump();
}

TEST(HelperSupervision, a_quit_sent_to_the_helper_stops_the_engine_too)
{
    HelperSetup setup;
    HWND helper = setup.StartHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 2, 15000)) << setup.log.Dump();
    SendMessageW(helper, WM_QUIT, 0, 0);
    DWORD code = 99;
    ASSERT_TRUE(setup.helper.WaitExit(10000, &code));
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(setup.log.WaitCount("end", 1, 10000)) << setup.log.Dump();
}

TEST(HelperSupervision, a_quit_posted_to_the_helper_leaves_the_engine_running)
{
    HelperSetup setup;
    HWND helper = setup.StartHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 2, 15000)) << setup.log.Dump();
    PostMessageW(helper, WM_QUIT, 0, 0);
    DWORD code = 99;
    ASSERT_TRUE(setup.helper.WaitExit(10000, &code));
    EXPECT_EQ(code, 0u);
    HANDLE engine = OpenProcess(SYNCHRONIZE, FALSE, PidOfStart(setup, 1));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(WaitForSingleObject(engine, 1500), (DWORD)WAIT_TIMEOUT);
    CloseHandle(engine);
    EXPECT_EQ(setup.log.Count("end"), 0u);
    EXPECT_EQ(setup.log.Count("quitsent"), 0u);
}

TEST(HelperSupervision, the_tick_pauses_while_the_session_is_away_from_the_console)
{
    HelperSetup setup;
    HWND helper = setup.StartHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(WaitHeartbeatsOf(setup, 1, 2, 15000)) << setup.log.Dump();

    SendMessageW(helper, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0);
    size_t before = setup.log.Count("heartbeat");
    // A tick forced meanwhile does nothing either.
    PostMessageW(helper, WM_TIMER, 0, 0);
    // Four ticks' time without a heartbeat.
    EXPECT_FALSE(setup.log.WaitCount("heartbeat", before + 1, 4 * kTickMs)) << setup.log.Dump();
    // Other session events change nothing.
    SendMessageW(helper, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
    EXPECT_FALSE(setup.log.WaitCount("heartbeat", before + 1, 2 * kTickMs)) << setup.log.Dump();

    SendMessageW(helper, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0);
    DWORD resumedAt = GetTickCount();
    ASSERT_TRUE(setup.log.WaitCount("heartbeat", before + 2, 5000)) << setup.log.Dump();
    EXPECT_LE(setup.log.Named("heartbeat")[before].tick - resumedAt, kTickMs + 300);
    // No restart came of the pause.
    EXPECT_EQ(Starts(setup), 1u) << setup.log.Dump();
}
