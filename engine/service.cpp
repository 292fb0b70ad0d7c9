// The service host: the engine under the service manager, and the commands
// that install and remove it.  The engine itself runs on the worker thread;
// the dispatcher's threads only report status and post the stop.
#include "service.h"

#include <stdio.h>
#include <string.h>

#include "engine.h"
#include "install.h"
#include "messages.h"

SERVICE_STATUS        ServiceStatus;
SERVICE_STATUS_HANDLE ServiceStatusHandle;
DWORD                 CheckpointCounter = 1;
volatile DWORD        ServiceWorkerThreadId;
DWORD                 LastServiceError;

// The handler and the worker both report.  Each report is made whole under
// this lock, and "stopped" closes the sequence: a report still on its way
// from the handler must not land after it, or the service manager would
// show the service pending after its process has gone.
static CRITICAL_SECTION ServiceStatusLock;
static BOOL             ServiceStoppedReported;

// The command line of the service and of the RunServices value: the
// engine's full path in double quotes, a blank, "-run".
#define ENGINE_COMMAND_CAPACITY 2048
#define ENGINE_PATH_CAPACITY    (ENGINE_COMMAND_CAPACITY - 2 - ((int)sizeof(SERVICE_RUN_SWITCH) - 1))

static int BuildEngineCommandLine(char* commandLine)
{
    char path[ENGINE_PATH_CAPACITY];
    DWORD length = GetModuleFileNameA(NULL, path, ENGINE_PATH_CAPACITY);
    if (length == 0 || length >= ENGINE_PATH_CAPACITY)
        return 0;
    if (strlen(SERVICE_RUN_SWITCH) + length + 4 >= ENGINE_COMMAND_CAPACITY)
        return 0;
    snprintf(commandLine, ENGINE_COMMAND_CAPACITY, "\"%s\" %s", path, SERVICE_RUN_SWITCH);
    return 1;
}

int StartServiceMode()
{
    if (EnginePlatformIsNT == 1) {
        InitializeCriticalSection(&ServiceStatusLock);
        SERVICE_TABLE_ENTRYA table[2] = {
            { ServiceName, ServiceMain },
            { NULL, NULL }
        };
        if (!StartServiceCtrlDispatcherA(table))
            LogServiceError("StartServiceCtrlDispatcher failed.");
        return 0;
    }
    if (EnginePlatformIsNT == 0)
        RunEngine();
    return 0;
}

void WINAPI ServiceMain(DWORD argumentCount, char** arguments)
{
    (void)argumentCount;
    (void)arguments;
    ServiceStatusHandle = RegisterServiceCtrlHandlerA(ServiceName, ServiceControlHandler);
    if (!ServiceStatusHandle)
        return;
    if (!ReportServiceStatus(SERVICE_START_PENDING, 0, SERVICE_START_WAIT_HINT)) {
        ReportServiceStatus(SERVICE_STOPPED, LastServiceError, 0);
        return;
    }
    HANDLE worker = CreateThread(NULL, 0, ServiceWorkerThread, NULL, 0, NULL);
    if (!worker) {
        // Without a worker nothing would ever end the start: give up at once
        // so that the dispatcher returns and the process ends.
        ReportServiceStatus(SERVICE_STOPPED, GetLastError(), 0);
        return;
    }
    CloseHandle(worker);
}

DWORD WINAPI ServiceWorkerThread(void* unused)
{
    (void)unused;
    // The thread's message queue exists before a stop can be accepted, so the
    // posted quit of a stop that comes right after "running" is not lost.
    MSG peek;
    PeekMessageA(&peek, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    ServiceWorkerThreadId = GetCurrentThreadId();
    if (!ReportServiceStatus(SERVICE_RUNNING, 0, 0))
        return 0;
    RunEngine();
    ServiceWorkerThreadId = 0;
    ReportServiceStatus(SERVICE_STOPPED, LastServiceError, 0);
    return 0;
}

void WINAPI ServiceControlHandler(DWORD control)
{
    EnterCriticalSection(&ServiceStatusLock);
    DWORD state = control == SERVICE_CONTROL_STOP ? SERVICE_STOP_PENDING
                                                  : ServiceStatus.dwCurrentState;
    ReportServiceStatus(state, 0, 0);
    LeaveCriticalSection(&ServiceStatusLock);
    // Only once "stop pending" is reported may the worker end: its "stopped"
    // must be the last report.
    if (control == SERVICE_CONTROL_STOP)
        StopServiceWorker();
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint)
{
    EnterCriticalSection(&ServiceStatusLock);
    BOOL reported = FALSE;
    if (!ServiceStoppedReported) {
        ServiceStatus.dwServiceType = SERVICE_REPORTED_TYPE;
        ServiceStatus.dwCurrentState = state;
        ServiceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
        ServiceStatus.dwWin32ExitCode = exitCode;
        ServiceStatus.dwServiceSpecificExitCode = 0;
        ServiceStatus.dwWaitHint = waitHint;
        if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
            ServiceStatus.dwCheckPoint = 0;
        else
            ServiceStatus.dwCheckPoint = CheckpointCounter++;
        reported = SetServiceStatus(ServiceStatusHandle, &ServiceStatus);
        if (state == SERVICE_STOPPED)
            ServiceStoppedReported = TRUE;
    }
    LeaveCriticalSection(&ServiceStatusLock);
    return reported;
}

void StopServiceWorker()
{
    DWORD worker = ServiceWorkerThreadId;
    if (worker != 0)
        PostThreadMessageA(worker, WM_QUIT, 0, 0);
}

void LogServiceError(const char* text)
{
    LastServiceError = GetLastError();
    HANDLE source = RegisterEventSourceA(NULL, ServiceName);
    char heading[ENGINE_TEXT_CAPACITY + 32];
    snprintf(heading, sizeof heading, "%s error: %d", ServiceName, (int)LastServiceError);
    const char* strings[2] = { heading, text };
    if (source) {
        MessageBeep(0);
        ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 2, 0, strings, NULL);
        DeregisterEventSource(source);
    }
}

