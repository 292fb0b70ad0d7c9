// VelmoraClient.dll's module state: its instance, the count of live objects
// and server locks that DllCanUnloadNow answers by, and small guards that
// keep references and the registration lock in one place.
#ifndef KESTRIN_COM_MODULE_H
#define KESTRIN_COM_MODULE_H

#include <windows.h>
#include <ole2.h>

#include <new>

extern HINSTANCE ModuleInstance;

// Every COM object of the library (controls, connection enumerators, the
// class factory's references) counts while it lives.
void ModuleObjectCreated();
void ModuleObjectDestroyed();

// The module's type library, loaded from the module itself, so that
// dispatch works whether or not the library is registered.
HRESULT LoadModuleTypeLib(ITypeLib** typeLib);

// Objects live on the process heap and are made without the C++ runtime's
// throwing allocator: HeapNew gives null when no memory is left.
template <class T, class... Args>
T* HeapNew(Args... args)
{
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(T));
    return memory ? new (memory) T(args...) : nullptr;
}

template <class T>
void HeapDelete(T* object)
{
    object->~T();
    HeapFree(GetProcessHeap(), 0, object);
}

// Holds a critical section for one scope.
class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
    ~SectionLock() { LeaveCriticalSection(section_); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

// One interface reference, released when the guard goes.
template <class T>
class InterfaceRef {
public:
    InterfaceRef() = default;
    ~InterfaceRef() { Reset(); }
    InterfaceRef(const InterfaceRef&) = delete;
    InterfaceRef& operator=(const InterfaceRef&) = delete;

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T** Out() { Reset(); return &p_; }
    void Reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// A growable array on the process heap that never throws: an allocation
// that fails makes Insert answer false and leaves the array as it was.
template <class T>
class HeapArray {
public:
    HeapArray() = default;
    ~HeapArray() { Free(); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;

    size_t Size() const { return size_; }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }

    bool Insert(size_t at, const T& item)
    {
        if (size_ == capacity_) {
            size_t grown = capacity_ ? capacity_ * 2 : 4;
            void* bigger = items_ ? HeapReAlloc(GetProcessHeap(), 0, items_, grown * sizeof(T))
                                  : HeapAlloc(GetProcessHeap(), 0, grown * sizeof(T));
            if (!bigger)
                return false;
            items_ = (T*)bigger;
            capacity_ = grown;
        }
        MoveMemory(items_ + at + 1, items_ + at, (size_ - at) * sizeof(T));
        items_[at] = item;
        size_++;
        return true;
    }
    bool Append(const T& item) { return Insert(size_, item); }
    void Erase(size_t at)
    {
        MoveMemory(items_ + at, items_ + at + 1, (size_ - at - 1) * sizeof(T));
        size_--;
    }
    void Free()
    {
        if (items_)
            HeapFree(GetProcessHeap(), 0, items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    T* items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

#endif
