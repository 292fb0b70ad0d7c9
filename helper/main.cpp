// KestrinHelper: one instance on the machine, in the session that started
// it.  A hidden window and a 500 ms tick keep the engine alive, follow the
// application in front and hand SDK clients their devices; the preference
// file is reloaded when the applet saved it.
#include "helper.h"

#include <wtsapi32.h>

#include "devicetable.h"
#include "hidden_window.h"
#include "install.h"
#include "messages.h"
#include "platform_seam.h"
#include "prefs.h"
#include "procutil.h"
#include "resource_ids.h"
#include "textutil.h"
#include "tray.h"

// Running helpers on the machine: shared by every process of this program.
volatile LONG InstanceCounter __attribute__((section(".shared"), shared)) = 0;

HMODULE ResourceLibrary;
HWND    OwnWindow;
HWND    EngineWindow;
int     HeartbeatOutstanding;
int     EngineConfirmed;
int     TimerPaused;
WCHAR   CurrentAppName[HELPER_APP_NAME_CHARS] = L"*";
DWORD   LastForegroundPid = NO_PROCESS;
HWND    LastFocusWindow;
int     OemMode;
int     TrayIconHidden;

namespace {

const UINT_PTR kTickTimer = 0;

// A heartbeat counts as missed only when a whole tick has passed since it was
// posted; timer messages may arrive a little early, forced ticks at any time.
const DWORD kHeartbeatMissedAfterMs = HELPER_TICK_MS - 50;
// The time an engine start may take before the engine is judged: until it
// answers its first heartbeat, its process is gone, or this much has passed.
const DWORD kEngineStartGraceMs = 10000;

DWORD HeartbeatPostedAt;
int   EngineWindowMissing;    // the last tick found no engine window
int   EngineStarting;
DWORD EngineStartedAt;

// Waits until the helper's clock has moved on by ms: a test that moves the
// clock forward ends the wait.
static void WaitOnClock(DWORD ms)
{
    DWORD from = SeamClock();
    for (DWORD passed; (passed = SeamClock() - from) < ms;)
        Sleep(ms - passed < 50 ? ms - passed : 50);
}

void StartEngineProcess()
{
    WCHAR path[KESTRIN_PATH_CAPACITY];
    if (!GetModuleFolder(nullptr, path, KESTRIN_PATH_CAPACITY)
        || !AppendPathStep(path, KESTRIN_PATH_CAPACITY, ENGINE_IMAGE_NAME))
        return;

    // Quoted, so that a folder with blanks works; no switch: the plain process.
    // The buffer holds the path and both quotes.
    WCHAR commandLine[KESTRIN_PATH_CAPACITY + 2];
    CopyWideBounded(commandLine, L"\"", ARRAYSIZE(commandLine));
    AppendWideBounded(commandLine, path, ARRAYSIZE(commandLine));
    AppendWideBounded(commandLine, L"\"", ARRAYSIZE(commandLine));

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EngineStarting = 1;
        EngineStartedAt = SeamClock();
    }
    WaitOnClock(500);
}

bool EngineStillStarting(DWORD now)
{
    if (!EngineStarting)
        return false;
    if (now - EngineStartedAt < kEngineStartGraceMs &&
        FindProcessByExeName(ENGINE_IMAGE_NAME) != NO_PROCESS)
        return true;
    EngineStarting = 0;
    return false;
}

bool EngineNeedsRestart(DWORD now)
{
    if (EngineStillStarting(now))
        return false;
    if (HeartbeatOutstanding && now - HeartbeatPostedAt >= kHeartbeatMissedAfterMs)
        return true;
    return EngineWindowMissing != 0;
}

