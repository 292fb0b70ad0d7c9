/*
 * Stands in for the function that injects input: each non-empty batch is stored with its time, and
 * nothing reaches the system. The engine thread adds batches through SendInputEvents while a test
 * reads or clears them through SentCalls and ClearSentCalls, so one lock guards the shared list.
 * The describing functions work on copies and need no lock.
 */
#include "sent_input_twin.h"
#include "actions.h"
#include <mmsystem.h>
#include <stdio.h>

namespace inject_test {

static CRITICAL_SECTION* Lock()
{
    static CRITICAL_SECTION lock;
    static LONG ready = 0;
    // The first caller moves ready from 0 to 1 and initialises the section; others wait for 2, so
    // nobody enters a section that is half set up.
    if (InterlockedCompareExchange(&ready, 1, 0) == 0) {
        InitializeCriticalSection(&lock);
        InterlockedExchange(&ready, 2);
    }
    while (ready != 2)
        SwitchToThread();
    return &lock;
}

static std::vector<SentCall>& Calls()
{
    // Callers hold the lock while they use this reference.
    static std::vector<SentCall> calls;
    return calls;
}

std::vector<SentCall> SentCalls()
{
    EnterCriticalSection(Lock());
    // Copying under the lock gives the test a snapshot that later batches cannot change.
    std::vector<SentCall> copy = Calls();
    LeaveCriticalSection(Lock());
    return copy;
}

void ClearSentCalls()
{
    EnterCriticalSection(Lock());
    Calls().clear();
    LeaveCriticalSection(Lock());
}

std::string DescribeInput(const INPUT& in)
{
    char text[48];
    if (in.type == INPUT_KEYBOARD) {
        const char* name = NULL;
        switch (in.ki.wVk) {
        case VK_SHIFT: name = "Shift"; break;
        case VK_CONTROL: name = "Ctrl"; break;
        case VK_MENU: name = "Alt"; break;
        case VK_LWIN: name = "LWin"; break;
        case VK_APPS: name = "Apps"; break;
        case VK_NUMLOCK: name = "NumLock"; break;
        }
        // Declared outside the if because name may point to it until the snprintf below. The
        // longest text, "0xFFFF", fits with its terminator.
        char own[8];
        if (name == NULL) {
            if (in.ki.wVk >= 'A' && in.ki.wVk <= 'Z')
                snprintf(own, sizeof own, "%c", (char)in.ki.wVk);
            else
                snprintf(own, sizeof own, "0x%02X", in.ki.wVk);
            name = own;
        }
        snprintf(text, sizeof text, "%c%s", (in.ki.dwFlags & KEYEVENTF_KEYUP) ? '-' : '+', name);
        return text;
    }
    DWORD f = in.mi.dwFlags;
    if (f & MOUSEEVENTF_WHEEL) {
        // The cast restores the sign of the unsigned field: 0xFFFFFF88 becomes "wheel-120".
        snprintf(text, sizeof text, "wheel%+d", (int)in.mi.mouseData);
        return text;
    }
    if (f & MOUSEEVENTF_LEFTDOWN) return "L down";
    if (f & MOUSEEVENTF_LEFTUP) return "L up";
    if (f & MOUSEEVENTF_MIDDLEDOWN) return "M down";
    if (f & MOUSEEVENTF_MIDDLEUP) return "M up";
    if (f & MOUSEEVENTF_RIGHTDOWN) return "R down";
    if (f & MOUSEEVENTF_RIGHTUP) return "R up";
    if (f & MOUSEEVENTF_XDOWN) {
        snprintf(text, sizeof text, "X%lu down", in.mi.mouseData);
        return text;
    }
    if (f & MOUSEEVENTF_XUP) {
        snprintf(text, sizeof text, "X%lu up", in.mi.mouseData);
        return text;
    }
    // Reached by mouse input with none of the flags above, such as plain movement.
    return "mouse?";
}

std::string DescribeCalls(const std::vector<SentCall>& calls)
{
    std::string out;
    for (const SentCall& c : calls) {
        if (!out.empty())
            out += " | ";
        for (size_t i = 0; i < c.inputs.size(); i++) {
            if (i)
                out += ' ';
            out += DescribeInput(c.inputs[i]);
        }
    }
    return out;
}

}  // namespace inject_test

UINT SendInputEvents(UINT count, INPUT* inputs)
{
    using namespace inject_test;
    // An empty batch leaves no entry, so each stored call has at least one input.
    if (count == 0)
        return 0;
    SentCall call;
    call.time = timeGetTime();
    // The inputs are copied, so the caller may reuse its array at once.
    call.inputs.assign(inputs, inputs + count);
    EnterCriticalSection(Lock());
    Calls().push_back(call);
    LeaveCriticalSection(Lock());
    // Reports every input as inserted, as SendInput does on full success.
    return count;
}
