// A narrow-build program of the shared library for the tests of another
// process: it loads the resource library from wherever it was copied, reports
// its registered message numbers, stands in for the helper window, or asks for
// device reports without registering first.
//
//   kcommon_probe resources               prints string 175 or <none> (exit 3)
//   kcommon_probe numbers                 prints the six registered numbers
//   kcommon_probe helper <window>         "VLQ Kestrin Helper" stand-in
//   kcommon_probe request-unregistered <window>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "install.h"
#include "messages.h"
#include "resource_ids.h"
#include "probe_protocol.h"

namespace {

HWND g_notify = nullptr;

int ProbeResources()
{
    HMODULE library = LoadResourceLibrary(nullptr);
    if (!library) {
        printf("<none>");
        return 3;
    }
    char text[128] = {};
    LoadStringA(library, IDS_SERVICE_NAME, text, sizeof(text));
    FreeResourceLibrary(library);
    printf("%s", text);
    return 0;
}

int ProbeNumbers()
{
    RegisterReportMessages();
    Kestrin_Register_Messages();
    printf("%u %u %u %u %u %u", g_msgReportNotify, g_msgReportRequest, g_msgChangePreference,
           Kestrin_Notification_Msg(), SdkRegisterMsg(), SdkUnregisterMsg());
    return 0;
}

LRESULT CALLBACK HelperStandInProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (IsRegisteredMessage(msg, g_msgReportRequest)) {
        PostMessage(g_notify, PROBE_MSG_REQUEST_SEEN, wParam, lParam);
        return PROBE_REPLY_BASE | wParam;
    }
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

int ProbeHelper()
{
    RegisterReportMessages();
    WNDCLASS wc = {};
    wc.lpfnWndProc = HelperStandInProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = HELPER_WINDOW_NAME;
    if (!RegisterClass(&wc))
        return 4;
    HWND window = CreateWindowEx(0, HELPER_WINDOW_NAME, HELPER_WINDOW_NAME, WS_POPUP, 0, 0, 1, 1,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return 5;
    PostMessage(g_notify, PROBE_MSG_READY, (WPARAM)window, (LPARAM)g_msgReportRequest);
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0)
        DispatchMessage(&m);
    return 0;
}

int ProbeRequestUnregistered(HWND window)
{
    LRESULT start = RequestDeviceReports(window);
    LRESULT stop = StopDeviceReports();
    printf("%ld %ld", (long)start, (long)stop);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND window = argc > 2 ? (HWND)(UINT_PTR)strtoul(argv[2], nullptr, 0) : nullptr;
    if (!strcmp(argv[1], "resources"))
        return ProbeResources();
    if (!strcmp(argv[1], "numbers"))
        return ProbeNumbers();
    if (!strcmp(argv[1], "helper")) {
        g_notify = window;
        return ProbeHelper();
    }
    if (!strcmp(argv[1], "request-unregistered"))
        return ProbeRequestUnregistered(window);
    return 2;
}
