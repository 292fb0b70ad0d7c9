// The engine thread's execution of queued actions, in-process, with the
// injection seam's twin keeping every SendInput call: what goes into one
// call, timer messages that arrive after their timer was stopped, the room a
// full queue keeps for releases, and the release of everything at the end.
// Timing and whole sequences across processes: engine_road_test.cpp.
#include <gtest/gtest.h>
#include "actions.h"
#include "engine.h"
#include "sent_input_twin.h"
#include <mmsystem.h>

using namespace inject_test;

namespace {

LRESULT CALLBACK TestEngineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case UM_RUN_NEXT_ACTION:
        OnRunNextAction();
        return 0;
    case UM_TIMER_FIRED:
        OnTimerFired((UINT)wParam, (DWORD)lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class EngineThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine's keyboard values that the engine thread reads.
        KeyRepeatDelay = 25;      // 250 ms
        KeyRepeatInterval = 5;    // 50 ms
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TestEngineProc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "TestEngineThread";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, HWND_MESSAGE, NULL, wc.hInstance, NULL);
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, BeginActionEngine(window));
        ClearSentCalls();
    }
    void TearDown() override
    {
        EndTimerService();
        DestroyWindow(window);
    }

    // Runs the message loop for `ms` milliseconds.
    void Pump(DWORD ms)
    {
        DWORD start = timeGetTime();
        while (timeGetTime() - start < ms) {
            MSG msg;
            while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            MsgWaitForMultipleObjects(0, NULL, FALSE, 1, QS_ALLINPUT);
        }
    }
    // Runs the message loop until `calls` SendInput calls were made.
    bool PumpUntilCalls(size_t calls, DWORD timeoutMs)
    {
        DWORD start = timeGetTime();
        while (SentCalls().size() < calls) {
            if (timeGetTime() - start >= timeoutMs)
                return false;
            Pump(1);
        }
        return true;
    }

    static ActionRecord Key(uint8_t vk, uint16_t mods, int pressed, uint16_t interval = 0,
                            int exclusive = 0)
    {
        ActionRecord r = {};
        r.kind = ACTION_KIND_KEY;
        r.key = vk;
        r.modifiers = mods;
        r.pressed = pressed;
        r.interval = interval;
        r.exclusive = exclusive;
        r.repeatCount = REPEAT_COUNT_NONE;
        return r;
    }

    void Queue(const ActionRecord& r) { ASSERT_EQ(1, QueueAction(&r)); }

    HWND window = NULL;
};

// A key's modifier changes and the key itself go out in one SendInput call,
// so no other program's input can come between them.
TEST_F(EngineThread, one_call_carries_the_key_with_its_modifiers)
{
    struct Case { const char* name; std::vector<ActionRecord> records; const char* calls; };
    const Case cases[] = {
        { "Shift+A tap", { Key('A', MODIFIER_SHIFT, 1), Key('A', MODIFIER_SHIFT, 0) },
          "+Shift +A | -A" },
        { "exclusive Ctrl+Alt+B tap",
          { Key('B', MODIFIER_CTRL | MODIFIER_ALT, 1, 0, 1), Key('B', MODIFIER_CTRL | MODIFIER_ALT, 0, 0, 1) },
          "+Ctrl +Alt +B | -B -Ctrl -Alt" },
        { "modifiers only", { Key(0, MODIFIER_WINDOWS | MODIFIER_APPLICATION, 1, 0, 1), Key(0, MODIFIER_WINDOWS | MODIFIER_APPLICATION, 0, 0, 1) },
          "+LWin +Apps | -LWin -Apps" },
    };
    for (const Case& c : cases) {
        Pump(MODIFIER_RELEASE_MS + 200);   // the previous case's modifiers go up
        ClearSentCalls();
        for (const ActionRecord& r : c.records)
            Queue(r);
        Pump(100);
        EXPECT_EQ(c.calls, DescribeCalls(SentCalls())) << c.name;
    }
}

// A held modifier that is no longer wanted goes up in the same call as the
// next action's key, before it.
TEST_F(EngineThread, an_unwanted_modifier_goes_up_with_the_next_key)
{
    Queue(Key('A', MODIFIER_SHIFT, 1));
    Queue(Key('A', MODIFIER_SHIFT, 0));
    Queue(Key('B', 0, 1));
    Pump(100);
    EXPECT_EQ("+Shift +A | -A | -Shift +B", DescribeCalls(SentCalls()));
}

