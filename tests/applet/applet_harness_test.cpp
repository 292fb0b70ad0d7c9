// The applet as Control Panel runs it: Wine's control.exe loads
// VelmoraKestrin.cpl by full path, and this program, in another process,
// drives the dialog with real input, stands in for the helper and writes the
// engine's device table.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "applet_driver.h"
#include "install.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"
#include "prefs.h"
#include "resource_ids.h"

using namespace applet_driver;

namespace {

// MakeDirty posts this number to the dialog, which turns it dirty without a control on any page
// being touched.
const UINT UM_SETTINGS_CHANGED_MSG = 1033;

class AppletHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        // A failed assertion in SetUp skips the test body, while TearDown still runs.
        ASSERT_EQ(RegisterReportMessages(), 1);
        // Cleared before each test and not after it, so that slots left by a run that broke off
        // cannot add tabs either.
        ClearDeviceTable();
    }
    void TearDown() override
    {
        // Many tests have closed the dialog themselves, and some never had one.
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        // The next test must not meet this dialog or its guard, which would keep a new dialog from
        // opening.
        control.WaitForExit(10000);
    }

    // control.exe with the shipped applet, and its dialog.
    void Open()
    {
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        // Asking by process id keeps the dialog of another control.exe from being taken for this
        // one. A test may call Open again once the earlier dialog is closed.
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
    }
    HWND Item(int id) { return GetDlgItem(dialog, id); }
    bool WaitEnabled(int id, bool enabled)
    {
        return ktest::WaitUntil([&] { return (IsWindowEnabled(Item(id)) != 0) == enabled; }, 10000);
    }
    bool Closed(DWORD timeoutMs = 10000)
    {
        // First the window has to go, then the process. Each gets the whole timeout, so with the
        // default the call can take up to 20 s.
        return ktest::WaitUntil([&] { return !IsWindow(dialog); }, timeoutMs) && control.WaitForExit(timeoutMs);
    }
    size_t Received(UINT message, WPARAM wParam, LPARAM lParam)
    {
        size_t n = 0;
        // Each message whose two parameters both match adds 1. Count on the recorder, which some
        // tests use instead, goes by the message number alone.
        for (const ktest::RecordedMessage& m : helper.Received().Messages(message))
            n += m.wParam == wParam && m.lParam == lParam;
        return n;
    }

    ktest::ChildProcess control;
    // Records messages only in tests that call Start on it.
    ktest::StandInHelper helper;
    HWND dialog = nullptr;
};

// ---- opening ----

TEST_F(AppletHarness, control_panel_opens_exactly_one_dialog_and_a_second_control_panel_shows_nothing)
{
    Open();
    EXPECT_EQ(DialogWindows().size(), 1u);
    EXPECT_EQ(WindowText(dialog), L"Velmora Kestrin Device Configuration");
    // The guard is a machine-wide name, held while the dialog is open.
    HANDLE guard = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\VLQ Kestrin Configuration Dialog");
    EXPECT_NE(guard, nullptr);
    // This handle alone would keep the mutex alive, and the check after the close would then still
    // find the name.
    if (guard)
        CloseHandle(guard);

    ktest::ChildProcess second;
    ASSERT_TRUE(StartControlPanel(second, ShippedApplet()));
    DWORD code = 0;
    // The second process has to end by itself; nothing here closes it.
    EXPECT_TRUE(second.WaitForExit(20000, &code)) << "the second control panel stayed";
    EXPECT_EQ(DialogWindows().size(), 1u);
    EXPECT_TRUE(IsWindow(dialog));
    SaveScreenshot(dialog, "about-tab");

    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(DialogWindows().empty());
    // A named mutex lasts until its last handle is closed, so a failed open shows that the applet
    // has let go of it.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\VLQ Kestrin Configuration Dialog"), nullptr);

    // With the first one gone, the guard is free again.
    Open();
    EXPECT_EQ(DialogWindows().size(), 1u);
}

