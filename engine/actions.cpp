// The engine thread's side of the actions: one queued record per
// UM_RUN_NEXT_ACTION, auto-repeat on a one-shot timer, the modifier keys it
// holds (released 500 ms after the last action that wanted them, or at once
// for exclusive actions) and NumLock kept off meanwhile.  Everything here runs
// on the engine thread only; the timer thread and the readers reach it
// through posted messages.
#include "actions.h"
#include "engine.h"
#include <mmsystem.h>
#include <string.h>

ActionQueue* EngineActionQueue = NULL;

// The window told of every queued record.
static HWND ActionWindow = NULL;

static ActionRecord CurrentAction;
static int      Repeating = 0;
static UINT     RepeatTimer = 0;
static DWORD    RepeatKillTime = 0;
static UINT     ModifierReleaseTimer = 0;
static DWORD    ModifierKillTime = 0;
static uint16_t HeldModifiers = 0;
static uint16_t WantedModifiers = 0;

// Keys and mouse buttons this engine injected down and has not let go of,
// so that an engine that ends can release them.
static uint32_t HeldKeys[256 / 32];
static uint32_t HeldButtons = 0;

static void MarkKey(uint8_t vk, int down)
{
    if (down)
        HeldKeys[vk / 32] |= 1u << (vk % 32);
    else
        HeldKeys[vk / 32] &= ~(1u << (vk % 32));
}

// A timer is started no earlier than its predecessor was stopped, so moving
// the kill time up to the start keeps every stale message of the old timer
// refused, and keeps the signed comparison with the new timer's expiry short.
static UINT StartTimerAfter(DWORD* killTime, UINT milliseconds)
{
    *killTime = timeGetTime();
    return StartOneShotTimer(milliseconds);
}

int BeginActionEngine(HWND engineWindow)
{
    if (EngineActionQueue == NULL)
        EngineActionQueue = CreateActionQueue(ACTION_QUEUE_CAPACITY, sizeof(ActionRecord));
    ActionWindow = engineWindow;
    BeginTimerService(engineWindow);
    RepeatKillTime = timeGetTime();
    ModifierKillTime = RepeatKillTime;
    return EngineActionQueue != NULL;
}

int QueueAction(const ActionRecord* record)
{
    void* stored = NULL;
    if (EngineActionQueue != NULL) {
        if (record->pressed)
            stored = PushActionLeavingRoom(EngineActionQueue, record, ACTION_RELEASE_RESERVE);
        else
            stored = PushAction(EngineActionQueue, record);
    }
    if (ActionWindow != NULL)
        PostMessage(ActionWindow, UM_RUN_NEXT_ACTION, 0, 0);
    return stored != NULL;
}

// Only started when a held modifier is no longer wanted: otherwise its
// expiry would change nothing, and every start and stop of a multimedia timer
// wakes the timer thread.
void StartModifierReleaseTimer()
{
    if (ModifierReleaseTimer != 0)
        ModifierKillTime = KillTimerEvent(ModifierReleaseTimer);
    ModifierReleaseTimer = StartTimerAfter(&ModifierKillTime, MODIFIER_RELEASE_MS);
}

void CancelModifierReleaseTimer()
{
    if (ModifierReleaseTimer != 0) {
        ModifierKillTime = KillTimerEvent(ModifierReleaseTimer);
        ModifierReleaseTimer = 0;
    }
}

void ApplyModifierState(int full)
{
    int released = 0;
    if (HeldModifiers == 0 && WantedModifiers != 0)
        NumLockGuard(1);
    if (full) {
        released = SendKeyCombination(HeldModifiers, 0, 0);
        SendKeyCombination(WantedModifiers, 0, 1);
    } else {
        released = SendKeyCombination(HeldModifiers & ~WantedModifiers, 0, 0);
        SendKeyCombination(WantedModifiers & ~HeldModifiers, 0, 1);
    }
    HeldModifiers = WantedModifiers;
    if (HeldModifiers == 0 && released > 0)
        NumLockGuard(0);
}