static int InstallService(const char* commandLine)
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return INSTALL_FAILED;
    SC_HANDLE service = CreateServiceA(manager, ServiceName, ServiceDisplayName,
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       commandLine, NULL, NULL, NULL, NULL, NULL);
    if (service) {
        SC_ACTION actions[2] = {
            { SC_ACTION_RESTART, SERVICE_RESTART_DELAY_MS },
            { SC_ACTION_NONE,    SERVICE_RESTART_DELAY_MS }
        };
        SERVICE_FAILURE_ACTIONSA failureActions = {};
        failureActions.dwResetPeriod = SERVICE_FAILURE_RESET_SECONDS;
        failureActions.cActions = 2;
        failureActions.lpsaActions = actions;
        ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions);
    }
    CloseServiceHandle(manager);
    if (!service)
        return INSTALL_FAILED;
    int result = StartServiceA(service, 0, NULL) ? INSTALL_OK : INSTALL_NOT_STARTED;
    CloseServiceHandle(service);
    return result;
}

static int InstallRunServicesValue(char* commandLine)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RUN_SERVICES_KEY, 0, NULL, 0, KEY_SET_VALUE,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return INSTALL_FAILED;
    LONG written = RegSetValueExA(key, RUN_SERVICES_VALUE, 0, REG_SZ, (const BYTE*)commandLine,
                                  (DWORD)strlen(commandLine) + 1);
    RegCloseKey(key);
    if (written != ERROR_SUCCESS)
        return INSTALL_FAILED;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, NORMAL_PRIORITY_CLASS, NULL, NULL,
                        &startup, &process))
        return INSTALL_NOT_STARTED;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return INSTALL_OK;
}

int InstallEngine()
{
    char commandLine[ENGINE_COMMAND_CAPACITY];
    if (!BuildEngineCommandLine(commandLine))
        return INSTALL_NO_PATH;
    if (EnginePlatformIsNT == 1)
        return InstallService(commandLine);
    if (EnginePlatformIsNT == 0)
        return InstallRunServicesValue(commandLine);
    return INSTALL_NO_PATH;
}

// Polls a stopping service until it leaves "stop pending", for a bounded
// time: a service that never finishes its stop must not hold the removal,
// and with it the setup that waits for it, for ever.  The last state read.
static DWORD WaitForServiceStop(SC_HANDLE service)
{
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status))
        return SERVICE_STOP_PENDING;
    for (int poll = 0; status.dwCurrentState == SERVICE_STOP_PENDING && poll < SERVICE_STOP_POLL_LIMIT; ++poll) {
        Sleep(SERVICE_STOP_POLL_MS);
        if (!QueryServiceStatus(service, &status))
            break;
    }
    return status.dwCurrentState;
}

static int RemoveService()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return REMOVE_NO_MANAGER;
    SC_HANDLE service = OpenServiceA(manager, ServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        CloseServiceHandle(manager);
        return REMOVE_NO_SERVICE;
    }
    int result = REMOVE_OK;
    SERVICE_STATUS status;
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        if (WaitForServiceStop(service) != SERVICE_STOPPED)
            result = REMOVE_FAILED;
    } else if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_STOPPED) {
        // The stop was refused although the service runs (it is still
        // starting, say): deleting it now would report a removal while the
        // engine goes on.
        result = REMOVE_FAILED;
    }
    if (result == REMOVE_OK && !DeleteService(service))
        result = REMOVE_FAILED;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

static int RemoveRunServicesValue()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RUN_SERVICES_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return REMOVE_FAILED;
    LONG deleted = RegDeleteValueA(key, RUN_SERVICES_VALUE);
    RegCloseKey(key);
    if (deleted != ERROR_SUCCESS)
        return REMOVE_FAILED;
    HWND engine = FindEngineWindow();
    if (!engine)
        return REMOVE_ENGINE_STAYED;
    // Sent, not posted: the engine ends its timer service before it quits.
    SendMessageA(engine, WM_QUIT, 0, 0);
    for (int poll = 0; poll < ENGINE_QUIT_POLL_LIMIT; ++poll) {
        if (!IsWindow(engine))
            return REMOVE_OK;
        Sleep(ENGINE_QUIT_POLL_MS);
    }
    return REMOVE_ENGINE_STAYED;
}

int RemoveEngine()
{
    if (EnginePlatformIsNT == 1)
        return RemoveService();
    if (EnginePlatformIsNT == 0)
        return RemoveRunServicesValue();
    return REMOVE_OK;
}

void CloseHelperWindow()
{
    HWND helper = FindHelperWindow();
    if (helper)
        PostMessageA(helper, WM_QUIT, 0, 0);
}
