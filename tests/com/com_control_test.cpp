// The input control loaded into this test, as an automation client's
// process holds it: the type library read back from the module, the exports,
// the fan-out of one notification to every object of its pair (the test
// sends "VLQ.Kestrin.SDK.Notification" to the receiver window itself), the
// objects' lifetime and the module's, and bad input.  A window of this
// process with the helper's class and title stands in for the helper.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "com_test_support.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"

using namespace com_test;

namespace {

const char kHelperName[] = "VLQ Kestrin Helper";

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadFn)();

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string GuidText(const GUID& g)
{
    WCHAR text[64];
    StringFromGUID2(g, text, 64);
    std::wstring w(text);
    return std::string(w.begin(), w.end());
}

class ComControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Kestrin_Register_Messages();
        module = LoadLibraryA(ControlLibraryPath().c_str());
        ASSERT_NE(module, nullptr) << ControlLibraryPath();
        getClassObject = (GetClassObjectFn)GetProcAddress(module, "DllGetClassObject");
        canUnload = (CanUnloadFn)GetProcAddress(module, "DllCanUnloadNow");
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnload, nullptr);
        ASSERT_EQ(getClassObject(CLSID_KestrinInputControl, IID_IClassFactory, (void**)&factory), S_OK);
    }

    void TearDown() override
    {
        for (IKestrinInputControl* c : controls)
            if (c)
                c->Release();
        if (factory)
            factory->Release();
        CoUninitialize();
    }

    void StartHelper()
    {
        helper.reset(new ktest::MessageRecorder(kHelperName, kHelperName));
    }

    // A new control with a recording sink named after it.
    IKestrinInputControl* NewControl(const std::string& name, RecordingSink** sinkOut = nullptr)
    {
        IKestrinInputControl* control = nullptr;
        if (FAILED(factory->CreateInstance(nullptr, IID_IKestrinInputControl, (void**)&control)))
            return nullptr;
        RecordingSink* sink = new RecordingSink(name, &calls);
        EXPECT_NE(Connect(control, sink), 0u);
        if (sinkOut)
            *sinkOut = sink;
        sink->Release();
        controls.push_back(control);
        return control;
    }

    // Gives up the test's reference to a control made by NewControl.
    void ReleaseControl(IKestrinInputControl* control)
    {
        for (IKestrinInputControl*& c : controls)
            if (c == control) {
                c->Release();
                c = nullptr;
            }
    }

    static long LastErrorOf(IKestrinInputControl* control)
    {
        LONG value = -1;
        EXPECT_EQ(control->get_LastError(&value), S_OK);
        return value;
    }

    // Sent to the receiver window as the engine sends it; the reply.
    LRESULT Notify(uint16_t nType, uint16_t nDeviceNumber, uint16_t code, int pressed)
    {
        HWND receiver = FindWindowA("VelmoraKestrinEventsReceiverWindowClass", "VelmoraKestrinEventsReceiverWindow");
        if (!receiver)
            return -1;
        return SendMessageA(receiver, Kestrin_Notification_Msg(), MakeSdkDeviceKey(nType, nDeviceNumber),
                            MakeSdkNotificationParam(code, pressed));
    }

    std::vector<std::string> SinksCalled() const
    {
        std::vector<std::string> names;
        for (const SinkCall& c : calls)
            names.push_back(c.sink);
        return names;
    }

    size_t HelperCount(UINT message) const { return helper ? helper->Count(message) : 0; }

    // DllCanUnloadNow's answer while the test holds no class factory (a
    // reference to the factory counts like any object of the library).
    HRESULT CanUnloadWithoutFactory()
    {
        factory->Release();
        factory = nullptr;
        HRESULT answer = canUnload();
        EXPECT_EQ(getClassObject(CLSID_KestrinInputControl, IID_IClassFactory, (void**)&factory), S_OK);
        return answer;
    }

    HMODULE module = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;
    IClassFactory* factory = nullptr;
    std::unique_ptr<ktest::MessageRecorder> helper;
    std::vector<IKestrinInputControl*> controls;
    std::vector<SinkCall> calls;
};

