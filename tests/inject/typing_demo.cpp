// KestrinTypingDemo.exe: the main road for people to watch.  A virtual
// KestrinMAX types "Hello World!" into Wine's notepad through the default
// record ("*") of a preference file written by the shared writer: the engine
// twin reads the controller, the stand-in helper selects the record, and the
// engine injects the keys.  It then reads notepad's text back, prints it, and
// writes a picture of the screen when KESTRIN_DEMO_SHOT names a .bmp file.
// Exit code 0 when notepad holds exactly what was typed.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "vcontroller.h"

namespace {

const uint16_t kType = 2;   // KestrinMAX, 13 buttons

struct Key {
    int         button;     // the control (60 + button), or -1 for the jog
    uint16_t    action;
    uint16_t    modifiers;
    uint8_t     key;
    // In units of 10 ms: the 5 in the row of button 10 is its 50 ms. The other rows have 0.
    uint16_t    interval;
    const char* says;
};

// The default record: one key per button, and the jog moving the cursor.
const Key DemoKeys[] = {
    { 0, ACTION_KEY, MODIFIER_SHIFT, 'H', 0, "Shift+H" },
    { 1, ACTION_KEY, 0, 'E', 0, "E" },
    { 2, ACTION_KEY, 0, 'L', 0, "L" },
    { 3, ACTION_KEY, 0, 'O', 0, "O" },
    { 4, ACTION_KEY, 0, VK_SPACE, 0, "Space" },
    { 5, ACTION_KEY, MODIFIER_SHIFT, 'W', 0, "Shift+W" },
    { 6, ACTION_KEY, 0, 'R', 0, "R" },
    { 7, ACTION_KEY, 0, 'D', 0, "D" },
    { 8, ACTION_KEY, MODIFIER_SHIFT, '1', 0, "Shift+1" },
    { 9, ACTION_KEY, 0, VK_RETURN, 0, "Return" },
    { 10, ACTION_KEY, 0, VK_OEM_PERIOD, 5, "'.' repeating every 50 ms while held" },
};

void Say(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    vfprintf(stdout, format, a);
    va_end(a);
    // Flushed on each call so that progress shows at once even when the output goes to a pipe or
    // file.
    fflush(stdout);
}

bool WriteDemoPreferences()
{
    if (!BuildPrefsPath())
        return false;
    // The saved file is made from the global record list, so whatever it held before is dropped
    // first.
    FreeAppRecordList();
    int index = AppendAppRecord();
    if (index < 0)
        return false;
    AppRecord& r = ProcessAppRecords.records[index];
    // Clears the controls that get no assignment below, and also leaves the terminator after the
    // "*" in program.
    memset(&r, 0, sizeof r);
    r.program[0] = L'*';
    r.nType = kType;
    for (const Key& k : DemoKeys) {
        // Buttons start at control 60, so button 4 fills controls[64].
        ControlRecord& c = r.controls[60 + k.button];
        c.ActionType = k.action;
        c.modifiers = k.modifiers;
        c.key = k.key;
        c.repeatCount = REPEAT_COUNT_NONE;
        c.repeatInterval = k.interval;
    }
    r.controls[CONTROL_JOG_BACK] = { ACTION_KEY, 0, VK_LEFT, REPEAT_COUNT_NONE, 0, 0, 0, {}, {} };
    r.controls[CONTROL_JOG_FORWARD] = { ACTION_KEY, 0, VK_RIGHT, REPEAT_COUNT_NONE, 0, 0, 0, {}, {} };
    int saved = SavePrefsFile(PrefsPath);
    FreeAppRecordList();
    return saved == 1;
}

HWND FindNotepadEdit(HWND notepad)
{
    // Looks only among notepad's direct children and gives NULL when there is no such control.
    return FindWindowExA(notepad, NULL, "Edit", NULL);
}

std::string EditText(HWND edit)
{
    char text[512] = "";
    DWORD_PTR got = 0;
    // The edit control belongs to another process, so the request has a limit of 3 seconds and
    // gives up on a hung window. The buffer starts empty, so a failed request reads as an empty
    // text; a long text is cut to 511 characters.
    SendMessageTimeoutA(edit, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 3000, &got);
    return text;
}

// Waits until notepad's text stops changing (the engine works on its own
// thread, a little behind the reports).
std::string SettledText(HWND edit)
{
    std::string last = EditText(edit);
    DWORD lastChange = GetTickCount(), start = GetTickCount();
    // Ends after 600 ms without a change, or after 5 seconds in all even if the text is still
    // changing. A last change seen at 400 ms ends the wait at about 1000 ms. The unsigned
    // differences stay right when the tick count wraps.
    while (GetTickCount() - start < 5000 && GetTickCount() - lastChange < 600) {
        Sleep(50);
        std::string now = EditText(edit);
        if (now != last) {
            last = now;
            lastChange = GetTickCount();
        }
    }
    return last;
}

// A picture of the whole screen as a 24-bit BMP file.
bool WriteScreenshot(const char* path)
{
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height means rows stored from the bottom up, the usual order in a BMP file, so
    // the bits can be written out unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = NULL;
    // The bitmap owns the memory behind bits, so the file must be written before DeleteObject.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        // BMP rows are padded to a multiple of 4 bytes: a width of 1366 needs 4098 bytes and takes
        // 4100.
        DWORD rowBytes = ((DWORD)width * 3 + 3) & ~3u;
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42;
        // The pixels follow the two headers directly, at 14 + 40 = 54.
        file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
        file.bfSize = file.bfOffBits + rowBytes * height;
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD put = 0;
            // The order is the file's layout, and the chain stops at the first write that fails.
            ok = WriteFile(f, &file, sizeof file, &put, NULL) &&
                 WriteFile(f, &info.bmiHeader, sizeof info.bmiHeader, &put, NULL) &&
                 WriteFile(f, bits, rowBytes * height, &put, NULL);
            CloseHandle(f);
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok;
}

}  // namespace