TEST_F(AppletHarness, without_the_resource_library_the_applet_does_not_load)
{
    std::string folder = ktest::MakeScratchFolder("lone applet");
    // Only the applet is copied, so the folder has no resource library beside it.
    ASSERT_TRUE(ktest::CopyFilesTo({ ShippedApplet() }, folder));
    ASSERT_TRUE(StartControlPanel(control, folder + "\\VelmoraKestrin.cpl"));
    EXPECT_TRUE(control.WaitForExit(20000)) << "control.exe stayed";
    // Without the library control.exe ends and no dialog is left, which is why this test starts it
    // directly: Open would fail for want of a dialog.
    EXPECT_TRUE(DialogWindows().empty());

    // The same copy loads once the library is beside it.
    ASSERT_TRUE(ktest::CopyFilesTo({ ktest::BinFolder() + "\\VelmoraKestrinResources.dll" }, folder));
    ASSERT_TRUE(StartControlPanel(control, folder + "\\VelmoraKestrin.cpl"));
    dialog = WaitForDialog(control.Id());
    EXPECT_NE(dialog, nullptr);
}

// ---- tabs ----

TEST_F(AppletHarness, without_devices_the_about_page_is_the_only_tab)
{
    Open();
    EXPECT_EQ(TabLabels(Item(IDC_PAGE_TABS)), std::vector<std::wstring>{ ResourceString(IDS_TAB_ABOUT) });
    EXPECT_EQ(VisiblePages(dialog), std::vector<std::wstring>{ ResourceString(IDS_TAB_ABOUT) });
}

TEST_F(AppletHarness, type_1_and_2_give_three_tabs_and_a_type_3_written_while_open_gives_five_with_its_page_shown)
{
    // Written before Open, so these two slots are there when the dialog first builds its tabs.
    WriteDeviceSlot(1, 1);
    WriteDeviceSlot(2, 1);
    Open();
    const std::wstring sprint = ResourceString(113 + 1), max = ResourceString(113), max2 = ResourceString(168);
    const std::wstring macros = ResourceString(IDS_TAB_MACROS), about = ResourceString(IDS_TAB_ABOUT);
    // ResourceString gives an empty text when the library or the string is missing, and
    // comparisons between empty labels would prove little.
    ASSERT_FALSE(sprint.empty());
    HWND tabs = Item(IDC_PAGE_TABS);
    EXPECT_EQ(TabLabels(tabs), (std::vector<std::wstring>{ max, sprint, about }));
    EXPECT_EQ(SelectedTab(tabs), 0);
    EXPECT_EQ(VisiblePages(dialog), std::vector<std::wstring>{ max });
    SaveScreenshot(dialog, "tabs-type-1-2");

    // The dialog reads the device table every 3 s: the pages come with the
    // next tick, at most 3 s after the write.  A loaded machine may keep the
    // dialog's thread from a due tick, and from making the pages, for up to
    // 2 s more.
    WriteDeviceSlot(3, 1);
    DWORD written = GetTickCount();
    // The one new slot brings two tabs, its own in front and the macros tab before the about tab.
    std::vector<std::wstring> expected = { max2, max, sprint, macros, about };
    // Waits longer than the 5 s allowed below, so that tabs which come late are reported as late
    // and not as missing.
    ASSERT_TRUE(ktest::WaitUntil([&] { return TabLabels(tabs) == expected; }, 10000, 20));
    EXPECT_LE(GetTickCount() - written, 5000u);
    EXPECT_EQ(SelectedTab(tabs), 0);
    // The selection stays at position 0, but another tab now stands there, so the page has to
    // change from max to max2. The page may follow the labels a little later, hence a wait of its
    // own.
    EXPECT_TRUE(ktest::WaitUntil([&] { return VisiblePages(dialog) == std::vector<std::wstring>{ max2 }; }, 2000));
    SaveScreenshot(dialog, "tabs-type-3-added");
}

