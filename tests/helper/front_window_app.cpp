#include "front_window.h"

#include <wchar.h>

HWND CreateFrontWindow(HINSTANCE instance, const WCHAR* className, WNDPROC procedure, const WCHAR* title,
                       int x, int y, HWND* edit)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 400, 200,
                                  nullptr, nullptr, instance, nullptr);
    *edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 300, 24, window,
                            nullptr, instance, nullptr);
    SetForegroundWindow(window);
    SetFocus(*edit);
    return window;
}

LRESULT ComeToFront(HWND window, HWND edit)
{
    SetForegroundWindow(window);
    SetActiveWindow(window);
    SetFocus(edit);
    return GetForegroundWindow() == window ? 1 : 0;
}

void RunMessageLoop()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void PathBesideProgram(WCHAR* path, const WCHAR* name)
{
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (WCHAR* slash = wcsrchr(path, L'\\'))
        lstrcpynW(slash + 1, name, (int)(MAX_PATH - (slash + 1 - path)));
}

void AppendToFile(const WCHAR* path, const char* text, size_t length)
{
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, text, (DWORD)length, &written, nullptr);
    CloseHandle(file);
}