// The objects' identities in the set's order: the lower address first.
std::vector<std::string> InAddressOrder(IKestrinInputControl* a, IKestrinInputControl* b)
{
    IUnknown *ua = nullptr, *ub = nullptr;
    a->QueryInterface(IID_IUnknown, (void**)&ua);
    b->QueryInterface(IID_IUnknown, (void**)&ub);
    std::vector<std::string> order = (uintptr_t)ua < (uintptr_t)ub ? std::vector<std::string>{ "A", "B" }
                                                                   : std::vector<std::string>{ "B", "A" };
    ua->Release();
    ub->Release();
    return order;
}

// A plain outer object for aggregation: it counts its references and hands
// out the inner object's interfaces.
class Outer : public IUnknown {
public:
    IUnknown* inner = nullptr;
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

// An object with no dispatch interface, for a sink that cannot take events.
class PlainUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

}  // namespace

// ---- the module ----

TEST_F(ComControl, the_four_exports_answer_at_ordinals_1_to_4)
{
    const char* names[] = { "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer" };
    for (int ordinal = 1; ordinal <= 4; ordinal++) {
        FARPROC byOrdinal = GetProcAddress(module, (LPCSTR)(ULONG_PTR)ordinal);
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        EXPECT_EQ(byOrdinal, GetProcAddress(module, names[ordinal - 1])) << names[ordinal - 1];
    }
    EXPECT_EQ(GetProcAddress(module, (LPCSTR)(ULONG_PTR)5), nullptr);
    // Another class is not served.
    void* other = (void*)1;
    EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(ComControl, unregistering_a_server_that_is_not_registered_succeeds)
{
    typedef HRESULT(STDAPICALLTYPE * ServerFn)();
    ServerFn unregisterServer = (ServerFn)GetProcAddress(module, "DllUnregisterServer");
    ASSERT_NE(unregisterServer, nullptr);
    EXPECT_EQ(unregisterServer(), S_OK);
}

TEST_F(ComControl, the_type_library_read_back_from_the_module_holds_the_identities_and_members)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLibEx(Wide(ControlLibraryPath()).c_str(), REGKIND_NONE, &lib), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    // widl 7 and 8 once forced the LIBID's last byte: this is the check.
    EXPECT_EQ(GuidText(libAttr->guid), "{08F58420-2D87-4CFE-8FF9-203076E46655}");
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(libAttr);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"VELMORACLIENTLib");
    EXPECT_STREQ(doc, L"VelmoraClient 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(doc);

    struct Kind {
        const char* guid;
        TYPEKIND kind;
        const wchar_t* name;
        const wchar_t* help;
    } kinds[] = {
        { "{92E4F084-03E4-4E0D-BBB5-AC6E6CD180C1}", TKIND_DISPATCH, L"IKestrinInputControl", L"IKestrinInputControl Interface" },
        { "{B9398E5E-6CCE-454D-B10E-4EE2E16300E8}", TKIND_DISPATCH, L"IKestrinInputEvents", L"KestrinEvents Interface" },
        { "{590C7F33-14CE-4E15-A33F-A60FE220060C}", TKIND_COCLASS, L"KestrinInputControl", L"KestrinInputControl Class" },
    };
    for (const Kind& k : kinds) {
        GUID guid;
        CLSIDFromString(Wide(k.guid).c_str(), &guid);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(guid, &info), S_OK) << k.guid;
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, k.kind) << k.guid;
        info->ReleaseTypeAttr(attr);
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, k.name);
        EXPECT_STREQ(doc, k.help);
        SysFreeString(name);
        SysFreeString(doc);
        info->Release();
    }

    // The dual interface's own members, after IDispatch's.
    struct Member {
        const wchar_t* name;
        MEMBERID id;
        INVOKEKIND invoke;
        std::vector<VARTYPE> params;
        const wchar_t* help;
    } members[] = {
        { L"Register", 1, INVOKE_FUNC, { VT_I2, VT_I2 }, L"method Register" },
        { L"Unregister", 2, INVOKE_FUNC, { VT_I2, VT_I2 }, L"method Unregister" },
        { L"LastError", 3, INVOKE_PROPERTYGET, {}, L"property LastError" },
        { L"RegisterGlobal", 4, INVOKE_FUNC, { VT_I2, VT_I2 }, L"method RegisterGlobal" },
    };
    ITypeInfo* control = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IKestrinInputControl, &control), S_OK);
    HREFTYPE ref;
    ITypeInfo* vtable = nullptr;   // the dual interface as a vtable interface
    ASSERT_EQ(control->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(control->GetRefTypeInfo(ref, &vtable), S_OK);
    TYPEATTR* vattr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&vattr), S_OK);
    EXPECT_EQ(vattr->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(vattr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(vattr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    ASSERT_EQ(vattr->cFuncs, 4);
    for (int i = 0; i < 4; i++) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
        const Member& m = members[i];
        ASSERT_EQ(vtable->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, m.name);
        EXPECT_STREQ(doc, m.help);
        SysFreeString(name);
        SysFreeString(doc);
        EXPECT_EQ(f->memid, m.id) << i;
        EXPECT_EQ(f->invkind, m.invoke) << i;
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT) << i;
        if (m.invoke == INVOKE_PROPERTYGET) {
            ASSERT_EQ(f->cParams, 1);
            EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_PTR);
            EXPECT_EQ(f->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_I4);
            EXPECT_TRUE(f->lprgelemdescParam[0].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
        } else {
            ASSERT_EQ(f->cParams, (SHORT)m.params.size());
            for (size_t p = 0; p < m.params.size(); p++) {
                EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, m.params[p]);
                EXPECT_TRUE(f->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FIN);
            }
        }
        vtable->ReleaseFuncDesc(f);
    }
    vtable->ReleaseTypeAttr(vattr);
    vtable->Release();
    control->Release();

    // The event: DISPID 1 with (long, short, short, short).
    ITypeInfo* events = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID_IKestrinInputEvents, &events), S_OK);
    TYPEATTR* eattr = nullptr;
    ASSERT_EQ(events->GetTypeAttr(&eattr), S_OK);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(events->GetFuncDesc(eattr->cFuncs - 1, &f), S_OK);
    EXPECT_EQ(f->memid, 1);
    ASSERT_EQ(events->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"InputEventCallback");
    EXPECT_STREQ(doc, L"method InputEventCallback");
    SysFreeString(name);
    SysFreeString(doc);
    ASSERT_EQ(f->cParams, 4);
    VARTYPE expected[] = { VT_I4, VT_I2, VT_I2, VT_I2 };
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, expected[p]) << p;
    events->ReleaseFuncDesc(f);
    events->ReleaseTypeAttr(eattr);
    events->Release();

    // The coclass: creatable, aggregatable, default interface and default source.
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_KestrinInputControl, &coclass), S_OK);
    TYPEATTR* cattr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&cattr), S_OK);
    EXPECT_TRUE(cattr->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_TRUE(cattr->wTypeFlags & TYPEFLAG_FAGGREGATABLE);
    ASSERT_EQ(cattr->cImplTypes, 2);
    bool defaultInterface = false, defaultSource = false;
    for (UINT i = 0; i < cattr->cImplTypes; i++) {
        INT flags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        ITypeInfo* impl = nullptr;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &impl), S_OK);
        TYPEATTR* iattr = nullptr;
        impl->GetTypeAttr(&iattr);
        if (IsEqualGUID(iattr->guid, IID_IKestrinInputControl))
            defaultInterface = flags == IMPLTYPEFLAG_FDEFAULT;
        if (IsEqualGUID(iattr->guid, DIID_IKestrinInputEvents))
            defaultSource = flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        impl->ReleaseTypeAttr(iattr);
        impl->Release();
    }
    EXPECT_TRUE(defaultInterface);
    EXPECT_TRUE(defaultSource);
    coclass->ReleaseTypeAttr(cattr);
    coclass->Release();
    lib->Release();
}

