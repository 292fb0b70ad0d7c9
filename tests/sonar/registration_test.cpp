// KestrinSonar.dll as an in-process server: what regsvr32 writes and
// removes, its class objects and unload answer, its type library and its
// resources.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <string>

#include "host_substitute.h"

using namespace ksonar;

namespace {

// Both paths are relative to HKEY_CLASSES_ROOT. Registry lookups ignore case, so the mixed-case
// spelling here also finds a key written with other letter case.
const char* const SurfaceKey = "CLSID\\{61DCE115-3022-49df-B182-5E83F6DFD09D}";
const char* const PageKey    = "CLSID\\{CF7C2893-42FA-4ce3-9A72-069D1D75E65F}";

// Any failure to open counts as absent, a refused read as well as a key that is not there.
bool KeyExists(const std::string& key)
{
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// The REG_SZ value (name null: the default); "<missing>" when absent.
std::string Text(const std::string& key, const char* name)
{
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "<missing>";
    // The buffer is zeroed whole, so a stored value without its own terminator still ends. A value
    // too long for 512 bytes makes the query fail and reads as "<missing>".
    char text[512] = "";
    DWORD type = 0, size = sizeof text;
    LONG status = RegQueryValueExA(handle, name, nullptr, &type, (BYTE*)text, &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "<missing>";
    // An empty string that exists comes back as "", not as "<missing>"; the HelpFilePath row of
    // the table below depends on that difference.
    return text;
}

// Creates the parents on the way and opens the key if it already exists. A failed ASSERT leaves
// only this helper, so the calling test goes on with its next statement.
void MakeKey(const std::string& key)
{
    HKEY handle;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &handle, nullptr));
    RegCloseKey(handle);
}

// The calling convention must match the exports: in a 32-bit process a call through a pointer of
// another convention would leave the stack unbalanced.
typedef HRESULT (STDAPICALLTYPE *GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT (STDAPICALLTYPE *CanUnloadFunction)();

}  // namespace

TEST(SonarRegistration, RegsvrWritesBothScriptsAndReplacesTheSurfaceClassKeyWhole)
{
    // Planted in another case of the same names: key names compare without
    // regard to case.
    MakeKey("CLSID\\{61DCE115-3022-49DF-B182-5E83F6DFD09D}\\Stray");
    // False registers and true unregisters. The stray subkey is planted before this call, so that
    // its later absence shows the class key was replaced and not merged into.
    ASSERT_EQ(0, RunRegsvr32(false));

    // A null name stands for the default value of the key, as RegQueryValueExA takes it.
    struct Expected { std::string key; const char* name; std::string text; };
    // Compared as text with InprocServer32, so the server must register exactly this spelling of
    // its path.
    const std::string module = PluginPath();
    const Expected table[] = {
        {"CakewalkControlSurfaces\\{61DCE115-3022-49df-B182-5E83F6DFD09D}", "Description", "Velmora Kestrin Devices"},
        {"CakewalkControlSurfaces\\{61DCE115-3022-49df-B182-5E83F6DFD09D}", "HelpFilePath", ""},
        {"VelmoraKestrinSonar.ControlSurface.1", nullptr, "Kestrin Device Class"},
        {"VelmoraKestrinSonar.ControlSurface.1\\CLSID", nullptr, "{61DCE115-3022-49df-B182-5E83F6DFD09D}"},
        {"VelmoraKestrinSonar.ControlSurface", nullptr, "Kestrin Device Class"},
        {"VelmoraKestrinSonar.ControlSurface\\CLSID", nullptr, "{61DCE115-3022-49df-B182-5E83F6DFD09D}"},
        {SurfaceKey, nullptr, "Kestrin Device Class"},
        {std::string(SurfaceKey) + "\\ProgID", nullptr, "VelmoraKestrinSonar.ControlSurface.1"},
        {std::string(SurfaceKey) + "\\VersionIndependentProgID", nullptr, "VelmoraKestrinSonar.ControlSurface"},
        {std::string(SurfaceKey) + "\\InprocServer32", nullptr, module},
        {std::string(SurfaceKey) + "\\InprocServer32", "ThreadingModel", "both"},
        {"VelmoraKestrinSonar.ControlSurfacePropPage.1", nullptr, "Kestrin Device PropPage"},
        {"VelmoraKestrinSonar.ControlSurfacePropPage.1\\CLSID", nullptr, "{CF7C2893-42FA-4ce3-9A72-069D1D75E65F}"},
        {"VelmoraKestrinSonar.ControlSurfacePropPage", nullptr, "Kestrin Device PropPage"},
        {"VelmoraKestrinSonar.ControlSurfacePropPage\\CLSID", nullptr, "{CF7C2893-42FA-4ce3-9A72-069D1D75E65F}"},
        {PageKey, nullptr, "Kestrin Device PropPage"},
        {std::string(PageKey) + "\\ProgID", nullptr, "VelmoraKestrinSonar.ControlSurfacePropPage.1"},
        {std::string(PageKey) + "\\VersionIndependentProgID", nullptr, "VelmoraKestrinSonar.ControlSurfacePropPage"},
        {std::string(PageKey) + "\\InprocServer32", nullptr, module},
        {std::string(PageKey) + "\\InprocServer32", "ThreadingModel", "both"},
    };
    for (const Expected& row : table)
        EXPECT_EQ(row.text, Text(row.key, row.name)) << row.key << " " << (row.name ? row.name : "(default)");
    EXPECT_FALSE(KeyExists(std::string(SurfaceKey) + "\\Stray"));
    // Only the surface has an entry for the host.
    EXPECT_FALSE(KeyExists("CakewalkControlSurfaces\\{CF7C2893-42FA-4ce3-9A72-069D1D75E65F}"));

    ITypeLib* library = nullptr;
    // Succeeds only if version 1.0 of the library is registered and the file its entry names can
    // be loaded, so it checks the entry and its target together.
    ASSERT_EQ(S_OK, LoadRegTypeLib(SurfaceLibid, 1, 0, LOCALE_NEUTRAL, &library));
    library->Release();

    CLSID found;
    // Goes from the Description text back to the class, the reverse of the table's first row.
    ASSERT_TRUE(HostSubstitute::FindSurface("Velmora Kestrin Devices", &found));
    EXPECT_TRUE(IsEqualCLSID(found, SurfaceClsid));
}

// Runs two rounds, one with a neighbouring surface's key present and one without, because the
// shared parent key must survive the first and go in the second. It leaves the classes
// unregistered, so tests that create a surface register again themselves.
TEST(SonarRegistration, UnregisterKeepsTheClassKeyAndOtherSurfacesAndRemovesTheRest)
{
    const std::string other = "CakewalkControlSurfaces\\{11111111-2222-3333-4444-555555555555}";
    MakeKey(other);
    ASSERT_EQ(0, RunRegsvr32(false));
    ASSERT_EQ(0, RunRegsvr32(true));

    // CLSID is shared by all COM classes in the registry; a removal that took the parent along
    // with the subkeys would break every other class.
    EXPECT_TRUE(KeyExists("CLSID"));
    EXPECT_TRUE(KeyExists(other));
    for (const char* gone : {"CakewalkControlSurfaces\\{61DCE115-3022-49df-B182-5E83F6DFD09D}",
                             "VelmoraKestrinSonar.ControlSurface.1", "VelmoraKestrinSonar.ControlSurface",
                             "VelmoraKestrinSonar.ControlSurfacePropPage.1",
                             "VelmoraKestrinSonar.ControlSurfacePropPage", SurfaceKey, PageKey})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    // Starts null and is released if the load succeeds after all, so a failed expectation does not
    // also leak the library.
    ITypeLib* library = nullptr;
    EXPECT_NE(S_OK, LoadRegTypeLib(SurfaceLibid, 1, 0, LOCALE_NEUTRAL, &library));
    if (library)
        library->Release();

    // Without another surface the host's key goes too, once nothing is left.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, other.c_str()));
    ASSERT_EQ(0, RunRegsvr32(false));
    ASSERT_EQ(0, RunRegsvr32(true));
    // Holds only on a machine where no other surface is registered, since any remaining subkey
    // keeps the parent alive.
    EXPECT_FALSE(KeyExists("CakewalkControlSurfaces"));
    EXPECT_TRUE(KeyExists("CLSID"));
}

TEST(SonarRegistration, ClassObjectsAndUnloadFollowTheLiveSurfaces)
{
    // Needed whatever ran before: the unregister test ends with the classes removed.
    ASSERT_EQ(0, RunRegsvr32(false));
    // Declared ahead of the host, so it is destroyed after it and outlives the surface.
    ApartmentScope apartment;
    // As COM loads it: KestrinSDK.dll is found beside the plug-in.
    HMODULE module = LoadLibraryExA(PluginPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // The module stays loaded through this handle until the end of the test, which keeps the two
    // function pointers valid while surfaces come and go. Loading the same path again in one
    // process gives the same module, so canUnload sees the surfaces made through the registered
    // path.
    ASSERT_NE(nullptr, module);
    auto getClassObject = (GetClassObjectFunction)GetProcAddress(module, "DllGetClassObject");
    auto canUnload = (CanUnloadFunction)GetProcAddress(module, "DllCanUnloadNow");
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, canUnload);
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(nullptr, GetProcAddress(module, name)) << name;

    const CLSID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A non-null start value, so that the null check below proves the failing call cleared the
    // pointer.
    void* object = (void*)1;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(unknownClass, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);

    EXPECT_EQ(S_OK, canUnload());
    {
        HostSubstitute host;
        ASSERT_EQ(S_OK, host.CreateSurface());
        EXPECT_EQ(S_FALSE, canUnload());
        // Released by hand inside the block, so the answer is checked for the surface alone and
        // not for the host's destruction.
        host.ReleaseSurface();
        EXPECT_EQ(S_OK, canUnload());
    }
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(SurfaceClsid, IID_IClassFactory, (void**)&factory));
    // A lock must keep the server loaded even with no surface alive.
    factory->LockServer(TRUE);
    EXPECT_EQ(S_FALSE, canUnload());
    factory->LockServer(FALSE);
    // The factory is still held here and the answer is already S_OK: a class object does not count
    // as a reason to stay loaded, only surfaces and locks do in this test.
    EXPECT_EQ(S_OK, canUnload());
    // Must come before FreeLibrary, because the factory's Release is code inside the module.
    factory->Release();
    FreeLibrary(module);
}

