// The keystroke capture field as Control Panel runs it: control.exe loads the
// shipped applet, and this program, in another process, types into the
// field with real input, one event at a time, clicks Apply and OK and reads
// the saved preference file byte by byte at its layout's offsets.  A key
// recorder's low-level hook, in a third process and installed before the
// field's, sees every key the field's hook lets through and none it takes.
// The other panels the same way: what tabbing through them and changing
// them with real clicks and keys stores, and screenshots of each as the page
// shows it (build/applet-screens).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "action_panels.h"
#include "applet_driver.h"
#include "heap.h"
#include "install.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "macros.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "recorder_log.h"
#include "resource_ids.h"

using namespace applet_driver;
using prefs_fixture::ControlSpec;
using prefs_fixture::RecordSpec;

namespace {

const int kKeystrokeCategory = 3;   // its position in the type-2 page's category list

// The file's layout: a 16-byte header, records of 11988 bytes whose control
// records of 144 bytes start at +468.
const size_t kHeaderBytes = 16, kRecordBytes = 11988, kControlsAt = 468, kControlBytes = 144;

struct SavedControl {
    bool present = false;
    uint16_t action = 0, modifiers = 0, interval = 0;
    uint8_t key = 0, count = 0;
    uint32_t exclusive = 0;
    std::wstring macroFile, label;
};

uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

SavedControl ReadSavedControl(const std::vector<uint8_t>& bytes, int record, int code)
{
    SavedControl c;
    size_t at = kHeaderBytes + record * kRecordBytes + kControlsAt + code * kControlBytes;
    if (bytes.size() < at + kControlBytes)
        return c;
    c.present = true;
    c.action = Word(bytes, at);
    c.modifiers = Word(bytes, at + 2);
    c.key = bytes[at + 4];
    c.count = bytes[at + 5];
    c.interval = Word(bytes, at + 6);
    c.exclusive = (uint32_t)Word(bytes, at + 8) | (uint32_t)Word(bytes, at + 10) << 16;
    for (size_t i = 0; i < 32 && Word(bytes, at + 16 + 2 * i); ++i)
        c.macroFile += (wchar_t)Word(bytes, at + 16 + 2 * i);
    for (size_t i = 0; i < 32 && Word(bytes, at + 80 + 2 * i); ++i)
        c.label += (wchar_t)Word(bytes, at + 80 + 2 * i);
    return c;
}

// The fields of a control record that the engine executes.
struct Action {
    uint16_t action, modifiers;
    uint8_t key, count;
    uint16_t interval;
    uint32_t exclusive;
};

void ExpectSaved(const Action& e, const SavedControl& c)
{
    ASSERT_TRUE(c.present) << "the file ends before the control";
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.modifiers, c.modifiers);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.interval, c.interval);
    EXPECT_EQ(e.exclusive, c.exclusive);
}

std::vector<uint8_t> RecordBytes(const std::vector<uint8_t>& file, int record)
{
    size_t at = kHeaderBytes + record * kRecordBytes;
    if (file.size() < at + kRecordBytes)
        return {};
    return std::vector<uint8_t>(file.begin() + at, file.begin() + at + kRecordBytes);
}

class CaptureAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearDeviceTable();
        WriteDeviceSlot(2, 1);
        prefs = PrefsFilePath();
        // Installed before the field's hook, so called after it.
        ASSERT_TRUE(recorder.Start(20000, true)) << "KeyRecorder did not start";
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        control.WaitForExit(10000);
        recorder.Stop();
        for (const std::wstring& file : macroFiles)
            DeleteFileW(file.c_str());
    }
    // A type-3 page over a control of every category, and two macros.
    void OpenEveryCategory();
    void Open(const std::vector<ControlSpec>& controls, uint16_t nType = 2)
    {
        RecordSpec record{L"", L"*", nType, 0, controls};
        record.checksumState = CHECKSUM_NONE;   // as loading marks a record without a checksum
        original = prefs_fixture::FileBytes({prefs_fixture::MakeRecord(record)});
        ASSERT_TRUE(WriteAll(prefs, original));
        ASSERT_TRUE(StartControlPanel(control, ShippedApplet()));
        dialog = WaitForDialog(control.Id());
        ASSERT_NE(dialog, nullptr) << "no dialog appeared";
        ASSERT_TRUE(ktest::WaitUntil([&] { return (page = VisiblePageWith(dialog, IDC_CONTROL_LIST)) != nullptr; },
                                     10000));
        dialogThread = GetWindowThreadProcessId(dialog, nullptr);
    }
    // The keystroke panel and its field once the page shows it.
    bool FindField()
    {
        return ktest::WaitUntil([&] {
            HWND panel = VisiblePageWith(page, IDC_CAPTURE_FIELD);
            field = panel ? GetDlgItem(panel, IDC_CAPTURE_FIELD) : nullptr;
            return field != nullptr;
        }, 5000);
    }
    HWND Focus()
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(dialogThread, &info) ? info.hwndFocus : nullptr;
    }
    // Deadlines are generous: under load every mouse event also waits for
    // the recorder's hook in its own process.
    bool WaitFocus(HWND window) { return ktest::WaitUntil([&] { return Focus() == window; }, 10000); }
    // The focus moves before the field hears of it and puts in its hook: the
    // click counts once the dialog's thread has handled it, so no key typed
    // next passes before the hook is there.
    bool ClickToFocus(HWND window) { return ClickWindow(window) && WaitFocus(window); }
    // Waits until the dialog's thread has run every message queued so far.
    bool Settle() { return applet_driver::Settle(GetDlgItem(dialog, IDC_OK)); }
    // One event at a time, as a hand types: the events the field's hook
    // takes are handled at once, ahead of keys still queued.
    void Send(WORD vk, bool up)
    {
        INPUT in = ktest::KeyEvent(vk, up);
        ASSERT_EQ(1u, SendInput(1, &in, sizeof(INPUT)));
        ASSERT_TRUE(Settle()) << "the dialog's thread did not run its queue";
    }
    // Keys pressed in order and released in reverse.
    void Type(const std::vector<WORD>& keys)
    {
        for (WORD k : keys)
            Send(k, false);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            Send(*k, true);
    }
    bool Shows(const std::wstring& text)
    {
        return ktest::WaitUntil([&] { return WindowText(field) == text; }, 10000);
    }
    bool ApplyEnabled() { return IsWindowEnabled(GetDlgItem(dialog, IDC_APPLY)) != 0; }
    // Apply clicked; true once the dialog counts as saved again.
    bool Apply()
    {
        return ClickDialogItem(dialog, IDC_APPLY) && ktest::WaitUntil([&] { return !ApplyEnabled(); }, 10000);
    }
    bool SaveWithOk()
    {
        return ClickDialogItem(dialog, IDC_OK) && ktest::WaitUntil([&] { return !IsWindow(dialog); }, 10000) &&
               control.WaitForExit(10000);
    }
    // A choice in one of the page's lists, as the user's selection notifies
    // it; true once the page has handled it.
    bool Choose(int id, int position)
    {
        HWND list = GetDlgItem(page, id);
        SendMessageW(list, CB_SETCURSEL, position, 0);
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)list);
        return Settle();
    }
    int Selected(int id) { return (int)SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0); }
    // The key codes the recorder saw from position `from` until the key-up
    // of the marker M.
    std::vector<unsigned> SeenUntilMarker(size_t from)
    {
        std::vector<unsigned> seen;
        EXPECT_TRUE(recorder.WaitFor([&](const std::vector<inject_test::RecordedEvent>& events) {
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].KeyUp() && events[i].vk == 'M')
                    return true;
            return false;
        }, 5000)) << "the marker never reached the recorder";
        for (const auto& e : recorder.HookEvents(from)) {
            if (e.IsKey() && e.vk == 'M')
                break;
            if (e.IsKey())
                seen.push_back(e.vk);
        }
        return seen;
    }

    inject_test::KeyRecorder recorder;
    ktest::ChildProcess control;
    HWND dialog = nullptr, page = nullptr, field = nullptr;
    DWORD dialogThread = 0;
    std::wstring prefs;
    std::vector<uint8_t> original;
    std::vector<std::wstring> macroFiles;
};

// A name of the resource library followed by the joiner.
std::wstring Modifier(UINT id) { return ResourceString(id) + ResourceString(154); }

}  // namespace

