// The macro page as Control Panel runs it: macro files of the Macros folder
// written and read here byte by byte, the dialog driven from this process
// with real input and posted commands.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "applet_driver.h"
#include "heap.h"
#include "install.h"
#include "ktestsupport.h"
#include "macros.h"
#include "messages.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

const UINT UM_NEW_MACRO_MSG = 1031;
const int ICON_MACRO_GROUPS_ID = 413;
const int ICON_MACRO_SINGLE_ID = 414;
const wchar_t* const StepDialogCaption = L"Macro step";
const int IDC_STEP_CAPTURE = 1013;
const int IDC_STEP_SPECIAL_KEYS = 1036;
const UINT UM_MACRO_RENAME_DONE_MSG = WM_USER + 100;
const int kPanelNewButton = 1058;    // the macro panel's New button, beside its combo 1059
const int kMacroCategoryPosition = 7; // categories 0 to 6, then 8 (macro) on the type-3 page
const int kButton0 = 60;             // the control of the type-3 page's first position

struct StepBytes {
    uint16_t type;
    uint32_t delay;
    uint32_t flags;
    std::wstring text;      // a text step's data, its terminator added unless cut
    bool terminated = true;
    uint8_t key = 0;
    uint16_t modifiers = 0;
};

// A step as the file holds it.
struct StepRead {
    uint32_t size;
    uint16_t type, modifiers;
    uint8_t key;
    uint32_t delay, flags;
    std::wstring text;
    bool operator==(const StepRead& o) const
    {
        return size == o.size && type == o.type && modifiers == o.modifiers && key == o.key && delay == o.delay
            && flags == o.flags && text == o.text;
    }
};
std::ostream& operator<<(std::ostream& out, const StepRead& s)
{
    return out << "{size " << s.size << " type " << s.type << " mods " << s.modifiers << " key " << (int)s.key
               << " delay " << s.delay << " flags " << s.flags << " text " << std::string(s.text.begin(), s.text.end())
               << "}";
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

// A macro file as the format lays it out.
std::vector<uint8_t> MacroFile(const std::wstring& name, uint8_t status, const std::vector<StepBytes>& steps,
                               const char* magic = "mQLV", uint32_t version = 1)
{
    std::vector<uint8_t> b(MACRO_HEADER_SIZE, 0);
    memcpy(&b[0], magic, 4);
    Put32(b, 4, version);
    Put32(b, 12, (uint32_t)steps.size());
    b[16] = status;
    memcpy(&b[36], name.c_str(), name.size() * 2);
    for (const StepBytes& s : steps) {
        size_t at = b.size();
        size_t dataLength = s.type == MACRO_STEP_TEXT ? (s.text.size() + (s.terminated ? 1 : 0)) * 2 : 0;
        b.resize(at + 40 + dataLength, 0);
        Put32(b, at, (uint32_t)(40 + dataLength));
        Put16(b, at + 4, s.type);
        Put16(b, at + 6, s.modifiers);
        b[at + 8] = s.key;
        Put32(b, at + 12, s.delay);
        Put32(b, at + 24, s.flags);
        if (dataLength)
            memcpy(&b[at + 36], s.text.c_str(), s.text.size() * 2);
    }
    return b;
}

std::wstring MacroFolder()
{
    WCHAR* folder = nullptr;
    GetMacroFolder(&folder);
    std::wstring path = folder ? folder : L"";
    ReleaseBlock(folder);
    return path;
}

// The steps of a macro file, read by their sizes; a text within its data.
std::vector<StepRead> StepsOf(const std::vector<uint8_t>& b)
{
    std::vector<StepRead> steps;
    size_t at = MACRO_HEADER_SIZE;
    while (at + 40 <= b.size()) {
        StepRead s = {};
        memcpy(&s.size, &b[at], 4);
        memcpy(&s.type, &b[at + 4], 2);
        memcpy(&s.modifiers, &b[at + 6], 2);
        s.key = b[at + 8];
        memcpy(&s.delay, &b[at + 12], 4);
        memcpy(&s.flags, &b[at + 24], 4);
        if (s.size < 40 || at + s.size > b.size())
            break;
        for (size_t c = at + 36; c + 1 < at + s.size - 4 + 2 && c + 1 < b.size(); c += 2) {
            WCHAR w = (WCHAR)(b[c] | (b[c + 1] << 8));
            if (!w)
                break;
            s.text += w;
        }
        steps.push_back(s);
        at += s.size;
    }
    return steps;
}

StepRead Keystroke(uint8_t key, uint16_t modifiers, uint32_t flags) { return { 40, 7, modifiers, key, 0, flags, L"" }; }
StepRead Delay(uint32_t ms, uint32_t flags) { return { 40, 5, 0, 0, ms, flags, L"" }; }

void EmptyMacroFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::wstring path = folder + L"\\" + entry.cFileName;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// Letter keys, as real keys to whatever has the focus.
void TypeLetters(const char* letters)
{
    for (const char* c = letters; *c; c++)
        PressKey((WORD)toupper(*c));
}
// One key going down or up, for keys held over others.
void KeyEvent(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(INPUT));
    Sleep(30);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

HWND FocusOf(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

// The 16 x 16 picture of an icon of the shipped applet drawn over a colour.
std::vector<COLORREF> IconOver(int id, COLORREF background)
{
    std::vector<COLORREF> pixels;
    HMODULE applet = LoadLibraryExA(ShippedApplet().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HICON icon = applet ? (HICON)LoadImageW(applet, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0) : nullptr;
    if (icon) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
        HGDIOBJ old = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(background);
        RECT all = { 0, 0, 16, 16 };
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                pixels.push_back(GetPixel(dc, x, y));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        DestroyIcon(icon);
    }
    if (applet)
        FreeLibrary(applet);
    return pixels;
}

// Two colours alike: the screen and a memory bitmap blend an icon's edge a
// little apart.
bool Alike(COLORREF a, COLORREF b)
{
    return abs(GetRValue(a) - GetRValue(b)) <= 48 && abs(GetGValue(a) - GetGValue(b)) <= 48
        && abs(GetBValue(a) - GetBValue(b)) <= 48;
}
bool AlikePictures(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!Alike(a[i], b[i]))
            return false;
    return true;
}

// Whether the window's area of the screen shows that picture somewhere near
// its top left corner.
bool ShowsPicture(HWND window, const std::vector<COLORREF>& picture)
{
    if (picture.size() != 256)
        return false;
    RECT box;
    GetWindowRect(window, &box);
    const int w = 40, h = 26;
    HDC screen = GetDC(nullptr);
    std::vector<COLORREF> area(w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            area[y * w + x] = GetPixel(screen, box.left + x, box.top + y);
    ReleaseDC(nullptr, screen);
    for (int oy = 0; oy + 16 <= h; oy++)
        for (int ox = 0; ox + 16 <= w; ox++) {
            bool same = true;
            for (int i = 0; same && i < 256; i++)
                same = Alike(area[(oy + i / 16) * w + ox + i % 16], picture[i]);
            if (same)
                return true;
        }
    return false;
}

BOOL CALLBACK FindMacroPage(HWND w, LPARAM p)
{
    if (GetDlgItem(w, IDC_MACRO_COMBO)) {
        *(HWND*)p = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindMacroPanel(HWND w, LPARAM p)
{
    if (GetDlgItem(w, kPanelNewButton)) {
        *(HWND*)p = w;
        return FALSE;
    }
    return TRUE;
}

// What the saved preference file holds for one control of the first record
// of a device type, read at the file's own offsets.
struct SavedControl {
    int action = -1;        // -1: no such record
    std::wstring macroFile;
};
SavedControl ReadSavedControl(uint16_t nType, int code)
{
    SavedControl saved;
    std::vector<uint8_t> b = ReadAll(PrefsFilePath());
    for (size_t at = 16; at + 11988 <= b.size(); at += 11988) {
        uint16_t type;
        memcpy(&type, &b[at + 458], 2);
        if (type != nType)
            continue;
        size_t control = at + 468 + (size_t)code * 144;
        uint16_t action;
        memcpy(&action, &b[control], 2);
        saved.action = action;
        const WCHAR* file = (const WCHAR*)&b[control + 16];
        saved.macroFile.assign(file, std::find(file, file + 32, 0));
        break;
    }
    return saved;
}

class MacroPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        ASSERT_EQ(RegisterReportMessages(), 1);
        ClearDeviceTable();
        WriteDeviceSlot(3, 1);
        folder = MacroFolder();
        ASSERT_FALSE(folder.empty());
        EmptyMacroFolder(folder);
        std::vector<WCHAR> chain(folder.begin(), folder.end());
        chain.push_back(0);
        CreateDirectoryChain(chain.data());
        ASSERT_TRUE(helper.Start());
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
        EmptyMacroFolder(folder);
        ClearDeviceTable();
    }
    // The dialog with the type-3 device page in front.
    void OpenDialog()
    {
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
        page = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] {
            EnumChildWindows(dialog, FindMacroPage, (LPARAM)&page);
            return page != nullptr;
        }, 10000)) << "no macro page";
    }
    int MacrosTab()
    {
        std::vector<std::wstring> labels = TabLabels(GetDlgItem(dialog, IDC_PAGE_TABS));
        int tab = (int)(std::find(labels.begin(), labels.end(), ResourceString(IDS_TAB_MACROS)) - labels.begin());
        return tab < (int)labels.size() ? tab : -1;
    }
    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(OpenDialog());
        // Its tab in front, so that clicks reach its buttons.
        int macrosTab = MacrosTab();
        ASSERT_GE(macrosTab, 0);
        ASSERT_TRUE(ClickTab(GetDlgItem(dialog, IDC_PAGE_TABS), macrosTab));
        ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(page) != 0; }, 10000));
    }
    bool Closed()
    {
        return ktest::WaitUntil([&] { return !IsWindow(dialog); }, 10000) && control.WaitForExit(10000);
    }
    HWND Item(int id) { return GetDlgItem(page, id); }
    std::vector<std::wstring> Lines(int id, UINT countMessage, UINT textMessage)
    {
        std::vector<std::wstring> lines;
        LRESULT n = SendMessageW(Item(id), countMessage, 0, 0);
        for (LRESULT i = 0; i < n; i++) {
            WCHAR text[256] = L"";
            SendMessageW(Item(id), textMessage, i, (LPARAM)text);
            lines.push_back(text);
        }
        return lines;
    }
    std::vector<std::wstring> Macros() { return Lines(IDC_MACRO_COMBO, CB_GETCOUNT, CB_GETLBTEXT); }
    std::vector<std::wstring> Steps() { return Lines(IDC_STEP_LIST, LB_GETCOUNT, LB_GETTEXT); }
    std::wstring Path(const std::wstring& name) { return folder + L"\\" + name; }
    void Write(const std::wstring& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(WriteAll(Path(name), bytes)); }
    // The file's status byte (+16), -1 when there is no file.
    int Status(const std::wstring& name)
    {
        std::vector<uint8_t> b = ReadAll(Path(name));
        return b.size() >= MACRO_HEADER_SIZE ? b[16] : -1;
    }
    std::wstring NameInFile(const std::wstring& file)
    {
        std::vector<uint8_t> b = ReadAll(Path(file));
        return b.size() >= MACRO_HEADER_SIZE ? std::wstring((const WCHAR*)&b[36]) : L"";
    }
    bool WaitStatus(const std::wstring& name, int status)
    {
        return ktest::WaitUntil([&] { return Status(name) == status; }, 10000);
    }
    bool WaitVisible(int id, bool visible)
    {
        return ktest::WaitUntil([&] { return (IsWindowVisible(Item(id)) != 0) == visible; }, 10000);
    }
    // The name edit shown, its dialog in front and the keyboard focus in
    // it: keys typed from now on reach it.
    bool WaitNaming()
    {
        HWND edit = Item(IDC_MACRO_NAME_EDIT);
        return WaitVisible(IDC_MACRO_NAME_EDIT, true)
            && ktest::WaitUntil([&] { return GetForegroundWindow() == dialog && FocusOf(edit) == edit; }, 10000);
    }
    // New macro through the dialog (as the device pages' New button asks),
    // its name typed and ended with that key.
    void NameNewMacro(const char* letters, WORD endKey)
    {
        ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
        ASSERT_TRUE(WaitNaming()) << "no name edit";
        ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(page) != 0; }, 10000));
        if (letters)
            TypeLetters(letters);
        PressKey(endKey);
        ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
        ASSERT_TRUE(WaitVisible(IDC_MACRO_COMBO, true));
    }
    // A page command that runs the step dialog, posted; the step dialog once
    // it is shown, the configuration dialog hidden meanwhile.
    HWND OpenStep(int command)
    {
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), (LPARAM)Item(command));
        HWND step = WaitForModal(control.Id(), StepDialogCaption);
        EXPECT_NE(step, nullptr) << "no step dialog";
        if (step)
            EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(dialog); }, 5000))
                << "the configuration dialog is shown beside the step dialog";
        return step;
    }
    // The step dialog in front with that field focused, for real keys.
    bool FocusStepField(HWND step, int id)
    {
        HWND field = GetDlgItem(step, id);
        return ktest::WaitUntil([&] { return IsWindowEnabled(field) != 0; }, 5000)
            && ktest::WaitUntil([&] {
                   if (GetForegroundWindow() != step)
                       SetForegroundWindow(step);
                   return GetForegroundWindow() == step && FocusOf(step) == field;
               }, 5000);
    }
    // A kind chosen with a real click; its field then has the focus.
    bool ChooseKind(HWND step, int radio, int field)
    {
        return ClickWindow(GetDlgItem(step, radio))
            && ktest::WaitUntil([&] { return SendMessageW(GetDlgItem(step, radio), BM_GETCHECK, 0, 0) == BST_CHECKED; },
                                5000)
            && FocusStepField(step, field);
    }
    bool WaitText(HWND window, const std::wstring& text)
    {
        return ktest::WaitUntil([&] { return WindowText(window) == text; }, 5000);
    }
    // The step dialog ended by that button (real click) or message; the
    // configuration dialog shown again.
    bool EndStep(HWND step, int button)
    {
        return ClickWindow(GetDlgItem(step, button)) && StepEnded(step);
    }
    bool StepEnded(HWND step)
    {
        return ktest::WaitUntil([&] { return !IsWindow(step); }, 10000)
            && ktest::WaitUntil([&] { return IsWindowVisible(dialog) && GetForegroundWindow() == dialog; }, 10000);
    }
    // A screenshot of a window drawn whole first.
    void Screenshot(HWND window, const char* name)
    {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        DWORD_PTR reply = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply);
        SaveScreenshot(window, name);
    }
    std::vector<StepRead> FileSteps(const std::wstring& name) { return StepsOf(ReadAll(Path(name))); }
    std::wstring KeyName(UINT id) { return ResourceString(id) + ResourceString(154); }
    // Once the edits have reached the dialog (Apply enabled).
    bool Apply()
    {
        return ktest::WaitUntil([&] { return IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)) != 0; }, 10000)
            && ClickWindow(GetDlgItem(dialog, IDC_APPLY))
            && ktest::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)); }, 10000);
    }

    // The type-3 page in front and the macro panel of its control in view.
    void ShowMacroPanel()
    {
        devicePage = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] { return (devicePage = VisiblePageWith(dialog, 1061)) != nullptr; }, 10000));
        HWND categories = GetDlgItem(devicePage, IDC_CATEGORY_LIST);
        if (SendMessageW(categories, CB_GETCURSEL, 0, 0) != kMacroCategoryPosition) {
            SendMessageW(categories, CB_SETCURSEL, kMacroCategoryPosition, 0);
            PostMessageW(devicePage, WM_COMMAND, MAKEWPARAM(IDC_CATEGORY_LIST, CBN_SELCHANGE), (LPARAM)categories);
        }
        panel = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] {
            EnumChildWindows(devicePage, FindMacroPanel, (LPARAM)&panel);
            return panel && IsWindowVisible(panel);
        }, 10000)) << "no macro panel";
    }
    std::wstring PanelChoice()
    {
        HWND combo = GetDlgItem(panel, IDC_MACRO_COMBO);
        WCHAR text[64] = L"";
        SendMessageW(combo, CB_GETLBTEXT, SendMessageW(combo, CB_GETCURSEL, 0, 0), (LPARAM)text);
        return text;
    }
    // The panel's New button clicked: the macro page comes to the front with
    // its name edit open.
    void NewFromPanel()
    {
        ASSERT_TRUE(ClickWindow(GetDlgItem(panel, kPanelNewButton)));
        ASSERT_TRUE(ktest::WaitUntil([&] { return SelectedTab(GetDlgItem(dialog, IDC_PAGE_TABS)) == MacrosTab(); },
                                     10000)) << "the macro page did not come to the front";
        ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(page) != 0; }, 10000));
        ASSERT_TRUE(WaitNaming()) << "no name edit";
    }

    ktest::ChildProcess control;
    ktest::StandInHelper helper;
    HWND dialog = nullptr;
    HWND page = nullptr;
    HWND devicePage = nullptr;
    HWND panel = nullptr;
    std::wstring folder;
};

