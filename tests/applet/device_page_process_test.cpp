// The device pages as Control Panel runs them: control.exe loads the shipped
// applet, and this program, in another process, sends the reports as the
// engine sends them, posts menu commands to a page, types with real input and
// reads the preference file that OK saves.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "applet_driver.h"
#include "install.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "resource_ids.h"
#include "settings.h"

using namespace applet_driver;
using prefs_fixture::ControlSpec;
using prefs_fixture::MakeRecord;
using prefs_fixture::RecordSpec;

namespace {

class DevicePageProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        ASSERT_EQ(RegisterReportMessages(), 1);
        ClearDeviceTable();
        SetFactoryTools(false);
        prefs = PrefsFilePath();
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
        SetFactoryTools(false);
    }
    void SetFactoryTools(bool on)
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return;
        DWORD value = on ? 1 : 0;
        RegSetValueExW(key, VALUE_FACTORY_TOOLS, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
        RegCloseKey(key);
    }
    void Open(const std::vector<RecordSpec>& records)
    {
        std::vector<AppRecord> list;
        for (const RecordSpec& r : records)
            list.push_back(MakeRecord(r));
        original = list;
        ASSERT_TRUE(WriteAll(prefs, prefs_fixture::FileBytes(list)));
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
        page = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] { return (page = VisiblePageWith(dialog, 1061)) != nullptr; }, 10000));
    }
    int Selected(HWND p, int id) { return (int)SendMessageW(GetDlgItem(p, id), CB_GETCURSEL, 0, 0); }
    bool WaitSelected(HWND p, int id, int position)
    {
        return ktest::WaitUntil([&] { return Selected(p, id) == position; }, 5000);
    }
    LRESULT Report(uint16_t nType, int8_t ring, uint16_t buttons)
    {
        DWORD_PTR reply = 0;
        SendMessageTimeoutW(dialog, g_msgReportNotify, MakeSdkDeviceKey(nType, 1),
                            EncodeDeviceReport(ring, 0, 0, buttons), SMTO_ABORTIFHUNG, 5000, &reply);
        return (LRESULT)reply;
    }
    // A choice in one of the page's lists, as the user's selection notifies it.
    void Choose(int id, int position)
    {
        HWND list = GetDlgItem(page, id);
        SendMessageW(list, CB_SETCURSEL, position, 0);
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)list);
    }
    int ComboPositionOf(const wchar_t* name)
    {
        HWND combo = GetDlgItem(page, 1064);
        int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);
        for (int i = 0; i < count; ++i) {
            WCHAR text[64] = {};
            SendMessageW(combo, CB_GETLBTEXT, i, (LPARAM)text);
            if (!lstrcmpW(text, name))
                return i;
        }
        return -1;
    }
    void Command(int id) { PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    bool WaitDirty(bool dirty)
    {
        std::wstring ok = ResourceString(dirty ? IDS_OK_DIRTY : IDS_OK_CLEAN);
        return ktest::WaitUntil([&] { return WindowText(GetDlgItem(dialog, IDC_OK)) == ok; }, 5000);
    }
    // OK, the dialog's end and the records of the saved file.
    std::vector<AppRecord> SaveWithOk()
    {
        std::vector<AppRecord> saved;
        EXPECT_TRUE(ClickDialogItem(dialog, IDC_OK));
        EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindow(dialog); }, 10000)) << "OK did not close";
        EXPECT_TRUE(control.WaitForExit(10000));
        std::vector<uint8_t> bytes = ReadAll(prefs);
        for (size_t at = PREFS_HEADER_SIZE; at + APP_RECORD_SIZE <= bytes.size(); at += APP_RECORD_SIZE) {
            AppRecord r;
            memcpy(&r, &bytes[at], sizeof r);
            saved.push_back(r);
        }
        return saved;
    }

    ktest::ChildProcess control;
    HWND dialog = nullptr;
    HWND page = nullptr;
    std::wstring prefs;
    std::vector<AppRecord> original;
};

RecordSpec Default(uint16_t nType) { return RecordSpec{L"", L"*", nType, 0, {}}; }

