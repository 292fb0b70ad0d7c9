/*
 * Reads the machine-wide registry values and builds the folder paths that the programs share. Each
 * job is written once as a template over the character type and reaches Windows through the Win32
 * struct; the overloads outside the namespace pick the form from their argument type. Registry
 * texts come back as heap blocks for the caller to free, while paths go into the caller's buffer,
 * which is emptied on failure. The folder getters start from a system folder or the install path
 * value and append fixed parts, and the resource loader tries two such folders in turn.
 */
#include "install.h"
#include "heap.h"
#include "textutil.h"

#include <shlobj.h>
#include <type_traits>

// The entries must stand in the order of SharedStringId. Swapped entries still compile, and a
// left-out one shifts those after it and leaves a null pointer in the last place.
const TCHAR* const SharedStringTable[SHARED_STRING_COUNT] = {
    ENGINE_WINDOW_NAME,
    HELPER_WINDOW_NAME,
    CONFIG_DIALOG_TITLE,
    APPLET_FILE_NAME,
    HELP_FILE_NAME,
    RESOURCE_LIBRARY_NAME,
    MAKER_FOLDER,
    DROP_IN_FOLDER,
    FACTORY_FOLDER,
    MACRO_FOLDER,
    PICTURES_FOLDER,
    KESTRIN_REGISTRY_ROOT,
    VALUE_INSTALL_PATH,
    VALUE_PACKAGE_VERSION,
    VALUE_HIDE_TRAY_ICON,
    VALUE_OEM_SETUP,
    ENGINE_IMAGE_NAME,
    HELPER_IMAGE_NAME,
    ENGINE_INSTALL_SWITCH,
    ENGINE_REMOVE_SWITCH,
    OEM_RUN_VALUE_NAME,
};

namespace {

// The 8-bit and the UTF-16 Win32 calls behind one set of names, so that each
// helper is written once for both text forms.
template <class C> struct Win32;

template <> struct Win32<char> {
    static LONG CreateKey(HKEY root, const char* path, HKEY* key)
    {
        // Opens the key when it exists and creates it otherwise. The handle is asked for reading
        // values only, so nothing can be written through it.
        return RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, key, nullptr);
    }
    static LONG QueryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size)
    {
        return RegQueryValueExA(key, name, nullptr, type, data, size);
    }
    static HRESULT SystemFolder(int csidl, char* path)
    {
        // The call takes no capacity: path must have room for MAX_PATH characters.
        return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    }
    static DWORD ModuleFileName(HMODULE module, char* path, DWORD capacity)
    {
        return GetModuleFileNameA(module, path, capacity);
    }
    // The result is dropped because DirectoryChain also passes folders that already exist, for
    // which the call fails.
    static void MakeFolder(const char* path) { CreateDirectoryA(path, nullptr); }
    static char Upper(char c)
    {
        // CharUpper takes a value with a zero high word as one character, not as a pointer. The
        // unsigned char cast keeps it so: 0xE9 stays 0xE9, where sign extension would make
        // 0xFFFFFFE9 and have it read as an address.
        return (char)(UINT_PTR)CharUpperA((LPSTR)(UINT_PTR)(unsigned char)c);
    }
};

template <> struct Win32<WCHAR> {
    static LONG CreateKey(HKEY root, const WCHAR* path, HKEY* key)
    {
        return RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, key, nullptr);
    }
    static LONG QueryValue(HKEY key, const WCHAR* name, DWORD* type, BYTE* data, DWORD* size)
    {
        return RegQueryValueExW(key, name, nullptr, type, data, size);
    }
    static HRESULT SystemFolder(int csidl, WCHAR* path)
    {
        return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    }
    static DWORD ModuleFileName(HMODULE module, WCHAR* path, DWORD capacity)
    {
        return GetModuleFileNameW(module, path, capacity);
    }
    static void MakeFolder(const WCHAR* path) { CreateDirectoryW(path, nullptr); }
    static WCHAR Upper(WCHAR c) { return (WCHAR)(UINT_PTR)CharUpperW((LPWSTR)(UINT_PTR)c); }
};

