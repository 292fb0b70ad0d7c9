/*
 * Drives the helper and the engine as real processes from a test folder and judges them by what a
 * user would see: the pixels of the tray icon, the open menu, the keys that come out. StartAll
 * copies and starts the programs, Plug adds virtual controllers, and the tap and menu methods then
 * act and wait for the effect. Evidence comes from two sides, the screen (window searches and
 * captures) and the tray log that the helper writes. Waits on the log take a start position, read
 * before the action, so that older lines don't satisfy them. TearDown undoes it all, controllers
 * first.
 */
#include "tray_fixture.h"

#include <commctrl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "helper.h"
#include "kestrin_types.h"
#include "messages.h"
#include "reader_fence.h"

namespace tray_test {

using helper_test::TestBinFolder;
using helper_test::TwinFolder;
using helper_test::WaitUntil;

// ---- Wine's notification area ----

namespace {

BOOL CALLBACK CollectIconWindow(HWND window, LPARAM context)
{
    // EnumChildWindows also visits nested children, so the class name alone decides what counts;
    // hidden icon windows are left out.
    WCHAR className[64];
    if (GetClassNameW(window, className, 64) && lstrcmpW(className, L"__winex11_tray_icon") == 0 &&
        IsWindowVisible(window))
        ((std::vector<HWND>*)context)->push_back(window);
    // TRUE keeps the enumeration going, so that a second icon is found too and WaitTrayShows can
    // tell one icon from several.
    return TRUE;
}

// Packed pixels without row padding: bgr holds exactly width * height * 3 bytes, so two captures
// of the same size can be compared byte by byte. At checks no range; x and y must lie inside.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;   // top row first, 3 bytes a pixel
    const uint8_t* At(int x, int y) const { return &bgr[(size_t)(y * width + x) * 3]; }
};

// The bits of a 24-bit top-down DIB section selected into a memory DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint8_t* bits = nullptr;
    int width = 0, height = 0, stride = 0;