TEST_F(MacroPageTest, bad_files_are_left_out_new_ones_deleted_and_steps_listed_within_their_data)
{
    Write(L"Wrong", MacroFile(L"Wrong", 3, {}, "XXXX"));
    Write(L"Version", MacroFile(L"Version", 3, {}, "mQLV", 2));
    Write(L"Fresh", MacroFile(L"Fresh", 4, {}));
    Write(L"Empty", MacroFile(L"Empty", 3, {}));
    Write(L"Cut", MacroFile(L"Cut", 3, { { MACRO_STEP_DELAY, 500, 3, L"" } }));
    std::vector<uint8_t> cut = ReadAll(Path(L"Cut"));
    cut.resize(cut.size() - 8);
    Write(L"Cut", cut);
    Write(L"Small", MacroFile(L"Small", 3, { { MACRO_STEP_DELAY, 500, 3, L"" } }));
    std::vector<uint8_t> small = ReadAll(Path(L"Small"));
    Put32(small, MACRO_HEADER_SIZE, 36);
    Write(L"Small", small);
    Write(L"Tunes", MacroFile(L"Tunes", 3, { { MACRO_STEP_DELAY, 500, 1, L"" },
                                             { MACRO_STEP_TEXT, 0, 2, L"hello", false },
                                             { 9, 0, 3, L"" } }));
    Open();

    std::vector<std::wstring> macros = Macros();
    std::sort(macros.begin(), macros.end());
    EXPECT_EQ(macros, (std::vector<std::wstring>{ L"Empty", L"Tunes" }));
    EXPECT_TRUE(FileExists(Path(L"Wrong")));
    EXPECT_TRUE(FileExists(Path(L"Version")));
    EXPECT_FALSE(FileExists(Path(L"Fresh")));

    int tunes = (int)SendMessageW(Item(IDC_MACRO_COMBO), CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)L"Tunes");
    ASSERT_GE(tunes, 0);
    SendMessageW(Item(IDC_MACRO_COMBO), CB_SETCURSEL, tunes, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_MACRO_COMBO, CBN_SELCHANGE), (LPARAM)Item(IDC_MACRO_COMBO));
    std::wstring unit = ResourceString(IDS_DELAY_UNIT);
    EXPECT_EQ(Steps(), (std::vector<std::wstring>{
                           L"1. " + ResourceString(IDS_STEP_DELAY) + L" 500 " + unit,
                           L"2. " + ResourceString(IDS_STEP_TEXT) + L" hello",
                           L"3. " + ResourceString(IDS_STEP_UNKNOWN) + L" " }));
    SaveScreenshot(dialog, "macro-page-two-groups");
}

