// The action panels and the keystroke capture field in process: a
// ControlRecord in, load, the controls' state, a change by the user, store,
// the bytes out; the capture state machine from message sequences; the
// formatters; real keyboard input through the low-level hook.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "action_panels.h"
#include "applet.h"
#include "install.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "prefs.h"
#include "recorder_log.h"
#include "resource_ids.h"

namespace {

// The fixtures load and store through this one slot of the record's controls.
const uint16_t kCode = 60;   // the first button

// The test program stands in for the applet's module; the resource library
// is the build's.
struct ModuleState {
    // Runs as a static constructor, before the first test. If the library does not load,
    // PanelFixture::SetUp reports it.
    ModuleState()
    {
        AppletModule = GetModuleHandleW(nullptr);
        ResourceLibrary = LoadResourceLibrary(nullptr);
    }
} g_moduleState;

// A missing string comes back empty because the buffer starts zeroed; the key name tests rely on
// that. At most 63 characters are read.
std::wstring ResourceText(UINT id)
{
    WCHAR text[64] = {};
    LoadStringW(ResourceLibrary, id, text, 64);
    return text;
}

// A message the dialog manager has handled must not be dispatched again, hence the continue.
// Without a dialog every message goes straight to its window.
void Pump(HWND dialog = nullptr)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (dialog && IsDialogMessageW(dialog, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs the thread's messages (through the dialog manager of `dialog`) until
// the condition holds or the deadline passes.
bool PumpUntil(HWND dialog, const std::function<bool()>& condition, DWORD timeoutMs)
{
    // The unsigned difference stays right when the tick count wraps around.
    DWORD start = GetTickCount();
    for (;;) {
        Pump(dialog);
        if (condition())
            return true;
        // One last look at the deadline, so a condition that has just become true still counts.
        if (GetTickCount() - start >= timeoutMs)
            return condition();
        // Wakes on input or after 5 ms. The timeout matters for conditions that change without a
        // message to this thread, such as those fed by another process.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// A top-level dialog holding one panel and an OK button; it records a close.
int g_closeRequests;
// Counts each attempt to close, cancel or press OK and keeps the dialog open, so a key that leaks
// out of the capture field shows up in g_closeRequests instead of ending the test.
INT_PTR CALLBACK HostProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK)) {
        ++g_closeRequests;
        return TRUE;
    }
    if (message == WM_CLOSE || message == WM_SYSCOMMAND) {
        // Windows uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off
        // before the comparison.
        if (message == WM_CLOSE || (wParam & 0xFFF0) == SC_CLOSE) {
            ++g_closeRequests;
            return TRUE;
        }
    }
    return FALSE;
}

HWND CreateHostDialog()
{
    // A dialog template laid out in memory. The header's 18 bytes and the three words after it
    // make 24, so the button item starts on the DWORD boundary that the format requires.
    struct {
        DLGTEMPLATE header;
        // Left zero: no menu, the standard dialog class and an empty title.
        WORD menu, windowClass, title;
        DLGITEMTEMPLATE button;
        WORD buttonClass[2];
        WCHAR buttonText[3];
        WORD extra;
    } t = {};
    // DS_SETFONT is not among the styles, so no font data may follow the title.
    t.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SETFOREGROUND;
    t.header.dwExtendedStyle = WS_EX_CONTROLPARENT;
    // Must equal the number of item templates that follow, here the one button.
    t.header.cdit = 1;
    t.header.cx = 400;
    t.header.cy = 200;
    t.button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
    t.button.x = 10;
    t.button.y = 180;
    t.button.cx = 40;
    t.button.cy = 14;
    t.button.id = IDOK;
    // 0xFFFF announces a predefined class by number, and 0x0080 is the button class.
    t.buttonClass[0] = 0xFFFF;
    t.buttonClass[1] = 0x0080;
    // Copies 6 bytes, terminator included, which fills buttonText exactly; the zero word after it
    // says that there is no creation data.
    memcpy(t.buttonText, L"OK", sizeof(L"OK"));
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &t.header, nullptr, HostProc, 0);
}

// A test calls Make for its panel, Fill for a known record, then the panel's load function, user
// actions and store function, and ends with ExpectStored on the same record.
struct PanelFixture : ::testing::Test {
    HWND host = nullptr;
    HWND panel = nullptr;
    int record = -1;

    void SetUp() override
    {
        ASSERT_NE(ResourceLibrary, nullptr);
        // Empties the list first, so that the appended record has index 0 whatever an earlier test
        // left behind.
        FreeAppRecordList();
        record = AppendAppRecord();
        ASSERT_EQ(record, 0);
        host = CreateHostDialog();
        ASSERT_NE(host, nullptr);
        // The close counter and the gesture progress are global, so both are reset for each test.
        g_closeRequests = 0;
        ResetHiddenKeyGesture();
    }
    void TearDown() override
    {
        // Cleared before the window goes, so nothing is posted to a destroyed dialog. The final
        // Pump empties the queue for the next test.
        DialogWindow = nullptr;
        if (host)
            DestroyWindow(host);
        FreeAppRecordList();
        Pump();
    }
    // Looks the record up on every call, so the tests see the bytes as they are now and not a
    // copy.
    ControlRecord& Control() { return ProcessAppRecords.records[record].controls[kCode]; }
    // The second argument is the panel's reset function, which puts the controls into their
    // starting state. A failed assertion here leaves only this helper, not the test that called
    // it.
    void Make(PanelCreate create, PanelShow show)
    {
        panel = create(host);
        ASSERT_NE(panel, nullptr);
        ShowWindow(panel, SW_SHOW);
        show(panel);
    }
    bool Checked(int id) { return IsDlgButtonChecked(panel, id) == BST_CHECKED; }
    // BM_CLICK makes the button notify its parent as a real click does, so the panel's command
    // handler runs.
    void Click(int id) { SendDlgItemMessageW(panel, id, BM_CLICK, 0, 0); }
    int RepeatItem() { return (int)SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETCURSEL, 0, 0); }
    void ChooseRepeat(int item)
    {
        HWND combo = GetDlgItem(panel, IDC_REPEAT_COMBO);
        SendMessageW(combo, CB_SETCURSEL, item, 0);
        // CB_SETCURSEL sends no notification, so the test sends the one a user's choice would
        // cause.
        SendMessageW(panel, WM_COMMAND, MAKEWPARAM(IDC_REPEAT_COMBO, CBN_SELCHANGE), (LPARAM)combo);
    }
    // A record with its label and every action field set to show what a
    // store clears.
    void Fill(uint16_t type, uint16_t modifiers, uint8_t key, uint8_t count, uint16_t interval, uint32_t exclusive)
    {
        ControlRecord& c = Control();
        // Bytes that a store leaves alone keep 0x5A. That is how ExpectStored notices a reserved
        // field or macro name that was not cleared.
        memset(&c, 0x5A, sizeof(c));
        c.ActionType = type;
        c.modifiers = modifiers;
        c.key = key;
        c.repeatCount = count;
        c.repeatInterval = interval;
        c.exclusive = exclusive;
        wcscpy(c.label, L"Jog label");
    }
    // Checks the six action fields against the arguments, wants the reserved field and the macro
    // name zeroed, and wants the label untouched. The text in what identifies the table row in a
    // failure.
    void ExpectStored(uint16_t type, uint16_t modifiers, uint8_t key, uint8_t count, uint16_t interval,
                      uint32_t exclusive, const char* what)
    {
        const ControlRecord& c = Control();
        EXPECT_EQ(c.ActionType, type) << what;
        EXPECT_EQ(c.modifiers, modifiers) << what;
        EXPECT_EQ(c.key, key) << what;
        EXPECT_EQ(c.repeatCount, count) << what;
        EXPECT_EQ(c.repeatInterval, interval) << what;
        EXPECT_EQ(c.exclusive, exclusive) << what;
        EXPECT_EQ(c.reserved, 0u) << what;
        for (WCHAR ch : c.macroFile)
            ASSERT_EQ(ch, 0) << what;
        EXPECT_STREQ(c.label, L"Jog label") << what;
    }
};

