// The shipped heap pair: the process heap.  Nothing else belongs in this
// file, because the fuzz programs replace it whole.
#include "heap.h"

void* AllocZeroed(SIZE_T bytes)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void* ResizeZeroed(void* block, SIZE_T bytes)
{
    if (!block)
        return AllocZeroed(bytes);
    return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, bytes);
}

void ReleaseBlock(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}
