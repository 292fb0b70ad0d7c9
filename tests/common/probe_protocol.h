// What the probe programs and the tests agree on.
#ifndef KESTRIN_PROBE_PROTOCOL_H
#define KESTRIN_PROBE_PROTOCOL_H
#include <windows.h>

// Posted by the helper stand-in to the window named on its command line.
#define PROBE_MSG_READY         (WM_APP + 1)   // wParam its window, lParam its report Request number
#define PROBE_MSG_REQUEST_SEEN  (WM_APP + 2)   // the report Request's wParam and lParam

// The stand-in's reply to a report Request: this | wParam.
#define PROBE_REPLY_BASE 0x5A00

#endif
