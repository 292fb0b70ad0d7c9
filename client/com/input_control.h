// KestrinInputControl: the creatable, aggregatable automation object that
// registers device pairs through the SDK client and raises
// IKestrinInputEvents::InputEventCallback for every event of those pairs.
#ifndef KESTRIN_INPUT_CONTROL_H
#define KESTRIN_INPUT_CONTROL_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include "VelmoraClient_h.h"
#include "connection_point.h"
#include "kestrin_types.h"   // the SDK results, with the control's own 6 and 7

class KestrinInputControl : public IKestrinInputControl, public IConnectionPointContainer {
public:
    // outer: the controlling unknown when aggregated, else null.  The new
    // object has one reference on its own (non-delegating) unknown.
    static HRESULT Create(IUnknown* outer, KestrinInputControl** created);

    // The non-delegating unknown: the aggregate's outer object holds this.
    IUnknown* Inner() { return &inner_; }
    // A reference on the object itself for a walk over the registration set,
    // refused once the object has started to go away.
    bool TryAddRefInner();

    // IUnknown, delegated to the controlling unknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IDispatch, through the type library
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;
    // IKestrinInputControl
    STDMETHODIMP Register(short nType, short nDeviceNumber) override;
    STDMETHODIMP Unregister(short nType, short nDeviceNumber) override;
    STDMETHODIMP get_LastError(LONG* pVal) override;
    STDMETHODIMP RegisterGlobal(short nType, short nDeviceNumber) override;
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    void FireInputEventCallback(int32_t event, int16_t status, int16_t nType, int16_t nDeviceNumber)
    {
        point_.FireInputEventCallback(event, status, nType, nDeviceNumber);
    }

    // Made by Create and ended by the last Release of the inner unknown.
    explicit KestrinInputControl(IUnknown* outer);
    ~KestrinInputControl();
    KestrinInputControl(const KestrinInputControl&) = delete;
    KestrinInputControl& operator=(const KestrinInputControl&) = delete;

private:

    HRESULT RegisterPair(short nType, short nDeviceNumber, bool global);

    class InnerUnknown : public IUnknown {
    public:
        explicit InnerUnknown(KestrinInputControl* owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        KestrinInputControl* owner_;
    };

    InnerUnknown inner_;
    IUnknown* controlling_;       // the outer object, or inner_
    volatile LONG references_ = 1;
    LONG m_lastError = 0;
    ITypeInfo* typeInfo_ = nullptr;
    EventConnectionPoint point_;
};

#endif
