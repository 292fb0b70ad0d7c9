// The one-shot timer service: a started timer posts UM_TIMER_FIRED with its
// id and its expiry time to the service's window; a stopped one posts
// nothing; without the service no timer starts.
#include <gtest/gtest.h>
#include "actions.h"
#include <mmsystem.h>

namespace {

struct Fired { UINT id; DWORD time; DWORD received; };

class TimerService : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = CreateWindowExA(0, "STATIC", "timers", 0, 0, 0, 1, 1, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(nullptr, window);
    }
    void TearDown() override
    {
        EndTimerService();
        DestroyWindow(window);
    }

    // Collects UM_TIMER_FIRED messages until `count` arrived or the time ran out.
    std::vector<Fired> Collect(size_t count, DWORD timeoutMs)
    {
        std::vector<Fired> fired;
        DWORD start = timeGetTime();
        while (fired.size() < count && timeGetTime() - start < timeoutMs) {
            MSG msg;
            while (PeekMessageA(&msg, window, UM_TIMER_FIRED, UM_TIMER_FIRED, PM_REMOVE))
                fired.push_back({ (UINT)msg.wParam, (DWORD)msg.lParam, timeGetTime() });
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_POSTMESSAGE);
        }
        return fired;
    }

    HWND window = NULL;
};

TEST_F(TimerService, no_timer_starts_while_the_service_is_off)
{
    EXPECT_EQ(0u, StartOneShotTimer(10));
    BeginTimerService(window);
    EndTimerService();
    EXPECT_EQ(0u, StartOneShotTimer(10));
}

TEST_F(TimerService, one_shot_timers_fire_once_with_their_id_and_expiry_time)
{
    BeginTimerService(window);
    struct Case { UINT ms; };
    const Case cases[] = { {10}, {50}, {250} };
    for (const Case& c : cases) {
        DWORD started = timeGetTime();
        UINT id = StartOneShotTimer(c.ms);
        ASSERT_NE(0u, id) << c.ms;
        std::vector<Fired> fired = Collect(1, c.ms + 2000);
        ASSERT_EQ(1u, fired.size()) << c.ms;
        EXPECT_EQ(id, fired[0].id) << c.ms;
        // Expiry time: not early, and late by no more than a scheduling slice.
        EXPECT_GE((int32_t)(fired[0].time - started), (int32_t)c.ms - 1) << c.ms;
        EXPECT_LE((int32_t)(fired[0].time - started), (int32_t)c.ms + 100) << c.ms;
        // One-shot: nothing more comes.
        EXPECT_TRUE(Collect(1, c.ms * 2 + 50).empty()) << c.ms;
    }
}

TEST_F(TimerService, a_stopped_timer_posts_nothing_and_kill_returns_the_time_of_the_stop)
{
    BeginTimerService(window);
    UINT id = StartOneShotTimer(100);
    ASSERT_NE(0u, id);
    DWORD before = timeGetTime();
    DWORD killed = KillTimerEvent(id);
    DWORD after = timeGetTime();
    EXPECT_FALSE(TickIsLater(before, killed));
    EXPECT_FALSE(TickIsLater(killed, after));
    EXPECT_TRUE(Collect(1, 300).empty());
    // Id 0 stops nothing but still gives the time.
    DWORD t = KillTimerEvent(0);
    EXPECT_LE(timeGetTime() - t, 50u);
}

TEST_F(TimerService, ending_the_service_posts_no_more_messages)
{
    BeginTimerService(window);
    ASSERT_NE(0u, StartOneShotTimer(60));
    EndTimerService();
    EXPECT_TRUE(Collect(1, 300).empty());
}

}  // namespace
