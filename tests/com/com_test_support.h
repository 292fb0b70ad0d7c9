// What the COM tests share: the control's library loaded into the test, a
// recording event sink, and the messages of the SDK.
#ifndef KESTRIN_TESTS_COM_TEST_SUPPORT_H
#define KESTRIN_TESTS_COM_TEST_SUPPORT_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

#include "VelmoraClient_h.h"

namespace com_test {

// build/bin/VelmoraClient.dll
std::string ControlLibraryPath();

// One Invoke a sink received.
struct SinkCall {
    std::string sink;
    DISPID id;
    LCID lcid;
    WORD flags;
    UINT named;                   // named arguments
    std::vector<VARTYPE> types;   // as passed: the last argument first
    std::vector<long> values;
    bool nullIid;
};

// An IDispatch sink (it answers IUnknown and IDispatch only, as a scripting
// host's sink may) that appends every Invoke to a shared list and then runs
// an optional action: a sink that calls back into the control, logs or
// takes its time.
class RecordingSink : public IDispatch {
public:
    RecordingSink(const std::string& name, std::vector<SinkCall>* calls) : name_(name), calls_(calls) {}
    std::function<void()> onEvent;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, UINT*) override;

    LONG References() const { return refs_; }

private:
    volatile LONG refs_ = 1;
    std::string name_;
    std::vector<SinkCall>* calls_;
};

// Advises sink on the control's IKestrinInputEvents point; the cookie or 0.
DWORD Connect(IUnknown* control, IUnknown* sink);

}  // namespace com_test

#endif
