// The control surface the host creates, connects and calls: CControlSurface
// with the host interfaces it holds while connected, the framework objects it
// owns, and its device-specific part CFooSurface, which starts and stops the
// device thread and supplies the status text.
#ifndef KESTRIN_SONAR_SURFACE_H
#define KESTRIN_SONAR_SURFACE_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include "aggregation.h"
#include "framework.h"
#include "host_interfaces.h"

class CControlSurface;

// The device-specific part of a surface.
class CSurfaceImp {
public:
    virtual ~CSurfaceImp() {}
    virtual HRESULT OnConnect() = 0;
    virtual int OnConnected() { return 1; }
    virtual int OnDisconnect() { return 1; }
    virtual void GetStatusText(char* text) = 0;   // 64 characters
    virtual int OnShortMsg(DWORD) { return 1; }
    virtual int OnLongMsg(DWORD, BYTE*) { return 1; }
    virtual int IsClean() { return 1; }            // nothing to save
    virtual HRESULT Load(IStream*) { return S_OK; }
    virtual HRESULT Save(IStream*, BOOL) { return S_OK; }
};

enum { STATUS_TEXT_CAPACITY = 64 };

// Holds its own counted references to the three host interfaces the device
// thread and the action engine call; Disconnect leaves them alone.
class CFooSurface : public CSurfaceImp {
public:
    explicit CFooSurface(CControlSurface* surface);
    ~CFooSurface() override;
    HRESULT OnConnect() override;
    int OnConnected() override { return 0; }
    int OnDisconnect() override { return 0; }
    void GetStatusText(char* text) override;

    // Each gives the held reference with one more count, or null.  The lock
    // keeps a reference alive while another thread takes or drops it.
    HostTransport* Transport();
    HostCommands* Commands();
    HostKeyboard* Keyboard();
    void ReleaseHostReferences();

private:

    CControlSurface* surface_;   // not counted: the surface owns this part
    CRITICAL_SECTION lock_;
    HostTransport* transport_ = nullptr;
    HostCommands* commands_ = nullptr;
    HostKeyboard* keyboard_ = nullptr;
};

class CControlSurface : public IControlSurface,
                        public IFoo,
                        public IPersistStream,
                        public ISpecifyPropertyPages {
public:
    // A new surface, aggregated when outer is given (riid must then be
    // IUnknown).
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

    // IUnknown, delegated to the outer object when aggregated.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IControlSurface
    HRESULT STDMETHODCALLTYPE GetStatusText(LPSTR pszStatus, DWORD* pdwLen) override;
    HRESULT STDMETHODCALLTYPE MidiInShortMsg(DWORD dwShortMsg) override;
    HRESULT STDMETHODCALLTYPE MidiInLongMsg(DWORD cbLongMsg, BYTE* pbLongMsg) override;
    HRESULT STDMETHODCALLTYPE Connect(IUnknown* pUnknown, HWND hwndApp) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE RefreshSurface(DWORD fdwRefresh, DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE GetNoEchoMask(WORD* pwMask, BOOL* pbNoEchoSysx) override;

    // IPersistStream
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

    // For the framework and the device-specific part: the held host
    // interface with one more reference.
    HRESULT GetHostTransport(HostTransport** out);
    HRESULT GetHostCommands(HostCommands** out);
    HRESULT GetHostKeyboard(HostKeyboard** out);
    HRESULT GetHostStatusRequest(HostStatusRequest** out);
    int IsConnected() const { return connected_; }
    // 2 for state value 1, 1 for value 2, else 0 (also without that state).
    int GetStripType(int strip);

private:
    CControlSurface(IUnknown* outer);
    virtual ~CControlSurface();

    // Its own IUnknown: the one an aggregating object holds.
    friend class AggregationInner<CControlSurface>;
    friend HRESULT CreateAggregatable<CControlSurface>(IUnknown*, REFIID, void**);
    void* FindInterface(REFIID riid);

    ITypeInfo* TypeInfo();
    void ReleaseHostInterfaces();

    AggregationInner<CControlSurface> inner_;
    IUnknown* outer_;
    HWND hwndApp_ = nullptr;
    HostAuxInterfaceA* auxA_ = nullptr;
    HostAuxInterfaceB* auxB_ = nullptr;
    HostTransport* transport_ = nullptr;
    HostCommands* commands_ = nullptr;
    HostKeyboard* keyboard_ = nullptr;
    HostStatusRequest* statusRequest_ = nullptr;
    CMidiInputRouter* midiRouter_ = nullptr;
    HostNotifyRegistry* notifyRegistry_ = nullptr;
    TimerService* timerService_ = nullptr;
    CStateMgr* stateMgr_ = nullptr;
    CTransport* hostTransportView_ = nullptr;
    CLastParamChange* lastParamChange_ = nullptr;
    int connected_ = 0;
    CRITICAL_SECTION lock_;
    CFooSurface* part_ = nullptr;
    ITypeInfo* typeInfo_ = nullptr;
};

#endif