// A text constant in the form C.
template <class C> const C* Text(const char* narrow, const WCHAR* wide);
template <> const char* Text<char>(const char* narrow, const WCHAR*) { return narrow; }
template <> const WCHAR* Text<WCHAR>(const char*, const WCHAR* wide) { return wide; }
// Joining L"" to the literal makes the whole text wide, so the argument must be a bare string
// literal, not a variable or a TEXT constant.
#define BOTH_FORMS(C, literal) Text<C>(literal, L"" literal)

// The constants in install.h exist only in the build's own form, so these texts are spelled out
// again for both forms and must stay equal to them.
template <class C> const C* RegistryRoot()     { return BOTH_FORMS(C, "Software\\Velmora Design"); }
template <class C> const C* MakerFolder()      { return BOTH_FORMS(C, "Velmora Design"); }
template <class C> const C* DropInFolder()     { return BOTH_FORMS(C, "Drop In Settings"); }
template <class C> const C* FactoryFolder()    { return BOTH_FORMS(C, "Settings"); }
template <class C> const C* PicturesFolder()   { return BOTH_FORMS(C, "Backgrounds"); }
template <class C> const C* PluginFolder()     { return BOTH_FORMS(C, "Kestrin Sonar Plugin"); }
template <class C> const C* InstallPathValue() { return BOTH_FORMS(C, "Install Path"); }
template <class C> const C* Backslash()        { return BOTH_FORMS(C, "\\"); }