TEST_F(MacroPageTest, a_missing_folder_is_created)
{
    RemoveDirectoryW(folder.c_str());
    ASSERT_FALSE(FileExists(folder));
    Open();
    EXPECT_TRUE(ktest::WaitUntil([&] { return FileExists(folder); }, 10000));
    EXPECT_TRUE(Macros().empty());
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_DELETE_MACRO)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_PAGE_NEW_MACRO)));
}

TEST_F(MacroPageTest, a_named_macro_is_written_new_at_once_committed_by_apply_and_renamed_without_a_new_file)
{
    Open();
    NameNewMacro("tunes", VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"tunes1", MACRO_STATUS_NEW)) << "no new file named after the macro";
    EXPECT_TRUE(GetFileAttributesW(Path(L"tunes1").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(NameInFile(L"tunes1"), L"tunes");
    EXPECT_EQ(Macros(), (std::vector<std::wstring>{ L"tunes" }));
    // Enter pressed no button: the dialog is open and still unsaved.
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)));

    ASSERT_TRUE(Apply());
    EXPECT_EQ(Status(L"tunes1"), MACRO_STATUS_PLAIN);
    EXPECT_EQ(ReadAll(Path(L"tunes1")).size(), (size_t)MACRO_HEADER_SIZE);

    // Rename: a second macro of the same name, one file each, no file renamed.
    NameNewMacro("tunes", VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"tunes2", MACRO_STATUS_NEW));
    ASSERT_TRUE(ClickWindow(Item(IDC_RENAME_MACRO)));
    ASSERT_TRUE(WaitNaming());
    TypeLetters("beat");
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
    ASSERT_TRUE(Apply());
    EXPECT_EQ(NameInFile(L"tunes2"), L"beat");
    EXPECT_EQ(Status(L"tunes2"), MACRO_STATUS_PLAIN);
    EXPECT_FALSE(FileExists(Path(L"beat1")));
    EXPECT_EQ(NameInFile(L"tunes1"), L"tunes");
}

