// A plain program with one visible window, to be the program in front of
// the dialog; the command line is its title.  With "/quit <window in hex>"
// it sends WM_QUIT to that window instead, as the setup utility does, and
// exits once the send has returned.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

static LRESULT CALLBACK FrontProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    if (!strncmp(commandLine, "/quit ", 6)) {
        HWND target = (HWND)(ULONG_PTR)strtoul(commandLine + 6, nullptr, 16);
        DWORD_PTR reply = 0;
        return SendMessageTimeoutA(target, WM_QUIT, 0, 0, SMTO_NORMAL, 20000, &reply) ? 0 : 1;
    }
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FrontProc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "KestrinAppletTestFront";
    RegisterClassA(&wc);
    CreateWindowExA(0, wc.lpszClassName, commandLine, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                    700, 500, 300, 200, nullptr, nullptr, instance, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