int main()
{
    InitPrivateMessageNumbers();
    Say("typing demo: writing the preference file (one default record \"*\" for the KestrinMAX)\n");
    if (!WriteDemoPreferences()) {
        Say("typing demo: the preference file could not be written\n");
        return 1;
    }

    ktest::ChildProcess notepad;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    if (!notepad.Start(std::string(windows) + "\\notepad.exe")) {
        Say("typing demo: notepad did not start\n");
        return 1;
    }
    HWND notepadWindow = ktest::WaitForWindow("Notepad", NULL, 20000, notepad.Id());
    HWND edit = notepadWindow ? FindNotepadEdit(notepadWindow) : NULL;
    if (!edit) {
        Say("typing demo: notepad's window did not appear\n");
        return 1;
    }
    Say("typing demo: notepad is running\n");

    ktest::StandInHelper helper;
    ktest::ChildProcess engine;
    if (!helper.Start() || !ktest::StartEngineTwin(engine)) {
        Say("typing demo: the stand-in helper or the engine twin did not start\n");
        return 1;
    }
    Say("typing demo: the engine twin and a stand-in helper are running\n");
    VirtualController* controller = CreateVirtualController(kType, "typing-demo-0001");
    if (!controller || !PlugVirtualController(controller, 1) ||
        !WaitVirtualControllerOpened(controller, 1, 10000)) {
        Say("typing demo: the engine did not open the virtual controller\n");
        return 1;
    }
    // Type in the high word, unit in the low one: 0x00020001.
    uint32_t key = ((uint32_t)kType << 16) | 1;
    // True once at least `lists` messages have named this device with the given selection, false
    // after 10 seconds. Messages already received count too, so the record is cleared before a new
    // selection is awaited.
    auto listed = [&](uint32_t selection, int lists) {
        return helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
            int n = 0;
            for (const ktest::RecordedMessage& r : m)
                if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == key && (r.wParam & 0xFFFF) == selection)
                    n++;
            return n >= lists;
        }, 10000);
    };
    // Before anything is selected, the engine lists the device with PREF_NONE.
    if (!listed(PREF_NONE, 1)) {
        Say("typing demo: the engine did not list the controller\n");
        return 1;
    }
    SendVirtualState(controller, 0, 0, 0);   // the first report is the baseline
    helper.Received().Clear();
    helper.SelectPreference(0, key);
    if (!listed(0, 2)) {
        Say("typing demo: the engine did not take the selection\n");
        return 1;
    }
    Say("typing demo: a virtual KestrinMAX is plugged in; the helper selected the default record\n");

    // Injected keys go to whichever window has the keyboard focus, so notepad must be in front
    // before the first press; the pause gives the switch time to happen.
    SetForegroundWindow(notepadWindow);
    SetFocus(edit);
    Sleep(300);

    // Button numbers, not characters: 2, 2 is the double L, 8 is Shift+1 for the exclamation mark
    // and 9 ends the line.
    const int text[] = { 0, 1, 2, 2, 3, 4, 5, 3, 6, 2, 7, 8, 9 };
    for (int button : text) {
        for (const Key& k : DemoKeys)
            if (k.button == button)
                Say("  button %2d -> %s\n", button, k.says);
        // One bit per button: button 5 sends 0x0020.
        SendVirtualState(controller, 0, 0, (uint16_t)(1u << button));
        Sleep(120);
        // The release makes the next press a new one; without it the second L of "Hello" would be
        // the same state sent twice.
        SendVirtualState(controller, 0, 0, 0);
        Sleep(120);
    }
    Say("  button 10 held for half a second -> '.' repeating\n");
    SendVirtualState(controller, 0, 0, 1u << 10);
    // At one dot every 50 ms this gives around ten. The exact number depends on timing, so the
    // check below accepts 5 to 15.
    Sleep(520);
    SendVirtualState(controller, 0, 0, 0);
    Sleep(200);
    Say("  jog 3 steps back -> Left three times, then button 4 -> Space\n");
    // The jog value is a position in one byte that wraps, so going back from the baseline 0 gives
    // 255, 254 and 253, one step per report.
    for (uint8_t jog = 255; jog >= 253; jog--) {
        SendVirtualState(controller, 0, jog, 0);
        Sleep(150);
    }
    // The jog stays at 253 in both reports, because another value would move the cursor again.
    SendVirtualState(controller, 0, 253, 1u << 4);
    Sleep(120);
    SendVirtualState(controller, 0, 253, 0);

    std::string typed = SettledText(edit);
    std::string shown;
    // Line ends are spelled out so that the text prints on one line.
    for (char c : typed) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    Say("typing demo: notepad now holds \"%s\"\n", shown.c_str());

    // "Hello World!", a new line, some dots, and a space three dots back.
    bool ok = typed.compare(0, 14, "Hello World!\r\n") == 0;
    size_t dots = 0;
    // The first line takes 12 characters plus "\r\n", so the dots start at 14. A shorter text
    // skips the loop and has already failed the comparison.
    for (size_t i = 14; i < typed.size(); i++)
        if (typed[i] == '.')
            dots++;
    // Starting at 14 passes over the space inside "Hello World!".
    size_t space = typed.find(' ', 14);
    // The space must have exactly three dots after it. With ten dots the size is 25 and the space
    // is at 21, a difference of 4. The npos test is needed because subtracting npos gives size +
    // 1, which could also be 4.
    ok = ok && dots >= 5 && dots <= 15 && space != std::string::npos && typed.size() - space == 4;
    Say("typing demo: %s\n", ok ? "every key arrived as the record says"
                                : "notepad does not hold what the controller typed");

    const char* shot = getenv("KESTRIN_DEMO_SHOT");
    // An empty variable counts as unset. A failed picture is reported but does not change the exit
    // code.
    if (shot && *shot)
        Say("typing demo: screen picture %s %s\n", shot, WriteScreenshot(shot) ? "written" : "could not be written");
    const char* hold = getenv("KESTRIN_DEMO_HOLD_MS");
    // Keeps the windows on screen for this many milliseconds before everything is closed.
    if (hold)
        Sleep((DWORD)atoi(hold));

    DestroyVirtualController(controller);
    ktest::StopEngine(engine);
    helper.Stop();
    // Killed rather than closed, since notepad would ask about saving the changed text.
    notepad.Kill();
    return ok ? 0 : 1;
}
