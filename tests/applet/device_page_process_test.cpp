// The device pages as Control Panel runs them: control.exe loads the shipped
// applet, and this program, in another process, sends the reports as the
// engine sends them, posts menu commands to a page, types with real input and
// reads the preference file that OK saves.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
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

// Each test fills the device table, calls Open with its records, drives the page and ends with
// SaveWithOk or a quit. Open can be called again once the earlier dialog has ended, which the
// looping tests do; they reset dialog to null after each round.
class DevicePageProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Message numbers come first, because Report sends g_msgReportNotify and the applet has to
        // know the same number.
        InitPrivateMessageNumbers();
        ASSERT_EQ(RegisterReportMessages(), 1);
        // Starts from an empty table, so the devices present are the ones a test writes with
        // WriteDeviceSlot before Open.
        ClearDeviceTable();
        SetFactoryTools(false);
        prefs = PrefsFilePath();
    }
    void TearDown() override
    {
        // The dialog is already gone after SaveWithOk or a quit; this is for tests that stopped
        // early. The close is posted, not sent, so a dialog that doesn't answer can't block the
        // teardown beyond the wait below.
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
        SetFactoryTools(false);
    }
    // The value lies in HKEY_LOCAL_MACHINE and outlasts the process, so SetUp and TearDown both
    // write 0 and a test that turns the tools on doesn't pass them on to the next one.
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
    // Writes the preference file, starts Control Panel on the shipped applet and waits for the
    // dialog and its front page. Device slots and registry values that a test depends on are
    // written before this call.
    void Open(const std::vector<RecordSpec>& records)
    {
        std::vector<AppRecord> list;
        for (const RecordSpec& r : records)
            list.push_back(MakeRecord(r));
        // Kept in file order, so tests can compare original[i] with the saved records and rebuild
        // the bytes of an untouched file.
        original = list;
        ASSERT_TRUE(WriteAll(prefs, prefs_fixture::FileBytes(list)));
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
        // Cleared first, because a second Open in the same test would otherwise start with the
        // handle of the dialog that has closed.
        page = nullptr;
        ASSERT_TRUE(ktest::WaitUntil([&] { return (page = VisiblePageWith(dialog, 1061)) != nullptr; }, 10000));
    }
    // Gives -1 (CB_ERR) while nothing in the list is selected.
    int Selected(HWND p, int id) { return (int)SendMessageW(GetDlgItem(p, id), CB_GETCURSEL, 0, 0); }
    bool WaitSelected(HWND p, int id, int position)
    {
        return ktest::WaitUntil([&] { return Selected(p, id) == position; }, 5000);
    }
    // Bit b of buttons is button b held down, and ring is the signed ring position. The message is
    // sent with a time limit, so a hung dialog fails the test instead of stopping it.
    LRESULT Report(uint16_t nType, int8_t ring, uint16_t buttons)
    {
        DWORD_PTR reply = 0;
        SendMessageTimeoutW(dialog, g_msgReportNotify, MakeSdkDeviceKey(nType, 1),
                            EncodeDeviceReport(ring, 0, 0, buttons), SMTO_ABORTIFHUNG, 5000, &reply);
        return (LRESULT)reply;
    }
    // A choice in one of the page's lists, as the user's selection notifies
    // it: the list sends its notification, so the page has handled the
    // choice when this returns.  A posted one could still wait in the queue
    // while the next step's sent messages (a label's WM_SETTEXT) are
    // handled, and that step would then act on the record chosen before.
    void Choose(int id, int position) { Choose(page, id, position); }
    void Choose(HWND p, int id, int position)
    {
        HWND list = GetDlgItem(p, id);
        // CB_SETCURSEL raises no CBN_SELCHANGE by itself, so the notification has to be sent as a
        // second step or the page would never learn of the choice.
        SendMessageW(list, CB_SETCURSEL, position, 0);
        DWORD_PTR reply = 0;
        EXPECT_TRUE(SendMessageTimeoutW(p, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)list, SMTO_ABORTIFHUNG,
                                        10000, &reply))
            << "the page did not handle the choice";
    }
    // Chooses the record of that name on the page and waits for its selection.
    bool ChooseApplication(HWND p, const wchar_t* name)
    {
        int position = ComboPositionOf(p, name);
        // A missing name returns false before anything is chosen; passing -1 on would clear the
        // selection.
        if (position < 0)
            return false;
        Choose(p, 1064, position);
        return WaitSelected(p, 1064, position);
    }
    // The page, shown or not, whose control list has that many positions.
    struct PageSearch { int positions; HWND found; };
    static BOOL CALLBACK FindPage(HWND w, LPARAM param)
    {
        // The length of the control list tells the types apart: 58 for type 2, 60 for type 3 and
        // 50 for type 1. EnumChildWindows also visits the controls inside the pages, which have no
        // child 1061 and are passed over. Returning FALSE ends the walk at the first match.
        PageSearch* s = (PageSearch*)param;
        HWND list = GetDlgItem(w, 1061);
        if (list && (int)SendMessageW(list, CB_GETCOUNT, 0, 0) == s->positions) {
            s->found = w;
            return FALSE;
        }
        return TRUE;
    }
    HWND PageWithPositions(int positions)
    {
        PageSearch search = {positions, nullptr};
        EnumChildWindows(dialog, FindPage, (LPARAM)&search);
        // Null when no page has a list of that length, so callers check it before use.
        return search.found;
    }
    int ComboPositionOf(const wchar_t* name) { return ComboPositionOf(page, name); }
    int ComboPositionOf(HWND p, const wchar_t* name) { return ListPositionOf(GetDlgItem(p, 1064), name); }
    void Command(int id) { Command(page, id); }
    // Posted because a command may open a menu or a modal box, and a sent message would not return
    // until that was closed. Callers must wait for a visible effect before they go on.
    void Command(HWND p, int id) { PostMessageW(p, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    // A pending edit of the page's current control: category "none" and
    // another label, neither stored yet.
    void EditPending(HWND p)
    {
        Choose(p, 1060, 0);
        SendMessageW(GetDlgItem(p, IDC_LABEL_FIELD), WM_SETTEXT, 0, (LPARAM)L"pending");
    }
    bool WaitDirty(bool dirty)
    {
        // The caption of the OK button shows whether the dialog holds unsaved changes, so it can
        // be read from outside the process.
        std::wstring ok = ResourceString(dirty ? IDS_OK_DIRTY : IDS_OK_CLEAN);
        return ktest::WaitUntil([&] { return WindowText(GetDlgItem(dialog, IDC_OK)) == ok; }, 5000);
    }
    // OK, the dialog's end and the records of the saved file.
    std::vector<AppRecord> SaveWithOk()
    {
        std::vector<AppRecord> saved;
        EXPECT_TRUE(ClickDialogItem(dialog, IDC_OK));
        EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindow(dialog); }, 10000)) << "OK did not close";
        // The file is read after the process has ended, so no write to it can still be under way.
        EXPECT_TRUE(control.WaitForExit(10000));
        std::vector<uint8_t> bytes = ReadAll(prefs);
        // Records follow the header without gaps. A remainder shorter than a record is left out,
        // so a cut file shows up as a lower count in the tests.
        for (size_t at = PREFS_HEADER_SIZE; at + APP_RECORD_SIZE <= bytes.size(); at += APP_RECORD_SIZE) {
            AppRecord r;
            // Copied out instead of cast, as the byte buffer promises no alignment for a record.
            // The copy takes sizeof r and the loop steps by APP_RECORD_SIZE, so the two have to
            // agree.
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

// The default record of a type is the one with an empty name and the program "*".
RecordSpec Default(uint16_t nType) { return RecordSpec{L"", L"*", nType, 0, {}}; }

// "Install Path": the build's bin folder, whose Settings hold the factory records.
bool UseBuildFactorySettings(AppRecord* notepad)
{
    // Returns false if the registry key can't be opened or the settings hold no type-2 Notepad
    // record. It must run before Open, so that the applet finds the same factory settings as the
    // test.
    std::string bin = ktest::BinFolder();
    std::wstring folder(bin.begin(), bin.end());
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // A REG_SZ size is in bytes and includes the ending null: a path of 10 characters is stored as
    // 22 bytes.
    RegSetValueExW(key, VALUE_INSTALL_PATH, 0, REG_SZ, (const BYTE*)folder.c_str(),
                   (DWORD)((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return FindFactoryRecord(2, L"Notepad", (folder + L"\\Settings").c_str(), notepad) != 0;
}

ControlSpec Key(int code, uint8_t key, const wchar_t* label)
{
    // The code is also the index into the record's controls: Key(61, ...) fills controls[61], the
    // second button, as button codes start at 60.
    return ControlSpec{code, ACTION_KEY, 0, key, 0xFF, 0, 0, nullptr, label};
}

// The saved record of that type and name, or null.
const AppRecord* FindSaved(const std::vector<AppRecord>& saved, uint16_t nType, const wchar_t* name)
{
    // The name compare is case-sensitive. The pointer returned goes into saved, so it holds only
    // while that vector lives unchanged.
    for (const AppRecord& r : saved)
        if (r.nType == nType && !lstrcmpW(r.name, name))
            return &r;
    return nullptr;
}

// Turns each byte into one character, which fits paths of plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A settings file holding that one record, in a scratch folder.
std::wstring ImportFile(const wchar_t* leaf, const AppRecord& record)
{
    std::wstring path = Wide(ktest::MakeScratchFolder("page-imports")) + L"\\" + leaf;
    // A settings file has the layout of the preference file, a header and then records, so
    // FileBytes serves for both.
    EXPECT_TRUE(WriteAll(path, prefs_fixture::FileBytes({record})));
    return path;
}

std::wstring TestProgram(const wchar_t* leaf) { return Wide(ktest::ProgramFolder()) + L"\\" + leaf; }

}  // namespace

TEST_F(DevicePageProcess, ReportsAsTheEngineSendsThemSelectControlsAndBringTheirPageToTheFront)
{
    WriteDeviceSlot(2, 1);
    WriteDeviceSlot(1, 1);
    Open({Default(2), Default(1)});
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);
    ASSERT_EQ(0, SelectedTab(tabs));
    // 58 is 13 buttons, 2 jog directions and 43 ring positions.
    ASSERT_EQ(58, (int)SendMessageW(GetDlgItem(page, 1061), CB_GETCOUNT, 0, 0)) << "the type-2 page is in front";

    // Type-2 positions: buttons 0 to 12, jog 13 and 14, ring -7 at 15.
    struct Step { int8_t ring; uint16_t buttons; int position; };
    // A ring value r stands at 22 + r, so 1 is 23 and -2 is 20. Of two buttons pressed together
    // the lower wins: bits 2 and 5 select 2. A release selects nothing, nor does the ring on its
    // way back, so 1 and 0 after 2 leave 24. Crossing to the other side selects again, as -1 gives
    // 21. Bit 13 is no button of this type and leaves 20 as it was. The order matters, as each
    // step builds on the one before.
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
        // The type-2 page can still be the visible one for a moment, so a page counts only once it
        // is another window.
        return sprint && sprint != page;
    }, 5000));
    // 5 buttons, 2 jog directions and 43 ring positions make 50.
    EXPECT_EQ(50, (int)SendMessageW(GetDlgItem(sprint, 1061), CB_GETCOUNT, 0, 0));
    EXPECT_TRUE(WaitSelected(sprint, 1061, 2));
    SaveScreenshot(dialog, "device-page-report-type1");
}

