// The action engine.
#include "action_engine.h"

#include <stdlib.h>
#include <string.h>

#include "actions.h"
#include "config.h"
#include "host_interfaces.h"
#include "surface.h"

namespace {

// Guards the attached part against its detach; made when the library is
// loaded, before any thread can take it.
struct EngineLockHolder {
    CRITICAL_SECTION section;
    EngineLockHolder()  { InitializeCriticalSection(&section); }
    ~EngineLockHolder() { DeleteCriticalSection(&section); }
} EngineLockObject;

CRITICAL_SECTION* EngineLock()
{
    return &EngineLockObject.section;
}

CFooSurface* Attached = nullptr;
int WheelMode = 0;
int WheelUsed = 0;
int RememberedPlay = 0;
DWORD LastJogTick = 0;
int JogUnit = 4;
int SavedJogUnit = 4;
int LastRing = 12;
int RepeatTimerId = -1;
int TimeMarkerIndex = 0;
int SavedMarker = 0;
HostTime CurrentTime = {3, {}, {}};
HostTime SavedTime = {};
TickSource Ticks = nullptr;

enum {
    KEY_LEFT = 0x25, KEY_UP = 0x26, KEY_RIGHT = 0x27, KEY_DOWN = 0x28,
    KEY_ADD = 0x6B, KEY_SUBTRACT = 0x6D,
    RING_CENTER = 12, RING_FIRST = 4, RING_LAST = 20
};

struct JogSpeed { DWORD interval; int steps; double scrub; };
const JogSpeed JogSpeeds[] = {{20, 10, 0.022}, {50, 6, 0.04}, {100, 3, 0.06}, {200, 1, 0.08}, {0xFFFFFFFF, 1, 0.1}};

struct RingMove { int amount; int delay; double scrub; };
const RingMove RingMoves[RING_LAST - RING_FIRST + 1] = {
    {-10, 50, -0.21}, {-15, 50, -0.21}, {-10, 125, -0.16}, {-4, 125, -0.14}, {-1, 125, -0.12},
    {-1, 150, -0.10}, {-1, 175, -0.08}, {-1, 200, -0.04}, {0, 0, 0},
    {1, 200, 0.04}, {1, 175, 0.08}, {1, 150, 0.10}, {1, 125, 0.12}, {4, 125, 0.14},
    {10, 125, 0.16}, {15, 50, 0.21}, {10, 50, 0.21},
};

// The host format each jog unit selects.
const uint32_t UnitFormats[9] = {2, 1, 3, 4, 5, 5, 1, 1, 1};

// The attached part's interface with a reference of the caller's own, taken
// under the lock that DetachSurface takes: after a detach no call starts,
// and one under way holds its own count.
template <class T>
T* Take(T* (CFooSurface::*get)())
{
    EnterCriticalSection(EngineLock());
    T* held = Attached ? (Attached->*get)() : nullptr;
    LeaveCriticalSection(EngineLock());
    return held;
}

HostTransport* Transport() { return Take(&CFooSurface::Transport); }
HostCommands* Commands()   { return Take(&CFooSurface::Commands); }
HostKeyboard* Keyboard()   { return Take(&CFooSurface::Keyboard); }

int TransportState(int state)
{
    HostTransport* transport = Transport();
    if (!transport)
        return 0;
    int value = 0;
    transport->GetTransportState(state, &value);
    transport->Release();
    return value != 0;
}

void SetTransportState(int state, int value)
{
    if (HostTransport* transport = Transport()) {
        transport->SetTransportState(state, value);
        transport->Release();
    }
}

int IsPlaying()   { return TransportState(TRANSPORT_PLAY); }
int IsScrubbing() { return TransportState(TRANSPORT_SCRUB); }
void SetPlaying(int value)   { SetTransportState(TRANSPORT_PLAY, value); }
void SetScrubbing(int value) { SetTransportState(TRANSPORT_SCRUB, value); }

void GetTime(int which, HostTime* time)
{
    if (HostTransport* transport = Transport()) {
        transport->GetTime(which, time);
        transport->Release();
    }
}

void SetTime(int which, HostTime* time)
{
    if (HostTransport* transport = Transport()) {
        transport->SetTime(which, time);
        transport->Release();
    }
}

void SendKey(int vk, int action)
{
    if (HostKeyboard* keyboard = Keyboard()) {
        keyboard->SendKey(vk, action);
        keyboard->Release();
    }
}

void SendKeyValue(int value)
{
    if (HostKeyboard* keyboard = Keyboard()) {
        keyboard->SendKeyValue(value);
        keyboard->Release();
    }
}

void SendKeyAmount(int amount)
{
    if (HostKeyboard* keyboard = Keyboard()) {
        keyboard->SendKeyAmount(amount);
        keyboard->Release();
    }
}

void RunHostCommand(int id)
{
    if (HostCommands* commands = Commands()) {
        commands->RunCommand(id);
        commands->Release();
    }
}

DWORD TickNow()
{
    return Ticks ? Ticks() : GetTickCount();
}

void SetTimeFormat(uint32_t format)
{
    if (CurrentTime.format == format)
        return;
    CurrentTime.format = format;
    GetTime(TimeMarkerIndex, &CurrentTime);
    SetTime(TimeMarkerIndex, &CurrentTime);
}

template <class T>
void Change(HostTime& time, size_t offset, T delta, bool forward)
{
    T value;
    memcpy(&value, time.value + offset, sizeof value);
    value = forward ? (T)(value + delta) : (T)(value - delta);
    memcpy(time.value + offset, &value, sizeof value);
}

// A unit outside 0 to 8 (a file may hold any number) moves nothing.
void NudgeTime(int unit, uint32_t n, bool forward)
{
    if (unit < 0 || unit > 8)
        return;
    SetTimeFormat(UnitFormats[unit]);
    HostTime work = {};
    work.format = CurrentTime.format;
    GetTime(TimeMarkerIndex, &work);
    switch (unit) {
    case 0: case 3: Change<uint64_t>(work, 0, n, forward); break;
    case 1: Change<double>(work, 0, (double)n, forward); break;
    case 2: Change<uint32_t>(work, 0, n, forward); break;
    case 4: Change<uint16_t>(work, 4, (uint16_t)n, forward); break;
    case 5: Change<uint32_t>(work, 0, (uint32_t)(int32_t)(int16_t)n, forward); break;
    case 6: Change<double>(work, 0, n / 10.0, forward); break;
    case 7: Change<double>(work, 0, n / 100.0, forward); break;
    case 8: Change<double>(work, 0, n / 1000.0, forward); break;
    }
    CurrentTime = work;
    SetTime(TimeMarkerIndex, &CurrentTime);
}

void NudgeSeconds(double seconds)
{
    HostTime work = {};
    work.format = 1;
    GetTime(TimeMarkerIndex, &work);
    Change<double>(work, 0, seconds, true);
    SetTime(TimeMarkerIndex, &work);
    GetTime(TimeMarkerIndex, &CurrentTime);
}

void SaveRestoreNowTime(int save)
{
    SavedTime.format = CurrentTime.format;
    if (save)
        GetTime(TimeMarkerIndex, &SavedTime);
    else
        SetTime(TimeMarkerIndex, &SavedTime);
}

void SelectTimeMarker(int which)
{
    TimeMarkerIndex = which;
    GetTime(which, &CurrentTime);
}

void PushPopTimeMarker(int push)
{
    if (push)
        SavedMarker = TimeMarkerIndex;
    else
        SelectTimeMarker(SavedMarker);
}

void SendKeyChord(uint16_t mask, uint8_t vk, int down)
{
    if (mask == 0 && vk == 0)
        return;
    static const struct { uint16_t bit; int key; } modifiers[] = {
        {CHORD_SHIFT, VK_SHIFT}, {CHORD_CONTROL, VK_CONTROL}, {CHORD_ALT, VK_MENU},
        {CHORD_WINDOWS, VK_LWIN}, {CHORD_APPLICATIONS, VK_APPS}};
    int action = down ? 1 : 2;
    if (!down && vk != 0)
        SendKey(vk, action);
    for (const auto& modifier : modifiers)
        if (mask & modifier.bit)
            SendKey(modifier.key, action);
    if (down && vk != 0)
        SendKey(vk, action);
}

// A key of a wheel mode or a plain record: down and up at once.
void TapKey(uint16_t mask, uint8_t vk)
{
    SendKeyChord(mask, vk, 1);
    SendKeyChord(mask, vk, 0);
}

void ScrubFirstUse()
{
    if (WheelUsed)
        return;
    SaveRestoreNowTime(1);
    SetScrubbing(1);
    SaveRestoreNowTime(0);
    WheelUsed = 1;
}

// The key of actions 17, 20 and 21 for a direction (forward or back): in
// the wheel mode of 20 Down and Up, in a plain record Right and Left.
void DirectionKey(int action, bool forward, bool wheelMode)
{
    switch (action) {
    case ACT_CTRL_ARROWS:
        TapKey(CHORD_CONTROL, forward ? KEY_RIGHT : KEY_LEFT);
        break;
    case ACT_ARROWS:
        if (wheelMode)
            TapKey(0, forward ? KEY_DOWN : KEY_UP);
        else
            TapKey(0, forward ? KEY_RIGHT : KEY_LEFT);
        break;
    case ACT_PLUS_MINUS:
        TapKey(0, forward ? KEY_ADD : KEY_SUBTRACT);
        break;
    }
}

bool IsWheelModeAction(int action)
{
    return action == ACT_SCRUB || action == ACT_KEYBOARD_AMOUNT || action == ACT_CTRL_ARROWS
        || action == ACT_KEYBOARD_DIRECTION || action == ACT_ARROWS || action == ACT_PLUS_MINUS;
}

void ArmRepeatTimer(int delay)
{
    // One repeat at a time: the older one's tick would be ignored anyway.
    KillRepeatTimer();
    UINT id = StartOneShotTimer((UINT)delay);
    RepeatTimerId = id != 0 ? (int)id : -1;
}

void TapCheck(int index)
{
    if (!WheelUsed && index + TAP_ALTERNATE_OFFSET < BUTTON_RECORD_COUNT) {
        OnButton(index + TAP_ALTERNATE_OFFSET, 1);
        OnButton(index + TAP_ALTERNATE_OFFSET, 0);
    }
    WheelUsed = 0;
}

bool HostIsInFront()
{
    HWND front = GetForegroundWindow();
    DWORD process = 0;
    if (front)
        GetWindowThreadProcessId(front, &process);
    return process == GetCurrentProcessId();
}

}  // namespace