// "Install Path": the build's bin folder, whose Settings hold the factory records.
bool UseBuildFactorySettings(AppRecord* notepad)
{
    std::string bin = ktest::BinFolder();
    std::wstring folder(bin.begin(), bin.end());
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExW(key, VALUE_INSTALL_PATH, 0, REG_SZ, (const BYTE*)folder.c_str(),
                   (DWORD)((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return FindFactoryRecord(2, L"Notepad", (folder + L"\\Settings").c_str(), notepad) != 0;
}

ControlSpec Key(int code, uint8_t key, const wchar_t* label)
{
    return ControlSpec{code, ACTION_KEY, 0, key, 0xFF, 0, 0, nullptr, label};
}

}  // namespace

TEST_F(DevicePageProcess, ReportsAsTheEngineSendsThemSelectControlsAndBringTheirPageToTheFront)
{
    WriteDeviceSlot(2, 1);
    WriteDeviceSlot(1, 1);
    Open({Default(2), Default(1)});
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
    ASSERT_EQ(0, SelectedTab(tabs));
    ASSERT_EQ(58, (int)SendMessageW(GetDlgItem(page, 1061), CB_GETCOUNT, 0, 0)) << "the type-2 page is in front";

    // Type-2 positions: buttons 0 to 12, jog 13 and 14, ring -7 at 15.
    struct Step { int8_t ring; uint16_t buttons; int position; };
    const Step steps[] = {
        {0, (1 << 2) | (1 << 5), 2}, {0, 0, 2}, {1, 0, 23}, {2, 0, 24}, {1, 0, 24}, {0, 0, 24}, {-1, 0, 21},
        {3, 0, 25}, {-2, 0, 20}, {0, 1 << 13, 20}, {0, 1 << 12, 12},
    };
    for (const Step& s : steps) {
        EXPECT_EQ((LRESULT)KESTRIN_NOTIFY_HANDLED, Report(2, s.ring, s.buttons));
        EXPECT_TRUE(WaitSelected(page, 1061, s.position)) << "ring " << (int)s.ring << " buttons " << s.buttons;
    }
    // A type-1 report brings its page to the front and selects its control.
    Report(1, 0, 1 << 6);
    EXPECT_TRUE(ktest::WaitUntil([&] { return SelectedTab(tabs) == 1; }, 5000));
    HWND sprint = nullptr;
    ASSERT_TRUE(ktest::WaitUntil([&] {
        sprint = VisiblePageWith(dialog, 1061);
        return sprint && sprint != page;
    }, 5000));
    EXPECT_EQ(50, (int)SendMessageW(GetDlgItem(sprint, 1061), CB_GETCOUNT, 0, 0));
    EXPECT_TRUE(WaitSelected(sprint, 1061, 2));
    SaveScreenshot(dialog, "device-page-report-type1");
}

TEST_F(DevicePageProcess, UnitAndStampCommandsMarkTheDialogAndOkSavesTheStampedRecord)
{
    SetFactoryTools(true);
    WriteDeviceSlot(2, 1);
    Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {Key(61, 'P', L"Paint it")}}});
    int paint = ComboPositionOf(L"Paint");
    ASSERT_GE(paint, 0);
    Choose(1064, paint);
    ASSERT_TRUE(WaitSelected(page, 1064, paint));
    Command(IDM_APP_UNIT_DISABLED);
    EXPECT_TRUE(WaitDirty(true)) << "409 marks the settings changed";
    Command(IDM_APP_UNIT_FIRST);
    Command(IDM_APP_STAMP);
    std::wstring factory = ResourceString(IDS_CHECKSUM_FACTORY);
    EXPECT_TRUE(ktest::WaitUntil([&] { return WindowText(GetDlgItem(page, IDC_CHECKSUM_TEXT)) == factory; }, 5000));
    SaveScreenshot(dialog, "device-page-stamped");

    std::vector<AppRecord> saved = SaveWithOk();
    ASSERT_EQ(2u, saved.size());
    const AppRecord& r = saved[1];
    EXPECT_STREQ(L"Paint", r.name);
    EXPECT_EQ(1, r.UnitSelector);
    EXPECT_EQ(CHECKSUM_STAMPED, r.ChecksumState);
    EXPECT_EQ(ComputeAppRecordChecksum(&r), r.checksum);
    EXPECT_EQ(ACTION_KEY, r.controls[61].ActionType) << "nothing on the page was touched";
    EXPECT_STREQ(L"Paint it", r.controls[61].label);
}

