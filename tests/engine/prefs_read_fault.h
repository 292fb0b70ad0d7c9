// The engine twin's record reads fail while this event exists and is set
// (a manual-reset event the test makes); the header still reads.
#ifndef KESTRIN_TESTS_PREFS_READ_FAULT_H
#define KESTRIN_TESTS_PREFS_READ_FAULT_H

#define PREFS_READ_FAULT_EVENT "KestrinTest.PrefsReadFault"

#endif