int AttachSurface(CFooSurface* part)
{
    EnterCriticalSection(EngineLock());
    bool taken = Attached != nullptr;
    if (!taken)
        Attached = part;
    LeaveCriticalSection(EngineLock());
    if (taken)
        return 0;
    CurrentTime.format = 3;
    GetTime(TimeMarkerIndex, &CurrentTime);
    return 1;
}

void DetachSurface(CFooSurface* part)
{
    EnterCriticalSection(EngineLock());
    if (Attached == part)
        Attached = nullptr;
    LeaveCriticalSection(EngineLock());
}

void DispatchDeviceEvent(const KestrinEvent& event)
{
    uint16_t nType = 0, nDeviceNumber = 0;
    ConfiguredPair(&nType, &nDeviceNumber);
    if (event.nType != nType || event.nDeviceNumber != nDeviceNumber)
        return;
    int code = (int)event.event;
    if (code == 0 || code == 1) {
        if (event.status == 1)
            OnJogStep(code);
    } else if (code >= 4 && code <= 57) {
        if (event.status == 1) {
            int delay = OnRingPosition(code);
            if (delay != 0)
                ArmRepeatTimer(delay);
            else if (code >= RING_FIRST && code <= RING_LAST)
                KillRepeatTimer();   // back at rest: the repeat ends here
        }
    } else if (code >= 60 && code <= 75) {
        OnButton(code, event.status);
    }
}

