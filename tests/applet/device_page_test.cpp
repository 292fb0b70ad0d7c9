// The device page in process, on a window that stands in for the
// configuration dialog: its lists, the controls that reports select, what it
// stores (only what the user changed), the label field, the checksum text,
// the application menu's state for each record and the menu commands that
// need no file.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "action_panels.h"
#include "applet.h"
#include "applet_test_support.h"
#include "device_page.h"
#include "kestrin_types.h"
#include "messages.h"
#include "prefs_fixture.h"
#include "resource_ids.h"

using prefs_fixture::ControlSpec;
using prefs_fixture::MakeRecord;
using prefs_fixture::RecordSpec;

namespace {

// Messages the dialog host received in the private range, in order of arrival. SetUp clears it,
// and so does Open once the page has settled, so a test counts what its own actions caused and not
// what building the page sent.
std::vector<UINT> g_dialogMessages;
// The wParam of each UM_SHOW_DEVICE_TAB. Open does not clear this one, so a test that compares its
// size counts from SetUp onwards.
std::vector<WPARAM> g_showTabs;

// Answers 1 to messages from WM_USER up to 0xBFFF after recording them. From 0xC000 upwards lie
// the registered window messages, which go to the default procedure and stay out of the counts.
LRESULT CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER && message < 0xC000) {
        g_dialogMessages.push_back(message);
        if (message == UM_SHOW_DEVICE_TAB)
            g_showTabs.push_back(wParam);
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Counts what has already been delivered. A posted message is missing until the queue has been
// pumped, which is why the helpers below pump after they act.
size_t CountOf(UINT message)
{
    size_t n = 0;
    for (UINT m : g_dialogMessages)
        n += m == message ? 1 : 0;
    return n;
}

// A control with an action, a key and a label but no modifiers. The 0xFF stands in the repeat
// count's place, followed by interval 0, exclusive 0 and no name, so the order must follow the
// fields of ControlSpec.
ControlSpec Action(int code, uint16_t action, uint8_t key = 0, const wchar_t* label = nullptr)
{
    return ControlSpec{code, action, 0, key, 0xFF, 0, 0, nullptr, label};
}

class DevicePageTest : public ::testing::Test {
protected:
    // FactoryToolsEnabled is global, so a test that turned it on would change the menus of the
    // next one without this reset. A test that wants the tools sets it after SetUp and before
    // Open.
    void SetUp() override
    {
        g_dialogMessages.clear();
        g_showTabs.clear();
        FactoryToolsEnabled = 0;
        dialog_ = applet_test::CreateDialogHost(DialogProc);
    }
    // The host window goes before the records, because the pages were created on it and refer to
    // records by index.
    void TearDown() override
    {
        applet_test::DestroyDialogHost(dialog_);
        FreeAppRecordList();
    }

    // Creates the page of the type over these records and waits for its
    // first drawing.
    DevicePageState* Open(uint16_t nType, const std::vector<RecordSpec>& records, bool show = true)
    {
        std::vector<AppRecord> list;
        for (const RecordSpec& r : records)
            list.push_back(MakeRecord(r));
        // The records must be in place before the page is created, since creation fills the
        // application list and selects a record, or adds a default one when the type has none.
        applet_test::SetRecords(list);
        HWND page = CreateDevicePage(dialog_, nType);
        EXPECT_NE(nullptr, page);
        DevicePageState* state = DevicePageOf(nType);
        if (!state)
            return nullptr;
        // Tests that look only at list contents pass show = false and skip the wait for the
        // picture. The others go on once a composed bitmap exists, so a later redraw can be told
        // from the first.
        if (show) {
            ShowWindow(page, SW_SHOW);
            UpdateWindow(page);
            EXPECT_TRUE(applet_test::PumpUntil([&] { return state->picture.composed != nullptr; }, 5000));
        }
        // Messages posted during creation are delivered first and then dropped. Clearing without
        // pumping would let a late one be counted as the test's own.
        applet_test::PumpFor(20);
        g_dialogMessages.clear();
        return state;
    }

    int Selected(DevicePageState* s, int id)
    {
        // A list position, not a control code or a category number. It is CB_ERR, -1, when nothing
        // is selected.
        return (int)SendDlgItemMessageW(s->page, id, CB_GETCURSEL, 0, 0);
    }
    // The position of a control code on the page's list.
    int PositionOf(DevicePageState* s, uint16_t code)
    {
        // The variant's code table ends with CONTROL_COUNT, which is no control itself. A code the
        // page does not have gives -1, for example 73 on a page with thirteen buttons.
        for (int i = 0; s->variant->codes[i] != CONTROL_COUNT; ++i)
            if (s->variant->codes[i] == code)
                return i;
        return -1;
    }
    void Report(DevicePageState* s, int8_t ring, uint8_t previousJog, uint8_t jog, uint16_t buttons)
    {
        // Posted and not sent, so the page handles the report inside the pump that follows. The
        // device key is built from the page's own type.
        PostMessageW(s->page, UM_DEVICE_REPORT, MakeSdkDeviceKey(s->variant->nType, 1),
                     EncodeDeviceReport(ring, previousJog, jog, buttons));
        applet_test::PumpFor(10);
    }
    // A user's choice in one of the page's lists.
    void Choose(DevicePageState* s, int id, int position)
    {
        // CB_SETCURSEL raises no notification, so the CBN_SELCHANGE that a real choice would bring
        // is sent by hand. Without it the page would not learn of the new position.
        SendDlgItemMessageW(s->page, id, CB_SETCURSEL, position, 0);
        SendMessageW(s->page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)GetDlgItem(s->page, id));
        applet_test::PumpFor(5);   // the dirty mark is posted
    }
    void Command(DevicePageState* s, int id)
    {
        // A zero high word is how a menu choice arrives in WM_COMMAND, so no menu has to be
        // opened.
        SendMessageW(s->page, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        applet_test::PumpFor(5);
    }
    std::wstring LoadText(int id)
    {
        // An id without a string leaves the buffer empty, so two missing texts would compare
        // equal. The checksum test therefore also requires one of its texts not to be empty.
        WCHAR text[256] = {};
        LoadStringW(ResourceLibrary, id, text, 256);
        return text;
    }
    std::wstring ItemText(DevicePageState* s, int id, int item)
    {
        // CB_GETLBTEXT takes no buffer length, so the items read here have to fit in 127
        // characters and the terminator.
        WCHAR text[128] = {};
        SendDlgItemMessageW(s->page, id, CB_GETLBTEXT, item, (LPARAM)text);
        return text;
    }
    std::wstring FieldText(DevicePageState* s, int id)
    {
        WCHAR text[128] = {};
        GetDlgItemTextW(s->page, id, text, 128);
        return text;
    }

    HWND dialog_ = nullptr;
};

// The default record of a type: empty name, program "*" and unit selector 0. The page makes the
// same program text itself when a type has no record.
RecordSpec Default(uint16_t nType, std::vector<ControlSpec> controls = {})
{
    return RecordSpec{L"", L"*", nType, 0, controls};
}

}  // namespace

