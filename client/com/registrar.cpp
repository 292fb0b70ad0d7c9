#include "registrar.h"

#include <ole2.h>
#include <stdio.h>

#include "VelmoraClient_h.h"
#include "com_module.h"

namespace {

#define CONTROL_CLSID   "{590C7F33-14CE-4E15-A33F-A60FE220060C}"
#define CONTROL_LIBID   "{08F58420-2D87-4CFE-8FF9-203076E46655}"
#define CONTROL_NAME    "KestrinInputControl Class"
#define PROGID_VERSION  "VelmoraClient.KestrinInputControl.1"
#define PROGID_CURRENT  "VelmoraClient.KestrinInputControl"

// One value under HKEY_CLASSES_ROOT; a null name is the key's default value,
// a null value makes the key only.  MODULE_PATH stands for the module's path.
struct RegistryEntry {
    const char* key;
    const char* name;
    const char* value;
};

const char MODULE_PATH[] = "<module>";

const RegistryEntry kEntries[] = {
    { PROGID_VERSION, nullptr, CONTROL_NAME },
    { PROGID_VERSION "\\CLSID", nullptr, CONTROL_CLSID },
    { PROGID_CURRENT, nullptr, CONTROL_NAME },
    { PROGID_CURRENT "\\CLSID", nullptr, CONTROL_CLSID },
    { PROGID_CURRENT "\\CurVer", nullptr, PROGID_VERSION },
    { "CLSID\\" CONTROL_CLSID, nullptr, CONTROL_NAME },
    { "CLSID\\" CONTROL_CLSID "\\ProgID", nullptr, PROGID_VERSION },
    { "CLSID\\" CONTROL_CLSID "\\VersionIndependentProgID", nullptr, PROGID_CURRENT },
    { "CLSID\\" CONTROL_CLSID "\\Programmable", nullptr, nullptr },
    { "CLSID\\" CONTROL_CLSID "\\InprocServer32", nullptr, MODULE_PATH },
    { "CLSID\\" CONTROL_CLSID "\\InprocServer32", "ThreadingModel", "Apartment" },
    { "CLSID\\" CONTROL_CLSID "\\TypeLib", nullptr, CONTROL_LIBID },
};

// The keys that are wholly the server's, removed with everything below.
const char* const kOwnedKeys[] = {
    "CLSID\\" CONTROL_CLSID,
    PROGID_VERSION,
    PROGID_CURRENT,
};

LONG WriteEntry(const RegistryEntry& entry, const char* modulePath)
{
    HKEY key;
    LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, entry.key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    if (entry.value) {
        const char* value = entry.value == MODULE_PATH ? modulePath : entry.value;
        status = RegSetValueExA(key, entry.name, 0, REG_SZ, (const BYTE*)value, (DWORD)lstrlenA(value) + 1);
    }
    RegCloseKey(key);
    return status;
}

// Deletes a key with all its subkeys (there is no tree deletion on every
// system the library runs on).  A key that is not there counts as deleted.
LONG DeleteKeyTree(HKEY parent, const char* name)
{
    HKEY key;
    LONG status = RegOpenKeyExA(parent, name, 0, KEY_READ | KEY_WRITE, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    char child[256];
    for (;;) {
        DWORD length = sizeof(child);
        status = RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        status = DeleteKeyTree(key, child);
        if (status != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    if (status != ERROR_NO_MORE_ITEMS && status != ERROR_SUCCESS)
        return status;
    return RegDeleteKeyA(parent, name);
}

}  // namespace

HRESULT RegisterControlServer()
{
    char modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameA(ModuleInstance, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    for (const RegistryEntry& entry : kEntries) {
        LONG status = WriteEntry(entry, modulePath);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
    }

    WCHAR widePath[MAX_PATH];
    if (GetModuleFileNameW(ModuleInstance, widePath, MAX_PATH) == 0)
        return E_FAIL;
    InterfaceRef<ITypeLib> typeLib;
    HRESULT hr = LoadModuleTypeLib(typeLib.Out());
    if (SUCCEEDED(hr))
        hr = RegisterTypeLib(typeLib.Get(), widePath, nullptr);
    return hr;
}

HRESULT UnregisterControlServer()
{
    HRESULT result = S_OK;
    for (const char* key : kOwnedKeys) {
        LONG status = DeleteKeyTree(HKEY_CLASSES_ROOT, key);
        if (status != ERROR_SUCCESS)
            result = HRESULT_FROM_WIN32(status);
    }
    // A type library that is not registered (any more) is no failure of the
    // unregistration.
    HKEY version;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\" CONTROL_LIBID "\\1.0", 0, KEY_READ, &version) == ERROR_SUCCESS) {
        RegCloseKey(version);
        HRESULT hr = UnRegisterTypeLib(LIBID_VELMORACLIENTLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}
