// Splitting message parameters into their 16-bit halves.  Compiled into the
// helper and the COM control.
#ifndef KESTRIN_PARAM_SPLIT_H
#define KESTRIN_PARAM_SPLIT_H

#include <windows.h>
#include <stdint.h>

struct ParamHalves {
    uint16_t low;
    uint16_t high;
};

// The low and high 16-bit halves of a 32-bit value.
ParamHalves SplitParam(uint32_t value);

struct MessageParams {
    uint16_t wParamLow;
    uint16_t wParamHigh;
    uint16_t lParamLow;
    int16_t  lParamHigh;   // signed
};

MessageParams SplitMessageParams(WPARAM wParam, LPARAM lParam);

#endif
