// The application combo: which records it lists, in which order and with
// which labels, the default record it makes for a type without one, and how
// an item is drawn (icon of the UnitSelector, separator under item 0 only).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app_combo.h"
#include "applet.h"
#include "applet_test_support.h"
#include "prefs_fixture.h"

using prefs_fixture::MakeRecord;

namespace {

// The host creates the combo under this control id, Combo() looks it up by the same id, and the
// tests pass it to InitAppCombo, so the three have to agree.
const int kComboId = 1064;

// An owner-drawn fixed combo asks its parent for the item height while it is being created, so the
// class procedure has to answer before the combo's CreateWindowW returns. Drawing requests go to
// DefWindowProcW, because the tests call DrawAppComboItem themselves on a bitmap.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MEASUREITEM) {
        MeasureAppComboItem(nullptr, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window with an owner-drawn combo 1064, as a device page has it.
class ComboHost {
public:
    ComboHost()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KestrinComboHost";
        // Each test builds a new host, so later registrations in the same process fail because the
        // class already exists. The result is not needed, since the first registration serves them
        // too.
        RegisterClassW(&wc);
        window_ = CreateWindowW(L"KestrinComboHost", L"combo host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, wc.hInstance, nullptr);
        // CBS_HASSTRINGS makes the owner-drawn combo keep the item strings. Without it
        // CB_GETLBTEXT would return the item data, and ItemText could not read the labels.
        CreateWindowW(L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST
                      | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 10, 10, 200, 200, window_,
                      (HMENU)(INT_PTR)kComboId, wc.hInstance, nullptr);
    }
    ~ComboHost() { DestroyWindow(window_); }
    HWND Window() const { return window_; }
    HWND Combo() const { return GetDlgItem(window_, kComboId); }

private:
    HWND window_ = nullptr;
};

std::wstring ItemText(HWND combo, int item)
{
    // The zeroed buffer makes an item that the combo rejects read as an empty string.
    WCHAR text[128] = {};
    SendMessageW(combo, CB_GETLBTEXT, item, (LPARAM)text);
    return text;
}

std::wstring DefaultLabel()
{
    // A string that cannot be loaded leaves the zeroed buffer as it is and gives an empty label.
    // The first test therefore asserts that the label is not empty, since two empty labels would
    // compare as equal.
    WCHAR text[64] = {};
    LoadStringW(ResourceLibrary, IDS_DEFAULT_RECORD_LABEL, text, 64);
    return text;
}

AppRecord Record(const wchar_t* name, const wchar_t* program, uint16_t nType, uint16_t unit = 0)
{
    return MakeRecord({name, program, nType, unit, {}});
}

class AppComboTest : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the combo state is freed while
    // the host window still exists.
    void TearDown() override
    {
        FreeAppCombo(&state_);
        FreeAppRecordList();
    }
    // Emptying the combo between init and fill lets a test fill twice: items of the first fill
    // would otherwise still be counted. The result is what FillAppCombo returns, which the tests
    // expect to be the number of listed items.
    int Fill(uint16_t nType)
    {
        InitAppCombo(&state_, host_.Window(), kComboId, nType);
        SendMessageW(host_.Combo(), CB_RESETCONTENT, 0, 0);
        return FillAppCombo(&state_);
    }
    ComboHost host_;
    AppComboState state_ = {};
};

}  // namespace