void OnJogStep(int direction)
{
    DWORD now = TickNow();
    DWORD interval = now - LastJogTick;
    LastJogTick = now;
    const JogSpeed* speed = &JogSpeeds[4];
    for (int i = 0; i < 4; ++i)
        if (interval <= JogSpeeds[i].interval) {
            speed = &JogSpeeds[i];
            break;
        }
    bool forward = direction == 1;
    switch (WheelMode) {
    case 0:
        NudgeTime(JogUnit, (uint32_t)speed->steps, forward);
        break;
    case ACT_SCRUB:
        ScrubFirstUse();
        NudgeSeconds(forward ? speed->scrub : -speed->scrub);
        break;
    case ACT_KEYBOARD_AMOUNT:
        WheelUsed = 1;
        SendKeyAmount(forward ? speed->steps : -speed->steps);
        break;
    case ACT_KEYBOARD_DIRECTION:
        WheelUsed = 1;
        SendKeyValue(forward ? 0 : 1);
        break;
    case ACT_CTRL_ARROWS:
    case ACT_ARROWS:
    case ACT_PLUS_MINUS:
        WheelUsed = 1;
        DirectionKey(WheelMode, forward, true);
        break;
    }
}

int OnRingPosition(int code)
{
    if (WheelMode == 0) {
        if (code == 31 || code == 49) {
            SetPlaying(RememberedPlay);
        } else if (code == 32 || code == 50) {
            if (IsPlaying()) {
                RememberedPlay = 1;
                SetPlaying(0);
            } else {
                RememberedPlay = 0;
            }
        }
    }
    if (code < RING_FIRST || code > RING_LAST)
        return 0;
    const RingMove& move = RingMoves[code - RING_FIRST];
    int a = move.amount;
    switch (WheelMode) {
    case 0:
        NudgeTime(JogUnit, (uint32_t)abs(a), a >= 0);
        break;
    case ACT_SCRUB:
        ScrubFirstUse();
        NudgeSeconds(move.scrub);
        LastRing = code;
        return 200;
    case ACT_KEYBOARD_AMOUNT:
        WheelUsed = 1;
        SendKeyAmount(a);
        break;
    case ACT_KEYBOARD_DIRECTION:
        WheelUsed = 1;
        if (a != 0)
            SendKeyValue(a > 0 ? 0 : 1);
        break;
    case ACT_CTRL_ARROWS:
    case ACT_ARROWS:
    case ACT_PLUS_MINUS:
        WheelUsed = 1;
        if (a != 0)
            DirectionKey(WheelMode, a > 0, true);
        break;
    }
    LastRing = code;
    return move.delay;
}

