#include "com_test_support.h"

#include "ktestsupport.h"

namespace com_test {

std::string ControlLibraryPath()
{
    return ktest::BinFolder() + "\\VelmoraClient.dll";
}

STDMETHODIMP RecordingSink::QueryInterface(REFIID riid, void** out)
{
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch))
        return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
}

STDMETHODIMP_(ULONG) RecordingSink::Release()
{
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0)
        delete this;
    return (ULONG)left;
}

STDMETHODIMP RecordingSink::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*)
{
    SinkCall call{ name_, id, lcid, flags, params ? params->cNamedArgs : 0, {}, {}, IsEqualIID(riid, IID_NULL) != 0 };
    for (UINT i = 0; params && i < params->cArgs; i++) {
        const VARIANTARG& a = params->rgvarg[i];
        call.types.push_back(V_VT(&a));
        call.values.push_back(V_VT(&a) == VT_I2 ? V_I2(&a) : V_VT(&a) == VT_I4 ? V_I4(&a) : -999999);
    }
    calls_->push_back(call);
    if (onEvent)
        onEvent();
    return S_OK;
}

DWORD Connect(IUnknown* control, IUnknown* sink)
{
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, (void**)&container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID_IKestrinInputEvents, &point)) &&
        FAILED(point->Advise(sink, &cookie)))
        cookie = 0;
    if (point)
        point->Release();
    if (container)
        container->Release();
    return cookie;
}

}  // namespace com_test