TEST_F(DevicePageProcess, RenameCommitsOnEnterWithoutClosingTheDialogAndRefusesAnotherRecordsName)
{
    WriteDeviceSlot(2, 1);
    Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {}}, RecordSpec{L"Word", L"winword.exe", 2, 0, {}}});
    Choose(1064, ComboPositionOf(L"Paint"));
    ASSERT_TRUE(WaitSelected(page, 1064, ComboPositionOf(L"Paint")));
    HWND field = GetDlgItem(page, IDC_RENAME_FIELD);

    // Another record's name in another case: the box, and the field stays.
    Command(IDM_APP_RENAME);
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(field) != 0; }, 5000));
    ASSERT_TRUE(ClickWindow(field));
    SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"WORD");
    ASSERT_TRUE(PressKey(VK_RETURN));
    HWND box = WaitForModal(control.Id(), ResourceString(IDS_NAME_TAKEN_CAPTION).c_str());
    ASSERT_NE(nullptr, box) << "no refusal";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(box); }, 5000));
    EXPECT_TRUE(IsWindowVisible(field));

    // A new name and Enter: taken; the dialog stays open and OK was not pressed.
    ASSERT_TRUE(ClickWindow(field));
    SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"Drawing");
    ASSERT_TRUE(PressKey(VK_RETURN));
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(field) && ComboPositionOf(L"Drawing") >= 0; }, 5000));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(WaitDirty(true));

    // Esc keeps the name; the dialog stays changed.
    Command(IDM_APP_RENAME);
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(field) != 0; }, 5000));
    ASSERT_TRUE(ClickWindow(field));
    SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"Ignored");
    ASSERT_TRUE(PressKey(VK_ESCAPE));
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(field); }, 5000));
    EXPECT_TRUE(IsWindow(dialog)) << "Esc closed the dialog";
    EXPECT_EQ(-1, ComboPositionOf(L"Ignored"));

    std::vector<AppRecord> saved = SaveWithOk();
    ASSERT_EQ(3u, saved.size());
    EXPECT_STREQ(L"Drawing", saved[1].name);
    EXPECT_STREQ(L"Word", saved[2].name);
}

TEST_F(DevicePageProcess, DeletingARecordLeavesTheMovedLastRecordAsItWasAndAFailedRestoreChangesNothing)
{
    WriteDeviceSlot(2, 1);
    Open({Default(2), RecordSpec{L"Alpha", L"alpha.exe", 2, 0, {Key(60, 'A', L"alpha")}},
          RecordSpec{L"Other", L"other.exe", 3, 0, {}},
          RecordSpec{L"Last", L"last.exe", 2, 2, {Key(60, 'L', L"last one"), Key(70, 'M', L"more")}}});
    Choose(1064, ComboPositionOf(L"Alpha"));
    ASSERT_TRUE(WaitSelected(page, 1064, ComboPositionOf(L"Alpha")));
    // A pending edit of Alpha's first button: category "none".
    Choose(1060, 0);
    ASSERT_TRUE(WaitDirty(true));

    Command(IDM_APP_DELETE);
    HWND box = WaitForModal(control.Id(), ResourceString(IDS_DELETE_CAPTION).c_str());
    ASSERT_NE(nullptr, box);
    PostMessageW(box, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(ktest::WaitUntil([&] { return ComboPositionOf(L"Alpha") < 0 && ComboPositionOf(L"Last") >= 0; },
                                 5000));

    // A restore of everything that the user declines changes nothing.
    Command(IDM_APP_RESTORE_ALL);
    box = WaitForModal(control.Id(), ResourceString(IDS_FACTORY_CAPTION).c_str());
    ASSERT_NE(nullptr, box);
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(box); }, 5000));

    std::vector<AppRecord> saved = SaveWithOk();
    ASSERT_EQ(3u, saved.size());
    EXPECT_STREQ(L"Last", saved[1].name) << "the last record moved into the deleted one's place";
    EXPECT_EQ(0, memcmp(original[3].controls, saved[1].controls, sizeof(original[3].controls)))
        << "the edit pending for the deleted record reached the record that took its place";
    EXPECT_EQ(2, saved[1].UnitSelector);
    EXPECT_STREQ(L"Other", saved[2].name);
}

