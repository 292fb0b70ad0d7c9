// StandInHelper.exe: stands in for the helper program in tests.  Its window
// has the helper's class and title, so the engine posts to it what it posts
// to the helper; it forwards every message it gets from WM_USER up to the
// recorder window named on its command line (in hex), and on the test's
// request posts to the engine window what the helper posts there.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "shared/hidden_window.h"
#include "install.h"
#include "messages.h"
#include "helper_standin_protocol.h"

static HWND Recorder;

static void Forward(UINT message, WPARAM wParam, LPARAM lParam)
{
    StandInForward f = {message, (uint32_t)wParam, (uint32_t)lParam};
    COPYDATASTRUCT copy = {STANDIN_FORWARD, sizeof(f), &f};
    DWORD_PTR reply = 0;
    SendMessageTimeoutA(Recorder, WM_COPYDATA, 0, (LPARAM)&copy, SMTO_ABORTIFHUNG, 5000, &reply);
}

static LRESULT RunCommand(const StandInCommand* c)
{
    if (c->command == STANDIN_STALL) {
        // The test goes on at once; this thread pumps nothing meanwhile.
        ReplyMessage(1);
        Sleep(c->a);
        return 1;
    }
    HWND engine = FindEngineWindow();
    if (!engine)
        return 0;
    switch (c->command) {
    case STANDIN_SELECT_PREFERENCE:
        // The helper posts every selection twice in a row.
        return PostMessageA(engine, UM_SELECT_PREFERENCE, c->a, c->b) &&
               PostMessageA(engine, UM_SELECT_PREFERENCE, c->a, c->b);
    case STANDIN_HAND_TO_CLIENT:
        return PostMessageA(engine, g_msgChangePreference, c->a, c->b) &&
               PostMessageA(engine, g_msgChangePreference, c->a, c->b);
    case STANDIN_POST:
        return PostMessageA(engine, c->a, c->b, c->c);
    case STANDIN_SEND: {
        DWORD_PTR reply = 0;
        SendMessageTimeoutA(engine, c->a, c->b, c->c, SMTO_ABORTIFHUNG, 5000, &reply);
        return (LRESULT)reply;
    }
    }
    return 0;
}

static LRESULT CALLBACK StandInWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lParam;
        if (data && data->dwData == STANDIN_COMMAND && data->cbData == sizeof(StandInCommand))
            return RunCommand((const StandInCommand*)data->lpData);
        return 0;
    }
    if (message == WM_QUIT) {
        // Sent, as the setup utility does: recorded, then the stand-in ends.
        Forward(message, wParam, lParam);
        PostQuitMessage(0);
        return 0;
    }
    if (message >= WM_USER) {
        Forward(message, wParam, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    Recorder = (HWND)(ULONG_PTR)strtoul(commandLine, nullptr, 16);
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    HWND window = CreateHiddenWindow(HELPER_WINDOW_NAME, HELPER_WINDOW_NAME, StandInWndProc);
    if (!window)
        return 1;
    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (got == 0)
        Forward(WM_QUIT, msg.wParam, msg.lParam);   // a posted WM_QUIT
    return 0;
}
