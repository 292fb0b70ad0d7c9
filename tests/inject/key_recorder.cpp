// KeyRecorder: a test program that watches what reaches the desktop's input.
// It installs low-level keyboard and mouse hooks, keeps a window of its own in
// front (and shows there what it receives), and appends one line per event to
// a log file that the test reads:
//
//   R <us> <window>                             hooks installed, window in front
//   K <message> <vk> <scan> <flags> <time> <extra> <us>    keyboard hook
//   M <message> <mouseData> <flags> <time> <extra> <us>    mouse hook (no moves)
//   W <message> <wParam> <lParam> <us>          key, character and button
//                                               messages of the window
//
// Numbers are decimal except window, wParam and lParam (hex); <us> is the
// performance counter in microseconds, which all processes share.
//
//   KeyRecorder.exe [--hook-only] <log file>
//
// While the named event "KestrinKeyRecorderStall" is set, the keyboard hook
// holds each event back until it is reset: the injector waits as it would
// for a slow hook.
//
// With --hook-only it shows no window and takes no focus: the hooks alone,
// for measuring what injecting costs without a receiving window's work.
#include <windows.h>
#include <stdio.h>
#include <string.h>

static HANDLE LogFile = INVALID_HANDLE_VALUE;
// While this event is set, the keyboard hook holds every event back (a hook
// that keeps the injecting program waiting), at most STALL_LIMIT_MS each.
#define STALL_EVENT_NAME "KestrinKeyRecorderStall"
#define STALL_LIMIT_MS   60000
static HANDLE StallEvent = NULL;
static HWND RecorderWindow = NULL;
static LARGE_INTEGER CounterFrequency;

#define SHOWN_LINES 24
static char Shown[SHOWN_LINES][96];
static int ShownNext = 0;
// The window is redrawn on a timer, not at every event, so that drawing never
// delays the hook's answer to the program that injects.
static int ShownChanged = 0;
#define REDRAW_TIMER 1
#define REDRAW_MS    100

static unsigned long long NowMicroseconds()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (unsigned long long)(now.QuadPart / (CounterFrequency.QuadPart / 1000000.0));
}

static void WriteLine(const char* line)
{
    DWORD written = 0;
    WriteFile(LogFile, line, (DWORD)strlen(line), &written, NULL);
    lstrcpynA(Shown[ShownNext], line, sizeof(Shown[0]));
    ShownNext = (ShownNext + 1) % SHOWN_LINES;
    ShownChanged = 1;
}

static LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        // The time the event reached the hook: taken before the stall check,
        // which is itself a round trip to the Wine server.
        unsigned long long seen = NowMicroseconds();
        DWORD start = GetTickCount();
        while (StallEvent && WaitForSingleObject(StallEvent, 0) == WAIT_OBJECT_0 &&
               GetTickCount() - start < STALL_LIMIT_MS)
            Sleep(2);
        const KBDLLHOOKSTRUCT* k = (const KBDLLHOOKSTRUCT*)lParam;
        char line[160];
        snprintf(line, sizeof(line), "K %u %lu %lu %lu %lu %lu %llu\n", (unsigned)wParam,
                 k->vkCode, k->scanCode, k->flags, k->time, (unsigned long)k->dwExtraInfo, seen);
        WriteLine(line);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

static LRESULT CALLBACK MouseHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && wParam != WM_MOUSEMOVE) {
        const MSLLHOOKSTRUCT* m = (const MSLLHOOKSTRUCT*)lParam;
        char line[160];
        snprintf(line, sizeof(line), "M %u %lu %lu %lu %lu %llu\n", (unsigned)wParam,
                 m->mouseData, m->flags, m->time, (unsigned long)m->dwExtraInfo, NowMicroseconds());
        WriteLine(line);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

static int IsRecordedMessage(UINT message)
{
    switch (message) {
    case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
    case WM_CHAR: case WM_SYSCHAR: case WM_MOUSEWHEEL:
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_MBUTTONDOWN: case WM_MBUTTONUP:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_XBUTTONDOWN: case WM_XBUTTONUP:
        return 1;
    }
    return 0;
}

static void OnPaint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    for (int i = 0; i < SHOWN_LINES; i++) {
        const char* text = Shown[(ShownNext + i) % SHOWN_LINES];
        TextOutA(dc, 4, 4 + 16 * i, text, (int)strcspn(text, "\n"));
    }
    EndPaint(window, &ps);
}

static LRESULT CALLBACK RecorderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsRecordedMessage(message)) {
        char line[160];
        snprintf(line, sizeof(line), "W %u %lx %lx %llu\n", message, (unsigned long)wParam,
                 (unsigned long)lParam, NowMicroseconds());
        WriteLine(line);
    }
    switch (message) {
    case WM_TIMER:
        if (wParam == REDRAW_TIMER && ShownChanged) {
            ShownChanged = 0;
            InvalidateRect(window, NULL, TRUE);
        }
        return 0;
    case WM_PAINT:
        OnPaint(window);
        return 0;
    case WM_SYSCOMMAND:
        // An injected Alt alone must not take the window into menu mode.
        if ((wParam & 0xFFF0) == SC_KEYMENU)
            return 0;
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    QueryPerformanceFrequency(&CounterFrequency);
    char path[MAX_PATH];
    int hookOnly = 0;
    while (*commandLine == ' ')
        commandLine++;
    if (strncmp(commandLine, "--hook-only", 11) == 0) {
        hookOnly = 1;
        commandLine += 11;
    }
    lstrcpynA(path, commandLine, sizeof(path));
    char* end = path + strlen(path);
    while (end > path && (end[-1] == ' ' || end[-1] == '"'))
        *--end = 0;
    const char* start = path;
    while (*start == ' ' || *start == '"')
        start++;
    if (*start == 0)
        return 2;
    LogFile = CreateFileA(start, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (LogFile == INVALID_HANDLE_VALUE)
        return 3;

    StallEvent = CreateEventA(NULL, TRUE, FALSE, STALL_EVENT_NAME);

    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecorderWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "KestrinKeyRecorder";
    RegisterClassA(&wc);
    if (hookOnly)
        RecorderWindow = CreateWindowExA(0, wc.lpszClassName, "Kestrin Key Recorder", 0, 0, 0, 1, 1,
                                         HWND_MESSAGE, NULL, instance, NULL);
    else
        RecorderWindow = CreateWindowExA(0, wc.lpszClassName, "Kestrin Key Recorder",
                                         WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                         NULL, NULL, instance, NULL);
    if (RecorderWindow == NULL)
        return 4;
    HHOOK keyboard = SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardHook, instance, 0);
    HHOOK mouse = SetWindowsHookExA(WH_MOUSE_LL, MouseHook, instance, 0);
    if (keyboard == NULL || mouse == NULL)
        return 5;
    if (!hookOnly) {
        SetTimer(RecorderWindow, REDRAW_TIMER, REDRAW_MS, NULL);
        ShowWindow(RecorderWindow, SW_SHOW);
        SetForegroundWindow(RecorderWindow);
        SetFocus(RecorderWindow);
        // Put the cursor over the window so that button messages reach it too.
        SetCursorPos(320, 240);
    }

    char ready[96];
    snprintf(ready, sizeof(ready), "R %llu %lx\n", NowMicroseconds(),
             (unsigned long)(ULONG_PTR)RecorderWindow);
    WriteLine(ready);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    UnhookWindowsHookEx(keyboard);
    UnhookWindowsHookEx(mouse);
    CloseHandle(LogFile);
    return 0;
}
