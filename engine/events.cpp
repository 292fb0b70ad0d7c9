// Control events: runs on the reader threads, the dispatch with EngineLock
// held (Sleep between taps included), so that a reload or a selection never
// changes the record under a report.
#include "events.h"
#include "actions.h"
#include "devices.h"
#include "engine.h"
#include "messages.h"
#include "notify.h"
#include "preferences.h"
#include <string.h>

// Presses the queue refused, by slot and code: their releases are not queued
// either, so that a full queue's room for releases is kept for releases whose
// presses did get through.  Touched with EngineLock held.
static uint8_t PressRefused[DEVICE_TABLE_SLOTS][CONTROL_COUNT];

// Codes whose press queued an action that lasts until the release (a held or
// repeating key, held modifiers, a held mouse button, the modifiers of a held
// wheel), by slot.  Their release is owed whatever has happened meanwhile, so
// their entries in the slot's copy outlive a new selection's record, and
// their release is queued even for a device now handed to a client, for a
// report a subscriber handled and while no preferences are loaded.  Set at
// such a press, cleared at the release or at the code's next press.
// EngineLock held.
static uint8_t HeldActive[DEVICE_TABLE_SLOTS][CONTROL_COUNT];

void PackHelperActionParams(uint16_t nType, uint16_t nDeviceNumber, uint32_t selection,
                            uint16_t code, WPARAM* wParam, LPARAM* lParam)
{
    *wParam = (WPARAM)MakeDeviceKey(nType, nDeviceNumber);
    *lParam = MakeHelperActionParam((uint16_t)selection, code);
}

static void FillAction(ActionRecord* action, uint8_t kind, uint16_t key,
                       const CompactControlRecord* control, int pressed,
                       uint8_t repeatCount, uint16_t interval)
{
    memset(action, 0, sizeof(*action));
    action->kind = kind;
    action->key = key;
    action->modifiers = control->modifiers;
    action->exclusive = control->exclusive != 0;
    action->pressed = pressed ? 1 : 0;
    action->repeatCount = repeatCount;
    action->interval = interval;
}

// A press and a release that belong together across two reports (held
// records): a release whose press was refused stays unqueued.
static void QueueHeld(int slot, uint16_t code, ActionRecord* action)
{
    HeldActive[slot][code] = action->pressed ? 1 : 0;
    if (action->pressed) {
        PressRefused[slot][code] = QueueAction(action) ? 0 : 1;
    } else if (PressRefused[slot][code]) {
        PressRefused[slot][code] = 0;
    } else {
        QueueAction(action);
    }
}

// One tap of a key or mouse button: down and up, spaced so that the receiving
// program sees two separate events.
static void QueueTap(ActionRecord* action)
{
    Sleep(TAP_DELAY_MS);
    action->pressed = 1;
    int stored = QueueAction(action);
    Sleep(TAP_DELAY_MS);
    action->pressed = 0;
    if (stored)
        QueueAction(action);
}

// A held wheel (a notch at the press and one at the release) holds nothing
// down but its modifier keys: only they are owed when its release is made
// for its mark alone, and without them nothing is.
static void QueueHeldWheel(int slot, uint16_t code, ActionRecord* action, int markOnly)
{
    uint16_t mods = action->modifiers & MODIFIER_KEY_BITS;
    if (markOnly) {
        action->kind = ACTION_KIND_KEY;
        action->key = 0;
        action->modifiers = mods;
    }
    QueueHeld(slot, code, action);
    if (mods == 0)
        HeldActive[slot][code] = 0;
}