TEST_F(MacroPageTest, cancel_after_naming_leaves_a_new_file_that_the_next_opening_deletes)
{
    Open();
    NameNewMacro("gone", VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"gone1", MACRO_STATUS_NEW));
    ASSERT_TRUE(ClickWindow(GetDlgItem(dialog, IDC_CANCEL)));
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Status(L"gone1"), MACRO_STATUS_NEW);

    Open();
    EXPECT_TRUE(Macros().empty());
    EXPECT_FALSE(FileExists(Path(L"gone1")));
}

TEST_F(MacroPageTest, esc_keeps_the_default_name_a_focus_loss_the_typed_one_and_each_ends_the_naming_once)
{
    Open();
    NameNewMacro("other", VK_ESCAPE);
    std::wstring defaultName = ResourceString(IDS_NEW_MACRO_NAME);
    std::wstring file = defaultName + L"1";
    ASSERT_TRUE(WaitStatus(file, MACRO_STATUS_NEW));
    EXPECT_EQ(NameInFile(file), defaultName);
    EXPECT_EQ(Macros(), (std::vector<std::wstring>{ defaultName }));
    // The focus loss that hiding the edit caused named nothing a second time.
    ASSERT_TRUE(Apply());
    EXPECT_EQ(NameInFile(file), defaultName);
    EXPECT_FALSE(FileExists(Path(L"other1")));

    // Another page's tab clicked while naming: the focus loss names it.
    ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
    ASSERT_TRUE(WaitNaming());
    TypeLetters("lost");
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
    std::vector<std::wstring> labels = TabLabels(tabs);
    int about = (int)(std::find(labels.begin(), labels.end(), ResourceString(IDS_TAB_ABOUT)) - labels.begin());
    ASSERT_LT(about, (int)labels.size());
    ASSERT_TRUE(ClickTab(tabs, about));
    ASSERT_TRUE(WaitStatus(L"lost1", MACRO_STATUS_NEW)) << "the focus loss did not end the naming";
    EXPECT_EQ(NameInFile(L"lost1"), L"lost");
    EXPECT_EQ(Macros(), (std::vector<std::wstring>{ defaultName, L"lost" }));
    ASSERT_TRUE(Apply());
    EXPECT_EQ(Status(L"lost1"), MACRO_STATUS_PLAIN);
    EXPECT_FALSE(FileExists(Path(L"lost2")));
}

TEST_F(MacroPageTest, deleting_the_first_of_three_selects_the_new_first_and_files_go_only_at_a_full_save)
{
    for (const wchar_t* name : { L"A", L"B", L"C" })
        Write(name, MacroFile(name, 3, {}));
    Open();
    std::vector<std::wstring> before = Macros();
    ASSERT_EQ(before.size(), 3u);
    SendMessageW(Item(IDC_MACRO_COMBO), CB_SETCURSEL, 0, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_MACRO_COMBO, CBN_SELCHANGE), (LPARAM)Item(IDC_MACRO_COMBO));
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros().size() == 2; }, 10000));
    EXPECT_EQ(SendMessageW(Item(IDC_MACRO_COMBO), CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(FileExists(Path(before[0])));

    // One listed file held unshared: that write fails, the deletion waits
    // and the failure is shown.
    HANDLE holder = CreateFileW(Path(before[1]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ClickWindow(GetDlgItem(dialog, IDC_APPLY)));
    HWND box = WaitForModal(control.Id(), ResourceString(IDS_ERROR_CAPTION).c_str());
    ASSERT_NE(box, nullptr) << "no message box";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(box); }, 5000));
    EXPECT_TRUE(FileExists(Path(before[0])));
    CloseHandle(holder);

    ASSERT_TRUE(Apply());
    EXPECT_FALSE(FileExists(Path(before[0])));
    EXPECT_TRUE(FileExists(Path(before[1])));
    EXPECT_TRUE(FileExists(Path(before[2])));
}

