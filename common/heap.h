// The one pair of heap functions (and a resize) through which the shared
// library's readers allocate what they build from outside bytes.  The shipped
// programs use the process heap; the fuzz programs link a guard-page heap in
// place of heap.cpp, so that any read or write past a block, or after its
// free, faults at once.
#ifndef KESTRIN_HEAP_H
#define KESTRIN_HEAP_H

#include <windows.h>

// A zero-filled block, or none when memory runs out.
void* AllocZeroed(SIZE_T bytes);
// The block resized, its old bytes kept and any new ones zero; none (and the
// old block still held) when memory runs out.
void* ResizeZeroed(void* block, SIZE_T bytes);
// Frees a block of AllocZeroed or ResizeZeroed; none is allowed.
void  ReleaseBlock(void* block);

#endif