TEST_F(CaptureAcrossProcesses, KeysTheDialogOrTheSystemWouldTakeBecomeTheKeystrokeAndApplySavesThem)
{
    Open({});
    ASSERT_TRUE(Choose(IDC_CATEGORY_LIST, kKeystrokeCategory));
    ASSERT_TRUE(FindField()) << "the keystroke panel is not shown";
    ASSERT_TRUE(Apply()) << "Apply did not save";
    HWND tabs = GetDlgItem(dialog, IDC_PAGE_TABS);

    struct Case {
        const char* what;
        std::vector<WORD> keys;
        std::wstring shown;
        uint16_t modifiers;
        uint8_t key;
        std::vector<unsigned> taken;    // the field's hook keeps them from everyone else
        std::vector<unsigned> passed;   // they reach the recorder, down and up
    };
    // Alt taken by the hook never reaches the system's key state, so the F4
    // or arrow after it carries no Alt-down flag and takes the message road
    // into the field, which holds Alt already.
    const Case cases[] = {
        {"Ctrl+A", {VK_CONTROL, 'A'}, Modifier(344) + L"A", MODIFIER_CTRL, 'A',
         {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}, {'A'}},
        {"Alt+F4", {VK_MENU, VK_F4}, Modifier(345) + ResourceString(349) + L"4", MODIFIER_ALT, VK_F4,
         {VK_MENU, VK_LMENU, VK_RMENU}, {}},
        {"Alt+Left", {VK_MENU, VK_LEFT}, Modifier(345) + ResourceString(362), MODIFIER_ALT, VK_LEFT,
         {VK_MENU, VK_LMENU, VK_RMENU}, {}},
        {"Alt+Tab", {VK_MENU, VK_TAB}, Modifier(345) + ResourceString(351), MODIFIER_ALT, VK_TAB,
         {VK_MENU, VK_LMENU, VK_RMENU, VK_TAB}, {}},
        {"Tab", {VK_TAB}, ResourceString(351), 0, VK_TAB, {VK_TAB}, {}},
        {"Esc", {VK_ESCAPE}, ResourceString(356), 0, VK_ESCAPE, {VK_ESCAPE}, {}},
        {"Enter", {VK_RETURN}, ResourceString(353), 0, VK_RETURN, {}, {VK_RETURN}},
        {"F4", {VK_F4}, ResourceString(349) + L"4", 0, VK_F4, {}, {VK_F4}},
        {"Left", {VK_LEFT}, ResourceString(362), 0, VK_LEFT, {}, {VK_LEFT}},
        {"Up", {VK_UP}, ResourceString(363), 0, VK_UP, {}, {VK_UP}},
        {"Right", {VK_RIGHT}, ResourceString(364), 0, VK_RIGHT, {}, {VK_RIGHT}},
        {"Down", {VK_DOWN}, ResourceString(365), 0, VK_DOWN, {}, {VK_DOWN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ClickToFocus(field));
        std::vector<uint8_t> saved = ReadAll(prefs);
        size_t from = recorder.HookCount();

        Type(c.keys);
        EXPECT_TRUE(Shows(c.shown)) << "shows " << testing::PrintToString(WindowText(field));
        // Nothing pressed, moved or cancelled.
        EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog));
        EXPECT_EQ(dialog, GetForegroundWindow());
        EXPECT_EQ(field, Focus());
        EXPECT_EQ(0, SelectedTab(tabs));
        EXPECT_EQ(0, Selected(IDC_CONTROL_LIST));
        EXPECT_EQ(kKeystrokeCategory, Selected(IDC_CATEGORY_LIST));
        EXPECT_EQ(saved, ReadAll(prefs)) << "something saved the file";
        EXPECT_TRUE(ApplyEnabled()) << "the key-downs did not mark the dialog changed";

        ASSERT_TRUE(Apply());
        ExpectSaved({ACTION_KEY, c.modifiers, c.key, 0xFF, 0, 0}, ReadSavedControl(ReadAll(prefs), 0, 60));

        // The marker, typed into the field again, ends what the recorder
        // may have seen of the case.
        ASSERT_TRUE(ClickToFocus(field));
        ASSERT_TRUE(Settle());
        EXPECT_FALSE(ApplyEnabled()) << "the focus alone marked the dialog changed";
        Type({'M'});
        EXPECT_TRUE(Shows(L"M"));
        std::vector<unsigned> seen = SeenUntilMarker(from);
        for (unsigned vk : c.taken)
            EXPECT_EQ(0, std::count(seen.begin(), seen.end(), vk)) << "let through " << vk;
        for (unsigned vk : c.passed)
            EXPECT_EQ(2, std::count(seen.begin(), seen.end(), vk)) << "kept " << vk;
    }
}