// Stop (and if need be kill) the engine, and start it again once no engine
// process is left.
void RestartEngine()
{
    if (FindProcessByExeName(ENGINE_IMAGE_NAME) != NO_PROCESS)
        CloseWindowOrKill(ENGINE_WINDOW_NAME, ENGINE_WINDOW_NAME, CLOSE_POST_QUIT);
    DWORD left = FindProcessByExeName(ENGINE_IMAGE_NAME);
    if (left != NO_PROCESS)
        TerminateProcessById(left);
    if (FindProcessByExeName(ENGINE_IMAGE_NAME) != NO_PROCESS)
        return;   // the next tick tries again
    // An engine that died reported none of its devices removed.  The new one
    // starts every device without a record and lists it: that list must find
    // the device new here too, or nothing is ever selected for it.
    ReloadDeviceTable();
    BuildTrayMenu(NO_PROCESS, CurrentAppName);
    StartEngineProcess();
    HeartbeatOutstanding = 0;
    EngineWindowMissing = 0;
}

void OnTick(HWND window)
{
    if (TimerPaused)
        return;
    if (EngineNeedsRestart(SeamClock()))
        RestartEngine();

    EngineWindow = FindEngineWindow();
    if (EngineWindow != nullptr) {
        EngineWindowMissing = 0;
        if (!HeartbeatOutstanding && PostMessage(EngineWindow, UM_HEARTBEAT, 0, 0)) {
            HeartbeatOutstanding = 1;
            HeartbeatPostedAt = SeamClock();
        }
    } else {
        EngineWindowMissing = 1;
        WCHAR tip[256];   // the whole text: UpdateTrayIcon cuts it
        LoadHelperString(IDS_TOOLTIP_NO_ENGINE, tip, ARRAYSIZE(tip));
        UpdateTrayIcon(window, NIM_MODIFY, tip);
    }
    TrackForegroundApplication();
}

void OnHeartbeatAnswer()
{
    HeartbeatOutstanding = 0;
    EngineConfirmed = 1;
    EngineStarting = 0;
}

void ApplyTrayFlags(HWND window)
{
    if (ReadOemSetupFlag()) {
        SetTrayIconHidden(window, 1);
        SetOemMode(1);
    } else {
        SetTrayIconHidden(window, ReadHideTrayIconFlag());
    }
}

// The engine reloads first; 1000 ms later the helper loads the same file, so
// that record indexes name the same records in both.  0 when the file could
// not be loaded (nothing else changes then).
int ReloadPreferences(HWND window)
{
    // PostToEngine finds an engine whose window came after the last tick
    // looked for it: it must hear of the new file too, or it would keep the
    // old records while the applet is told that all went well.
    PostToEngine(UM_PREFS_CHANGED, 0, 0);
    WaitOnClock(1000);
    if (LoadPrefsFile(PrefsPath) != PREFS_LOADED)
        return 0;
    ReloadDeviceTable();
    BuildTrayMenu(NO_PROCESS, L"*");
    CopyWideBounded(CurrentAppName, L"*", HELPER_APP_NAME_CHARS);
    EngineConfirmed = 0;
    // The engine answers by posting its device list.  A hung engine would
    // hold the helper (and the applet that sent the reload) for ever, and its
    // restart with it: the helper waits a tick at most.
    if (EngineWindow != nullptr)
        SendMessageTimeoutW(EngineWindow, UM_DEVICE_LIST_REQUEST, 0, 0, SMTO_NORMAL, HELPER_TICK_MS,
                            nullptr);
    ApplyTrayFlags(window);
    return 1;
}

void OnSessionChange(HWND window, WPARAM event)
{
    if (event == WTS_CONSOLE_CONNECT) {
        TimerPaused = 0;
        SetTimer(window, kTickTimer, HELPER_TICK_MS, nullptr);
    } else if (event == WTS_CONSOLE_DISCONNECT) {
        TimerPaused = 1;
        KillTimer(window, kTickTimer);
    }
}

// A WM_QUIT sent to the window (the setup utility stops the components so)
// stops the engine as well; a posted one only ends the helper's loop.
void OnQuitSent()
{
    PostToEngine(WM_QUIT, 0, 0);
    PostQuitMessage(0);
}

int EndInstance(int exitCode)
{
    InterlockedDecrement(&InstanceCounter);
    return exitCode;
}

}  // namespace