// ---- lists ------------------------------------------------------------------

TEST_F(DevicePageTest, ControlListsHoldEveryPositionWithItsLabelAndIconAndCategoryListsTheirCategories)
{
    // Every page has 45 positions after its buttons: 13 + 45 = 58, 15 + 45 = 60 and 5 + 45 = 50.
    struct Case { uint16_t nType; int positions, buttons, firstIcon, categories; };
    const Case cases[] = {{2, 58, 13, 121, 7}, {3, 60, 15, 121, 8}, {4, 60, 15, 121, 8}, {1, 50, 5, 181, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nType);
        DevicePageState* s = Open(c.nType, {Default(c.nType)}, false);
        ASSERT_NE(nullptr, s);
        HWND list = GetDlgItem(s->page, IDC_CONTROL_LIST);
        ASSERT_EQ(c.positions, (int)SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < c.positions; ++i) {
            // Both id ranges leave room for fifteen buttons. With thirteen, items 0 to 12 use
            // texts 187 to 199 and item 13 jumps to 202; with fifteen, item 14 uses 201 and item
            // 15 follows at 202.
            int label = i < c.buttons ? 187 + i : 202 + (i - c.buttons);
            int icon = i < c.buttons ? c.firstIcon + i : 136 + (i - c.buttons);
            EXPECT_EQ(LoadText(label), ItemText(s, IDC_CONTROL_LIST, i)) << i;
            // LR_SHARED hands out the same handle for the same icon and size, so comparing handles
            // proves that the item carries this very icon.
            EXPECT_EQ((LRESULT)LoadImageW(AppletModule, MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, LR_SHARED),
                      SendMessageW(list, CB_GETITEMDATA, i, 0)) << i;
        }
        ASSERT_EQ(c.categories, (int)SendDlgItemMessageW(s->page, IDC_CATEGORY_LIST, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < c.categories; ++i) {
            // The eighth item is category 8, not 7, so its text is 117 + 8 = 125. Position and
            // category number differ from there on, which is why other tests go through
            // positionCategories.
            int category = i < 7 ? i : 8;
            EXPECT_EQ(LoadText(117 + category), ItemText(s, IDC_CATEGORY_LIST, i)) << i;
        }
        // The default record is open on the first button.
        EXPECT_EQ(0, Selected(s, IDC_CONTROL_LIST));
        EXPECT_EQ(0, Selected(s, IDC_APP_COMBO));
        // Drops the page so that the next case builds its own on the same host window.
        ResetDevicePages();
    }
}

namespace {

// One control-list item as the page draws it, in the open list or (field)
// in the combo's selection field.
applet_test::Pixels DrawControlItem(DevicePageState* s, int item, bool field)
{
    HWND list = GetDlgItem(s->page, IDC_CONTROL_LIST);
    // Draws without opening the list: the page gets the WM_DRAWITEM that the combo would send its
    // parent, with a bitmap's device context in it. The item is 200 wide and 18 high, so its
    // bottom row is row 17.
    return applet_test::DrawnOnItemDib([&](HDC dc) {
        DRAWITEMSTRUCT draw = {};
        draw.CtlType = ODT_COMBOBOX;
        draw.CtlID = IDC_CONTROL_LIST;
        draw.itemID = item;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = field ? ODS_COMBOBOXEDIT : 0;
        draw.hwndItem = list;
        draw.hDC = dc;
        draw.rcItem = {0, 0, 200, 18};
        // The page's icon handle for the item, read back from the list as the system would pass
        // it.
        draw.itemData = (ULONG_PTR)SendMessageW(list, CB_GETITEMDATA, item, 0);
        SendMessageW(s->page, WM_DRAWITEM, IDC_CONTROL_LIST, (LPARAM)&draw);
    });
}

// A pixel is four bytes, of which the three colour bytes count. All three must be below 128, so a
// strong colour with one bright channel is not taken for the line.
bool Dark(const applet_test::Pixels& p, int x, int row)
{
    const uint8_t* px = p.Row(row) + 4 * x;
    return px[0] < 128 && px[1] < 128 && px[2] < 128;
}

// The item's bottom row holds the separator: dark from x = 17 to the right
// edge, light before it.
bool SeparatorUnder(const applet_test::Pixels& p)
{
    // A dark pixel at column 16 would mean the line starts too far left. From 17 on a single light
    // pixel is enough to say there is no full separator.
    if (Dark(p, 16, 17))
        return false;
    for (int x = 17; x < 200; ++x)
        if (!Dark(p, x, 17))
            return false;
    return true;
}

// Stricter than the negation of SeparatorUnder: one dark pixel fails, so a broken or shortened
// line in the selection field is caught too.
bool AnythingOnBottomRow(const applet_test::Pixels& p)
{
    for (int x = 0; x < 200; ++x)
        if (Dark(p, x, 17))
            return true;
    return false;
}

}  // namespace

TEST_F(DevicePageTest, TheControlListDrawsItsSeparatorsUnderTheLastButtonJogRingPositionAndStepUp)
{
    struct Case { uint16_t nType; std::vector<int> under; };
    // The distances are the same on every page, counted from the last button: 2 jog items, 15 ring
    // positions, then 14 items. For type 2 that gives 12, 12 + 2 = 14, 14 + 15 = 29 and 29 + 14 =
    // 43. The last group has no line under it.
    const Case cases[] = {{2, {12, 14, 29, 43}}, {3, {14, 16, 31, 45}}, {4, {14, 16, 31, 45}}, {1, {4, 6, 21, 35}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nType);
        DevicePageState* s = Open(c.nType, {Default(c.nType)}, false);
        ASSERT_NE(nullptr, s);
        int count = (int)SendDlgItemMessageW(s->page, IDC_CONTROL_LIST, CB_GETCOUNT, 0, 0);
        std::vector<int> under;
        for (int i = 0; i < count; ++i) {
            if (SeparatorUnder(DrawControlItem(s, i, false)))
                under.push_back(i);
            // The same item is drawn again with ODS_COMBOBOXEDIT, which is how the page can tell
            // the closed combo's field from a row in the list.
            EXPECT_FALSE(AnythingOnBottomRow(DrawControlItem(s, i, true))) << "no line in the selection field, " << i;
        }
        EXPECT_EQ(c.under, under);
        ResetDevicePages();
    }
}

TEST_F(DevicePageTest, TheInnerPositionCategoryIsOfferedOnRingPositionsOtherThanTheCentreOnly)
{
    DevicePageState* s = Open(2, {Default(2)});
    ASSERT_NE(nullptr, s);
    struct Case { uint16_t code; LRESULT data; };
    // Item data 1 means the category can be chosen, 0 that it is disabled. Ring positions are
    // codes 5 to 19 with the centre at 12, so both ends and both sides near the middle are tried,
    // along with a button, a jog code and two codes beyond the ring.
    const Case cases[] = {{60, 0}, {0, 0}, {5, 1}, {11, 1}, {12, 0}, {13, 1}, {19, 1}, {33, 0}, {45, 0}};
    for (const Case& c : cases) {
        Choose(s, IDC_CONTROL_LIST, PositionOf(s, c.code));
        EXPECT_EQ(c.data, SendDlgItemMessageW(s->page, IDC_CATEGORY_LIST, CB_GETITEMDATA, 1, 0)) << c.code;
    }
}

TEST_F(DevicePageTest, TheKeyboardPassesOverTheDisabledInnerPositionItem)
{
    DevicePageState* s = Open(3, {Default(3)});
    ASSERT_NE(nullptr, s);
    // The page opens on a button, where item 1 is disabled. The steps below depend on that.
    ASSERT_EQ(0, SendDlgItemMessageW(s->page, IDC_CATEGORY_LIST, CB_GETITEMDATA, 1, 0));
    // Down from item 0 lands on item 2.
    Choose(s, IDC_CATEGORY_LIST, 1);
    EXPECT_EQ(2, Selected(s, IDC_CATEGORY_LIST));
    EXPECT_EQ(2, s->shownPosition);
    // Up from item 4 to 3, then to 2, then over 1 to 0.
    Choose(s, IDC_CATEGORY_LIST, 4);
    Choose(s, IDC_CATEGORY_LIST, 3);
    EXPECT_EQ(3, Selected(s, IDC_CATEGORY_LIST));
    // The same request for item 1 ended on 2 above, coming from 0. Here it comes from 3, so the
    // page goes on upwards to 0: the direction follows from the position shown before.
    Choose(s, IDC_CATEGORY_LIST, 1);
    EXPECT_EQ(0, Selected(s, IDC_CATEGORY_LIST));
    EXPECT_EQ(0, s->shownPosition);
    // On a ring position the item can be chosen.
    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 14));
    Choose(s, IDC_CATEGORY_LIST, 1);
    EXPECT_EQ(1, Selected(s, IDC_CATEGORY_LIST));
}

