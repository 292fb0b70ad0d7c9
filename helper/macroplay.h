// Macro playback: a press of a control whose action is a macro plays the next
// group of the macro's steps as injected keyboard input, on the helper's one
// thread.  The macro file is read anew at every press.
#ifndef KESTRIN_HELPER_MACROPLAY_H
#define KESTRIN_HELPER_MACROPLAY_H

#include <windows.h>
#include <stdint.h>

#include "macros.h"
#include "prefs.h"

// Delays longer than this are skipped, not waited.
#define MACRO_DELAY_LIMIT_MS   3000
// The buffer a macro file name becomes a path in.
#define MACRO_PATH_CHARS       2048

// UM_HELPER_ACTION for an ACTION_MACRO control of the helper's own copy of
// the records: applies the restart time (offset 6) against the previous
// press (offset 12) with `now` as the tick count, then plays the group at the
// stored position (offset 8) and stores the position for the next press.
void OnMacroControlPressed(ControlRecord* control, DWORD now);

// Loads the named macro and plays one group from position; the position for
// the next press, or -1 when the file cannot be loaded.
int    PlayMacroFile(const WCHAR* macroFileName, int position);
Macro* LoadMacroByName(const WCHAR* macroFileName);
// The position after the group played, 0 when nothing was played.
int    PlayMacroGroup(const Macro* macro, int position);
void   PlayMacroStep(const MacroStep* step);
// Types up to `length` characters of text, stopping early at a terminator;
// characters the keyboard layout cannot produce are skipped.  1.
int    TypeText(const WCHAR* text, DWORD length);

#endif