TEST_F(ComControl, dll_can_unload_now_waits_for_objects_locks_and_the_receiver_window)
{
    StartHelper();
    EXPECT_EQ(CanUnloadWithoutFactory(), S_OK);
    IKestrinInputControl* a = NewControl("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_FALSE);
    ReleaseControl(a);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_OK);

    EXPECT_EQ(canUnload(), S_FALSE);   // the test's factory
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_OK);

    // A single registration taken back again leaves nothing behind.
    a = NewControl("A");
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(a->Unregister(2, 1), S_OK);
    ReleaseControl(a);
    EXPECT_EQ(FindWindowA("VelmoraKestrinEventsReceiverWindowClass", nullptr), nullptr);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_OK);

    // A registration that failed for want of a helper leaves the receiver
    // window, whose procedure is in the library: no unload while it lives.
    helper.reset();
    a = NewControl("A");
    EXPECT_EQ(a->Register(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_NO_HELPER);
    ReleaseControl(a);
    EXPECT_NE(FindWindowA("VelmoraKestrinEventsReceiverWindowClass", nullptr), nullptr);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_FALSE);
}

TEST_F(ComControl, last_error_with_a_null_pointer_succeeds_and_writes_nothing)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LastErrorOf(a), 0);   // 0 at construction
    EXPECT_EQ(a->Register(4, 1), E_FAIL);
    EXPECT_EQ(a->get_LastError(nullptr), S_OK);
    EXPECT_EQ(LastErrorOf(a), SDK_BAD_ARGUMENT);
}

