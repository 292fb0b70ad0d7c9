// A window that takes its time to close: "close_probe.exe <class> <ms>" makes
// a window whose class and title are <class>; when its message loop ends (a
// posted WM_QUIT) it waits <ms> before it goes; with "never" it ignores
// WM_QUIT and stays until it is terminated.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3)
        return 2;
    const wchar_t* name = argv[1];
    bool never = wcscmp(argv[2], L"never") == 0;
    DWORD delay = never ? 0 : (DWORD)wcstoul(argv[2], nullptr, 10);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, name, name, 0, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 3;
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got > 0) {
            DispatchMessageW(&msg);
            continue;
        }
        if (!never)
            break;
    }
    Sleep(delay);
    DestroyWindow(window);
    return 0;
}
