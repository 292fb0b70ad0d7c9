// The fuzz programs' heap pair, linked in place of common/heap.cpp.  Every
// block ends exactly at the end of its own pages and an inaccessible page
// follows it, so a read or write of the first byte past the block faults.  A
// freed block's pages become inaccessible and stay so while the block sits in
// a quarantine of recent frees, so a use after the free faults too.
//
// Layout of one block of n bytes, k = ceil(n / page) data pages:
//   [header page, read-only] [k data pages] [guard page, no access]
// The block starts page * k - n bytes into the first data page, so the page
// before the one holding the block's first byte is always its header page.
#include "heap.h"

#include <string.h>

#include "guard_heap.h"

namespace {

const DWORD GuardMagic = 0x4B475244;    // "DRGK"

struct BlockHeader {
    DWORD  magic;
    void*  block;
    SIZE_T bytes;
    SIZE_T regionBytes;
};

// Freed regions stay reserved and inaccessible until this many later frees.
const int QuarantineSlots = 4096;
void*     Quarantine[QuarantineSlots];
int       QuarantineNext;
LONG      LiveBlocks;
SRWLOCK   QuarantineLock = SRWLOCK_INIT;

DWORD PageSize()
{
    static DWORD page;
    if (!page) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
    }
    return page;
}

// A block this heap never handed out, or one already freed, is a fault of
// the caller: it is raised as the access violation it would be.
void RaiseBadBlock(void* block)
{
    ULONG_PTR info[2] = { 1, (ULONG_PTR)block };
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 2, info);
}

BlockHeader* HeaderOf(void* block)
{
    ULONG_PTR page = PageSize();
    ULONG_PTR at = ((ULONG_PTR)block & ~(page - 1)) - page;
    BlockHeader* header = (BlockHeader*)at;
    // Reading the header of a pointer into a freed region faults here, which
    // is the use after free it is.
    if (header->magic != GuardMagic || header->block != block)
        RaiseBadBlock(block);
    return header;
}

}  // namespace

void* AllocZeroed(SIZE_T bytes)
{
    DWORD page = PageSize();
    if (bytes > 0x40000000)
        return NULL;
    SIZE_T dataPages = (bytes + page - 1) / page;
    SIZE_T region = (dataPages + 2) * page;
    BYTE* base = (BYTE*)VirtualAlloc(NULL, region, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base)
        return NULL;
    DWORD old;
    VirtualProtect(base + (dataPages + 1) * page, page, PAGE_NOACCESS, &old);
    BYTE* block = base + page + dataPages * page - bytes;
    BlockHeader* header = (BlockHeader*)base;
    header->magic = GuardMagic;
    header->block = block;
    header->bytes = bytes;
    header->regionBytes = region;
    VirtualProtect(base, page, PAGE_READONLY, &old);
    InterlockedIncrement(&LiveBlocks);
    return block;     // fresh pages are zero
}

void ReleaseBlock(void* block)
{
    if (!block)
        return;
    BlockHeader* header = HeaderOf(block);
    BYTE* base = (BYTE*)header;
    DWORD old;
    VirtualProtect(base, header->regionBytes, PAGE_NOACCESS, &old);
    InterlockedDecrement(&LiveBlocks);

    AcquireSRWLockExclusive(&QuarantineLock);
    void* oldest = Quarantine[QuarantineNext];
    Quarantine[QuarantineNext] = base;
    QuarantineNext = (QuarantineNext + 1) % QuarantineSlots;
    ReleaseSRWLockExclusive(&QuarantineLock);
    if (oldest)
        VirtualFree(oldest, 0, MEM_RELEASE);
}

void* ResizeZeroed(void* block, SIZE_T bytes)
{
    if (!block)
        return AllocZeroed(bytes);
    SIZE_T oldBytes = HeaderOf(block)->bytes;
    void* grown = AllocZeroed(bytes);
    if (!grown)
        return NULL;
    memcpy(grown, block, oldBytes < bytes ? oldBytes : bytes);
    ReleaseBlock(block);
    return grown;
}

long GuardHeapLiveBlocks()
{
    return LiveBlocks;
}