TEST_F(ComControl, aggregation_works_for_the_inner_unknown_and_is_refused_for_any_other_interface)
{
    Outer outer;
    void* refused = (void*)1;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IKestrinInputControl, &refused), CLASS_E_NOAGGREGATION);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, (void**)&outer.inner), S_OK);
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_EQ(outer.refs, 1);   // the inner object holds no reference on its outer
    IKestrinInputControl* control = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IKestrinInputControl, (void**)&control), S_OK);
    EXPECT_EQ(outer.refs, 2);   // the interface counts on the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, (void**)&identity), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    LONG value = -1;
    EXPECT_EQ(control->get_LastError(&value), S_OK);
    EXPECT_EQ(value, 0);
    // The connection point is reached through the aggregate as well.
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, (void**)&container), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IKestrinInputEvents, &point), S_OK);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    back->Release();
    point->Release();
    container->Release();
    control->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_FALSE);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(CanUnloadWithoutFactory(), S_OK);
}

// ---- the fan-out ----

TEST_F(ComControl, two_objects_of_one_pair_both_fire_the_lower_address_first_with_the_dispatch_convention)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    IKestrinInputControl* b = NewControl("B");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(b->Register(2, 1), S_OK);
    EXPECT_EQ(LastErrorOf(b), SDK_OK);
    EXPECT_EQ(HelperCount(SdkRegisterMsg()), 2u);

    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), InAddressOrder(a, b));
    ASSERT_EQ(calls.size(), 2u);
    for (const SinkCall& c : calls) {
        EXPECT_EQ(c.id, 1);
        EXPECT_EQ(c.lcid, 0x400u);
        EXPECT_EQ(c.flags, DISPATCH_METHOD);
        EXPECT_TRUE(c.nullIid);
        EXPECT_EQ(c.types, (std::vector<VARTYPE>{ VT_I2, VT_I2, VT_I2, VT_I4 }));
        EXPECT_EQ(c.values, (std::vector<long>{ 1, 2, 1, 60 }));   // unit, type, status, event
    }

    // A release, a pair nobody registered, a type the SDK does not know.
    calls.clear();
    EXPECT_EQ(Notify(2, 1, 13, 0), KESTRIN_NOTIFY_HANDLED);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values, (std::vector<long>{ 1, 2, 0, 13 }));
    calls.clear();
    EXPECT_EQ(Notify(3, 2, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(Notify(2, 2, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(Notify(5, 1, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(Notify(0, 1, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ComControl, unregister_by_an_object_without_the_pair_ends_every_objects_events_until_a_renewal)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    IKestrinInputControl* b = NewControl("B");
    IKestrinInputControl* c = NewControl("C");
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(b->Register(2, 1), S_OK);

    // (B's registration replaced the process's registration of the pair at
    // the helper: an unregistration and a registration.)
    size_t before = HelperCount(SdkUnregisterMsg());
    EXPECT_EQ(c->Unregister(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(c), SDK_NOT_REGISTERED_HERE);
    EXPECT_EQ(HelperCount(SdkUnregisterMsg()), before + 1);   // taken back at the helper
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_TRUE(calls.empty());

    // A renews: the SDK registration returns, and both objects are still in
    // the set.
    EXPECT_EQ(a->Register(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_ALREADY_REGISTERED);
    EXPECT_EQ(Notify(2, 1, 61, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), InAddressOrder(a, b));
}

TEST_F(ComControl, register_twice_on_one_object_renews_and_reports_6_unregister_of_a_held_pair_succeeds)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    ASSERT_EQ(a->Register(2, 1), S_OK);
    EXPECT_EQ(a->Register(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_ALREADY_REGISTERED);
    EXPECT_EQ(HelperCount(SdkRegisterMsg()), 2u);
    EXPECT_EQ(a->RegisterGlobal(1, 2), S_OK);
    EXPECT_EQ(LastErrorOf(a), SDK_OK);
    std::vector<ktest::RecordedMessage> registered = helper->Messages(SdkRegisterMsg());
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[2].wParam, (WPARAM)((0x8000u | 2u) << 16 | 1u));   // the global flag
    EXPECT_EQ(Notify(1, 2, 0, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(a->Unregister(1, 2), S_OK);
    EXPECT_EQ(LastErrorOf(a), SDK_OK);
    EXPECT_EQ(a->Unregister(2, 1), S_OK);
    // The helper's refusal passes through.
    helper->SetReply(SdkUnregisterMsg(), SDK_NOT_REGISTERED);
    EXPECT_EQ(a->Register(3, 1), S_OK);
    EXPECT_EQ(a->Unregister(3, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_NOT_REGISTERED);
}

TEST_F(ComControl, sinks_that_register_unregister_or_release_their_object_during_an_event_break_nothing)
{
    StartHelper();
    RecordingSink *sinkA = nullptr, *sinkB = nullptr;
    IKestrinInputControl* a = NewControl("A", &sinkA);
    IKestrinInputControl* b = NewControl("B", &sinkB);
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(b->Register(2, 1), S_OK);

    // Both sinks register a new pair inside the event: the walk goes on.
    sinkA->onEvent = [&] { a->Register(3, 1); };
    sinkB->onEvent = [&] { b->Register(3, 1); };
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(calls.size(), 2u);
    sinkA->onEvent = sinkB->onEvent = nullptr;
    calls.clear();
    EXPECT_EQ(Notify(3, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), InAddressOrder(a, b));

    // The first sink releases the last reference to its own object: it
    // lives until the walk ends, the other object still fires, and its
    // events go on afterwards.
    std::vector<std::string> order = InAddressOrder(a, b);
    IKestrinInputControl* first = order[0] == "A" ? a : b;
    IKestrinInputControl* second = first == a ? b : a;
    RecordingSink* firstSink = first == a ? sinkA : sinkB;
    firstSink->onEvent = [&] { ReleaseControl(first); };
    calls.clear();
    EXPECT_EQ(Notify(2, 1, 60, 0), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), order);
    calls.clear();
    EXPECT_EQ(Notify(2, 1, 61, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), std::vector<std::string>{ order[1] });

    // The remaining sink unregisters its pair during the event.
    RecordingSink* secondSink = second == a ? sinkA : sinkB;
    secondSink->onEvent = [&] { second->Unregister(2, 1); };
    calls.clear();
    EXPECT_EQ(Notify(2, 1, 61, 0), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(LastErrorOf(second), SDK_OK);
    EXPECT_EQ(Notify(2, 1, 62, 1), KESTRIN_NOTIFY_NO_HANDLER);
}

TEST_F(ComControl, releasing_one_object_keeps_the_other_objects_of_its_pair_registered)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    IKestrinInputControl* b = NewControl("B");
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(a->Register(3, 2), S_OK);
    ASSERT_EQ(b->Register(2, 1), S_OK);

    helper->Clear();
    ReleaseControl(a);
    // (3, 2) was A's alone: taken back; (2, 1) stays for B.
    std::vector<ktest::RecordedMessage> unregistered = helper->Messages(SdkUnregisterMsg());
    ASSERT_EQ(unregistered.size(), 1u);
    EXPECT_EQ(unregistered[0].wParam, (WPARAM)((2u << 16) | 3u));
    EXPECT_TRUE(helper->Messages(SdkRegisterMsg()).empty());
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), std::vector<std::string>{ "B" });
    EXPECT_EQ(Notify(3, 2, 60, 1), KESTRIN_NOTIFY_NO_HANDLER);

    ReleaseControl(b);
    unregistered = helper->Messages(SdkUnregisterMsg());
    ASSERT_EQ(unregistered.size(), 2u);
    EXPECT_EQ(unregistered[1].wParam, (WPARAM)((1u << 16) | 2u));
}

TEST_F(ComControl, an_object_released_with_the_helper_gone_leaves_no_element_behind)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    ASSERT_EQ(a->Register(2, 1), S_OK);
    ASSERT_EQ(a->Register(1, 1), S_OK);
    helper.reset();
    ReleaseControl(a);   // both take-backs fail: no helper
    // The SDK still has the callbacks, but the set holds no element of the
    // freed object, so the walk calls nobody.
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(Notify(1, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_TRUE(calls.empty());
    // A new object of the pair is served alone.
    StartHelper();
    IKestrinInputControl* b = NewControl("B");
    ASSERT_EQ(b->Register(2, 1), S_OK);
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), std::vector<std::string>{ "B" });
}

TEST_F(ComControl, a_registration_without_a_helper_reports_2_and_adds_nothing)
{
    IKestrinInputControl* a = NewControl("A");
    EXPECT_EQ(a->Register(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_NO_HELPER);
    EXPECT_EQ(a->RegisterGlobal(2, 1), E_FAIL);
    EXPECT_EQ(LastErrorOf(a), SDK_NO_HELPER);
    StartHelper();
    IKestrinInputControl* b = NewControl("B");
    ASSERT_EQ(b->Register(2, 1), S_OK);
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), std::vector<std::string>{ "B" });
}

// ---- bad input ----

TEST_F(ComControl, arguments_out_of_range_give_1_and_reach_no_helper)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    struct { short nType, nDeviceNumber; } pairs[] = { { 4, 1 }, { 0, 1 }, { 2, 0 }, { 2, 3 }, { -1, 1 }, { 2, -1 }, { 7, 2 } };
    for (auto p : pairs) {
        EXPECT_EQ(a->Register(p.nType, p.nDeviceNumber), E_FAIL) << p.nType << "," << p.nDeviceNumber;
        EXPECT_EQ(LastErrorOf(a), SDK_BAD_ARGUMENT);
        EXPECT_EQ(a->RegisterGlobal(p.nType, p.nDeviceNumber), E_FAIL);
        EXPECT_EQ(LastErrorOf(a), SDK_BAD_ARGUMENT);
        EXPECT_EQ(a->Unregister(p.nType, p.nDeviceNumber), E_FAIL);
        EXPECT_EQ(LastErrorOf(a), SDK_BAD_ARGUMENT);
    }
    // The first message the helper sees is the valid registration after them.
    ASSERT_EQ(a->Register(1, 1), S_OK);
    std::vector<ktest::RecordedMessage> seen = helper->Messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, SdkRegisterMsg());
}

TEST_F(ComControl, dispatch_with_wrong_argument_types_counts_or_members_gives_the_standard_errors)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    LPOLESTR name = const_cast<LPOLESTR>(L"Register");
    DISPID id = 0;
    ASSERT_EQ(a->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    LPOLESTR unknown = const_cast<LPOLESTR>(L"Explode");
    EXPECT_EQ(a->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[0]) = VT_I2;
    V_I2(&args[0]) = 1;
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(L"two");
    DISPPARAMS params = { args, nullptr, 2, 0 };
    UINT argError = 99;
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError), DISP_E_TYPEMISMATCH);
    VariantClear(&args[1]);
    V_VT(&args[1]) = VT_I4;
    V_I4(&args[1]) = 70000;   // does not fit a short
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError), DISP_E_OVERFLOW);
    params.cArgs = 1;
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError), DISP_E_BADPARAMCOUNT);
    params.cArgs = 2;
    EXPECT_EQ(a->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(a->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(LastErrorOf(a), 0);
    EXPECT_TRUE(helper->Messages().empty());

    // Through dispatch, a failing method is an exception carrying E_FAIL.
    V_I4(&args[1]) = 4;
    EXCEPINFO exception = {};
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, &argError), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_EQ(LastErrorOf(a), SDK_BAD_ARGUMENT);
    // And the right call works.
    V_I4(&args[1]) = 2;
    EXPECT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError), S_OK);
    EXPECT_EQ(helper->Count(SdkRegisterMsg()), 1u);
}

