// Every keyboard and mouse event the engine (and the helper's macro playback)
// injects goes through this one function, so that there is exactly one place
// where input leaves the program.
#include "shared/input.h"

UINT SendInputEvents(UINT count, INPUT* inputs)
{
    if (count == 0)
        return 0;
    return SendInput(count, inputs, sizeof(INPUT));
}