TEST_F(DevicePageProcess, UnitAndStampCommandsMarkTheDialogAndOkSavesTheStampedRecord)
{
    // Switched on before Open, so the applet already finds the factory tools enabled when it
    // starts.
    SetFactoryTools(true);
    WriteDeviceSlot(2, 1);
    Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {Key(61, 'P', L"Paint it")}}});
    int paint = ComboPositionOf(L"Paint");
    ASSERT_GE(paint, 0);
    Choose(1064, paint);
    ASSERT_TRUE(WaitSelected(page, 1064, paint));
    Command(IDM_APP_UNIT_DISABLED);
    EXPECT_TRUE(WaitDirty(true)) << "409 marks the settings changed";
    // Replaces the unit chosen by the command before it; the saved record must show 1.
    Command(IDM_APP_UNIT_FIRST);
    Command(IDM_APP_STAMP);
    std::wstring factory = ResourceString(IDS_CHECKSUM_FACTORY);
    // Posted commands are handled in the order they were posted, so once the stamp shows in the
    // checksum text the unit command before it is done too.
    EXPECT_TRUE(ktest::WaitUntil([&] { return WindowText(GetDlgItem(page, IDC_CHECKSUM_TEXT)) == factory; }, 5000));
    SaveScreenshot(dialog, "device-page-stamped");

    std::vector<AppRecord> saved = SaveWithOk();
    ASSERT_EQ(2u, saved.size());
    const AppRecord& r = saved[1];
    EXPECT_STREQ(L"Paint", r.name);
    EXPECT_EQ(1, r.UnitSelector);
    EXPECT_EQ(CHECKSUM_STAMPED, r.ChecksumState);
    // The checksum is computed again from the record as saved, so any change to summed bytes made
    // after the stamp would show here.
    EXPECT_EQ(ComputeAppRecordChecksum(&r), r.checksum);
    EXPECT_EQ(ACTION_KEY, r.controls[61].ActionType) << "nothing on the page was touched";
    EXPECT_STREQ(L"Paint it", r.controls[61].label);
}

