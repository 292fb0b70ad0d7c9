#include "shared/hidden_window.h"

HWND CreateHiddenWindow(LPCTSTR className, LPCTSTR title, WNDPROC procedure)
{
    // The executable's module also when the caller is a library loaded into
    // another program: the class belongs to the process.
    HINSTANCE module = GetModuleHandle(nullptr);
    WNDCLASS wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = module;
    wc.lpszClassName = className;
    if (!RegisterClass(&wc))
        return nullptr;
    HWND window = CreateWindowEx(0, className, title, 0, 0, 0, 1, 1, nullptr, nullptr, module, nullptr);
    if (!window)
        return nullptr;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    return window;
}