// ---- the repeat combo, through the keystroke panel and the mouse panels ----

struct RepeatCase {
    // Fields from here to interval describe the loaded record; the stored ones are what must be in
    // it afterwards.
    const char* what;
    uint16_t type;
    uint8_t count;
    uint16_t interval;
    int item;              // shown after load
    bool chooseAgain;      // the user picks the shown item again (a change)
    uint16_t storedType;
    uint8_t storedCount;
    uint16_t storedInterval;
};

// A count that is in the count table decides the item, and otherwise the interval is searched.
// Count 4 with interval 20 shows item 16, while count 0 with interval 20 shows item 9. If neither
// matches, item 0 is shown, and the loaded pair must survive unless the user chooses an item.
TEST_F(PanelFixture, keystroke_repeat_pairs_load_as_items_and_store_as_loaded_or_as_chosen)
{
    const RepeatCase cases[] = {
        {"count 4, interval 20: item 16; chosen, the table's interval 3", ACTION_KEY, 4, 20, 16, true, ACTION_KEY, 4, 3},
        {"count 4, interval 20, untouched: kept as loaded", ACTION_KEY, 4, 20, 16, false, ACTION_KEY, 4, 20},
        {"count 0, interval 20: item 9", ACTION_KEY, 0, 20, 9, true, ACTION_KEY, 0xFF, 20},
        {"count 0, interval 25: item 0; chosen, one tap", ACTION_KEY, 0, 25, 0, true, ACTION_KEY, 0xFF, 0},
        {"count 0, interval 25, untouched: kept", ACTION_KEY, 0, 25, 0, false, ACTION_KEY, 0, 25},
        {"count 12 (no item), untouched: kept", ACTION_KEY, 12, 3, 0, false, ACTION_KEY, 12, 3},
        {"count 0x80 goes to the interval search", ACTION_KEY, 0x80, 10, 8, true, ACTION_KEY, 0xFF, 10},
        {"count 0xFE goes to the interval search", ACTION_KEY, 0xFE, 300, 13, true, ACTION_KEY, 0xFF, 300},
        {"count 0xFF, held without repeat", ACTION_KEY, 0xFF, 0xFFFF, 1, true, ACTION_KEY, 0xFF, 0xFFFF},
        {"count 7: item 19", ACTION_KEY, 7, 0, 19, true, ACTION_KEY, 7, 3},
        {"ACTION_KEY with 0xFFFE: item 2, stored as system repeat", ACTION_KEY, 0xFF, 0xFFFE, 2, false,
         ACTION_KEY_SYSTEM_REPEAT, 0xFF, 0xFFFE},
        {"system repeat: item 2 whatever its pair", ACTION_KEY_SYSTEM_REPEAT, 5, 0, 2, false,
         ACTION_KEY_SYSTEM_REPEAT, 0xFF, 0xFFFE},
    };
    Make(CreateKeystrokePanel, ResetKeystroke);
    for (const RepeatCase& c : cases) {
        // The exclusive field starts at 0, which shows the box checked; the rows that click it
        // therefore store 1.
        Fill(c.type, MODIFIER_CTRL, 'A', c.count, c.interval, 0);
        // One panel serves all rows, so each begins with a reset before it loads.
        ResetKeystroke(panel);
        LoadKeystroke(panel, record, kCode);
        EXPECT_EQ(RepeatItem(), c.item) << c.what;
        // Loading changes nothing in the record.
        EXPECT_EQ(Control().repeatCount, c.count) << c.what;
        EXPECT_EQ(Control().repeatInterval, c.interval) << c.what;
        // Choosing the shown item again counts as a change and stores the table's pair: 4 and 20
        // becomes 4 and 3. The other rows change only the exclusive box, so the repeat pair must
        // come out as it went in, except for the system repeat, which is stored in its one fixed
        // form.
        if (c.chooseAgain)
            ChooseRepeat(c.item);
        else
            Click(IDC_EXCLUSIVE);   // another part changed
        StoreKeystroke(panel, record, kCode);
        ExpectStored(c.storedType, MODIFIER_CTRL, 'A', c.storedCount, c.storedInterval, c.chooseAgain ? 0 : 1,
                     c.what);
    }
}

TEST_F(PanelFixture, mouse_panels_store_every_item_from_the_two_tables)
{
    Make(CreateMouseWheelPanel, ResetMouseWheel);
    ASSERT_EQ(SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETCOUNT, 0, 0), REPEAT_ITEMS);
    for (int item = 0; item < REPEAT_ITEMS; ++item) {
        // Each item carries the id of its string, so item 0 has 134 and item 16 has 150.
        EXPECT_EQ(SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETITEMDATA, item, 0), 134 + item);
        WCHAR text[64] = {};
        SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETLBTEXT, item, (LPARAM)text);
        EXPECT_EQ(std::wstring(text), ResourceText(134 + item));
        // Key 1 is the downward direction, a nonzero value whose survival can be seen in the
        // store.
        Fill(ACTION_WHEEL, 0, 1, 0xFF, 0, 0);
        ResetMouseWheel(panel);
        LoadMouseWheel(panel, record, kCode);
        ChooseRepeat(item);
        StoreMouseWheel(panel, record, kCode);
        // Items from 14 on are counts with the fixed interval 3, and those below are intervals
        // with count 0xFF. Item 16 reads RepeatCountTable[2], item 9 reads RepeatIntervalTable[9].
        uint8_t count = item >= 14 ? RepeatCountTable[item - 14] : 0xFF;
        uint16_t interval = item >= 14 ? 3 : RepeatIntervalTable[item];
        // Item 2 in a mouse panel is the system delay as an interval.
        ExpectStored(ACTION_WHEEL, 0, 1, count, interval, 0, "wheel repeat item");
        // And it loads back as the same item.
        ResetMouseWheel(panel);
        LoadMouseWheel(panel, record, kCode);
        // Closes the circle: the pair just stored has to select the item it came from, so no two
        // items may store the same pair.
        EXPECT_EQ(RepeatItem(), item);
    }
}

// ---- the keystroke panel ----