TEST_F(DevicePageProcess, RenameCommitsOnEnterWithoutClosingTheDialogAndRefusesAnotherRecordsName)
{
    WriteDeviceSlot(2, 1);
    Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {}}, RecordSpec{L"Word", L"winword.exe", 2, 0, {}}});
    // Type 2 has three records here, and the taken names tried below belong to the other two.
    Choose(1064, ComboPositionOf(L"Paint"));
    ASSERT_TRUE(WaitSelected(page, 1064, ComboPositionOf(L"Paint")));
    HWND field = GetDlgItem(page, IDC_RENAME_FIELD);

    // Another record's name in another case, and the empty name of the
    // default record: the box, and the field stays.
    Command(IDM_APP_RENAME);
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(field) != 0; }, 5000));
    for (const wchar_t* taken : {L"WORD", L""}) {
        SCOPED_TRACE(testing::Message() << "\"" << taken << "\"");
        // PressKey is real keyboard input and goes to the window with the focus, so the field is
        // clicked before each key.
        ASSERT_TRUE(ClickWindow(field));
        SendMessageW(field, WM_SETTEXT, 0, (LPARAM)taken);
        ASSERT_TRUE(PressKey(VK_RETURN));
        HWND box = WaitForModal(control.Id(), ResourceString(IDS_NAME_TAKEN_CAPTION).c_str());
        ASSERT_NE(nullptr, box) << "no refusal";
        // Closes the box by its OK button. The field has to outlive the box, so that the user can
        // correct the name.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(box); }, 5000));
        EXPECT_TRUE(IsWindowVisible(field));
        EXPECT_GE(ComboPositionOf(L"Paint"), 0) << "the record was renamed";
    }

    // A new name and Enter: taken; the dialog stays open and OK was not pressed.
    ASSERT_TRUE(ClickWindow(field));
    SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"Drawing");
    ASSERT_TRUE(PressKey(VK_RETURN));
    // Two signs together mean that the name was taken: the field is hidden and the list shows the
    // new name.
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(field) && ComboPositionOf(L"Drawing") >= 0; }, 5000));
    EXPECT_TRUE(IsWindow(dialog));
    // Waiting on the OK caption also shows that Enter went to the field and not to the dialog's
    // default button.
    EXPECT_TRUE(WaitDirty(true));

    // Esc keeps the name; the dialog stays changed.
    Command(IDM_APP_RENAME);
    ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(field) != 0; }, 5000));
    ASSERT_TRUE(ClickWindow(field));
    SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"Ignored");
    ASSERT_TRUE(PressKey(VK_ESCAPE));
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(field); }, 5000));
    EXPECT_TRUE(IsWindow(dialog)) << "Esc closed the dialog";
    // -1 means that the list has no entry of that name.
    EXPECT_EQ(-1, ComboPositionOf(L"Ignored"));

    std::vector<AppRecord> saved = SaveWithOk();
    ASSERT_EQ(3u, saved.size());
    EXPECT_STREQ(L"Drawing", saved[1].name);
    EXPECT_STREQ(L"Word", saved[2].name);
}

