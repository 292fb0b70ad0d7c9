// VelmoraClient.dll's entry points: the class factory of KestrinInputControl,
// self-registration, and the module's lifetime.
#include <windows.h>
#include <ole2.h>

#include <new>

#include "VelmoraClient_h.h"
#include "com_module.h"
#include "input_control.h"
#include "kestrin_sdk.h"
#include "registrar.h"

HINSTANCE ModuleInstance;

namespace {

volatile LONG ObjectCount;
volatile LONG LockCount;

// The class factory of KestrinInputControl: one static object, whose
// references count as live objects of the module.
class ControlFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        ModuleObjectCreated();
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        ModuleObjectDestroyed();
        return 1;
    }

    // An aggregate's outer object may only ask for the inner unknown.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        KestrinInputControl* control;
        HRESULT hr = KestrinInputControl::Create(outer, &control);
        if (FAILED(hr))
            return hr;
        hr = control->Inner()->QueryInterface(riid, object);
        control->Inner()->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&LockCount);
        else
            InterlockedDecrement(&LockCount);
        return S_OK;
    }
};

ControlFactory Factory;

}  // namespace

void ModuleObjectCreated()
{
    InterlockedIncrement(&ObjectCount);
}

void ModuleObjectDestroyed()
{
    InterlockedDecrement(&ObjectCount);
}

HRESULT LoadModuleTypeLib(ITypeLib** typeLib)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(ModuleInstance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    return LoadTypeLibEx(path, REGKIND_NONE, typeLib);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Posted, not sent: a process that ends with registrations left must
        // not wait for the helper.  The registration set is dropped after
        // this, without calling the SDK again.
        Kestrin_Unregister_All();
    }
    return TRUE;
}

// The receiver window counts as well: its window procedure is in this
// library, and only its own thread could destroy it before an unload.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow(void)
{
    if (ObjectCount > 0 || LockCount > 0 || Kestrin_Receiver_Window() != nullptr)
        return S_FALSE;
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_KestrinInputControl))
        return CLASS_E_CLASSNOTAVAILABLE;
    return Factory.QueryInterface(riid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer(void)
{
    return RegisterControlServer();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer(void)
{
    return UnregisterControlServer();
}