TEST_F(AppComboTest, ATypeWithoutRecordsGetsADefaultRecordThatIsListedAlone)
{
    applet_test::SetRecords({Record(L"Notepad", L"notepad.exe", 1)});
    ASSERT_FALSE(DefaultLabel().empty());

    EXPECT_EQ(1, Fill(2));
    ASSERT_EQ(2, ProcessAppRecords.count);
    // Record 0 is the type 1 record set above, so the record that the fill appended is record 1.
    // The same 1 is expected in defaultRecord and as item data: both hold record indexes, while
    // the combo position is 0.
    const AppRecord& made = ProcessAppRecords.records[1];
    EXPECT_STREQ(L"*", made.program);
    EXPECT_EQ(L'\0', made.name[0]);
    EXPECT_EQ(2, made.nType);
    EXPECT_EQ(0, made.UnitSelector);
    EXPECT_EQ(CHECKSUM_NONE, made.ChecksumState);
    EXPECT_EQ(0u, made.checksum);
    EXPECT_EQ(1, state_.defaultRecord);
    EXPECT_EQ(1, (int)SendMessageW(host_.Combo(), CB_GETCOUNT, 0, 0));
    EXPECT_EQ(DefaultLabel(), ItemText(host_.Combo(), 0));
    EXPECT_EQ(1, (int)SendMessageW(host_.Combo(), CB_GETITEMDATA, 0, 0));

    // A second fill finds it and makes no other.
    EXPECT_EQ(1, Fill(2));
    EXPECT_EQ(2, ProcessAppRecords.count);
}

// Of the type 2 records, 1 and 5 have "*" and come first, the later one leading. The others follow
// by name without regard to case: alpha, Beta, Zeta. A comparison by character code would put
// alpha last.
TEST_F(AppComboTest, DefaultRecordsComeFirstTheLaterIsTheDefaultAndTheOthersFollowByName)
{
    applet_test::SetRecords({
        Record(L"Zeta", L"zeta.exe", 2),          // 0
        Record(L"old default", L"*", 2),          // 1
        Record(L"alpha", L"", 2),                 // 2: "" is no default record here
        Record(L"Aardvark", L"aard.exe", 3),      // 3: another type
        Record(L"Beta", L"beta.exe", 2),          // 4
        Record(L"", L"*", 2),                     // 5: the later "*": the default
    });
    ASSERT_EQ(5, Fill(2));
    EXPECT_EQ(6, ProcessAppRecords.count) << "no record is made while one has \"*\"";
    EXPECT_EQ(5, state_.defaultRecord);

    const int expectedRecords[] = {5, 1, 2, 4, 0};
    // Record 1 is shown with the default label although it has the name "old default": for a "*"
    // record the name plays no part in the label.
    const std::wstring expectedLabels[] = {DefaultLabel(), DefaultLabel(), L"alpha", L"Beta", L"Zeta"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expectedRecords[i], state_.sortedIndexes[i]);
        EXPECT_EQ(expectedRecords[i], (int)SendMessageW(host_.Combo(), CB_GETITEMDATA, i, 0));
        EXPECT_EQ(expectedLabels[i], ItemText(host_.Combo(), i));
        // FindAppComboPosition is the inverse of sortedIndexes: record 4 stands at position 3, so
        // looking up 4 gives 3.
        EXPECT_EQ(i, FindAppComboPosition(&state_, expectedRecords[i]));
    }
    EXPECT_EQ(-1, FindAppComboPosition(&state_, 3)) << "a record of another type";
    EXPECT_EQ(-1, FindAppComboPosition(&state_, 6)) << "beyond the list";
    EXPECT_EQ(-1, FindAppComboPosition(&state_, -1));
}

TEST_F(AppComboTest, RecordsOfOtherTypesAreNeitherListedNorCounted)
{
    applet_test::SetRecords({Record(L"", L"*", 1), Record(L"Paint", L"mspaint.exe", 3),
                             Record(L"", L"*", 3), Record(L"Draw", L"draw.exe", 1)});
    // Records 1 and 2 have type 3. Record 2 is the "*" record and goes to position 0, and Paint
    // follows at position 1.
    ASSERT_EQ(2, Fill(3));
    EXPECT_EQ(2, state_.sortedIndexes[0]);
    EXPECT_EQ(1, state_.sortedIndexes[1]);
    EXPECT_EQ(-1, FindAppComboPosition(&state_, 0));
    EXPECT_EQ(-1, FindAppComboPosition(&state_, 3));
}