BOOL PostToEngine(UINT message, WPARAM wParam, LPARAM lParam)
{
    // An engine whose window came after the last tick looked for it (it was
    // slower to make it than the wait after its start) reports its devices
    // at once: the selections answering that report must reach it, since no
    // later change in front may come to make them again.
    if (EngineWindow == nullptr)
        EngineWindow = FindEngineWindow();
    // PostMessage with no window would land in the helper's own queue.
    if (EngineWindow == nullptr)
        return FALSE;
    return PostMessage(EngineWindow, message, wParam, lParam);
}

void LoadHelperString(UINT id, WCHAR* buffer, int capacity)
{
    if (capacity < 1)
        return;
    buffer[0] = 0;
    if (ResourceLibrary != nullptr)
        LoadStringW(ResourceLibrary, id, buffer, capacity);
}

LRESULT CALLBACK HelperWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registered and table-assigned numbers first: they are not constants.
    if (IsRegisteredMessage(message, UM_PREFS_CHANGED)) {
        if (!ReloadPreferences(window))
            return -1;
    } else if (IsRegisteredMessage(message, UM_DEVICE_LIST)) {
        OnDeviceList(wParam, lParam);
    } else if (IsRegisteredMessage(message, UM_DEVICE_REMOVED)) {
        OnDeviceRemoved(wParam, lParam);
    } else if (IsRegisteredMessage(message, UM_HELPER_ACTION)) {
        OnHelperAction(window, wParam, lParam);
    } else if (IsRegisteredMessage(message, GetSdkRegisterMsg())) {
        return OnSdkRegister(window, wParam, lParam);
    } else if (IsRegisteredMessage(message, GetSdkUnregisterMsg())) {
        return OnSdkUnregister(window, wParam, lParam);
    } else if (IsRegisteredMessage(message, g_msgReportRequest)) {
        PostToEngine(message, wParam, lParam);
    } else {
        switch (message) {
        case WM_TIMER:            OnTick(window); break;
        case UM_HEARTBEAT:        OnHeartbeatAnswer(); break;
        case WM_WTSSESSION_CHANGE: OnSessionChange(window, wParam); break;
        case WM_QUIT:             OnQuitSent(); break;
        case UM_TRAY_CALLBACK:    OnTrayCallback(window, lParam); break;
        case WM_COMMAND:          OnTrayCommand(window, LOWORD(wParam)); break;
        case WM_MEASUREITEM:      MeasureMenuItem(window, (MEASUREITEMSTRUCT*)lParam); return 1;
        case WM_DRAWITEM:         DrawMenuItem((const DRAWITEMSTRUCT*)lParam); return 1;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // Raise first and look at the result, so that two helpers starting at
    // the same moment cannot both pass.
    if (InterlockedIncrement(&InstanceCounter) > 1)
        return EndInstance(1);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    ResourceLibrary = LoadResourceLibrary(nullptr);
    if (ResourceLibrary == nullptr)
        return EndInstance(1);

    InitPrivateMessageNumbers();
    RegisterReportMessages();
    Kestrin_Register_Messages();

    OwnWindow = CreateHiddenWindow(HELPER_WINDOW_NAME, HELPER_WINDOW_NAME, HelperWndProc);
    if (OwnWindow == nullptr || !SetTimer(OwnWindow, kTickTimer, HELPER_TICK_MS, nullptr))
        return EndInstance(-1);

    BuildPrefsPath();
    if (LoadPrefsFile(PrefsPath) != PREFS_LOADED) {
        LoadDefaultSettingsFromInstallFolder();
        LoadPrefsFile(PrefsPath);
    }
    ReloadDeviceTable();
    BuildTrayMenu(NO_PROCESS, L"*");
    WTSRegisterSessionNotification(OwnWindow, NOTIFY_FOR_THIS_SESSION);
    EngineConfirmed = 0;
    ApplyTrayFlags(OwnWindow);
    WCHAR tip[256];
    LoadHelperString(IDS_TOOLTIP_START, tip, ARRAYSIZE(tip));
    UpdateTrayIcon(OwnWindow, NIM_ADD, tip);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    WTSUnRegisterSessionNotification(OwnWindow);
    UpdateTrayIcon(OwnWindow, NIM_DELETE, L"");
    FreeResourceLibrary(ResourceLibrary);
    return EndInstance((int)msg.wParam);
}
