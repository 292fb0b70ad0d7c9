// The engine's actions: the queue between the reader threads and the engine
// thread, the engine thread's execution of queued keys, wheel notches and
// mouse buttons (auto-repeat, held and released modifiers, NumLock kept off
// while modifiers are down), and the one-shot timer service behind them.
//
// Three groups of sources, so that other programs can compile in what they
// share without the engine's state:
//   actions_send.cpp   the one function every injected event goes through
//   actions_input.cpp  SendKeyCombination, NumLockGuard, InjectWheel,
//                      InjectMouseButton (also the helper's macro playback)
//   actions_timer.cpp  the timer service (also the plug-in's device thread)
//   actions_queue.cpp  the ring buffer between reader threads and engine thread
//   actions.cpp        the engine thread's execution
#ifndef KESTRIN_ACTIONS_H
#define KESTRIN_ACTIONS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "shared/input.h"

// Engine-private window messages.
#ifndef UM_RUN_NEXT_ACTION
#define UM_RUN_NEXT_ACTION 0x414   // wParam, lParam unused
#endif
#ifndef UM_TIMER_FIRED
#define UM_TIMER_FIRED     0x480   // wParam timer id, lParam timeGetTime at expiry
#endif

#define ACTION_QUEUE_CAPACITY   1024
#define MODIFIER_RELEASE_MS     500

// Slots of a full engine queue that only releases may take: a release that
// cannot be stored would leave its key down system-wide, while a press that
// is refused only loses one action.  Every queued release belongs to a press
// that was stored, so the releases that can be outstanding at once are bounded
// by the controls held at once (at most 16 per controller); this is room for
// sixteen controllers holding everything.
#define ACTION_RELEASE_RESERVE  256

// ActionRecord.kind
enum {
    ACTION_KIND_KEY          = 0,   // key with modifiers (key 0: modifiers only)
    ACTION_KIND_WHEEL        = 1,   // one notch per executed record
    ACTION_KIND_MOUSE_BUTTON = 2
};

#pragma pack(push, 1)

// One queued action.
struct ActionRecord {
    uint8_t  kind;          // ACTION_KIND_*
    uint8_t  repeatCount;   // repeats still to come; REPEAT_COUNT_NONE: endless
    uint16_t interval;      // 10 ms units; 0 no repeat and nothing held
    uint32_t exclusive;     // its modifiers replace all others
    uint32_t pressed;       // 1 press, 0 release
    uint16_t modifiers;     // the control record's modifier and option word
    uint16_t key;           // virtual key; wheel direction 0 up, 1 down; mouse button 0..4
    uint8_t  reserved[16];
};

#pragma pack(pop)

static_assert(sizeof(ActionRecord) == 32, "action record size");
static_assert(offsetof(ActionRecord, repeatCount) == 1, "action repeat count");
static_assert(offsetof(ActionRecord, interval) == 2, "action interval");
static_assert(offsetof(ActionRecord, exclusive) == 4, "action exclusive");
static_assert(offsetof(ActionRecord, pressed) == 8, "action pressed");
static_assert(offsetof(ActionRecord, modifiers) == 12, "action modifiers");
static_assert(offsetof(ActionRecord, key) == 14, "action key");

// A ring buffer of fixed-size elements with capacity + 1 slots: empty when the
// indexes are equal, full when one free slot is left.
struct ActionQueue {
    CRITICAL_SECTION lock;
    uint32_t slotCount;
    uint32_t elementSize;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint8_t* buffer;
};

// Queue operations.  Push from any thread; pop from one consumer thread.
ActionQueue* CreateActionQueue(uint32_t capacity, uint32_t elementSize);
void         DestroyActionQueue(ActionQueue* queue);
void*        PushAction(ActionQueue* queue, const void* record);
// The same, but refused while no more than `room` free slots would be left.
void*        PushActionLeavingRoom(ActionQueue* queue, const void* record, uint32_t room);
int          PopAction(ActionQueue* queue, void* out);
int          ActionQueueFull(ActionQueue* queue);
uint32_t     ActionQueueLength(ActionQueue* queue);

// Tick comparison that survives the 32-bit wrap of timeGetTime (49.7 days):
// 1 when `time` is after `reference`, by a signed difference.
inline int TickIsLater(uint32_t time, uint32_t reference)
{
    return (int32_t)(time - reference) > 0;
}

// ---- timer service (actions_timer.cpp) ----
void  BeginTimerService(HWND window);
void  EndTimerService();
UINT  StartOneShotTimer(UINT milliseconds);
DWORD KillTimerEvent(UINT timerId);
void CALLBACK TimerCallback(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR r1, DWORD_PTR r2);

// ---- the engine thread (actions.cpp) ----
extern ActionQueue* EngineActionQueue;

// WM_CREATE: makes the engine's queue, starts the timer service for the
// window and seeds the timers' kill times.  0 when the queue cannot be made.
int  BeginActionEngine(HWND engineWindow);
// Reader threads: stores a record for the engine thread and posts
// UM_RUN_NEXT_ACTION (also when nothing could be stored).  1 when stored.
// Presses leave ACTION_RELEASE_RESERVE slots free for releases.
int  QueueAction(const ActionRecord* record);
// UM_RUN_NEXT_ACTION and UM_TIMER_FIRED.
void OnRunNextAction();
void OnTimerFired(UINT timerId, DWORD firedAt);
// The end of the message loop: up go every key, mouse button and modifier
// the engine holds down; the timers stop.
void ReleaseHeldInput();

void ExecuteAction(const ActionRecord* record);
void ApplyModifierState(int full);
void StartModifierReleaseTimer();
void CancelModifierReleaseTimer();

#endif
