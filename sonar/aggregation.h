// What the plug-in's COM objects (the surface and its property page) share
// as objects a host may aggregate: their own IUnknown, which keeps the count
// and is the one an aggregating object holds, and their making.
#ifndef KESTRIN_SONAR_AGGREGATION_H
#define KESTRIN_SONAR_AGGREGATION_H

#include <windows.h>
#include <ole2.h>

// The owner answers which of its interfaces a QueryInterface asks for
// (FindInterface: the pointer, or null); IUnknown is this object itself.
// Host threads call the objects (they are registered "both"): the count is
// interlocked, and the last Release deletes the owner.
template <class Owner>
class AggregationInner : public IUnknown {
public:
    explicit AggregationInner(Owner* owner) : owner_(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : owner_->FindInterface(riid);
        if (!*object)
            return E_NOINTERFACE;
        static_cast<IUnknown*>(*object)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return (ULONG)InterlockedIncrement(&refs_);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0)
            delete owner_;
        return (ULONG)refs;
    }

private:
    Owner* owner_;
    LONG refs_ = 0;
};

// A new object for the class factory: with an outer object only its own
// IUnknown may be asked for.
template <class Owner>
HRESULT CreateAggregatable(IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    Owner* owner = new Owner(outer);
    owner->inner_.AddRef();
    HRESULT result = owner->inner_.QueryInterface(riid, object);
    owner->inner_.Release();
    return result;
}

#endif