TEST(SonarRegistration, TypeLibraryDescribesTheClassesAndTheHostInterface)
{
    std::wstring path;
    // Widens byte by byte, which gives the right path for ASCII names. The unsigned cast stops
    // sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (char c : PluginPath())
        path += (wchar_t)(unsigned char)c;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library straight from the DLL and writes nothing to the registry, so
    // this test works whether or not the classes are registered.
    ASSERT_EQ(S_OK, LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library));
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&attributes));
    EXPECT_TRUE(IsEqualGUID(SurfaceLibid, attributes->guid));
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    // The attributes belong to the library and must be handed back to it while it is still held;
    // the same goes for the type and function descriptions below.
    library->ReleaseTLibAttr(attributes);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and text instead of those of one of its types. The
    // caller owns both strings.
    ASSERT_EQ(S_OK, library->GetDocumentation(-1, &name, &doc, nullptr, nullptr));
    EXPECT_STREQ(L"SURFACEFRAMEWORKLib", name);
    EXPECT_STREQ(L"Kestrin Device 1.0 Type Library", doc);
    SysFreeString(name);
    SysFreeString(doc);

    struct Described { const GUID* guid; TYPEKIND kind; const wchar_t* name; const wchar_t* doc; };
    const Described described[] = {
        {&SurfaceClsid, TKIND_COCLASS, L"ControlSurface", L"Kestrin Device Class"},
        {&SurfacePageClsid, TKIND_COCLASS, L"ControlSurfacePropPage", L"Kestrin Device PropPage"},
        {&ControlSurfaceIid, TKIND_INTERFACE, L"IControlSurface", L"IControlSurface interface"},
        {&FooIid, TKIND_INTERFACE, L"IFoo", L"Kestrin Device interface"},
    };
    // Each round reuses name and doc, so both are freed before the next one overwrites them.
    for (const Described& row : described) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(*row.guid, &info)) << row.name;
        TYPEATTR* type = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&type));
        EXPECT_EQ(row.kind, type->typekind) << row.name;
        EXPECT_EQ(0, type->wTypeFlags & TYPEFLAG_FDUAL) << row.name << " is not dual";
        info->ReleaseTypeAttr(type);
        ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr));
        EXPECT_STREQ(row.name, name);
        EXPECT_STREQ(row.doc, doc);
        SysFreeString(name);
        SysFreeString(doc);
        info->Release();
    }

    // The surface class's interfaces, IControlSurface the default.
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(SurfaceClsid, &coclass));
    // The order matters: position i is compared with the i-th interface the class lists in the
    // library.
    const IID* const implemented[] = {&ControlSurfaceIid, &FooIid, &IID_IPersistStream, &IID_ISpecifyPropertyPages};
    TYPEATTR* type = nullptr;
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(&type));
    EXPECT_EQ(4, type->cImplTypes);
    coclass->ReleaseTypeAttr(type);
    for (UINT i = 0; i < 4; ++i) {
        HREFTYPE reference;
        ITypeInfo* interfaceInfo = nullptr;
        // A class lists its interfaces as references, so each takes two steps: the reference for
        // the index, then the type information behind it.
        ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &reference));
        ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(reference, &interfaceInfo));
        ASSERT_EQ(S_OK, interfaceInfo->GetTypeAttr(&type));
        EXPECT_TRUE(IsEqualGUID(*implemented[i], type->guid)) << "interface " << i;
        interfaceInfo->ReleaseTypeAttr(type);
        interfaceInfo->Release();
        INT flags = 0;
        coclass->GetImplTypeFlags(i, &flags);
        // Compares both ways: the first interface must carry the default flag and the other three
        // must not.
        EXPECT_EQ(i == 0, (flags & IMPLTYPEFLAG_FDEFAULT) != 0) << "interface " << i;
    }
    coclass->Release();

    // The methods at the slots the host calls, 7 to 13, with their names.
    ITypeInfo* surface = nullptr;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(ControlSurfaceIid, &surface));
    ASSERT_EQ(S_OK, surface->GetTypeAttr(&type));
    EXPECT_EQ(7, type->cFuncs);
    // Seven inherited slots and seven of its own make 14, at 4 bytes per 32-bit pointer 56 bytes.
    EXPECT_EQ(56, type->cbSizeVft);
    surface->ReleaseTypeAttr(type);
    const wchar_t* const methods[] = {L"GetStatusText", L"MidiInShortMsg", L"MidiInLongMsg", L"Connect",
                                      L"Disconnect", L"RefreshSurface", L"GetNoEchoMask"};
    for (UINT i = 0; i < 7; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, surface->GetFuncDesc(i, &function));
        // The method's name comes first and its parameters follow. Only the count entries that
        // were filled are freed below.
        BSTR names[4] = {};
        UINT count = 0;
        surface->GetNames(function->memid, names, 4, &count);
        EXPECT_STREQ(methods[i], names[0]);
        // The offset is the slot number times 4: method 0 is at 28, slot 7, and method 6 at 52,
        // slot 13. A method inserted or moved would shift the ones after it and break the host's
        // calls.
        EXPECT_EQ((SHORT)(28 + 4 * i), function->oVft) << methods[i];
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        surface->ReleaseFuncDesc(function);
    }
    // Parameter names as the host contract gives them.
    FUNCDESC* function = nullptr;
    // Index 3 is Connect in the list above; its name and two parameters fill the three entries.
    ASSERT_EQ(S_OK, surface->GetFuncDesc(3, &function));
    BSTR names[3] = {};
    UINT count = 0;
    surface->GetNames(function->memid, names, 3, &count);
    ASSERT_EQ(3u, count);
    EXPECT_STREQ(L"pUnknown", names[1]);
    EXPECT_STREQ(L"hwndApp", names[2]);
    // Reached only when all three names were returned, as the count is asserted first.
    for (BSTR text : names)
        SysFreeString(text);
    surface->ReleaseFuncDesc(function);
    surface->Release();
    library->Release();
}

