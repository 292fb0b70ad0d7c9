// The SDK client: registrations of windows and callbacks with the helper, the
// per-process slot table, the receiver window that turns notifications into
// callback calls, and the decoding of a notification.
//
// Everything here is per process and takes no lock: the slot table, the
// callback count and the receiver window belong to the program that carries
// the client, and every callback runs on the thread that made the receiver.
#include "kestrin_sdk.h"

#include "messages.h"

namespace {

const TCHAR kReceiverClass[] = TEXT("VelmoraKestrinEventsReceiverWindowClass");
const TCHAR kReceiverTitle[] = TEXT("VelmoraKestrinEventsReceiverWindow");

// A pair's place is nType * 2, plus 1 for unit 2. The pairs that ValidPair admits use places 2 to
// 7; the others stay zero, and Kestrin_Unregister_All passes over them.
const int kSlotCount = 16;

// A window registration fills window alone. A callback registration goes through RegisterWindow
// with the receiver, so it fills both fields and window then equals ReceiverWindow.
struct EventSlot {
    KestrinEventCallback callback;
    HWND                 window;
};

EventSlot EventSlotTable[kSlotCount];
bool      SlotTableReady;
HWND      ReceiverWindow;
// Goes up with each successful callback registration and down with each successful
// Kestrin_Unregister_Callback, which destroys the receiver when it finds 0 here.
int       CallbackCount;
UINT      ReceiverNotificationMsg;

// The registering and unregistering functions call this first, but only the first call clears the
// table. Clearing it again would forget registrations that still have to be withdrawn.
void InitSlotTable()
{
    if (SlotTableReady)
        return;
    ZeroMemory(EventSlotTable, sizeof(EventSlotTable));
    SlotTableReady = true;
}

// The pairs a client may name: types 1 to 3, units 1 and 2.
bool ValidPair(uint16_t nType, uint16_t nDeviceNumber)
{
    return nType >= 1 && nType <= 3 && (nDeviceNumber == 1 || nDeviceNumber == 2);
}

// Type 3 with unit 2 gives place 3 * 2 + 1 = 7. The mask keeps the unit's part at 0 or 1 even for
// an unchecked number: unit 0 gives -1 & 1 = 1. The type has no such limit, so callers must check
// it first.
EventSlot& SlotOf(uint16_t nType, uint16_t nDeviceNumber)
{
    return EventSlotTable[nType * 2 + ((nDeviceNumber - 1) & 1)];
}

enum ExchangeKind { EXCHANGE_REGISTER, EXCHANGE_REGISTER_GLOBAL, EXCHANGE_UNREGISTER,
                    EXCHANGE_UNREGISTER_POSTED };

int ExchangeWithHelper(ExchangeKind kind, HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    if (window == nullptr || !ValidPair(nType, nDeviceNumber))
        return SDK_BAD_ARGUMENT;
    Kestrin_Notification_Msg();   // registers the three SDK messages once
    HWND helper = FindHelperWindow();
    if (helper == nullptr)
        return SDK_NO_HELPER;

    uint16_t unitHalf = nDeviceNumber;
    if (kind == EXCHANGE_REGISTER_GLOBAL)
        unitHalf = (uint16_t)(unitHalf | SDK_GLOBAL_FLAG);
    WPARAM key = (WPARAM)MakeSdkDeviceKey(nType, unitHalf);
    UINT message = (kind == EXCHANGE_REGISTER || kind == EXCHANGE_REGISTER_GLOBAL)
                       ? SdkRegisterMsg() : SdkUnregisterMsg();
    if (kind == EXCHANGE_UNREGISTER_POSTED)
        return PostMessage(helper, message, key, (LPARAM)window) ? 1 : 0;
    return (int)SendMessage(helper, message, key, (LPARAM)window);
}

HWND CreateReceiverWindow()
{
    HINSTANCE instance = GetModuleHandle(nullptr);
    WNDCLASS wc = {};
    wc.style = 0;
    wc.lpfnWndProc = ReceiverWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kReceiverClass;
    if (!RegisterClass(&wc))
        return nullptr;
    // The window is created without WS_VISIBLE and stays hidden. It belongs to the calling thread,
    // which must keep fetching messages, or notifications sent from another process never reach
    // ReceiverWndProc.
    HWND window = CreateWindow(kReceiverClass, kReceiverTitle, WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, instance, nullptr);
    // If the class stayed registered, the next attempt would already fail at RegisterClass because
    // the name is taken.
    if (window == nullptr)
        UnregisterClass(kReceiverClass, instance);
    return window;
}

// The window goes first, since a class cannot be unregistered while a window of it exists.
// Clearing the handle makes the next callback registration build both again.
void DestroyReceiverWindow()
{
    if (ReceiverWindow != nullptr)
        DestroyWindow(ReceiverWindow);
    UnregisterClass(kReceiverClass, GetModuleHandle(nullptr));
    ReceiverWindow = nullptr;
}

int RegisterWindow(HWND window, uint16_t nType, uint16_t nDeviceNumber, bool global)
{
    InitSlotTable();
    if (window == nullptr || !ValidPair(nType, nDeviceNumber))
        return SDK_BAD_ARGUMENT;

    // The newest registration of a pair replaces this process's previous one.
    EventSlot& slot = SlotOf(nType, nDeviceNumber);
    // A callback's slot holds the receiver as its window too, so the callback is tested first and
    // the pair is withdrawn with a single request.
    if (slot.callback != nullptr && ReceiverWindow != nullptr) {
        Kestrin_Helper_Unregister(ReceiverWindow, nType, nDeviceNumber);
        slot.callback = nullptr;
    } else if (slot.window != nullptr) {
        Kestrin_Helper_Unregister(slot.window, nType, nDeviceNumber);
        slot.window = nullptr;
    }

    int result = global ? Kestrin_Helper_Register_Global(window, nType, nDeviceNumber)
                        : Kestrin_Helper_Register(window, nType, nDeviceNumber);
    if (result == SDK_OK)
        slot.window = window;
    return result;
}

int RegisterCallback(KestrinEventCallback callback, uint16_t nType, uint16_t nDeviceNumber,
                     bool global)
{
    InitSlotTable();
    if (callback == nullptr || !ValidPair(nType, nDeviceNumber))
        return SDK_BAD_ARGUMENT;
    // The first callback registration builds the receiver and later ones share it. The message
    // number is set before the window exists, so ReceiverWndProc can compare against it from its
    // first message on.
    if (ReceiverWindow == nullptr) {
        ReceiverNotificationMsg = Kestrin_Notification_Msg();
        ReceiverWindow = CreateReceiverWindow();
        if (ReceiverWindow == nullptr)
            return SDK_FAILED;
    }
    int result = RegisterWindow(ReceiverWindow, nType, nDeviceNumber, global);
    // Stored only now: set any earlier, RegisterWindow would take it for the pair's previous
    // callback and clear it. Until this point a notification for the pair is answered with
    // KESTRIN_NOTIFY_NO_HANDLER.
    if (result == SDK_OK) {
        CallbackCount++;
        SlotOf(nType, nDeviceNumber).callback = callback;
    }
    return result;
}

}  // namespace

