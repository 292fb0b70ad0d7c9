// The plug-in's objects come from the process heap.  Defining the allocation
// operators here also keeps the C++ runtime's exception allocator, and the
// thread library it needs (which imports functions Windows XP lacks), out of
// the DLL.
#include <windows.h>
#include <new>

void* operator new(size_t size)   { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new(size_t size, const std::nothrow_t&) noexcept   { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size); }

void operator delete(void* block) noexcept   { if (block) HeapFree(GetProcessHeap(), 0, block); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept   { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
