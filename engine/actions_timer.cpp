// One-shot multimedia timers at 1 ms resolution whose callback only posts
// UM_TIMER_FIRED to one window; everything else happens on that window's
// thread.  The engine and the plug-in's device thread both use it.
#include "actions.h"
#include <mmsystem.h>

// The window that receives UM_TIMER_FIRED; none while the service is off.
static HWND volatile TimerWindow = NULL;

void BeginTimerService(HWND window)
{
    TimerWindow = window;
    timeBeginPeriod(1);
}

void EndTimerService()
{
    TimerWindow = NULL;
    timeEndPeriod(1);
}

UINT StartOneShotTimer(UINT milliseconds)
{
    if (TimerWindow == NULL)
        return 0;
    return timeSetEvent(milliseconds, 0, (LPTIMECALLBACK)TimerCallback, 0, TIME_ONESHOT);
}

DWORD KillTimerEvent(UINT timerId)
{
    DWORD now = timeGetTime();
    if (timerId != 0)
        timeKillEvent(timerId);
    return now;
}

void CALLBACK TimerCallback(UINT timerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    HWND window = TimerWindow;
    if (window != NULL)
        PostMessage(window, UM_TIMER_FIRED, timerId, (LPARAM)timeGetTime());
}