TEST_F(DevicePageTest, AClickOnTheDisabledItemInTheOpenListDoesNothing)
{
    DevicePageState* s = Open(2, {Default(2)});
    ASSERT_NE(nullptr, s);
    HWND combo = GetDlgItem(s->page, IDC_CATEGORY_LIST);
    SetFocus(combo);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // The page keeps the handle of the combo's list window once the list has opened. The clicks
    // below go to that window, so the test cannot go on without it.
    ASSERT_TRUE(applet_test::PumpUntil([&] { return s->categoryDropList != nullptr; }, 3000))
        << "the drop-down list was never seen";
    RECT item = {};
    SendMessageW(s->categoryDropList, LB_GETITEMRECT, 1, (LPARAM)&item);
    // The centre of the item in the list's client coordinates, which is what mouse messages carry.
    LPARAM point = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(s->categoryDropList, WM_LBUTTONUP, 0, point);
    applet_test::PumpFor(20);
    EXPECT_EQ(0, s->shownPosition);
    // The refused click must not mark the settings as changed either, or the dialog would offer to
    // save nothing.
    EXPECT_EQ(0u, CountOf(UM_SETTINGS_CHANGED));
    // Item 2 can be clicked: the positive case of the same path.
    SendMessageW(s->categoryDropList, LB_GETITEMRECT, 2, (LPARAM)&item);
    point = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(s->categoryDropList, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(s->categoryDropList, WM_LBUTTONUP, 0, point);
    ASSERT_TRUE(applet_test::PumpUntil([&] { return s->shownPosition == 2; }, 3000));
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

// ---- categories shown and what is stored --------------------------------------

TEST_F(DevicePageTest, AnActionWithoutACategoryOnThePageShowsNoneAndKeepsItsBytesWhenLeftUntouched)
{
    // shownCategory is a category number, not a list position. Only type 3 has category 8, so the
    // same macro shows there as 8 and on types 1 and 2 as category 0.
    struct Case { uint16_t nType; uint16_t action; int shownCategory; };
    const Case cases[] = {
        {2, ACTION_MACRO, 0}, {1, ACTION_MACRO, 0}, {3, ACTION_MACRO, 8},
        {2, ACTION_RESERVED_HELPER, 0}, {2, ACTION_RESERVED, 0}, {2, 3, 0},
        {2, ACTION_MOUSE_BUTTON, 4}, {2, ACTION_OLD_WHEEL_A, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.nType << " action " << c.action);
        // The control at list position 1. Button codes are 60 plus the bit, and the type 1 page
        // starts at bit 4, so its position 1 is 65 where the others have 61.
        uint16_t code = c.nType == 1 ? 65 : 61;
        // Each field gets a value of its own, so that any byte rewritten from a panel shows up in
        // the comparison.
        ControlSpec control = {code, c.action, 0x14, 3, 0xFF, 1234, 1, L"Macro A", L"kept"};
        DevicePageState* s = Open(c.nType, {Default(c.nType, {control})});
        ASSERT_NE(nullptr, s);
        AppRecord before = ProcessAppRecords.records[0];
        Choose(s, IDC_CONTROL_LIST, 1);
        EXPECT_EQ(c.shownCategory, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
        Choose(s, IDC_CONTROL_LIST, 2);                 // leave it
        // Bit 5 selects code 65 and bit 1 selects code 61, the control just left. Coming back by a
        // report takes another path than the list and must leave the bytes alone as well.
        Report(s, 0, 0, 0, c.nType == 1 ? 0x20 : 0x02); // and come back by a press
        Report(s, 0, 0, 0, 0);
        FlushPendingEdits(s->page);                     // as OK does
        // The whole record is compared, so a write to a neighbouring control or to the record's
        // own fields would fail too.
        EXPECT_EQ(0, memcmp(&before, &ProcessAppRecords.records[0], sizeof(AppRecord)));
        ResetDevicePages();
    }
}

TEST_F(DevicePageTest, ACategoryChosenIsStoredWhenTheControlIsLeft)
{
    // Code 13 lies next to the centre, so the inner position category is enabled for it.
    ControlSpec inner = Action(13, ACTION_KEY, 'A', L"ring");
    DevicePageState* s = Open(2, {Default(2, {inner})});
    ASSERT_NE(nullptr, s);
    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 13));
    EXPECT_EQ(3, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
    Choose(s, IDC_CATEGORY_LIST, 1);       // inner ring position
    EXPECT_EQ(1u, CountOf(UM_SETTINGS_CHANGED));
    // Records are indexed by control code, while the lists go by position. The choice is so far
    // held by the page alone.
    EXPECT_EQ(ACTION_KEY, ProcessAppRecords.records[0].controls[13].ActionType) << "stored only on leaving";
    Choose(s, IDC_CONTROL_LIST, 0);
    const ControlRecord& stored = ProcessAppRecords.records[0].controls[13];
    EXPECT_EQ(ACTION_USE_INNER_POSITION, stored.ActionType);
    // The new category replaces the old action's data, so the key 'A' must not survive behind the
    // new action type.
    EXPECT_EQ(0, stored.key);
    EXPECT_STREQ(L"ring", stored.label) << "the label is the page's, not the panel's";

    // Category 0 written back as none.
    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 13));
    EXPECT_EQ(1, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
    Choose(s, IDC_CATEGORY_LIST, 0);
    // The control is still selected, so nothing has stored the choice yet. Flushing has to write
    // it without a change of selection.
    FlushPendingEdits(s->page);
    EXPECT_EQ(ACTION_NONE, ProcessAppRecords.records[0].controls[13].ActionType);
}

// The page's table hands each category to its panel: a keystroke is shown on
// the keystroke panel, what the user changes there is stored on leaving, and
// a control only looked at keeps every byte.
TEST_F(DevicePageTest, AKeystrokeIsShownOnItsPanelAndAChangeThereIsStoredWhenAnotherControlIsSelected)
{
    ControlSpec ctrlA = {61, ACTION_KEY, MODIFIER_CTRL, 'A', REPEAT_COUNT_NONE, 0, 0, nullptr, L"copy"};
    // Bytes the panel cannot show as they are: a count outside its table and
    // an interval outside its table, with the bit the exclusive box inverts.
    ControlSpec odd = {62, ACTION_KEY, MODIFIER_ALT | MODIFIER_SHIFT, 'Q', 9, 1234, 1, nullptr, L"odd"};
    DevicePageState* s = Open(2, {Default(2, {ctrlA, odd})});
    ASSERT_NE(nullptr, s);

    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 61));
    ASSERT_EQ(3, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
    // Panels are indexed by category number. A category may have no panel, so the loop below tests
    // the handle before it asks for visibility.
    HWND panel = s->panels[3];
    ASSERT_NE(nullptr, panel);
    EXPECT_TRUE(IsWindowVisible(panel));
    for (int c = 0; c < ACTION_CATEGORY_COUNT; ++c) {
        if (c != 3 && s->panels[c]) {
            EXPECT_FALSE(IsWindowVisible(s->panels[c])) << "category " << c;
        }
    }
    WCHAR expected[KEY_TEXT_CHARS] = {};
    ASSERT_EQ(1, FormatAssignedKeystroke(expected, 'A', MODIFIER_CTRL));
    WCHAR shown[KEY_TEXT_CHARS] = {};
    GetDlgItemTextW(panel, IDC_CAPTURE_FIELD, shown, KEY_TEXT_CHARS);
    EXPECT_STREQ(expected, shown);
    // Checks the last character apart from the formatter, so that a mistake shared by the page and
    // FormatAssignedKeystroke would not pass unseen.
    EXPECT_EQ(L'A', shown[wcslen(shown) - 1]);
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(panel, IDC_EXCLUSIVE)) << "exclusive 0 shows a checked box";
    EXPECT_EQ(0, SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_GETCURSEL, 0, 0));

    // The user unticks the exclusive box and picks four taps.
    SendDlgItemMessageW(panel, IDC_EXCLUSIVE, BM_CLICK, 0, 0);
    SendDlgItemMessageW(panel, IDC_REPEAT_COMBO, CB_SETCURSEL, REPEAT_COUNT_FIRST_ITEM + 2, 0);
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(IDC_REPEAT_COMBO, CBN_SELCHANGE),
                 (LPARAM)GetDlgItem(panel, IDC_REPEAT_COMBO));
    applet_test::PumpFor(5);
    // Two controls were changed and each may mark the settings, so at least one mark is asked for
    // and not an exact number.
    EXPECT_LE(1u, CountOf(UM_SETTINGS_CHANGED));
    EXPECT_EQ(0u, ProcessAppRecords.records[0].controls[61].exclusive) << "stored only on leaving";

    // Taken before control 61 is left, so the comparison of control 62 covers both the storing of
    // 61 and the loading of 62 into the same panel.
    AppRecord before = ProcessAppRecords.records[0];
    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 62));
    const ControlRecord& stored = ProcessAppRecords.records[0].controls[61];
    EXPECT_EQ(ACTION_KEY, stored.ActionType);
    EXPECT_EQ(MODIFIER_CTRL, stored.modifiers);
    EXPECT_EQ('A', stored.key);
    EXPECT_EQ(4, stored.repeatCount);
    // The interval was 0 and the user did not touch it. Storing the panel after a repeat count was
    // chosen writes the interval along with the count.
    EXPECT_EQ(3, stored.repeatInterval);
    // The box is the inverse of the stored bit: unticked is stored as 1.
    EXPECT_EQ(1u, stored.exclusive);
    EXPECT_STREQ(L"copy", stored.label);
    EXPECT_EQ(0, memcmp(&before.controls[62], &ProcessAppRecords.records[0].controls[62], sizeof(ControlRecord)));

    // The odd control is now on the panel; left untouched it keeps its bytes,
    // and so does the stored one when it is looked at again.
    EXPECT_EQ(3, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
    GetDlgItemTextW(panel, IDC_CAPTURE_FIELD, shown, KEY_TEXT_CHARS);
    EXPECT_EQ(L'Q', shown[wcslen(shown) - 1]);
    // A new snapshot, because control 61 has changed since the last one. From here on controls are
    // only looked at, so the record must come out identical.
    AppRecord looked = ProcessAppRecords.records[0];
    Choose(s, IDC_CONTROL_LIST, PositionOf(s, 61));
    Choose(s, IDC_CONTROL_LIST, 0);
    FlushPendingEdits(s->page);
    EXPECT_EQ(0, memcmp(&looked, &ProcessAppRecords.records[0], sizeof(AppRecord)));
}