// Kinds with the count rule: taps, or press at the press and release at the
// release when the record has an interval.  markOnly: a release made only
// because the control is marked held.
static void QueueByCountRule(int slot, uint16_t code, uint8_t kind, uint16_t key,
                             const CompactControlRecord* control, int pressed, int markOnly)
{
    uint8_t count = control->repeatCount;
    int taps = (count >= 2 && count <= 19) ? count : 0;
    ActionRecord action;

    if (taps == 0 && control->repeatInterval != 0) {
        FillAction(&action, kind, key, control, pressed, REPEAT_COUNT_NONE, control->repeatInterval);
        if (kind == ACTION_KIND_WHEEL && control->repeatInterval == REPEAT_INTERVAL_HOLD)
            QueueHeldWheel(slot, code, &action, markOnly);
        else
            QueueHeld(slot, code, &action);
        return;
    }
    if (!pressed)
        return;
    if (taps == 0)
        taps = 1;

    FillAction(&action, kind, key, control, 1, REPEAT_COUNT_NONE, 0);
    if (kind != ACTION_KIND_WHEEL) {
        for (int i = 0; i < taps; i++)
            QueueTap(&action);
        return;
    }

    // Every executed wheel record is one notch, so wheel taps queue presses
    // only; their modifiers are then let go like a released key's (500 ms
    // later, or at once when exclusive) by a modifiers-only release.
    int stored = 0;
    for (int i = 0; i < taps; i++)
        stored |= QueueAction(&action);
    if (stored && (control->modifiers & MODIFIER_KEY_BITS) != 0) {
        ActionRecord release;
        FillAction(&release, ACTION_KIND_KEY, 0, control, 0, REPEAT_COUNT_NONE, 0);
        release.modifiers = control->modifiers & MODIFIER_KEY_BITS;
        QueueAction(&release);
    }
}

// The slot's copy of its record: a press refreshes it (the whole record after
// a selection, else this code's control record); a release acts on the copy
// as it stands, that is on the record that was in force at its press.  The
// entries of controls still held keep their press's record, for their
// release.
static void RefreshSlotCopy(int slotIndex, uint16_t code)
{
    DeviceSlot* slot = &DeviceTable[slotIndex];
    const CompactAppRecord* selected = GetLoadedPreference(slot->selection);
    if (!slot->copyValid) {
        CompactAppRecord fresh;
        if (selected != NULL)
            memcpy(&fresh, selected, sizeof(fresh));
        else
            memset(&fresh, 0, sizeof(fresh));
        for (int c = 0; c < CONTROL_COUNT; c++)
            if (HeldActive[slotIndex][c])
                fresh.controls[c] = slot->record.controls[c];
        memcpy(&slot->record, &fresh, sizeof(slot->record));
        slot->copyValid = 1;
    } else if (selected != NULL) {
        slot->record.controls[code] = selected->controls[code];
    } else {
        memset(&slot->record.controls[code], 0, sizeof(slot->record.controls[code]));
    }
}

// What the code's entry in the slot's copy asks for.  markOnly: the release
// of a control marked held, made for its mark alone.
static void RunControlRecord(int slotIndex, uint16_t code, int pressed, int markOnly)
{
    DeviceSlot* slot = &DeviceTable[slotIndex];
    const CompactControlRecord* control = &slot->record.controls[code];
    ActionRecord action;
    switch (control->ActionType) {
    case ACTION_MACRO:
    case ACTION_RESERVED_HELPER:
    case ACTION_CYCLE_PREFERENCE:
        if (pressed) {
            WPARAM wParam;
            LPARAM lParam;
            PackHelperActionParams(slot->nType, slot->nDeviceNumber, slot->selection, code,
                                   &wParam, &lParam);
            HWND helper = HelperWindow;
            if (helper != NULL)
                PostMessage(helper, UM_HELPER_ACTION, wParam, lParam);
        }
        break;
    case ACTION_KEY_SYSTEM_REPEAT:
        FillAction(&action, ACTION_KIND_KEY, control->key, control, pressed,
                   REPEAT_COUNT_NONE, (uint16_t)KeyRepeatInterval);
        QueueHeld(slotIndex, code, &action);
        break;
    case ACTION_KEY:
        QueueByCountRule(slotIndex, code, ACTION_KIND_KEY, control->key, control, pressed, markOnly);
        break;
    case ACTION_MODIFIERS:
        FillAction(&action, ACTION_KIND_KEY, 0, control, pressed, REPEAT_COUNT_NONE, 0);
        QueueHeld(slotIndex, code, &action);
        break;
    case ACTION_MOUSE_BUTTON:
        QueueByCountRule(slotIndex, code, ACTION_KIND_MOUSE_BUTTON, control->key, control, pressed,
                         markOnly);
        break;
    case ACTION_WHEEL:
        QueueByCountRule(slotIndex, code, ACTION_KIND_WHEEL, control->key, control, pressed, markOnly);
        break;
    case ACTION_WHEEL_UP_LEGACY:
        QueueByCountRule(slotIndex, code, ACTION_KIND_WHEEL, 0, control, pressed, markOnly);
        break;
    case ACTION_WHEEL_DOWN_LEGACY:
        QueueByCountRule(slotIndex, code, ACTION_KIND_WHEEL, 1, control, pressed, markOnly);
        break;
    default:
        break;
    }
}

