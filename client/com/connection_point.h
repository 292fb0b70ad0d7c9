// The one connection point of the input control (IKestrinInputEvents) and the
// enumerators of the container and of the point.
#ifndef KESTRIN_CONNECTION_POINT_H
#define KESTRIN_CONNECTION_POINT_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <stdint.h>

#include "com_module.h"

// A connection point that lives inside its container: its references are
// the container's, so the container lives while anyone holds the point.
class EventConnectionPoint : public IConnectionPoint {
public:
    // container: the controlling unknown of the object, for the references
    // and for GetConnectionPointContainer.
    explicit EventConnectionPoint(IUnknown* container) : container_(container) {}
    ~EventConnectionPoint();
    EventConnectionPoint(const EventConnectionPoint&) = delete;
    EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

    // InputEventCallback (DISPID 1) on every connected sink, in list order;
    // the sinks' results are ignored.
    void FireInputEventCallback(int32_t event, int16_t status, int16_t nType, int16_t nDeviceNumber);
    // Releases every sink still connected.
    void DisconnectAll();

private:
    IUnknown* container_;
    // Place i holds the sink of cookie i + 1; an empty place is null.
    HeapArray<IDispatch*> sinks_;
};

// IEnumConnectionPoints over the container's one point.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out);

#endif
