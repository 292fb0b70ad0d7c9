// What the late-bound automation client program and the COM tests share.
// The program's command line is its window title; the test drives it with
// these registered messages and reads what its sinks received from
// "comclient-log.txt" beside it, one line per Invoke:
//     <tick> <process id> invoke <object> <dispid> <lcid> <flags> <args> <named> <vt>:<value> x args
// The arguments are logged in the order they arrived (the last one first).
#ifndef KESTRIN_TESTS_COM_CLIENT_PROTOCOL_H
#define KESTRIN_TESTS_COM_CLIENT_PROTOCOL_H

#define COM_CLIENT_CLASS    L"KestrinTestComClient"
#define COM_CLIENT_LOG_FILE L"comclient-log.txt"

// wParam 0: create by "VelmoraClient.KestrinInputControl", 1: by
// "VelmoraClient.KestrinInputControl.1"; the object's events are connected
// to a sink of its own.  Reply: the object's number (0, 1, ...) or -1.
#define COM_CLIENT_CREATE     L"KestrinTest.ComClient.Create"
// wParam: object number << 16 | method (1 Register, 2 Unregister, 4
// RegisterGlobal, found by name); lParam: nType << 16 | nDeviceNumber.
// Reply: the method's HRESULT.
#define COM_CLIENT_CALL       L"KestrinTest.ComClient.Call"
// wParam: object number.  Reply: the LastError property.
#define COM_CLIENT_LAST_ERROR L"KestrinTest.ComClient.LastError"
// wParam: milliseconds the sinks take over their next event.
#define COM_CLIENT_SLOW_SINK  L"KestrinTest.ComClient.SlowSink"
// Posted: the program ends at once with exit code wParam, releasing nothing.
#define COM_CLIENT_EXIT       L"KestrinTest.ComClient.Exit"

#define COM_CLIENT_REGISTER        1
#define COM_CLIENT_UNREGISTER      2
#define COM_CLIENT_REGISTER_GLOBAL 4

#endif
