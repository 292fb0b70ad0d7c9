/*
 * Finds, clicks, reads and photographs the windows of a dialog that runs in another process.
 * Windows are found by polling an enumeration whose callback fills a struct or vector on the
 * caller's stack. Mouse clicks end in ClickTimesAt, which places the real pointer, sends the
 * buttons and lets Settle hold the caller back until the target thread has caught up. Texts and
 * selections come back through window messages; where a tab message needs a pointer, its memory is
 * first set up inside the other process. The remaining functions prepare or inspect what the
 * dialog works from, and no state is kept between calls.
 */
#include "applet_driver.h"

#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>
#include <stdio.h>

#include "devicetable.h"
#include "gdiplus_save.h"
#include "install.h"
#include "prefs.h"

namespace applet_driver {

const char* const DialogTitle = "Velmora Kestrin Device Configuration";

std::string ShippedApplet() { return ktest::BinFolder() + "\\VelmoraKestrin.cpl"; }

std::string ControlPanelPath()
{
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    return std::string(system) + "\\control.exe";
}

// The pointer rests in a corner where no window opens.  A Wine program tells
// the system where the X pointer is when it handles an X event of its window
// (the window appeared under the pointer), however late it comes to that,
// and the pointer jumps there, under a click meant for elsewhere.  Moves sent
// while a low-level mouse hook is in place (the key recorder's) leave the X
// pointer where it was: in the corner no window has it.
bool StartControlPanel(ktest::ChildProcess& control, const std::string& cpl)
{
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    return control.Start(ControlPanelPath(), "\"" + cpl + "\"");
}

static BOOL CALLBACK CollectDialog(HWND window, LPARAM param)
{
    char title[128];
    // The whole title has to match, case included. A title longer than the buffer arrives cut to
    // 127 characters, which is still longer than DialogTitle and so does not match.
    if (IsWindowVisible(window) && GetWindowTextA(window, title, sizeof title) && !strcmp(title, DialogTitle))
        ((std::vector<HWND>*)param)->push_back(window);
    // The enumeration goes on after a match, because callers count the dialogs to prove that there
    // is exactly one.
    return TRUE;
}

std::vector<HWND> DialogWindows()
{
    std::vector<HWND> found;
    EnumWindows(CollectDialog, (LPARAM)&found);
    return found;
}

HWND WaitForDialog(DWORD processId, DWORD timeoutMs)
{
    HWND dialog = nullptr;
    ktest::WaitUntil([&] {
        for (HWND w : DialogWindows()) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            // A processId of 0 accepts the dialog of any process; otherwise a dialog left by
            // another control.exe is passed over.
            if (!processId || owner == processId) {
                dialog = w;
                return true;
            }
        }
        return false;
    }, timeoutMs, 50);
    return dialog;
}

// A mouse event at that point of the screen, with the buttons of flags.
static INPUT PointerAt(int x, int y, DWORD flags)
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    INPUT event = {};
    event.type = INPUT_MOUSE;
    // Absolute mouse moves use 0 to 65535 across the primary screen, and w / 2 rounds to the
    // nearest step. With w = 1024, x = 512 gives 33554432 / 1023 = 32800, which maps back to pixel
    // 512; x = 1023 gives 65535, the far edge.
    event.mi.dx = (x * 65535 + w / 2) / (w - 1);
    event.mi.dy = (y * 65535 + h / 2) / (h - 1);
    event.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    return event;
}

