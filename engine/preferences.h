// The engine's compact copy of the preference file, the selection of an
// application record per device, the ring map a selection implies, and the
// two device messages the engine posts to the helper.
#ifndef KESTRIN_ENGINE_PREFERENCES_H
#define KESTRIN_ENGINE_PREFERENCES_H

#include <windows.h>
#include <stdint.h>

#include "devicetable.h"
#include "engine.h"   // EngineLock
#include "prefs.h"

// The loaded preferences: one CompactAppRecord per record of the file, in
// file order.  EnginePrefsLoaded is non-zero from a successful load on (also
// with no records) until a load fails while reading records.
extern CompactAppRecord* EnginePrefs;
extern uint32_t          EnginePrefsCount;
extern int               EnginePrefsLoaded;

// 1 loaded, 0 failure, 0xFF file shorter than its header.  Callers hold
// EngineLock once reader threads run.
int  LoadEnginePreferences(LPCTSTR path);
// Sets the selection of one slot, or of every slot of the type when
// nDeviceNumber is 0.  Call with EngineLock held.
void SelectPreference(uint32_t selection, uint16_t nDeviceNumber, uint16_t nType);
// PREF_NONE for every device of types 1 to 4 (when preferences are loaded).
void ResetPreferenceSelection();
// (Re)builds the slot's ring map from its selection.  EngineLock held.
void BuildRingMap(int slot);
// The loaded record a selection names, or none (PREF_NONE, PREF_SDK, an
// index the engine does not have, or nothing loaded).  EngineLock held.
const CompactAppRecord* GetLoadedPreference(uint32_t selection);

// Read the slots and post under EngineLock (taken here; a caller may hold it
// already), so that the helper receives lists and removals in the order of
// the changes they tell of: a list read before a removal and posted after it
// would mark the removed device connected again, for good.
void PostDeviceList(HWND window);
void PostDeviceRemoved(HWND window, int slot);

// Releases the loaded preferences (tests, the end of the engine).
void FreeEnginePreferences();

#endif
