#include "input_control.h"

#include "kestrin_sdk.h"
#include "registration_set.h"

HRESULT KestrinInputControl::Create(IUnknown* outer, KestrinInputControl** created)
{
    *created = nullptr;
    KestrinInputControl* control = HeapNew<KestrinInputControl>(outer);
    if (!control)
        return E_OUTOFMEMORY;
    InterfaceRef<ITypeLib> typeLib;
    HRESULT hr = LoadModuleTypeLib(typeLib.Out());
    if (SUCCEEDED(hr))
        hr = typeLib->GetTypeInfoOfGuid(IID_IKestrinInputControl, &control->typeInfo_);
    if (FAILED(hr)) {
        control->inner_.Release();
        return hr;
    }
    *created = control;
    return S_OK;
}

KestrinInputControl::KestrinInputControl(IUnknown* outer)
    : inner_(this), controlling_(outer ? outer : &inner_), point_(controlling_)
{
    ModuleObjectCreated();
}

// Registrations go first, so that no event reaches the sinks of an object
// that is going away; then the sinks still connected are let go.
KestrinInputControl::~KestrinInputControl()
{
    Registrations.RemoveControl(this);
    point_.DisconnectAll();
    if (typeInfo_)
        typeInfo_->Release();
    ModuleObjectDestroyed();
}

bool KestrinInputControl::TryAddRefInner()
{
    for (;;) {
        LONG now = references_;
        if (now <= 0)
            return false;
        if (InterlockedCompareExchange(&references_, now + 1, now) == now)
            return true;
    }
}

STDMETHODIMP KestrinInputControl::InnerUnknown::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown))
        *object = static_cast<IUnknown*>(this);
    else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IKestrinInputControl))
        *object = static_cast<IKestrinInputControl*>(owner_);
    else if (IsEqualIID(riid, IID_IConnectionPointContainer))
        *object = static_cast<IConnectionPointContainer*>(owner_);
    else
        return E_NOINTERFACE;
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) KestrinInputControl::InnerUnknown::AddRef()
{
    return (ULONG)InterlockedIncrement(&owner_->references_);
}

STDMETHODIMP_(ULONG) KestrinInputControl::InnerUnknown::Release()
{
    LONG left = InterlockedDecrement(&owner_->references_);
    if (left == 0)
        HeapDelete(owner_);
    return (ULONG)left;
}

STDMETHODIMP KestrinInputControl::QueryInterface(REFIID riid, void** object)
{
    return controlling_->QueryInterface(riid, object);
}

STDMETHODIMP_(ULONG) KestrinInputControl::AddRef()
{
    return controlling_->AddRef();
}

STDMETHODIMP_(ULONG) KestrinInputControl::Release()
{
    return controlling_->Release();
}

STDMETHODIMP KestrinInputControl::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP KestrinInputControl::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    typeInfo_->AddRef();
    *info = typeInfo_;
    return S_OK;
}

STDMETHODIMP KestrinInputControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    return typeInfo_->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP KestrinInputControl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    return typeInfo_->Invoke(static_cast<IKestrinInputControl*>(this), id, flags, params, result, exception,
                             argError);
}

HRESULT KestrinInputControl::RegisterPair(short nType, short nDeviceNumber, bool global)
{
    uint16_t type = (uint16_t)nType, unit = (uint16_t)nDeviceNumber;
    m_lastError = global ? Kestrin_Register_Callback_Global(SdkEventCallback, type, unit)
                         : Kestrin_Register_Callback(SdkEventCallback, type, unit);
    if (m_lastError == SDK_OK) {
        InputRegistration element = { type, unit, this };
        // The SDK registration has been renewed all the same.
        if (!Registrations.Add(element))
            m_lastError = Registrations.Contains(element) ? SDK_ALREADY_REGISTERED : SDK_FAILED;
    }
    return m_lastError == SDK_OK ? S_OK : E_FAIL;
}

STDMETHODIMP KestrinInputControl::Register(short nType, short nDeviceNumber)
{
    return RegisterPair(nType, nDeviceNumber, false);
}

STDMETHODIMP KestrinInputControl::RegisterGlobal(short nType, short nDeviceNumber)
{
    return RegisterPair(nType, nDeviceNumber, true);
}

// The SDK registration is per process: this ends the pair's events for every
// object of the process, whether or not this one registered it; the other
// objects stay in the set.
STDMETHODIMP KestrinInputControl::Unregister(short nType, short nDeviceNumber)
{
    uint16_t type = (uint16_t)nType, unit = (uint16_t)nDeviceNumber;
    m_lastError = Kestrin_Unregister_Callback(type, unit);
    InputRegistration element = { type, unit, this };
    if (!Registrations.Remove(element) && m_lastError == SDK_OK)
        m_lastError = SDK_NOT_REGISTERED_HERE;
    return m_lastError == SDK_OK ? S_OK : E_FAIL;
}

STDMETHODIMP KestrinInputControl::get_LastError(LONG* pVal)
{
    if (pVal)
        *pVal = m_lastError;
    return S_OK;
}

STDMETHODIMP KestrinInputControl::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (!points)
        return E_POINTER;
    return CreateConnectionPointEnumerator(&point_, points);
}

STDMETHODIMP KestrinInputControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (!IsEqualIID(riid, DIID_IKestrinInputEvents))
        return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *point = &point_;
    return S_OK;
}