TEST_F(MacroPageTest, deleting_steps_passes_group_flags_only_to_a_step_that_is_there)
{
    struct Case {
        std::vector<uint32_t> flags;
        int deleted;
        std::vector<uint32_t> after;
    } cases[] = {
        { { 1, 4, 2 }, 0, { 5, 2 } },      // a group's first step
        { { 1, 4, 2 }, 2, { 1, 6 } },      // its last step
        { { 5, 2, 3 }, 2, { 5, 2 } },      // the last step: nothing to pass on
        { { 4, 2 }, 0, { 2 } },            // a first step without 0x01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        std::vector<StepBytes> steps;
        for (uint32_t f : c.flags)
            steps.push_back({ MACRO_STEP_DELAY, 100, f, L"" });
        Write(L"G", MacroFile(L"G", 3, steps));
        Open();
        ASSERT_EQ(Steps().size(), c.flags.size());
        SendMessageW(Item(IDC_STEP_LIST), LB_SETCURSEL, c.deleted, 0);
        ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_STEP)));
        ASSERT_TRUE(ktest::WaitUntil([&] { return Steps().size() == c.after.size(); }, 10000));
        ASSERT_TRUE(Apply());
        std::vector<uint8_t> b = ReadAll(Path(L"G"));
        ASSERT_EQ(b.size(), MACRO_HEADER_SIZE + 40 * c.after.size());
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.after.size(); i++) {
            uint32_t f;
            memcpy(&f, &b[MACRO_HEADER_SIZE + 40 * i + 24], 4);
            got.push_back(f);
        }
        EXPECT_EQ(got, c.after);
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(Closed());
    }
}

TEST_F(MacroPageTest, a_new_macro_gets_a_keystroke_a_delay_and_a_new_group_through_the_step_dialog)
{
    Open();
    NameNewMacro("tunes", VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"tunes1", MACRO_STATUS_NEW));
    std::vector<COLORREF> single = IconOver(ICON_MACRO_SINGLE_ID, GetSysColor(COLOR_WINDOW));
    std::vector<COLORREF> singleSelected = IconOver(ICON_MACRO_SINGLE_ID, GetSysColor(COLOR_HIGHLIGHT));
    std::vector<COLORREF> groups = IconOver(ICON_MACRO_GROUPS_ID, GetSysColor(COLOR_WINDOW));
    std::vector<COLORREF> groupsSelected = IconOver(ICON_MACRO_GROUPS_ID, GetSysColor(COLOR_HIGHLIGHT));
    ASSERT_EQ(single.size(), 256u) << "the applet's icons do not load";
    ASSERT_FALSE(AlikePictures(single, groups));
    ASSERT_FALSE(AlikePictures(singleSelected, groupsSelected));

    // The first step of an empty macro is a group of its own.
    HWND step = OpenStep(IDC_ADD_STEP);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(SendMessageW(GetDlgItem(step, IDC_STEP_KIND_KEYSTROKE), BM_GETCHECK, 0, 0), BST_CHECKED);
    ASSERT_TRUE(FocusStepField(step, IDC_STEP_CAPTURE));
    PressKey('K');
    ASSERT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_CAPTURE), L"K"));
    ASSERT_TRUE(EndStep(step, IDOK));

    // A delay after it: the field falls back when a digit would pass 3000.
    step = OpenStep(IDC_ADD_STEP);
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(ChooseKind(step, IDC_STEP_KIND_DELAY, IDC_STEP_DELAY_FIELD));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(step, IDC_STEP_CAPTURE)));
    TypeLetters("5000");
    EXPECT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_DELAY_FIELD), L"500"));
    Screenshot(step, "step-dialog-delay");
    ASSERT_TRUE(EndStep(step, IDOK));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Steps().size() == 2; }, 5000));
    EXPECT_TRUE(ktest::WaitUntil([&] {
        return ShowsPicture(Item(IDC_MACRO_COMBO), single) || ShowsPicture(Item(IDC_MACRO_COMBO), singleSelected);
    }, 5000)) << "one group: icon 414";

    // New group with nothing typed: a keystroke step with key 0.
    step = OpenStep(IDC_NEW_GROUP);
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(FocusStepField(step, IDC_STEP_CAPTURE));
    ASSERT_TRUE(EndStep(step, IDOK));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Steps().size() == 3; }, 5000));
    EXPECT_TRUE(ktest::WaitUntil([&] {
        return ShowsPicture(Item(IDC_MACRO_COMBO), groups) || ShowsPicture(Item(IDC_MACRO_COMBO), groupsSelected);
    }, 5000)) << "two groups: icon 413";
    std::wstring keystroke = ResourceString(IDS_STEP_KEYSTROKE);
    EXPECT_EQ(Steps(), (std::vector<std::wstring>{ L"1. " + keystroke + L" K",
                                                   L"2. " + ResourceString(IDS_STEP_DELAY) + L" 500 "
                                                       + ResourceString(IDS_DELAY_UNIT),
                                                   L"3. " + keystroke + L" " + ResourceString(398) }));
    Screenshot(dialog, "macro-page-steps-in-two-groups");

    ASSERT_TRUE(Apply());
    std::vector<uint8_t> file = ReadAll(Path(L"tunes1"));
    ASSERT_GE(file.size(), (size_t)MACRO_HEADER_SIZE);
    EXPECT_EQ(file[16], MACRO_STATUS_PLAIN);
    EXPECT_EQ(file[17], 1) << "several groups";
    uint32_t count;
    memcpy(&count, &file[12], 4);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(StepsOf(file), (std::vector<StepRead>{ Keystroke('K', 0, 5), Delay(500, 2), Keystroke(0, 0, 3) }));
}

