#include "connection_point.h"

#include "VelmoraClient_h.h"

namespace {

void AddRefElement(CONNECTDATA& d) { d.pUnk->AddRef(); }
void ReleaseElement(CONNECTDATA& d) { d.pUnk->Release(); }
void AddRefElement(IConnectionPoint* p) { p->AddRef(); }
void ReleaseElement(IConnectionPoint* p) { p->Release(); }

// An enumerator over its own snapshot of the elements, each held by a
// reference: the enumerations of the container and of the point.
template <class Enum, class Element, const IID* EnumIid>
class Enumerator : public Enum {
public:
    static HRESULT Create(const Element* elements, size_t count, size_t position, Enum** out)
    {
        *out = nullptr;
        Enumerator* e = HeapNew<Enumerator>();
        if (!e)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < count; i++) {
            if (!e->elements_.Append(elements[i])) {
                e->Release();
                return E_OUTOFMEMORY;
            }
            AddRefElement(e->elements_[i]);
        }
        e->position_ = position;
        *out = e;
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, *EnumIid))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<Enum*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&references_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            HeapDelete(this);
        return (ULONG)left;
    }

    STDMETHODIMP Next(ULONG wanted, Element* out, ULONG* fetched) override
    {
        if (!out || (wanted != 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < wanted && position_ < elements_.Size()) {
            out[n] = elements_[position_++];
            AddRefElement(out[n]);
            n++;
        }
        if (fetched)
            *fetched = n;
        return n == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        size_t left = elements_.Size() - position_;
        if (count > left) {
            position_ = elements_.Size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Enum** out) override
    {
        if (!out)
            return E_POINTER;
        return Create(elements_.Size() ? &elements_[0] : nullptr, elements_.Size(), position_, out);
    }

    Enumerator() { ModuleObjectCreated(); }
    ~Enumerator()
    {
        for (size_t i = 0; i < elements_.Size(); i++)
            ReleaseElement(elements_[i]);
        ModuleObjectDestroyed();
    }

private:

    volatile LONG references_ = 1;
    HeapArray<Element> elements_;
    size_t position_ = 0;
};

typedef Enumerator<IEnumConnections, CONNECTDATA, &IID_IEnumConnections> ConnectionEnumerator;
typedef Enumerator<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints> PointEnumerator;

}  // namespace

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out)
{
    return PointEnumerator::Create(&point, 1, 0, out);
}

EventConnectionPoint::~EventConnectionPoint()
{
    DisconnectAll();
}

STDMETHODIMP EventConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint))
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

STDMETHODIMP_(ULONG) EventConnectionPoint::AddRef()
{
    return container_->AddRef();
}

STDMETHODIMP_(ULONG) EventConnectionPoint::Release()
{
    return container_->Release();
}

STDMETHODIMP EventConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = DIID_IKestrinInputEvents;
    return S_OK;
}

STDMETHODIMP EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    return container_->QueryInterface(IID_IConnectionPointContainer, (void**)container);
}

// A sink is taken by the events' own interface, or as a plain IDispatch:
// the events are raised through Invoke either way.
STDMETHODIMP EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    IDispatch* dispatch = nullptr;
    if (FAILED(sink->QueryInterface(DIID_IKestrinInputEvents, (void**)&dispatch)) &&
        FAILED(sink->QueryInterface(IID_IDispatch, (void**)&dispatch)))
        return CONNECT_E_CANNOTCONNECT;
    if (!dispatch)
        return CONNECT_E_CANNOTCONNECT;
    size_t place = 0;
    while (place < sinks_.Size() && sinks_[place] != nullptr)
        place++;
    if (place < sinks_.Size()) {
        sinks_[place] = dispatch;
    } else if (!sinks_.Append(dispatch)) {
        dispatch->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = (DWORD)place + 1;
    return S_OK;
}

STDMETHODIMP EventConnectionPoint::Unadvise(DWORD cookie)
{
    if (cookie == 0 || cookie > sinks_.Size() || sinks_[cookie - 1] == nullptr)
        return CONNECT_E_NOCONNECTION;
    IDispatch* sink = sinks_[cookie - 1];
    sinks_[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

STDMETHODIMP EventConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    HeapArray<CONNECTDATA> live;
    for (size_t i = 0; i < sinks_.Size(); i++) {
        CONNECTDATA d = { sinks_[i], (DWORD)i + 1 };
        if (d.pUnk && !live.Append(d))
            return E_OUTOFMEMORY;
    }
    return ConnectionEnumerator::Create(live.Size() ? &live[0] : nullptr, live.Size(), 0, connections);
}

// A sink may advise or unadvise during its event: the call goes to the sinks
// connected when the event began, each held until it has been called.
void EventConnectionPoint::FireInputEventCallback(int32_t event, int16_t status, int16_t nType,
                                                  int16_t nDeviceNumber)
{
    HeapArray<IDispatch*> called;
    for (size_t i = 0; i < sinks_.Size(); i++) {
        if (sinks_[i] && called.Append(sinks_[i]))
            sinks_[i]->AddRef();
    }
    // The dispatch convention wants the arguments last to first.
    VARIANTARG args[4];
    for (VARIANTARG& a : args)
        VariantInit(&a);
    V_VT(&args[0]) = VT_I2;
    V_I2(&args[0]) = nDeviceNumber;
    V_VT(&args[1]) = VT_I2;
    V_I2(&args[1]) = nType;
    V_VT(&args[2]) = VT_I2;
    V_I2(&args[2]) = status;
    V_VT(&args[3]) = VT_I4;
    V_I4(&args[3]) = event;
    for (size_t i = 0; i < called.Size(); i++) {
        DISPPARAMS params = { args, nullptr, 4, 0 };
        VARIANT result;
        VariantInit(&result);
        called[i]->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
        called[i]->Release();
    }
}

void EventConnectionPoint::DisconnectAll()
{
    for (size_t i = 0; i < sinks_.Size(); i++) {
        IDispatch* sink = sinks_[i];
        sinks_[i] = nullptr;
        if (sink)
            sink->Release();
    }
    sinks_.Free();
}