TEST_F(PanelFixture, keystroke_panel_shows_the_key_and_stores_nothing_as_none)
{
    Make(CreateKeystrokePanel, ResetKeystroke);
    HWND field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
    WCHAR text[KEY_TEXT_CHARS] = {};
    GetWindowTextW(field, text, KEY_TEXT_CHARS);
    // String 398 is the text for no keystroke. With nothing captured, the repeat and exclusive
    // controls are disabled.
    EXPECT_EQ(std::wstring(text), ResourceText(398));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDC_REPEAT_COMBO)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDC_EXCLUSIVE)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDC_REPEAT_LABEL)));

    // A nonzero exclusive field is loaded here, which the panel shows as a cleared box.
    Fill(ACTION_KEY, MODIFIER_ALT, VK_F4, 0xFF, 0, 1);
    ResetKeystroke(panel);
    LoadKeystroke(panel, record, kCode);
    GetWindowTextW(field, text, KEY_TEXT_CHARS);
    // Expected text: the Alt name, the joiner 154, then string 349 with the function key's number.
    // VK_F4 is 115, and 115 - 111 = 4.
    EXPECT_EQ(std::wstring(text), ResourceText(345) + ResourceText(154) + ResourceText(349) + L"4");
    EXPECT_FALSE(Checked(IDC_EXCLUSIVE)) << "+8 = 1 shows the box cleared";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, IDC_REPEAT_COMBO)));
    // Item 1 is held without repeat and is stored as count 0xFF with interval 0xFFFF. The
    // exclusive value 1 must survive that choice.
    ChooseRepeat(1);
    StoreKeystroke(panel, record, kCode);
    ExpectStored(ACTION_KEY, MODIFIER_ALT, VK_F4, 0xFF, 0xFFFF, 1, "Alt+F4 held");

    // Neither key nor modifiers: none, count 0 and interval 0.
    Fill(ACTION_KEY, MODIFIER_SHIFT, 'B', 3, 3, 0);
    ResetKeystroke(panel);
    // The record holds Shift+B but is not loaded, so the panel is empty. Even a chosen repeat must
    // not be stored without a keystroke.
    ChooseRepeat(15);
    StoreKeystroke(panel, record, kCode);
    ExpectStored(ACTION_NONE, 0, 0, 0, 0, 0, "no keystroke");
}

// ---- modifiers, mouse button, wheel, cycle, reserved, macro ----

TEST_F(PanelFixture, modifiers_panel_shows_the_bits_of_plus2_and_stores_only_its_boxes)
{
    Make(CreateModifiersPanel, ResetModifiers);
    // A new panel starts with the box checked, which stands for the stored value 0.
    EXPECT_TRUE(Checked(IDC_EXCLUSIVE));
    // All seven bits are set: Shift, Ctrl, Alt, Windows, Apps and the two options. The panel has
    // boxes for the first four only.
    Fill(ACTION_MODIFIERS, 0x7F, 0, 0xFF, 0, 0);   // every bit, Apps and the options too
    ResetModifiers(panel);
    LoadModifiers(panel, record, kCode);
    for (int id : {IDC_MOD_SHIFT, IDC_MOD_CTRL, IDC_MOD_ALT, IDC_MOD_WINDOWS})
        EXPECT_TRUE(Checked(id)) << id;
    EXPECT_TRUE(Checked(IDC_EXCLUSIVE)) << "+8 = 0 shows the box checked";
    Click(IDC_MOD_CTRL);
    Click(IDC_EXCLUSIVE);
    StoreModifiers(panel, record, kCode);
    // Ctrl was clicked off, and Apps and the options have no box, so three bits are left. The
    // loaded count 0xFF becomes 0, as this panel has no repeat setting.
    ExpectStored(ACTION_MODIFIERS, MODIFIER_SHIFT | MODIFIER_ALT | MODIFIER_WINDOWS, 0, 0, 0, 1, "modifiers");
}

// Buttons 3 and 4 have no radio button and are shown as the left one. What is shown must not
// replace what was loaded until the user clicks in that group.
TEST_F(PanelFixture, mouse_button_panel_shows_buttons_0_to_2_and_keeps_an_untouched_x_button)
{
    struct Case {
        uint8_t key;
        int shown;
    } cases[] = {{0, IDC_BUTTON_LEFT}, {1, IDC_BUTTON_MIDDLE}, {2, IDC_BUTTON_RIGHT},
                 {3, IDC_BUTTON_LEFT}, {4, IDC_BUTTON_LEFT}};
    Make(CreateMouseButtonPanel, ResetMouseButton);
    for (const Case& c : cases) {
        Fill(ACTION_MOUSE_BUTTON, MODIFIER_SHIFT, c.key, 0xFF, 0xFFFF, 0);
        ResetMouseButton(panel);
        LoadMouseButton(panel, record, kCode);
        // Exactly one of the three may be checked, so the two others are tested as well.
        for (int id : {IDC_BUTTON_LEFT, IDC_BUTTON_MIDDLE, IDC_BUTTON_RIGHT})
            EXPECT_EQ(Checked(id), id == c.shown) << (int)c.key;
        EXPECT_TRUE(Checked(IDC_MOD_SHIFT));
        // Interval 0xFFFF with count 0xFF is item 1, as in the keystroke panel.
        EXPECT_EQ(RepeatItem(), 1);
        Click(IDC_MOD_CTRL);   // another part: the button stays as loaded
        StoreMouseButton(panel, record, kCode);
        ExpectStored(ACTION_MOUSE_BUTTON, MODIFIER_SHIFT | MODIFIER_CTRL, c.key, 0xFF, 0xFFFF, 0, "button kept");
    }
    // Button 3 shown as button 0: a click on the group stores what it shows.
    Fill(ACTION_MOUSE_BUTTON, 0, 3, 0xFF, 0, 0);
    ResetMouseButton(panel);
    LoadMouseButton(panel, record, kCode);
    // The left button is already checked, so the click changes nothing on the screen, yet it is a
    // choice and must turn button 3 into 0.
    Click(IDC_BUTTON_LEFT);
    StoreMouseButton(panel, record, kCode);
    ExpectStored(ACTION_MOUSE_BUTTON, 0, 0, 0xFF, 0, 0, "left clicked");
    // Goes on without a new load: the later click has to win over the one just stored.
    Click(IDC_BUTTON_RIGHT);
    StoreMouseButton(panel, record, kCode);
    ExpectStored(ACTION_MOUSE_BUTTON, 0, 2, 0xFF, 0, 0, "right clicked");
}

// The two older types carry the direction in the type itself, so their key is ignored: key 9 still
// means up and key 0 still means down. The store writes the current type with key 0 for up and 1
// for down.
TEST_F(PanelFixture, wheel_panel_shows_older_types_with_their_direction_and_stores_action_wheel)
{
    struct Case {
        uint16_t type;
        uint8_t key;
        bool down;
    } cases[] = {{ACTION_WHEEL, 0, false}, {ACTION_WHEEL, 1, true},
                 {ACTION_WHEEL_UP_LEGACY, 9, false}, {ACTION_WHEEL_DOWN_LEGACY, 0, true}};
    Make(CreateMouseWheelPanel, ResetMouseWheel);
    for (const Case& c : cases) {
        Fill(c.type, MODIFIER_WINDOWS, c.key, 0xFF, 0, 0);
        ResetMouseWheel(panel);
        LoadMouseWheel(panel, record, kCode);
        EXPECT_EQ(Checked(IDC_WHEEL_UP), !c.down) << c.type;
        EXPECT_EQ(Checked(IDC_WHEEL_DOWN), c.down) << c.type;
        // Changes only the exclusive box; type and key must still be converted.
        Click(IDC_EXCLUSIVE);
        StoreMouseWheel(panel, record, kCode);
        ExpectStored(ACTION_WHEEL, MODIFIER_WINDOWS, c.down ? 1 : 0, 0xFF, 0, 1, "wheel");
    }
}

