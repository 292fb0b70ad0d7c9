// A late-bound automation client of the input control, as a scripting host
// or a Visual Basic program would be: the object comes from its ProgID as an
// IDispatch, every call goes through GetIDsOfNames and Invoke, the events
// reach an IDispatch sink through the connection point, and a message loop
// runs on the thread that registers.
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "com_client_protocol.h"
#include "com_test_support.h"
#include "front_window.h"

namespace {

HWND Main, Edit;
UINT CreateCmd, CallCmd, LastErrorCmd, SlowSinkCmd, ExitCmd, ToFrontCmd;
WCHAR LogPath[MAX_PATH];
DWORD SinkDelayMs;

void Log(const char* line)
{
    AppendToFile(LogPath, line, strlen(line));
}

std::vector<com_test::SinkCall> Calls;

// One line of the log per event a sink of object received.
void LogInvoke(int object, const com_test::SinkCall& c)
{
    char line[512];
    int n = snprintf(line, sizeof line, "%lu %lu invoke %d %ld %lu %u %u %u", GetTickCount(), GetCurrentProcessId(),
                     object, (long)c.id, (unsigned long)c.lcid, c.flags, (unsigned)c.types.size(), c.named);
    for (size_t i = 0; i < c.types.size() && n < (int)sizeof line - 40; i++)
        n += snprintf(line + n, sizeof line - n, " %u:%ld", c.types[i], c.values[i]);
    snprintf(line + n, sizeof line - n, " %d\n", c.nullIid ? 1 : 0);
    Log(line);
    if (SinkDelayMs) {
        DWORD delay = SinkDelayMs;
        SinkDelayMs = 0;
        Sleep(delay);
    }
}

std::vector<IDispatch*> Objects;

DISPID IdOf(IDispatch* object, const wchar_t* name)
{
    LPOLESTR names[1] = { const_cast<LPOLESTR>(name) };
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return DISPID_UNKNOWN;
    return id;
}

LRESULT CreateObject(WPARAM which)
{
    CLSID clsid;
    const wchar_t* progId = which ? L"VelmoraClient.KestrinInputControl.1" : L"VelmoraClient.KestrinInputControl";
    if (FAILED(CLSIDFromProgID(progId, &clsid)))
        return -1;
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&object)))
        return -1;
    int index = (int)Objects.size();
    com_test::RecordingSink* sink = new com_test::RecordingSink(std::to_string(index), &Calls);
    sink->onEvent = [index] { LogInvoke(index, Calls.back()); };
    DWORD cookie = com_test::Connect(object, sink);
    sink->Release();
    if (cookie == 0) {
        object->Release();
        return -1;
    }
    Objects.push_back(object);
    return (LRESULT)(Objects.size() - 1);
}

// The method's own HRESULT: a failure comes back from Invoke as an exception.
LRESULT CallMethod(WPARAM wParam, LPARAM lParam)
{
    size_t index = wParam >> 16;
    if (index >= Objects.size())
        return E_INVALIDARG;
    const wchar_t* name = (wParam & 0xFFFF) == COM_CLIENT_REGISTER     ? L"Register"
                          : (wParam & 0xFFFF) == COM_CLIENT_UNREGISTER ? L"Unregister"
                                                                        : L"RegisterGlobal";
    DISPID id = IdOf(Objects[index], name);
    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[1]) = VT_I2;
    V_I2(&args[1]) = (short)(lParam >> 16);
    V_VT(&args[0]) = VT_I2;
    V_I2(&args[0]) = (short)(lParam & 0xFFFF);
    DISPPARAMS params = { args, nullptr, 2, 0 };
    EXCEPINFO exception = {};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Objects[index]->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                        &exception, nullptr);
    VariantClear(&result);
    if (hr == DISP_E_EXCEPTION) {
        hr = exception.scode;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    return hr;
}

LRESULT LastError(WPARAM index)
{
    if (index >= Objects.size())
        return -1;
    DISPPARAMS none = { nullptr, nullptr, 0, 0 };
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Objects[index]->Invoke(IdOf(Objects[index], L"LastError"), IID_NULL, LOCALE_USER_DEFAULT,
                                        DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    if (FAILED(hr) || V_VT(&result) != VT_I4)
        return -1;
    return V_I4(&result);
}

LRESULT CALLBACK ClientWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != 0 && msg == CreateCmd)
        return CreateObject(wParam);
    if (msg != 0 && msg == CallCmd)
        return CallMethod(wParam, lParam);
    if (msg != 0 && msg == LastErrorCmd)
        return LastError(wParam);
    if (msg != 0 && msg == SlowSinkCmd) {
        SinkDelayMs = (DWORD)wParam;
        return 0;
    }
    if (msg != 0 && msg == ExitCmd)
        ExitProcess((UINT)wParam);
    if (msg != 0 && msg == ToFrontCmd)
        return ComeToFront(Main, Edit);
    if (msg == WM_DESTROY && window == Main)
        PostQuitMessage(0);
    return DefWindowProcW(window, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    PathBesideProgram(LogPath, COM_CLIENT_LOG_FILE);
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    CreateCmd = RegisterWindowMessageW(COM_CLIENT_CREATE);
    CallCmd = RegisterWindowMessageW(COM_CLIENT_CALL);
    LastErrorCmd = RegisterWindowMessageW(COM_CLIENT_LAST_ERROR);
    SlowSinkCmd = RegisterWindowMessageW(COM_CLIENT_SLOW_SINK);
    ExitCmd = RegisterWindowMessageW(COM_CLIENT_EXIT);
    ToFrontCmd = RegisterWindowMessageW(FRONT_WINDOW_TO_FRONT);

    Main = CreateFrontWindow(instance, COM_CLIENT_CLASS, ClientWndProc, commandLine, 150, 150, &Edit);
    RunMessageLoop();
    for (IDispatch* object : Objects)
        object->Release();
    CoUninitialize();
    return 0;
}