TEST_F(DevicePageProcess, DeletingARecordLeavesTheMovedLastRecordAsItWasAndAFailedRestoreChangesNothing)
{
    WriteDeviceSlot(2, 1);
    // The record of type 3 stands between the two of type 2 on purpose. Deleting index 1 moves the
    // last record, index 3, into the gap, so the file goes from default, Alpha, Other, Last to
    // default, Last, Other.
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
    // The deletion takes place only after Yes, so the list is not expected to change before this.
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
    // Compares against index 3 of the original with index 1 of the saved file, the same record
    // before and after its move. Its button 60 is the one at risk, as the pending edit was made on
    // Alpha's button 60.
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
    // An open menu runs a message loop of its own inside the page's process, so the quit has to
    // get through that loop as well as the dialog's.
    HWND menu = WaitForOpenMenu(control.Id());
    ASSERT_NE(menu, nullptr) << "the menu did not open";
    SaveScreenshot(dialog, "device-page-menu-open");
    DWORD elapsed = 0;
    // The window argument is null because a menu, not a box or file dialog, is open.
    EXPECT_TRUE(QuitDialog(dialog, nullptr, &elapsed));
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(control.WaitForExit(10000));
    // Compares whole files, header included, so a save that wrote equal records under another
    // header would fail too.
    EXPECT_EQ(prefs_fixture::FileBytes(original), ReadAll(prefs)) << "nothing is saved";
}