// Only 0xFF means previous. Keys 0 and 7 show as next and are stored as 1 without a click, unlike
// the mouse button panel, which keeps a value it cannot show.
TEST_F(PanelFixture, cycle_panel_shows_and_stores_previous_next_and_anything_else_as_next)
{
    struct Case {
        uint8_t key;
        bool previous;
        uint8_t stored;
    } cases[] = {{0xFF, true, 0xFF}, {1, false, 1}, {0, false, 1}, {7, false, 1}};
    Make(CreateCycleSettingPanel, ResetCycleSetting);
    for (const Case& c : cases) {
        Fill(ACTION_CYCLE_PREFERENCE, 0, c.key, 0xFF, 0, 0);
        ResetCycleSetting(panel);
        LoadCycleSetting(panel, record, kCode);
        EXPECT_EQ(Checked(IDC_CYCLE_PREVIOUS), c.previous) << (int)c.key;
        EXPECT_EQ(Checked(IDC_CYCLE_NEXT), !c.previous) << (int)c.key;
        StoreCycleSetting(panel, record, kCode);
        // The loaded count 0xFF must come out as 0, since cycling has no repeat.
        ExpectStored(ACTION_CYCLE_PREFERENCE, 0, c.stored, 0, 0, 0, "cycle");
    }
}

TEST_F(PanelFixture, reserved_panels_store_their_type_and_the_macro_panel_without_macros_stores_none)
{
    struct Case {
        PanelCreate create;
        PanelStore store;
        uint16_t type;
    } cases[] = {{CreateReserved15Panel, StoreReserved15, ACTION_RESERVED},
                 {CreateReserved10Panel, StoreReserved10, ACTION_RESERVED_HELPER},
                 {CreateMacroPanel, StoreMacroAssignment, ACTION_NONE}};
    for (const Case& c : cases) {
        HWND p = c.create(host);
        ASSERT_NE(p, nullptr);
        Fill(ACTION_MACRO, 0x11, 5, 6, 7, 1);
        // A real name, so that the check for an emptied macro file has something to find.
        wcscpy(Control().macroFile, L"a.kmac");
        if (c.create == CreateMacroPanel) {
            FillMacroPanelList(p);
            // No macros exist in this process, so the list is empty and the loaded name has
            // nothing to select; the store must then write ACTION_NONE.
            EXPECT_EQ(SendDlgItemMessageW(p, IDC_MACRO_COMBO, CB_GETCOUNT, 0, 0), 0);
            LoadMacroAssignment(p, record, kCode);
        }
        c.store(p, record, kCode);
        ExpectStored(c.type, 0, 0, 0, 0, 0, "reserved or macro");
        // Each row makes its own panel on the shared host, so the old one is removed before the
        // next is created.
        DestroyWindow(p);
    }
}

// ---- the capture state machine ----

struct CaptureFixture : PanelFixture {
    HWND field = nullptr;
    // Points to the field's live state, so a test can look at values that the text does not show,
    // such as the options in liveModifiers.
    KeyCaptureState* state = nullptr;
    void SetUp() override
    {
        PanelFixture::SetUp();
        // The panel is reset but no record is loaded, so each test starts without a keystroke.
        Make(CreateKeystrokePanel, ResetKeystroke);
        field = GetDlgItem(panel, IDC_CAPTURE_FIELD);
        state = CaptureStateOf(field);
        ASSERT_NE(state, nullptr);
    }
    // Windows reports Alt through the system key messages, so VK_MENU takes that road. The
    // messages are sent, not posted, and are handled before the call returns.
    void Down(uint8_t vk) { SendMessageW(field, vk == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0); }
    void Up(uint8_t vk) { SendMessageW(field, vk == VK_MENU ? WM_SYSKEYUP : WM_KEYUP, vk, 0); }
    void Tap(uint8_t vk) { Down(vk); Up(vk); }
    std::wstring Shown()
    {
        Pump(host);   // key-ups post their text
        WCHAR text[KEY_TEXT_CHARS] = {};
        GetWindowTextW(field, text, KEY_TEXT_CHARS);
        return text;
    }
    // A modifier as it appears in the field: its name followed by the joiner.
    std::wstring Name(UINT id) { return ResourceText(id) + ResourceText(154); }
    void Store() { StoreKeystroke(panel, record, kCode); }
};

// The text grows with each key-down. The keystroke is settled when A goes down, so the two
// releases must leave the text alone.
TEST_F(CaptureFixture, ctrl_a_is_shown_while_typed_and_kept_after_the_release)
{
    Down(VK_CONTROL);
    EXPECT_EQ(Shown(), Name(344));
    Down('A');
    EXPECT_EQ(Shown(), Name(344) + L"A");
    Up('A');
    Up(VK_CONTROL);
    EXPECT_EQ(Shown(), Name(344) + L"A");
    Store();
    EXPECT_EQ(Control().ActionType, ACTION_KEY);
    EXPECT_EQ(Control().modifiers, MODIFIER_CTRL);
    EXPECT_EQ(Control().key, 'A');
    // A keystroke typed into a reset panel gets count 0xFF and interval 0, the pair that item 0
    // stores.
    EXPECT_EQ(Control().repeatCount, 0xFF);
    EXPECT_EQ(Control().repeatInterval, 0);
    EXPECT_EQ(Control().exclusive, 0u);
    // The edit control never sees the characters.
    SendMessageW(field, WM_CHAR, 'x', 0);
    EXPECT_EQ(Shown(), Name(344) + L"A");
}

TEST_F(CaptureFixture, a_modifier_alone_is_shown_while_held_and_leaves_no_keystroke)
{
    // VK_RMENU must show the same name as VK_MENU, so the right Alt key counts as plain Alt.
    for (auto [vk, name] : {std::pair<uint8_t, UINT>{VK_SHIFT, 343}, {VK_MENU, 345}, {VK_LWIN, 346},
                            {VK_APPS, 347}, {VK_RMENU, 345}}) {
        Down(vk);
        EXPECT_EQ(Shown(), Name(name)) << (int)vk;
        Up(vk);
        // With no key to go with it, the released modifier vanishes and the text for no keystroke
        // returns.
        EXPECT_EQ(Shown(), ResourceText(398)) << (int)vk;
    }
    Store();
    EXPECT_EQ(Control().ActionType, ACTION_NONE);
    EXPECT_EQ(Control().key, 0);
    EXPECT_EQ(Control().modifiers, 0);
}

// Settling Shift+A also clears the live modifiers. Shift is still down when B comes, but it was
// not pressed again, so B stands alone. The step field in StepCapture behaves the other way.
TEST_F(CaptureFixture, after_a_commit_a_modifier_still_held_is_not_in_the_next_keystroke)
{
    Down(VK_SHIFT);
    Tap('A');
    EXPECT_EQ(Shown(), Name(343) + L"A");
    Tap('B');
    EXPECT_EQ(Shown(), L"B");
    // The late release belongs to the earlier keystroke and must not disturb B.
    Up(VK_SHIFT);
    EXPECT_EQ(Shown(), L"B");
    Store();
    EXPECT_EQ(Control().key, 'B');
    EXPECT_EQ(Control().modifiers, 0);
}