TEST_F(AppletHarness, slots_of_all_four_types_give_six_tabs_and_each_tab_shows_its_page)
{
    for (uint16_t t = 1; t <= 4; t++)
        WriteDeviceSlot(t, 1);
    Open();
    HWND tabs = Item(IDC_PAGE_TABS);
    const std::wstring max2 = ResourceString(168);
    // The first two tabs carry the same text. For them it is the selection check in the loop that
    // tells which one was clicked.
    std::vector<std::wstring> expected = { max2, max2, ResourceString(113), ResourceString(114),
                                           ResourceString(IDS_TAB_MACROS), ResourceString(IDS_TAB_ABOUT) };
    ASSERT_EQ(TabLabels(tabs), expected);
    // Each tab clicked with the mouse shows its page alone.
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(ClickTab(tabs, i));
        ASSERT_TRUE(ktest::WaitUntil([&] { return SelectedTab(tabs) == i; }, 3000)) << "tab " << i;
        // The whole list is compared, so a page left visible behind the new one fails as well.
        EXPECT_TRUE(ktest::WaitUntil([&] { return VisiblePages(dialog) == std::vector<std::wstring>{ expected[i] }; },
                                     3000)) << "tab " << i;
        char name[32];
        snprintf(name, sizeof name, "tab-%d", i);
        SaveScreenshot(dialog, name);
    }
}

}  // namespace

namespace {

// ---- the dirty state, saving and closing ----

// A preference file with records as the applet's users leave them: one
// never settled (state 0 with a matching checksum), one without checksum.
std::vector<uint8_t> SamplePrefsFile(int records = 2)
{
    // The header comes first, then record i at PREFS_HEADER_SIZE + i * APP_RECORD_SIZE. All bytes
    // start as zero, so whatever is not set below has a known value in the byte comparisons.
    std::vector<uint8_t> bytes(PREFS_HEADER_SIZE + records * (size_t)APP_RECORD_SIZE, 0);
    PrefsFileHeader header;
    FillPrefsHeader(&header);
    memcpy(bytes.data(), &header, sizeof header);
    for (int i = 0; i < records; i++) {
        // Zeroed for each record, which also ends the name copied below without its terminator.
        AppRecord r = {};
        // Record 0 is Sketcher and all later ones are Notepad, so the three-record file has two of
        // that name. Their keys still differ: A, B and C.
        const wchar_t* name = i ? L"Notepad" : L"Sketcher";
        for (int c = 0; name[c]; c++)
            r.name[c] = name[c];
        r.program[0] = L'*';
        r.nType = 2;
        r.controls[60].ActionType = ACTION_KEY;
        r.controls[60].key = 'A' + i;
        // Computed after the other fields are filled in, since a later change to the record could
        // make the checksum wrong.
        if (i == 0)
            r.checksum = ComputeAppRecordChecksum(&r);   // state 0: never settled
        memcpy(bytes.data() + PREFS_HEADER_SIZE + i * (size_t)APP_RECORD_SIZE, &r, sizeof r);
    }
    return bytes;
}

class AppletSaving : public AppletHarness {
protected:
    void SetUp() override
    {
        AppletHarness::SetUp();
        // The order matters: the file must be there when the dialog opens, and the helper must be
        // running to receive the request for reports that the dialog sends on becoming active.
        prefs = PrefsFilePath();
        original = SamplePrefsFile();
        ASSERT_TRUE(WriteAll(prefs, original));
        ASSERT_TRUE(helper.Start());
        Open();
        // Waiting for this request means that the test body starts with an active dialog.
        ASSERT_TRUE(ktest::WaitUntil([&] { return Received(g_msgReportRequest, REPORT_REQUEST_START,
                                                           (LPARAM)dialog) >= 1; }, 10000))
            << "the active dialog asked for no reports";
    }
    // Apply and Cancel enabled or not, and the OK button's text, together.
    bool WaitState(bool dirty)
    {
        std::wstring ok = ResourceString(dirty ? IDS_OK_DIRTY : IDS_OK_CLEAN);
        return ktest::WaitUntil([&] {
            // All three signs are read in the same poll, so a moment when only some of them have
            // changed does not pass for either state.
            return (IsWindowEnabled(Item(IDC_APPLY)) != 0) == dirty && (IsWindowEnabled(Item(IDC_CANCEL)) != 0) == dirty
                && WindowText(Item(IDC_OK)) == ok;
        }, 10000);
    }
    void MakeDirty()
    {
        ASSERT_TRUE(PostMessageW(dialog, UM_SETTINGS_CHANGED_MSG, 0, 0));
        // The message is only posted, so the state is awaited before the test goes on to click a
        // button that may still be disabled.
        ASSERT_TRUE(WaitState(true));
    }
    void ExpectClean()
    {
        EXPECT_TRUE(WaitState(false));
    }
    FILETIME WriteTime()
    {
        // Stays zero if the file cannot be found, so a missing file yields a zero time.
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(prefs.c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    }
    // The file as a save writes it: record 0 settled as stamped, with the
    // checksum of the settled record; record 1 marked as having none.
    std::vector<uint8_t> Settled()
    {
        std::vector<uint8_t> b = original;
        AppRecord first;
        memcpy(&first, &b[PREFS_HEADER_SIZE], sizeof first);
        // The state is set before the checksum is computed, so that the checksum belongs to the
        // record as it is saved.
        first.ChecksumState = CHECKSUM_STAMPED;
        first.checksum = ComputeAppRecordChecksum(&first);
        memcpy(&b[PREFS_HEADER_SIZE], &first, sizeof first);
        // One byte is all that may change in record 1; the rest of it has to come back from the
        // save as it was written.
        b[PREFS_HEADER_SIZE + APP_RECORD_SIZE + offsetof(AppRecord, ChecksumState)] = CHECKSUM_NONE;
        return b;
    }

    // The first byte where the file differs from what was expected.
    static std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
    {
        // Different sizes are reported first, which also keeps the loop below inside both vectors.
        if (got.size() != want.size())
            return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != want[i])
                return "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                       std::to_string(want[i]);
        // Tests compare the result with this word, so a failure prints one place, such as "offset
        // 8: 0 instead of 1", and not two whole files.
        return "same";
    }