TEST_F(DevicePageProcess, RestoringTheRecordOrEverythingSavesWhatWasRestoredNeverThePendingEdit)
{
    AppRecord factory;
    // The same factory record serves as the expected result below, and the call also points the
    // applet at the settings it comes from.
    ASSERT_TRUE(UseBuildFactorySettings(&factory)) << "no factory Notepad record of the KestrinMAX";
    // With no action in the factory record, a pending "none" that leaked into the saved record
    // could not be told from a correct restore.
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
        // Restoring everything asks first; restoring the single record goes ahead without a
        // question.
        if (id == IDM_APP_RESTORE_ALL) {
            HWND box = WaitForModal(control.Id(), ResourceString(IDS_FACTORY_CAPTION).c_str());
            ASSERT_NE(nullptr, box);
            PostMessageW(box, WM_COMMAND, IDYES, 0);
        }
        std::wstring label(factory.controls[60].label);
        // The factory label in the field shows that the page has been loaded again, and the
        // pending label is gone. The position is looked up anew, as a restore can place the record
        // elsewhere in the list.
        EXPECT_TRUE(ktest::WaitUntil([&] {
            return WindowText(GetDlgItem(page, IDC_LABEL_FIELD)) == label && ComboPositionOf(L"Notepad") >= 0
                && WaitSelected(page, 1064, ComboPositionOf(L"Notepad"));
        }, 5000)) << "the page does not show the restored record";

        std::vector<AppRecord> saved = SaveWithOk();
        const AppRecord* notepad = nullptr;
        // Searched by type and name, since restoring everything can change both the number of
        // records and their order.
        for (const AppRecord& r : saved)
            if (r.nType == 2 && !lstrcmpW(r.name, L"Notepad"))
                notepad = &r;
        ASSERT_NE(nullptr, notepad);
        EXPECT_EQ(0, memcmp(factory.controls, notepad->controls, sizeof(factory.controls)))
            << "the saved record is not the restored one";
        // SaveWithOk has ended this dialog. Null keeps TearDown from posting to the old handle,
        // which Windows may have given to another window, if the next Open fails early.
        dialog = nullptr;
    }
}

TEST_F(DevicePageProcess, ATypeWithoutRecordsGetsADefaultRecordThatOkSaves)
{
    WriteDeviceSlot(2, 1);
    WriteDeviceSlot(3, 1);
    WriteDeviceSlot(1, 1);
    // Records exist for type 2 alone, while the table also holds a type 3 and a type 1 device, so
    // two default records have to be made.
    Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {Key(61, 'P', L"Paint it")}}});
    for (int positions : {60, 50}) {
        SCOPED_TRACE(positions);
        // These pages aren't in front, so they are found by the length of their control list and
        // not by being visible.
        HWND p = PageWithPositions(positions);
        ASSERT_NE(nullptr, p);
        HWND combo = GetDlgItem(p, 1064);
        EXPECT_EQ(1, (int)SendMessageW(combo, CB_GETCOUNT, 0, 0));
        EXPECT_EQ(0, Selected(p, 1064));
        EXPECT_EQ(0, Selected(p, 1061)) << "opened on the first button";
        WCHAR label[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, 0, (LPARAM)label);
        // A record with an empty name is listed under the "none" text.
        EXPECT_EQ(ResourceString(IDS_MENU_NONE), label);
    }

    std::vector<AppRecord> saved = SaveWithOk();
    // The two records from the file and one made for each of the types 3 and 1.
    ASSERT_EQ(4u, saved.size());
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(original[i].name, saved[i].name) << "the records there were keep their place";
        EXPECT_EQ(0, memcmp(original[i].controls, saved[i].controls, sizeof original[i].controls));
    }
    // An all-zero record to compare with: comparing whole fields also finds stray bytes behind an
    // empty string, which a string compare would pass over.
    AppRecord empty;
    memset(&empty, 0, sizeof empty);
    for (uint16_t nType : {3, 1}) {
        SCOPED_TRACE(nType);
        const AppRecord* made = nullptr;
        // Starts behind the two records from the file. The order in which the two new ones follow
        // is left open.
        for (size_t i = 2; i < saved.size(); ++i)
            if (saved[i].nType == nType)
                made = &saved[i];
        ASSERT_NE(nullptr, made);
        EXPECT_STREQ(L"*", made->program);
        EXPECT_EQ(0, made->UnitSelector);
        EXPECT_EQ(CHECKSUM_NONE, made->ChecksumState);
        EXPECT_EQ(0u, made->checksum);
        EXPECT_EQ(0, memcmp(empty.name, made->name, sizeof empty.name)) << "the name stays empty";
        EXPECT_EQ(0, memcmp(empty.controls, made->controls, sizeof empty.controls));
    }
}