TEST_F(CaptureFixture, special_keys_menu_entries_commit_at_once_with_the_live_modifiers)
{
    // Apps from the menu is the key 93, named by string 373.
    SendMessageW(panel, WM_COMMAND, 319, 0);
    EXPECT_EQ(Shown(), ResourceText(373));
    Store();
    EXPECT_EQ(Control().key, VK_APPS);
    EXPECT_EQ(Control().modifiers, 0);

    // F13 with Ctrl held.
    Down(VK_CONTROL);
    // Command 277 is entry 277 - 265 = 12 of the table, which is key 112 + 12 = 124. Its text
    // shows 124 - 111 = 13.
    SendMessageW(panel, WM_COMMAND, 277, 0);
    EXPECT_EQ(Shown(), Name(344) + ResourceText(349) + L"13");
    Up(VK_CONTROL);
    EXPECT_EQ(Shown(), Name(344) + ResourceText(349) + L"13");
    Store();
    EXPECT_EQ(Control().ActionType, ACTION_KEY);
    EXPECT_EQ(Control().key, 124);
    EXPECT_EQ(Control().modifiers, MODIFIER_CTRL);

    // Every command of the menu gives its table's key.
    for (int command = SPECIAL_KEY_FIRST; command < SPECIAL_KEY_FIRST + SPECIAL_KEY_COUNT; ++command) {
        SendMessageW(panel, WM_COMMAND, command, 0);
        // Read from the state, as a store after each of the 75 commands would add nothing to this
        // check.
        EXPECT_EQ(state->key, SpecialKeyTable[command - SPECIAL_KEY_FIRST]) << command;
        EXPECT_EQ(state->committed, 1) << command;
    }
    // The loop compares the panel with the same table it reads, so a wrong entry would pass there.
    // These five fixed values, first and last entry among them, tie the table to real key codes.
    EXPECT_EQ(SpecialKeyTable[0], 112);
    EXPECT_EQ(SpecialKeyTable[288 - 265], 135);
    EXPECT_EQ(SpecialKeyTable[289 - 265], 20);
    EXPECT_EQ(SpecialKeyTable[318 - 265], 10);
    EXPECT_EQ(SpecialKeyTable[339 - 265], 253);
    // The menu resource has all 75 commands.
    HMENU menu = LoadMenuW(ResourceLibrary, MAKEINTRESOURCEW(IDM_SPECIAL_KEYS));
    ASSERT_NE(menu, nullptr);
    // GetMenuState returns -1 for a command that is not in the menu, submenus included.
    for (int command = SPECIAL_KEY_FIRST; command < SPECIAL_KEY_FIRST + SPECIAL_KEY_COUNT; ++command)
        EXPECT_NE(GetMenuState(menu, command, MF_BYCOMMAND), (UINT)-1) << command;
    DestroyMenu(menu);
}

TEST_F(CaptureFixture, gesture_rows_set_press_only_or_release_only_for_the_next_keystroke)
{
    // Row one: Shift, Ctrl, Shift tapped.
    Tap(VK_SHIFT);
    Tap(VK_CONTROL);
    Tap(VK_SHIFT);
    // The option waits among the live modifiers until the next key settles. No tapped modifier may
    // be left beside it.
    EXPECT_EQ(state->liveModifiers, OPTION_PRESS_ONLY);
    Tap('Q');
    // The option appears in the text as a prefix: (d) for press only and (u) for release only.
    EXPECT_EQ(Shown(), std::wstring(L"(d) Q"));
    Store();
    EXPECT_EQ(Control().modifiers, OPTION_PRESS_ONLY);

    // Row one again, then row two on top of it: release-only replaces
    // press-only.
    Tap(VK_SHIFT);
    Tap(VK_CONTROL);
    Tap(VK_SHIFT);
    EXPECT_EQ(state->liveModifiers, OPTION_PRESS_ONLY);
    Down(VK_CONTROL);   // ends the finished match
    Up(VK_CONTROL);     // row two's first code
    // Rest of row two after that first code: Ctrl down, a tap of Shift, Ctrl up and Ctrl down.
    Down(VK_CONTROL);
    Tap(VK_SHIFT);
    Up(VK_CONTROL);
    Down(VK_CONTROL);
    // Ctrl is down at this point, so the comparison looks at the two option bits only.
    EXPECT_EQ(state->liveModifiers & (OPTION_PRESS_ONLY | OPTION_RELEASE_ONLY), OPTION_RELEASE_ONLY);
    // Released before Q, so that Ctrl does not become part of the keystroke.
    Up(VK_CONTROL);
    Tap('Q');
    EXPECT_EQ(Shown(), std::wstring(L"(u) Q"));
    Store();
    EXPECT_EQ(Control().modifiers, OPTION_RELEASE_ONLY);
}

TEST_F(CaptureFixture, a_mismatch_drops_the_gesture_even_when_it_is_a_rows_first_code)
{
    // Had the breaking Shift started a new match, the events from there on, apart from the last
    // Ctrl release, would be exactly row one: Shift, Ctrl and Shift tapped.
    Tap(VK_SHIFT);
    Down(VK_CONTROL);
    // Row one wants Ctrl's key-up here; Shift is row one's first code, but
    // the event that breaks a match starts none: the rest of the taps would
    // complete the row only if it had.
    Down(VK_SHIFT);
    Up(VK_SHIFT);
    Tap(VK_CONTROL);
    Tap(VK_SHIFT);
    Up(VK_CONTROL);
    // Settles whatever is pending; a plain Q shows that no option was set.
    Tap('Q');
    EXPECT_EQ(Shown(), L"Q");
    Store();
    EXPECT_EQ(Control().modifiers, 0);
}