TEST(SonarRegistration, DispatchFindsAndInvokesGetNoEchoMask)
{
    ASSERT_EQ(0, RunRegsvr32(false));
    ApartmentScope apartment;
    // Destroyed before the apartment, being declared after it.
    HostSubstitute host;
    ASSERT_EQ(S_OK, host.CreateSurface());
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, host.Query(IID_IDispatch, (void**)&dispatch));
    UINT count = 0;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ITypeInfo* info = nullptr;
    // With a count of 1 the only valid index is 0, so 1 is the first one out of range.
    EXPECT_EQ(DISP_E_BADINDEX, dispatch->GetTypeInfo(1, 0, &info));
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    info->Release();

    // GetIDsOfNames takes non-const strings, hence the cast on the literal.
    OLECHAR* name = (OLECHAR*)L"GetNoEchoMask";
    DISPID id = 0;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    OLECHAR* unknownName = (OLECHAR*)L"NoSuchMethod";
    DISPID none = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, &unknownName, 1, 0, &none));

    // 77 is neither of the expected results, so an Invoke that succeeds without writing its
    // outputs is noticed.
    unsigned short mask = 77;
    LONG noEcho = 77;
    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Arguments go in reverse order.
    args[1].vt = VT_BYREF | VT_UI2;
    // The mask is the method's first parameter and so sits in the last element. By-reference
    // variants carry the addresses of the locals, and the pointer member must match the type tag:
    // 16 bits here, 32 bits for noEcho.
    args[1].puiVal = &mask;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &noEcho;
    // Two positional arguments and no named ones.
    DISPPARAMS params = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception = {};
    UINT argumentError = 0;
    ASSERT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception,
                                     &argumentError));
    // Read from the locals themselves, since the outputs come back through the references and not
    // through result.
    EXPECT_EQ(1, mask);
    EXPECT_EQ(FALSE, noEcho);
    VariantClear(&result);
    // Released before the host goes out of scope.
    dispatch->Release();
}