// An import that replaces the record a page holds, this page's or another
// type's page's, while that page has an edit pending: the file's record is
// what OK saves, and the page shows it.  A record of another type that is
// new is listed on that type's page; the edit pending there reaches its own
// record.
TEST_F(DevicePageProcess, AnImportSavesWhatWasImportedNeverThePendingEditOfTheRecordItReplaced)
{
    struct Case {
        const char* what;
        uint16_t nType;              // of the imported record
        const wchar_t* name;
        int pendingPositions;        // the page with the pending edit
        const wchar_t* pendingOn;    // its current record
        bool replaces;
    };
    const Case cases[] = {
        {"this page's record", 2, L"Sketcher", 58, L"Sketcher", true},
        {"another page's record", 3, L"Word", 60, L"Word", true},
        {"a new record of another type", 3, L"Fresh", 60, L"Word", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDeviceSlot(2, 1);
        WriteDeviceSlot(3, 1);
        Open({Default(2), RecordSpec{L"Sketcher", L"sketcher.exe", 2, 0, {Key(60, 'S', L"mine")}}, Default(3),
              RecordSpec{L"Word", L"winword.exe", 3, 0, {Key(60, 'W', L"mine")}}});
        // The import is started on the type-2 page in every case, while the edit waits on a page
        // that may be hidden behind it.
        HWND max = PageWithPositions(58), pending = PageWithPositions(c.pendingPositions);
        ASSERT_NE(nullptr, max);
        ASSERT_NE(nullptr, pending);
        ASSERT_TRUE(ChooseApplication(pending, c.pendingOn));
        EditPending(pending);
        ASSERT_TRUE(WaitDirty(true));

        // Program, unit and label all differ from the records in the file, so a mix of old and new
        // would be noticed.
        AppRecord imported = MakeRecord(RecordSpec{c.name, L"imported.exe", c.nType, 2, {Key(60, 'I', L"imported")}});
        std::wstring file = ImportFile(L"imported.kset", imported);
        Command(max, IDM_APP_IMPORT);
        HWND chooser = WaitForModal(control.Id(), ResourceString(IDS_TITLE_IMPORT).c_str());
        ASSERT_NE(nullptr, chooser) << "no import dialog";
        ASSERT_TRUE(ChooseInFileDialog(chooser, file));
        // The question has the chooser's caption.
        ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(chooser); }, 5000));
        // The question comes up only if a record of the same type and name exists; "Fresh" has
        // none and is added at once.
        if (c.replaces) {
            HWND question = WaitForModal(control.Id(), ResourceString(IDS_REPLACE_CAPTION).c_str());
            ASSERT_NE(nullptr, question) << "no replace question";
            PostMessageW(question, WM_COMMAND, IDOK, 0);
        }
        HWND lister = PageWithPositions(c.nType == 2 ? 58 : 60);
        EXPECT_TRUE(ktest::WaitUntil([&] { return ComboPositionOf(lister, c.name) >= 0; }, 5000))
            << "the type's page does not list the imported record";
        if (c.replaces) {
            EXPECT_TRUE(ktest::WaitUntil([&] {
                // The label field leaves "pending" for the file's label, which shows that the page
                // dropped its edit and loaded the record again.
                return WindowText(GetDlgItem(pending, IDC_LABEL_FIELD)) == L"imported";
            }, 5000)) << "the page does not show the imported record";
        }

        std::vector<AppRecord> saved = SaveWithOk();
        const AppRecord* got = FindSaved(saved, c.nType, c.name);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(0, memcmp(imported.controls, got->controls, sizeof imported.controls))
            << "the saved record is not the imported one";
        EXPECT_STREQ(L"imported.exe", got->program);
        EXPECT_EQ(2, got->UnitSelector);
        // The file starts with four records. A replacement keeps the count at 4 and a new record
        // makes it 5.
        EXPECT_EQ(c.replaces ? 4u : 5u, saved.size());
        if (!c.replaces) {
            const AppRecord* word = FindSaved(saved, 3, L"Word");
            ASSERT_NE(nullptr, word);
            // An import that leaves Word alone must not cost it the edit: on OK the action becomes
            // none and the new label is saved.
            EXPECT_EQ(ACTION_NONE, word->controls[60].ActionType) << "the edit pending on Word is lost";
            EXPECT_STREQ(L"pending", word->controls[60].label);
        }
        dialog = nullptr;
    }
}

