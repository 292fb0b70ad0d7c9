// The window messages between the Kestrin programs: the private numbers, the
// registered names, their classification, and the packing of the parameters
// that cross.  Parameters are numbers and window handles only.
#ifndef KESTRIN_MESSAGES_H
#define KESTRIN_MESSAGES_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// ---- private messages ----
// The process's message-number table, filled by InitPrivateMessageNumbers
// (7001 to 7005, 7007, 7008); 0 until then.  Compare with IsRegisteredMessage
// so that a number still 0 never matches.
extern UINT UM_PREFS_CHANGED;         // 7001
extern UINT UM_SELECT_PREFERENCE;     // 7002  wParam record or PREF_NONE, lParam DeviceKey
extern UINT UM_DEVICE_LIST_REQUEST;   // 7003
extern UINT UM_DEVICE_REMOVED;        // 7004  wParam count << 16 | selection, lParam DeviceKey
extern UINT UM_DEVICE_LIST;           // 7005  as UM_DEVICE_REMOVED
extern UINT UM_HELPER_ACTION;         // 7007  wParam DeviceKey, lParam record << 16 | ControlCode
extern UINT UM_ENGINE_CONFIG;         // 7008  wParam process id, lParam ENGINE_CONFIG_FOREGROUND_PROCESS

enum { UM_HEARTBEAT = 7009 };         // a constant, not in the table

#define ENGINE_CONFIG_FOREGROUND_PROCESS 0

// 1: the table holds its numbers.
int InitPrivateMessageNumbers();

// 1 when msg is number and number has been set (is not 0).
inline int IsRegisteredMessage(UINT msg, UINT number)
{
    return number != 0 && msg == number;
}

// ---- registered messages ----
#define REPORT_NOTIFY_MESSAGE_NAME      TEXT("VLQ.Kestrin.Engine.Report.Notify")
#define REPORT_REQUEST_MESSAGE_NAME     TEXT("VLQ.Kestrin.Engine.Report.Request")
#define CHANGE_PREFERENCE_MESSAGE_NAME  TEXT("VLQ.Kestrin.SDK.Change.Current.Preference")
#define SDK_NOTIFICATION_MESSAGE_NAME   TEXT("VLQ.Kestrin.SDK.Notification")
#define SDK_REGISTER_MESSAGE_NAME       TEXT("VLQ.Kestrin.SDK.Register")
#define SDK_UNREGISTER_MESSAGE_NAME     TEXT("VLQ.Kestrin.SDK.Unregister")

// wParam of the report Request message.
#define REPORT_REQUEST_START 1   // lParam: the subscribing window
#define REPORT_REQUEST_STOP  2   // lParam: 0

// Numbers kept by RegisterReportMessages; 0 until then.
extern UINT g_msgReportNotify;
extern UINT g_msgReportRequest;
extern UINT g_msgChangePreference;

// Registers the report Notify, report Request and change-preference
// messages, in this order.  1 when all three have numbers.
int RegisterReportMessages();

// Results of ClassifyReportMessage.
enum {
    REPORT_MESSAGE_NONE              = 0,
    REPORT_MESSAGE_NOTIFY            = 1,
    REPORT_MESSAGE_REQUEST           = 3,
    REPORT_MESSAGE_CHANGE_PREFERENCE = 5
};
int ClassifyReportMessage(UINT msg);

// Registers the SDK Notification, Register and Unregister messages, in this
// order, and marks them registered.  1 when all three have numbers.
extern "C" int __cdecl Kestrin_Register_Messages(void);

// The SDK message numbers, registering the three first when needed.
extern "C" UINT __cdecl Kestrin_Notification_Msg(void);
UINT SdkRegisterMsg();
UINT SdkUnregisterMsg();

// ---- the helper and engine windows ----
// Found by class and title together; null when absent.
HWND FindHelperWindow();
HWND FindEngineWindow();

// Sends message to the helper window and returns its reply; 0 when the
// message number is 0 or there is no helper window (nothing is sent then).
// The send waits HELPER_SEND_TIMEOUT_MS at most; after a time-out the same
// message is posted to the helper window and the result is 0.
#define HELPER_SEND_TIMEOUT_MS 5000
LRESULT SendToHelper(UINT message, WPARAM wParam, LPARAM lParam);

// The report Request (command, window) through SendToHelper.
LRESULT SendReportRequest(WPARAM command, LPARAM window);

// Sends the report Request (REPORT_REQUEST_START, window) to the helper
// window; the reply, or 0 when the report messages are not registered or
// there is no helper window (nothing is sent then).
LRESULT RequestDeviceReports(HWND window);
// The same with REPORT_REQUEST_STOP and lParam 0.
LRESULT StopDeviceReports();

// ---- the device report (lParam of the report Notify message) ----
#pragma pack(push, 1)
struct DeviceReport {
    int8_t   ring;       // ring position after the ring map, -7 to +7
    int8_t   jogDelta;   // change of the jog counter since the previous report
    uint16_t buttons;    // bit b set while button b is held
};
#pragma pack(pop)
static_assert(sizeof(DeviceReport) == 4, "DeviceReport is the 32-bit lParam");
static_assert(offsetof(DeviceReport, jogDelta) == 1, "jog delta in bits 8 to 15");
static_assert(offsetof(DeviceReport, buttons) == 2, "buttons in bits 16 to 31");

// lParam of a report: ring in bits 0-7, the wrapping change from previousJog
// to jog in bits 8-15, buttons in bits 16-31.
LPARAM EncodeDeviceReport(int8_t ring, uint8_t previousJog, uint8_t jog, uint16_t buttons);

// Splits a report Notify message: report fields from lParam, the high half of
// wParam (nDeviceNumber) and its low half (nType).  Null outs are skipped.
void DecodeDeviceReport(DeviceReport* report, uint16_t* highHalf, uint16_t* lowHalf,
                        LPARAM lParam, WPARAM wParam);

// The low half of wParam: nType.
uint16_t ReportDeviceType(LPARAM lParam, WPARAM wParam);

// ---- parameter packings of the private messages ----
inline WPARAM MakeDeviceListParam(uint16_t count, uint16_t selection)
{
    return ((WPARAM)count << 16) | selection;
}
inline uint16_t DeviceListCount(WPARAM wParam)     { return (uint16_t)(wParam >> 16); }
inline uint16_t DeviceListSelection(WPARAM wParam) { return (uint16_t)(wParam & 0xFFFF); }

inline LPARAM MakeHelperActionParam(uint16_t record, uint16_t controlCode)
{
    return (LPARAM)(((uint32_t)record << 16) | controlCode);
}
inline uint16_t HelperActionRecord(LPARAM lParam)  { return (uint16_t)((uint32_t)lParam >> 16); }
inline uint16_t HelperActionControl(LPARAM lParam) { return (uint16_t)((uint32_t)lParam & 0xFFFF); }

// lParam of "VLQ.Kestrin.SDK.Notification": ControlCode << 1 | pressed.
inline LPARAM MakeSdkNotificationParam(uint16_t controlCode, int pressed)
{
    return (LPARAM)(((uint32_t)controlCode << 1) | (pressed ? 1u : 0u));
}

#endif