TEST_F(MacroPageTest, an_added_step_joins_the_group_of_the_selected_step_and_new_group_appends_one)
{
    Write(L"G", MacroFile(L"G", 3, { { MACRO_STEP_DELAY, 10, 3, L"" }, { MACRO_STEP_DELAY, 20, 1, L"" },
                                     { MACRO_STEP_DELAY, 30, 4, L"" }, { MACRO_STEP_DELAY, 40, 2, L"" } }));
    Open();
    ASSERT_EQ(Steps().size(), 4u);
    struct Case {
        int command;
        int selected;
        std::vector<uint32_t> after;
    } cases[] = {
        { IDC_ADD_STEP, 2, { 3, 1, 4, 4, 2 } },         // after a step inside a group: 4
        { IDC_ADD_STEP, 0, { 5, 2, 1, 4, 4, 2 } },      // after a group of one: 5 and 2
        { IDC_ADD_STEP, 5, { 5, 2, 1, 4, 4, 4, 2 } },   // after a group's last step
        { IDC_NEW_GROUP, 1, { 5, 2, 1, 4, 4, 4, 2, 3 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.size());
        SendMessageW(Item(IDC_STEP_LIST), LB_SETCURSEL, c.selected, 0);
        HWND step = OpenStep(c.command);
        ASSERT_NE(step, nullptr);
        ASSERT_TRUE(ChooseKind(step, IDC_STEP_KIND_DELAY, IDC_STEP_DELAY_FIELD));
        TypeLetters("3000");
        EXPECT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_DELAY_FIELD), L"3000")) << "3000 is accepted";
        ASSERT_TRUE(EndStep(step, IDOK));
        ASSERT_TRUE(ktest::WaitUntil([&] { return Steps().size() == c.after.size(); }, 5000));
        // The new step is selected, after its anchor (New group: at the end).
        size_t added = c.command == IDC_NEW_GROUP ? c.after.size() - 1 : c.selected + 1;
        EXPECT_EQ(SendMessageW(Item(IDC_STEP_LIST), LB_GETCURSEL, 0, 0), (LRESULT)added);
    }
    ASSERT_TRUE(Apply());
    std::vector<StepRead> steps = FileSteps(L"G");
    std::vector<uint32_t> flags, delays;
    for (const StepRead& s : steps) {
        flags.push_back(s.flags);
        delays.push_back(s.delay);
    }
    EXPECT_EQ(flags, cases[3].after);
    EXPECT_EQ(delays, (std::vector<uint32_t>{ 10, 3000, 20, 30, 3000, 40, 3000, 3000 }));
}

TEST_F(MacroPageTest, the_step_list_names_keystrokes_volume_down_as_volume_down)
{
    Write(L"Keys", MacroFile(L"Keys", 3, { { MACRO_STEP_KEYSTROKE, 0, 1, L"", true, 174, 0 },
                                           { MACRO_STEP_KEYSTROKE, 0, 4, L"", true, 175, 0 },
                                           { MACRO_STEP_KEYSTROKE, 0, 4, L"", true, 'B', 0x04 | 0x01 },
                                           { MACRO_STEP_KEYSTROKE, 0, 2, L"", true, 101, 0 } }));
    Open();
    std::wstring k = L" " + ResourceString(IDS_STEP_KEYSTROKE) + L" ";
    EXPECT_EQ(ResourceString(393), L"Volume Down");
    EXPECT_EQ(ResourceString(392), L"Volume Up");
    EXPECT_EQ(Steps(), (std::vector<std::wstring>{ L"1." + k + L"Volume Down", L"2." + k + L"Volume Up",
                                                   L"3." + k + KeyName(343) + KeyName(344) + L"B",
                                                   L"4." + k + ResourceString(348) + L" 5" }));
}

TEST_F(MacroPageTest, the_capture_field_takes_held_modifiers_alt_f4_enter_and_the_special_keys_menu)
{
    Write(L"Keys", MacroFile(L"Keys", 3, { { MACRO_STEP_KEYSTROKE, 0, 3, L"", true, 'Q', 0 } }));
    Open();
    struct Case {
        const char* what;
        std::function<void(HWND)> type;
        std::wstring shown;
        StepRead stored;
        WORD heldBefore = 0;     // a key down before the dialog opened
    } cases[] = {
        { "Ctrl held over A and then B",
          [](HWND) {
              KeyEvent(VK_CONTROL, false);
              PressKey('A');
              PressKey('B');
              KeyEvent(VK_CONTROL, true);
          },
          KeyName(344) + L"B", Keystroke('B', 0x04, 3) },
        { "Alt+F4",
          [](HWND) {
              KeyEvent(VK_MENU, false);
              PressKey(VK_F4);
              KeyEvent(VK_MENU, true);
          },
          KeyName(345) + ResourceString(349) + L"4", Keystroke(VK_F4, 0x10, 3) },
        { "Enter", [](HWND) { PressKey(VK_RETURN); }, ResourceString(353), Keystroke(VK_RETURN, 0, 3) },
        // Its key-down went elsewhere: the release latches nothing on.
        { "Shift released after opening",
          [](HWND) {
              KeyEvent(VK_SHIFT, true);
              PressKey('A');
          },
          L"A", Keystroke('A', 0, 3), VK_SHIFT },
        { "Apps from the menu",
          [this](HWND step) {
              ASSERT_TRUE(ClickWindow(GetDlgItem(step, IDC_STEP_SPECIAL_KEYS)));
              HWND menu = WaitForOpenMenu(control.Id());
              ASSERT_NE(menu, nullptr) << "the menu did not open";
              Screenshot(menu, "step-dialog-special-keys-menu");
              // Closed again, the entry's command as the menu gives it.
              PressKey(VK_ESCAPE);
              ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(menu); }, 5000));
              PostMessageW(step, WM_COMMAND, 319, 0);
          },
          ResourceString(373), Keystroke(VK_APPS, 0, 3) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageW(Item(IDC_STEP_LIST), LB_SETCURSEL, 0, 0);
        if (c.heldBefore)
            KeyEvent(c.heldBefore, false);
        HWND step = OpenStep(IDC_EDIT_STEP);
        ASSERT_NE(step, nullptr);
        HWND field = GetDlgItem(step, IDC_STEP_CAPTURE);
        ASSERT_TRUE(FocusStepField(step, IDC_STEP_CAPTURE));
        c.type(step);
        ASSERT_TRUE(WaitText(field, c.shown)) << Narrow(WindowText(field));
        // The keys closed neither dialog and pressed no button.
        EXPECT_TRUE(IsWindow(step));
        EXPECT_TRUE(IsWindow(dialog));
        if (c.stored.key == VK_F4)
            Screenshot(step, "step-dialog-keystroke");
        ASSERT_TRUE(EndStep(step, IDOK));
        ASSERT_TRUE(Apply());
        EXPECT_EQ(FileSteps(L"Keys"), (std::vector<StepRead>{ c.stored }));
    }
}