// The pointer is moved first, as a hand moves it, and sent again until it
// stays, since a late report of the X pointer (see StartControlPanel) can
// move it back.  The press and the release carry the point too, so that a
// move back after the check is undone again before them.  The clicks count
// once the window's thread has handled them.
static bool ClickTimesAt(HWND top, int x, int y, int clicks)
{
    // Brings the window to the front first, since the click goes to whatever window lies under the
    // point.
    SetForegroundWindow(top);
    INPUT move = PointerAt(x, y, 0);
    bool there = false;
    for (int attempt = 0; attempt < 10 && !there; ++attempt) {
        // A move that could not be inserted ends the attempt at once; only a pointer that fails to
        // stay is worth another of the ten tries, each waiting up to 500 ms.
        if (SendInput(1, &move, sizeof(INPUT)) != 1)
            return false;
        there = ktest::WaitUntil([&] {
            POINT at;
            return GetCursorPos(&at) && at.x == x && at.y == y;
        }, 500);
    }
    if (!there)
        return false;
    INPUT press[4];
    UINT count = 0;
    // The bound of 2 matches press[4]: each click takes two entries, a press and a release.
    for (int i = 0; i < clicks && i < 2; ++i) {
        press[count++] = PointerAt(x, y, MOUSEEVENTF_LEFTDOWN);
        press[count++] = PointerAt(x, y, MOUSEEVENTF_LEFTUP);
    }
    // One SendInput call keeps other input from getting between the events. Settle runs only when
    // all of them were inserted.
    return SendInput(count, press, sizeof(INPUT)) == count && Settle(top);
}

bool ClickAt(HWND top, int x, int y)
{
    return ClickTimesAt(top, x, y, 1);
}

bool DoubleClickAt(HWND top, int x, int y)
{
    return ClickTimesAt(top, x, y, 2);
}

// A corner of the window is painted again only once its thread has taken
// every input and posted message waiting for it; a window hidden or gone
// has nothing left to paint.
bool Settle(HWND window, DWORD timeoutMs)
{
    RECT corner = {0, 0, 1, 1};
    // Without this the update region could be empty already, and the wait below would end before
    // the thread had handled anything.
    InvalidateRect(window, &corner, FALSE);
    return ktest::WaitUntil([&] { return !IsWindowVisible(window) || !GetUpdateRect(window, nullptr, FALSE); },
                            timeoutMs);
}

bool ClickWindow(HWND window)
{
    RECT box;
    // A null window fails here, so ClickDialogItem with an id the dialog lacks returns false and
    // clicks nothing.
    if (!window || !GetWindowRect(window, &box))
        return false;
    // GetWindowRect gives screen coordinates, as ClickAt wants them: a box from 100 to 180 across
    // and 40 to 64 down is clicked at 140, 52. The root window is passed because only a top-level
    // window can be brought to the front.
    return ClickAt(GetAncestor(window, GA_ROOT), (box.left + box.right) / 2, (box.top + box.bottom) / 2);
}

