// StuckService.exe: a service that never gets where it is going, to stand in
// for the engine's service under the engine's name.
//
//   StuckService.exe stop <name>    runs, accepts a stop, then stays "stop pending"
//   StuckService.exe start <name>   stays "start pending" and accepts no control
//
// The test that installed it ends its process.
#include <windows.h>
#include <string.h>

static SERVICE_STATUS_HANDLE g_handle;
static SERVICE_STATUS g_status;
static bool g_stayStarting;
static char g_name[256];

static void Report(DWORD state, DWORD accepted, DWORD checkpoint)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = accepted;
    g_status.dwWin32ExitCode = 0;
    g_status.dwCheckPoint = checkpoint;
    g_status.dwWaitHint = 60000;
    SetServiceStatus(g_handle, &g_status);
}

static void WINAPI Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        Report(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 1);
    else
        SetServiceStatus(g_handle, &g_status);
}

static void WINAPI Main(DWORD, char**)
{
    g_handle = RegisterServiceCtrlHandlerA(g_name, Handler);
    if (!g_handle)
        return;
    if (g_stayStarting)
        Report(SERVICE_START_PENDING, 0, 1);
    else
        Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
    // The dispatcher returns only after "stopped", which never comes.
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    g_stayStarting = strcmp(argv[1], "start") == 0;
    lstrcpynA(g_name, argv[2], sizeof g_name);
    SERVICE_TABLE_ENTRYA table[] = { { g_name, Main }, { nullptr, nullptr } };
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
