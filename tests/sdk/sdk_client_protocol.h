// What the SDK test client program (built on KestrinSDK.dll) and the SDK tests
// share.  The program's command line is its window title; the test drives it
// with these registered messages and reads what it received from
// "sdkclient-log.txt" beside it, one line per notification:
//     <GetTickCount> <process id> notify <status> <event> <nType> <nDeviceNumber> <bytes 1-3 hex> <reply>
#ifndef KESTRIN_TESTS_SDK_CLIENT_PROTOCOL_H
#define KESTRIN_TESTS_SDK_CLIENT_PROTOCOL_H

#define SDK_CLIENT_CLASS        L"KestrinTestSdkClient"
#define SDK_CLIENT_LOG_FILE     L"sdkclient-log.txt"

// wParam nType, lParam nDeviceNumber; reply: the SDK result.  A second window
// of the program (wParam bit 16 set: use it) lets one process register two
// windows in turn.
#define SDK_CLIENT_REGISTER     L"KestrinTest.SdkClient.Register"
#define SDK_CLIENT_UNREGISTER   L"KestrinTest.SdkClient.Unregister"
#define SDK_CLIENT_USE_SECOND   0x10000
// wParam: what the program replies to notifications from now on.
#define SDK_CLIENT_SET_REPLY    L"KestrinTest.SdkClient.SetReply"
// Reply: the handle of the program's second window.
#define SDK_CLIENT_SECOND       L"KestrinTest.SdkClient.Second"
// Destroys the second window; its handle is still what the register and
// unregister commands pass (a client that unregisters after its window went).
#define SDK_CLIENT_DESTROY_SECOND L"KestrinTest.SdkClient.DestroySecond"

#endif