TEST_F(CaptureAcrossProcesses, TabbingIntoTheFieldKeepsItsKeystrokeAndWithoutTheFocusTabMovesOn)
{
    Open({ControlSpec{60, ACTION_KEY, MODIFIER_CTRL, 'A', 0xFF, 0, 0, nullptr, L"copy"}});
    ASSERT_TRUE(FindField());
    const std::wstring ctrlA = Modifier(344) + L"A";
    ASSERT_TRUE(Shows(ctrlA));
    HWND label = GetDlgItem(page, IDC_LABEL_FIELD);
    HWND categories = GetDlgItem(page, IDC_CATEGORY_LIST);

    // The field had the focus and its hook; once it lost the focus, Tab moves
    // the focus from the label field to the category list and on into the
    // field, whose first tab stop it is.
    ASSERT_TRUE(ClickToFocus(field));
    ASSERT_TRUE(ClickToFocus(label));
    Type({VK_TAB});
    EXPECT_TRUE(WaitFocus(categories)) << "Tab did not move the focus";
    Type({VK_TAB});
    ASSERT_TRUE(WaitFocus(field)) << "Tab did not reach the field";
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ctrlA, WindowText(field)) << "the Tab's key-up reached the keystroke";

    // A change elsewhere on the panel, undone, makes OK store the keystroke
    // as the field holds it.
    HWND exclusive = GetDlgItem(GetParent(field), IDC_EXCLUSIVE);
    for (LRESULT state : {BST_UNCHECKED, BST_CHECKED}) {
        ASSERT_TRUE(ClickWindow(exclusive));
        ASSERT_TRUE(ktest::WaitUntil([&] { return SendMessageW(exclusive, BM_GETCHECK, 0, 0) == state; }, 5000));
    }
    // Tab moves on from the box: no hook is left behind.
    HWND repeat = GetDlgItem(GetParent(field), IDC_REPEAT_COMBO);
    Type({VK_TAB});
    EXPECT_TRUE(WaitFocus(repeat));
    ASSERT_TRUE(SaveWithOk());
    SavedControl stored = ReadSavedControl(ReadAll(prefs), 0, 60);
    ExpectSaved({ACTION_KEY, MODIFIER_CTRL, 'A', 0xFF, 0, 0}, stored);
    EXPECT_EQ(L"copy", stored.label);
}

TEST_F(CaptureAcrossProcesses, AKeystrokeTypedIsStoredWhenAnotherControlIsSelectedAndOkSavesIt)
{
    Open({ControlSpec{60, ACTION_KEY, 0, 'Q', 0xFF, 0, 0, nullptr, L"quit"},
          ControlSpec{61, ACTION_KEY, 0, 'R', 0xFF, 0, 0, nullptr, L"run"}});
    ASSERT_TRUE(FindField());
    ASSERT_TRUE(Shows(L"Q"));
    ASSERT_TRUE(ClickToFocus(field));
    Type({VK_SHIFT, 'W'});
    ASSERT_TRUE(Shows(Modifier(343) + L"W"));

    // The next control takes the panel: its own keystroke is shown.
    ASSERT_TRUE(Choose(IDC_CONTROL_LIST, 1));
    ASSERT_TRUE(Shows(L"R")) << "the second button's keystroke is not shown";
    ASSERT_TRUE(SaveWithOk());
    std::vector<uint8_t> saved = ReadAll(prefs);
    SavedControl first = ReadSavedControl(saved, 0, 60);
    ExpectSaved({ACTION_KEY, MODIFIER_SHIFT, 'W', 0xFF, 0, 0}, first);
    EXPECT_EQ(L"quit", first.label);
    SavedControl second = ReadSavedControl(saved, 0, 61);
    ExpectSaved({ACTION_KEY, 0, 'R', 0xFF, 0, 0}, second);
    EXPECT_EQ(L"run", second.label);
}

