// Injected keys and mouse input.  The engine and the helper's macro playback
// both compile this file in; each process keeps its own NumLock guard.
#include "shared/input.h"
#include <string.h>

// NumLock guard state of this process.
static int NumLockGuardIdle = 1;
static int NumLockWasOn = 0;

// Events collected between BeginInputBatch and EndInputBatch, sent in one
// SendInput call so that no other input can come between them.
#define INPUT_BATCH_CAPACITY 16
static INPUT InputBatch[INPUT_BATCH_CAPACITY];
static UINT InputBatchCount = 0;
static int InputBatchOpen = 0;

static void FlushInputBatch()
{
    if (InputBatchCount > 0)
        SendInputEvents(InputBatchCount, InputBatch);
    InputBatchCount = 0;
}

static void Inject(UINT count, INPUT* inputs)
{
    if (!InputBatchOpen || count > INPUT_BATCH_CAPACITY) {
        FlushInputBatch();
        SendInputEvents(count, inputs);
        return;
    }
    if (InputBatchCount + count > INPUT_BATCH_CAPACITY)
        FlushInputBatch();
    memcpy(&InputBatch[InputBatchCount], inputs, count * sizeof(INPUT));
    InputBatchCount += count;
}

void BeginInputBatch()
{
    InputBatchOpen = 1;
}

void EndInputBatch()
{
    FlushInputBatch();
    InputBatchOpen = 0;
}

// Keys that the keyboard sends with the extended prefix: the navigation
// block, Print Screen, Delete and the Applications key.
static int IsExtendedKey(uint8_t vk)
{
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_SNAPSHOT || vk == VK_DELETE ||
           vk == VK_APPS;
}

// MapVirtualKey is a round trip to the window system; a key's scan code
// changes only with the keyboard layout, so it is looked up once per layout.
static HKL ScanCodeLayout = NULL;
static WORD ScanCodes[256];
static uint8_t ScanCodeKnown[256];

static WORD ScanCodeOf(uint8_t vk)
{
    HKL layout = GetKeyboardLayout(0);
    if (layout != ScanCodeLayout) {
        memset(ScanCodeKnown, 0, sizeof(ScanCodeKnown));
        ScanCodeLayout = layout;
    }
    if (!ScanCodeKnown[vk]) {
        ScanCodes[vk] = (WORD)MapVirtualKey(vk, MAPVK_VK_TO_VSC);
        ScanCodeKnown[vk] = 1;
    }
    return ScanCodes[vk];
}

static void FillKeyEvent(INPUT* in, uint8_t vk, int down)
{
    DWORD flags = down ? 0 : KEYEVENTF_KEYUP;
    // 0x0A has no key of its own: it stands for the keypad's Enter, which is
    // Return with the extended flag.
    if (vk == 0x0A) {
        vk = VK_RETURN;
        flags |= KEYEVENTF_EXTENDEDKEY;
    } else if (IsExtendedKey(vk)) {
        flags |= KEYEVENTF_EXTENDEDKEY;
    }
    ZeroMemory(in, sizeof(*in));
    in->type = INPUT_KEYBOARD;
    in->ki.wVk = vk;
    in->ki.wScan = ScanCodeOf(vk);
    in->ki.dwFlags = flags;
    in->ki.time = GetTickCount();
    in->ki.dwExtraInfo = 1;
}

// Modifier keys in the order they go down, and up.
static const struct { uint16_t bit; uint8_t vk; } ModifierKeys[] = {
    { MODIFIER_SHIFT,   VK_SHIFT },
    { MODIFIER_CTRL, VK_CONTROL },
    { MODIFIER_ALT,     VK_MENU },
    { MODIFIER_WINDOWS, VK_LWIN },
    { MODIFIER_APPLICATION,    VK_APPS },
};

int SendKeyCombination(uint16_t modifiers, uint8_t virtualKey, int down)
{
    INPUT events[6];
    UINT n = 0;
    if (virtualKey == 0 && (modifiers & MODIFIER_KEY_BITS) == 0)
        return 0;
    if (!down && virtualKey != 0)
        FillKeyEvent(&events[n++], virtualKey, 0);
    for (size_t i = 0; i < sizeof(ModifierKeys) / sizeof(ModifierKeys[0]); i++) {
        if (modifiers & ModifierKeys[i].bit)
            FillKeyEvent(&events[n++], ModifierKeys[i].vk, down);
    }
    if (down && virtualKey != 0)
        FillKeyEvent(&events[n++], virtualKey, 1);
    Inject(n, events);
    return (int)n;
}

static void TapNumLock()
{
    SendKeyCombination(0, VK_NUMLOCK, 1);
    SendKeyCombination(0, VK_NUMLOCK, 0);
}

void NumLockGuard(int begin)
{
    if (begin) {
        if (!NumLockGuardIdle)
            return;
        NumLockWasOn = GetKeyState(VK_NUMLOCK) & 1;
        NumLockGuardIdle = 0;
        if (NumLockWasOn)
            TapNumLock();
    } else {
        if (NumLockWasOn && !NumLockGuardIdle)
            TapNumLock();
        NumLockGuardIdle = 1;
    }
}

static void FillMouseEvent(INPUT* in, DWORD flags, DWORD data)
{
    POINT cursor = { 0, 0 };
    GetCursorPos(&cursor);
    ZeroMemory(in, sizeof(*in));
    in->type = INPUT_MOUSE;
    in->mi.dx = cursor.x;       // ignored without a move flag
    in->mi.dy = cursor.y;
    in->mi.mouseData = data;
    in->mi.dwFlags = flags;
    in->mi.time = 0;
    in->mi.dwExtraInfo = 0;
}

void InjectWheel(int notches)
{
    INPUT in;
    FillMouseEvent(&in, MOUSEEVENTF_WHEEL, (DWORD)(notches * WHEEL_DELTA));
    Inject(1, &in);
}

void InjectMouseButton(int button, int down)
{
    static const struct { DWORD downFlag, upFlag, data; } Buttons[] = {
        { MOUSEEVENTF_LEFTDOWN,   MOUSEEVENTF_LEFTUP,   0 },
        { MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0 },
        { MOUSEEVENTF_RIGHTDOWN,  MOUSEEVENTF_RIGHTUP,  0 },
        { MOUSEEVENTF_XDOWN,      MOUSEEVENTF_XUP,      XBUTTON1 },
        { MOUSEEVENTF_XDOWN,      MOUSEEVENTF_XUP,      XBUTTON2 },
    };
    if (button < 0 || button >= (int)(sizeof(Buttons) / sizeof(Buttons[0])))
        return;
    INPUT in;
    FillMouseEvent(&in, down ? Buttons[button].downFlag : Buttons[button].upFlag,
                   Buttons[button].data);
    Inject(1, &in);
}