// ---- reports ---------------------------------------------------------------

TEST_F(DevicePageTest, ReportsSelectTheControlTheyNameAndBringThePageForward)
{
    DevicePageState* s = Open(2, {Default(2)});
    ASSERT_NE(nullptr, s);
    struct Step { int8_t ring; uint8_t previousJog, jog; uint16_t buttons; int expectedCode; };
    // The steps run in order on one page, so a row that selects nothing expects the code of the
    // row before. A ring value selects 12 + ring: 2 gives 14 and -1 gives 11. Moving back towards
    // the centre, from 2 to 1 or to 0, keeps the selection, but crossing from 3 to -2 selects 10.
    // The jog values are bytes, so 0 to 255 is one step back.
    const Step steps[] = {
        {0, 0, 0, (1 << 5) | (1 << 2), 62},   // two buttons: the lower bit
        {0, 0, 0, 0, 62},                      // release: nothing new
        {1, 0, 0, 0, 13}, {2, 0, 0, 0, 14}, {1, 0, 0, 0, 14}, {0, 0, 0, 0, 14}, {-1, 0, 0, 0, 11},
        {0, 0, 0, 0, 11}, {3, 0, 0, 0, 15}, {-2, 0, 0, 0, 10},
        {0, 10, 9, 0, 0}, {0, 9, 10, 0, 1},   // jog back, forward
        {0, 0, 255, 0, 0},                     // a wrap backwards is a step back
        {0, 0, 0, 1 << 13, 0}, {0, 0, 0, 1 << 14, 0},   // no buttons 13 and 14 on this page
        {0, 0, 0, 1 << 15, 0},                 // bit 15 is no button
        {0, 0, 0, 1 << 12, 72},
    };
    for (const Step& step : steps) {
        Report(s, step.ring, step.previousJog, step.jog, step.buttons);
        EXPECT_EQ(PositionOf(s, (uint16_t)step.expectedCode), Selected(s, IDC_CONTROL_LIST))
            << "ring " << (int)step.ring << " buttons " << step.buttons;
    }
    // The page asks to be brought forward for each report, including those that select nothing,
    // such as a release or a bit without a button.
    ASSERT_EQ(sizeof(steps) / sizeof(steps[0]), g_showTabs.size());
    for (WPARAM type : g_showTabs)
        EXPECT_EQ(2u, type);
}

