// What the fuzz programs ask of their guard-page heap beyond the heap pair.
#ifndef KESTRIN_TESTS_GUARD_HEAP_H
#define KESTRIN_TESTS_GUARD_HEAP_H

// Blocks handed out and not yet freed: a reader that returns leaving more
// than it holds in its results has lost them.
long GuardHeapLiveBlocks();

#endif
