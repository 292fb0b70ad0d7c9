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
    if (msg != 0 && msg == ToFrontMsg)
        return ComeToFront(window, Edit);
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
    CreateFrontWindow(instance, FRONT_WINDOW_CLASS, FrontWndProc, commandLine, 100, 100, &Edit);
    RunMessageLoop();
    return 0;
}