TEST_F(DevicePageTest, OnTheSprintPageButtonBitsZeroToThreeSelectNothing)
{
    DevicePageState* s = Open(1, {Default(1)});
    ASSERT_NE(nullptr, s);
    // This page's first button is bit 4, so bit 6 lands on position 6 - 4 = 2. The bits below 4
    // then have to leave that position alone.
    Report(s, 0, 0, 0, 1 << 6);
    EXPECT_EQ(2, Selected(s, IDC_CONTROL_LIST));
    for (int b = 0; b < 4; ++b) {
        Report(s, 0, 0, 0, (uint16_t)(1 << b));
        EXPECT_EQ(2, Selected(s, IDC_CONTROL_LIST)) << b;
    }
    Report(s, 0, 0, 0, 1 << 8);
    EXPECT_EQ(4, Selected(s, IDC_CONTROL_LIST));
    // Ties the position to its code: bit 8 is code 60 + 8 = 68, the last of the five buttons.
    EXPECT_EQ(PositionOf(s, 68), 4);
}

TEST_F(DevicePageTest, AReportStoresTheEditedControlBeforeItSelectsAnother)
{
    DevicePageState* s = Open(3, {Default(3, {Action(62, ACTION_KEY, 'Q')})});
    ASSERT_NE(nullptr, s);
    Choose(s, IDC_CONTROL_LIST, 2);
    Choose(s, IDC_CATEGORY_LIST, 0);
    // Bit 9 is position 9 on this page. The report arrives with the choice for code 62 still
    // pending, and selecting first would lose that choice or store it under the wrong control.
    Report(s, 0, 0, 0, 1 << 9);
    EXPECT_EQ(9, Selected(s, IDC_CONTROL_LIST));
    EXPECT_EQ(ACTION_NONE, ProcessAppRecords.records[0].controls[62].ActionType);
}

// ---- applications ------------------------------------------------------------

TEST_F(DevicePageTest, AnotherApplicationKeepsThePositionAndStoresPendingEditsIntoTheRecordBefore)
{
    DevicePageState* s = Open(2, {Default(2, {Action(65, ACTION_KEY, 'X')}),
                                  RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {Action(65, ACTION_KEY, 'Y')}}});
    ASSERT_NE(nullptr, s);
    // Position 5 is code 65 here, the control for which both records hold a different key.
    Choose(s, IDC_CONTROL_LIST, 5);
    Choose(s, IDC_CATEGORY_LIST, 0);
    // Setting the text makes the edit control notify the page, so it counts as the user's typing.
    // One category and one label are now pending.
    SetDlgItemTextW(s->page, IDC_LABEL_FIELD, L"Changed");
    Choose(s, IDC_APP_COMBO, 1);
    // The edits have to be stored while record 0 is still current. If the page switched first,
    // they would end up in record 1.
    EXPECT_EQ(1, s->currentRecord);
    EXPECT_EQ(5, Selected(s, IDC_CONTROL_LIST));
    EXPECT_EQ(ACTION_NONE, ProcessAppRecords.records[0].controls[65].ActionType);
    EXPECT_STREQ(L"Changed", ProcessAppRecords.records[0].controls[65].label);
    // The new record's control is shown, untouched.
    EXPECT_EQ(3, s->positionCategories[Selected(s, IDC_CATEGORY_LIST)]);
    // The second record has no label, so an empty field shows that the text typed for the first
    // was not carried over.
    EXPECT_EQ(L"", FieldText(s, IDC_LABEL_FIELD));
    EXPECT_EQ(ACTION_KEY, ProcessAppRecords.records[1].controls[65].ActionType);
    EXPECT_EQ('Y', ProcessAppRecords.records[1].controls[65].key);
}