// The installation key, created when absent; null when it can be neither
// opened nor created, so that every value counts as absent.
template <class C>
HKEY OpenInstallKey()
{
    HKEY key = nullptr;
    if (Win32<C>::CreateKey(HKEY_LOCAL_MACHINE, RegistryRoot<C>(), &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// On failure *value is left as it was, so a caller can set a default beforehand.
template <class C>
int ReadDword(const C* valueName, DWORD* value)
{
    if (!value)
        return 0;
    HKEY key = OpenInstallKey<C>();
    if (!key)
        return 0;
    DWORD type = 0, data = 0, size = sizeof(data);
    LONG result = Win32<C>::QueryValue(key, valueName, &type, (BYTE*)&data, &size);
    RegCloseKey(key);
    // The size is checked as well as the type: a REG_DWORD value stored with 2 bytes reads
    // successfully but fills only half of data.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data))
        return 0;
    *value = data;
    return 1;
}

// The stored data need not end with a terminator: the copy gets one more
// character, zero-filled, and is terminated after what was read.
template <class C>
int ReadString(HKEY key, const C* valueName, C** text)
{
    if (!text)
        return 0;
    *text = nullptr;
    if (!key)
        return 0;
    DWORD type = 0, size = 0;
    LONG result = Win32<C>::QueryValue(key, valueName, &type, nullptr, &size);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    // The value may grow between the size query and the read; ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Rounds up to whole characters, since the stored size may be odd: 5 bytes of UTF-16 text
        // give (5 + 1) / 2 = 3.
        size_t chars = (size + sizeof(C) - 1) / sizeof(C);
        C* copy = (C*)AllocZeroed((chars + 1) * sizeof(C));
        if (!copy)
            return 0;
        // The room reported leaves out the extra character, so the read can never overwrite the
        // last one.
        DWORD got = (DWORD)(chars * sizeof(C));
        result = Win32<C>::QueryValue(key, valueName, &type, (BYTE*)copy, &got);
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            size_t read = (got + sizeof(C) - 1) / sizeof(C);
            // For UTF-16 "AB" stored without a terminator, size is 4, chars 2 and the block 3
            // characters; read is 2 and copy[2] ends the text. If the value shrank since the size
            // query, read is below chars and the end moves forward with it.
            copy[read < chars ? read : chars] = 0;
            *text = copy;
            return 1;
        }
        ReleaseBlock(copy);
        // Only a value that outgrew the block and is still a REG_SZ is worth another attempt.
        if (result != ERROR_MORE_DATA || type != REG_SZ)
            return 0;
        // After ERROR_MORE_DATA got holds the size now needed, which sets the next block.
        size = got;
    }
    return 0;
}

template <class C>
int ReadInstallString(const C* valueName, C** text)
{
    if (!text)
        return 0;
    *text = nullptr;
    HKEY key = OpenInstallKey<C>();
    if (!key)
        return 0;
    // The result is held so that the key is closed on success and failure alike.
    int found = ReadString(key, valueName, text);
    RegCloseKey(key);
    return found;
}

// Gives a pointer into path itself, not a copy. A path ending in a backslash yields an empty text
// rather than null, and a forward slash does not count as a separator.
template <class C>
C* LastPart(C* path)
{
    if (!path)
        return nullptr;
    C* after = nullptr;
    for (C* p = path; *p; ++p)
        if (*p == '\\')
            after = p + 1;
    return after;
}

template <class C>
void Trim(C* path)
{
    if (!path)
        return;
    C* name = LastPart(path);
    // name[-1] is the last backslash, so it goes too: "C:\Tools\a.exe" becomes "C:\Tools", ready
    // for AppendPathPart to add its own.
    if (name)
        name[-1] = 0;
    else
        path[0] = 0;
}

// A path that GetModuleFileName had to cut names another folder (and is not
// terminated on older systems), so it counts as unreadable.
template <class C>
int ModuleFolder(HMODULE module, C* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    DWORD length = Win32<C>::ModuleFileName(module, buffer, (DWORD)capacity);
    if (length == 0 || length >= capacity) {
        buffer[0] = 0;
        return 0;
    }
    buffer[length] = 0;
    Trim(buffer);
    return 1;
}

// CreateDirectory makes one level at a time, so parents come first: "C:\a\b" tries "C:", "C:\a"
// and then "C:\a\b". Each backslash is briefly replaced by a terminator, so path must be writable
// memory. A result of 1 does not prove that the folder exists.
template <class C>
int DirectoryChain(C* path)
{
    if (!path)
        return 0;
    for (C* p = path; *p; ++p) {
        if (*p != '\\')
            continue;
        *p = 0;
        Win32<C>::MakeFolder(path);
        *p = '\\';
    }
    Win32<C>::MakeFolder(path);
    return 1;
}

int IsFileNameChar(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
        || c == '-' || c == '_' || c == ' ';
}

// Works in place and keeps the length. Dots and backslashes are replaced too ("a.b" becomes
// "a_b"), so pass a bare name and add the extension or folder afterwards.
template <class C>
int Sanitize(C* text)
{
    if (!text)
        return 0;
    for (; *text; ++text) {
        // Through the unsigned form, so that 8-bit characters above 0x7F
        // never pass as ASCII.
        unsigned c = (unsigned)(typename std::make_unsigned<C>::type)*text;
        if (!IsFileNameChar(c))
            *text = '_';
    }
    return 1;
}

template <class C>
int EndsWith(const C* text, const C* suffix)
{
    if (!text || !suffix)
        return 0;
    size_t textLength = WideLength(text);
    size_t suffixLength = WideLength(suffix);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge offset
    // for a suffix longer than the text.
    if (suffixLength > textLength)
        return 0;
    const C* tail = text + (textLength - suffixLength);
    for (size_t i = 0; i < suffixLength; ++i)
        if (Win32<C>::Upper(tail[i]) != Win32<C>::Upper(suffix[i]))
            return 0;
    return 1;
}

// Lets a path builder empty its buffer and return 0 in one statement, so that no partly built path
// is left for the caller to use.
template <class C>
int Fail(C* buffer, size_t capacity)
{
    if (buffer && capacity)
        buffer[0] = 0;
    return 0;
}

// Appends "\" and part; 1 only when both fitted whole.
template <class C>
int AppendPathPart(C* buffer, size_t capacity, const C* part)
{
    // On failure the buffer is not emptied here and may already have gained the backslash, so
    // callers must clear it or stop using it.
    return AppendWideBounded(buffer, Backslash<C>(), capacity) == TEXT_FITTED
        && AppendWideBounded(buffer, part, capacity) == TEXT_FITTED;
}

// A part that does not fit also costs the caller the path that was in the buffer before.
template <class C>
int AppendStep(C* buffer, size_t capacity, const C* part)
{
    return AppendPathPart(buffer, capacity, part) ? 1 : Fail(buffer, capacity);
}

template <class C>
int Join(C* buffer, size_t capacity, const C* folder, const C* part)
{
    if (CopyWideBounded(buffer, folder, capacity) != TEXT_FITTED)
        return Fail(buffer, capacity);
    return AppendStep(buffer, capacity, part);
}

// A system folder (CSIDL_*, created when absent) + "\" + each part.
template <class C>
int SystemFolderPath(int csidl, const C* first, const C* second, C* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    C folder[MAX_PATH];
    if (FAILED(Win32<C>::SystemFolder(csidl | CSIDL_FLAG_CREATE, folder)))
        return Fail(buffer, capacity);
    // A null first or second is skipped. The tests run left to right, so the pieces are added in
    // path order and the first that does not fit ends the work.
    if (CopyWideBounded(buffer, folder, capacity) != TEXT_FITTED
        || (first && !AppendPathPart(buffer, capacity, first))
        || (second && !AppendPathPart(buffer, capacity, second)))
        return Fail(buffer, capacity);
    return 1;
}

template <class C>
int InstallPathFolder(const C* part, C* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    C* installPath = nullptr;
    if (!ReadInstallString(InstallPathValue<C>(), &installPath))
        return Fail(buffer, capacity);
    // The outcome is stored first because installPath must be freed whether or not the path
    // fitted.
    int fitted = CopyWideBounded(buffer, installPath, capacity) == TEXT_FITTED
              && AppendPathPart(buffer, capacity, part);
    FreeRegistryString(installPath);
    return fitted ? 1 : Fail(buffer, capacity);
}

} // namespace