namespace {

// One item drawn with the colours a page sets.
applet_test::Pixels DrawItem(AppComboState* state, HWND combo, int item, UINT itemState)
{
    return applet_test::DrawnOnItemDib([&](HDC dc) {
        SetBkColor(dc, RGB(255, 255, 255));
        SetTextColor(dc, RGB(0, 0, 0));
        DRAWITEMSTRUCT draw = {};
        draw.CtlType = ODT_COMBOBOX;
        draw.CtlID = kComboId;
        draw.itemID = item;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = itemState;
        draw.hwndItem = combo;
        draw.hDC = dc;
        // The item is 18 rows high: the icon takes rows 1 to 16, which leaves row 17 for the
        // separator.
        draw.rcItem = {0, 0, 200, 18};
        // The real item data is passed, as Windows would do, and it holds the record index and not
        // the combo position.
        draw.itemData = (ULONG_PTR)SendMessageW(combo, CB_GETITEMDATA, item, 0);
        DrawAppComboItem(state, &draw);
    });
}

// The same drawing with just this icon at (x, 1).
applet_test::Pixels IconAlone(HICON icon, int x)
{
    return applet_test::DrawnOnItemDib([&](HDC dc) {
        if (icon)
            DrawIconEx(dc, x, 1, icon, 16, 16, 0, nullptr, DI_NORMAL);
    });
}

bool SameBlock(const applet_test::Pixels& a, const applet_test::Pixels& b, int x)
{
    // Compares the 16 by 16 pixels of the icon's place, at four bytes a pixel. Text to the right
    // of it has no influence.
    for (int row = 1; row < 17; ++row)
        if (memcmp(a.Row(row) + 4 * x, b.Row(row) + 4 * x, 16 * 4) != 0)
            return false;
    return true;
}

bool DarkAt(const applet_test::Pixels& p, int x, int row)
{
    const uint8_t* px = p.Row(row) + 4 * x;
    return px[0] < 128 && px[1] < 128 && px[2] < 128;
}

}  // namespace

TEST_F(AppComboTest, ItemsShowTheIconOfTheirUnitSelectorAndItemZeroASeparator)
{
    applet_test::SetRecords({Record(L"", L"*", 2, 0), Record(L"a", L"a.exe", 2, 1), Record(L"b", L"b.exe", 2, 2),
                             Record(L"c", L"c.exe", 2, 16), Record(L"d", L"d.exe", 2, 3)});
    ASSERT_EQ(5, Fill(2));
    // One icon id for each item, with 0 for none: units 0, 1, 2 and 16 have an icon and unit 3 has
    // none. The names a to d sort in the order of the records, so item and record index agree
    // here.
    const int iconIds[] = {368, 365, 367, 408, 0};
    // One horizontal dialog unit in pixels. With a base width of 8 this is 2, so the icon is
    // expected at x = 2 in the list and at x = 3 in the field.
    int u = LOWORD(GetDialogBaseUnits()) / 4;
    for (int item = 0; item < 5; ++item) {
        SCOPED_TRACE(item);
        HICON icon = iconIds[item] ? (HICON)LoadImageW(AppletModule, MAKEINTRESOURCEW(iconIds[item]), IMAGE_ICON,
                                                        16, 16, LR_SHARED)
                                   : nullptr;
        applet_test::Pixels list = DrawItem(&state_, host_.Combo(), item, 0);
        applet_test::Pixels field = DrawItem(&state_, host_.Combo(), item, ODS_COMBOBOXEDIT);
        EXPECT_TRUE(SameBlock(list, IconAlone(icon, u), u));
        EXPECT_TRUE(SameBlock(field, IconAlone(icon, u + 1), u + 1)) << "one pixel further in the field";
        // The separator runs under item 0 of the open list only.
        EXPECT_EQ(item == 0, DarkAt(list, 100, 17));
        EXPECT_FALSE(DarkAt(field, 100, 17));
    }
    // A record without an icon is drawn with nothing where the icon would be.
    applet_test::Pixels last = DrawItem(&state_, host_.Combo(), 4, 0);
    EXPECT_TRUE(SameBlock(last, IconAlone(nullptr, u), u));
}