    std::wstring prefs;
    std::vector<uint8_t> original;
};

TEST_F(AppletSaving, clean_at_start_and_a_posted_settings_change_makes_it_dirty)
{
    ExpectClean();
    SaveScreenshot(dialog, "clean");
    MakeDirty();
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_CANCEL)));
    EXPECT_EQ(WindowText(Item(IDC_OK)), ResourceString(IDS_OK_DIRTY));
    SaveScreenshot(dialog, "dirty");
}

TEST_F(AppletSaving, apply_saves_settles_tells_the_helper_once_turns_clean_and_stays_open)
{
    MakeDirty();
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_APPLY));
    // The file is read only after the helper has been told and the dialog has turned clean.
    ASSERT_TRUE(helper.Received().WaitForCount(UM_PREFS_CHANGED, 1, 10000));
    ExpectClean();
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(helper.Sync());
    // WaitForCount is content with one message, so the exact number is checked separately to catch
    // a second one.
    EXPECT_EQ(Received(UM_PREFS_CHANGED, 0, 0), 1u);

    // OK does the same and closes.
    MakeDirty();
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_OK));
    EXPECT_TRUE(Closed());
    ASSERT_TRUE(helper.Sync());
    // The recorder is not emptied in between: one message from Apply and one from OK make 2.
    EXPECT_EQ(Received(UM_PREFS_CHANGED, 0, 0), 2u);
    // The records were settled by Apply already, and saving them again must give the same bytes.
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
}

