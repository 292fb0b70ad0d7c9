// The Kestrin SDK: the application side of the device-event protocol.  A
// program registers one of its windows, or a callback, for one controller
// (nType, nDeviceNumber) with the Kestrin helper and then receives that
// controller's events as "VLQ.Kestrin.SDK.Notification" messages while the
// helper has handed the controller to it.
//
// KestrinSDK.dll exports the first four functions below under these plain
// names (C linkage, __cdecl).  The others are compiled into the programs that
// carry the client library themselves.
#ifndef KESTRIN_SDK_H
#define KESTRIN_SDK_H

#include <windows.h>
#include <stdint.h>

#include "kestrin_types.h"

#define KESTRIN_SDK_CALL __cdecl

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
// One decoded notification.
typedef struct KestrinEvent {
    uint8_t  status;          // 1 pressed (a ring position entered), 0 released
    uint8_t  unused[3];       // not written by Kestrin_Decode_Msg
    uint32_t event;           // the ControlCode
    uint16_t nType;
    uint16_t nDeviceNumber;
} KestrinEvent;
#pragma pack(pop)

// Called on the thread that made the first callback registration, inside the
// engine's send of the notification; its result is not used.
typedef void (KESTRIN_SDK_CALL *KestrinEventCallback)(int32_t event, int32_t status,
                                                      uint16_t nType, uint16_t nDeviceNumber);

// ---- the public contract (exports of KestrinSDK.dll) ----
int  KESTRIN_SDK_CALL Kestrin_Register_Window(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Unregister_Window(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Decode_Msg(KestrinEvent* record, LPARAM lParam, WPARAM wParam);
UINT KESTRIN_SDK_CALL Kestrin_Notification_Msg(void);

// ---- the rest of the client ----
int  KESTRIN_SDK_CALL Kestrin_Register_Window_Global(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Register_Callback(KestrinEventCallback callback, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Register_Callback_Global(KestrinEventCallback callback, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Unregister_Callback(uint16_t nType, uint16_t nDeviceNumber);
// Posts away every registration this process recorded and destroys the
// receiver window; for the unloading of the library that carries the client.
int  KESTRIN_SDK_CALL Kestrin_Unregister_All(void);
// The receiver window while it exists, else null.  Its window procedure lives
// in the library that carries the client, which must stay loaded meanwhile.
HWND KESTRIN_SDK_CALL Kestrin_Receiver_Window(void);

// The raw exchange with the helper window.
int  KESTRIN_SDK_CALL Kestrin_Helper_Register(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Helper_Register_Global(HWND window, uint16_t nType, uint16_t nDeviceNumber);
int  KESTRIN_SDK_CALL Kestrin_Helper_Unregister(HWND window, uint16_t nType, uint16_t nDeviceNumber);
// SDK_BAD_ARGUMENT or SDK_NO_HELPER, else 1 when the post succeeded, 0 when not.
int  KESTRIN_SDK_CALL Kestrin_Helper_Unregister_Posted(HWND window, uint16_t nType, uint16_t nDeviceNumber);

LRESULT CALLBACK ReceiverWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(KestrinEvent) == 12, "KestrinEvent size");
static_assert(offsetof(KestrinEvent, event) == 4, "KestrinEvent event");
static_assert(offsetof(KestrinEvent, nType) == 8, "KestrinEvent type");
static_assert(offsetof(KestrinEvent, nDeviceNumber) == 10, "KestrinEvent unit");
#endif

#endif
