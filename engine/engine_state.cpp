// The module state of the engine process (engine.h), defined once: the
// engine, its twin, and the tests and the benchmark that link engine sources
// all link this file rather than defining the state again.  With it the
// keyboard values as the engine works them out, which tests compare with.
#include "engine.h"

HMODULE ResourceLibrary;
char    ServiceName[ENGINE_TEXT_CAPACITY];
char    ServiceDisplayName[ENGINE_TEXT_CAPACITY];
int     EnginePlatformIsNT;
HWND    EngineWindow;
HWND    HelperWindow;
DWORD   KeyRepeatDelay;
DWORD   KeyRepeatInterval;
CRITICAL_SECTION EngineLock;

void ComputeKeyRepeatValues()
{
    // The system keeps delay 0..3 and speed 0..31; a stray setting beyond
    // that is held at the end of its range.
    UINT delay = 0, speed = 0;
    SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
    if (delay > 3)
        delay = 3;
    if (speed > 31)
        speed = 31;
    KeyRepeatDelay = (delay + 1) * 25;
    KeyRepeatInterval = 315 - 10 * speed;
}