// New records from a program file, made from nothing, from the default
// record and from the current one, named from the program's InternalName or
// after its file; a cancelled chooser adds nothing and marks nothing.
TEST_F(DevicePageProcess, NewApplicationsFromProgramFilesAreSelectedAndSaved)
{
    struct Case {
        UINT command;
        const wchar_t* program;      // null: the chooser is cancelled
        const wchar_t* name;
        int from;                    // index of the record copied, -1 for none
        bool pending;                // an edit of Paint's second button is pending
    };
    // Names show both sources: sketcher.exe is listed as "Sketcher", while tool.exe goes by its
    // file name.
    const Case cases[] = {
        {IDM_APP_NEW, L"sketcher.exe", L"Sketcher", -1, false},
        {IDM_APP_NEW_FROM_DEFAULT, L"tool.exe", L"tool.exe", 0, false},
        {IDM_APP_NEW_FROM_CURRENT, L"ab_named.exe", L"ab_named.exe", 1, false},
        {IDM_APP_NEW_FROM_CURRENT, L"tool.exe", L"tool.exe", 1, true},
        {IDM_APP_NEW, nullptr, nullptr, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << (c.program ? c.program : L"cancelled"));
        WriteDeviceSlot(2, 1);
        RecordSpec defaults = Default(2);
        // The default record sets button 62 and Paint sets 61, so a copy taken from the wrong
        // record can't match.
        defaults.controls = {Key(62, 'D', L"default")};
        defaults.optionFlags = 1;
        Open({defaults, RecordSpec{L"Paint", L"mspaint.exe", 2, 2, {Key(61, 'P', L"Paint it")}}});
        ASSERT_TRUE(ChooseApplication(page, L"Paint"));
        // Choosing a record is not a change in itself; a dirty dialog later on comes from the edit
        // or the new record.
        ASSERT_TRUE(WaitDirty(false));
        AppRecord paint = original[1];
        if (c.pending) {
            Choose(1061, 1);
            ASSERT_TRUE(WaitSelected(page, 1061, 1));
            EditPending(page);
            ASSERT_TRUE(WaitDirty(true));
            // paint is the expected record, not the live one. Category "none" clears the whole
            // control and the label is typed after it, so what is left is a zeroed control with
            // the text "pending".
            memset(&paint.controls[61], 0, sizeof paint.controls[61]);
            prefs_fixture::PutText(paint.controls[61].label, L"pending");
        }

        Command(c.command);
        HWND chooser = WaitForModal(control.Id(), ResourceString(IDS_TITLE_CHOOSE_PROGRAM).c_str());
        ASSERT_NE(nullptr, chooser) << "no program chooser";
        // Cancelling is checked to the end: no extra list entry, no dirty mark and still two
        // records in the saved file.
        if (!c.program) {
            PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
            ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(chooser); }, 5000));
            // A press handled after the command: the page is past it.
            Report(2, 0, 1 << 4);
            ASSERT_TRUE(WaitSelected(page, 1061, 4));
            EXPECT_TRUE(WaitDirty(false)) << "a cancelled chooser marked the settings changed";
            EXPECT_EQ(2, (int)SendMessageW(GetDlgItem(page, 1064), CB_GETCOUNT, 0, 0));
            EXPECT_EQ(2u, SaveWithOk().size());
            dialog = nullptr;
            continue;
        }
        ASSERT_TRUE(ChooseInFileDialog(chooser, TestProgram(c.program)));
        // The new record has to be both listed and selected. Its position is looked up on each
        // try, as the list may still be changing.
        EXPECT_TRUE(ktest::WaitUntil([&] {
            int at = ComboPositionOf(c.name);
            return at >= 0 && Selected(page, 1064) == at;
        }, 5000)) << "the new record is not selected";
        EXPECT_TRUE(WaitDirty(true));

        std::vector<AppRecord> saved = SaveWithOk();
        ASSERT_EQ(3u, saved.size());
        const AppRecord& made = saved[2];
        EXPECT_STREQ(c.name, made.name);
        EXPECT_STREQ(c.program, made.program);
        EXPECT_EQ(2, made.nType);
        // The unit is not copied: Paint has unit 2, yet a record made from it starts at 0.
        EXPECT_EQ(0, made.UnitSelector);
        AppRecord none;
        memset(&none, 0, sizeof none);
        // Picks what the new record should equal: an empty record for -1, Paint with its pending
        // edit for 1, and the default record as written for 0.
        const AppRecord& from = c.from < 0 ? none : c.from == 1 ? paint : original[c.from];
        EXPECT_EQ(0, memcmp(from.controls, made.controls, sizeof from.controls))
            << "the new record is not a copy of what the page showed";
        EXPECT_EQ(from.optionFlags, made.optionFlags);
        EXPECT_STREQ(L"Paint", saved[1].name);
        EXPECT_EQ(2, saved[1].UnitSelector);
        // The pending edit must end up in Paint itself too, not only in the copy made from it.
        EXPECT_EQ(0, memcmp(paint.controls, saved[1].controls, sizeof paint.controls))
            << "the current record is not what the page showed";
        dialog = nullptr;
    }
}

