/*
 * Cuts 32-bit message values into 16-bit halves for the callers.
 */
#include "param_split.h"

ParamHalves SplitParam(uint32_t value)
{
    ParamHalves halves;
    halves.low = (uint16_t)(value & 0xFFFF);
    halves.high = (uint16_t)(value >> 16);
    return halves;
}

MessageParams SplitMessageParams(WPARAM wParam, LPARAM lParam)
{
    MessageParams params;
    params.wParamLow = LOWORD(wParam);
    params.wParamHigh = HIWORD(wParam);
    params.lParamLow = LOWORD(lParam);
    // Signed, so a high half of 0xFFFF becomes -1, not 65535.
    params.lParamHigh = (int16_t)HIWORD(lParam);
    return params;
}
