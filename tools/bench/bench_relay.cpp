// BenchRelay.exe: the floors of the latency and CPU figures.  The least a
// program can do between a controller and the desktop's input: read a report
// from the device and inject one key when button 0 changes.  Built as
// BenchPostedRelay.exe, the same with the read on one thread and the
// injection on a window thread that a posted message wakes, the shape the
// engine's reader and engine threads have; the two names tell their
// processes apart in /proc.
//
//   BenchRelay.exe <device path>
//   BenchPostedRelay.exe <device path>
#include <windows.h>
#include <string.h>

#define UM_RELAY_KEY (WM_APP + 1)

static void InjectKey(int down)
{
    INPUT in;
    memset(&in, 0, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = 'L';
    in.ki.wScan = (WORD)MapVirtualKeyA('L', MAPVK_VK_TO_VSC);
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof in);
}

static HANDLE Device = INVALID_HANDLE_VALUE;
static HWND RelayWindow = NULL;

// Reads reports; each change of button 0 is injected at once, or posted.
static DWORD WINAPI ReadReports(LPVOID posted)
{
    int down = 0;
    unsigned char report[8];
    DWORD got = 0;
    while (ReadFile(Device, report, sizeof report, &got, NULL)) {
        if (got != sizeof report)
            continue;
        int pressed = report[4] & 1;
        if (pressed == down)
            continue;
        down = pressed;
        if (posted)
            PostMessageA(RelayWindow, UM_RELAY_KEY, pressed, 0);
        else
            InjectKey(pressed);
    }
    if (posted)
        PostMessageA(RelayWindow, WM_CLOSE, 0, 0);
    return 0;
}

static LRESULT CALLBACK RelayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case UM_RELAY_KEY:
        InjectKey((int)wParam);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv)
{
#ifdef BENCH_RELAY_POSTED
    const int posted = 1;
#else
    const int posted = 0;
#endif
    if (argc < 2)
        return 2;
    const char* path = argv[argc - 1];
    Device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         NULL, OPEN_EXISTING, 0, NULL);
    if (Device == INVALID_HANDLE_VALUE)
        return 3;
    if (!posted) {
        ReadReports(NULL);
        return 0;
    }
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RelayProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "KestrinBenchRelay";
    RegisterClassA(&wc);
    RelayWindow = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, NULL, NULL, wc.hInstance, NULL);
    if (!RelayWindow)
        return 4;
    CreateThread(NULL, 0, ReadReports, (LPVOID)1, 0, NULL);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
