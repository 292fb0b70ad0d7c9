// A plain program with one visible window and a focused edit field, copied
// under several executable names so that the helper sees different programs
// in front.  The command line is the window title.  A test brings it to the
// front by sending it the registered message of FRONT_WINDOW_TO_FRONT.
#include <windows.h>

#include "front_window.h"

namespace {

HWND Edit;
UINT ToFrontMsg;

LRESULT CALLBACK FrontWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != 0 && msg == ToFrontMsg) {
        SetForegroundWindow(window);
        SetActiveWindow(window);
        SetFocus(Edit);
        return GetForegroundWindow() == window ? 1 : 0;
    }
    switch (msg) {
    case WM_SETFOCUS:
        SetFocus(Edit);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    ToFrontMsg = RegisterWindowMessageW(FRONT_WINDOW_TO_FRONT);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FrontWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = FRONT_WINDOW_CLASS;
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, FRONT_WINDOW_CLASS, commandLine, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  100, 100, 400, 200, nullptr, nullptr, instance, nullptr);
    Edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 300, 24,
                           window, nullptr, instance, nullptr);
    SetForegroundWindow(window);
    SetFocus(Edit);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
