// The action engine: the configured controller's events become host time
// moves, scrubbing, playback, key chords and commands.  Only the device
// thread runs it; it calls the host through the attached device part.
#ifndef KESTRIN_SONAR_ACTION_ENGINE_H
#define KESTRIN_SONAR_ACTION_ENGINE_H

#include <windows.h>
#include <stdint.h>

#include "kestrin_sdk.h"

class CFooSurface;

// 1 when attached, 0 when a part is attached already.  Reads the current
// time (format 3) of the selected marker.
int AttachSurface(CFooSurface* part);
// Detaches part when it is the attached one: no host call goes to it
// afterwards (a call under way keeps its own reference to the host).
void DetachSurface(CFooSurface* part);

void DispatchDeviceEvent(const KestrinEvent& event);
void OnJogStep(int direction);
// The repeat delay in milliseconds, 0 for none.
int OnRingPosition(int code);
void OnButton(int index, int pressed);
int LastRingPosition();

// The device window's UM_TIMER_FIRED: a tick of the current repeat timer
// repeats the ring's move and arms the next one.
void OnRepeatTimer(UINT timerId);
// Kills the pending repeat timer, if any (end of a cycle, end of the thread).
void KillRepeatTimer();

// The millisecond tick count of jog steps (GetTickCount unless a test sets
// one); null restores GetTickCount.
typedef DWORD (*TickSource)();
void SetTickSource(TickSource source);

// Inspection for tests.
int CurrentWheelMode();
int CurrentJogUnit();
int CurrentTimeMarker();
int CurrentRepeatTimer();

#endif