int ReadRegistryDword(const char* name, DWORD* value)  { return ReadDword(name, value); }
int ReadRegistryDword(const WCHAR* name, DWORD* value) { return ReadDword(name, value); }

// Any other number, such as 2, counts as not set, and so does a missing value or one of another
// type.
int RegistryFlagIsSet(const char* name)
{
    DWORD value = 0;
    return ReadDword(name, &value) && value == 1;
}

int RegistryFlagIsSet(const WCHAR* name)
{
    DWORD value = 0;
    return ReadDword(name, &value) && value == 1;
}

int ReadRegistryString(const char* name, char** text)   { return ReadInstallString(name, text); }
int ReadRegistryString(const WCHAR* name, WCHAR** text) { return ReadInstallString(name, text); }

int ReadKeyString(HKEY key, const char* name, char** text)   { return ReadString(key, name, text); }
int ReadKeyString(HKEY key, const WCHAR* name, WCHAR** text) { return ReadString(key, name, text); }

void FreeRegistryString(void* text)
{
    ReleaseBlock(text);
}

int GetModuleFolder(HMODULE module, char* buffer, size_t capacity)  { return ModuleFolder(module, buffer, capacity); }
int GetModuleFolder(HMODULE module, WCHAR* buffer, size_t capacity) { return ModuleFolder(module, buffer, capacity); }

void TrimToFolder(char* path)  { Trim(path); }
void TrimToFolder(WCHAR* path) { Trim(path); }

int CreateDirectoryChain(char* path)  { return DirectoryChain(path); }
int CreateDirectoryChain(WCHAR* path) { return DirectoryChain(path); }

int SanitizeFileName(char* text)  { return Sanitize(text); }
int SanitizeFileName(WCHAR* text) { return Sanitize(text); }

// The const overloads instantiate LastPart with a const character type, so a read-only path gives
// back a read-only pointer.
char* FileNamePart(char* path)               { return LastPart(path); }
const char* FileNamePart(const char* path)   { return LastPart(path); }
WCHAR* FileNamePart(WCHAR* path)             { return LastPart(path); }
const WCHAR* FileNamePart(const WCHAR* path) { return LastPart(path); }

int AppendPathStep(char* b, size_t c, const char* part)  { return AppendStep(b, c, part); }
int AppendPathStep(WCHAR* b, size_t c, const WCHAR* part) { return AppendStep(b, c, part); }

