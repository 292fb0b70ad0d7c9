// KestrinComBench.exe: the latency the COM input control adds.  A report
// written by a virtual controller reaches, through the engine's twin, either
// a plain window client of KestrinSDK.dll (the floor) or InputEventCallback
// on the IDispatch sink of a late-bound automation client of the control;
// both clients live on this program's thread, which pumps messages while it
// waits.  The engine hands the device to one client at a time through the
// stand-in helper.  Printed: both medians, their ratio and the goal.
//
// Run it through tools/bench-com.sh (a prefix and display of its own).
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrin_sdk.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "vcontroller.h"

namespace {

const int kType = 2;
const uint32_t kDeviceKey = ((uint32_t)kType << 16) | 1;
const IID kEventsDiid = { 0xB9398E5E, 0x6CCE, 0x454D, { 0xB1, 0x0E, 0x4E, 0xE2, 0xE1, 0x63, 0x00, 0xE8 } };

LARGE_INTEGER Frequency;
double NowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1000.0 / (double)Frequency.QuadPart;
}

// When the last event arrived at either client, and how many did, in all
// and at each.
double ArrivedAt;
int Arrivals, PlainArrivals, ControlArrivals;

// The plain client: the window a KestrinSDK.dll program registers.
typedef int(__cdecl* DecodeFn)(KestrinEvent*, LPARAM, WPARAM);
DecodeFn Decode;
UINT NotificationMsg;

LRESULT CALLBACK PlainClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != 0 && message == NotificationMsg) {
        KestrinEvent e;
        Decode(&e, lParam, wParam);
        ArrivedAt = NowMs();
        Arrivals++;
        PlainArrivals++;
        return KESTRIN_NOTIFY_HANDLED;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The automation client's sink.
class Sink : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch))
            return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == 1 && params && params->cArgs == 4) {
            ArrivedAt = NowMs();
            Arrivals++;
            ControlArrivals++;
        }
        return S_OK;
    }
};
Sink EventSink;

void Say(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    vfprintf(stdout, format, a);
    va_end(a);
    fflush(stdout);
}

bool PumpUntil(int arrivals, DWORD timeoutMs)
{
    DWORD end = GetTickCount() + timeoutMs;
    while (Arrivals < arrivals) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        if (Arrivals >= arrivals)
            break;
        if (GetTickCount() > end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

// Press and release reports; the time from writing each to its arrival.
bool Measure(VirtualController* controller, int presses, std::vector<double>* latencies)
{
    for (int i = 0; i < presses; i++) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            int before = Arrivals;
            double sent = NowMs();
            if (SendVirtualState(controller, 0, 0, (uint16_t)pressed) < 1 || !PumpUntil(before + 1, 3000))
                return false;
            latencies->push_back(ArrivedAt - sent);
        }
    }
    return true;
}

// Hands the device to the window and waits until its events arrive there.
bool HandTo(ktest::StandInHelper& helper, VirtualController* controller, HWND client, const int* clientArrivals)
{
    if (!helper.HandToSdkClient(client, kDeviceKey))
        return false;
    DWORD end = GetTickCount() + 10000;
    while (GetTickCount() < end) {
        int before = *clientArrivals;
        SendVirtualState(controller, 0, 0, 1);
        SendVirtualState(controller, 0, 0, 0);
        PumpUntil(Arrivals + 2, 200);
        if (*clientArrivals >= before + 2)
            return true;
    }
    return false;
}

double Quantile(std::vector<double> v, double at)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)(at * (double)(v.size() - 1) + 0.5)];
}

bool WritePrefs()
{
    if (!BuildPrefsPath())
        return false;
    FreeAppRecordList();
    int index = AppendAppRecord();
    if (index < 0)
        return false;
    AppRecord& r = ProcessAppRecords.records[index];
    memset(&r, 0, sizeof r);
    r.program[0] = L'*';
    r.nType = kType;
    int saved = SavePrefsFile(PrefsPath);
    FreeAppRecordList();
    return saved == 1;
}

}  // namespace

