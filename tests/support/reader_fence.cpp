#include "reader_fence.h"

#include "kestrin_types.h"
#include "messages.h"

namespace ktest {

int ReaderTook(VirtualController* controller, int ring, uint8_t jog, uint16_t* buttons, uint32_t sdkKey,
               const std::vector<const MessageRecorder*>& subscribers, DWORD timeoutMs)
{
    RegisterReportMessages();
    const uint16_t toggled = (uint16_t)(*buttons ^ kUnreadButtonBit);
    std::vector<size_t> from;
    for (const MessageRecorder* s : subscribers)
        from.push_back(s->Messages(g_msgReportNotify).size());
    *buttons = toggled;
    if (SendVirtualState(controller, ring, jog, toggled) != 1)
        return -1;
    auto has = [&](size_t i) {
        std::vector<RecordedMessage> m = subscribers[i]->Messages(g_msgReportNotify);
        for (size_t k = from[i]; k < m.size(); k++)
            if ((uint32_t)m[k].wParam == sdkKey && (uint16_t)((uint32_t)m[k].lParam >> 16) == toggled)
                return true;
        return false;
    };
    // Pumping: a window of the test's own thread (an SDK client's callback
    // window) that the engine sends to must answer, or the reader waits.
    int found = -1;
    PumpUntil([&] {
        for (size_t i = 0; i < subscribers.size() && found < 0; i++)
            if (has(i))
                found = (int)i;
        return found >= 0;
    }, timeoutMs);
    return found;
}

bool EngineFence(StandInHelper& helper, size_t answerLength, DWORD timeoutMs)
{
    if (!helper.Sync())
        return false;
    size_t lists = helper.Received().Count(UM_DEVICE_LIST);
    if (!helper.PostToEngine(UM_DEVICE_LIST_REQUEST, 0, 0))
        return false;
    return helper.Received().WaitForCount(UM_DEVICE_LIST, lists + answerLength, timeoutMs);
}

std::string FenceThroughHelper(HWND helperWindow, HWND engineWindow, VirtualController* controller, int ring,
                               uint8_t jog, uint16_t* buttons, uint32_t sdkKey)
{
    RegisterReportMessages();
    MessageRecorder direct, relayed;
    direct.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    relayed.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    auto request = [&](WPARAM command, HWND window) {
        DWORD_PTR reply = 0;
        return SendMessageTimeoutA(engineWindow, g_msgReportRequest, command, (LPARAM)window, SMTO_ABORTIFHUNG,
                                   5000, &reply) && reply == 1;
    };
    auto passOn = [&] {
        return PostMessageA(helperWindow, g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)relayed.Window()) != 0;
    };
    std::string failure;
    if (!request(REPORT_REQUEST_START, direct.Window()))
        failure = IsWindow(engineWindow) ? "the engine refused a subscriber"
                                         : "the engine's window is gone (the engine ended or was restarted)";
    else if (ReaderTook(controller, ring, jog, buttons, sdkKey, { &direct }) != 0)
        failure = "the reader did not pass a report on to the subscriber";
    else if (!passOn())
        failure = "the helper's window is gone";
    if (failure.empty()) {
        // The helper looks for the engine's window at its ticks only: before
        // its first one it passes nothing on (an engine started before the
        // helper), so the subscription is posted again every 250 ms.  Each
        // post comes after the first subscriber's report, so whichever comes
        // into force first shows the same.
        int took = 0;
        DWORD start = GetTickCount();
        DWORD posted = start;
        while (took == 0 && GetTickCount() - start < 10000) {
            took = ReaderTook(controller, ring, jog, buttons, sdkKey, { &direct, &relayed });
            if (took == 0 && GetTickCount() - posted >= 250) {
                passOn();
                posted = GetTickCount();
            }
        }
        if (took != 1)
            failure = "the subscription passed on by the helper never came into force";
    }
    request(REPORT_REQUEST_STOP, nullptr);
    return failure;
}

}  // namespace ktest
