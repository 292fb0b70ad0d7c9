// The macro page as Control Panel runs it: macro files of the Macros folder
// written and read here byte by byte, the dialog driven from this process
// with real input and posted commands.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applet_driver.h"
#include "heap.h"
#include "install.h"
#include "ktestsupport.h"
#include "macros.h"
#include "messages.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

const UINT UM_NEW_MACRO_MSG = 1031;

struct StepBytes {
    uint16_t type;
    uint32_t delay;
    uint32_t flags;
    std::wstring text;      // a text step's data, its terminator added unless cut
    bool terminated = true;
};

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

// Real keys to whatever has the focus.
void PressKey(WORD key)
{
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
    Sleep(30);
}
void TypeLetters(const char* letters)
{
    for (const char* c = letters; *c; c++)
        PressKey((WORD)toupper(*c));
}

BOOL CALLBACK FindMacroPage(HWND w, LPARAM p)
{
    if (GetDlgItem(w, IDC_MACRO_COMBO)) {
        *(HWND*)p = w;
        return FALSE;
    }
    return TRUE;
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
    void Open()
    {
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
        page = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] {
            EnumChildWindows(dialog, FindMacroPage, (LPARAM)&page);
            return page != nullptr;
        }, 10000)) << "no macro page";
        // Its tab in front, so that clicks reach its buttons.
        HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
        std::vector<std::wstring> labels = TabLabels(tabs);
        int macrosTab = (int)(std::find(labels.begin(), labels.end(), ResourceString(IDS_TAB_MACROS)) - labels.begin());
        ASSERT_LT(macrosTab, (int)labels.size());
        ASSERT_TRUE(ClickTab(tabs, macrosTab));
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
    // New macro through the dialog (as the device pages' New button asks),
    // its name typed and ended with that key.
    void NameNewMacro(const char* letters, WORD endKey)
    {
        ASSERT_TRUE(PostMessageW(dialog, UM_NEW_MACRO_MSG, 0, 0));
        ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, true)) << "no name edit";
        ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(page) != 0; }, 10000));
        if (letters)
            TypeLetters(letters);
        PressKey(endKey);
        ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, false));
        ASSERT_TRUE(WaitVisible(IDC_MACRO_COMBO, true));
    }
    bool Apply()
    {
        return ClickWindow(GetDlgItem(dialog, IDC_APPLY))
            && ktest::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)); }, 10000);
    }

    ktest::ChildProcess control;
    ktest::StandInHelper helper;
    HWND dialog = nullptr;
    HWND page = nullptr;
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
    ASSERT_TRUE(WaitVisible(IDC_MACRO_NAME_EDIT, true));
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

TEST_F(MacroPageTest, esc_keeps_the_default_name_and_still_writes_the_file_naming_ends_once)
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

}  // namespace
