// The ring buffer between the reader threads and the engine thread.  Pushes
// and pops both take the queue's lock, so a pop never sees a record before it
// was stored whole.
#include "actions.h"
#include <string.h>

ActionQueue* CreateActionQueue(uint32_t capacity, uint32_t elementSize)
{
    ActionQueue* queue = (ActionQueue*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ActionQueue));
    if (queue == NULL)
        return NULL;
    queue->buffer = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)(capacity + 1) * elementSize);
    if (queue->buffer == NULL) {
        // Nothing can be queued without a buffer; callers treat this like a
        // queue record that could not be allocated.
        HeapFree(GetProcessHeap(), 0, queue);
        return NULL;
    }
    queue->slotCount = capacity + 1;
    queue->elementSize = elementSize;
    InitializeCriticalSection(&queue->lock);
    return queue;
}

void DestroyActionQueue(ActionQueue* queue)
{
    if (queue == NULL)
        return;
    DeleteCriticalSection(&queue->lock);
    HeapFree(GetProcessHeap(), 0, queue->buffer);
    HeapFree(GetProcessHeap(), 0, queue);
}

// Free slots that can still take a record (one slot always stays empty).
static uint32_t FreeSlots(const ActionQueue* queue)
{
    uint32_t used = (queue->writeIndex + queue->slotCount - queue->readIndex) % queue->slotCount;
    return queue->slotCount - 1 - used;
}

int ActionQueueFull(ActionQueue* queue)
{
    uint32_t r = queue->readIndex, w = queue->writeIndex, n = queue->slotCount;
    if (w < r)
        return r - w < 2;
    if (w > r)
        return n - w + r < 2;
    return 0;
}

uint32_t ActionQueueLength(ActionQueue* queue)
{
    EnterCriticalSection(&queue->lock);
    uint32_t length = queue->slotCount - 1 - FreeSlots(queue);
    LeaveCriticalSection(&queue->lock);
    return length;
}

void* PushActionLeavingRoom(ActionQueue* queue, const void* record, uint32_t room)
{
    EnterCriticalSection(&queue->lock);
    if (ActionQueueFull(queue) || FreeSlots(queue) <= room) {
        LeaveCriticalSection(&queue->lock);
        return NULL;
    }
    uint8_t* slot = queue->buffer + (size_t)queue->writeIndex * queue->elementSize;
    memcpy(slot, record, queue->elementSize);
    queue->writeIndex = (queue->writeIndex + 1 == queue->slotCount) ? 0 : queue->writeIndex + 1;
    LeaveCriticalSection(&queue->lock);
    return slot;
}

void* PushAction(ActionQueue* queue, const void* record)
{
    return PushActionLeavingRoom(queue, record, 0);
}

int PopAction(ActionQueue* queue, void* out)
{
    EnterCriticalSection(&queue->lock);
    if (queue->readIndex == queue->writeIndex) {
        LeaveCriticalSection(&queue->lock);
        return 0;
    }
    memcpy(out, queue->buffer + (size_t)queue->readIndex * queue->elementSize, queue->elementSize);
    queue->readIndex = (queue->readIndex + 1 == queue->slotCount) ? 0 : queue->readIndex + 1;
    LeaveCriticalSection(&queue->lock);
    return 1;
}
