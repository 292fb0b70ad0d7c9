// Between the test support library and StandInHelper.exe.
#ifndef KESTRIN_HELPER_STANDIN_PROTOCOL_H
#define KESTRIN_HELPER_STANDIN_PROTOCOL_H

#include <windows.h>
#include <stdint.h>

// WM_COPYDATA dwData from the stand-in to the recorder: one message it got.
#define STANDIN_FORWARD  0x4B534657u   // 'KSFW'
// WM_COPYDATA dwData from the test to the stand-in: a command.
#define STANDIN_COMMAND  0x4B53434Du   // 'KSCM'
// Posted to the stand-in by Sync; forwarded like any other message.
#define STANDIN_MARKER   (WM_APP + 0x2A)

struct StandInForward {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
};

enum {
    STANDIN_SELECT_PREFERENCE = 1,   // a = selection, b = DeviceKey: posted twice
    STANDIN_HAND_TO_CLIENT    = 2,   // a = client window, b = DeviceKey: posted twice
    STANDIN_POST              = 3,   // a = message, b = wParam, c = lParam
    STANDIN_SEND              = 4,   // the same, sent; the reply is the command's reply
    STANDIN_STALL             = 5    // a = ms: replies at once, then pumps nothing that long
};

struct StandInCommand {
    uint32_t command;
    uint32_t a, b, c;
};

#endif