TEST_F(MacroPageTest, editing_steps_shows_them_keeps_their_place_and_cancel_or_the_close_box_change_nothing)
{
    Write(L"E", MacroFile(L"E", 3, { { MACRO_STEP_DELAY, 5000, 1, L"" }, { MACRO_STEP_TEXT, 0, 4, L"hi there" },
                                     { MACRO_STEP_DELAY, 3000, 4, L"" }, { 9, 0, 4, L"" },
                                     { MACRO_STEP_DELAY, 0, 2, L"" } }));
    Open();
    ASSERT_EQ(Steps().size(), 5u);
    auto edit = [&](int position) {
        SendMessageW(Item(IDC_STEP_LIST), LB_SETCURSEL, position, 0);
        return OpenStep(IDC_EDIT_STEP);
    };
    auto checked = [&](HWND step, int radio) {
        return SendMessageW(GetDlgItem(step, radio), BM_GETCHECK, 0, 0) == BST_CHECKED;
    };

    // A stored delay above 3000 opens as 0, 3000 as itself; Cancel and the
    // close box (after an edit) keep the step.
    struct Opening {
        int position;
        const wchar_t* shown;
        bool closeBox;
    } openings[] = { { 0, L"0", false }, { 2, L"3000", true }, { 4, L"0", false } };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.position);
        HWND step = edit(o.position);
        ASSERT_NE(step, nullptr);
        HWND field = GetDlgItem(step, IDC_STEP_DELAY_FIELD);
        ASSERT_TRUE(ktest::WaitUntil([&] { return checked(step, IDC_STEP_KIND_DELAY); }, 5000));
        EXPECT_EQ(WindowText(field), o.shown);
        if (!o.closeBox) {
            ASSERT_TRUE(EndStep(step, IDCANCEL));
            continue;
        }
        ASSERT_TRUE(FocusStepField(step, IDC_STEP_DELAY_FIELD));
        PressKey(VK_END);
        PressKey(VK_BACK);
        ASSERT_TRUE(WaitText(field, L"300"));
        PostMessageW(step, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(StepEnded(step));
    }

    // A step of another type: no kind chosen, and OK changes nothing.
    HWND step = edit(3);
    ASSERT_NE(step, nullptr);
    Screenshot(step, "step-dialog-no-kind");
    for (int radio : { IDC_STEP_KIND_KEYSTROKE, IDC_STEP_KIND_TEXT, IDC_STEP_KIND_DELAY })
        EXPECT_FALSE(checked(step, radio)) << radio;
    for (int field : { IDC_STEP_CAPTURE, IDC_STEP_TEXT_FIELD, IDC_STEP_DELAY_FIELD })
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(step, field))) << field;
    ASSERT_TRUE(EndStep(step, IDOK));

    // A text step, opened with a double click on its line, shows its text
    // and, made a delay, keeps place and flags.
    HWND list = Item(IDC_STEP_LIST);
    int lineHeight = (int)SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    POINT line = { 20, lineHeight + lineHeight / 2 };
    ClientToScreen(list, &line);
    ASSERT_TRUE(DoubleClickAt(dialog, line.x, line.y));
    step = WaitForModal(control.Id(), StepDialogCaption);
    ASSERT_NE(step, nullptr) << "a double click opens no step dialog";
    ASSERT_TRUE(ktest::WaitUntil([&] { return checked(step, IDC_STEP_KIND_TEXT); }, 5000));
    EXPECT_EQ(WindowText(GetDlgItem(step, IDC_STEP_TEXT_FIELD)), L"hi there");
    Screenshot(step, "step-dialog-text");
    ASSERT_TRUE(ChooseKind(step, IDC_STEP_KIND_DELAY, IDC_STEP_DELAY_FIELD));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(step, IDC_STEP_TEXT_FIELD)));
    TypeLetters("250");
    ASSERT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_DELAY_FIELD), L"250"));
    ASSERT_TRUE(EndStep(step, IDOK));

    // Add step cancelled adds nothing.
    step = OpenStep(IDC_ADD_STEP);
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(FocusStepField(step, IDC_STEP_CAPTURE));
    PressKey('Z');
    ASSERT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_CAPTURE), L"Z"));
    ASSERT_TRUE(EndStep(step, IDCANCEL));

    ASSERT_TRUE(Apply());
    EXPECT_EQ(FileSteps(L"E"), (std::vector<StepRead>{ Delay(0, 1), Delay(250, 4), Delay(3000, 4),
                                                       { 40, 9, 0, 0, 0, 4, L"" }, Delay(0, 2) }));
}

TEST_F(MacroPageTest, a_quit_sent_while_the_step_dialog_is_open_closes_both_within_5_s_saving_nothing)
{
    Write(L"Q", MacroFile(L"Q", 3, { { MACRO_STEP_DELAY, 100, 3, L"" } }));
    std::vector<uint8_t> original = ReadAll(Path(L"Q"));
    Open();
    std::vector<uint8_t> prefs = ReadAll(PrefsFilePath());
    HWND step = OpenStep(IDC_ADD_STEP);
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(FocusStepField(step, IDC_STEP_CAPTURE));
    PressKey('W');
    ASSERT_TRUE(WaitText(GetDlgItem(step, IDC_STEP_CAPTURE), L"W"));
    DWORD elapsed = 0;
    EXPECT_TRUE(QuitDialog(dialog, step, &elapsed));
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(control.WaitForExit(10000));
    ASSERT_TRUE(helper.Sync());
    EXPECT_EQ(helper.Received().Count(UM_PREFS_CHANGED), 0u);
    EXPECT_EQ(ReadAll(Path(L"Q")), original);
    EXPECT_EQ(ReadAll(PrefsFilePath()), prefs);
}

TEST_F(MacroPageTest, delete_clicked_while_naming_writes_the_new_macro_first_and_the_save_deletes_it)
{
    Write(L"Keep", MacroFile(L"Keep", 3, {}));
    Open();
    ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
    ASSERT_TRUE(WaitNaming());
    TypeLetters("short");
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(WaitStatus(L"short1", MACRO_STATUS_NEW)) << "the naming did not end before the deletion";
    EXPECT_EQ(NameInFile(L"short1"), L"short");
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros() == std::vector<std::wstring>{ L"Keep" }; }, 10000));
    EXPECT_EQ(SendMessageW(Item(IDC_MACRO_COMBO), CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(IsWindowVisible(Item(IDC_MACRO_COMBO)));
    EXPECT_TRUE(FileExists(Path(L"short1"))) << "deleted before a save";
    ASSERT_TRUE(Apply());
    EXPECT_FALSE(FileExists(Path(L"short1")));
    EXPECT_EQ(Status(L"Keep"), MACRO_STATUS_PLAIN);
}

TEST_F(MacroPageTest, deleting_the_only_macro_leaves_only_new_macro_enabled_and_a_late_end_of_naming_changes_nothing)
{
    Write(L"Only", MacroFile(L"Only", 3, {}));
    Open();
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros().empty(); }, 10000));
    const int disabled[] = { IDC_MACRO_COMBO, IDC_STEP_LIST, IDC_ADD_STEP, IDC_DELETE_STEP, IDC_EDIT_STEP,
                             IDC_RENAME_MACRO, IDC_DELETE_MACRO, IDC_MACRO_DESCRIPTION, IDC_NEW_GROUP };
    for (int id : disabled)
        EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_PAGE_NEW_MACRO)));
    EXPECT_EQ(WindowText(Item(IDC_MACRO_DESCRIPTION)), L"");

    // Ends of a naming that is not open, with nothing selected, then a naming
    // that works: the late ends named and wrote nothing.
    PostMessageW(page, UM_MACRO_RENAME_DONE_MSG, 0, 1);
    PostMessageW(page, UM_MACRO_RENAME_DONE_MSG, 0, 0);
    NameNewMacro("after", VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"after1", MACRO_STATUS_NEW));
    EXPECT_EQ(Macros(), (std::vector<std::wstring>{ L"after" }));

    // Delete while naming the first macro of an empty list.
    NameNewMacro(nullptr, VK_ESCAPE);
    std::wstring defaultFile = ResourceString(IDS_NEW_MACRO_NAME) + L"1";
    ASSERT_TRUE(WaitStatus(defaultFile, MACRO_STATUS_NEW));
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros().empty(); }, 10000));
    ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
    ASSERT_TRUE(WaitNaming());
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_DELETE_MACRO)));
    TypeLetters("last");
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(WaitStatus(L"last1", MACRO_STATUS_NEW));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros().empty(); }, 10000));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_DELETE_MACRO)));

    ASSERT_TRUE(Apply());
    for (const std::wstring& file : { std::wstring(L"Only"), std::wstring(L"after1"), defaultFile, std::wstring(L"last1") })
        EXPECT_FALSE(FileExists(Path(file))) << std::string(file.begin(), file.end());
}