TEST_F(CaptureAcrossProcesses, TabbingThroughAMousePanelThatShowsButtonThreeStoresNothing)
{
    // Button 3, which the panel shows as button 0, with a repeat pair the
    // combo has no item for and the exclusive flag.
    Open({ControlSpec{60, ACTION_MOUSE_BUTTON, MODIFIER_CTRL | MODIFIER_ALT, 3, 9, 1234, 1, nullptr, L"back"}});
    HWND panel = nullptr;
    ASSERT_TRUE(ktest::WaitUntil([&] { return (panel = VisiblePageWith(page, IDC_BUTTON_LEFT)) != nullptr; }, 5000));
    EXPECT_EQ(BST_CHECKED, SendDlgItemMessageW(panel, IDC_BUTTON_LEFT, BM_GETCHECK, 0, 0));

    ASSERT_TRUE(ClickToFocus(GetDlgItem(page, IDC_LABEL_FIELD)));
    std::vector<int> visited;
    for (int presses = 0; presses < 20; ++presses) {
        HWND before = Focus();
        Type({VK_TAB});
        ASSERT_TRUE(ktest::WaitUntil([&] { return Focus() != before; }, 10000)) << "Tab did not move the focus";
        HWND now = Focus();
        if (GetParent(now) == panel)
            visited.push_back(GetDlgCtrlID(now));
        else if (!visited.empty())
            break;   // out of the panel again
    }
    const std::vector<int> stops = {IDC_BUTTON_LEFT, IDC_MOD_SHIFT, IDC_MOD_CTRL, IDC_MOD_ALT,
                                    IDC_MOD_WINDOWS, IDC_EXCLUSIVE, IDC_REPEAT_COMBO};
    EXPECT_EQ(stops, visited) << "the Tabs did not pass every control of the panel";
    ASSERT_TRUE(SaveWithOk());
    EXPECT_EQ(RecordBytes(original, 0), RecordBytes(ReadAll(prefs), 0)) << "the record changed";
}

namespace {

// A control of the type-3 page's default record for each category, as the
// page shows it.
struct PanelShot {
    ControlSpec control;
    int position;           // in the type-3 control list
    int categoryPosition;   // in its category list
    const char* file;
};
const PanelShot kEveryCategory[] = {
    {{60, ACTION_NONE, 0, 0, 0xFF, 0, 0, nullptr, L"nothing"}, 0, 0, "action-panel-0-none"},
    {{13, ACTION_USE_INNER_POSITION, 0, 0, 0xFF, 0, 0, nullptr, L"inner"}, 25, 1, "action-panel-1-inner-position"},
    {{61, ACTION_MODIFIERS, MODIFIER_CTRL | MODIFIER_SHIFT, 0, 0xFF, 0, 1, nullptr, L"held"}, 1, 2,
     "action-panel-2-modifiers"},
    {{62, ACTION_KEY, MODIFIER_CTRL | MODIFIER_SHIFT, VK_F5, 4, 3, 0, nullptr, L"refresh"}, 2, 3,
     "action-panel-3-keystroke"},
    {{63, ACTION_MOUSE_BUTTON, MODIFIER_ALT, 2, 0xFF, 10, 0, nullptr, L"menu"}, 3, 4, "action-panel-4-mouse-button"},
    {{64, ACTION_WHEEL, MODIFIER_SHIFT, 1, 0xFF, 0xFFFF, 0, nullptr, L"scroll"}, 4, 5, "action-panel-5-mouse-wheel"},
    {{65, ACTION_CYCLE_PREFERENCE, 0, 0xFF, 0xFF, 0, 0, nullptr, L"back"}, 5, 6, "action-panel-6-cycle"},
    // No page offers categories 7 and 9: their actions show the empty panel.
    {{66, ACTION_RESERVED, 0, 0, 0xFF, 0, 0, nullptr, L"reserved"}, 6, 0, "action-panel-7-reserved-shows-none"},
    {{67, ACTION_MACRO, 0, 0, 0xFF, 0, 0, L"a.kmac", L"macro"}, 7, 7, "action-panel-8-macro"},
    {{68, ACTION_RESERVED_HELPER, 0, 0, 0xFF, 0, 0, nullptr, L"helper"}, 8, 0, "action-panel-9-helper-shows-none"},
};

// The page's action panel that is shown.
HWND ShownPanel(HWND page)
{
    std::vector<HWND> panels = VisibleChildDialogs(page);
    return panels.empty() ? nullptr : panels[0];
}

// The ids of the panel's visible controls that are not wholly inside the
// page, or that the page's lists above them overlap.
std::vector<int> ControlsOutOfPlace(HWND page, HWND panel)
{
    RECT pageBox, listBox;
    GetWindowRect(page, &pageBox);
    GetWindowRect(GetDlgItem(page, IDC_CATEGORY_LIST), &listBox);
    std::vector<int> out;
    for (HWND w = GetWindow(panel, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        RECT box;
        if (!IsWindowVisible(w) || !GetWindowRect(w, &box))
            continue;
        if (box.left < pageBox.left || box.right > pageBox.right || box.bottom > pageBox.bottom ||
            box.top < listBox.bottom || box.right > listBox.right)
            out.push_back(GetDlgCtrlID(w));
    }
    return out;
}

void CaptureAcrossProcesses::OpenEveryCategory()
{
    ClearDeviceTable();
    WriteDeviceSlot(3, 1);
    // Two macros for the macro panel's list: one of one step group, one of
    // several.
    WCHAR* folder = nullptr;
    ASSERT_NE(0u, GetMacroFolder(&folder));
    std::wstring macros = folder;
    ReleaseBlock(folder);
    std::vector<WCHAR> chain(macros.begin(), macros.end());
    chain.push_back(0);
    CreateDirectoryChain(chain.data());
    for (auto [file, name, groups] : {std::tuple<const wchar_t*, const wchar_t*, uint8_t>{L"a.kmac", L"Greeting", 0},
                                      {L"b.kmac", L"Sign off", 1}}) {
        Macro* macro = NewMacro(name);
        ASSERT_NE(nullptr, macro);
        macro->header.MacroStatus = MACRO_STATUS_PLAIN;
        macro->header.severalGroups = groups;
        MacroStep step = {};
        step.stepType = MACRO_STEP_KEYSTROKE;
        step.key = 'H';
        step.MacroGroupFlags = MACRO_GROUP_SINGLE;
        ASSERT_NE(nullptr, InsertMacroStep(&step, nullptr, 0, macro, nullptr));
        macroFiles.push_back(macros + L"\\" + file);
        EXPECT_EQ(1, SaveMacroFile(macroFiles.back().c_str(), macro));
        FreeMacro(macro);
    }
    std::vector<ControlSpec> controls;
    for (const PanelShot& s : kEveryCategory)
        controls.push_back(s.control);
    Open(controls, 3);
}

}  // namespace

TEST_F(CaptureAcrossProcesses, ScreenshotsOfEveryPanelAsThePageShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenEveryCategory());
    for (const PanelShot& s : kEveryCategory) {
        SCOPED_TRACE(s.file);
        ASSERT_TRUE(Choose(IDC_CONTROL_LIST, s.position));
        EXPECT_EQ(s.categoryPosition, Selected(IDC_CATEGORY_LIST));
        HWND panel = ShownPanel(page);
        ASSERT_NE(nullptr, panel);
        EXPECT_EQ(std::vector<int>{}, ControlsOutOfPlace(page, panel)) << "cut off by the page's edge";
        EXPECT_TRUE(SaveScreenshot(dialog, s.file));
    }

