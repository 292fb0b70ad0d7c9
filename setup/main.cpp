// MaxSetup.exe: one switch per run, found by the scan of the first argument;
// the result of the step is the exit code.
#include "setup.h"

#include <shellapi.h>

#include "install.h"
#include "prefs.h"

namespace {

struct ScanContext {
    const WCHAR* commandLine;
    const WCHAR* secondArgument;   // the settings file of "-convertkmx2"
};

int ImportSwitch(const WCHAR* commandLine)
{
    WCHAR* path = ImportPathFromCommandLine(commandLine);
    if (!path)
        return SETUP_FAILED;
    int result = ImportPrefsFromFile(path);
    HeapFree(GetProcessHeap(), 0, path);
    return result;
}

// Each step ends the sequence with its result when that is not 0, except the
// permissions, whose failure leaves the rest of the installation working.
int OemSetup()
{
    int result = CheckOldRunning();
    if (result == SETUP_OK)
        result = RegisterOemStartup(1);
    if (result == SETUP_OK)
        result = ImportNewPrefs();
    if (result != SETUP_OK)
        return result;
    FixPermissions();
    result = RunEngineSwitch(1);
    if (result == SETUP_OK)
        result = LaunchHelper();
    return result;
}

int OemSetupRemove()
{
    int result = CheckOldRunning();
    if (result == SETUP_OK)
        result = RegisterOemStartup(0);
    if (result == SETUP_OK)
        result = RunEngineSwitch(0);
    if (result == SETUP_OK)
        result = DeletePrefsFile();
    return result;
}

int WrittenOrFailed(int written)
{
    return written ? SETUP_OK : SETUP_FAILED;
}

int RunSwitch(int sw, void* context)
{
    const ScanContext* scan = (const ScanContext*)context;
    switch (sw) {
    case SWITCH_IMPORT:                   return ImportSwitch(scan->commandLine);
    case SWITCH_OEM_SETUP:                return OemSetup();
    case SWITCH_OEM_SETUP_REMOVE:         return OemSetupRemove();
    case SWITCH_OPEN_CP:                  return OpenConfigurationApplet();
    case SWITCH_HIDE_TRAY_ICON:           return WrittenOrFailed(WriteRegistryDword(VALUE_HIDE_TRAY_ICON, 1));
    case SWITCH_SHOW_TRAY_ICON:           return WrittenOrFailed(WriteRegistryDword(VALUE_HIDE_TRAY_ICON, 0));
    case SWITCH_CHECK_OLD_RUNNING:        return CheckOldRunning();
    case SWITCH_MOVE_OLD_MACROS:          return MoveOldMacros();
    case SWITCH_IMPORT_NEW_PREFS:         return ImportNewPrefs();
    case SWITCH_IMPORT_KMX_TO_KMX2:       return ImportConvertingFactorySettings(DEVICE_TYPE_MAX, DEVICE_TYPE_MAX2);
    case SWITCH_IMPORT_KMX2_TO_KMX_GLIDE: return ImportConvertingFactorySettings(DEVICE_TYPE_MAX2, DEVICE_TYPE_4);
    case SWITCH_CONVERT_KMX2:             return ConvertSettingsFileUnit(scan->secondArgument);
    case SWITCH_FIX_PERMISSIONS:          return FixPermissions();
    }
    return SETUP_OK;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const WCHAR* commandLine = GetCommandLineW();
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    const WCHAR* argument = arguments && count > 1 ? arguments[1] : nullptr;

    SetupResources = LoadResourceLibrary(nullptr);
    if (!SetupResources)
        return SETUP_FAILED;

    ScanContext scan = { commandLine, arguments && count > 2 ? arguments[2] : nullptr };
    int result = ScanSwitches(argument, RunSwitch, &scan);

    FreeAppRecordList();
    FreeResourceLibrary(SetupResources);
    if (arguments)
        LocalFree(arguments);
    return result;
}
