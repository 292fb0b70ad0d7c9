// Component control: stopping the helper, the engine and the configuration
// dialog, legacy products, the engine program's own install and remove, the
// OEM start-up entry, the helper's start, the applet's start, the registry
// values, and the one-time copy of older macro files.
#include "setup.h"

#include <shellapi.h>

#include "install.h"
#include "messages.h"
#include "procutil.h"
#include "resource_ids.h"
#include "textutil.h"

HMODULE SetupResources;

const WCHAR* const kLegacyEngineTitles[] = {
    L"KestrinSprint Engine", L"KestrinMAX Engine", L"VaultKestrin Engine", L""
};
const WCHAR* const kLegacyHelperTitles[] = {
    L"KestrinSprint Helper", L"KestrinMAX Helper", L"VaultKestrin Helper", L""
};

namespace {

#define ENGINE_NAME_CAPACITY 129   // resource string 175: at most 128 characters

HKEY OpenInstallKeyForWriting()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KESTRIN_REGISTRY_ROOT, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Polls every STOP_POLL_MS until the window is gone: 1 gone, 0 still there
// after polls waits.
int WaitForWindowGone(HWND window, int polls)
{
    for (int i = 0; i < polls; ++i) {
        Sleep(STOP_POLL_MS);
        if (!IsWindow(window))
            return 1;
    }
    return !IsWindow(window);
}

// A WM_QUIT sent (the helper, the dialog and the 9x engine take a sent one
// as a stop request), bounded so that a window that does not answer cannot
// hold up the installer; then the wait for it to go.  Unlike the other sends
// to the helper it is never posted after a time-out: a posted WM_QUIT ends
// the helper's loop without its engine, and a component that does not stop
// is the installer's failure to report.
int SendQuitAndWait(HWND window, int polls)
{
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(window, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, QUIT_SEND_TIMEOUT_MS, &reply);
    return WaitForWindowGone(window, polls);
}

// The engine's service name, the same resource string the engine registers.
int LoadEngineServiceName(WCHAR* name, int capacity)
{
    return SetupResources && LoadStringW(SetupResources, IDS_SERVICE_NAME, name, capacity) > 0;
}

int StopAndRemoveEngineWindow(const WCHAR* name)
{
    HWND window = FindWindowW(name, name);
    if (window && !SendQuitAndWait(window, ENGINE_STOP_POLLS))
        return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RUN_SERVICES_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    return 1;
}

int StopAndRemoveEngineService(const WCHAR* name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return 0;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    if (!service) {
        CloseServiceHandle(manager);
        return 1;
    }
    int result = 1;
    SERVICE_STATUS status = {};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        int waits = 0;
        while (status.dwCurrentState == SERVICE_STOP_PENDING && waits < ENGINE_STOP_POLLS) {
            Sleep(STOP_POLL_MS);
            ++waits;
            if (!QueryServiceStatus(service, &status))
                break;
        }
        if (status.dwCurrentState != SERVICE_STOPPED)
            result = 0;
    }
    if (result && !DeleteService(service))
        result = 0;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

// A process started with no inheritance, default flags and a zeroed start-up
// record.  The program is named apart from the command line, so that a path
// with blanks cannot be taken for a shorter one.
int StartProgram(const WCHAR* program, WCHAR* line, PROCESS_INFORMATION* info)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    ZeroMemory(info, sizeof *info);
    return CreateProcessW(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info);
}

}  // namespace

int GetOwnFolder(WCHAR* buffer, size_t capacity)
{
    return GetModuleFolder(nullptr, buffer, capacity);
}

