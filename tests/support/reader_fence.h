// Fences for tests that show that something did not happen: a later event
// that arrives only after everything before it was handled, in place of a
// quiet time.
//
// A controller's reader handles its reports one after the other, and sends
// each to the engine's report subscriber before it dispatches the report's
// control events: once the subscriber has a report, every report before it
// has queued its actions and posted its helper actions.  The engine thread
// handles what is posted to it in turn: once it has answered a message
// posted after those, it has run what they asked for.
#ifndef KESTRIN_TEST_READER_FENCE_H
#define KESTRIN_TEST_READER_FENCE_H

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ktestsupport.h"
#include "vcontroller.h"

namespace ktest {

// The bit of a report's buttons that no control reads.
const uint16_t kUnreadButtonBit = 0x8000;

// Sends the controller's state with the unread bit of *buttons toggled
// (*buttons keeps the new value) and waits until one of the subscribers has
// that report from the device sdkKey: the reader has then dispatched every
// report sent before it.  The index of the subscriber that has it, -1 when
// none had it by the deadline.
int ReaderTook(VirtualController* controller, int ring, uint8_t jog, uint16_t* buttons, uint32_t sdkKey,
               const std::vector<const MessageRecorder*>& subscribers, DWORD timeoutMs = 5000);

// The engine thread has handled everything posted to it before this call:
// its answer to a device-list request posted through the stand-in helper
// has come whole (answerLength messages: one per connected controller, one
// when none is), so that none of it is taken for a later answer.
bool EngineFence(StandInHelper& helper, size_t answerLength, DWORD timeoutMs = 5000);

// The same with the helper program itself in place of the stand-in: the
// engine has handled everything it was asked before this call, the
// selections the helper made on what it had been posted included (a device
// list of a new controller, a choice in its menu, a settings step).  The
// helper passes report subscriptions on to the engine in turn with its own
// posts, so a subscription posted to the helper comes into force in the
// engine only after them; reports with the unread bit toggled show when it
// has.  A subscriber sent straight to the engine first shows that the
// controller's reader has dispatched every report before and listed its
// controller, so that the helper had been posted what it selects on.  The
// engine is left without a subscriber.  Empty when the fence held, else
// what failed.
std::string FenceThroughHelper(HWND helperWindow, HWND engineWindow, VirtualController* controller, int ring,
                               uint8_t jog, uint16_t* buttons, uint32_t sdkKey);

}  // namespace ktest

#endif