int main()
{
    QueryPerformanceFrequency(&Frequency);
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    Say("Kestrin COM control benchmark (one run, floor measured alongside)\n");

    // The control registered in this prefix as an installer would.
    std::string dll = ktest::BinFolder() + "\\VelmoraClient.dll";
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    ktest::ChildProcess regsvr;
    DWORD code = 1;
    if (!regsvr.Start(std::string(system) + "\\regsvr32.exe", "/s \"" + dll + "\"") ||
        !regsvr.WaitForExit(30000, &code) || code != 0) {
        Say("regsvr32 failed\n");
        return 1;
    }
    HMODULE sdk = LoadLibraryA((ktest::BinFolder() + "\\KestrinSDK.dll").c_str());
    Decode = sdk ? (DecodeFn)GetProcAddress(sdk, "Kestrin_Decode_Msg") : nullptr;
    typedef UINT(__cdecl * MsgFn)();
    MsgFn notificationMsg = sdk ? (MsgFn)GetProcAddress(sdk, "Kestrin_Notification_Msg") : nullptr;
    if (!Decode || !notificationMsg || !WritePrefs() || FAILED(CoInitialize(nullptr))) {
        Say("set-up failed (KestrinSDK.dll, preference file or COM)\n");
        return 1;
    }
    NotificationMsg = notificationMsg();

    ktest::StandInHelper helper;
    ktest::ChildProcess engine;
    VirtualController* controller = CreateVirtualController(kType, "com-bench-1");
    if (!helper.Start() || !ktest::StartEngineTwin(engine) || !controller || !PlugVirtualController(controller, 1) ||
        !WaitVirtualControllerOpened(controller, 1, 10000)) {
        Say("the engine twin, the stand-in helper or the virtual controller did not start\n");
        return 1;
    }
    SendVirtualState(controller, 0, 0, 0);

    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainClientProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KestrinBenchPlainClient";
    RegisterClassA(&wc);
    HWND plain = CreateWindowA(wc.lpszClassName, "plain client", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);

    // The late-bound client: ProgID, IDispatch, names, the connection point.
    CLSID clsid;
    IDispatch* control = nullptr;
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"Register");
    DISPID registerId = 0;
    bool ready = SUCCEEDED(CLSIDFromProgID(L"VelmoraClient.KestrinInputControl", &clsid)) &&
                 SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&control)) &&
                 SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, (void**)&container)) &&
                 SUCCEEDED(container->FindConnectionPoint(kEventsDiid, &point)) &&
                 SUCCEEDED(point->Advise(&EventSink, &cookie)) &&
                 SUCCEEDED(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &registerId));
    if (ready) {
        VARIANTARG args[2];
        V_VT(&args[0]) = VT_I2;
        V_I2(&args[0]) = 1;
        V_VT(&args[1]) = VT_I2;
        V_I2(&args[1]) = kType;
        DISPPARAMS params = { args, nullptr, 2, 0 };
        ready = SUCCEEDED(control->Invoke(registerId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                          nullptr, nullptr, nullptr));
    }
    HWND receiver = FindWindowA("VelmoraKestrinEventsReceiverWindowClass", "VelmoraKestrinEventsReceiverWindow");
    if (!ready || !plain || !receiver) {
        Say("the automation client could not register the control\n");
        return 1;
    }

    // The two clients in turn, in blocks, so that a drift of the machine
    // meets both alike.
    std::vector<double> viaPlain, viaControl;
    bool measured = true;
    for (int block = 0; block < 10 && measured; block++) {
        measured = HandTo(helper, controller, plain, &PlainArrivals) && Measure(controller, 20, &viaPlain) &&
                   HandTo(helper, controller, receiver, &ControlArrivals) && Measure(controller, 20, &viaControl);
    }
    if (!measured) {
        Say("events went missing\n");
        return 1;
    }
    double floor = Quantile(viaPlain, 0.5), value = Quantile(viaControl, 0.5);
    double ratio = floor > 0 ? value / floor : 0;
    Say("\n%-60s %-12s %-12s %-6s %-8s %s\n", "figure", "value", "floor", "ratio", "goal", "");
    Say("%-60s %8.3f ms  %8.3f ms  %-6.2f %-8s %s\n", "report -> InputEventCallback (late-bound client), median",
        value, floor, ratio, "<= 1.20", ratio <= 1.2 ? "met" : "NOT MET");
    Say("\nfloor: the same report to a plain window client of KestrinSDK.dll; %u samples each (presses and releases)\n",
        (unsigned)viaControl.size());
    Say("quartiles (ms): control %.3f-%.3f, plain window %.3f-%.3f\n", Quantile(viaControl, 0.25),
        Quantile(viaControl, 0.75), Quantile(viaPlain, 0.25), Quantile(viaPlain, 0.75));

    point->Unadvise(cookie);
    point->Release();
    container->Release();
    control->Release();
    DestroyWindow(plain);
    DestroyVirtualController(controller);
    ktest::StopEngine(engine);
    helper.Stop();
    CoUninitialize();
    return 0;
}
