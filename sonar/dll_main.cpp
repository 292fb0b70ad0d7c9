// KestrinSonar.dll: the in-process server the SONAR host loads, with its
// class objects and self-registration.
#include <windows.h>
#include <ole2.h>

#include "host_interfaces.h"
#include "module.h"
#include "property_page.h"
#include "registration.h"
#include "surface.h"

namespace {

typedef HRESULT (*CreateFunction)(IUnknown* outer, REFIID riid, void** object);

// One per class, kept by the module until it is unloaded: its count does
// not keep the module loaded, LockServer does.
class ClassFactory : public IClassFactory {
public:
    explicit ClassFactory(CreateFunction create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs_) + 1; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&refs_) + 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return create_(outer, riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        ::LockServer(lock);
        return S_OK;
    }

private:
    CreateFunction create_;
    volatile LONG refs_ = 0;
};

ClassFactory SurfaceFactory(CControlSurface::Create);
ClassFactory PageFactory(CControlSurfacePropPageWrapper::Create);

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        SetSonarModule(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualCLSID(rclsid, CLSID_ControlSurface))
        return SurfaceFactory.QueryInterface(riid, object);
    if (IsEqualCLSID(rclsid, CLSID_ControlSurfacePropPage))
        return PageFactory.QueryInterface(riid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return ModuleCanUnload();
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return RegisterSonarServer(SonarModule());
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return UnregisterSonarServer(SonarModule());
}