int JoinPath(char* b, size_t c, const char* folder, const char* part)    { return Join(b, c, folder, part); }
int JoinPath(WCHAR* b, size_t c, const WCHAR* folder, const WCHAR* part) { return Join(b, c, folder, part); }

int EndsWithNoCase(const char* text, const char* suffix)   { return EndsWith(text, suffix); }
int EndsWithNoCase(const WCHAR* text, const WCHAR* suffix) { return EndsWith(text, suffix); }

int GetMakerDataFolder(char* b, size_t c)
{
    // The form is named explicitly because the compiler cannot deduce a character type from the
    // nullptr argument.
    return SystemFolderPath<char>(CSIDL_COMMON_APPDATA, MakerFolder<char>(), nullptr, b, c);
}
int GetMakerDataFolder(WCHAR* b, size_t c)
{
    return SystemFolderPath<WCHAR>(CSIDL_COMMON_APPDATA, MakerFolder<WCHAR>(), nullptr, b, c);
}

int GetDropInFolder(char* b, size_t c)
{
    return SystemFolderPath<char>(CSIDL_COMMON_APPDATA, MakerFolder<char>(), DropInFolder<char>(), b, c);
}
int GetDropInFolder(WCHAR* b, size_t c)
{
    return SystemFolderPath<WCHAR>(CSIDL_COMMON_APPDATA, MakerFolder<WCHAR>(), DropInFolder<WCHAR>(), b, c);
}

int GetFactorySettingsFolder(char* b, size_t c)  { return InstallPathFolder(FactoryFolder<char>(), b, c); }
int GetFactorySettingsFolder(WCHAR* b, size_t c) { return InstallPathFolder(FactoryFolder<WCHAR>(), b, c); }

int GetPicturesFolder(char* b, size_t c)  { return InstallPathFolder(PicturesFolder<char>(), b, c); }
int GetPicturesFolder(WCHAR* b, size_t c) { return InstallPathFolder(PicturesFolder<WCHAR>(), b, c); }

int GetCommonProgramFolder(char* b, size_t c)
{
    return SystemFolderPath<char>(CSIDL_PROGRAM_FILES_COMMON, MakerFolder<char>(), nullptr, b, c);
}
int GetCommonProgramFolder(WCHAR* b, size_t c)
{
    return SystemFolderPath<WCHAR>(CSIDL_PROGRAM_FILES_COMMON, MakerFolder<WCHAR>(), nullptr, b, c);
}

int GetPluginDataFolder(char* b, size_t c)
{
    return SystemFolderPath<char>(CSIDL_APPDATA, MakerFolder<char>(), PluginFolder<char>(), b, c);
}
int GetPluginDataFolder(WCHAR* b, size_t c)
{
    return SystemFolderPath<WCHAR>(CSIDL_APPDATA, MakerFolder<WCHAR>(), PluginFolder<WCHAR>(), b, c);
}

// Loaded as a data file: nothing in the library runs, so a planted file of
// that name cannot execute code in our programs.  A path that had to be cut
// is not tried.
HMODULE LoadResourceLibrary(HMODULE caller)
{
    const TCHAR* file = RESOURCE_LIBRARY_NAME;
    TCHAR path[KESTRIN_PATH_CAPACITY];
    // If the append fails, the partial path does no harm: it is not loaded, and
    // GetCommonProgramFolder below fills the buffer afresh.
    if (GetModuleFolder(caller, path, KESTRIN_PATH_CAPACITY)
        && AppendPathPart(path, KESTRIN_PATH_CAPACITY, file)) {
        // The handle serves for finding and loading resources; GetProcAddress cannot be used with
        // it.
        HMODULE library = LoadLibraryEx(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (library)
            return library;
    }
    if (!GetCommonProgramFolder(path, KESTRIN_PATH_CAPACITY)
        || !AppendPathPart(path, KESTRIN_PATH_CAPACITY, file))
        return nullptr;
    return LoadLibraryEx(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

void FreeResourceLibrary(HMODULE library)
{
    // Null is accepted, so the result of LoadResourceLibrary can be handed back without a check.
    if (library)
        FreeLibrary(library);
}
