#include "messages.h"
#include "install.h"

UINT UM_PREFS_CHANGED = 0;
UINT UM_SELECT_PREFERENCE = 0;
UINT UM_DEVICE_LIST_REQUEST = 0;
UINT UM_DEVICE_REMOVED = 0;
UINT UM_DEVICE_LIST = 0;
UINT UM_HELPER_ACTION = 0;
UINT UM_ENGINE_CONFIG = 0;

UINT g_msgReportNotify = 0;
UINT g_msgReportRequest = 0;
UINT g_msgChangePreference = 0;

namespace {

// The SDK numbers may be asked for first from several reader threads at
// once; registering a name twice gives the same number, so the only care is
// that the flag is raised after the numbers are stored.
UINT g_msgSdkNotification = 0;
UINT g_msgSdkRegister = 0;
UINT g_msgSdkUnregister = 0;
volatile LONG g_sdkMessagesRegistered = 0;

void EnsureSdkMessages()
{
    // Exchanging 0 for 0 changes nothing and reads the flag atomically. If registration fails the
    // flag stays 0, so the next getter call tries again.
    if (!InterlockedCompareExchange(&g_sdkMessagesRegistered, 0, 0))
        Kestrin_Register_Messages();
}

} // namespace

int InitPrivateMessageNumbers()
{
    UM_PREFS_CHANGED       = 7001;
    UM_SELECT_PREFERENCE   = 7002;
    UM_DEVICE_LIST_REQUEST = 7003;
    UM_DEVICE_REMOVED      = 7004;
    UM_DEVICE_LIST         = 7005;
    UM_HELPER_ACTION       = 7007;
    UM_ENGINE_CONFIG       = 7008;
    return 1;
}

int RegisterReportMessages()
{
    g_msgReportNotify = RegisterWindowMessage(REPORT_NOTIFY_MESSAGE_NAME);
    g_msgReportRequest = RegisterWindowMessage(REPORT_REQUEST_MESSAGE_NAME);
    g_msgChangePreference = RegisterWindowMessage(CHANGE_PREFERENCE_MESSAGE_NAME);
    // A failed name does not stop the others; its number stays 0, which ClassifyReportMessage
    // never matches.
    return g_msgReportNotify && g_msgReportRequest && g_msgChangePreference;
}

int ClassifyReportMessage(UINT msg)
{
    if (IsRegisteredMessage(msg, g_msgReportNotify))
        return REPORT_MESSAGE_NOTIFY;
    if (IsRegisteredMessage(msg, g_msgReportRequest))
        return REPORT_MESSAGE_REQUEST;
    if (IsRegisteredMessage(msg, g_msgChangePreference))
        return REPORT_MESSAGE_CHANGE_PREFERENCE;
    return REPORT_MESSAGE_NONE;
}

extern "C" int __cdecl Kestrin_Register_Messages(void)
{
    g_msgSdkNotification = RegisterWindowMessage(SDK_NOTIFICATION_MESSAGE_NAME);
    g_msgSdkRegister = RegisterWindowMessage(SDK_REGISTER_MESSAGE_NAME);
    g_msgSdkUnregister = RegisterWindowMessage(SDK_UNREGISTER_MESSAGE_NAME);
    int all = g_msgSdkNotification && g_msgSdkRegister && g_msgSdkUnregister;
    if (all)
        InterlockedExchange(&g_sdkMessagesRegistered, 1);
    return all;
}

extern "C" UINT __cdecl Kestrin_Notification_Msg(void)
{
    EnsureSdkMessages();
    return g_msgSdkNotification;
}

UINT SdkRegisterMsg()
{
    EnsureSdkMessages();
    return g_msgSdkRegister;
}

UINT SdkUnregisterMsg()
{
    EnsureSdkMessages();
    return g_msgSdkUnregister;
}

HWND FindHelperWindow()
{
    return FindWindow(HELPER_WINDOW_NAME, HELPER_WINDOW_NAME);
}

HWND FindEngineWindow()
{
    return FindWindow(ENGINE_WINDOW_NAME, ENGINE_WINDOW_NAME);
}

// A helper that hangs must not hang its caller (Control Panel, the setup
// utility), so a send waits HELPER_SEND_TIMEOUT_MS at most.  Not with
// SMTO_ABORTIFHUNG: the helper may rightly pump nothing for seconds while it
// restarts a hung engine.  Wine drops a send that timed out, so the message
// is then posted, to arrive when the helper pumps again.
LRESULT SendToHelper(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == 0)
        return 0;
    HWND helper = FindHelperWindow();
    if (!helper)
        return 0;
    DWORD_PTR reply = 0;
    if (SendMessageTimeout(helper, message, wParam, lParam, SMTO_NORMAL,
                           HELPER_SEND_TIMEOUT_MS, &reply))
        return (LRESULT)reply;
    PostMessage(helper, message, wParam, lParam);
    return 0;
}

LRESULT SendReportRequest(WPARAM command, LPARAM window)
{
    return SendToHelper(g_msgReportRequest, command, window);
}

LRESULT RequestDeviceReports(HWND window)
{
    return SendReportRequest(REPORT_REQUEST_START, (LPARAM)window);
}

LRESULT StopDeviceReports()
{
    return SendReportRequest(REPORT_REQUEST_STOP, 0);
}

LPARAM EncodeDeviceReport(int8_t ring, uint8_t previousJog, uint8_t jog, uint16_t buttons)
{
    // Unsigned wrap keeps the step right across the counter's end: 250 to 3 gives 9, and 3 to 250
    // gives 0xF7, decoded as -9.
    uint8_t jogDelta = (uint8_t)(jog - previousJog);
    // Ring goes through uint8_t first, or a negative value would sign-extend over the other
    // fields. Ring -1, delta 9 and buttons 5 give 0x000509FF.
    return (LPARAM)((uint32_t)(uint8_t)ring | ((uint32_t)jogDelta << 8) | ((uint32_t)buttons << 16));
}

void DecodeDeviceReport(DeviceReport* report, uint16_t* highHalf, uint16_t* lowHalf,
                        LPARAM lParam, WPARAM wParam)
{
    uint32_t bits = (uint32_t)lParam;
    if (report) {
        report->ring = (int8_t)(uint8_t)(bits & 0xFF);
        report->jogDelta = (int8_t)(uint8_t)((bits >> 8) & 0xFF);
        report->buttons = (uint16_t)(bits >> 16);
    }
    // A wParam of 0x00020005 gives 2 here and 5 in the low half.
    if (highHalf)
        *highHalf = (uint16_t)((uint32_t)wParam >> 16);
    if (lowHalf)
        *lowHalf = (uint16_t)((uint32_t)wParam & 0xFFFF);
}

uint16_t ReportDeviceType(LPARAM, WPARAM wParam)
{
    return (uint16_t)((uint32_t)wParam & 0xFFFF);
}