TEST_F(MacroPageTest, a_control_given_a_macro_in_its_panel_is_saved_with_its_file_and_the_panels_new_button_names_its_macro)
{
    Write(L"alpha file", MacroFile(L"Alpha", 3, {}));
    Write(L"beta file", MacroFile(L"Beta", 3, {}));
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    ASSERT_NO_FATAL_FAILURE(ShowMacroPanel());
    HWND combo = GetDlgItem(panel, IDC_MACRO_COMBO);
    std::vector<std::wstring> offered;
    for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); i++) {
        WCHAR text[64] = L"";
        SendMessageW(combo, CB_GETLBTEXT, i, (LPARAM)text);
        offered.push_back(text);
    }
    EXPECT_EQ(offered, Macros()) << "the panel offers the macro page's list";
    int beta = (int)(std::find(offered.begin(), offered.end(), L"Beta") - offered.begin());
    ASSERT_LT(beta, (int)offered.size());
    ASSERT_TRUE(ChooseInList(combo, beta));
    ASSERT_TRUE(Apply());
    SavedControl saved = ReadSavedControl(3, kButton0);
    EXPECT_EQ(saved.action, ACTION_MACRO);
    EXPECT_EQ(saved.macroFile, L"beta file");

    ASSERT_NO_FATAL_FAILURE(NewFromPanel());
    TypeLetters("fresh");
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitStatus(L"fresh1", MACRO_STATUS_NEW));
    ASSERT_TRUE(ktest::WaitUntil([&] { return PanelChoice() == L"fresh"; }, 10000)) << "the control did not get it";
    ASSERT_TRUE(Apply());
    saved = ReadSavedControl(3, kButton0);
    EXPECT_EQ(saved.action, ACTION_MACRO);
    EXPECT_EQ(saved.macroFile, L"fresh1");
    EXPECT_EQ(Status(L"fresh1"), MACRO_STATUS_PLAIN);
}

TEST_F(MacroPageTest, a_new_macro_dropped_for_want_of_a_file_name_gives_the_waiting_control_no_other_macro)
{
    Write(L"alpha file", MacroFile(L"Alpha", 3, {}));
    Write(L"beta file", MacroFile(L"Beta", 3, {}));
    // Every file name a macro named "x" could have is taken, by files that
    // are no macros.
    for (int n = 1; n <= 999; n++)
        Write(L"x" + std::to_wstring(n), {});
    prefs_fixture::RecordSpec record{ L"", L"*", 3, 0,
        { prefs_fixture::ControlSpec{ kButton0, ACTION_MACRO, 0, 0, 0xFF, 0, 0, L"beta file", L"" } } };
    ASSERT_TRUE(WriteAll(PrefsFilePath(), prefs_fixture::FileBytes({ prefs_fixture::MakeRecord(record) })));
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    ASSERT_NO_FATAL_FAILURE(ShowMacroPanel());
    ASSERT_EQ(PanelChoice(), L"Beta");
    std::vector<std::wstring> before = Macros();

    ASSERT_NO_FATAL_FAILURE(NewFromPanel());
    TypeLetters("x");
    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros() == before; }, 10000)) << "the new macro was not dropped";
    EXPECT_EQ(SendMessageW(Item(IDC_MACRO_COMBO), CB_GETCURSEL, 0, 0), 0) << "the first entry is current";
    EXPECT_TRUE(ktest::WaitUntil([&] { return PanelChoice() == L"Beta"; }, 10000));
    ASSERT_TRUE(Apply());
    SavedControl saved = ReadSavedControl(3, kButton0);
    EXPECT_EQ(saved.action, ACTION_MACRO);
    EXPECT_EQ(saved.macroFile, L"beta file");

    // Delete clicked while naming such a macro: the end of the naming drops
    // it, and the click deletes no other macro in its place.
    ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
    ASSERT_TRUE(WaitNaming());
    TypeLetters("x");
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
    ASSERT_TRUE(ClickWindow(GetDlgItem(dialog, IDC_APPLY)));    // after the click: a save of whatever it did
    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)); }, 10000));
    EXPECT_EQ(Macros(), before);
    EXPECT_TRUE(FileExists(Path(L"alpha file")));
    EXPECT_TRUE(FileExists(Path(L"beta file")));

    // Delete's mnemonic: the click comes while the naming is still open and
    // ends it itself; the next click of Delete is the user's own and deletes.
    ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
    ASSERT_TRUE(WaitNaming());
    TypeLetters("x");
    KeyEvent(VK_MENU, false);    // Alt+L, the button's mnemonic
    KeyEvent('L', false);
    KeyEvent('L', true);
    KeyEvent(VK_MENU, true);
    ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
    ASSERT_TRUE(ClickWindow(Item(IDC_DELETE_MACRO)));
    ASSERT_TRUE(ktest::WaitUntil([&] { return Macros().size() == before.size() - 1; }, 10000))
        << "the user's own Delete deleted nothing";
    EXPECT_EQ(Macros(), std::vector<std::wstring>(before.begin() + 1, before.end()));
}

}  // namespace