void OnButton(int index, int pressed)
{
    if (index < 0 || index >= BUTTON_RECORD_COUNT)
        return;
    if (index >= 80)
        ClearHoldFlag(index);
    ButtonRecord record;
    if (!CopyButtonRecord(index, &record))
        return;
    bool hold = record.hold != 0 && index < 80;
    int action = record.action;
    int parameter = record.parameter;

    if (hold && IsWheelModeAction(action)) {
        if (pressed) {
            WheelMode = action;
        } else if (action == ACT_SCRUB) {
            SetScrubbing(0);
            WheelMode = 0;
            TapCheck(index);
        } else {
            TapCheck(index);
            WheelMode = 0;
        }
        return;
    }
    if (!pressed) {
        if (action == ACT_KEY_CHORD)
            SendKeyChord(ChordMask(parameter), ChordKey(parameter), 0);
        else if (hold && action == ACT_JOG_UNIT)
            JogUnit = SavedJogUnit;
        else if (hold && action == ACT_TIME_MARKER)
            PushPopTimeMarker(0);
        return;
    }
    switch (action) {
    case ACT_KEY_CHORD:
        SendKeyChord(ChordMask(parameter), ChordKey(parameter), 1);
        break;
    case ACT_TOGGLE_PLAY:
        SaveRestoreNowTime(1);
        SetPlaying(IsPlaying() ? 0 : 1);
        SaveRestoreNowTime(0);
        break;
    case ACT_SCRUB:
        SaveRestoreNowTime(1);
        SetScrubbing(IsScrubbing() ? 0 : 1);
        SaveRestoreNowTime(0);
        break;
    case ACT_JOG_UNIT:
        SavedJogUnit = JogUnit;
        JogUnit = parameter;
        break;
    case ACT_TIME_MARKER:
        PushPopTimeMarker(1);
        SelectTimeMarker(parameter);
        break;
    case ACT_KEYBOARD_AMOUNT:
        SendKeyAmount(parameter);
        break;
    case ACT_KEYBOARD_VALUE:
    case ACT_KEYBOARD_DIRECTION:
        SendKeyValue(parameter);
        break;
    case ACT_HOST_COMMAND:
        RunHostCommand(parameter);
        break;
    case ACT_CTRL_ARROWS:
    case ACT_ARROWS:
    case ACT_PLUS_MINUS:
        if (parameter == 1 || parameter == -1)
            DirectionKey(action, parameter == 1, false);
        break;
    }
}

int LastRingPosition()
{
    return LastRing;
}

// While another program is in front the helper routes the controller
// elsewhere, so the ring's return to rest would never arrive: the repeat
// ends at once instead of moving the host for ever.
void OnRepeatTimer(UINT timerId)
{
    if (RepeatTimerId == -1 || timerId != (UINT)RepeatTimerId)
        return;
    RepeatTimerId = -1;
    if (!HostIsInFront()) {
        LastRing = RING_CENTER;
        return;
    }
    int delay = OnRingPosition(LastRingPosition());
    if (delay != 0)
        ArmRepeatTimer(delay);
}

void KillRepeatTimer()
{
    if (RepeatTimerId != -1)
        KillTimerEvent((UINT)RepeatTimerId);
    RepeatTimerId = -1;
}

void SetTickSource(TickSource source)
{
    Ticks = source;
}

int CurrentWheelMode()  { return WheelMode; }
int CurrentJogUnit()    { return JogUnit; }
int CurrentTimeMarker() { return TimeMarkerIndex; }
int CurrentRepeatTimer() { return RepeatTimerId; }