    Canvas(int w, int h) : width(w), height(h)
    {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        // A negative height makes the rows run from the top down, which is the order Take copies
        // them in.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
        ReleaseDC(nullptr, screen);
        previous = SelectObject(dc, bitmap);
        // DIB rows are padded to a multiple of 4 bytes: a width of 17 needs 51 bytes and takes 52,
        // a width of 20 needs 60 and takes 60.
        stride = (w * 3 + 3) & ~3;
    }
    ~Canvas()
    {
        // A bitmap can't be deleted while it is selected into a DC, so the previous one goes back
        // in first.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Pixels Take() const
    {
        // GDI may still hold drawing calls in a batch; without the flush the bits read below could
        // lack the last of them.
        GdiFlush();
        Pixels p;
        p.width = width;
        p.height = height;
        p.bgr.resize((size_t)width * height * 3);
        // Copied row by row, because the source steps by stride and the target by width * 3; this
        // drops the padding.
        for (int y = 0; y < height; y++)
            memcpy(&p.bgr[(size_t)y * width * 3], bits + (size_t)y * stride, (size_t)width * 3);
        return p;
    }
};

// Copies what the screen shows inside box (screen coordinates), not a window's own content:
// whatever lies over the window is captured with it.
Pixels CaptureScreenRect(const RECT& box)
{
    Canvas canvas(box.right - box.left, box.bottom - box.top);
    HDC screen = GetDC(nullptr);
    BitBlt(canvas.dc, 0, 0, canvas.width, canvas.height, screen, box.left, box.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    return canvas.Take();
}

}  // namespace

// Empty both when there is no standalone tray window and when it holds no visible icon.
std::vector<HWND> TrayIconWindows()
{
    std::vector<HWND> windows;
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (tray != nullptr)
        EnumChildWindows(tray, CollectIconWindow, (LPARAM)&windows);
    return windows;
}

// Finds the icon by trial: draws each tray icon of the helper program at every possible place on
// the background colour and keeps the one that differs least from the screen. It returns 0 when
// the window is smaller than 16 x 16 or the helper file can't be loaded, and then leaves *distance
// unset. Otherwise some icon wins however poor the match, so the distance tells how good it is.
UINT IconShownIn(HWND iconWindow, const std::wstring& helperPath, double* distance)
{
    RECT box;
    if (!GetWindowRect(iconWindow, &box) || box.right - box.left < 16 || box.bottom - box.top < 16)
        return 0;
    Pixels shown = CaptureScreenRect(box);
    // Loaded as data only: the icons can be read while none of the helper's code runs in the test.
    HMODULE helper = LoadLibraryExW(helperPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (helper == nullptr)
        return 0;
    // The background is what the corner shows: the icons leave it free.
    const uint8_t* corner = shown.At(0, 0);
    // The pixels are stored blue first while RGB takes red first, hence the reversed indexes.
    COLORREF background = RGB(corner[2], corner[1], corner[0]);

    UINT best = 0;
    double bestDistance = 1e9;
    // Relies on the tray icon ids being consecutive, with these two as the first and the last; an
    // id without an icon is skipped.
    for (UINT id = IDI_TRAY_ONE_CONTROLLER; id <= IDI_TRAY_ENGINE_UNCONFIRMED; id++) {
        HICON icon = (HICON)LoadImageW(helper, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
        if (icon == nullptr)
            continue;
        // Wherever the tray puts it inside its window.
        for (int dy = 0; dy + 16 <= shown.height; dy++) {
            // A window of 20 x 20 gives offsets 0 to 4 each way, so 25 places for each icon; one
            // of 16 x 16 gives a single place.
            for (int dx = 0; dx + 16 <= shown.width; dx++) {
                Canvas canvas(shown.width, shown.height);
                HBRUSH brush = CreateSolidBrush(background);
                RECT all = { 0, 0, shown.width, shown.height };
                FillRect(canvas.dc, &all, brush);
                DeleteObject(brush);
                DrawIconEx(canvas.dc, dx, dy, icon, 16, 16, 0, nullptr, DI_NORMAL);
                Pixels drawn = canvas.Take();
                double sum = 0;
                // The difference is summed over every colour byte of the window, background
                // included. The mean is 0 for an exact match and at most 255.
                for (size_t i = 0; i < drawn.bgr.size(); i++)
                    sum += abs((int)drawn.bgr[i] - (int)shown.bgr[i]);
                double mean = sum / drawn.bgr.size();
                // Strictly less, so on a tie the lower id and the earlier place stay.
                if (mean < bestDistance) {
                    bestDistance = mean;
                    best = id;
                }
            }
        }
        DestroyIcon(icon);
    }
    FreeLibrary(helper);
    if (distance != nullptr)
        *distance = bestDistance;
    return best;
}

// Clicks with real input at the middle of the window. The button events carry no position and act
// where the cursor is, so the cursor has to be moved first; it stays there afterwards.
void ClickWindow(HWND window, bool right)
{
    RECT box;
    GetWindowRect(window, &box);
    SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
}

HWND VisibleBalloon()
{
    HWND window = nullptr;
    // Each search continues behind the window found last, so that hidden tooltips and those
    // without the balloon style are passed over.
    while ((window = FindWindowExW(nullptr, window, L"tooltips_class32", nullptr)) != nullptr)
        if (IsWindowVisible(window) && (GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON))
            return window;
    return nullptr;
}

// ---- the screen ----

bool SaveScreenBmp(const std::wstring& path)
{
    RECT screen = { 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
    Pixels shot = CaptureScreenRect(screen);
    const int stride = (shot.width * 3 + 3) & ~3;
    BITMAPFILEHEADER header = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = shot.width;
    info.biHeight = shot.height;   // bottom-up, as viewers expect
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = (DWORD)(stride * shot.height);
    header.bfType = 0x4D42;
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = header.bfOffBits + info.biSizeImage;

    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr)
        return false;
    bool ok = fwrite(&header, sizeof header, 1, file) == 1 && fwrite(&info, sizeof info, 1, file) == 1;
    // Starts zeroed and is reused: only the first width * 3 bytes are overwritten, so the padding
    // at the end of each row stays zero.
    std::vector<uint8_t> row(stride, 0);
    for (int y = shot.height - 1; ok && y >= 0; y--) {
        memcpy(row.data(), shot.At(0, y), (size_t)shot.width * 3);
        ok = fwrite(row.data(), stride, 1, file) == 1;
    }
    // fclose stands first so that the file is closed even after a failed write; its own result
    // counts because buffered data may reach the disk only then.
    return fclose(file) == 0 && ok;
}

std::wstring ArtifactFolder()
{
    std::wstring testbin = TestBinFolder();
    // A sibling of the test program's folder: ...\testbin gives ...\artifacts. When the folder
    // exists already, the creation fails and changes nothing.
    std::wstring folder = testbin.substr(0, testbin.find_last_of(L'\\')) + L"\\artifacts";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// ---- the fixture ----

TrayFixture::TrayFixture() : folder(L"Kestrin Tray Test")
{
    resourceLibrary_ = TestBinFolder() + L"\\VelmoraKestrinResources.dll";
    log.SetPath(folder.File(L"tray log.txt"));
}

// Also runs after a start that failed halfway, so each step copes with what was never started:
// helperWindow may still be null. Kill comes after the orderly stop, for a helper that didn't exit
// within its 10 seconds.
void TrayFixture::TearDown()
{
    for (VirtualController* controller : controllers)
        DestroyVirtualController(controller);
    controllers.clear();
    plugged_.clear();
    // The way the setup utility stops the helper: it stops the engine too.
    if (helperWindow != nullptr && IsWindow(helperWindow)) {
        DWORD_PTR reply = 0;
        SendMessageTimeoutW(helperWindow, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply);
        helper.WaitExit(10000);
    }
    helper.Kill();
    recorder.Stop();
    // TestFolder ends whatever still runs from the folder (the engine).
}

void TrayFixture::WriteRecords(const std::vector<helper_test::RecordSpec>& records)
{
    ASSERT_TRUE(helper_test::WritePrefs(records)) << "the preference file could not be written";
}

void TrayFixture::StartHelper()
{
    helper_test::InitMessages();
    ASSERT_TRUE(folder.Copy(TestBinFolder() + L"\\tray-twin\\KestrinHelper.exe", L"KestrinHelper.exe"));
    ASSERT_TRUE(folder.Copy(TwinFolder() + L"\\KestrinEngine.exe", L"KestrinEngine.exe"));
    ASSERT_TRUE(folder.Copy(resourceLibrary_, L"VelmoraKestrinResources.dll"));
    // The helper inherits the variable that names its tray log.
    SetEnvironmentVariableW(L"KESTRIN_TRAY_LOG", log.Path().c_str());
    ASSERT_TRUE(helper.Start(L"\"" + HelperPath() + L"\"", folder.Path()));
    // The child took its copy of the environment at its start; clearing the variable keeps it from
    // processes that the test starts later.
    SetEnvironmentVariableW(L"KESTRIN_TRAY_LOG", nullptr);
    helperWindow = helper_test::WaitForWindow(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper", 15000);
    ASSERT_NE(nullptr, helperWindow) << "the helper made no window";
}

void TrayFixture::StartAll(bool withRecorder, bool iconShown)
{
    if (withRecorder) {
        ASSERT_TRUE(recorder.Start()) << "the key recorder did not start";
    }
    // A failed ASSERT leaves only the function it stands in, so without this wrapper StartAll
    // would go on without a helper.
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    // The helper starts the engine at its second tick.
    ASSERT_NE(nullptr, helper_test::WaitForWindow(L"VLQ Kestrin Engine", L"VLQ Kestrin Engine", 20000))
        << "the helper did not start the engine" << log.Dump();
    // An engine without controllers reports nothing until it is asked: the
    // reload asks it, and its answer confirms it.
    ASSERT_NE(-1, Reload()) << log.Dump();
    if (!iconShown)
        return;
    // Searches the log from its beginning, since the icon may have been logged before this line is
    // reached.
    TrayEvent confirmed = WaitForIcon(IDI_TRAY_NO_CONTROLLER, 0, 20000);
    ASSERT_FALSE(confirmed.kind.empty()) << "the engine never answered" << log.Dump();
}

// Sent rather than posted, so it returns only once the helper has handled the reload. The result
// is the helper's own reply, or -2 when the message failed or timed out.
LRESULT TrayFixture::Reload()
{
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutW(helperWindow, UM_PREFS_CHANGED, 0, 0, SMTO_ABORTIFHUNG, 15000, &reply))
        return -2;
    return (LRESULT)reply;
}

VirtualController* TrayFixture::Plug(uint16_t nType, const char* identity)
{
    VirtualController* controller = CreateVirtualController(nType, identity);
    EXPECT_NE(nullptr, controller);
    if (controller == nullptr)
        return nullptr;
    // Listed before the checks below, so that TearDown destroys the controller even if the engine
    // never opens it.
    controllers.push_back(controller);
    // The engine gives a controller the first unit of its type that is free.
    uint16_t unit = 1;
    for (const PluggedState& other : plugged_)
        if (SdkKeyType(other.sdkKey) == nType && SdkKeyUnit(other.sdkKey) >= unit)
            unit = (uint16_t)(SdkKeyUnit(other.sdkKey) + 1);
    // The button state starts at 0, in step with the all-zero report sent below.
    plugged_.push_back({ controller, MakeSdkDeviceKey(nType, unit), 0 });
    EXPECT_EQ(1, PlugVirtualController(controller, 1));
    EXPECT_EQ(1, WaitVirtualControllerOpened(controller, 1, 10000)) << "the engine did not open " << identity;
    // The first report is the reader's baseline.
    SendVirtualState(controller, 0, 0, 0);
    return controller;
}

// Forgets the state only: the controller stays in controllers and is destroyed by TearDown.
// Tapping it after this fails in StateOf.
void TrayFixture::Unplug(VirtualController* controller)
{
    UnplugVirtualController(controller);
    for (size_t i = 0; i < plugged_.size(); i++)
        if (plugged_[i].controller == controller) {
            plugged_.erase(plugged_.begin() + (long)i);
            break;
        }
}

// The pointer goes into the plugged_ vector, so a later Plug or Unplug may make it invalid; don't
// keep it across either.
TrayFixture::PluggedState* TrayFixture::StateOf(VirtualController* controller)
{
    for (PluggedState& state : plugged_)
        if (state.controller == controller)
            return &state;
    ADD_FAILURE() << "not a plugged controller of this test";
    return nullptr;
}

TrayEvent TrayFixture::WaitForIcon(UINT icon, size_t from, DWORD timeoutMs)
{
    return log.WaitForEvent("icon", from, [&](const TrayEvent& e) { return e.Number("icon") == icon; },
                            timeoutMs);
}

// Judges by the screen, where WaitForIcon judges by the log. Exactly one icon window must be
// there, and the best match must be the wanted id.
bool TrayFixture::WaitTrayShows(UINT icon, DWORD timeoutMs)
{
    std::string seen;
    bool shown = WaitUntil([&] {
        std::vector<HWND> icons = TrayIconWindows();
        if (icons.size() != 1) {
            // Keeps the latest look, so that the failure message can say what was there instead.
            seen = std::to_string(icons.size()) + " icon windows";
            return false;
        }
        double distance = 0;
        UINT id = IconShownIn(icons[0], HelperPath(), &distance);
        seen = "icon " + std::to_string(id) + " at distance " + std::to_string(distance);
        return id == icon;
    }, timeoutMs);
    if (!shown) {
        std::wstring shot = ArtifactFolder() + L"\\tray-icon-failure.bmp";
        SaveScreenBmp(shot);
        ADD_FAILURE() << "the tray shows " << seen << ", not icon " << icon << " (screen saved as tray-icon-failure.bmp)";
    }
    return shown;
}

OpenedMenu TrayFixture::OpenMenuByClick()
{
    std::vector<HWND> icons = TrayIconWindows();
    EXPECT_EQ(1u, icons.size()) << "the tray shows no icon of the helper";
    if (icons.empty())
        return OpenedMenu();
    // Read before the click; taken afterwards, it could already lie behind the menu's log line and
    // the wait would miss it.
    size_t from = log.Size();
    ClickWindow(icons[0], true);
    return WaitMenuOpened(from);
}

OpenedMenu TrayFixture::OpenMenuByMessage()
{
    // Bypasses the tray and the mouse: the helper gets the callback message of a right button
    // release directly. It is posted, so this thread isn't held while the menu is open.
    size_t from = log.Size();
    PostMessageW(helperWindow, UM_TRAY_CALLBACK, 0, WM_RBUTTONUP);
    return WaitMenuOpened(from);
}

OpenedMenu TrayFixture::WaitMenuOpened(size_t from)
{
    // Needs both signs: a visible menu window of the helper's process (#32768 is the system's menu
    // class) and a logged menu at or after from. The window shows that keys can reach the menu,
    // the log tells its items.
    bool shown = WaitUntil([&] {
        HWND menu = FindWindowW(L"#32768", nullptr);
        DWORD owner = 0;
        if (menu != nullptr)
            GetWindowThreadProcessId(menu, &owner);
        return menu != nullptr && IsWindowVisible(menu) && owner == helper.Id() && !log.Menus(from).empty();
    }, 10000);
    EXPECT_TRUE(shown) << "no menu of the helper appeared" << log.Dump(from);
    std::vector<OpenedMenu> menus = log.Menus(from);
    return menus.empty() ? OpenedMenu() : menus.back();
}

// Looks at menu windows of any process, not just the helper's.
bool TrayFixture::WaitMenuClosed(DWORD timeoutMs)
{
    return WaitUntil([&] {
        HWND menu = FindWindowW(L"#32768", nullptr);
        return menu == nullptr || !IsWindowVisible(menu);
    }, timeoutMs);
}

void TrayFixture::ChooseWithKeys(const OpenedMenu& menu, const std::string& text)
{
    // The first Down highlights the first item; Down passes over separators
    // only.
    int downs = 0;
    bool found = false;
    // Counts the Down presses needed: for items A, separator, B, choosing B takes 2. When two
    // items have the same text the first is chosen. The menu must be open with nothing highlighted
    // yet.
    for (const MenuItem& item : menu.items) {
        if (item.kind == "separator")
            continue;
        downs++;
        if (item.text == text) {
            found = true;
            break;
        }
    }
    // Returns before any key is pressed, so a missing item doesn't lead to a wrong choice.
    ASSERT_TRUE(found) << "no item " << text << " in " << menu.Summary();
    for (int i = 0; i < downs; i++)
        ktest::PressKey(VK_DOWN);
    ktest::PressKey(VK_RETURN);
}

// Waits for the helper's log line, where WaitMenuClosed watches the window; any menu-closed line
// from that position on will do.
TrayEvent TrayFixture::WaitMenuClosedLine(size_t from, DWORD timeoutMs)
{
    return log.WaitForEvent("menu-closed", from, [](const TrayEvent&) { return true; }, timeoutMs);
}

// Presses and releases one button and describes the key events that resulted. StartAll must have
// started the recorder.
std::string TrayFixture::TapButton(VirtualController* controller, int button)
{
    PluggedState* state = StateOf(controller);
    if (state == nullptr)
        return "(no controller)";
    size_t from = recorder.HookCount();
    // Both reports build on the stored buttons, which hold the unread bit as the last fence left
    // it, so only the tapped button changes. With that bit set, button 3 sends 0x8008 and then
    // 0x8000.
    EXPECT_EQ(1, SendVirtualState(controller, 0, 0, (uint16_t)(state->buttons | (1u << button))));
    EXPECT_EQ(1, SendVirtualState(controller, 0, 0, state->buttons));
    // Must come before the keys are read: only then has the engine run what both reports asked
    // for, and an empty result means that no key was sent.
    if (!EngineFence(controller))
        return "(the engine did not answer behind the tap)";
    std::vector<inject_test::RecordedEvent> keys;
    for (const auto& e : recorder.HookEvents(from))
        if (e.IsKey())
            keys.push_back(e);
    return inject_test::DescribeAll(keys);
}

bool TrayFixture::EngineFence(VirtualController* controller)
{
    PluggedState* state = StateOf(controller);
    if (state == nullptr)
        return false;
    // The fence toggles the unread bit in place, so the stored state keeps matching the last
    // report sent. An empty string means that it held.
    std::string failure = ktest::FenceThroughHelper(helperWindow, helper_test::FindEngineWindowW(), controller, 0, 0,
                                                    &state->buttons, state->sdkKey);
    EXPECT_EQ("", failure) << log.Dump();
    return failure.empty();
}

std::string TrayFixture::LibraryText(UINT id) const
{
    HMODULE library = LoadLibraryExW(resourceLibrary_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(nullptr, library);
    if (library == nullptr)
        return std::string();
    // Stays empty when the library has no string of that id, so the result is then empty too.
    // Texts are cut at 511 characters.
    WCHAR text[512] = L"";
    LoadStringW(library, id, text, ARRAYSIZE(text));
    FreeLibrary(library);
    char utf8[1024] = "";
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

// Goes by the program's file name alone, whatever folder it runs from, and takes the first match;
// 0 when there is none.
DWORD TrayFixture::EngineProcessId() const
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD found = 0;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the size is filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, L"KestrinEngine.exe") == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

bool TrayFixture::KillEngine()
{
    DWORD id = EngineProcessId();
    HANDLE engine = id != 0 ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id) : nullptr;
    if (engine == nullptr)
        return false;
    // TerminateProcess only starts the ending, so the wait makes sure that the process is gone on
    // return; it is what the handle needs SYNCHRONIZE for.
    bool ended = TerminateProcess(engine, 9) && WaitForSingleObject(engine, 10000) == WAIT_OBJECT_0;
    CloseHandle(engine);
    return ended;
}

}  // namespace tray_test
