// A stand-in for KestrinEngine.exe that the helper starts, watches and stops:
// it answers heartbeats like the engine, reports its controllers and the
// helper's selections back like the engine, and can be slow, hang, fall
// silent or quit on plan, and logs every message it gets.
#include <windows.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "kestrin_types.h"
#include "messages.h"
#include "engine_standin_protocol.h"

namespace {

// Plays the engine's side of the message exchange with the helper, with misbehaviour switched on
// by a plan. At start it counts the earlier starts in the log, reads the plan line for its own
// number into ThePlan and Devices, and makes a window under the engine's class name. After that
// the message loop drives it: the window procedure logs a message, updates Devices where needed
// and posts the outcome to the helper. One thread uses this state, so it has no lock; the log has
// one, because several processes may write to it.
struct Plan {
    DWORD delayWindowMs = 0;
    DWORD stallMs = 0;
    // -1 leaves the option off, since 0 is a usable count: hang-after=0 hangs at the first
    // heartbeat.
    int   hangAfter = -1;
    int   silentAfter = -1;
    int   quitAfter = -1;
};

struct Device {
    bool     connected;
    // Kept when the unit goes away, because the removal message reports it; the next arrival sets
    // it back to PREF_NONE.
    uint32_t selection;
};

Plan    ThePlan;
// Units count from 1, so column 0 stays unconnected: ReadPlan and DeviceOf let only units 1 and 2
// through.
Device  Devices[8][3];    // [type][unit]
int     HeartbeatsAnswered;
WCHAR   Folder[MAX_PATH];
HANDLE  LogLock;
UINT    ArriveMsg, RemoveMsg;

void Log(const char* event, unsigned long a, unsigned long b, const WCHAR* text = L"")
{
    char line[1024];
    char narrow[800];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
    int n = snprintf(line, sizeof(line), "%lu %lu %s %lu %lu %s\n", GetTickCount(),
                     GetCurrentProcessId(), event, a, b, narrow);
    WCHAR path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\%ls", Folder, STANDIN_LOG_FILE);
    WaitForSingleObject(LogLock, 5000);
    // Opened and closed for each event, so a line is in the file even if the process is terminated
    // right after. FILE_APPEND_DATA puts each write at the current end.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, line, (DWORD)n, &written, nullptr);
        CloseHandle(file);
    }
    ReleaseMutex(LogLock);
}

// The how-manieth start in this folder, counted from the log (under the lock).
int CountStarts()
{
    WCHAR path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\%ls", Folder, STANDIN_LOG_FILE);
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return 0;
    int starts = 0;
    char line[1024];
    while (fgets(line, sizeof(line), f)) {
        unsigned long t, pid;
        char event[32];
        // Only the third field is compared, so the word "start" within a logged command line does
        // not count.
        if (sscanf(line, "%lu %lu %31s", &t, &pid, event) == 3 && strcmp(event, "start") == 0)
            starts++;
    }
    fclose(f);
    return starts;
}

void ReadPlan(int startNumber)
{
    WCHAR path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\%ls", Folder, STANDIN_PLAN_FILE);
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return;
    char line[1024] = "";
    for (int k = 1; k <= startNumber; k++) {
        if (!fgets(line, sizeof(line), f)) {
            line[0] = 0;
            break;
        }
    }
    fclose(f);
    for (char* option = strtok(line, " \t\r\n"); option; option = strtok(nullptr, " \t\r\n")) {
        unsigned long v;
        if (sscanf(option, "delay-window=%lu", &v) == 1) ThePlan.delayWindowMs = v;
        else if (sscanf(option, "stall=%lu", &v) == 1) ThePlan.stallMs = v;
        else if (sscanf(option, "hang-after=%lu", &v) == 1) ThePlan.hangAfter = (int)v;
        else if (sscanf(option, "silent-after=%lu", &v) == 1) ThePlan.silentAfter = (int)v;
        else if (sscanf(option, "quit-after=%lu", &v) == 1) ThePlan.quitAfter = (int)v;
        else if (strncmp(option, "devices=", 8) == 0) {
            for (char* p = option + 8; *p;) {
                unsigned type, unit;
                int used;
                // %n does not count in sscanf's result, so a full pair gives 2. With "3:1,3:2" the
                // first pass sets used to 3, p lands on the comma and steps over it to "3:2". Text
                // that is not a pair ends the list.
                if (sscanf(p, "%u:%u%n", &type, &unit, &used) != 2)
                    break;
                if (type < 8 && unit >= 1 && unit <= 2)
                    Devices[type][unit] = { true, PREF_NONE };
                p += used;
                if (*p == ',')
                    p++;
            }
        }
    }
}

