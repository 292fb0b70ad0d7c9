// KestrinReportMonitor.exe: subscribes to the engine's raw reports and prints
// every report as the decoded state of its controller, until the engine
// window goes away (or --seconds N have passed).
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shared/hidden_window.h"
#include "install.h"
#include "kestrin_types.h"
#include "messages.h"

// Each line goes out in one write, so that the lines of two programs on one
// terminal do not mix.
static void Say(const char* format, ...)
{
    // Text beyond 511 characters is cut off, and the closing newline would go with it.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    fputs(line, stdout);
    fflush(stdout);
}

#define ENGINE_WAIT_MS 20000
#define CHECK_TIMER    1
#define CHECK_EVERY_MS 250

static HWND Engine;
// Tick count at which to stop; 0 means no time limit.
static DWORD EndTime;

static void PrintReport(WPARAM wParam, LPARAM lParam)
{
    DeviceReport report;
    uint16_t unit = 0, type = 0;
    DecodeDeviceReport(&report, &unit, &type, lParam, wParam);
    // Room for all sixteen numbers: ten of two characters and six of three make 38. A mask of
    // 0x0005 gives " 0 2".
    char pressed[80] = "";
    for (int b = 0; b < 16; b++) {
        if (report.buttons & (1u << b)) {
            char one[8];
            snprintf(one, sizeof(one), " %d", b);
            strncat(pressed, one, sizeof(pressed) - strlen(pressed) - 1);
        }
    }
    Say("monitor: type %u unit %u: ring %+d, jog %+d, buttons 0x%04x%s%s\n", type, unit, report.ring,
           report.jogDelta, report.buttons, pressed[0] ? " pressed:" : "", pressed);
}

static LRESULT CALLBACK MonitorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message number is held in a variable, so it cannot be a case label and is tested ahead
    // of the switch.
    if (IsRegisteredMessage(message, g_msgReportNotify)) {
        PrintReport(wParam, lParam);
        return KESTRIN_NOTIFY_NO_HANDLER;
    }
    switch (message) {
    case WM_TIMER:
        // Nothing announces the engine's end to this window, so the timer polls for it; the exit
        // can lag by about a quarter of a second.
        if (!IsWindow(Engine) || (EndTime && GetTickCount() > EndTime))
            PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv)
{
    // The buffer is larger than the longest line Say builds, so a line stays whole until its
    // fflush sends it.
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    // The time runs from here, so waiting for the engine counts too: with 5 seconds given and an
    // engine found after 2, about 3 remain for reports.
    if (argc >= 3 && strcmp(argv[1], "--seconds") == 0)
        EndTime = GetTickCount() + 1000u * (DWORD)atoi(argv[2]);
    RegisterReportMessages();
    DWORD start = GetTickCount();
    while (!(Engine = FindEngineWindow())) {
        // The unsigned difference stays right even when the tick count wraps during the wait.
        if (GetTickCount() - start > ENGINE_WAIT_MS) {
            Say("monitor: no engine window\n");
            return 1;
        }
        Sleep(20);
    }
    HWND window = CreateHiddenWindow("Kestrin Report Monitor", "Kestrin Report Monitor", MonitorWndProc);
    if (!window)
        return 1;
    DWORD_PTR reply = 0;
    // The window handle travels with the request, so the window has to exist first. The timeout
    // keeps a hung engine from blocking the monitor.
    SendMessageTimeoutA(Engine, g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)window, SMTO_ABORTIFHUNG,
                        5000, &reply);
    Say("monitor: subscribed to the engine's reports (reply %lu)\n", (unsigned long)reply);
    SetTimer(window, CHECK_TIMER, CHECK_EVERY_MS, nullptr);
    MSG msg;
    // Both WM_QUIT, which gives 0, and an error, which gives -1, end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // When the time limit ended the loop the engine is still there and is told to stop; when its
    // window is gone there is nobody to tell.
    if (IsWindow(Engine))
        SendMessageTimeoutA(Engine, g_msgReportRequest, REPORT_REQUEST_STOP, 0, SMTO_ABORTIFHUNG, 5000, &reply);
    Say("monitor: done\n");
    return 0;
}