TEST_F(CaptureFixture, key_ups_without_their_key_down_change_nothing_and_every_key_down_marks_the_dialog)
{
    Fill(ACTION_KEY, MODIFIER_CTRL, 'A', 0xFF, 0, 0);
    LoadKeystroke(panel, record, kCode);
    EXPECT_EQ(Shown(), Name(344) + L"A");
    // The Tab that moved the focus here and an Enter the dialog took.
    Up(VK_TAB);
    Up(VK_RETURN);
    EXPECT_EQ(Shown(), Name(344) + L"A");
    Store();
    EXPECT_EQ(Control().modifiers, MODIFIER_CTRL);
    EXPECT_EQ(Control().key, 'A');
    // With this answer the dialog manager leaves keys such as the arrows and Enter to the field.
    EXPECT_EQ(SendMessageW(field, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);

    // The dialog changed: every key-down, and the keystroke panel's repeat
    // combo and exclusive box; the special-keys entry through its key-down.
    HWND marks = CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DialogWindow = marks;
    // Removes the waiting marks and counts them, so each check sees only what happened since the
    // one before.
    auto taken = [&] {
        int n = 0;
        MSG msg;
        while (PeekMessageW(&msg, marks, UM_SETTINGS_CHANGED, UM_SETTINGS_CHANGED, PM_REMOVE))
            ++n;
        return n;
    };
    // Drops marks that were posted before the first key.
    taken();
    Down(VK_SHIFT);
    EXPECT_EQ(taken(), 1) << "modifier key-down";
    Down('Z');
    // Exactly one mark for a key-down. The combo and the box below may post more than one, so they
    // are tested with at least one.
    EXPECT_EQ(taken(), 1) << "key-down";
    Up('Z');
    Up(VK_SHIFT);
    EXPECT_EQ(taken(), 0) << "key-ups";
    ChooseRepeat(4);
    EXPECT_GE(taken(), 1) << "repeat combo";
    Click(IDC_EXCLUSIVE);
    EXPECT_GE(taken(), 1) << "exclusive box";
    // Command 300 takes the same path as a typed key and so marks once, not twice.
    SendMessageW(panel, WM_COMMAND, 300, 0);
    EXPECT_EQ(taken(), 1) << "special key";
    DialogWindow = nullptr;
    DestroyWindow(marks);
}

TEST_F(PanelFixture, every_panel_command_marks_the_dialog)
{
    HWND marks = CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DialogWindow = marks;
    struct Case {
        PanelCreate create;
        int control;
    } cases[] = {{CreateModifiersPanel, IDC_MOD_ALT},     {CreateMouseButtonPanel, IDC_BUTTON_RIGHT},
                 {CreateMouseButtonPanel, IDC_EXCLUSIVE}, {CreateMouseWheelPanel, IDC_WHEEL_DOWN},
                 {CreateCycleSettingPanel, IDC_CYCLE_PREVIOUS}, {CreateMacroPanel, IDC_NEW_MACRO}};
    for (const Case& c : cases) {
        HWND p = c.create(host);
        ASSERT_NE(p, nullptr);
        MSG msg;
        // Creating the panel may itself leave a mark; emptying the queue first ties the next one
        // to the click.
        while (PeekMessageW(&msg, marks, UM_SETTINGS_CHANGED, UM_SETTINGS_CHANGED, PM_REMOVE)) {}
        SendDlgItemMessageW(p, c.control, BM_CLICK, 0, 0);
        EXPECT_TRUE(PeekMessageW(&msg, marks, UM_SETTINGS_CHANGED, UM_SETTINGS_CHANGED, PM_REMOVE)) << c.control;
        DestroyWindow(p);
    }
    DialogWindow = nullptr;
    DestroyWindow(marks);
}

TEST(MacroPanelIcons, the_shipped_applet_carries_both_macro_icons)
{
    std::string path = ktest::BinFolder() + "\\VelmoraKestrin.cpl";
    // Opened as data: the resources can be read, but no code of the applet runs.
    HMODULE applet = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(applet, nullptr) << path;
    for (int id : {413, 414}) {
        HICON icon = (HICON)LoadImageW(applet, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
        EXPECT_NE(icon, nullptr) << id;
        ICONINFO info = {};
        // GetIconInfo creates two bitmaps that the caller owns, hence the two deletes.
        if (icon && GetIconInfo(icon, &info)) {
            BITMAP bitmap = {};
            GetObject(info.hbmColor, sizeof(bitmap), &bitmap);
            // Checks that the picture really has the small size asked for.
            EXPECT_EQ(bitmap.bmWidth, 16) << id;
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        if (icon)
            DestroyIcon(icon);
    }
    FreeLibrary(applet);
}

// ---- the macro step dialog's field: the same field under its own rules ----

TEST(StepCapture, the_step_field_plays_no_gesture_marks_nothing_keeps_held_modifiers_and_leaves_control_unhooked)
{
    HWND host = CreateHostDialog();
    ASSERT_NE(host, nullptr);
    HWND field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, host,
                                 (HMENU)(INT_PTR)IDC_CAPTURE_FIELD, nullptr, nullptr);
    ASSERT_NE(field, nullptr);
    // Lives on the stack of this test and is used by the field, so the window has to be destroyed
    // before the function returns.
    KeyCaptureState state = {};
    AttachStepKeyCapture(field, &state);
    // Without a dialog to receive it, the later check that no mark arrived would prove nothing.
    DialogWindow = host;
    ResetHiddenKeyGesture();
    Pump();
    auto down = [&](uint8_t vk) { SendMessageW(field, WM_KEYDOWN, vk, 0); };
    auto up = [&](uint8_t vk) { SendMessageW(field, WM_KEYUP, vk, 0); };
    auto tap = [&](uint8_t vk) { down(vk); up(vk); };

    // The press-only gesture sets no option here.
    tap(VK_SHIFT);
    tap(VK_CONTROL);
    tap(VK_SHIFT);
    tap('Q');
    EXPECT_EQ(state.key, 'Q');
    // The same taps set OPTION_PRESS_ONLY in the keystroke panel; here Q must stay without an
    // option.
    EXPECT_EQ(state.committedModifiers, 0);
    EXPECT_EQ(std::wstring(state.text), L"Q");

    // Ctrl held over A and then B gives Ctrl+B; its release keeps it.
    down(VK_CONTROL);
    tap('A');
    // Ctrl was not pressed again after A. The panel's field would give a plain B at this point.
    tap('B');
    EXPECT_EQ(state.key, 'B');
    EXPECT_EQ(state.committedModifiers, MODIFIER_CTRL);
    up(VK_CONTROL);
    // The release ends the live modifier, while the settled keystroke keeps its own copy.
    EXPECT_EQ(state.liveModifiers, 0);
    EXPECT_EQ(std::wstring(state.text), ResourceText(344) + ResourceText(154) + L"B");

    // A modifier's key-up without its key-down latches nothing on.
    up(VK_SHIFT);
    // An unmatched key-up must not be taken for a toggle that switches Shift on.
    EXPECT_EQ(state.liveModifiers, 0);

    // None of it marked the dialog changed; the mark itself does.
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, host, UM_SETTINGS_CHANGED, UM_SETTINGS_CHANGED, PM_REMOVE));
    // The counter-check: the same window does receive a mark when one is posted.
    MarkSettingsDirty();
    EXPECT_TRUE(PeekMessageW(&msg, host, UM_SETTINGS_CHANGED, UM_SETTINGS_CHANGED, PM_REMOVE));

    // The step hook leaves Control to the field's messages and takes Tab.
    SetFocus(field);
    // Both hooks are tried with the focus in this field, so a hook that does not act has another
    // reason than a missing focus.
    ASSERT_EQ(GetFocus(), field);
    // The hook procedures are called directly with a made-up event, so no hook is installed and no
    // key reaches the system.
    KBDLLHOOKSTRUCT event = {};
    event.vkCode = VK_CONTROL;
    // 0 lets the key go on to the window and 1 takes it. Control must pass and leave the state
    // untouched, because the field hears of it through its own messages.
    EXPECT_EQ(StepKeyCaptureHook(HC_ACTION, WM_KEYDOWN, (LPARAM)&event), 0);
    EXPECT_EQ(state.liveModifiers, 0);
    event.vkCode = VK_TAB;
    EXPECT_EQ(StepKeyCaptureHook(HC_ACTION, WM_KEYDOWN, (LPARAM)&event), 1);
    // A key taken by the hook sends no message to the field, so the hook itself has to enter it
    // into the state.
    EXPECT_EQ(state.key, VK_TAB);
    // The keystroke panel's hook serves panel fields only.
    event.vkCode = VK_ESCAPE;
    EXPECT_EQ(KeyCaptureHook(HC_ACTION, WM_KEYDOWN, (LPARAM)&event), 0);
    // Escape must leave no trace: the Tab from the step hook is still the key.
    EXPECT_EQ(state.key, VK_TAB);

    DialogWindow = nullptr;
    DestroyWindow(host);
    Pump();
}