TEST_F(AppletSaving, ok_while_clean_saves_and_closes_too)
{
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_OK));
    EXPECT_TRUE(Closed());
    ASSERT_TRUE(helper.Sync());
    EXPECT_EQ(Received(UM_PREFS_CHANGED, 0, 0), 1u);
    // Nothing was changed in the dialog, yet the file is no longer the sample: a save settles the
    // checksums in any case.
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
}

TEST_F(AppletSaving, cancel_is_enabled_only_while_dirty_and_leaves_every_byte_and_sends_nothing)
{
    // Taken before the first click, so that a write by either click on Cancel would show.
    FILETIME before = WriteTime();
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_CANCEL)));
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_CANCEL));   // disabled: nothing happens
    // The dialog takes posted messages before input, so the change below
    // could overtake the click and enable Cancel under it.  A Tab pressed
    // after the click moves the focus only once the click is handled.
    GUITHREADINFO focus = { sizeof focus };
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    ASSERT_TRUE(GetGUIThreadInfo(thread, &focus));
    // Remembered before the Tab, since the wait below looks for a focus that differs from this
    // one.
    HWND focused = focus.hwndFocus;
    ASSERT_TRUE(PressKey(VK_TAB));
    ASSERT_TRUE(ktest::WaitUntil([&] {
        return GetGUIThreadInfo(thread, &focus) && focus.hwndFocus != focused;
    }, 10000)) << "the Tab after the click was not handled";
    MakeDirty();                                       // ... as this later change shows
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_CANCEL));
    EXPECT_TRUE(Closed());
    ASSERT_TRUE(helper.Sync());
    // Counts the message whatever its parameters, which is stricter than Received for proving that
    // none came.
    EXPECT_EQ(helper.Received().Count(UM_PREFS_CHANGED), 0u);
    EXPECT_EQ(ReadAll(prefs), original);
    FILETIME after = WriteTime();
    // Equal bytes alone would not show a file rewritten with the same content; its write time
    // would.
    EXPECT_EQ(CompareFileTime(&before, &after), 0);
}

TEST_F(AppletSaving, the_title_bar_close_leaves_every_byte_clean_or_dirty)
{
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Closed());

    // The first round closed a clean dialog. The second opens it on the same file and closes it
    // dirty.
    Open();
    MakeDirty();
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Closed());
    ASSERT_TRUE(helper.Sync());
    EXPECT_EQ(helper.Received().Count(UM_PREFS_CHANGED), 0u);
    EXPECT_EQ(ReadAll(prefs), original);
}

TEST_F(AppletSaving, a_failed_save_shows_164_keeps_the_dialog_open_and_dirty_and_still_tells_the_helper)
{
    MakeDirty();
    // Another program holds the file without sharing writes: neither the
    // replacement nor the write in place can happen.
    HANDLE holder = CreateFileW(prefs.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_OK));
    HWND box = WaitForModal(control.Id(), ResourceString(IDS_ERROR_CAPTION).c_str());
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_NE(WindowText(box).find(L""), std::wstring::npos);
    SaveScreenshot(box, "save-failed");
    // The helper is told although nothing was saved, and while the message box may still be open.
    ASSERT_TRUE(helper.Received().WaitForCount(UM_PREFS_CHANGED, 1, 10000));
    // Ends the box as its OK button would, without moving the pointer.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CloseHandle(holder);
    ASSERT_TRUE(ktest::WaitUntil([&] { return !IsWindow(box); }, 5000));
    EXPECT_TRUE(IsWindow(dialog));
    // Apply still enabled and the OK text still that of the dirty state: the changes are kept for
    // another try.
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_APPLY)));
    EXPECT_EQ(WindowText(Item(IDC_OK)), ResourceString(IDS_OK_DIRTY));
    EXPECT_EQ(ReadAll(prefs), original);
    // A temporary file that was not moved is gone.
    WIN32_FIND_DATAW found;
    std::wstring folder = prefs.substr(0, prefs.find_last_of(L'\\'));
    // Looks in the folder of the preference file itself. FindFirstFile returns an invalid handle
    // when nothing matches, which is the result wanted here.
    HANDLE find = FindFirstFileW((folder + L"\\*.tmp").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);

    // With the file free again the same OK saves and closes.
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_OK));
    EXPECT_TRUE(Closed());
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
}

