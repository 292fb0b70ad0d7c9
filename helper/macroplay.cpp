// Macro playback.  Injection goes through the shared key functions (and so
// through the one SendInput seam); nothing here keeps state between presses
// except what the caller's control record holds.
#include "macroplay.h"

#include "input.h"
#include "kestrin_types.h"
#include "textutil.h"

// The control record carries the playback state: exclusive is the step to play next, reserved the
// time of the last press. With a repeatInterval of 0 the sequence never restarts because of a
// pause.
void OnMacroControlPressed(ControlRecord* control, DWORD now)
{
    int position = (int)control->exclusive;
    if (control->repeatInterval != 0) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        if ((DWORD)(now - control->reserved) > control->repeatInterval)
            position = 0;
        control->reserved = now;
    }
    control->exclusive = (uint32_t)PlayMacroFile(control->macroFile, position);
}

Macro* LoadMacroByName(const WCHAR* macroFileName)
{
    static WCHAR path[MACRO_PATH_CHARS];
    if (!macroFileName)
        return NULL;
    // A name that fills its field without a terminator is not cut to one that
    // could name another macro's file.
    if (CopyWideBounded(path, macroFileName, RECORD_TEXT_CHARS) != TEXT_FITTED
        || MakeMacroPath(path, MACRO_PATH_CHARS) != 1)
        return NULL;
    return LoadMacroFile(path);
}

// Loads and frees the macro on each press, so position may lie beyond a file that has since become
// shorter.
int PlayMacroFile(const WCHAR* macroFileName, int position)
{
    Macro* macro = LoadMacroByName(macroFileName);
    if (!macro)
        return -1;
    int next = PlayMacroGroup(macro, position);
    FreeMacro(macro);
    return next;
}

int PlayMacroGroup(const Macro* macro, int position)
{
    NumLockGuard(1);
    uint32_t count = macro->header.stepCount;
    uint32_t at = (uint32_t)position;          // -1 after a failed load: beyond every macro
    // Stays 0 for an empty macro or a position out of range, so the following press starts at the
    // first step.
    uint32_t next = 0;
    if (count != 0 && at <= count) {
        if (at == count)                       // the last group was played: wrap
            at = 0;
        while (at < count) {
            const MacroStep* step = macro->steps[at++];
            PlayMacroStep(step);
            // With groups ending at steps 1 and 3 of four, successive calls return 2, then 4, then
            // wrap and return 2.
            if (step->MacroGroupFlags == MACRO_GROUP_UNSET || (step->MacroGroupFlags & MACRO_GROUP_LAST))
                break;
        }
        next = at;
    }
    // Pairs with the call at the top, so no path may return in between.
    NumLockGuard(0);
    return (int)next;
}

void PlayMacroStep(const MacroStep* step)
{
    switch (step->stepType) {
    case MACRO_STEP_KEYSTROKE:
        SendKeyCombination(step->modifiers, step->key, 1);
        SendKeyCombination(step->modifiers, step->key, 0);
        break;
    case MACRO_STEP_TEXT:
        if (step->dataFlag == 0)
            TypeText((const WCHAR*)step->data, MacroStepTextLength(step));
        break;
    case MACRO_STEP_DELAY:
        // A delay outside the range is skipped, not clamped.
        if (step->delay >= 1 && step->delay <= MACRO_DELAY_LIMIT_MS)
            Sleep(step->delay);
        break;
    }
}

int TypeText(const WCHAR* text, DWORD length)
{
    for (DWORD i = 0; text && i < length && text[i]; ++i) {
        SHORT scan = VkKeyScanW(text[i]);
        if (scan == -1)                        // the layout has no key for it
            continue;
        // The low byte is the key, the high byte the shift state; an AltGr character reports 6,
        // Ctrl plus Alt.
        uint8_t key = LOBYTE(scan);
        uint8_t shiftState = HIBYTE(scan);
        uint16_t modifiers = 0;
        if (shiftState & 1)
            modifiers |= MODIFIER_SHIFT;
        if (shiftState & 2)
            modifiers |= MODIFIER_CTRL;
        if (shiftState & 4)
            modifiers |= MODIFIER_ALT;
        SendKeyCombination(modifiers, key, 1);
        SendKeyCombination(modifiers, key, 0);
    }
    return 1;
}
