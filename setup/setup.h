// MaxSetup.exe, the program the installer runs once per step with one switch:
// it stops and removes the running components, registers the OEM start-up,
// sets the tray-icon option, opens the preference folder to the machine's
// users, installs and removes the engine service through the engine program,
// starts the helper, copies older macro files, opens the configuration applet,
// and creates, migrates, imports and converts preference data.  It shows no
// window; its result is the exit code.
#ifndef KESTRIN_SETUP_H
#define KESTRIN_SETUP_H

#include <windows.h>
#include <aclapi.h>
#include <stddef.h>
#include <stdint.h>

#include "macros.h"

// Results of the steps and exit codes of the program.
enum {
    SETUP_OK     = 0,
    SETUP_FAILED = 1
};

// ---- the command line ----

// The switches, in the order the scan compares them.
enum SetupSwitch {
    SWITCH_IMPORT,
    SWITCH_OEM_SETUP,
    SWITCH_OEM_SETUP_REMOVE,
    SWITCH_OPEN_CP,
    SWITCH_HIDE_TRAY_ICON,
    SWITCH_SHOW_TRAY_ICON,
    SWITCH_CHECK_OLD_RUNNING,
    SWITCH_MOVE_OLD_MACROS,
    SWITCH_IMPORT_NEW_PREFS,
    SWITCH_IMPORT_KMX_TO_KMX2,
    SWITCH_IMPORT_KMX2_TO_KMX_GLIDE,
    SWITCH_CONVERT_KMX2,
    SWITCH_FIX_PERMISSIONS,
    SWITCH_COUNT
};

// The switch's text ("-import" ...).
const WCHAR* SwitchText(int sw);
// The first switch of the table that the whole of rest equals, ignoring case
// in the system's locale; -1 for none.
int MatchSwitch(const WCHAR* rest);

// What the scan runs for a switch: an exit code for a switch that ends the
// program, 0 (go on) or 1 (end with 1) for one whose scan goes on.
typedef int (*SwitchHandler)(int sw, void* context);

// Scans argument from its first character to its last: at every character
// above the blank the rest of the argument is matched against the table.  A
// handler of an ending switch ends the scan with its result; one whose scan
// goes on ends it only when it failed (1).  Result: the exit code (0 when
// nothing ended the scan or there is no argument).
int ScanSwitches(const WCHAR* argument, SwitchHandler handler, void* context);

// 1 when a switch of that number ends the program after it ran.
int SwitchEndsProgram(int sw);

// The settings file of "-import": the command line after the program's name,
// lower-cased, double quotes made blanks and trimmed at both ends, from one
// character after the first "-import" that ends where an argument ends,
// trimmed again.  A new heap text (HeapFree), or null when nothing is left or
// there is no "-import".
WCHAR* ImportPathFromCommandLine(const WCHAR* commandLine);

// Text helpers (only the blank, code 0x20, counts as blank).
const WCHAR* SkipBlanks(const WCHAR* text, int skip);
const WCHAR* FindLastBlank(const WCHAR* text, int skip);
int TrimBlanks(WCHAR* text);
int ReplaceWideChar(WCHAR* text, WCHAR from, WCHAR to, int count);
WCHAR* DuplicateWide(const WCHAR* text);

// ---- the program's own folder and the resource library ----

// The resource library the program loaded at start (null before).
extern HMODULE SetupResources;

// The folder of MaxSetup.exe; 0 when it cannot be read or does not fit.
int GetOwnFolder(WCHAR* buffer, size_t capacity);
// own folder + "\" + name; 0 when a part is unknown or the path does not fit
// (the buffer is empty then).
int OwnFolderPath(const WCHAR* name, WCHAR* buffer, size_t capacity);
// The same into path (KESTRIN_PATH_CAPACITY characters), and in double
// quotes into quoted, as a command line or a Run value names a program.
int QuotedOwnFolderPath(const WCHAR* name, WCHAR* path, WCHAR* quoted, size_t capacity);

// ---- registry values under HKEY_LOCAL_MACHINE "Software\Velmora Design" ----
// Each opens the key (creating it when missing): 1 done, 0 failed.
int WriteRegistryDword(const WCHAR* name, DWORD value);
int WriteRegistryString(const WCHAR* name, const WCHAR* text);
int DeleteRegistryValue(const WCHAR* name);