    // The keystroke panel's repeat combo opened by a click, over the page.
    ASSERT_TRUE(Choose(IDC_CONTROL_LIST, 2));
    HWND panel = ShownPanel(page);
    HWND repeat = panel ? GetDlgItem(panel, IDC_REPEAT_COMBO) : nullptr;
    ASSERT_TRUE(repeat && IsWindowEnabled(repeat)) << "the keystroke panel is not shown with its key";
    ASSERT_TRUE(ClickWindow(repeat));
    HWND list = nullptr;
    ASSERT_TRUE(ktest::WaitUntil([&] {
        list = ktest::WaitForWindow("ComboLBox", nullptr, 10, control.Id());
        return list && IsWindowVisible(list);
    }, 5000)) << "the list did not open";
    ASSERT_TRUE(Settle());
    RECT dialogBox, listBox;
    GetWindowRect(dialog, &dialogBox);
    GetWindowRect(list, &listBox);
    RECT both = {std::min(dialogBox.left, listBox.left), dialogBox.top, std::max(dialogBox.right, listBox.right),
                 std::max(dialogBox.bottom, listBox.bottom)};
    EXPECT_TRUE(SaveScreenArea(both, "action-panel-repeat-open"));
    // Under the combo, as wide as it is at least.
    RECT comboBox;
    GetWindowRect(repeat, &comboBox);
    EXPECT_GE(listBox.top, comboBox.bottom - 1);
    EXPECT_GE(listBox.right - listBox.left, comboBox.right - comboBox.left);
    EXPECT_EQ(REPEAT_COUNT_FIRST_ITEM + 2, (int)SendMessageW(repeat, CB_GETCURSEL, 0, 0)) << "4 taps, as loaded";
    ASSERT_TRUE(ClickWindow(repeat));
    EXPECT_TRUE(ktest::WaitUntil([&] { return !IsWindowVisible(list); }, 5000));
}

