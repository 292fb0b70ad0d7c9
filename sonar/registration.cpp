// The registration scripts of the surface (103) and of its property page
// (104) as tables, with their removal rules, and the type library.
#include "registration.h"

#include <ole2.h>
#include <olectl.h>
#include <string.h>

#include "host_interfaces.h"
#include "install.h"
#include "textutil.h"

namespace {

// WriteScript looks only for FORCE_REMOVE; the other rules matter to RemoveScript. That function
// skips both NO_REMOVE and WITH_PARENT, for opposite reasons: the first key has to stay because
// other classes register under it, the second disappears with the tree of the entry above it.
enum RemovalRule {
    REMOVE,            // deleted with everything below it
    REMOVE_IF_EMPTY,   // deleted when nothing else is left in it
    NO_REMOVE,         // never deleted
    FORCE_REMOVE,      // deleted whole before it is written, and removed
    WITH_PARENT        // goes when the entry above it goes
};

// Stands for a whole value, which SetText swaps for the module's path; as part of a longer text it
// would be written unchanged.
#define MODULE_PATH "%MODULE%"

// One registry key with up to two named values. In a table a parent has to come before its
// children: WriteScript goes forward, and a FORCE_REMOVE parent placed later would erase children
// already written.
struct ScriptEntry {
    const char* key;             // under HKEY_CLASSES_ROOT
    const char* defaultValue;    // null: none
    // A null name marks an unused slot, so {} writes no named value.
    const char* valueName[2];
    const char* valueData[2];
    RemovalRule rule;
};

#define SURFACE_CLSID "{61DCE115-3022-49df-B182-5E83F6DFD09D}"
#define PAGE_CLSID    "{CF7C2893-42FA-4ce3-9A72-069D1D75E65F}"

const ScriptEntry SurfaceScript[] = {
    {"CakewalkControlSurfaces", nullptr, {}, {}, REMOVE_IF_EMPTY},
    {"CakewalkControlSurfaces\\" SURFACE_CLSID, nullptr,
     {"Description", "HelpFilePath"}, {"Velmora Kestrin Devices", ""}, REMOVE},
    {"VelmoraKestrinSonar.ControlSurface.1", "Kestrin Device Class", {}, {}, REMOVE},
    {"VelmoraKestrinSonar.ControlSurface.1\\CLSID", SURFACE_CLSID, {}, {}, WITH_PARENT},
    {"VelmoraKestrinSonar.ControlSurface", "Kestrin Device Class", {}, {}, REMOVE},
    {"VelmoraKestrinSonar.ControlSurface\\CLSID", SURFACE_CLSID, {}, {}, WITH_PARENT},
    {"CLSID", nullptr, {}, {}, NO_REMOVE},
    {"CLSID\\" SURFACE_CLSID, "Kestrin Device Class", {}, {}, FORCE_REMOVE},
    {"CLSID\\" SURFACE_CLSID "\\ProgID", "VelmoraKestrinSonar.ControlSurface.1", {}, {}, WITH_PARENT},
    {"CLSID\\" SURFACE_CLSID "\\VersionIndependentProgID", "VelmoraKestrinSonar.ControlSurface", {}, {},
     WITH_PARENT},
    {"CLSID\\" SURFACE_CLSID "\\InprocServer32", MODULE_PATH, {"ThreadingModel"}, {"both"}, WITH_PARENT},
};

const ScriptEntry PageScript[] = {
    {"VelmoraKestrinSonar.ControlSurfacePropPage.1", "Kestrin Device PropPage", {}, {}, REMOVE},
    {"VelmoraKestrinSonar.ControlSurfacePropPage.1\\CLSID", PAGE_CLSID, {}, {}, WITH_PARENT},
    {"VelmoraKestrinSonar.ControlSurfacePropPage", "Kestrin Device PropPage", {}, {}, REMOVE},
    {"VelmoraKestrinSonar.ControlSurfacePropPage\\CLSID", PAGE_CLSID, {}, {}, WITH_PARENT},
    {"CLSID", nullptr, {}, {}, NO_REMOVE},
    {"CLSID\\" PAGE_CLSID, "Kestrin Device PropPage", {}, {}, FORCE_REMOVE},
    {"CLSID\\" PAGE_CLSID "\\ProgID", "VelmoraKestrinSonar.ControlSurfacePropPage.1", {}, {}, WITH_PARENT},
    {"CLSID\\" PAGE_CLSID "\\VersionIndependentProgID", "VelmoraKestrinSonar.ControlSurfacePropPage", {},
     {}, WITH_PARENT},
    {"CLSID\\" PAGE_CLSID "\\InprocServer32", MODULE_PATH, {"ThreadingModel"}, {"both"}, WITH_PARENT},
};

// Deletes a key with everything below it (no RegDeleteTree before Vista).
LONG DeleteKeyTree(HKEY parent, const char* name)
{
    HKEY key;
    // Write access is asked for as well, because this handle is the parent in the recursive
    // deletes below.
    LONG status = RegOpenKeyExA(parent, name, 0, KEY_READ | KEY_WRITE, &key);
    if (status != ERROR_SUCCESS)
        return status;
    // A registry key name has at most 255 characters, so 256 leaves room for the terminator.
    char child[256];
    for (;;) {
        // Set again in each round, since the call replaces it with the length of the name it
        // found.
        DWORD length = sizeof child;
        // Index 0 every time: deleting a child moves the next one down to 0, and a rising index
        // would skip keys.
        if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // A child that cannot be deleted stays at index 0, so carrying on would loop forever.
        if (DeleteKeyTree(key, child) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    // RegDeleteKeyA refuses a key that still has subkeys, so a child left over from the loop comes
    // back to the caller as this call's error.
    return RegDeleteKeyA(parent, name);
}

// A default value counts as a value, so a key holding only that is not empty. A key that cannot be
// opened gives false, and RemoveScript then leaves it alone.
bool KeyIsEmpty(const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

LONG SetText(HKEY key, const char* name, const char* text, const char* modulePath)
{
    if (strcmp(text, MODULE_PATH) == 0)
        text = modulePath;
    // The size must include the terminator: the text both is written as 5 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
}

HRESULT WriteScript(const ScriptEntry* script, size_t count, const char* modulePath)
{
    for (size_t i = 0; i < count; ++i) {
        const ScriptEntry& entry = script[i];
        // The result is ignored because on a first registration there is no such key to delete.
        if (entry.rule == FORCE_REMOVE)
            DeleteKeyTree(HKEY_CLASSES_ROOT, entry.key);
        HKEY key;
        // An existing key is opened rather than replaced, so the shared CLSID key keeps the
        // entries of other classes.
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, entry.key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        LONG status = ERROR_SUCCESS;
        if (entry.defaultValue)
            status = SetText(key, nullptr, entry.defaultValue, modulePath);
        // The first value that fails ends the loop, but the key is still closed before the error
        // is returned.
        for (int v = 0; v < 2 && status == ERROR_SUCCESS; ++v)
            if (entry.valueName[v])
                status = SetText(key, entry.valueName[v], entry.valueData[v], modulePath);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

// From the last entry back, so that a key emptied by removing the entries
// below it is seen empty.
void RemoveScript(const ScriptEntry* script, size_t count)
{
    // For SurfaceScript i runs from 10 to 0: the class tree at 7 goes first, then the two program
    // names at 4 and 2, then the surface's entry at 1, and only then is the key at 0 tested for
    // emptiness.
    for (size_t i = count; i-- > 0;) {
        const ScriptEntry& entry = script[i];
        switch (entry.rule) {
        case REMOVE:
        case FORCE_REMOVE:
            DeleteKeyTree(HKEY_CLASSES_ROOT, entry.key);
            break;
        case REMOVE_IF_EMPTY:
            if (KeyIsEmpty(entry.key))
                RegDeleteKeyA(HKEY_CLASSES_ROOT, entry.key);
            break;
        case NO_REMOVE:
        case WITH_PARENT:
            break;
        }
    }
}

// Gives the path in both forms needed: ANSI for the registry values, wide for the type library
// calls. Nonzero means success.
int ModulePath(HMODULE module, char* path, WCHAR* widePath)
{
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A path that does not fit is reported with length MAX_PATH, which the second test refuses
    // instead of registering a cut path.
    return length != 0 && length < MAX_PATH
        && MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) != 0;
}

}  // namespace

HRESULT RegisterSonarServer(HMODULE module)
{
    char path[MAX_PATH];
    WCHAR widePath[MAX_PATH];
    if (!ModulePath(module, path, widePath))
        return SELFREG_E_CLASS;
    HRESULT result = WriteScript(SurfaceScript, ARRAYSIZE(SurfaceScript), path);
    if (SUCCEEDED(result))
        result = WriteScript(PageScript, ARRAYSIZE(PageScript), path);
    if (FAILED(result))
        return result;
    ITypeLib* library = nullptr;
    // REGKIND_NONE only loads the library; registering it is left to the explicit call below.
    result = LoadTypeLibEx(widePath, REGKIND_NONE, &library);
    if (FAILED(result))
        return SELFREG_E_TYPELIB;
    result = RegisterTypeLib(library, widePath, nullptr);
    library->Release();
    return FAILED(result) ? SELFREG_E_TYPELIB : S_OK;
}

HRESULT UnregisterSonarServer(HMODULE)
{
    RemoveScript(SurfaceScript, ARRAYSIZE(SurfaceScript));
    RemoveScript(PageScript, ARRAYSIZE(PageScript));
    // The results of the removal steps are not looked at, so unregistering a plug-in that is only
    // partly registered still returns S_OK.
    UnRegisterTypeLib(LIBID_SURFACEFRAMEWORKLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
    return S_OK;
}