// ---- component control ----
#define RUN_KEY           L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"
#define RUN_SERVICES_KEY  L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"

// Bounds of the waits for a component to go: each sent WM_QUIT waits at most
// QUIT_SEND_TIMEOUT_MS for its reply; then the window is looked for every
// STOP_POLL_MS, the helper and the dialog up to COMPONENT_STOP_POLLS times,
// the engine window up to ENGINE_STOP_POLLS times.
#define QUIT_SEND_TIMEOUT_MS  5000
#define STOP_POLL_MS          100
#define COMPONENT_STOP_POLLS  51
#define ENGINE_STOP_POLLS     50

extern const WCHAR* const kLegacyEngineTitles[];
extern const WCHAR* const kLegacyHelperTitles[];

int IsLegacyVersionRunning();
int CheckOldRunning();
int StopRunningComponents();
int StopAndRemoveEngine(const WCHAR* name);
int RunEngineSwitch(int install);
int RegisterOemStartup(int oem);
int LaunchHelper();
// "-opencp": starts control.exe with the applet; 0, also when it did not start.
int OpenConfigurationApplet();
// The command line of "-opencp" into line; 0 when it does not fit.
int BuildAppletCommandLine(int nt, WCHAR* program, WCHAR* line, size_t capacity);

// "-moveoldmacros": 0 (copy failures are not reported).
int MoveOldMacros();
DWORD GetInstallMacroFolder(WCHAR** folder);
// A ForEachMacroFile callback; context: the target folder.  0 copied, 1 not.
int CopyMacroFileTo(LPCWSTR path, const MacroFileHeader* header, void* context);

// ---- permissions of the maker data folder ----

// What every user of the machine may do in the shared folder: read, write,
// create and delete files (the preference, macro and drop-in files), without
// the rights to change the access list or the owner.
#define USERS_MODIFY_ACCESS 0x1301BF

// "-fixpermissions": 0 granted, 1 not.
int FixPermissions();
// Grants BUILTIN\Users USERS_MODIFY_ACCESS on the folder, inherited by what
// lies in it: 0 granted, 1 not (also for a path that is no plain folder).
int GrantUsersModify(LPCWSTR path);
// 1 when a file of these attributes may have its access list changed: a
// folder that is no reparse point (a junction could lead anywhere).
int IsPlainFolder(DWORD attributes);
// The new access list: old with one entry for BUILTIN\Users merged in (set
// access, USERS_MODIFY_ACCESS, inherited by folders and files below).  A
// Win32 error code, 0 with *result set (LocalFree).
DWORD BuildUsersModifyAcl(PACL old, PACL* result);
// Changes the folder's list through the handle, which must have READ_CONTROL
// and WRITE_DAC: a Win32 error code, 0 success.
DWORD GrantUsersModifyOnHandle(HANDLE folder);

// ---- preference maintenance ----

// Where find, migrate or create found the preference file.
enum {
    PREFS_NOT_FOUND = 0,   // failure
    PREFS_EXISTED   = 1,
    PREFS_MIGRATED  = 2,
    PREFS_CREATED   = 3
};


int BuildLegacyPrefsPath();
int FindMigrateOrCreate();
// Saves the list to the preference path (keeping first an unloadable file
// that a migrated list would replace): 1 saved, 0 not.
int SaveSetupPrefs();
int ImportNewPrefs();
int ImportPrefsFromFile(LPCWSTR path);
int MergeSettingsFileByProgram(LPCWSTR path);
int FindAppRecordByProgram(const WCHAR* program, uint16_t nType);
// "-importkmxtokmx2" (2 to 3) and "-importkmx2tokmxglide" (3 to 4): 0, 1 failed.
int ImportConvertingFactorySettings(uint16_t fromType, uint16_t toType);
// "-convertkmx2": the settings file's record gets UnitSelector 3: 0, 1 failed.
int ConvertSettingsFileUnit(LPCWSTR path);
// 0 deleted, 1 not; the kept copy of an unloadable file goes with it.
int DeletePrefsFile();

// The unit selector that "-convertkmx2" writes: it matches neither unit.
#define UNIT_SELECT_CONVERTED 3

#endif
