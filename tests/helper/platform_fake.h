// What the test form of the helper's platform seam reacts to.
#ifndef KESTRIN_TESTS_PLATFORM_FAKE_H
#define KESTRIN_TESTS_PLATFORM_FAKE_H

// Windows of this class have no process (process id 0).
#define KESTRIN_TEST_ORPHAN_CLASS L"KestrinTestOrphanWindow"
// The 16-bit task files that the enumeration reports, in order, ";"-separated.
#define KESTRIN_TEST_WOW_TASKS_VARIABLE "KESTRIN_TEST_WOW_TASKS"

// A shared DWORD of this name, when a test made one before the helper started,
// is the helper's clock: the time stands where the test set it.
#define KESTRIN_TEST_CLOCK_MAPPING L"KestrinTestHelperClock"

#endif
