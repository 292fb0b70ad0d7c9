// What the engine stand-in and the helper tests share: the files beside the
// stand-in, the options of its plan and the messages with which a test moves
// its devices.
//
// The stand-in is copied into a test folder as KestrinEngine.exe, so that the
// helper starts it as it starts the engine.  Each start reads line k of
// "standin-plan.txt" (k = the how-manieth start this is in that folder; a
// missing line means a healthy engine with no controller) and appends every
// message it gets to "standin-log.txt", one line each:
//     <GetTickCount> <process id> <event> <number> <number> [<text>]
#ifndef KESTRIN_TESTS_ENGINE_STANDIN_PROTOCOL_H
#define KESTRIN_TESTS_ENGINE_STANDIN_PROTOCOL_H

#define STANDIN_PLAN_FILE L"standin-plan.txt"
#define STANDIN_LOG_FILE  L"standin-log.txt"

// Plan options, blank-separated, in any order:
//   delay-window=MS     wait before making the engine window (slow start)
//   stall=MS            make the window, then wait before the message loop
//   hang-after=N        after answering N heartbeats, stop pumping messages
//   silent-after=N      after answering N heartbeats, keep pumping but answer none
//   quit-after=N        after answering N heartbeats, leave the message loop
//   devices=T:U,T:U     controllers connected from the start (type:unit)

// Events logged:
//   start     0 0 <command line>   process started (before any option)
//   window    <hwnd> 0             the engine window exists
//   loop      0 0                  the message loop begins
//   heartbeat 0 0                  UM_HEARTBEAT arrived (answered or not)
//   prefs     0 0                  UM_PREFS_CHANGED
//   select    <wParam> <lParam>    UM_SELECT_PREFERENCE
//   sdk       <client hwnd> <lParam>  "VLQ.Kestrin.SDK.Change.Current.Preference"
//   listreq   0 0                  UM_DEVICE_LIST_REQUEST (sent)
//   config    <wParam> <lParam>    UM_ENGINE_CONFIG
//   report    <wParam> <lParam>    "VLQ.Kestrin.Engine.Report.Request"; with
//             wParam REPORT_REQUEST_STOP the stand-in posts the request back to
//             the helper with wParam STANDIN_ECHO, which the helper passes on
//             again: once "report STANDIN_ECHO" is logged, each side has handled
//             everything the other posted before (a barrier for tests)
//   quitsent  0 0                  WM_QUIT sent to the window
//   end       <exit code> 0        the message loop ended

#define STANDIN_ECHO 0x5A

// Registered messages a test sends to the stand-in's window (wParam DeviceKey).
#define STANDIN_ARRIVE_MESSAGE  L"KestrinTest.StandIn.Arrive"
#define STANDIN_REMOVE_MESSAGE  L"KestrinTest.StandIn.Remove"

#endif