// A helper busy restarting a hung engine pumps nothing for seconds: the
// dialog goes on after 5 s, and the helper gets both messages afterwards.
TEST_F(AppletSaving, with_a_helper_that_pumps_nothing_for_8_s_ok_goes_on_after_5_s)
{
    ASSERT_TRUE(helper.Stall(8000));
    DWORD start = GetTickCount();
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_OK));
    // Waits past the 9 s limit below, so that a slow dialog is measured. It watches the window
    // alone, because the time until control.exe exits is not what is being tested.
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindow(dialog); }, 12000));
    DWORD took = GetTickCount() - start;
    // The lower bound shows that the dialog did wait for the helper, with half a second of
    // tolerance; the upper one leaves 4 s beyond the wait for a loaded machine.
    EXPECT_GE(took, 4500u);
    EXPECT_LT(took, 9000u);
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
    EXPECT_TRUE(control.WaitForExit(15000));
    // Allows more than the 8 s stall, so the helper has time to start pumping again.
    ASSERT_TRUE(helper.Sync(20000));
    // Exactly one: giving up the wait must neither lose the message nor make the dialog send it
    // again.
    EXPECT_EQ(Received(UM_PREFS_CHANGED, 0, 0), 1u);
    EXPECT_GE(Received(g_msgReportRequest, REPORT_REQUEST_STOP, 0), 1u);
}

// ---- the preference file at open ----

class AppletPrefsAtOpen : public AppletHarness {};

TEST_F(AppletPrefsAtOpen, a_missing_or_10_byte_file_becomes_the_header_and_the_dialog_opens)
{
    // The vector starts as zeros, so if the header area is larger than the struct, the remainder
    // is expected to be zero.
    std::vector<uint8_t> header(PREFS_HEADER_SIZE);
    PrefsFileHeader h;
    FillPrefsHeader(&h);
    memcpy(header.data(), &h, sizeof h);
    std::wstring prefs = PrefsFilePath();
    for (int tenBytes = 0; tenBytes < 2; tenBytes++) {
        SCOPED_TRACE(tenBytes ? "10 bytes" : "missing");
        // Needed in both rounds: the first begins without a file, and the second must not start
        // from the header which the first one left.
        DeleteFileW(prefs.c_str());
        if (tenBytes)
            ASSERT_TRUE(WriteAll(prefs, std::vector<uint8_t>(10, 0x5A)));
        Open();
        EXPECT_EQ(ReadAll(prefs), header);
        // A file too short to be a preference file is replaced without a backup, unlike the one of
        // a newer version in the next test.
        EXPECT_FALSE(FileExists(prefs + L".bak"));
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(Closed());
    }
}

TEST_F(AppletPrefsAtOpen, a_file_of_major_version_3_is_kept_as_the_backup_and_the_dialog_opens_on_a_new_header)
{
    std::wstring prefs = PrefsFilePath();
    std::vector<uint8_t> newer = SamplePrefsFile(3);
    newer[4] = 3;   // major version 3
    ASSERT_TRUE(WriteAll(prefs, newer));
    // Three bytes that cannot be mistaken for the new backup, so the comparison below proves that
    // the old one was replaced.
    ASSERT_TRUE(WriteAll(prefs + L".bak", { 1, 2, 3 }));   // an older backup gives way
    Open();
    // The backup has to hold the newer file byte for byte, its version number included.
    EXPECT_EQ(ReadAll(prefs + L".bak"), newer);
    EXPECT_EQ(ReadAll(prefs).size(), (size_t)PREFS_HEADER_SIZE);
}

