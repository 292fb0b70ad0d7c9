// The action queue as a data structure: order, capacity, the full test at
// every index position, and the room kept for releases.
#include <gtest/gtest.h>
#include "actions.h"

namespace {

struct QueueGuard {
    ActionQueue* queue;
    QueueGuard(uint32_t capacity, uint32_t size) : queue(CreateActionQueue(capacity, size)) {}
    ~QueueGuard() { DestroyActionQueue(queue); }
};

ActionRecord Record(uint16_t key, int pressed)
{
    ActionRecord r = {};
    r.key = key;
    r.pressed = pressed;
    return r;
}

TEST(ActionQueue, engine_queue_holds_exactly_its_capacity_and_drops_the_next)
{
    QueueGuard g(ACTION_QUEUE_CAPACITY, sizeof(ActionRecord));
    ASSERT_NE(nullptr, g.queue);
    for (int i = 0; i < ACTION_QUEUE_CAPACITY; i++) {
        ActionRecord r = Record((uint16_t)i, 1);
        ASSERT_NE(nullptr, PushAction(g.queue, &r)) << "record " << i;
    }
    EXPECT_TRUE(ActionQueueFull(g.queue));
    ActionRecord extra = Record(0xFFFF, 1);
    EXPECT_EQ(nullptr, PushAction(g.queue, &extra));
    EXPECT_EQ((uint32_t)ACTION_QUEUE_CAPACITY, ActionQueueLength(g.queue));
    for (int i = 0; i < ACTION_QUEUE_CAPACITY; i++) {
        ActionRecord out = {};
        ASSERT_EQ(1, PopAction(g.queue, &out));
        EXPECT_EQ(i, out.key);
    }
    ActionRecord out = {};
    EXPECT_EQ(0, PopAction(g.queue, &out));
}

// The full test with the write index before, after and at the read index.
TEST(ActionQueue, full_at_every_index_position)
{
    const uint32_t capacity = 4;
    for (uint32_t start = 0; start <= capacity; start++) {
        QueueGuard g(capacity, sizeof(ActionRecord));
        ActionRecord r = Record(1, 1), out;
        for (uint32_t i = 0; i < start; i++) {      // move both indexes to `start`
            ASSERT_NE(nullptr, PushAction(g.queue, &r));
            ASSERT_EQ(1, PopAction(g.queue, &out));
        }
        for (uint32_t n = 0; n < capacity; n++) {
            EXPECT_FALSE(ActionQueueFull(g.queue)) << "start " << start << " length " << n;
            r.key = (uint16_t)(100 + n);
            ASSERT_NE(nullptr, PushAction(g.queue, &r)) << "start " << start << " length " << n;
        }
        EXPECT_TRUE(ActionQueueFull(g.queue)) << "start " << start;
        EXPECT_EQ(nullptr, PushAction(g.queue, &r)) << "start " << start;
        for (uint32_t n = 0; n < capacity; n++) {
            ASSERT_EQ(1, PopAction(g.queue, &out));
            EXPECT_EQ(100 + n, out.key) << "start " << start;
        }
        EXPECT_EQ(0, PopAction(g.queue, &out));
    }
}

TEST(ActionQueue, push_returns_the_stored_slot)
{
    QueueGuard g(2, sizeof(ActionRecord));
    ActionRecord r = Record(0x41, 1);
    void* slot = PushAction(g.queue, &r);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(0x41, ((ActionRecord*)slot)->key);
}

// Presses stop while only the room for releases is left; releases may take
// that room, and a refused press leaves the queue as it was.
TEST(ActionQueue, presses_leave_room_for_releases)
{
    struct Case { uint32_t capacity, room; };
    const Case cases[] = { {8, 3}, {8, 0}, {ACTION_QUEUE_CAPACITY, ACTION_RELEASE_RESERVE} };
    for (const Case& c : cases) {
        QueueGuard g(c.capacity, sizeof(ActionRecord));
        ActionRecord press = Record(1, 1), release = Record(2, 0);
        uint32_t presses = 0;
        while (PushActionLeavingRoom(g.queue, &press, c.room) != nullptr)
            presses++;
        EXPECT_EQ(c.capacity - c.room, presses) << c.capacity << "/" << c.room;
        EXPECT_EQ(presses, ActionQueueLength(g.queue));
        uint32_t releases = 0;
        while (PushAction(g.queue, &release) != nullptr)
            releases++;
        EXPECT_EQ(c.room, releases) << c.capacity << "/" << c.room;
        EXPECT_TRUE(ActionQueueFull(g.queue));
    }
}

TEST(ActionQueue, elements_of_other_sizes)
{
    QueueGuard g(3, 5);
    const char a[5] = {1, 2, 3, 4, 5}, b[5] = {6, 7, 8, 9, 10};
    ASSERT_NE(nullptr, PushAction(g.queue, a));
    ASSERT_NE(nullptr, PushAction(g.queue, b));
    char out[5];
    ASSERT_EQ(1, PopAction(g.queue, out));
    EXPECT_EQ(0, memcmp(out, a, 5));
    ASSERT_EQ(1, PopAction(g.queue, out));
    EXPECT_EQ(0, memcmp(out, b, 5));
}

struct PusherArg { ActionQueue* q; int id; int n; };

DWORD WINAPI PushMany(LPVOID p)
{
    PusherArg* a = (PusherArg*)p;
    for (int i = 0; i < a->n; i++) {
        ActionRecord r = {};
        r.key = (uint16_t)a->id;
        r.modifiers = (uint16_t)i;
        r.interval = (uint16_t)(a->id ^ i);
        for (int k = 0; k < 16; k++)
            r.reserved[k] = (uint8_t)(i + k);
        while (PushAction(a->q, &r) == nullptr)
            SwitchToThread();
    }
    return 0;
}

// Records pushed by several threads arrive whole, each exactly once.
TEST(ActionQueue, concurrent_pushers_lose_nothing_and_tear_nothing)
{
    QueueGuard g(ACTION_QUEUE_CAPACITY, sizeof(ActionRecord));
    const int threads = 4, perThread = 5000;
    static PusherArg args[threads];
    HANDLE handles[threads];
    for (int t = 0; t < threads; t++) {
        args[t] = { g.queue, t, perThread };
        handles[t] = CreateThread(NULL, 0, PushMany, &args[t], 0, NULL);
        ASSERT_NE(nullptr, handles[t]);
    }
    int next[threads] = {};
    int total = 0;
    DWORD deadline = GetTickCount() + 30000;
    while (total < threads * perThread && (int)(GetTickCount() - deadline) < 0) {
        ActionRecord r;
        if (!PopAction(g.queue, &r)) {
            SwitchToThread();
            continue;
        }
        ASSERT_LT(r.key, threads);
        EXPECT_EQ(next[r.key], r.modifiers) << "records of one pusher stay in order";
        EXPECT_EQ((uint16_t)(r.key ^ r.modifiers), r.interval);
        for (int k = 0; k < 16; k++)
            ASSERT_EQ((uint8_t)(r.modifiers + k), r.reserved[k]);
        next[r.key] = r.modifiers + 1;
        total++;
    }
    EXPECT_EQ(threads * perThread, total);
    WaitForMultipleObjects(threads, handles, TRUE, 10000);
    for (HANDLE h : handles)
        CloseHandle(h);
}

// Timer messages are compared with the time the timer was last stopped by a
// signed difference, so they keep working across the wrap of the 32-bit
// millisecond clock.
TEST(TickComparison, later_across_the_wrap)
{
    struct Case { uint32_t time, reference; int later; };
    const Case cases[] = {
        { 1000, 500, 1 },
        { 500, 1000, 0 },
        { 1000, 1000, 0 },
        { 0x00000010u, 0xFFFFFFF0u, 1 },   // fired just after the wrap, stopped before it
        { 0xFFFFFFF0u, 0x00000010u, 0 },   // a stale message from before the wrap
        { 0x80000100u, 0x7FFFFF00u, 1 },   // across the sign boundary of the clock
        { 0x00000000u, 0xFFFFFFFFu, 1 },
        { 0x000001F4u, 0xFFFFFE0Cu, 1 },   // 500 ms timer started 500 ms before the wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.later, TickIsLater(c.time, c.reference)) << std::hex << c.time << " vs " << c.reference;
}

}  // namespace
