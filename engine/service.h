// The engine as an NT service of its own process: the service's entry, its
// control handler and status reports, the worker thread that runs the engine,
// and the "-install" and "-remove" commands.  On the 9x family, which has no
// services, a RunServices registry value stands in for the service.
#ifndef KESTRIN_SERVICE_H
#define KESTRIN_SERVICE_H

#include <windows.h>

#include "install.h"

// The command line of the service and of the RunServices value.
#define SERVICE_RUN_SWITCH "-run"
// HKEY_LOCAL_MACHINE key and value of the 9x family's start-up entry.
#define RUN_SERVICES_KEY   "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"
#define RUN_SERVICES_VALUE ENGINE_WINDOW_NAME   // "VLQ Kestrin Engine"

// Status reports: the wait hint of the start and the type every report gives.
#define SERVICE_START_WAIT_HINT 15000
#define SERVICE_REPORTED_TYPE   (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS)

// The service's failure actions: reset period in seconds, then the delay of
// the restart that follows a first failure and of the nothing that follows a
// second one.
#define SERVICE_FAILURE_RESET_SECONDS 15
#define SERVICE_RESTART_DELAY_MS      150

// How long "-remove" waits for a stopping service: polls one second apart.
#define SERVICE_STOP_POLL_MS    1000
#define SERVICE_STOP_POLL_LIMIT 20

// 9x family: how long "-remove" waits for the engine window to go.
#define ENGINE_QUIT_POLL_MS     100
#define ENGINE_QUIT_POLL_LIMIT  50

// Results of InstallEngine (the exit code of "-install").
enum {
    INSTALL_OK           = 0,   // installed and started / value written and engine started
    INSTALL_FAILED       = 1,   // service manager, service creation or registry failure
    INSTALL_NOT_STARTED  = 2,   // created but not started / engine process not started
    INSTALL_NO_PATH      = 5    // executable path unavailable or too long; unknown platform
};

// Results of RemoveEngine (the exit code of "-remove").
enum {
    REMOVE_OK            = 0,   // removed; also on a platform of neither family
    REMOVE_FAILED        = 1,   // registry failure (9x); not stopped or not deleted (NT)
    REMOVE_ENGINE_STAYED = 2,   // 9x: engine window not found or not gone in about 5 s
    REMOVE_NO_MANAGER    = 3,   // the service manager cannot be opened
    REMOVE_NO_SERVICE    = 4    // no such service
};

// ---- module state of the service ----
extern SERVICE_STATUS        ServiceStatus;        // the record last reported
extern SERVICE_STATUS_HANDLE ServiceStatusHandle;  // from RegisterServiceCtrlHandler
extern DWORD                 CheckpointCounter;    // next checkpoint of a pending state, from 1
extern volatile DWORD        ServiceWorkerThreadId;// 0 while no worker runs
extern DWORD                 LastServiceError;     // set by LogServiceError; the stop's exit code

// "-run": hands the process to the service manager (NT family) or runs the
// engine in this process (9x family).  Always 0.
int StartServiceMode();

void WINAPI ServiceMain(DWORD argumentCount, char** arguments);
void WINAPI ServiceControlHandler(DWORD control);
DWORD WINAPI ServiceWorkerThread(void* unused);

// Reports state with the whole record at once; the result of SetServiceStatus.
// Nothing is reported any more once SERVICE_STOPPED has been (result FALSE).
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);

// Posts WM_QUIT (0, 0) to the worker thread when one runs.
void StopServiceWorker();

// Keeps the last system error in LastServiceError and writes one error entry
// with text to the event log under the source ServiceName.
void LogServiceError(const char* text);

// "-install" and "-remove": the exit codes above.
int InstallEngine();
int RemoveEngine();

// Posts WM_QUIT (0, 0) to the helper's window when it exists, so that the
// helper does not start the engine again while it is being removed.
void CloseHelperWindow();

#endif
