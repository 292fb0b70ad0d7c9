// An application that takes a controller over through KestrinSDK.dll: it
// registers its window for a device when the test asks, decodes every
// notification with Kestrin_Decode_Msg, logs it and replies as told.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "front_window.h"
#include "kestrin_sdk.h"
#include "sdk_client_protocol.h"

namespace {

HWND Main, Second, Edit;
UINT RegisterCmd, UnregisterCmd, SetReplyCmd, SecondCmd, DestroySecondCmd, ToFrontCmd, NotificationMsg;
LRESULT Reply = KESTRIN_NOTIFY_HANDLED;
WCHAR LogPath[MAX_PATH];

void LogNotification(const KestrinEvent& e, LRESULT reply)
{
    char line[256];
    int n = snprintf(line, sizeof(line), "%lu %lu notify %u %u %u %u %02x%02x%02x %ld\n", GetTickCount(),
                     GetCurrentProcessId(), e.status, (unsigned)e.event, e.nType, e.nDeviceNumber,
                     e.unused[0], e.unused[1], e.unused[2], (long)reply);
    AppendToFile(LogPath, line, (size_t)n);
}

LRESULT CALLBACK ClientWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != 0 && msg == NotificationMsg) {
        KestrinEvent e;
        memset(&e, 0xAB, sizeof(e));   // bytes 1 to 3 must stay as they were
        Kestrin_Decode_Msg(&e, lParam, wParam);
        LogNotification(e, Reply);
        return Reply;
    }
    if (msg != 0 && (msg == RegisterCmd || msg == UnregisterCmd)) {
        HWND target = (wParam & SDK_CLIENT_USE_SECOND) ? Second : Main;
        uint16_t type = (uint16_t)(wParam & 0xFFFF), unit = (uint16_t)lParam;
        return msg == RegisterCmd ? Kestrin_Register_Window(target, type, unit)
                                  : Kestrin_Unregister_Window(target, type, unit);
    }
    if (msg != 0 && msg == SetReplyCmd) {
        Reply = (LRESULT)wParam;
        return 0;
    }
    if (msg != 0 && msg == SecondCmd)
        return (LRESULT)Second;
    if (msg != 0 && msg == DestroySecondCmd)
        return DestroyWindow(Second) && !IsWindow(Second);
    if (msg != 0 && msg == ToFrontCmd)
        return ComeToFront(Main, Edit);
    if (msg == WM_DESTROY && window == Main)
        PostQuitMessage(0);
    return DefWindowProcW(window, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    PathBesideProgram(LogPath, SDK_CLIENT_LOG_FILE);
    RegisterCmd = RegisterWindowMessageW(SDK_CLIENT_REGISTER);
    UnregisterCmd = RegisterWindowMessageW(SDK_CLIENT_UNREGISTER);
    SetReplyCmd = RegisterWindowMessageW(SDK_CLIENT_SET_REPLY);
    SecondCmd = RegisterWindowMessageW(SDK_CLIENT_SECOND);
    DestroySecondCmd = RegisterWindowMessageW(SDK_CLIENT_DESTROY_SECOND);
    ToFrontCmd = RegisterWindowMessageW(FRONT_WINDOW_TO_FRONT);
    NotificationMsg = Kestrin_Notification_Msg();

    Main = CreateFrontWindow(instance, SDK_CLIENT_CLASS, ClientWndProc, commandLine, 150, 150, &Edit);
    Second = CreateWindowExW(0, SDK_CLIENT_CLASS, L"second", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, instance, nullptr);
    SetForegroundWindow(Main);
    SetFocus(Edit);
    RunMessageLoop();
    return 0;
}
