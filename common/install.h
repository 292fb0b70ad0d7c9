// The installation as every Kestrin program finds it: the names of its
// windows, files, folders and registry values, the readers of the machine-wide
// registry key, the folder and file-name helpers, and the loader of the
// resource library VelmoraKestrinResources.
#ifndef KESTRIN_INSTALL_H
#define KESTRIN_INSTALL_H

#include <windows.h>
#include <tchar.h>
#include <stddef.h>

// Paths built by the shared library hold at most this many characters,
// terminator included.
#define KESTRIN_PATH_CAPACITY 260

// The shared string constants, the same text in every program.
#define ENGINE_WINDOW_NAME      TEXT("VLQ Kestrin Engine")
#define HELPER_WINDOW_NAME      TEXT("VLQ Kestrin Helper")
#define CONFIG_DIALOG_TITLE     TEXT("Velmora Kestrin Device Configuration")
#define APPLET_FILE_NAME        TEXT("VelmoraKestrin.cpl")
#define HELP_FILE_NAME          TEXT("VelmoraKestrin.hlp")
#define RESOURCE_LIBRARY_NAME   TEXT("VelmoraKestrinResources.dll")
#define MAKER_FOLDER            TEXT("Velmora Design")
#define DROP_IN_FOLDER          TEXT("Drop In Settings")
#define FACTORY_FOLDER          TEXT("Settings")
#define MACRO_FOLDER            TEXT("Macros")
#define PICTURES_FOLDER         TEXT("Backgrounds")
#define KESTRIN_REGISTRY_ROOT   TEXT("Software\\Velmora Design")
#define VALUE_INSTALL_PATH      TEXT("Install Path")
#define VALUE_PACKAGE_VERSION   TEXT("Current Package Version")
#define VALUE_HIDE_TRAY_ICON    TEXT("Hide Tray Icon")
#define VALUE_OEM_SETUP         TEXT("OEMSetup")
#define ENGINE_IMAGE_NAME       TEXT("KestrinEngine.exe")
#define HELPER_IMAGE_NAME       TEXT("KestrinHelper.exe")
#define ENGINE_INSTALL_SWITCH   TEXT(" -install")
#define ENGINE_REMOVE_SWITCH    TEXT(" -remove")
#define OEM_RUN_VALUE_NAME      TEXT("Velmora Kestrin Helper OEM")

// Further names of the installation, outside the shared table.
#define VALUE_FACTORY_TOOLS     TEXT("Factory Tools Enabled")
#define PLUGIN_FOLDER           TEXT("Kestrin Sonar Plugin")

// SharedStringTable holds the constants above in this order.
enum SharedStringId {
    SS_ENGINE_WINDOW,
    SS_HELPER_WINDOW,
    SS_DIALOG_TITLE,
    SS_APPLET_FILE,
    SS_HELP_FILE,
    SS_RESOURCE_LIBRARY_FILE,
    SS_MAKER_FOLDER,
    SS_DROP_IN_FOLDER,
    SS_FACTORY_FOLDER,
    SS_MACRO_FOLDER,
    SS_PICTURES_FOLDER,
    SS_REGISTRY_ROOT,
    SS_VALUE_INSTALL_PATH,
    SS_VALUE_PACKAGE_VERSION,
    SS_VALUE_HIDE_TRAY_ICON,
    SS_VALUE_OEM_SETUP,
    SS_ENGINE_IMAGE,
    SS_HELPER_IMAGE,
    SS_INSTALL_SWITCH,
    SS_REMOVE_SWITCH,
    SS_OEM_RUN_VALUE,
    SHARED_STRING_COUNT
};
extern const TCHAR* const SharedStringTable[SHARED_STRING_COUNT];

// Every helper below exists for 8-bit and for UTF-16 text under one name, in
// both builds: TCHAR text picks the build's own form, and code that works on
// WCHAR file fields uses the UTF-16 form in the narrow build as well.

// Registry values under HKEY_LOCAL_MACHINE KESTRIN_REGISTRY_ROOT.  Each call
// opens the key (creating it when absent) and closes it again.

// 1 with *value set when the value exists with type REG_DWORD, else 0.
int ReadRegistryDword(const char* valueName, DWORD* value);
int ReadRegistryDword(const WCHAR* valueName, DWORD* value);

// 1 only when the value is a REG_DWORD equal to 1: the rule for the flags
// "Hide Tray Icon", "OEMSetup" and "Factory Tools Enabled".
int RegistryFlagIsSet(const char* valueName);
int RegistryFlagIsSet(const WCHAR* valueName);