bool TypeText(const wchar_t* text)
{
    for (const wchar_t* c = text; *c; c++) {
        INPUT key[2] = {};
        key[0].type = key[1].type = INPUT_KEYBOARD;
        // With KEYEVENTF_UNICODE the scan code field carries a UTF-16 unit, so the text does not
        // depend on the keyboard layout. A character outside the basic plane goes out as its two
        // surrogates, one after the other.
        key[0].ki.wScan = key[1].ki.wScan = *c;
        key[0].ki.dwFlags = KEYEVENTF_UNICODE;
        key[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        if (SendInput(2, key, sizeof(INPUT)) != 2)
            return false;
    }
    // True means that the keys were queued, not that the window has handled them.
    return true;
}

static int ListSelection(HWND combo)
{
    // Starts as -1, which is also what CB_GETCURSEL answers when nothing is selected.
    DWORD_PTR selection = (DWORD_PTR)-1;
    SendMessageTimeoutW(combo, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
    return (int)selection;
}

static bool ListDropped(HWND combo)
{
    DWORD_PTR dropped = 0;
    SendMessageTimeoutW(combo, CB_GETDROPPEDSTATE, 0, 0, SMTO_ABORTIFHUNG, 5000, &dropped);
    return dropped != 0;
}

bool ChooseInList(HWND combo, int position)
{
    // The click gives the list the focus and opens it; F4 closes it again, so
    // that the open list, which follows the mouse, cannot move the selection
    // while the keys walk (seen on a loaded machine).
    if (!ClickWindow(combo) || !ktest::WaitUntil([&] { return ListDropped(combo); }, 5000)
        || !PressKey(VK_F4) || !ktest::WaitUntil([&] { return !ListDropped(combo); }, 5000))
        return false;
    // If the list steps over position 2, walking from 0 to 3 takes two keys, 0 to 1 to 3. Asking
    // for 2 itself would swing between 1 and 3 until the 64 steps are used up, and the comparison
    // after the loop then gives false.
    for (int steps = 0; ListSelection(combo) != position && steps < 64; steps++) {
        int before = ListSelection(combo);
        // With nothing selected, before is -1 and the walk starts downwards. Each key waits for
        // its effect, so that no second key is sent on the strength of an old position; a key that
        // moves nothing fails after 5 s.
        if (!PressKey(before < position ? VK_DOWN : VK_UP)
            || !ktest::WaitUntil([&] { return ListSelection(combo) != before; }, 5000))
            return false;
    }
    return ListSelection(combo) == position;
}

int ListPositionOf(HWND combo, const wchar_t* text)
{
    int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        WCHAR item[64] = {};
        // The length leaves out the terminator, so at most 63 characters fit. A longer item stays
        // empty in the buffer and is not found by its text. The system copies combo box texts
        // between processes, so a local buffer will do here, unlike in TabLabels.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 64)
            SendMessageW(combo, CB_GETLBTEXT, i, (LPARAM)item);
        if (!lstrcmpW(item, text))
            return i;
    }
    return -1;
}

// Carries the question into the EnumChildWindows callback and the answer out. It can live on the
// stack because the enumeration is over when the call returns.
struct PageWith {
    HWND dialog;
    int id;
    HWND found;
};

static BOOL CALLBACK FindPageWith(HWND window, LPARAM param)
{
    PageWith* s = (PageWith*)param;
    // EnumChildWindows also visits grandchildren, so the parent is compared to leave out panels
    // nested inside a page. A page that holds the control but is hidden does not count.
    if (GetAncestor(window, GA_PARENT) == s->dialog && IsWindowVisible(window) && GetDlgItem(window, s->id)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND VisiblePageWith(HWND dialog, int id)
{
    PageWith search = {dialog, id, nullptr};
    EnumChildWindows(dialog, FindPageWith, (LPARAM)&search);
    return search.found;
}

bool ClickDialogItem(HWND dialog, int id)
{
    return ClickWindow(GetDlgItem(dialog, id));
}

std::wstring WindowText(HWND window)
{
    WCHAR text[256] = L"";
    DWORD_PTR got = 0;
    // Sent as a message because GetWindowText does not fetch the text of a control in another
    // process. At most 255 characters come back, and a window that gives no answer yields an empty
    // string.
    SendMessageTimeoutW(window, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &got);
    return text;
}

// TCM_GETITEMW carries pointers: they must point into the tab control's own
// process.
std::vector<std::wstring> TabLabels(HWND tabs)
{
    std::vector<std::wstring> labels;
    DWORD pid = 0;
    GetWindowThreadProcessId(tabs, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return labels;
    const SIZE_T textBytes = 64 * sizeof(WCHAR);
    // One block holds the TCITEMW and, right behind it, room for 64 characters, so a single
    // allocation and a single free cover both.
    BYTE* remote = (BYTE*)VirtualAllocEx(process, nullptr, sizeof(TCITEMW) + textBytes, MEM_COMMIT, PAGE_READWRITE);
    int count = (int)SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
    for (int i = 0; remote && i < count; i++) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        // An address in the tab control's process: this program cannot dereference it, only copy
        // from it with ReadProcessMemory.
        item.pszText = (LPWSTR)(remote + sizeof(TCITEMW));
        item.cchTextMax = 64;
        WCHAR text[64] = L"";
        SIZE_T moved = 0;
        WriteProcessMemory(process, remote, &item, sizeof item, &moved);
        // Writes zeros over the label of the tab before, so that nothing of it can be read back
        // for this one.
        WriteProcessMemory(process, remote + sizeof(TCITEMW), text, textBytes, &moved);
        SendMessageW(tabs, TCM_GETITEMW, i, (LPARAM)remote);
        ReadProcessMemory(process, remote + sizeof(TCITEMW), text, textBytes, &moved);
        text[63] = 0;
        labels.push_back(text);
    }
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return labels;
}

bool ClickTab(HWND tabs, int index)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(tabs, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return false;
    RECT* remote = (RECT*)VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
    RECT item = {};
    SIZE_T moved = 0;
    // An index without a tab makes the message return 0, and the function then returns false
    // without a click.
    bool got = remote && SendMessageW(tabs, TCM_GETITEMRECT, index, (LPARAM)remote)
            && ReadProcessMemory(process, remote, &item, sizeof item, &moved);
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    if (!got)
        return false;
    POINT middle = { (item.left + item.right) / 2, (item.top + item.bottom) / 2 };
    // The tab rectangle is relative to the tab control, while ClickAt takes screen points.
    ClientToScreen(tabs, &middle);
    return ClickAt(GetAncestor(tabs, GA_ROOT), middle.x, middle.y);
}

int SelectedTab(HWND tabs)
{
    return (int)SendMessageW(tabs, TCM_GETCURSEL, 0, 0);
}

struct ChildDialogSearch {
    HWND parent;
    std::vector<HWND> found;
};

// Only the parent's own child dialogs: the panels inside a page are not the
// dialog's pages.
static BOOL CALLBACK CollectChildDialog(HWND window, LPARAM param)
{
    ChildDialogSearch* search = (ChildDialogSearch*)param;
    WCHAR name[16];
    if (GetAncestor(window, GA_PARENT) == search->parent && GetClassNameW(window, name, 16)
        && !lstrcmpW(name, L"#32770") && IsWindowVisible(window))
        search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleChildDialogs(HWND parent)
{
    ChildDialogSearch search = {parent, {}};
    EnumChildWindows(parent, CollectChildDialog, (LPARAM)&search);
    return search.found;
}

std::vector<std::wstring> VisiblePages(HWND dialog)
{
    std::vector<std::wstring> pages;
    // The texts come in the order of the window enumeration, which need not be that of the tabs.
    // With one page shown the result has one entry.
    for (HWND page : VisibleChildDialogs(dialog))
        pages.push_back(WindowText(page));
    return pages;
}

struct ModalSearch {
    DWORD processId;
    const wchar_t* caption;
    HWND found;
};

static BOOL CALLBACK FindModal(HWND window, LPARAM param)
{
    ModalSearch* s = (ModalSearch*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    WCHAR text[256];
    // The process is compared first, so titles are fetched only from windows of the process asked
    // for.
    if (pid == s->processId && IsWindowVisible(window) && GetWindowTextW(window, text, 256)
        && !wcscmp(text, s->caption)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForModal(DWORD processId, const wchar_t* caption, DWORD timeoutMs)
{
    ModalSearch s = { processId, caption, nullptr };
    ktest::WaitUntil([&] {
        s.found = nullptr;
        EnumWindows(FindModal, (LPARAM)&s);
        return s.found != nullptr;
    }, timeoutMs, 20);
    return s.found;
}

bool SetFileDialogName(HWND fileDialog, const std::wstring& path)
{
    // The name field is a combo box with id cmb13 in some file dialogs and a plain edit control,
    // edt1, in others.
    HWND name = GetDlgItem(fileDialog, cmb13);
    if (!name)
        name = GetDlgItem(fileDialog, edt1);
    DWORD_PTR done = 0;
    return name && SendMessageTimeoutW(name, WM_SETTEXT, 0, (LPARAM)path.c_str(), SMTO_ABORTIFHUNG, 5000, &done);
}

bool ChooseInFileDialog(HWND fileDialog, const std::wstring& path)
{
    // OK is posted, not sent, because handling it may open a further message box and a send would
    // wait for that. True therefore says only that the press was queued.
    return SetFileDialogName(fileDialog, path)
        && PostMessageW(fileDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(fileDialog, IDOK));
}

HWND WaitForOpenMenu(DWORD processId, DWORD timeoutMs)
{
    HWND menu = nullptr;
    ktest::WaitUntil([&] {
        menu = ktest::WaitForWindow("#32768", nullptr, 10, processId);
        return menu && IsWindowVisible(menu);
    }, timeoutMs);
    // Visibility is asked again because the menu may have closed since the last poll.
    return menu && IsWindowVisible(menu) ? menu : nullptr;
}

bool QuitDialog(HWND dialog, HWND openWindow, DWORD* elapsedMs)
{
    DWORD start = GetTickCount();
    DWORD_PTR reply = 0;
    // A sent WM_QUIT reaches the window procedure instead of ending the message loop as a posted
    // one does. Its outcome is not used: what counts is whether the windows are gone.
    SendMessageTimeoutW(dialog, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply);
    bool gone = ktest::WaitUntil([&] { return !IsWindow(dialog) && !(openWindow && IsWindow(openWindow)); }, 5000);
    *elapsedMs = GetTickCount() - start;
    return gone;
}

void WriteDeviceSlot(uint16_t nType, uint16_t unit)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DeviceSlot slot = {};
    slot.nDeviceNumber = unit;
    slot.nType = nType;
    slot.selection = PREF_NONE;
    // Type 1 has indexes 2 and 3 for units 1 and 2, type 2 has 4 and 5. Unit must be 1 or 2, since
    // unit 3 of type 1 would land on index 4, the first of type 2.
    int index = 2 * nType + unit - 1;
    char name[32], path[160];
    snprintf(name, sizeof name, "Device %d Data", index);
    RegSetValueExA(key, name, 0, REG_BINARY, (const BYTE*)&slot, sizeof slot);
    snprintf(name, sizeof name, "Device %d Path", index);
    // The type and unit keep the paths apart: type 2, unit 1 gives pid_0102 and test1.
    snprintf(path, sizeof path, "\\\\?\\hid#vid_1d5a&pid_%04x#test%d#{4d1e55b2-f16f-11cf-88cb-001111000030}",
             0x100 + nType, unit);
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)path, (DWORD)strlen(path) + 1);
    RegCloseKey(key);
}

void ClearDeviceTable()
{
    ktest::DeleteMachineKey("Software\\Velmora Design\\Device Table");
}

std::wstring PrefsFilePath()
{
    WCHAR folder[MAX_PATH];
    GetMakerDataFolder(folder, MAX_PATH);
    // Creates the folder as well, so that WriteAll can put a file there before the applet has ever
    // run.
    CreateDirectoryChain(folder);
    return std::wstring(folder) + L"\\VLQKestrin.pref";
}

std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    // Sharing everything lets the file be read while another program has it open, unless that
    // program itself denies reading. A file that cannot be opened gives the same empty result as
    // an empty one.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    if (!bytes.empty())
        ReadFile(f, bytes.data(), (DWORD)bytes.size(), &got, nullptr);
    // Cuts the buffer to what was really read, so a failed read leaves it empty and not full of
    // zeros.
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

bool WriteAll(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // An empty vector skips the write, and put stays 0 and equals the size, so making an empty
    // file counts as success.
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HBITMAP CaptureScreenArea(int x, int y, int width, int height)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made to match the screen, not dc: a new memory DC holds a monochrome bitmap, and a bitmap
    // made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, width, height, screen, x, y, SRCCOPY);
    // The bitmap has to leave the DC before the caller can use or delete it.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

bool SaveScreenshot(HWND window, const std::string& name)
{
    RECT box;
    // The pixels come from the screen, so anything lying over the window is in the picture too.
    return GetWindowRect(window, &box) && SaveScreenArea(box, name);
}

bool SaveScreenArea(const RECT& box, const std::string& name)
{
    HBITMAP bitmap = CaptureScreenArea(box.left, box.top, box.right - box.left, box.bottom - box.top);
    std::string folder = ktest::ProgramFolder() + "\\..\\applet-screens";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string path = folder + "\\" + name + ".png";
    std::wstring wide(path.begin(), path.end());
    int status = SaveBitmapThroughGdiplus(bitmap, wide.c_str(), &GdiplusPngEncoder);
    DeleteObject(bitmap);
    return status == 0;
}

std::wstring ResourceString(UINT id)
{
    std::string path = ktest::BinFolder() + "\\VelmoraKestrinResources.dll";
    // Loaded as data only: its strings can be read, but none of its code runs.
    HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    WCHAR text[256] = L"";
    if (library) {
        LoadStringW(library, id, text, 256);
        FreeLibrary(library);
    }
    return text;
}

}  // namespace applet_driver