TEST_F(DevicePageProcess, AQuitSentWhileTheApplicationMenuIsOpenClosesMenuAndDialogWithinFiveSeconds)
{
    WriteDeviceSlot(2, 1);
    Open({Default(2)});
    ASSERT_TRUE(ClickWindow(GetDlgItem(page, IDC_MENU_BUTTON)));
    HWND menu = nullptr;
    ASSERT_TRUE(ktest::WaitUntil([&] {
        menu = ktest::WaitForWindow("#32768", nullptr, 10, control.Id());
        return menu && IsWindowVisible(menu);
    }, 5000)) << "the menu did not open";
    SaveScreenshot(dialog, "device-page-menu-open");
    DWORD start = GetTickCount();
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(dialog, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply);
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindow(dialog); }, 5000));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(control.WaitForExit(10000));
    EXPECT_EQ(prefs_fixture::FileBytes(original), ReadAll(prefs)) << "nothing is saved";
}

TEST_F(DevicePageProcess, RestoringTheRecordOrEverythingSavesWhatWasRestoredNeverThePendingEdit)
{
    AppRecord factory;
    ASSERT_TRUE(UseBuildFactorySettings(&factory)) << "no factory Notepad record of the KestrinMAX";
    ASSERT_NE(ACTION_NONE, factory.controls[60].ActionType) << "the case needs an action on button 0";
    for (int id : {IDM_APP_RESTORE_FACTORY, IDM_APP_RESTORE_ALL}) {
        SCOPED_TRACE(id);
        WriteDeviceSlot(2, 1);
        Open({Default(2), RecordSpec{L"Notepad", L"notepad.exe", 2, 0, {Key(60, 'Z', L"mine")}}});
        Choose(1064, ComboPositionOf(L"Notepad"));
        ASSERT_TRUE(WaitSelected(page, 1064, ComboPositionOf(L"Notepad")));
        // Pending edits of button 0: category none and another label.
        Choose(1060, 0);
        SendMessageW(GetDlgItem(page, IDC_LABEL_FIELD), WM_SETTEXT, 0, (LPARAM)L"pending");
        ASSERT_TRUE(WaitDirty(true));

        Command(id);
        if (id == IDM_APP_RESTORE_ALL) {
            HWND box = WaitForModal(control.Id(), ResourceString(IDS_FACTORY_CAPTION).c_str());
            ASSERT_NE(nullptr, box);
            PostMessageW(box, WM_COMMAND, IDYES, 0);
        }
        std::wstring label(factory.controls[60].label);
        EXPECT_TRUE(ktest::WaitUntil([&] {
            return WindowText(GetDlgItem(page, IDC_LABEL_FIELD)) == label && ComboPositionOf(L"Notepad") >= 0
                && WaitSelected(page, 1064, ComboPositionOf(L"Notepad"));
        }, 5000)) << "the page does not show the restored record";

        std::vector<AppRecord> saved = SaveWithOk();
        const AppRecord* notepad = nullptr;
        for (const AppRecord& r : saved)
            if (r.nType == 2 && !lstrcmpW(r.name, L"Notepad"))
                notepad = &r;
        ASSERT_NE(nullptr, notepad);
        EXPECT_EQ(0, memcmp(factory.controls, notepad->controls, sizeof(factory.controls)))
            << "the saved record is not the restored one";
        dialog = nullptr;
    }
}