// Each change a user makes on a panel, with real clicks and keys, enables
// Apply; Apply then saves what the panels show.
TEST_F(CaptureAcrossProcesses, EveryChangeOnAPanelEnablesApplyAndApplySavesIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenEveryCategory());
    enum How { CLICK, OTHER_ITEM };
    struct Change {
        int position;   // the control, as in kEveryCategory
        int id;
        How how;
    };
    const Change changes[] = {
        {1, IDC_MOD_ALT, CLICK},
        {2, IDC_EXCLUSIVE, CLICK},     {2, IDC_REPEAT_COMBO, OTHER_ITEM},
        {3, IDC_BUTTON_MIDDLE, CLICK}, {3, IDC_MOD_WINDOWS, CLICK}, {3, IDC_REPEAT_COMBO, OTHER_ITEM},
        {4, IDC_WHEEL_UP, CLICK},      {4, IDC_EXCLUSIVE, CLICK},   {4, IDC_REPEAT_COMBO, OTHER_ITEM},
        {5, IDC_CYCLE_NEXT, CLICK},
        {7, IDC_MACRO_COMBO, OTHER_ITEM},
    };
    std::wstring chosenMacro;
    for (const Change& c : changes) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " control " << c.id);
        ASSERT_TRUE(Choose(IDC_CONTROL_LIST, c.position));
        HWND panel = ShownPanel(page);
        HWND target = panel ? GetDlgItem(panel, c.id) : nullptr;
        ASSERT_TRUE(target && IsWindowEnabled(target)) << "not on the panel shown";
        ASSERT_TRUE(Apply());
        if (c.how == CLICK) {
            LRESULT before = SendMessageW(target, BM_GETCHECK, 0, 0);
            ASSERT_TRUE(ClickWindow(target));
            EXPECT_TRUE(ktest::WaitUntil([&] { return SendMessageW(target, BM_GETCHECK, 0, 0) != before; }, 10000));
        } else {
            // The next item, or the one before the last, as a user takes it
            // with the keyboard.
            int before = (int)SendMessageW(target, CB_GETCURSEL, 0, 0);
            int count = (int)SendMessageW(target, CB_GETCOUNT, 0, 0);
            ASSERT_TRUE(ChooseInList(target, before + 1 < count ? before + 1 : before - 1));
            if (c.id == IDC_MACRO_COMBO) {
                WCHAR name[64] = {};
                SendMessageW(target, CB_GETLBTEXT, SendMessageW(target, CB_GETCURSEL, 0, 0), (LPARAM)name);
                chosenMacro = name;
            }
        }
        EXPECT_TRUE(ktest::WaitUntil([&] { return ApplyEnabled(); }, 5000)) << "the change did not enable Apply";
    }
    ASSERT_TRUE(Apply());

    std::vector<uint8_t> saved = ReadAll(prefs);
    const std::pair<int, Action> expected[] = {
        {61, {ACTION_MODIFIERS, MODIFIER_CTRL | MODIFIER_SHIFT | MODIFIER_ALT, 0, 0, 0, 1}},
        {62, {ACTION_KEY, MODIFIER_CTRL | MODIFIER_SHIFT, VK_F5, 5, 3, 1}},          // 5 taps
        {63, {ACTION_MOUSE_BUTTON, MODIFIER_ALT | MODIFIER_WINDOWS, 1, 0xFF, 20, 0}}, // every 200 ms
        {64, {ACTION_WHEEL, MODIFIER_SHIFT, 0, 0xFF, 0xFFFE, 1}},                    // the keyboard rate
        {65, {ACTION_CYCLE_PREFERENCE, 0, 1, 0, 0, 0}},
    };
    for (const auto& [code, action] : expected) {
        SCOPED_TRACE(code);
        ExpectSaved(action, ReadSavedControl(saved, 0, code));
    }
    SavedControl macro = ReadSavedControl(saved, 0, 67);
    EXPECT_EQ(ACTION_MACRO, macro.action);
    EXPECT_EQ(chosenMacro == L"Greeting" ? L"a.kmac" : L"b.kmac", macro.macroFile);
}