// WM_QUIT from another process, as the setup utility sends it, while a
// message box or a file dialog that a page's command opened is showing:
// the window closes, the dialog ends within 5 s and nothing is saved or
// written.
TEST_F(DevicePageProcess, AQuitSentWhileABoxOrFileDialogOfAPageCommandIsOpenEndsBothWithinFiveSeconds)
{
    std::wstring exported = Wide(ktest::MakeScratchFolder("page-exports")) + L"\\Paint.kset";
    // Has the name and type of the Paint record that each case opens with, so importing it leads
    // to the replace question.
    AppRecord sameName = MakeRecord(RecordSpec{L"Paint", L"other.exe", 2, 0, {}});
    std::wstring file = ImportFile(L"paint.kset", sameName);
    struct Case {
        const char* what;
        UINT command;
        UINT caption;                // of the window open at the quit
        std::function<void(HWND)> reach;   // from the command's first window to it
    };
    // Where reach is null, the first window that the command opens is the one to quit. The other
    // two cases need a step in between, and the rename case finds its box by another route below.
    const Case cases[] = {
        {"delete question", IDM_APP_DELETE, IDS_DELETE_CAPTION, nullptr},
        {"restore-all question", IDM_APP_RESTORE_ALL, IDS_FACTORY_CAPTION, nullptr},
        {"program chooser", IDM_APP_NEW_FROM_CURRENT, IDS_TITLE_CHOOSE_PROGRAM, nullptr},
        {"import chooser", IDM_APP_IMPORT, IDS_TITLE_IMPORT, nullptr},
        {"replace question without owner", IDM_APP_IMPORT, IDS_TITLE_IMPORT,
         [&](HWND chooser) { ChooseInFileDialog(chooser, file); }},
        {"export dialog with a file named", IDM_APP_EXPORT, IDS_TITLE_SAVE,
         [&](HWND saver) { SetFileDialogName(saver, exported); }},
        {"name-taken box", IDM_APP_RENAME, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case or run may have left, so that finding the file at the end
        // can only mean that this case wrote it.
        DeleteFileW(exported.c_str());
        WriteDeviceSlot(2, 1);
        Open({Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {}}, RecordSpec{L"Word", L"w.exe", 2, 0, {}}});
        ASSERT_TRUE(ChooseApplication(page, L"Paint"));
        Command(c.command);
        HWND window = nullptr;
        if (c.command == IDM_APP_RENAME) {
            HWND field = GetDlgItem(page, IDC_RENAME_FIELD);
            ASSERT_TRUE(ktest::WaitUntil([&] { return IsWindowVisible(field) != 0; }, 5000));
            SendMessageW(field, WM_SETTEXT, 0, (LPARAM)L"Word");
            // Posted because the name-taken box is modal: a sent key would not return until the
            // box was closed, and the test needs it open.
            PostMessageW(field, WM_KEYUP, VK_RETURN, 0);
            window = WaitForModal(control.Id(), ResourceString(IDS_NAME_TAKEN_CAPTION).c_str());
        } else {
            window = WaitForModal(control.Id(), ResourceString(c.caption).c_str());
            if (window && c.reach) {
                c.reach(window);
                if (c.command == IDM_APP_IMPORT) {
                    // The chooser has to be gone before the search for the question, or the search
                    // could find the chooser again under the same caption.
                    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(window); }, 5000));
                    window = WaitForModal(control.Id(), ResourceString(IDS_REPLACE_CAPTION).c_str());
                }
            }
        }
        // Without an open window the quit would only test a bare dialog, so the case stops here.
        ASSERT_NE(nullptr, window) << "the window did not open";

        DWORD elapsed = 0;
        // Takes the open window along with the dialog, as both have to close, and reports the time
        // it took in elapsed.
        EXPECT_TRUE(QuitDialog(dialog, window, &elapsed));
        EXPECT_LT(elapsed, 5000u);
        EXPECT_TRUE(control.WaitForExit(10000));
        // The file must still hold the bytes that Open wrote, which also rules out that the quit
        // was taken as Yes or OK.
        EXPECT_EQ(prefs_fixture::FileBytes(original), ReadAll(prefs)) << "something was saved";
        EXPECT_FALSE(FileExists(exported)) << "the export dialog was answered with its file";
        dialog = nullptr;
    }
}