// ---- the formatters ----

TEST(KeyFormatters, name_keys_ranges_and_modifiers_as_one_table)
{
    // The formatters take their characters from this map, so it is built before the first one is
    // called.
    BuildKeyCharMap(&PanelKeyCharMap);
    ASSERT_NE(PanelKeyCharMap.map['7'], 0xFF) << "the layout types 7 on the digit row";
    // Taken from the map because some keyboard layouts put another character on this key.
    std::wstring seven(1, (WCHAR)PanelKeyCharMap.map['7']);
    std::wstring j = ResourceText(154);
    struct Case {
        // The three formatters differ in the options: FormatAssignedKeystroke writes (d) and (u),
        // while the rows for the other two show them left out. Numbers are derived from the key:
        // 101 - 96 = 5 on the number pad, 135 - 111 = 24 for a function key.
        int (*format)(WCHAR*, uint8_t, uint16_t);
        uint8_t key;
        uint16_t modifiers;
        std::wstring expected;
        // 0 in the rows with neither key nor modifier bits and 1 in the others, even where an
        // option alone gives an empty text.
        int result;
    } cases[] = {
        {FormatAssignedKeystroke, 101, 0, ResourceText(348) + L" 5", 1},
        {FormatAssignedKeystroke, 96, 0, ResourceText(348) + L" 0", 1},
        {FormatAssignedKeystroke, 124, 0, ResourceText(349) + L"13", 1},
        {FormatAssignedKeystroke, 112, 0, ResourceText(349) + L"1", 1},
        {FormatAssignedKeystroke, 135, 0, ResourceText(349) + L"24", 1},
        {FormatAssignedKeystroke, 42, 0, ResourceText(368), 1},
        {FormatAssignedKeystroke, 43, 0, ResourceText(367), 1},
        {FormatAssignedKeystroke, 'A', 0, L"A", 1},
        {FormatAssignedKeystroke, 'Z', 0, L"Z", 1},
        {FormatAssignedKeystroke, '7', 0, seven, 1},
        {FormatAssignedKeystroke, 10, 0, ResourceText(397), 1},
        {FormatAssignedKeystroke, 174, 0, ResourceText(393), 1},
        {FormatAssignedKeystroke, 175, 0, ResourceText(392), 1},
        {FormatKeystroke, 174, 0, ResourceText(393), 1},
        {FormatKeystroke, 175, 0, ResourceText(392), 1},
        {FormatStepKeystroke, 174, 0, ResourceText(393), 1},
        {FormatAssignedKeystroke, 'A', 0x7F,
         L"(d) (u) " + ResourceText(343) + j + ResourceText(344) + j + ResourceText(345) + j + ResourceText(346) + j +
             ResourceText(347) + j + L"A", 1},
        {FormatKeystroke, 'A', OPTION_PRESS_ONLY | MODIFIER_SHIFT, ResourceText(343) + j + L"A", 1},
        {FormatStepKeystroke, 0, OPTION_RELEASE_ONLY, L"", 1},
        {FormatAssignedKeystroke, 0, OPTION_RELEASE_ONLY, L"(u) ", 1},
        {FormatAssignedKeystroke, 0, MODIFIER_ALT, ResourceText(345) + j, 1},
        {FormatAssignedKeystroke, 0, 0, ResourceText(398), 0},
        {FormatKeystroke, 0, 0, ResourceText(398), 0},
        {FormatAssignedKeystroke, 0xFF, 0, L"#255", 1},
    };
    for (const Case& c : cases) {
        WCHAR text[KEY_TEXT_CHARS];
        // Filled with a visible character, so a formatter that forgets the terminator gives a
        // wrong string and not a lucky match.
        wmemset(text, L'?', KEY_TEXT_CHARS);
        EXPECT_EQ(c.format(text, c.key, c.modifiers), c.result) << (int)c.key << " " << c.modifiers;
        EXPECT_EQ(std::wstring(text), c.expected) << (int)c.key << " " << c.modifiers;
    }
    // Every key with its longest modifiers stays inside its 128 characters.
    for (int key = 0; key < 256; ++key) {
        // Eight characters beyond the official size serve as a guard zone, which must still hold #
        // after the call.
        WCHAR text[KEY_TEXT_CHARS + 8];
        wmemset(text, L'#', KEY_TEXT_CHARS + 8);
        // 0x7F switches on both options and all five modifiers, the longest prefix possible.
        FormatAssignedKeystroke(text, (uint8_t)key, 0x7F);
        // A result below the limit shows that the terminator lies inside the buffer.
        EXPECT_LT(wcsnlen(text, KEY_TEXT_CHARS), (size_t)KEY_TEXT_CHARS) << key;
        for (int i = KEY_TEXT_CHARS; i < KEY_TEXT_CHARS + 8; ++i)
            ASSERT_EQ(text[i], L'#') << key;
    }
}

TEST(KeyFormatters, every_key_name_row_has_its_text)
{
    const uint8_t keys[] = {8, 9, 10, 12, 13, 19, 20, 27, 32, 33, 34, 35, 36, 37, 38, 39,
                            40, 41, 42, 43, 44, 45, 46, 47, 93, 106, 107, 108, 109, 110, 111, 144,
                            145, 173, 174, 175, 190, 229, 243, 245, 246, 247, 248, 249, 250, 251, 253, 254};
    for (uint8_t key : keys) {
        UINT id = KeyNameStringId(key);
        // The names fill strings 350 to 397; the ids just below are the modifier names and the
        // number pad and function key prefixes.
        EXPECT_TRUE(id >= 350 && id <= 397) << (int)key;
        EXPECT_FALSE(ResourceText(id).empty()) << (int)key;
    }
    EXPECT_EQ(KeyNameStringId(42), 368u);
    EXPECT_EQ(KeyNameStringId(43), 367u);
    // 0 means the key has no name of its own; letters are shown as their character.
    EXPECT_EQ(KeyNameStringId('A'), 0u);
    for (UINT id = 343; id <= 398; ++id)
        EXPECT_FALSE(ResourceText(id).empty()) << id;
}

// ---- real keyboard input through the hook ----

