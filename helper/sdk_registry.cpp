// The register of SDK client windows: which window of which process (or, for
// a global registration, of any process) receives a device's events while the
// selection hands the device to it.
#include "helper.h"

#include "messages.h"
#include "param_split.h"
#include "procutil.h"
#include "textutil.h"

namespace {

// In order of first registration; new nodes go to the end.
SdkClientNode* SdkClients;

void Unlink(SdkClientNode* node)
{
    for (SdkClientNode** link = &SdkClients; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            HeapFree(GetProcessHeap(), 0, node);
            return;
        }
    }
}

// The application in front is looked up afresh at once, so that the device
// goes to the new registration or back from the old one.
void ReevaluateForeground(HWND window)
{
    LastForegroundPid = 0;
    LastFocusWindow = nullptr;
    CopyWideBounded(CurrentAppName, L"*", HELPER_APP_NAME_CHARS);
    PostMessage(window, WM_TIMER, 0, 0);
}

}  // namespace

SdkClientNode* FindSdkClient(DWORD processId, uint16_t nType, uint16_t nDeviceNumber)
{
    if (processId == NO_PROCESS)
        return nullptr;
    for (SdkClientNode* node = SdkClients; node != nullptr; node = node->next) {
        if (node->processId == processId && node->nType == nType && node->nDeviceNumber == nDeviceNumber)
            return node;
    }
    return nullptr;
}

// A registration whose window is gone would keep its device for ever (a
// global one in every program without a record of its own), so the
// selection passes it by and the next live one in list order counts.  The
// node itself stays until an unregistration matches it: the client that made
// it may still unregister it and must get SDK_OK.
SdkClientNode* FindLiveSdkClient(DWORD processId, uint16_t nType, uint16_t nDeviceNumber)
{
    if (processId == NO_PROCESS)
        return nullptr;
    for (SdkClientNode* node = SdkClients; node != nullptr; node = node->next) {
        if (node->processId == processId && node->nType == nType && node->nDeviceNumber == nDeviceNumber &&
            IsWindow(node->window))
            return node;
    }
    return nullptr;
}

// A window without a process (process id 0: on Windows the window is gone)
// cannot be recorded: 0 would make it a global registration.
//
// A later registration of the same process and pair takes the place of its
// earlier one, globally as well as per process.  A global registration of
// another process is added behind the first one instead of replacing it: the
// first stays the global registration until it is unregistered, and an
// unregistration of either window still finds its own node.
int AddSdkClient(HWND window, uint16_t nType, uint16_t nDeviceNumber, int global)
{
    DWORD ownerId = 0;
    WCHAR name[HELPER_APP_NAME_CHARS];
    if (GetWindowProcessExeName(&ownerId, name, HELPER_APP_NAME_CHARS, window) == 0 || ownerId == 0)
        return 1;
    const DWORD processId = global ? 0 : ownerId;

    for (SdkClientNode* node = SdkClients; node != nullptr; node = node->next) {
        if (node->processId == processId && node->ownerId == ownerId && node->nType == nType &&
            node->nDeviceNumber == nDeviceNumber) {
            node->window = window;
            return 0;
        }
    }
    SdkClientNode* node = (SdkClientNode*)HeapAlloc(GetProcessHeap(), 0, sizeof(SdkClientNode));
    if (node == nullptr)
        return 1;
    node->window = window;
    node->processId = processId;
    node->ownerId = ownerId;
    node->nType = nType;
    node->nDeviceNumber = nDeviceNumber;
    node->next = nullptr;
    SdkClientNode** link = &SdkClients;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = node;
    return 0;
}

int RemoveSdkClient(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    for (SdkClientNode* node = SdkClients; node != nullptr; node = node->next) {
        if (node->window == window && node->nType == nType && node->nDeviceNumber == nDeviceNumber) {
            Unlink(node);
            return 0;
        }
    }
    return SDK_NOT_REGISTERED;
}

int TakeGlobalFlag(uint16_t* value)
{
    if ((*value & SDK_GLOBAL_FLAG) == 0)
        return 0;
    *value = (uint16_t)(*value & ~SDK_GLOBAL_FLAG);
    return 1;
}

UINT GetSdkRegisterMsg()
{
    return SdkRegisterMsg();
}

UINT GetSdkUnregisterMsg()
{
    return SdkUnregisterMsg();
}

UINT GetChangeCurrentPreferenceMsg()
{
    return g_msgChangePreference;
}

LRESULT OnSdkRegister(HWND window, WPARAM wParam, LPARAM lParam)
{
    ParamHalves key = SplitParam((uint32_t)wParam);
    uint16_t nType = key.low;
    uint16_t nDeviceNumber = key.high;
    int global = TakeGlobalFlag(&nDeviceNumber);
    if (AddSdkClient((HWND)lParam, nType, nDeviceNumber, global) != 0)
        return SDK_FAILED;
    ReevaluateForeground(window);
    return SDK_OK;
}

LRESULT OnSdkUnregister(HWND window, WPARAM wParam, LPARAM lParam)
{
    ParamHalves key = SplitParam((uint32_t)wParam);
    if (RemoveSdkClient((HWND)lParam, key.low, key.high) != 0)
        return SDK_NOT_REGISTERED;
    ReevaluateForeground(window);
    return SDK_OK;
}
