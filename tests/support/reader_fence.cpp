#include "reader_fence.h"

#include "messages.h"

namespace ktest {

int ReaderTook(VirtualController* controller, int ring, uint8_t jog, uint16_t* buttons, uint32_t sdkKey,
               const std::vector<const MessageRecorder*>& subscribers, DWORD timeoutMs)
{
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
    int found = -1;
    WaitUntil([&] {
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

}  // namespace ktest
