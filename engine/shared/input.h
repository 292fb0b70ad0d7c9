// The keys and mouse input that the engine and the helper's macro playback
// both inject: actions_send.cpp (the one function every injected event goes
// through) and actions_input.cpp.  What the helper includes of the engine.
#ifndef KESTRIN_INPUT_H
#define KESTRIN_INPUT_H

#include <windows.h>
#include <stdint.h>

#include "prefs.h"

// The modifier bits of a control record's modifier and option word that are
// keys (MODIFIER_* of prefs.h; the OPTION_* bits are not).
#define MODIFIER_KEY_BITS       (MODIFIER_SHIFT | MODIFIER_APPLICATION | MODIFIER_CTRL | \
                                 MODIFIER_ALT | MODIFIER_WINDOWS)

// ---- the one injection seam (actions_send.cpp) ----
UINT SendInputEvents(UINT count, INPUT* inputs);

// ---- keys and mouse (actions_input.cpp) ----
// One key with its modifiers (MODIFIER_* bits) in one SendInput call; the
// number of events.
int  SendKeyCombination(uint16_t modifiers, uint8_t virtualKey, int down);
// Keeps NumLock off between begin and end, and gives its state back.
void NumLockGuard(int begin);
void InjectWheel(int notches);
void InjectMouseButton(int button, int down);
// Between these two, the functions above collect their events and send them
// in one SendInput call at the end (the engine thread: a key with the
// modifier changes before it).  Without a batch each call sends at once.
void BeginInputBatch();
void EndInputBatch();

#endif