extern "C" {

// This and the next three functions leave the slot table alone, so Kestrin_Unregister_All does not
// know of registrations made directly through them.
int KESTRIN_SDK_CALL Kestrin_Helper_Register(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return ExchangeWithHelper(EXCHANGE_REGISTER, window, nType, nDeviceNumber);
}

int KESTRIN_SDK_CALL Kestrin_Helper_Register_Global(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return ExchangeWithHelper(EXCHANGE_REGISTER_GLOBAL, window, nType, nDeviceNumber);
}

int KESTRIN_SDK_CALL Kestrin_Helper_Unregister(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return ExchangeWithHelper(EXCHANGE_UNREGISTER, window, nType, nDeviceNumber);
}

int KESTRIN_SDK_CALL Kestrin_Helper_Unregister_Posted(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return ExchangeWithHelper(EXCHANGE_UNREGISTER_POSTED, window, nType, nDeviceNumber);
}

int KESTRIN_SDK_CALL Kestrin_Register_Window(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return RegisterWindow(window, nType, nDeviceNumber, false);
}

int KESTRIN_SDK_CALL Kestrin_Register_Window_Global(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    return RegisterWindow(window, nType, nDeviceNumber, true);
}

int KESTRIN_SDK_CALL Kestrin_Unregister_Window(HWND window, uint16_t nType, uint16_t nDeviceNumber)
{
    InitSlotTable();
    if (window == nullptr || !ValidPair(nType, nDeviceNumber))
        return SDK_BAD_ARGUMENT;
    int result = Kestrin_Helper_Unregister(window, nType, nDeviceNumber);
    // On any other answer the slot keeps its window, so Kestrin_Unregister_All can still withdraw
    // it.
    if (result == SDK_OK)
        SlotOf(nType, nDeviceNumber).window = nullptr;
    return result;
}

int KESTRIN_SDK_CALL Kestrin_Register_Callback(KestrinEventCallback callback, uint16_t nType,
                                               uint16_t nDeviceNumber)
{
    return RegisterCallback(callback, nType, nDeviceNumber, false);
}

int KESTRIN_SDK_CALL Kestrin_Register_Callback_Global(KestrinEventCallback callback, uint16_t nType,
                                                      uint16_t nDeviceNumber)
{
    return RegisterCallback(callback, nType, nDeviceNumber, true);
}

// The receiver stays while any callback registration is left, also one that
// replaced an earlier callback of the same pair.
int KESTRIN_SDK_CALL Kestrin_Unregister_Callback(uint16_t nType, uint16_t nDeviceNumber)
{
    InitSlotTable();
    if (!ValidPair(nType, nDeviceNumber))
        return SDK_BAD_ARGUMENT;
    // With no receiver the window is null and the result is SDK_BAD_ARGUMENT. On success this call
    // has already cleared the slot's window, leaving the count and the callback to be updated
    // here.
    int result = Kestrin_Unregister_Window(ReceiverWindow, nType, nDeviceNumber);
    if (result == SDK_OK) {
        CallbackCount--;
        SlotOf(nType, nDeviceNumber).callback = nullptr;
    }
    // Tested whatever the result was, so a receiver built for a registration that the helper
    // refused is also removed here.
    if (CallbackCount == 0)
        DestroyReceiverWindow();
    return result;
}

// Posted, not sent: this runs while the library leaves the process.
int KESTRIN_SDK_CALL Kestrin_Unregister_All(void)
{
    InitSlotTable();
    for (int i = 0; i < kSlotCount; i++) {
        // Reverses SlotOf: place 5 gives type 2 and unit 2, and 2 * 2 + 1 is 5 again.
        uint16_t nType = (uint16_t)(i / 2);
        uint16_t nDeviceNumber = (uint16_t)((i & 1) + 1);
        const EventSlot& slot = EventSlotTable[i];
        if (slot.callback != nullptr && ReceiverWindow != nullptr)
            Kestrin_Helper_Unregister_Posted(ReceiverWindow, nType, nDeviceNumber);
        if (slot.window != nullptr)
            Kestrin_Helper_Unregister_Posted(slot.window, nType, nDeviceNumber);
    }
    if (ReceiverWindow != nullptr)
        DestroyReceiverWindow();
    return 0;
}

HWND KESTRIN_SDK_CALL Kestrin_Receiver_Window(void)
{
    return ReceiverWindow;
}

int KESTRIN_SDK_CALL Kestrin_Decode_Msg(KestrinEvent* record, LPARAM lParam, WPARAM wParam)
{
    // Bit 0 of lParam is the status and the bits above it are the event: 0x0B gives status 1,
    // event 5. The cast to unsigned keeps the shift from copying a sign bit into the event.
    record->status = (uint8_t)(lParam & 1);
    record->event = (uint32_t)lParam >> 1;
    record->nType = LOWORD(wParam);
    record->nDeviceNumber = HIWORD(wParam);
    return 0;
}

}  // extern "C"

LRESULT CALLBACK ReceiverWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // ReceiverNotificationMsg is 0 until it has been set, and 0 is also WM_NULL, so a zero message
    // must not count as a match.
    if (message != 0 && message == ReceiverNotificationMsg) {
        KestrinEvent decoded;
        Kestrin_Decode_Msg(&decoded, lParam, wParam);
        // The type comes from outside and indexes the table, so it is limited here; SlotOf masks
        // the unit itself.
        if (decoded.nType < 1 || decoded.nType > 3)
            return KESTRIN_NOTIFY_NO_HANDLER;
        KestrinEventCallback callback = SlotOf(decoded.nType, decoded.nDeviceNumber).callback;
        if (callback == nullptr)
            return KESTRIN_NOTIFY_NO_HANDLER;
        callback((int32_t)decoded.event, decoded.status, decoded.nType, decoded.nDeviceNumber);
        return KESTRIN_NOTIFY_HANDLED;
    }
    return DefWindowProc(window, message, wParam, lParam);
}