int OwnFolderPath(const WCHAR* name, WCHAR* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    if (!GetOwnFolder(buffer, capacity)
        || AppendWideBounded(buffer, L"\\", capacity) != TEXT_FITTED
        || AppendWideBounded(buffer, name, capacity) != TEXT_FITTED) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

int QuotedOwnFolderPath(const WCHAR* name, WCHAR* path, WCHAR* quoted, size_t capacity)
{
    if (!quoted || capacity == 0)
        return 0;
    quoted[0] = 0;
    return OwnFolderPath(name, path, KESTRIN_PATH_CAPACITY)
        && AppendWideBounded(quoted, L"\"", capacity) == TEXT_FITTED
        && AppendWideBounded(quoted, path, capacity) == TEXT_FITTED
        && AppendWideBounded(quoted, L"\"", capacity) == TEXT_FITTED;
}

int WriteRegistryDword(const WCHAR* name, DWORD value)
{
    HKEY key = OpenInstallKeyForWriting();
    if (!key)
        return 0;
    LONG result = RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

int WriteRegistryString(const WCHAR* name, const WCHAR* text)
{
    if (!text)
        return 0;
    HKEY key = OpenInstallKeyForWriting();
    if (!key)
        return 0;
    LONG result = RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text,
                                 (DWORD)((WideLength(text) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

int DeleteRegistryValue(const WCHAR* name)
{
    HKEY key = OpenInstallKeyForWriting();
    if (!key)
        return 0;
    LONG result = RegDeleteValueW(key, name);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

int IsLegacyVersionRunning()
{
    for (int i = 0; kLegacyEngineTitles[i][0]; ++i) {
        if (FindWindowW(nullptr, kLegacyEngineTitles[i]) || FindWindowW(nullptr, kLegacyHelperTitles[i]))
            return 1;
    }
    return 0;
}

int CheckOldRunning()
{
    if (IsLegacyVersionRunning()) {
        WCHAR text[129] = L"", caption[65] = L"";
        LoadStringW(SetupResources, IDS_LEGACY_RUNNING_TEXT, text, ARRAYSIZE(text));
        LoadStringW(SetupResources, IDS_LEGACY_RUNNING_CAPTION, caption, ARRAYSIZE(caption));
        MessageBoxW(nullptr, text, caption, MB_OK);
        return SETUP_FAILED;
    }
    if (!StopRunningComponents())
        return SETUP_FAILED;
    DeleteRegistryValue(VALUE_OEM_SETUP);
    DeleteRegistryValue(VALUE_HIDE_TRAY_ICON);
    return SETUP_OK;
}

// The helper goes first, as in the engine's own removal: a helper still
// running would start a plain engine again once the first one has gone.
int StopRunningComponents()
{
    WCHAR engineName[ENGINE_NAME_CAPACITY];
    if (!IsWinNT())
        CopyWideBounded(engineName, ENGINE_WINDOW_NAME, ENGINE_NAME_CAPACITY);
    else if (!LoadEngineServiceName(engineName, ENGINE_NAME_CAPACITY))
        return 0;

    HWND helper = FindHelperWindow();
    if (helper && !SendQuitAndWait(helper, COMPONENT_STOP_POLLS))
        return 0;
    if (!StopAndRemoveEngine(engineName))
        return 0;
    HWND dialog = FindWindowW(nullptr, CONFIG_DIALOG_TITLE);
    if (dialog && !SendQuitAndWait(dialog, COMPONENT_STOP_POLLS))
        return 0;
    return 1;
}

int StopAndRemoveEngine(const WCHAR* name)
{
    if (!name)
        return 0;
    return IsWinNT() ? StopAndRemoveEngineService(name) : StopAndRemoveEngineWindow(name);
}

int RunEngineSwitch(int install)
{
    WCHAR program[KESTRIN_PATH_CAPACITY];
    WCHAR line[KESTRIN_PATH_CAPACITY + 12];
    if (!QuotedOwnFolderPath(ENGINE_IMAGE_NAME, program, line, ARRAYSIZE(line))
        || AppendWideBounded(line, install ? ENGINE_INSTALL_SWITCH : ENGINE_REMOVE_SWITCH,
                             ARRAYSIZE(line)) != TEXT_FITTED)
        return SETUP_FAILED;

    PROCESS_INFORMATION info;
    if (!StartProgram(program, line, &info))
        return SETUP_FAILED;
    WaitForInputIdle(info.hProcess, INFINITE);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = SETUP_FAILED;
    if (!GetExitCodeProcess(info.hProcess, &code))
        code = SETUP_FAILED;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // 4: the engine's "-remove" found no service, which is what removal wants.
    return code == 0 || code == 4 ? SETUP_OK : (int)code;
}

// The OEM installation writes the helper's logon entry; the removal deletes
// it, so that no logon entry leads to a removed program.
int RegisterOemStartup(int oem)
{
    WriteRegistryDword(VALUE_OEM_SETUP, oem ? 1 : 0);
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    if (GetOwnFolder(folder, KESTRIN_PATH_CAPACITY))
        WriteRegistryString(VALUE_INSTALL_PATH, folder);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return SETUP_FAILED;
    LONG result;
    if (oem) {
        WCHAR helper[KESTRIN_PATH_CAPACITY];
        WCHAR quoted[KESTRIN_PATH_CAPACITY + 2];
        if (!QuotedOwnFolderPath(HELPER_IMAGE_NAME, helper, quoted, ARRAYSIZE(quoted))) {
            RegCloseKey(key);
            return SETUP_FAILED;
        }
        result = RegSetValueExW(key, OEM_RUN_VALUE_NAME, 0, REG_SZ, (const BYTE*)quoted,
                                (DWORD)((WideLength(quoted) + 1) * sizeof(WCHAR)));
    } else {
        result = RegDeleteValueW(key, OEM_RUN_VALUE_NAME);
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? SETUP_OK : SETUP_FAILED;
}

// The helper by its full path, so that no other program of that name along
// the search path can be started in its place.
int LaunchHelper()
{
    WCHAR folder[KESTRIN_PATH_CAPACITY], helper[KESTRIN_PATH_CAPACITY];
    if (!GetOwnFolder(folder, KESTRIN_PATH_CAPACITY)
        || !OwnFolderPath(HELPER_IMAGE_NAME, helper, KESTRIN_PATH_CAPACITY))
        return SETUP_FAILED;
    HINSTANCE result = ShellExecuteW(nullptr, L"open", helper, nullptr, folder, SW_SHOWNA);
    return (INT_PTR)result > 32 ? SETUP_OK : SETUP_FAILED;
}

// The NT family's Control Panel finds the applet by its name, the 9x
// family's only by its file name, in the Windows folder.
int BuildAppletCommandLine(int nt, WCHAR* program, WCHAR* line, size_t capacity)
{
    if (!program || !line || capacity == 0)
        return 0;
    UINT length = nt ? GetSystemDirectoryW(program, KESTRIN_PATH_CAPACITY)
                     : GetWindowsDirectoryW(program, KESTRIN_PATH_CAPACITY);
    if (length == 0 || length >= KESTRIN_PATH_CAPACITY
        || AppendWideBounded(program, L"\\control.exe", KESTRIN_PATH_CAPACITY) != TEXT_FITTED) {
        line[0] = 0;
        return 0;
    }
    if (CopyWideBounded(line, nt ? L"\" velmorakestrin" : L" " APPLET_FILE_NAME, capacity) != TEXT_FITTED
        || !PrependString(line, program, (int)capacity)
        || (nt && !PrependString(line, L"\"", (int)capacity))) {
        line[0] = 0;
        return 0;
    }
    return 1;
}

int OpenConfigurationApplet()
{
    WCHAR program[KESTRIN_PATH_CAPACITY], line[KESTRIN_PATH_CAPACITY + 32];
    if (!BuildAppletCommandLine(IsWinNT(), program, line, ARRAYSIZE(line)))
        return SETUP_OK;
    PROCESS_INFORMATION info;
    if (StartProgram(program, line, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return SETUP_OK;
}

DWORD GetInstallMacroFolder(WCHAR** folder)
{
    if (!folder)
        return 0;
    *folder = nullptr;
    WCHAR* installPath = nullptr;
    if (!ReadRegistryString(VALUE_INSTALL_PATH, &installPath))
        return 0;
    size_t capacity = WideLength(installPath) + 1 + WideLength(MACRO_FOLDER) + 1;
    WCHAR* text = (WCHAR*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(WCHAR));
    if (text) {
        CopyWideBounded(text, installPath, capacity);
        AppendWideBounded(text, L"\\", capacity);
        AppendWideBounded(text, MACRO_FOLDER, capacity);
        *folder = text;
    }
    FreeRegistryString(installPath);
    return text ? (DWORD)(capacity - 1) : 0;
}

int CopyMacroFileTo(LPCWSTR path, const MacroFileHeader*, void* context)
{
    const WCHAR* folder = (const WCHAR*)context;
    const WCHAR* name = FileNamePart(path);
    WCHAR target[KESTRIN_PATH_CAPACITY];
    if (!folder || !name
        || CopyWideBounded(target, folder, KESTRIN_PATH_CAPACITY) != TEXT_FITTED
        || AppendWideBounded(target, L"\\", KESTRIN_PATH_CAPACITY) != TEXT_FITTED
        || AppendWideBounded(target, name, KESTRIN_PATH_CAPACITY) != TEXT_FITTED)
        return 1;
    return CopyFileW(path, target, TRUE) ? 0 : 1;
}

// The copy happens once, at the first installation: an existing macro folder
// means the macros are there already.
int MoveOldMacros()
{
    WCHAR* folder = nullptr;
    if (!GetMacroFolder(&folder))
        return SETUP_OK;
    if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) {
        HeapFree(GetProcessHeap(), 0, folder);
        return SETUP_OK;
    }
    CreateDirectoryChain(folder);
    WCHAR* oldFolder = nullptr;
    if (GetInstallMacroFolder(&oldFolder)) {
        ForEachMacroFile(oldFolder, CopyMacroFileTo, folder);
        HeapFree(GetProcessHeap(), 0, oldFolder);
    }
    HeapFree(GetProcessHeap(), 0, folder);
    return SETUP_OK;
}