int ConnectedCount()
{
    int n = 0;
    for (auto& type : Devices)
        for (auto& d : type)
            n += d.connected ? 1 : 0;
    return n;
}

// What the engine posts after every selection, reload and request.
void PostDeviceList()
{
    HWND helper = FindHelperWindow();
    if (!helper)
        return;
    int count = ConnectedCount();
    if (count == 0) {
        // With nothing connected, one message with count 0 and key 0 still goes out, so the helper
        // learns that the list is empty.
        PostMessageW(helper, UM_DEVICE_LIST, MakeDeviceListParam(0, PREF_NONE), 0);
        return;
    }
    for (int type = 0; type < 8; type++)
        for (int unit = 1; unit <= 2; unit++)
            if (Devices[type][unit].connected)
                PostMessageW(helper, UM_DEVICE_LIST,
                             MakeDeviceListParam((uint16_t)count, (uint16_t)Devices[type][unit].selection),
                             (LPARAM)MakeDeviceKey((uint16_t)type, (uint16_t)unit));
}

// Gives null for a key outside the table, including unit 0, which only Select takes to mean both
// units.
Device* DeviceOf(LPARAM key)
{
    unsigned type = DeviceKeyType((uint32_t)key), unit = DeviceKeyUnit((uint32_t)key);
    if (type >= 8 || unit < 1 || unit > 2)
        return nullptr;
    return &Devices[type][unit];
}

void Select(WPARAM selection, LPARAM key)
{
    // Unit 0 selects both units of the type, as the engine does.
    unsigned type = DeviceKeyType((uint32_t)key), unit = DeviceKeyUnit((uint32_t)key);
    if (type >= 8)
        return;
    for (unsigned u = 1; u <= 2; u++)
        if (unit == 0 || unit == u)
            Devices[type][u].selection = (uint32_t)selection;
}

void OnHeartbeat()
{
    Log("heartbeat", 0, 0);
    // The count is of heartbeats already answered: with hang-after=2 the first two get replies and
    // the third never returns from here. The window stays, but its messages are no longer pumped.
    if (ThePlan.hangAfter >= 0 && HeartbeatsAnswered >= ThePlan.hangAfter) {
        Log("hang", 0, 0);
        for (;;)
            Sleep(100000);
    }
    if (ThePlan.silentAfter >= 0 && HeartbeatsAnswered >= ThePlan.silentAfter)
        return;
    HWND helper = FindHelperWindow();
    if (helper)
        PostMessageW(helper, UM_HEARTBEAT, 0, 0);
    // Counts even if no helper window was found to reply to.
    HeartbeatsAnswered++;
    // Tested after the increment, so quit-after=2 leaves the loop right after the second reply,
    // which has already been posted.
    if (ThePlan.quitAfter >= 0 && HeartbeatsAnswered >= ThePlan.quitAfter)
        PostQuitMessage(0);
}