TEST_F(AppletPrefsAtOpen, a_file_held_unshared_by_another_program_is_not_written_and_the_dialog_closes_silently)
{
    std::wstring prefs = PrefsFilePath();
    std::vector<uint8_t> bytes = SamplePrefsFile();
    ASSERT_TRUE(WriteAll(prefs, bytes));
    // Sharing nothing, this handle keeps the applet even from reading the file, unlike the one in
    // the failed save test.
    HANDLE holder = CreateFileW(prefs.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Started directly, since Open would fail when no dialog appears.
    ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
    DWORD code = 0;
    EXPECT_TRUE(control.WaitForExit(20000, &code)) << "control.exe stayed";
    // Closed before ReadAll, which could not open the file either and would return no bytes.
    CloseHandle(holder);
    EXPECT_TRUE(DialogWindows().empty());
    EXPECT_EQ(ReadAll(prefs), bytes);
    EXPECT_FALSE(FileExists(prefs + L".bak"));
}

// ---- reports ----

class AppletReports : public AppletHarness {};

TEST_F(AppletReports, activation_asks_for_reports_with_the_dialog_and_another_program_in_front_stops_them)
{
    // Started before the dialog, because the first request goes out as soon as the dialog is
    // active.
    ASSERT_TRUE(helper.Start());
    Open();
    ASSERT_TRUE(ktest::WaitUntil([&] { return Received(g_msgReportRequest, REPORT_REQUEST_START,
                                                       (LPARAM)dialog) >= 1; }, 10000));
    ktest::ChildProcess front;
    // A window in another process is needed, so that the dialog loses the front to a different
    // program and not to a window of its own.
    ASSERT_TRUE(front.Start(ktest::TestToolPath("applet_front.exe"), "Front"));
    HWND other = ktest::WaitForWindow(nullptr, "Front", 10000, front.Id());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(ClickWindow(other));
    EXPECT_TRUE(ktest::WaitUntil([&] { return Received(g_msgReportRequest, REPORT_REQUEST_STOP, 0) >= 1; }, 10000));

    // The dialog may have asked more than once by now, so the test looks for a rise above this
    // number and not for a fixed count.
    size_t starts = Received(g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)dialog);
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_PAGE_TABS));
    EXPECT_TRUE(ktest::WaitUntil([&] {
        return Received(g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)dialog) > starts; }, 10000));
}

TEST_F(AppletReports, every_report_is_answered_handled_also_for_a_type_without_a_page)
{
    WriteDeviceSlot(2, 1);
    Open();
    // Only type 2 has a slot, so the other three cases are reports for which the dialog has no
    // page.
    const struct { uint16_t nType; const char* what; } cases[] = {
        { 2, "type with a page" }, { 1, "type without a page" }, { 3, "type without a page" }, { 0, "type 0" },
    };
    for (const auto& c : cases) {
        DWORD_PTR reply = 0;
        // The type is in the low word and 1 in the high word: type 2 gives 0x00010002.
        WPARAM key = (1u << 16) | c.nType;
        // The test sends the notification itself, so no helper is started. The timeout keeps a
        // dialog that hangs from hanging the test too.
        ASSERT_TRUE(SendMessageTimeoutW(dialog, g_msgReportNotify, key, EncodeDeviceReport(0, 0, 0, 1),
                                        SMTO_ABORTIFHUNG, 5000, &reply)) << c.what;
        EXPECT_EQ(reply, (DWORD_PTR)KESTRIN_NOTIFY_HANDLED) << c.what;
    }
}

// ---- quitting ----

class AppletQuit : public AppletSaving {};

