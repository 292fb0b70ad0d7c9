// Figure (g) of KestrinBench.exe: the latency the COM input control adds.  A
// report written by a virtual controller reaches, through the engine's twin,
// either a plain window client of KestrinSDK.dll (the floor) or
// InputEventCallback on the IDispatch sink of a late-bound automation client
// of the control (ProgID, IDispatch, names, the connection point).  Both
// clients live on this program's thread, which pumps messages while it waits;
// the stand-in helper hands the device to one client at a time.
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "bench_figures.h"
#include "com_test_support.h"
#include "kestrin_sdk.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "recorder_log.h"
#include "vcontroller.h"

// When the last event arrived, and how many arrived at the plain client:
// shared with the plug-in's figure (h).
uint64_t ArrivedAt;
int PlainArrivals;

namespace {

int ControlArrivals;

typedef int(__cdecl* DecodeFn)(KestrinEvent*, LPARAM, WPARAM);
DecodeFn Decode;
UINT NotificationMsg;

// The plain client: the window a KestrinSDK.dll program registers.
LRESULT CALLBACK PlainClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != 0 && message == NotificationMsg) {
        KestrinEvent e;
        Decode(&e, lParam, wParam);
        ArrivedAt = inject_test::NowMicroseconds();
        PlainArrivals++;
        return KESTRIN_NOTIFY_HANDLED;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The automation client's sink notes the time of every event.
std::vector<com_test::SinkCall> SinkCalls;
com_test::RecordingSink* EventSink;

bool PumpUntil(const int& counter, int count, DWORD timeoutMs)
{
    DWORD end = GetTickCount() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        if (*(volatile const int*)&counter >= count)
            return true;
        if (GetTickCount() > end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace

HWND CreatePlainSdkClient()
{
    HMODULE sdk = LoadLibraryA((ktest::BinFolder() + "\\KestrinSDK.dll").c_str());
    Decode = sdk ? (DecodeFn)GetProcAddress(sdk, "Kestrin_Decode_Msg") : nullptr;
    NotificationMsg = Kestrin_Notification_Msg();
    if (!Decode)
        return nullptr;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainClientProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KestrinBenchPlainClient";
    RegisterClassA(&wc);
    return CreateWindowA(wc.lpszClassName, "plain client", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

// Press and release reports; the time in ms from writing each to its
// arrival at the client that counts with counter.
bool Measure(VirtualController* controller, const int& counter, int presses, std::vector<double>* latencies)
{
    for (int i = 0; i < presses; i++) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            int before = counter;
            uint64_t sent = inject_test::NowMicroseconds();
            if (SendVirtualState(controller, 0, 0, (uint16_t)pressed) < 1 || !PumpUntil(counter, before + 1, 3000))
                return false;
            latencies->push_back(((double)ArrivedAt - (double)sent) / 1000.0);
        }
    }
    return true;
}

// Hands the device to the window and waits until its events arrive there.
bool HandTo(ktest::StandInHelper& helper, VirtualController* controller, uint32_t deviceKey, HWND client,
            const int& counter)
{
    if (!helper.HandToSdkClient(client, deviceKey))
        return false;
    DWORD end = GetTickCount() + 10000;
    while (GetTickCount() < end) {
        int before = counter;
        SendVirtualState(controller, 0, 0, 1);
        SendVirtualState(controller, 0, 0, 0);
        if (PumpUntil(counter, before + 2, 200))
            return true;
    }
    return false;
}

namespace {

// The control as an installer leaves it: registered in this prefix.
bool RegisterControl()
{
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    ktest::ChildProcess regsvr;
    DWORD code = 1;
    return regsvr.Start(std::string(system) + "\\regsvr32.exe",
                        "/s \"" + ktest::BinFolder() + "\\VelmoraClient.dll\"") &&
           regsvr.WaitForExit(30000, &code) && code == 0;
}

// Creates the control by its ProgID, connects the sink and registers the
// pair, all through IDispatch; the control or null.
IDispatch* StartAutomationClient(uint16_t nType)
{
    CLSID clsid;
    IDispatch* control = nullptr;
    LPOLESTR name = const_cast<LPOLESTR>(L"Register");
    DISPID registerId = 0;
    bool ready = SUCCEEDED(CLSIDFromProgID(L"VelmoraClient.KestrinInputControl", &clsid)) &&
                 SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&control)) &&
                 com_test::Connect(control, EventSink) != 0 &&
                 SUCCEEDED(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &registerId));
    if (ready) {
        VARIANTARG args[2];
        V_VT(&args[0]) = VT_I2;
        V_I2(&args[0]) = 1;
        V_VT(&args[1]) = VT_I2;
        V_I2(&args[1]) = (SHORT)nType;
        DISPPARAMS params = { args, nullptr, 2, 0 };
        ready = SUCCEEDED(control->Invoke(registerId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                          nullptr, nullptr, nullptr));
    }
    if (!ready && control) {
        control->Release();
        control = nullptr;
    }
    return control;
}

}  // namespace

void MeasureComControlFigure(VirtualController* controller, uint16_t nType)
{
    Say("(g) COM input control ...\n");
    const uint32_t deviceKey = ((uint32_t)nType << 16) | 1;
    ktest::StandInHelper helper;
    HWND plain = CreatePlainSdkClient();
    IDispatch* control = nullptr;
    HWND receiver = nullptr;
    EventSink = new com_test::RecordingSink("control", &SinkCalls);
    EventSink->onEvent = [] {
        ArrivedAt = inject_test::NowMicroseconds();
        ControlArrivals++;
    };
    bool ready = plain && RegisterControl() && SUCCEEDED(CoInitialize(nullptr)) && helper.Start();
    if (ready) {
        control = StartAutomationClient(nType);
        receiver = FindWindowA("VelmoraKestrinEventsReceiverWindowClass", "VelmoraKestrinEventsReceiverWindow");
        ready = control && receiver;
    }
    std::vector<double> viaPlain, viaControl;
    // The two clients in turn, in blocks, so that a drift of the machine
    // meets both alike.
    for (int block = 0; block < 10 && ready; block++) {
        ready = HandTo(helper, controller, deviceKey, plain, PlainArrivals) &&
                Measure(controller, PlainArrivals, 20, &viaPlain) &&
                HandTo(helper, controller, deviceKey, receiver, ControlArrivals) &&
                Measure(controller, ControlArrivals, 20, &viaControl);
    }
    if (ready) {
        AddRatioFigure("(g) report -> InputEventCallback, late-bound client", Median(viaControl), Median(viaPlain),
                       "ms", 1.2);
        AddNote("(g) floor: the same report to a plain window client of KestrinSDK.dll; %u samples each; "
                "quartiles (ms): control %.3f-%.3f, plain window %.3f-%.3f",
                (unsigned)viaControl.size(), Quantile(viaControl, 0.25), Quantile(viaControl, 0.75),
                Quantile(viaPlain, 0.25), Quantile(viaPlain, 0.75));
    } else {
        AddFigure("(g) report -> InputEventCallback, late-bound client", "set-up failed or events missing",
                  "<= 1.2 x", false);
    }
    if (control)
        control->Release();   // its sinks go with it
    EventSink->Release();
    if (plain)
        DestroyWindow(plain);
    helper.Stop();
    CoUninitialize();
}