TEST_F(DevicePageTest, APageForATypeWithoutRecordsOpensOnANewDefaultRecord)
{
    DevicePageState* s = Open(4, {RecordSpec{L"Other", L"o.exe", 2, 0, {}}});
    ASSERT_NE(nullptr, s);
    // The new record is appended after the existing one and so gets index 1. The record of type 2
    // keeps its place.
    ASSERT_EQ(2, ProcessAppRecords.count);
    const AppRecord& made = ProcessAppRecords.records[1];
    EXPECT_STREQ(L"*", made.program);
    EXPECT_EQ(4, made.nType);
    EXPECT_EQ(CHECKSUM_NONE, made.ChecksumState);
    EXPECT_EQ(1, s->currentRecord);
    EXPECT_EQ(0, Selected(s, IDC_CONTROL_LIST));
}

// ---- the label and the checksum text ----------------------------------------------

TEST_F(DevicePageTest, TheLabelFieldTakesThirtyOneCharactersAndRetypingTheStoredLabelMarksNothing)
{
    DevicePageState* s = Open(2, {Default(2, {Action(60, ACTION_KEY, 'A', L"Copy")})});
    ASSERT_NE(nullptr, s);
    HWND field = GetDlgItem(s->page, IDC_LABEL_FIELD);
    EXPECT_EQ(L"Copy", FieldText(s, IDC_LABEL_FIELD));
    // The field notifies the page although the text is the same. The page has to compare with the
    // stored label, or merely showing a control would mark the settings.
    SetWindowTextW(field, L"Copy");
    applet_test::PumpFor(10);
    EXPECT_EQ(0u, CountOf(UM_SETTINGS_CHANGED));
    EXPECT_FALSE(s->labelEdited);

    SetWindowTextW(field, L"");
    // Typed one character at a time, because an edit control's length limit holds for typing and
    // not for SetWindowTextW. Of the 40 characters the last 9 are refused.
    for (int i = 0; i < 40; ++i)
        SendMessageW(field, WM_CHAR, 'a' + i % 26, 0);
    EXPECT_EQ(31, GetWindowTextLengthW(field));
    applet_test::PumpFor(10);
    EXPECT_GE(CountOf(UM_SETTINGS_CHANGED), 1u);
    Choose(s, IDC_CONTROL_LIST, 1);
    const ControlRecord& stored = ProcessAppRecords.records[0].controls[60];
    // All 31 characters come back from the record, so the label was stored whole and with its
    // terminator.
    EXPECT_EQ(31u, wcslen(stored.label));
    EXPECT_EQ(L'a', stored.label[0]);
    EXPECT_EQ(ACTION_KEY, stored.ActionType) << "an edited label leaves the action alone";
    EXPECT_EQ('A', stored.key);
}

TEST_F(DevicePageTest, TheChecksumTextSaysWhetherAStampedRecordIsUnchanged)
{
    AppRecord stamped = prefs_fixture::Stamped(MakeRecord(RecordSpec{L"Stamped", L"s.exe", 2, 0, {}}));
    // The copy keeps the stamp and its checksum, and only the name changes afterwards. The stored
    // checksum then no longer fits the contents.
    AppRecord changed = stamped;
    prefs_fixture::PutText(changed.name, L"Changed");
    std::vector<AppRecord> list = {MakeRecord(Default(2)), stamped, changed};
    // Set up without Open, which builds its records from specs and could not pass on the stamped
    // one and its altered copy.
    applet_test::SetRecords(list);
    ASSERT_NE(nullptr, CreateDevicePage(dialog_, 2));
    DevicePageState* s = DevicePageOf(2);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(L"", FieldText(s, IDC_CHECKSUM_TEXT));
    // The combo is addressed by position and the test by record index, so the position is looked
    // up instead of assuming that both have the same order.
    SelectApplication(s, FindAppComboPosition(&s->combo, 1), 1);
    EXPECT_EQ(LoadText(133), FieldText(s, IDC_CHECKSUM_TEXT));
    SelectApplication(s, FindAppComboPosition(&s->combo, 2), 1);
    EXPECT_EQ(LoadText(132), FieldText(s, IDC_CHECKSUM_TEXT));
    // Without this, a missing string would make the comparison above succeed with two empty texts.
    EXPECT_FALSE(LoadText(132).empty());
}

// ---- the application menu ---------------------------------------------------------

namespace {

// For an id the menu does not have, GetMenuState returns -1 with all bits set, so Checked and
// Greyed are both true for it. Present is the test for that case.
bool Checked(HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
bool Greyed(HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) != 0; }
bool Present(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND) != (UINT)-1; }

}  // namespace