// 1 when the value exists with type REG_SZ: *text is a new terminated heap
// copy of it (FreeRegistryString), also when it was stored without a
// terminator.  Else 0 and *text is null.
int ReadRegistryString(const char* valueName, char** text);
int ReadRegistryString(const WCHAR* valueName, WCHAR** text);

// The same for a value of any open key (the device table uses it).
int ReadKeyString(HKEY key, const char* valueName, char** text);
int ReadKeyString(HKEY key, const WCHAR* valueName, WCHAR** text);

// Frees a text of ReadRegistryString or ReadKeyString (the heap pair).
void FreeRegistryString(void* text);

// The full path of module (null = the program) cut before its last backslash
// (empty when there is none).  0 when the path cannot be read or does not fit.
int GetModuleFolder(HMODULE module, char* buffer, size_t capacity);
int GetModuleFolder(HMODULE module, WCHAR* buffer, size_t capacity);

// Ends path before its last backslash; empties it when it has none.
void TrimToFolder(char* path);
void TrimToFolder(WCHAR* path);

// Creates every folder along path, then path itself; existing folders and
// prefixes that are no folders are ignored.  path is changed only for the
// moment.  1, or 0 for a missing path.
int CreateDirectoryChain(char* path);
int CreateDirectoryChain(WCHAR* path);

// Every character other than ASCII digits and letters, '-', '_' and the
// space becomes '_'.  1, or 0 for a missing text.
int SanitizeFileName(char* text);
int SanitizeFileName(WCHAR* text);

// The position just after the last backslash of path, null when it has none.
char* FileNamePart(char* path);
const char* FileNamePart(const char* path);
WCHAR* FileNamePart(WCHAR* path);
const WCHAR* FileNamePart(const WCHAR* path);

// Paths built from pieces stop at the first piece that does not fit: a cut
// path can name another, existing file.  Both give 1 when the whole path
// fitted in capacity characters, else 0 with an empty buffer.
// Appends "\" and part to the path in buffer.
int AppendPathStep(char* buffer, size_t capacity, const char* part);
int AppendPathStep(WCHAR* buffer, size_t capacity, const WCHAR* part);
// folder + "\" + part into buffer.
int JoinPath(char* buffer, size_t capacity, const char* folder, const char* part);
int JoinPath(WCHAR* buffer, size_t capacity, const WCHAR* folder, const WCHAR* part);

// 1 when text ends with suffix, comparing upper-cased characters (an empty
// suffix always matches); 0 otherwise or for a missing argument.
int EndsWithNoCase(const char* text, const char* suffix);
int EndsWithNoCase(const WCHAR* text, const WCHAR* suffix);

// Folders of the installation.  Each fills buffer with the whole path and
// returns 1, or returns 0 with an empty buffer when a part cannot be found or
// the path does not fit.  Only the system folders they start from are created.

// Common application data (created when absent) + "\Velmora Design".
int GetMakerDataFolder(char* buffer, size_t capacity);
int GetMakerDataFolder(WCHAR* buffer, size_t capacity);
// Maker data folder + "\Drop In Settings".
int GetDropInFolder(char* buffer, size_t capacity);
int GetDropInFolder(WCHAR* buffer, size_t capacity);
// "Install Path" + "\Settings"; 0 when "Install Path" is absent.
int GetFactorySettingsFolder(char* buffer, size_t capacity);
int GetFactorySettingsFolder(WCHAR* buffer, size_t capacity);
// "Install Path" + "\Backgrounds"; 0 when "Install Path" is absent.
int GetPicturesFolder(char* buffer, size_t capacity);
int GetPicturesFolder(WCHAR* buffer, size_t capacity);
// Common program files (created when absent) + "\Velmora Design".
int GetCommonProgramFolder(char* buffer, size_t capacity);
int GetCommonProgramFolder(WCHAR* buffer, size_t capacity);
// Per-user application data (created when absent)
// + "\Velmora Design\Kestrin Sonar Plugin".
int GetPluginDataFolder(char* buffer, size_t capacity);
int GetPluginDataFolder(WCHAR* buffer, size_t capacity);

// Looks for VelmoraKestrinResources.dll in the folder of caller (null = the
// program), then in the common program-files folder's "Velmora Design".  The
// library is loaded as data: it holds resources only and none of its code
// ever runs.  Null when neither loads.
HMODULE LoadResourceLibrary(HMODULE caller);
void FreeResourceLibrary(HMODULE library);

#endif