TEST_F(ComControl, the_connection_point_refuses_null_and_non_dispatch_sinks_and_unknown_cookies)
{
    StartHelper();
    IKestrinInputControl* a = NewControl("A");
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IConnectionPointContainer, (void**)&container), S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    ASSERT_EQ(container->FindConnectionPoint(DIID_IKestrinInputEvents, &point), S_OK);
    IID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_IKestrinInputEvents));

    DWORD cookie = 12345;
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    PlainUnknown plain;
    EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(999), CONNECT_E_NOCONNECTION);

    // The container lists its one point; the point lists its sinks.
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point);
    listed[0]->Release();
    points->Release();

    RecordingSink* second = new RecordingSink("second", &calls);
    DWORD secondCookie = 0;
    ASSERT_EQ(point->Advise(second, &secondCookie), S_OK);
    EXPECT_EQ(second->References(), 2);
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);   // NewControl's sink and this one
    EXPECT_EQ(data[1].dwCookie, secondCookie);
    for (ULONG i = 0; i < fetched; i++)
        data[i].pUnk->Release();
    connections->Release();

    // An event reaches both; after Unadvise only the first; a second Unadvise
    // of the same cookie is refused.
    ASSERT_EQ(a->Register(2, 1), S_OK);
    EXPECT_EQ(Notify(2, 1, 60, 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), (std::vector<std::string>{ "A", "second" }));
    EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
    EXPECT_EQ(point->Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(second->References(), 1);
    calls.clear();
    EXPECT_EQ(Notify(2, 1, 60, 0), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(SinksCalled(), std::vector<std::string>{ "A" });
    second->Release();
    point->Release();
    container->Release();
}