// A timer message that was already on its way when its timer was stopped
// changes nothing: neither a repeat nor a modifier release.
TEST_F(EngineThread, timer_messages_of_stopped_timers_are_ignored)
{
    // Shift+A held, repeating every 100 ms.
    Queue(Key('A', MODIFIER_SHIFT, 1, 10));
    ASSERT_TRUE(PumpUntilCalls(1, 1000));
    // Catch the first repeat's message before the engine sees it.
    MSG fired = {};
    DWORD start = timeGetTime();
    while (!PeekMessageA(&fired, window, UM_TIMER_FIRED, UM_TIMER_FIRED, PM_REMOVE)) {
        ASSERT_LT(timeGetTime() - start, 2000u) << "no repeat timer fired";
        Sleep(1);
    }
    // The release stops the repeat; the caught message comes afterwards.
    Queue(Key('A', MODIFIER_SHIFT, 0, 10));
    MSG msg;
    while (PeekMessageA(&msg, window, UM_RUN_NEXT_ACTION, UM_RUN_NEXT_ACTION, PM_REMOVE))
        DispatchMessageA(&msg);
    size_t afterRelease = SentCalls().size();
    OnTimerFired((UINT)fired.wParam, (DWORD)fired.lParam);
    EXPECT_EQ(afterRelease, SentCalls().size()) << DescribeCalls(SentCalls());
    // A timer id that is none of the engine's, and id 0, change nothing either.
    OnTimerFired(0, timeGetTime());
    OnTimerFired((UINT)fired.wParam + 1000, timeGetTime());
    EXPECT_EQ(afterRelease, SentCalls().size());
    // The modifier release still comes, 500 ms after the release.
    EXPECT_TRUE(PumpUntilCalls(afterRelease + 1, 2000));
    std::vector<SentCall> calls = SentCalls();
    EXPECT_EQ("-Shift", DescribeCalls({ calls.back() }));
}

// A press is refused while only the room kept for releases is left; releases
// still get in, so no key that went down stays down for want of room.
TEST_F(EngineThread, a_full_queue_keeps_room_for_releases)
{
    int presses = 0, releases = 0;
    for (int i = 0; i < ACTION_QUEUE_CAPACITY; i++) {
        ActionRecord r = Key('P', 0, 1);
        presses += QueueAction(&r);
    }
    EXPECT_EQ(ACTION_QUEUE_CAPACITY - ACTION_RELEASE_RESERVE, presses);
    for (int i = 0; i < ACTION_RELEASE_RESERVE; i++) {
        ActionRecord r = Key('P', 0, 0);
        releases += QueueAction(&r);
    }
    EXPECT_EQ(ACTION_RELEASE_RESERVE, releases);
    ActionRecord one = Key('P', 0, 0);
    EXPECT_EQ(0, QueueAction(&one)) << "the queue holds its capacity and no more";
    EXPECT_EQ((uint32_t)ACTION_QUEUE_CAPACITY, ActionQueueLength(EngineActionQueue));
    // Every stored record is executed in order: the last call is a key-up.
    ASSERT_TRUE(PumpUntilCalls(ACTION_QUEUE_CAPACITY, 20000));
    std::vector<SentCall> calls = SentCalls();
    EXPECT_EQ("-P", DescribeInput(calls.back().inputs.back()));
}

// The end of the engine: every key, mouse button and modifier it holds goes
// up, also those of press-only records and of held actions.
TEST_F(EngineThread, release_held_input_lets_go_of_everything)
{
    Queue(Key('H', MODIFIER_CTRL, 1, REPEAT_INTERVAL_HOLD));
    Queue(Key(VK_DELETE, OPTION_PRESS_ONLY, 1));
    ActionRecord button = {};
    button.kind = ACTION_KIND_MOUSE_BUTTON;
    button.key = 3;
    button.pressed = 1;
    button.interval = REPEAT_INTERVAL_HOLD;
    Queue(button);
    Pump(100);
    ClearSentCalls();
    ReleaseHeldInput();
    EXPECT_EQ("-0x2E -H X1 up -Ctrl", DescribeCalls(SentCalls()));
    // Nothing is held any more.
    ClearSentCalls();
    ReleaseHeldInput();
    EXPECT_EQ("", DescribeCalls(SentCalls()));
}

}  // namespace