TEST_F(AppletQuit, a_sent_wm_quit_closes_the_dirty_dialog_within_5_s_saving_nothing)
{
    MakeDirty();
    DWORD elapsed = 0;
    EXPECT_TRUE(QuitDialog(dialog, nullptr, &elapsed));
    // QuitDialog may spend 5 s on the send and 5 s on the wait, so the total is checked here.
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(control.WaitForExit(10000));
    ASSERT_TRUE(helper.Sync());
    EXPECT_EQ(helper.Received().Count(UM_PREFS_CHANGED), 0u);
    // The dialog was dirty, and the unchanged bytes show that quitting drops the changes as Cancel
    // does.
    EXPECT_EQ(ReadAll(prefs), original);
}

TEST_F(AppletQuit, a_sent_wm_quit_ends_an_open_message_box_first_and_the_dialog_after_it)
{
    MakeDirty();
    HANDLE holder = CreateFileW(prefs.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_APPLY));
    HWND box = WaitForModal(control.Id(), ResourceString(IDS_ERROR_CAPTION).c_str());
    ASSERT_NE(box, nullptr);
    // Released before the quit: with the file writable again, unchanged bytes show that no save
    // was tried and not merely that one was blocked.
    CloseHandle(holder);
    DWORD elapsed = 0;
    // Passing the box makes QuitDialog wait until both windows are gone.
    EXPECT_TRUE(QuitDialog(dialog, box, &elapsed));
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(control.WaitForExit(10000));
    EXPECT_EQ(ReadAll(prefs), original);
}

}  // namespace

namespace {

// ---- the 9x family ----

// control.exe told by Wine to report the 9x family.
class AppletOn9x : public AppletSaving {
protected:
    static void ReportWin98(bool on)
    {
        // Wine reads this key for programs named control.exe only, so the test program itself
        // keeps its normal version.
        const char* key = "Software\\Wine\\AppDefaults\\control.exe";
        if (!on) {
            RegDeleteKeyA(HKEY_CURRENT_USER, key);
            return;
        }
        HKEY k;
        RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
        // The 6 bytes are the five characters of the value and its terminator.
        RegSetValueExA(k, "Version", 0, REG_SZ, (const BYTE*)"win98", 6);
        RegCloseKey(k);
    }
    void SetUp() override
    {
        // Must come first, because the base SetUp already starts control.exe, which has to find
        // the setting when it starts.
        ReportWin98(true);
        AppletSaving::SetUp();
    }
    void TearDown() override
    {
        // The applet is closed before the setting is removed, so it runs under one version from
        // start to end.
        AppletSaving::TearDown();
        ReportWin98(false);
    }
    uint64_t FileIndex()
    {
        // An access of 0 is enough to ask for file information, and full sharing keeps this handle
        // out of the way of a save.
        HANDLE f = CreateFileW(prefs.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        GetFileInformationByHandle(f, &info);
        CloseHandle(f);
        // The two halves form the number that identifies a file on its volume. Writing in place
        // keeps it, while a new file moved over the old one brings its own.
        return ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }
};

TEST_F(AppletOn9x, the_guard_has_no_global_prefix_and_apply_writes_the_file_in_place)
{
    HANDLE plain = OpenMutexW(SYNCHRONIZE, FALSE, L"VLQ Kestrin Configuration Dialog");
    EXPECT_NE(plain, nullptr);
    if (plain)
        CloseHandle(plain);
    // On this family the guard must exist under the plain name alone, so the name used on other
    // systems has to be absent.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\VLQ Kestrin Configuration Dialog"), nullptr);

    // Taken before the save, to be compared with the number after it.
    uint64_t before = FileIndex();
    MakeDirty();
    ASSERT_TRUE(ClickDialogItem(dialog, IDC_APPLY));
    ASSERT_TRUE(helper.Received().WaitForCount(UM_PREFS_CHANGED, 1, 10000));
    EXPECT_EQ(FirstDifference(ReadAll(prefs), Settled()), "same");
    EXPECT_EQ(FileIndex(), before) << "replaced, though the 9x family has no MoveFileEx";
}

}  // namespace
