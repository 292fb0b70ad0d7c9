#include "notify.h"

#include "messages.h"

static HWND SdkClientWindow;
// Volatile because SendReport reads it before EngineLock is taken, while another thread may be
// setting it.
static HWND volatile ReportSubscriber;

// 1 with the reply when the window answered within the bound; a window that
// is gone, hung or too slow gives 0.
static LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, NOTIFY_REPLY_TIMEOUT_MS,
                             &reply))
        return 0;
    return (LRESULT)reply;
}

static int KeepsWindow(LRESULT reply)
{
    return reply == KESTRIN_NOTIFY_HANDLED || reply == KESTRIN_NOTIFY_NO_HANDLER;
}

void SetSdkClientWindow(HWND window)
{
    SdkClientWindow = window;
}

LRESULT NotifySdkClient(uint16_t nDeviceNumber, uint16_t nType, uint16_t code, int pressed)
{
    HWND client = SdkClientWindow;
    if (!client)
        return KESTRIN_NOTIFY_NO_HANDLER;
    UINT message = Kestrin_Notification_Msg();
    // Without a message number nothing is sent, and this 0 is then judged below like a reply from
    // the client.
    LRESULT reply = 0;
    if (message)
        reply = SendBounded(client, message, MakeSdkDeviceKey(nType, nDeviceNumber),
                            MakeSdkNotificationParam(code, pressed));
    // A plain store is enough: setting the client and notifying it both happen with EngineLock
    // held, so the handle cannot have been replaced during the send.
    if (!KeepsWindow(reply))
        SdkClientWindow = nullptr;
    return reply;
}

void SetReportSubscriber(HWND window)
{
    ReportSubscriber = window;
}

HWND GetReportSubscriber()
{
    return ReportSubscriber;
}

void PackReport(const DeviceState* state, uint16_t nDeviceNumber, uint16_t nType, LPARAM* lParam,
                WPARAM* wParam)
{
    *wParam = MakeSdkDeviceKey(nType, nDeviceNumber);
    // The jog field is the difference already: encode it as a change from 0.
    *lParam = EncodeDeviceReport(state->ring, 0, state->jog, state->buttons);
}

LRESULT SendReport(const DeviceState* newState, const DeviceState* previous, uint16_t nDeviceNumber,
                   uint16_t nType)
{
    HWND subscriber = ReportSubscriber;
    if (!subscriber || !g_msgReportNotify)
        return 0;
    if (newState->buttons == previous->buttons && newState->jog == previous->jog &&
        newState->ring == previous->ring)
        return 0;
    DeviceState sent = *newState;
    // The cast takes the difference modulo 256, so a wrapping counter still gives the step: from
    // 250 to 3 is 9, and from 3 back to 250 is 247, which is -9 in eight bits.
    sent.jog = (uint8_t)(newState->jog - previous->jog);
    LPARAM lParam;
    WPARAM wParam;
    PackReport(&sent, nDeviceNumber, nType, &lParam, &wParam);
    LRESULT reply = SendBounded(subscriber, g_msgReportNotify, wParam, lParam);
    // Forget only the window that failed: a subscriber set meanwhile stays.
    if (!KeepsWindow(reply))
        InterlockedCompareExchangePointer((PVOID volatile*)&ReportSubscriber, nullptr, subscriber);
    return reply;
}