TEST(SonarRegistration, ResourcesHoldTheTextsAndTheVersion)
{
    // Mapped as data, the DLL runs no code and its imports are not resolved, so its resources can
    // be read without KestrinSDK.dll being found.
    HMODULE module = LoadLibraryExA(PluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    struct Row { UINT id; const char* text; };
    for (const Row& row : {Row{100, "Kestrin Devices"}, Row{102, "ControlSurface Class"},
                           Row{103, "Velmora Design Kestrin Properties"}}) {
        char text[128] = "";
        // LoadStringA returns the number of characters copied, and 0 when the identifier has no
        // string.
        EXPECT_LT(0, LoadStringA(module, row.id, text, sizeof text)) << row.id;
        EXPECT_STREQ(row.text, text);
    }
    FreeLibrary(module);

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(PluginPath().c_str(), &handle);
    ASSERT_LT(0u, size);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(PluginPath().c_str(), 0, size, &data[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the fixed version structure. The pointer leads into data, which must
    // therefore outlive every use of fixed.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", (void**)&fixed, &length));
    // MAKELONG takes the low word first, so (0, 2) is major 2, minor 0, or 0x00020000. With (2706,
    // 0) in the lower half the whole version reads 2.0.0.2706, for file and product alike.
    EXPECT_EQ(MAKELONG(0, 2), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(2706, 0), fixed->dwFileVersionLS);
    EXPECT_EQ(MAKELONG(0, 2), fixed->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(2706, 0), fixed->dwProductVersionLS);
}