// Registered messages get their numbers at run time and cannot be case labels, so they are
// compared one by one before the switch.
LRESULT CALLBACK StandInWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (IsRegisteredMessage(msg, UM_PREFS_CHANGED)) {
        Log("prefs", 0, 0);
        for (auto& type : Devices)
            for (auto& d : type)
                d.selection = PREF_NONE;
        PostDeviceList();
        return 0;
    }
    if (IsRegisteredMessage(msg, UM_SELECT_PREFERENCE)) {
        Log("select", (unsigned long)wParam, (unsigned long)lParam);
        Select(wParam, lParam);
        PostDeviceList();
        return 0;
    }
    if (IsRegisteredMessage(msg, g_msgChangePreference)) {
        Log("sdk", (unsigned long)wParam, (unsigned long)lParam);
        // The wParam is only logged here; the selection becomes PREF_SDK whatever it holds.
        Select(PREF_SDK, lParam);
        PostDeviceList();
        return 0;
    }
    if (IsRegisteredMessage(msg, UM_DEVICE_LIST_REQUEST)) {
        Log("listreq", 0, 0);
        PostDeviceList();
        return 0;
    }
    if (IsRegisteredMessage(msg, UM_ENGINE_CONFIG)) {
        Log("config", (unsigned long)wParam, (unsigned long)lParam);
        return 0;
    }
    if (IsRegisteredMessage(msg, g_msgReportRequest)) {
        Log("report", (unsigned long)wParam, (unsigned long)lParam);
        if (wParam == REPORT_REQUEST_STOP) {
            HWND helper = FindHelperWindow();
            if (helper)
                PostMessageW(helper, g_msgReportRequest, STANDIN_ECHO, 0);
        }
        return 1;
    }
    if (IsRegisteredMessage(msg, ArriveMsg)) {
        // The device key travels in wParam for arrival and removal. An arrival for a unit already
        // connected also clears its selection.
        if (Device* d = DeviceOf((LPARAM)wParam)) {
            *d = { true, PREF_NONE };
            PostDeviceList();
        }
        return 0;
    }
    if (IsRegisteredMessage(msg, RemoveMsg)) {
        Device* d = DeviceOf((LPARAM)wParam);
        if (d && d->connected) {
            // Cleared before ConnectedCount runs, so the count sent is of the units that remain. A
            // unit that is not connected causes no message.
            d->connected = false;
            HWND helper = FindHelperWindow();
            if (helper)
                PostMessageW(helper, UM_DEVICE_REMOVED,
                             MakeDeviceListParam((uint16_t)ConnectedCount(), (uint16_t)d->selection),
                             (LPARAM)wParam);
        }
        return 0;
    }
    switch (msg) {
    case UM_HEARTBEAT:
        OnHeartbeat();
        return 0;
    // A posted WM_QUIT ends GetMessageW and does not reach a window procedure; this case is for
    // one delivered with SendMessage, which would not end the loop by itself.
    case WM_QUIT:
        Log("quitsent", 0, 0);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    // Cutting the path at its last backslash leaves the folder of the executable, where the plan
    // and the log are.
    GetModuleFileNameW(nullptr, Folder, MAX_PATH);
    if (WCHAR* slash = wcsrchr(Folder, L'\\'))
        *slash = 0;
    LogLock = CreateMutexW(nullptr, FALSE, L"KestrinTestStandInLog");
    WaitForSingleObject(LogLock, 5000);
    // Counted before this process logs its own start, hence the 1 added: an empty log gives start
    // 1.
    int startNumber = CountStarts() + 1;
    ReleaseMutex(LogLock);
    Log("start", (unsigned long)startNumber, 0, GetCommandLineW());
    ReadPlan(startNumber);

    // Message numbers must be known before the window exists, as CreateWindowExW already calls the
    // window procedure.
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    Kestrin_Register_Messages();
    ArriveMsg = RegisterWindowMessageW(STANDIN_ARRIVE_MESSAGE);
    RemoveMsg = RegisterWindowMessageW(STANDIN_REMOVE_MESSAGE);

    if (ThePlan.delayWindowMs)
        Sleep(ThePlan.delayWindowMs);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = StandInWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"VLQ Kestrin Engine";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"VLQ Kestrin Engine", 0, 0, 0, 1, 1,
                                  nullptr, nullptr, instance, nullptr);
    Log("window", (unsigned long)(ULONG_PTR)window, 0);
    // The window can be found during this wait, but messages posted to it stay in the queue until
    // the loop begins.
    if (ThePlan.stallMs)
        Sleep(ThePlan.stallMs);
    PostDeviceList();
    Log("loop", 0, 0);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Log("end", (unsigned long)msg.wParam, 0);
    return (int)msg.wParam;
}