void ExecuteAction(const ActionRecord* record)
{
    int pressed = record->pressed != 0;
    if (record->kind == ACTION_KIND_KEY) {
        if ((record->modifiers & OPTION_PRESS_ONLY) && !pressed)
            return;
        if ((record->modifiers & OPTION_RELEASE_ONLY) && pressed)
            return;
    }
    CancelModifierReleaseTimer();
    BeginInputBatch();

    uint16_t mods = record->modifiers & MODIFIER_KEY_BITS;
    if (pressed) {
        if (record->exclusive && WantedModifiers != 0) {
            WantedModifiers = 0;
            ApplyModifierState(1);
        }
        WantedModifiers |= mods;
        ApplyModifierState(record->exclusive != 0);
    }

    switch (record->kind) {
    case ACTION_KIND_KEY:
        if (record->key != 0) {
            SendKeyCombination(0, (uint8_t)record->key, pressed);
            MarkKey((uint8_t)record->key, pressed);
        }
        break;
    case ACTION_KIND_WHEEL:
        if (record->key == 0)
            InjectWheel(+1);
        else if (record->key == 1)
            InjectWheel(-1);
        break;
    case ACTION_KIND_MOUSE_BUTTON:
        InjectMouseButton(record->key, pressed);
        if (record->key <= 4) {
            if (pressed)
                HeldButtons |= 1u << record->key;
            else
                HeldButtons &= ~(1u << record->key);
        }
        break;
    }

    if (!pressed) {
        WantedModifiers &= ~mods;
        if (record->exclusive)
            ApplyModifierState(1);
        else if (HeldModifiers & ~WantedModifiers)
            StartModifierReleaseTimer();
    }
    EndInputBatch();
}

void OnRunNextAction()
{
    if (RepeatTimer != 0) {
        RepeatKillTime = KillTimerEvent(RepeatTimer);
        RepeatTimer = 0;
    }
    // A repeating action ends whenever the next record comes, whichever
    // control it belongs to.
    if (Repeating) {
        CurrentAction.pressed = 0;
        ExecuteAction(&CurrentAction);
        Repeating = 0;
    }
    if (EngineActionQueue == NULL || !PopAction(EngineActionQueue, &CurrentAction))
        return;

    if (CurrentAction.pressed) {
        Repeating = 1;
        ExecuteAction(&CurrentAction);
        switch (CurrentAction.interval) {
        case 0:
        case REPEAT_INTERVAL_HOLD:
            Repeating = 0;
            break;
        case REPEAT_INTERVAL_SYSTEM:
            CurrentAction.interval = (uint16_t)KeyRepeatDelay;
            RepeatTimer = StartTimerAfter(&RepeatKillTime, KeyRepeatDelay * 10);
            break;
        default:
            RepeatTimer = StartTimerAfter(&RepeatKillTime, CurrentAction.interval * 10u);
            break;
        }
    } else {
        RepeatKillTime = timeGetTime();
        RepeatTimer = 0;
        Repeating = 0;
        ExecuteAction(&CurrentAction);
    }
}

void OnTimerFired(UINT timerId, DWORD firedAt)
{
    if (timerId == 0)
        return;
    if (timerId == RepeatTimer && TickIsLater(firedAt, RepeatKillTime)) {
        RepeatTimer = 0;
        if (CurrentAction.repeatCount == 0)
            return;
        if (CurrentAction.repeatCount != REPEAT_COUNT_NONE)
            CurrentAction.repeatCount--;
        if (CurrentAction.exclusive && CurrentAction.pressed) {
            CurrentAction.pressed = 0;
            ExecuteAction(&CurrentAction);
            CurrentAction.pressed = 1;
        }
        ExecuteAction(&CurrentAction);
        RepeatTimer = StartTimerAfter(&RepeatKillTime, CurrentAction.interval * 10u);
    } else if (timerId == ModifierReleaseTimer && TickIsLater(firedAt, ModifierKillTime)) {
        ModifierReleaseTimer = 0;
        BeginInputBatch();
        ApplyModifierState(0);
        EndInputBatch();
    }
}

void ReleaseHeldInput()
{
    if (RepeatTimer != 0) {
        RepeatKillTime = KillTimerEvent(RepeatTimer);
        RepeatTimer = 0;
    }
    Repeating = 0;
    CancelModifierReleaseTimer();
    BeginInputBatch();
    for (int vk = 1; vk < 256; vk++) {
        if (HeldKeys[vk / 32] & (1u << (vk % 32))) {
            SendKeyCombination(0, (uint8_t)vk, 0);
            MarkKey((uint8_t)vk, 0);
        }
    }
    for (int button = 0; button <= 4; button++) {
        if (HeldButtons & (1u << button))
            InjectMouseButton(button, 0);
    }
    HeldButtons = 0;
    WantedModifiers = 0;
    ApplyModifierState(1);
    EndInputBatch();
}
