// The device thread: its hidden window registered through KestrinSDK for
// the configured controller, the controller's notifications handed to the
// action engine, the ring's repeat ticks, and a new registration after each
// model change.  One per host process, owned by the device part that
// started it.
#include "device_thread.h"

#include "action_engine.h"
#include "actions.h"
#include "config.h"
#include "shared/hidden_window.h"
#include "kestrin_sdk.h"
#include "surface.h"

namespace {

const char DeviceClassName[] = "KestrinSonarClass";
const char DeviceWindowTitle[] = "KestrinSonarWindow";
const DWORD StopTimeoutMs = 5000;

HANDLE ThreadHandle = nullptr;
DWORD ThreadId = 0;
CFooSurface* volatile Owner = nullptr;
HWND volatile Window = nullptr;
UINT NotificationMessage = 0;
HANDLE QueueReady = nullptr;

LRESULT CALLBACK DeviceWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != 0 && message == NotificationMessage) {
        KestrinEvent event = {};
        Kestrin_Decode_Msg(&event, lParam, wParam);
        DispatchDeviceEvent(event);
        return KESTRIN_NOTIFY_HANDLED;
    }
    if (message == UM_TIMER_FIRED)
        OnRepeatTimer((UINT)wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window goes with the thread, and its class with it, so that a surface
// added later in the same host process makes both anew.
void DropWindow()
{
    HWND window = Window;
    Window = nullptr;
    if (window)
        DestroyWindow(window);
    UnregisterClassA(DeviceClassName, GetModuleHandleA(nullptr));
}

DWORD WINAPI DeviceThreadMain(LPVOID argument)
{
    CFooSurface* part = (CFooSurface*)argument;
    MSG message;
    // The queue exists before the starter goes on: its stop request is never
    // posted to a thread without one.
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(QueueReady);

    AttachSurface(part);
    NotificationMessage = Kestrin_Notification_Msg();
    HWND window = CreateHiddenWindow(DeviceClassName, DeviceWindowTitle, DeviceWndProc);
    if (!window)
        return 5;
    Window = window;
    for (;;) {
        LoadOrCreateConfiguration();
        uint16_t nType = 0, nDeviceNumber = 0;
        ConfiguredPair(&nType, &nDeviceNumber);
        int result = Kestrin_Register_Window(window, nType, nDeviceNumber);
        if (result != SDK_OK) {
            DropWindow();
            return (DWORD)result;
        }
        BeginTimerService(window);
        bool reconfigure = false;
        BOOL got;
        while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0 && got != -1) {
            if (message.message == UM_DEVICE_RECONFIGURE) {
                reconfigure = true;
                break;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Kestrin_Unregister_Window(window, nType, nDeviceNumber);
        KillRepeatTimer();
        EndTimerService();
        if (!reconfigure) {
            DropWindow();
            return got == -1 ? 0 : (DWORD)message.wParam;
        }
    }
}

}  // namespace

int StartDeviceThread(CFooSurface* part)
{
    if (ThreadHandle) {
        if (WaitForSingleObject(ThreadHandle, 0) == WAIT_TIMEOUT)
            return -1;   // one per process: the running one stays its owner's
        CloseHandle(ThreadHandle);
        ThreadHandle = nullptr;
        ThreadId = 0;
    }
    if (!QueueReady)
        QueueReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ResetEvent(QueueReady);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, DeviceThreadMain, part, 0, &id);
    if (!thread)
        return -1;
    HANDLE waits[2] = {QueueReady, thread};
    WaitForMultipleObjects(2, waits, FALSE, StopTimeoutMs);
    ThreadHandle = thread;
    ThreadId = id;
    Owner = part;
    return (int)id;
}

int StopDeviceThread()
{
    if (!ThreadHandle)
        return 1;
    PostThreadMessageA(ThreadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(ThreadHandle, StopTimeoutMs) != WAIT_OBJECT_0)
        return 0;
    CloseHandle(ThreadHandle);
    ThreadHandle = nullptr;
    ThreadId = 0;
    Owner = nullptr;
    return 1;
}

CFooSurface* DeviceThreadOwner()
{
    return Owner;
}

int DeviceThreadExists()
{
    return ThreadHandle != nullptr && WaitForSingleObject(ThreadHandle, 0) == WAIT_TIMEOUT;
}

HWND DeviceWindow()
{
    return Window;
}