// An event of a report whose control events do not run (a subscriber handled
// it, or no preferences are loaded), or of a device handed to a client: only
// the release of a control marked held acts, queuing its action's release
// from the record of its press, so that no key stays down system-wide.
static void DispatchMarkedRelease(int slotIndex, uint16_t code, int pressed)
{
    if (slotIndex < 0 || slotIndex >= DEVICE_TABLE_SLOTS || code >= CONTROL_COUNT)
        return;
    if (!pressed && HeldActive[slotIndex][code])
        RunControlRecord(slotIndex, code, 0, 1);
}

void DispatchControlEvent(int slotIndex, uint16_t code, int pressed)
{
    if (slotIndex < 0 || slotIndex >= DEVICE_TABLE_SLOTS || code >= CONTROL_COUNT)
        return;
    DeviceSlot* slot = &DeviceTable[slotIndex];
    if (pressed) {
        HeldActive[slotIndex][code] = 0;
        RefreshSlotCopy(slotIndex, code);
    }

    // A device handed to a client runs no actions, except the release of a
    // control held down since before the hand-over: that key or button
    // still goes up (and its repeat ends), before the client hears of it.
    if (slot->selection == PREF_SDK) {
        DispatchMarkedRelease(slotIndex, code, pressed);
        NotifySdkClient(slot->nDeviceNumber, slot->nType, code, pressed);
        return;
    }
    RunControlRecord(slotIndex, code, pressed, 0);
}

typedef void (*EventDispatcher)(int slot, uint16_t code, int pressed);

// One press-and-release pulse of a code (jog steps, ring steps).
static void DispatchPulse(EventDispatcher dispatch, int slot, uint16_t code)
{
    dispatch(slot, code, 1);
    dispatch(slot, code, 0);
}

// The events of one report, in order, each given to `dispatch`.
static void DiffStates(const DeviceState* newState, const DeviceState* previous, int slot,
                       EventDispatcher dispatch)
{
    uint16_t changed = newState->buttons ^ previous->buttons;
    for (int b = 0; b < 15; b++) {
        if (changed & (1u << b))
            dispatch(slot, (uint16_t)(CONTROL_BUTTON_BASE + b), (newState->buttons >> b) & 1);
    }

    // The jog counts only while the ring rests, and one step per report
    // whatever the distance.
    if (newState->ring == 0) {
        int8_t d = (int8_t)(uint8_t)(newState->jog - previous->jog);
        if (d > 0)
            DispatchPulse(dispatch, slot, CONTROL_JOG_FORWARD);
        else if (d < 0)
            DispatchPulse(dispatch, slot, CONTROL_JOG_BACK);
    }

    // The ring walks one position at a time, leaving each position with a
    // step pulse before entering the next.
    int e = previous->ring;
    int target = newState->ring;
    while (e != target) {
        int next = e < target ? e + 1 : e - 1;
        dispatch(slot, (uint16_t)(CONTROL_RING_CENTER + e), 0);
        if (next > e)
            DispatchPulse(dispatch, slot, (uint16_t)(CONTROL_RING_UP_BASE + e));
        else
            DispatchPulse(dispatch, slot, (uint16_t)(CONTROL_RING_DOWN_BASE - e));
        dispatch(slot, (uint16_t)(CONTROL_RING_CENTER + next), 1);
        e = next;
    }
}

void DiffDeviceStates(const DeviceState* newState, const DeviceState* previous, int slot)
{
    DiffStates(newState, previous, slot, DispatchControlEvent);
}

void ProcessDeviceState(ReaderContext* context, const DeviceState* newState, const DeviceState* previous)
{
    int slot = context->slot;
    if (slot < 0 || slot >= DEVICE_TABLE_SLOTS)
        return;
    int handled = SendReport(newState, previous, DeviceTable[slot].nDeviceNumber,
                             DeviceTable[slot].nType) == KESTRIN_NOTIFY_HANDLED;

    // A report the subscriber handled, or one while no preferences are
    // loaded (a reload failed in its records), has no control events; only
    // what was held down before goes up.
    EnterCriticalSection(&EngineLock);
    if (EnginePrefsLoaded && !handled)
        DiffDeviceStates(newState, previous, slot);
    else
        DiffStates(newState, previous, slot, DispatchMarkedRelease);
    LeaveCriticalSection(&EngineLock);
}