struct HookFixture : CaptureFixture {
    // A low-level hook in another process, there before the field's: it
    // sees every key the field's hook lets through, and none it takes.
    inject_test::KeyRecorder recorder;
    void SetUp() override
    {
        CaptureFixture::SetUp();
        // Started before Focus installs the field's hook. Windows calls the newest low-level hook
        // first, so the field's hook decides before the recorder gets to see a key.
        ASSERT_TRUE(recorder.Start(20000, true));
    }
    // The vk codes the recorder saw from position `from` until the marker's
    // key-up.
    std::vector<unsigned> SeenUntilMarker(size_t from)
    {
        std::vector<unsigned> seen;
        EXPECT_TRUE(recorder.WaitFor([](const std::vector<inject_test::RecordedEvent>& events) {
            for (const auto& e : events)
                if (e.KeyUp() && e.vk == 'M')
                    return true;
            return false;
        }, 5000));
        // Starts at the caller's position, so keys of an earlier case are left out, and ends
        // before the marker's own events.
        for (const auto& e : recorder.HookEvents(from)) {
            if (e.vk == 'M')
                break;
            if (e.IsKey())
                seen.push_back(e.vk);
        }
        return seen;
    }
    // Keys pressed in order and released in reverse, one event at a time as
    // a hand types them: each is handled before the next is sent, since the
    // hook's events run at once while the others wait in the queue.
    void Type(std::vector<WORD> keys)
    {
        // For Ctrl and A this gives four events: Ctrl down, A down, A up, Ctrl up.
        std::vector<INPUT> inputs;
        for (WORD k : keys)
            inputs.push_back(ktest::KeyEvent(k, false));
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            inputs.push_back(ktest::KeyEvent(*it, true));
        for (INPUT& in : inputs) {
            SendInput(1, &in, sizeof(INPUT));
            // Waits until the queue is empty before the next event goes out; otherwise a hooked
            // key could overtake one that still waits as a message.
            EXPECT_TRUE(PumpUntil(host, [] { return GetQueueStatus(QS_ALLINPUT) == 0; }, 5000));
        }
    }
    bool Focus()
    {
        SetForegroundWindow(host);
        SetFocus(field);
        // Focus alone is not enough: keys typed before the hook is in place would go to the
        // dialog.
        return PumpUntil(host, [&] { return GetFocus() == field && state->hook != nullptr; }, 5000);
    }
    // Waits for the typed keystroke, then lets a marker through: the text of
    // a plain letter typed afterwards shows that every earlier event was
    // handled.
    bool Shows(const std::wstring& text)
    {
        // Polls, since the text may change only after several more messages have been handled.
        return PumpUntil(host, [&] { return Shown() == text; }, 5000);
    }
    void Marker()
    {
        // M becomes the field's keystroke and text, so a test must check its own result before
        // calling this.
        Type({'M'});
        EXPECT_TRUE(Shows(L"M"));
    }
};

TEST_F(HookFixture, keys_the_dialog_or_system_would_take_become_the_keystroke)
{
    ASSERT_TRUE(Focus());
    // Alt taken by the hook never reaches the system's key state, so the
    // F4 or arrow after it carries no Alt-down flag: it takes the message
    // road into the field, which has Alt already.
    struct Case {
        std::vector<WORD> keys;
        uint16_t modifiers;
        uint8_t key;
        // The Alt rows list two codes because a low-level hook reports the left Alt key as
        // VK_LMENU.
        std::vector<unsigned> taken;     // the hook keeps them from everyone else
        std::vector<unsigned> passed;    // these reach the other hook
    } cases[] = {
        {{VK_CONTROL, 'A'}, MODIFIER_CTRL, 'A', {}, {'A'}},
        {{VK_MENU, VK_F4}, MODIFIER_ALT, VK_F4, {VK_MENU, VK_LMENU}, {}},
        {{VK_MENU, VK_LEFT}, MODIFIER_ALT, VK_LEFT, {VK_MENU, VK_LMENU}, {}},
        {{VK_MENU, VK_TAB}, MODIFIER_ALT, VK_TAB, {VK_MENU, VK_LMENU, VK_TAB}, {}},
        {{VK_TAB}, 0, VK_TAB, {VK_TAB}, {}},
        {{VK_ESCAPE}, 0, VK_ESCAPE, {VK_ESCAPE}, {}},
        {{VK_RETURN}, 0, VK_RETURN, {}, {VK_RETURN}},
        {{VK_F4}, 0, VK_F4, {}, {VK_F4}},
        {{VK_DOWN}, 0, VK_DOWN, {}, {VK_DOWN}},
    };
    for (const Case& c : cases) {
        WCHAR expected[KEY_TEXT_CHARS];
        // The expected text comes from the formatter that KeyFormatters checks by itself, so the
        // table needs only key and modifiers.
        FormatAssignedKeystroke(expected, c.key, c.modifiers);
        // Marks the place in the recording where the events of this row begin.
        size_t from = recorder.HookCount();
        Type(c.keys);
        EXPECT_TRUE(Shows(expected)) << (int)c.key << " shows " << testing::PrintToString(Shown());
        Store();
        EXPECT_EQ(Control().key, c.key);
        EXPECT_EQ(Control().modifiers, c.modifiers) << (int)c.key;
        // Tab would have moved the focus on if the dialog had seen it.
        EXPECT_EQ(GetFocus(), field) << (int)c.key;
        Marker();
        std::vector<unsigned> seen = SeenUntilMarker(from);
        for (unsigned vk : c.taken)
            EXPECT_EQ(std::count(seen.begin(), seen.end(), vk), 0) << (int)c.key << " let through " << vk;
        // Two events for a key that passes: its key-down and its key-up.
        for (unsigned vk : c.passed)
            EXPECT_EQ(std::count(seen.begin(), seen.end(), vk), 2) << (int)c.key << " kept " << vk;
    }
    // Escape, Enter and Alt+F4 were all typed above; each would have raised this counter had it
    // reached the dialog.
    EXPECT_EQ(g_closeRequests, 0) << "nothing closed, cancelled or pressed";
    EXPECT_TRUE(IsWindow(host));
}

TEST_F(HookFixture, tabbing_in_keeps_the_keystroke_and_without_the_focus_tab_moves_on)
{
    Fill(ACTION_KEY, MODIFIER_CTRL, 'A', 0xFF, 0, 0);
    LoadKeystroke(panel, record, kCode);
    HWND ok = GetDlgItem(host, IDOK);
    SetForegroundWindow(host);
    SetFocus(ok);
    // The hook is checked only after the focus has really arrived at the button.
    ASSERT_TRUE(PumpUntil(host, [&] { return GetFocus() == ok; }, 5000));
    EXPECT_EQ(state->hook, nullptr) << "the field lost the focus: no hook";
    // Without the hook, Tab moves the focus from OK into the panel's first
    // tab stop, the capture field; its key-up then reaches the field.
    Type({VK_TAB});
    ASSERT_TRUE(PumpUntil(host, [&] { return GetFocus() == field && GetQueueStatus(QS_ALLINPUT) == 0; }, 5000));
    EXPECT_NE(state->hook, nullptr);
    // The Tab's key-down went to the OK button and only its key-up reaches the field, so the
    // loaded Ctrl+A has to stay.
    EXPECT_EQ(Shown(), Name(344) + L"A");
    Store();
    EXPECT_EQ(Control().modifiers, MODIFIER_CTRL);
    EXPECT_EQ(Control().key, 'A');
    // With the focus in the field, Tab is the keystroke and the focus stays.
    Type({VK_TAB});
    // The same key pressed once more is now caught by the hook and shown by its name, string 351.
    EXPECT_TRUE(Shows(ResourceText(351)));
    EXPECT_EQ(GetFocus(), field);
}

}  // namespace
