// KestrinEngine: start-up, the command line, and the engine window that
// dispatches everything reaching the engine thread.
#include <windows.h>
#include <windowsx.h>
#include <dbt.h>

#include "engine.h"

#include "actions.h"
#include "devices.h"
#include "devicetable.h"
#include "shared/hidden_window.h"
#include "install.h"
#include "messages.h"
#include "notify.h"
#include "preferences.h"
#include "prefs.h"
#include "resource_ids.h"
#include "service.h"

static void ReadPlatform()
{
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the size is set first; the platform id would then stay 0 and the
    // flag would read as the 9x family.
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExA(&version);
    EnginePlatformIsNT = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int LoadEngineStrings()
{
    ResourceLibrary = LoadResourceLibrary(nullptr);
    if (!ResourceLibrary)
        return 0;
    LoadStringA(ResourceLibrary, IDS_SERVICE_NAME, ServiceName, ENGINE_TEXT_CAPACITY);
    LoadStringA(ResourceLibrary, IDS_SERVICE_DISPLAY_NAME, ServiceDisplayName, ENGINE_TEXT_CAPACITY);
    return 1;
}

static int StartsWith(const char* text, const char* prefix)
{
    // A text shorter than the prefix stops at its terminator, which differs from the prefix
    // character, so nothing behind it is read.
    while (*prefix)
        if (*text++ != *prefix++)
            return 0;
    return 1;
}

int ScanEngineCommandLine(char* line)
{
    for (char* p = line; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    // Every printable position may start a switch, so a longer word that
    // begins with one, or one glued to other text, counts as that switch.
    int holdsSomething = 0;
    // The position decides, not the order of the tests: "-remove -run" gives REMOVE, and
    // "x-RUNNER" gives RUN from its second character.
    for (const char* p = line; *p; p++) {
        unsigned char c = (unsigned char)*p;
        // Blanks, control characters and bytes above 0x7F do not count as text, so a line of
        // nothing else is EMPTY and starts the plain process.
        if (c < 0x21 || c > 0x7F)
            continue;
        holdsSomething = 1;
        if (StartsWith(p, "-run"))
            return ENGINE_LINE_RUN;
        if (StartsWith(p, "-install"))
            return ENGINE_LINE_INSTALL;
        if (StartsWith(p, "-remove"))
            return ENGINE_LINE_REMOVE;
    }
    return holdsSomething ? ENGINE_LINE_UNKNOWN : ENGINE_LINE_EMPTY;
}

void LoadEngineData()
{
    ReloadDeviceTable();
    // EngineLock is not needed yet, as both callers run this before controllers are enumerated.
    // Selections are reset only after a successful load.
    if (LoadEnginePreferences(PrefsPath) == PREFS_LOADED)
        ResetPreferenceSelection();
}

HWND LookUpHelperWindow()
{
    HWND helper = FindHelperWindow();
    HelperWindow = helper;
    return helper;
}

// ---- the engine window's handlers ----

static LRESULT OnCreate(HWND window)
{
    // Stored already here because CreateWindowEx has not returned yet; RunEngine can set it only
    // afterwards.
    EngineWindow = window;
    RegisterHidNotification(window);
    // Everything that acts assumes the queue exists: no queue, no engine.
    if (!BeginActionEngine(window))
        return -1;
    ComputeKeyRepeatValues();
    return 0;
}

// A posted WM_QUIT ends GetMessageA and never reaches a window procedure, so this serves one that
// was sent, and turns it into a posted quit that ends the loop.
static void OnSentQuit()
{
    EndTimerService();
    PostQuitMessage(0);
}

static LRESULT OnDeviceChange(HWND window, WPARAM event, LPARAM lParam)
{
    switch (event) {
    case DBT_DEVICEARRIVAL: {
        const char* path = ArrivalInterfacePath((const DEV_BROADCAST_HDR*)lParam);
        if (path)
            OpenKestrinDevice(path);
        return 0;
    }
    case DBT_DEVICEREMOVECOMPLETE:
        // The reader of a removed device notices the removal itself.
        return 0;
    }
    return DefWindowProcA(window, WM_DEVICECHANGE, event, lParam);
}

static void OnHeartbeat()
{
    // A failed post means that the remembered window is gone. The look-up replaces it, or leaves
    // none, and the next heartbeat tries again; this one is not repeated.
    if (!HelperWindow || !PostMessageA(HelperWindow, UM_HEARTBEAT, 0, 0))
        LookUpHelperWindow();
}

static void OnSelectPreference(WPARAM selection, LPARAM deviceKey)
{
    // The wait can be noticeable, since a reader keeps the lock through a whole tap series: 19
    // taps with two 20 ms pauses each take 760 ms.
    EnterCriticalSection(&EngineLock);
    SelectPreference((uint32_t)selection, DeviceKeyUnit((uint32_t)deviceKey), DeviceKeyType((uint32_t)deviceKey));
    LeaveCriticalSection(&EngineLock);
    PostDeviceList(HelperWindow);
}

static void OnChangePreference(WPARAM client, LPARAM deviceKey)
{
    EnterCriticalSection(&EngineLock);
    // The client window and the PREF_SDK selection change under one hold of the lock, so no
    // dispatch sees the new selection with the former client.
    SetSdkClientWindow((HWND)client);
    SelectPreference(PREF_SDK, DeviceKeyUnit((uint32_t)deviceKey), DeviceKeyType((uint32_t)deviceKey));
    LeaveCriticalSection(&EngineLock);
    PostDeviceList(HelperWindow);
}

static void OnPrefsChanged()
{
    EnterCriticalSection(&EngineLock);
    if (LoadEnginePreferences(PrefsPath) == PREFS_LOADED)
        ResetPreferenceSelection();
    LeaveCriticalSection(&EngineLock);
    PostDeviceList(HelperWindow);
}

static LRESULT OnReportRequest(WPARAM request, LPARAM window)
{
    switch (request) {
    case REPORT_REQUEST_START:
        // A start without a window is refused with 0 and leaves the subscriber as it was.
        if (!window)
            return 0;
        SetReportSubscriber((HWND)window);
        return 1;
    case REPORT_REQUEST_STOP:
        SetReportSubscriber(nullptr);
        return 1;
    }
    return 1;
}

LRESULT CALLBACK EngineWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registered and table numbers first: they are no constants, and one
    // still 0 must never match.
    if (IsRegisteredMessage(message, g_msgReportRequest))
        return OnReportRequest(wParam, lParam);
    if (IsRegisteredMessage(message, g_msgChangePreference))
        OnChangePreference(wParam, lParam);
    else if (IsRegisteredMessage(message, UM_SELECT_PREFERENCE))
        OnSelectPreference(wParam, lParam);
    else if (IsRegisteredMessage(message, UM_PREFS_CHANGED))
        OnPrefsChanged();
    else if (IsRegisteredMessage(message, UM_DEVICE_LIST_REQUEST))
        PostDeviceList(HelperWindow);
    else switch (message) {
    case WM_CREATE:
        // The -1 makes CreateWindowEx fail, so CreateHiddenWindow returns none and RunEngine ends
        // the process with code 1.
        if (OnCreate(window) < 0)
            return -1;
        break;
    case WM_SETTINGCHANGE:   ComputeKeyRepeatValues(); break;
    case WM_QUIT:            OnSentQuit(); return 0;
    case WM_DEVICECHANGE:    return OnDeviceChange(window, wParam, lParam);
    case UM_RUN_NEXT_ACTION: OnRunNextAction(); break;
    case UM_TIMER_FIRED:     OnTimerFired((UINT)wParam, (DWORD)lParam); break;
    case UM_HEARTBEAT:       OnHeartbeat(); break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RunEngine()
{
    HWND window = CreateHiddenWindow(ENGINE_WINDOW_NAME, ENGINE_WINDOW_NAME, EngineWndProc);
    if (!window)
        ExitProcess(1);
    EngineWindow = window;
    if (!HelperWindow)
        LookUpHelperWindow();
    // Arrivals were registered during WM_CREATE, so a controller plugged in around this moment is
    // not missed between the two.
    EnumerateHidDevices();

    MSG msg = {};
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        // An error is -1, which also passes the loop's test; without this branch the loop would go
        // on with a stale message.
        if (got == -1) {
            msg.wParam = 0;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ReleaseHeldInput();
    return (int)msg.wParam;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    ReadPlatform();
    if (!LoadEngineStrings())
        return 1;
    BuildPrefsPath();
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    InitializeCriticalSection(&EngineLock);

    // The scan lower-cases its text: work on a copy of the line.
    int length = commandLine ? lstrlenA(commandLine) : 0;
    // The extra zeroed byte is the terminator, as only the characters are copied: "-run" takes 5
    // bytes.
    char* line = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length + 1);
    if (!line)
        return 1;
    if (length)
        CopyMemory(line, commandLine, length);
    int request = ScanEngineCommandLine(line);
    HeapFree(GetProcessHeap(), 0, line);

    int exitCode;
    switch (request) {
    case ENGINE_LINE_RUN:
        // Loaded before the service starts, because RunEngine itself loads neither the device
        // table nor the preferences.
        LoadEngineData();
        StartServiceMode();
        exitCode = 0;
        break;
    case ENGINE_LINE_INSTALL:
        exitCode = InstallEngine();
        break;
    case ENGINE_LINE_REMOVE:
        CloseHelperWindow();
        exitCode = RemoveEngine();
        break;
    case ENGINE_LINE_UNKNOWN:
        exitCode = -1;
        break;
    default:
        LoadEngineData();
        exitCode = RunEngine();
        break;
    }
    FreeResourceLibrary(ResourceLibrary);
    return exitCode;
}