TEST_F(DevicePageTest, MenuStateFollowsEachSelectedApplication)
{
    std::vector<RecordSpec> records = {
        RecordSpec{L"", L"*", 2, 0, {}},
        RecordSpec{L"A one", L"a.exe", 2, 1, {}},
        RecordSpec{L"B two", L"b.exe", 2, 2, {}},
        RecordSpec{L"C off", L"c.exe", 2, 16, {}},
        RecordSpec{L"D odd", L"d.exe", 2, 3, {}},
        RecordSpec{L"E all", L"e.exe", 2, 0, {}},
    };
    // Sets bit 0 of the flags for "B two" alone, so the option's check mark must appear on that
    // record and disappear again on the next.
    records[2].optionFlags = 1;
    DevicePageState* s = Open(2, records);
    ASSERT_NE(nullptr, s);
    HMENU menu = s->appMenu;
    ASSERT_NE(nullptr, menu);
    // The index in this array is the marked column of the rows below and also the item's place
    // within the run of four.
    const UINT radio[] = {IDM_APP_UNIT_ALL, IDM_APP_UNIT_FIRST, IDM_APP_UNIT_SECOND, IDM_APP_UNIT_DISABLED};
    const UINT defaultGreyed[] = {IDM_APP_RENAME, IDM_APP_CHOOSE_PROGRAM, IDM_APP_DELETE, IDM_APP_RESTORE_FACTORY,
                                  IDM_APP_UNIT_FIRST, IDM_APP_UNIT_SECOND, IDM_APP_UNIT_DISABLED};
    struct Row { int record; int marked; bool option; };
    // In the order selected: "D odd" (3) after "C off" keeps the mark of 409.
    const Row rows[] = {{0, 0, false}, {1, 1, false}, {2, 2, true}, {3, 3, false}, {4, 3, false}, {5, 0, false},
                        {4, 0, false}, {0, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        ASSERT_EQ(1, SelectApplication(s, FindAppComboPosition(&s->combo, row.record), 1));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(i == row.marked, Checked(menu, radio[i])) << radio[i];
        EXPECT_EQ(row.option, Checked(menu, IDM_APP_OPTION));
        bool isDefault = row.record == 0;
        for (UINT id : defaultGreyed)
            EXPECT_EQ(isDefault, Greyed(menu, id)) << id;
        // The default record applies to all units, so this one item stays usable while the other
        // three are greyed.
        EXPECT_FALSE(Greyed(menu, IDM_APP_UNIT_ALL));
        for (UINT id : {IDM_APP_EXPORT_ALL, IDM_APP_STAMP, IDM_APP_FACTORY_406, IDM_APP_UNUSED_258,
                        IDM_APP_MERGE_FACTORY})
            EXPECT_FALSE(Present(menu, id)) << id;
        // The menu ends with the last real command: the separator went too.
        int count = GetMenuItemCount(menu);
        EXPECT_EQ(IDM_APP_RESTORE_ALL, (int)GetMenuItemID(menu, count - 1));
        // 341 to 343 and 409 stay one run.
        int first = -1;
        for (int i = 0; i < count; ++i)
            if (GetMenuItemID(menu, i) == IDM_APP_UNIT_ALL)
                first = i;
        ASSERT_GE(first, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(radio[i], GetMenuItemID(menu, first + i));
    }
}

TEST_F(DevicePageTest, WithFactoryToolsTheirItemsStayAndOnlyTwoFiftyEightAndFiftyNineGo)
{
    // Must be set before Open, because the menu is trimmed when the page is created.
    FactoryToolsEnabled = 1;
    DevicePageState* s = Open(2, {Default(2)});
    ASSERT_NE(nullptr, s);
    for (UINT id : {IDM_APP_EXPORT_ALL, IDM_APP_STAMP, IDM_APP_FACTORY_406})
        EXPECT_TRUE(Present(s->appMenu, id)) << id;
    EXPECT_FALSE(Present(s->appMenu, IDM_APP_UNUSED_258));
    EXPECT_FALSE(Present(s->appMenu, IDM_APP_MERGE_FACTORY));
    int count = GetMenuItemCount(s->appMenu);
    EXPECT_EQ(IDM_APP_FACTORY_406, (int)GetMenuItemID(s->appMenu, count - 1));
    // The three factory items are the last ones, so the separator is the fourth from the end. In a
    // menu of 20 they would be items 17 to 19 and the separator item 16.
    UINT separator = GetMenuState(s->appMenu, count - 4, MF_BYPOSITION);
    EXPECT_TRUE(separator & MF_SEPARATOR) << "a separator before 404, 405, 406";
}

TEST_F(DevicePageTest, UnitSelectorOptionAndStampCommandsChangeTheRecordAndMarkTheSettings)
{
    FactoryToolsEnabled = 1;
    DevicePageState* s = Open(2, {Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {Action(61, ACTION_KEY, 'P')}}});
    ASSERT_NE(nullptr, s);
    // Done on the second record, since the default record has most of these commands greyed.
    Choose(s, IDC_APP_COMBO, 1);
    g_dialogMessages.clear();
    struct Case { UINT id; uint16_t unit; };
    // The record starts at 0, so beginning with 16 and ending with 0 makes each command a real
    // change, the return to 0 included.
    for (const Case& c : {Case{IDM_APP_UNIT_DISABLED, 16}, Case{IDM_APP_UNIT_SECOND, 2}, Case{IDM_APP_UNIT_FIRST, 1},
                          Case{IDM_APP_UNIT_ALL, 0}}) {
        // Taken anew for each command, so that each has to add exactly one mark.
        size_t marks = CountOf(UM_SETTINGS_CHANGED);
        Command(s, c.id);
        applet_test::PumpFor(10);
        EXPECT_EQ(c.unit, ProcessAppRecords.records[1].UnitSelector);
        EXPECT_TRUE(Checked(s->appMenu, c.id));
        EXPECT_EQ(marks + 1, CountOf(UM_SETTINGS_CHANGED)) << c.id;
    }
    Command(s, IDM_APP_OPTION);
    EXPECT_EQ(1, ProcessAppRecords.records[1].optionFlags & 1);
    EXPECT_TRUE(Checked(s->appMenu, IDM_APP_OPTION));
    Command(s, IDM_APP_OPTION);
    EXPECT_EQ(0, ProcessAppRecords.records[1].optionFlags & 1);

    // The stamp stores the pending edit first, then stamps what the record holds.
    Choose(s, IDC_CONTROL_LIST, 1);
    Choose(s, IDC_CATEGORY_LIST, 0);
    Command(s, IDM_APP_STAMP);
    const AppRecord& r = ProcessAppRecords.records[1];
    EXPECT_EQ(ACTION_NONE, r.controls[61].ActionType);
    EXPECT_EQ(CHECKSUM_STAMPED, r.ChecksumState);
    // The reference is computed from the record after the edit was stored. A stamp taken before
    // that would carry the checksum of the old key and differ.
    EXPECT_EQ(prefs_fixture::ReferenceChecksum(r), r.checksum);
    EXPECT_EQ(LoadText(133), FieldText(s, IDC_CHECKSUM_TEXT));
}

// ---- renaming ------------------------------------------------------------------

namespace {

// Presses OK on the box of that caption when it appears; counts the boxes.
struct BoxAnswerer {
    explicit BoxAnswerer(const std::wstring& caption) : caption_(caption)
    {
        // A thread is needed because the message box keeps the test's own thread in its modal loop
        // until someone closes it. It starts in the constructor's body, when all members, also
        // those declared after thread_, are initialised.
        thread_ = std::thread([this] {
            while (!stop_) {
                // #32770 is the window class of system dialogs, message boxes among them. The
                // caption picks out the one box expected.
                HWND box = FindWindowW(L"#32770", caption_.c_str());
                if (box) {
                    ++boxes_;
                    SendMessageW(box, WM_COMMAND, IDOK, 0);
                    // Waits until the box is gone, since the next search would otherwise find the
                    // same box and count it twice. The stop flag is tested here too, so the
                    // destructor cannot hang on a box that stays.
                    while (IsWindow(box) && !stop_)
                        Sleep(5);
                }
                Sleep(5);
            }
        });
    }
    ~BoxAnswerer()
    {
        // The flag must be set before joining, and the join must finish before the members go,
        // because the thread uses them to the end.
        stop_ = true;
        thread_.join();
    }
    std::wstring caption_;
    std::thread thread_;
    // Both threads use this flag and the counter, hence the atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> boxes_{0};
};

}  // namespace

TEST_F(DevicePageTest, RenamingTakesUniqueNamesAndRefusesAnotherRecordsNameInAnyCase)
{
    DevicePageState* s = Open(2, {Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {}},
                                  RecordSpec{L"Word", L"winword.exe", 2, 0, {}},
                                  RecordSpec{L"Excel", L"excel.exe", 1, 0, {}}});
    ASSERT_NE(nullptr, s);
    HWND field = GetDlgItem(s->page, IDC_RENAME_FIELD);
    HWND combo = GetDlgItem(s->page, IDC_APP_COMBO);
    SelectApplication(s, FindAppComboPosition(&s->combo, 1), 1);
    BoxAnswerer answerer(LoadText(IDS_NAME_TAKEN_CAPTION));

    struct Case { const wchar_t* typed; UINT key; bool accepted; const wchar_t* expectedName; };
    // The rows build on each other: the name a row leaves is the one the next row starts from.
    // Names are compared without regard to case, but only with other records of the same type.
    const Case cases[] = {
        {L"WORD", VK_RETURN, false, L"Paint"},      // another record's name, other case
        {L"Excel", VK_RETURN, true, L"Excel"},      // a record of another type has it
        {L"EXCEL", VK_RETURN, true, L"EXCEL"},      // its own name in another case
        {L"Ignored", VK_ESCAPE, false, L"EXCEL"},   // Esc keeps the name
        {L"", VK_RETURN, false, L"EXCEL"},          // the default record's empty name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The box count before this row. Comparing with it shows that a refusal brings one box,
        // and that accepting or Esc brings none.
        int boxes = answerer.boxes_;
        g_dialogMessages.clear();
        Command(s, IDM_APP_RENAME);
        ASSERT_TRUE(IsWindowVisible(field));
        EXPECT_FALSE(IsWindowVisible(combo));
        EXPECT_EQ(1u, CountOf(UM_SETTINGS_CHANGED)) << "marked when the field opens";
        // The field has to claim Enter and Esc, or the dialog's keyboard handling would take them
        // for its own buttons.
        EXPECT_EQ(DLGC_WANTALLKEYS, SendMessageW(field, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTALLKEYS);
        SetWindowTextW(field, c.typed);
        // The field acts on the release of the key. For a refused name this call returns only
        // after the other thread has closed the box.
        SendMessageW(field, WM_KEYUP, c.key, 0);
        applet_test::PumpFor(20);
        bool refused = c.key == VK_RETURN && !c.accepted;
        EXPECT_EQ(refused ? boxes + 1 : boxes, answerer.boxes_.load());
        EXPECT_STREQ(c.expectedName, ProcessAppRecords.records[1].name);
        // After a refusal the field stays open with the record unchanged, so another name can be
        // typed. Esc then has to close it without a further box.
        EXPECT_EQ(refused, IsWindowVisible(field) != FALSE);
        if (refused) {
            SendMessageW(field, WM_KEYUP, VK_ESCAPE, 0);
            EXPECT_FALSE(IsWindowVisible(field));
        }
        EXPECT_TRUE(IsWindowVisible(combo));
        EXPECT_EQ(1, s->currentRecord) << "the renamed record stays selected";
    }
    EXPECT_EQ(L"EXCEL", ItemText(s, IDC_APP_COMBO, FindAppComboPosition(&s->combo, 1)));
}

TEST_F(DevicePageTest, LosingTheFocusCommitsTheRename)
{
    DevicePageState* s = Open(2, {Default(2), RecordSpec{L"Paint", L"mspaint.exe", 2, 0, {}}});
    ASSERT_NE(nullptr, s);
    SelectApplication(s, FindAppComboPosition(&s->combo, 1), 1);
    Command(s, IDM_APP_RENAME);
    HWND field = GetDlgItem(s->page, IDC_RENAME_FIELD);
    // Opening the field must give it the focus; otherwise moving the focus away below would
    // trigger nothing.
    ASSERT_EQ(field, GetFocus());
    SetWindowTextW(field, L"Drawing");
    // No Enter is sent, so the loss of focus alone has to store the name, close the field and
    // refresh the combo's item.
    SetFocus(GetDlgItem(s->page, IDC_LABEL_FIELD));
    applet_test::PumpFor(20);
    EXPECT_STREQ(L"Drawing", ProcessAppRecords.records[1].name);
    EXPECT_FALSE(IsWindowVisible(field));
    EXPECT_EQ(L"Drawing", ItemText(s, IDC_APP_COMBO, FindAppComboPosition(&s->combo, 1)));
}

// ---- the picture on the page ------------------------------------------------------

TEST_F(DevicePageTest, AfterTheStopSelectionsDrawAtStepZeroOrOnTheSprintPageAtTwelve)
{
    for (uint16_t nType : {2, 1}) {
        SCOPED_TRACE(nType);
        // Installed before the page exists, so its pulse runs on the fake clock from the first
        // drawing.
        applet_test::FakePulseClock::Install();
        DevicePageState* s = Open(nType, {Default(nType)});
        ASSERT_NE(nullptr, s);
        // First the step has to move, which shows the pulse was running. Only then does seeing the
        // timer stopped mean something.
        int ticks = s->picture.pulseStep;
        ASSERT_TRUE(applet_test::PumpUntil([&] { return s->picture.pulseStep != ticks; }, 3000));
        // Each drawing now appears to take 60 on the fake clock, which is what makes the page give
        // up the pulse.
        applet_test::FakePulseClock::DrawingCost = 60;
        ASSERT_TRUE(applet_test::PumpUntil([&] { return !s->picture.timerRunning; }, 3000));
        EXPECT_EQ(PULSE_STOP_STEP, s->picture.pulseStep);
        HBITMAP before = s->picture.composed;
        // Bit 5 is position 1 on the type 1 page and bit 3 is position 3 on the type 2 page. Both
        // differ from the opening position 0, so the selection changes and must be drawn without
        // the timer.
        Report(s, 0, 0, 0, nType == 1 ? 1 << 5 : 1 << 3);
        EXPECT_NE(before, s->picture.composed) << "the selection drew";
        // With the timer stopped, the type 2 page goes back to step 0 for the new selection, while
        // the type 1 page stays at the stop step.
        EXPECT_EQ(nType == 1 ? PULSE_STOP_STEP : 0, s->picture.pulseStep);
        applet_test::FakePulseClock::Uninstall();
        ResetDevicePages();
    }
}
