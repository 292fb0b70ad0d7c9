// The tray functions in this process, linked with the helper's own code and
// the logging form of the tray's shell seam: which icon each engine state
// and controller count takes, how tooltips and balloons are cut, what hiding
// does, and how the owner-drawn menu items are measured and drawn.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "devicetable.h"
#include "helper.h"
#include "helper_icons.h"
#include "install.h"
#include "resource_ids.h"
#include "textutil.h"
#include "tray.h"
#include "tray_log.h"

using namespace tray_test;

namespace {

// Passing -1 converts the terminating null as well, so out ends up a finished string. The buffer
// is ample for the texts used here: 255 UTF-16 units take at most 765 bytes.
std::string Utf8(const std::wstring& text)
{
    char out[1024] = "";
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
}

// Whole pieces are appended until the length is reached, then the surplus is cut off: a piece of
// 10 and a length of 64 give 7 pieces, cut from 70 to 64. The piece must not be empty, or the loop
// would not end.
std::wstring Repeat(const std::wstring& piece, size_t length)
{
    std::wstring out;
    while (out.size() < length)
        out += piece;
    return out.substr(0, length);
}

class TrayUnit : public ::testing::Test {
protected:
    // Brings the globals that the tray functions read, and the icon itself, to one known state
    // before each test: shown, confirmed, no controller. A fatal assertion here keeps the test
    // body from running.
    void SetUp() override
    {
        WCHAR folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        // Counts up across the tests of one process. Together with the process id it gives each
        // test a log file of its own, also when two runs overlap.
        static int serial;
        logPath_ = std::wstring(folder) + L"tray unit log " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(++serial) + L".txt";
        DeleteFileW(logPath_.c_str());
        log.SetPath(logPath_);
        // The writing side gets its path through the environment and the reading side through
        // SetPath, so both must be given the same one, before the first tray call below.
        SetEnvironmentVariableW(L"KESTRIN_TRAY_LOG", logPath_.c_str());

        // The library stays loaded for the whole process, so only the first test loads it.
        if (ResourceLibrary == nullptr)
            ResourceLibrary = LoadResourceLibrary(nullptr);
        ASSERT_NE(nullptr, ResourceLibrary);
        WNDCLASSW type = {};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"KestrinTrayUnitWindow";
        // The result is not checked: from the second test on the class already exists and
        // registering fails, but the window can still be created from it.
        RegisterClassW(&type);
        window = CreateWindowW(L"KestrinTrayUnitWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, window);
        // This has to come before the two updates below, because a hidden icon lets no tray call
        // through.
        TrayIconHidden = 0;
        EngineConfirmed = 1;
        ConnectedDeviceCount = 0;
        // The one-shot state of earlier tests ends with a confirmed update.
        UpdateTrayIcon(window, NIM_MODIFY, nullptr);
        UpdateTrayIcon(window, NIM_ADD, L"");
        // Skips the calls logged by the set-up itself, so that the first Taken() of a test returns
        // only what the test caused.
        from = log.Size();
    }

    void TearDown() override
    {
        // The icon goes first, while its window still exists and the log path is still set. The
        // file is deleted last, after the final call that could write to it.
        UpdateTrayIcon(window, NIM_DELETE, nullptr);
        DestroyWindow(window);
        SetEnvironmentVariableW(L"KESTRIN_TRAY_LOG", nullptr);
        DeleteFileW(logPath_.c_str());
    }

    // The tray calls logged since the last call.
    std::vector<TrayEvent> Taken()
    {
        std::vector<TrayEvent> all = log.Read();
        // The bound matters if the log is shorter than at the last reading: the range is then
        // empty instead of starting past the end.
        std::vector<TrayEvent> out(all.begin() + std::min(from, all.size()), all.end());
        from = all.size();
        return out;
    }

    // For steps that must cause exactly one tray call. It uses up the logged events like Taken().
    // A wrong count fails the test without stopping it, and an empty event stands in when there is
    // none, so the caller's checks fail instead of reading past the end.
    TrayEvent Only()
    {
        std::vector<TrayEvent> events = Taken();
        EXPECT_EQ(1u, events.size());
        return events.empty() ? TrayEvent() : events.back();
    }

    // Reads the text from the same library the tray uses, so expectations follow the resources and
    // not a copy of their wording. An id that is not found gives an empty string.
    std::string LibraryText(UINT id)
    {
        WCHAR text[256] = L"";
        LoadStringW(ResourceLibrary, id, text, ARRAYSIZE(text));
        return Utf8(text);
    }

    HWND window = nullptr;
    TrayLog log;
    // Index of the first logged event that Taken() has not handed out yet.
    size_t from = 0;

private:
    std::wstring logPath_;
};

}  // namespace

TEST_F(TrayUnit, a_confirmed_engine_shows_the_icon_of_the_controller_count)
{
    struct Case { LONG count; UINT icon; };
    // The counts 0 to 4 each have their own icon, and from 5 upwards they share one. 5 is the
    // boundary, 7 and 16 lie beyond it.
    const Case cases[] = {
        { 0, IDI_TRAY_NO_CONTROLLER },      { 1, IDI_TRAY_ONE_CONTROLLER },
        { 2, IDI_TRAY_TWO_CONTROLLERS },    { 3, IDI_TRAY_THREE_CONTROLLERS },
        { 4, IDI_TRAY_FOUR_CONTROLLERS },   { 5, IDI_TRAY_MANY_CONTROLLERS },
        { 7, IDI_TRAY_MANY_CONTROLLERS },   { 16, IDI_TRAY_MANY_CONTROLLERS },
    };
    for (const Case& c : cases) {
        ConnectedDeviceCount = c.count;
        // A null tip means the tooltip is left alone: NIF_TIP is missing from the flags and no tip
        // is logged. An empty string would set an empty tooltip instead.
        UpdateTrayIcon(window, NIM_MODIFY, nullptr);
        TrayEvent e = Only();
        EXPECT_EQ("modify", e.Text("action")) << c.count;
        EXPECT_EQ((unsigned long)c.icon, e.Number("icon")) << c.count;
        EXPECT_EQ((unsigned long)(NIF_MESSAGE | NIF_ICON), e.Number("flags")) << c.count;
        EXPECT_FALSE(e.Has("tip")) << c.count;
        EXPECT_EQ(1ul, e.Number("result")) << c.count;
    }
}

TEST_F(TrayUnit, an_unconfirmed_engine_keeps_the_icon_once_then_shows_the_unconfirmed_icon)
{
    ConnectedDeviceCount = 2;
    struct Step { int confirmed; DWORD action; UINT icon; };
    // The steps build on each other, so their order matters. Each confirmed step gives the next
    // unconfirmed modify its one free pass again. The add at step 6 comes right after such a step
    // and leaves the pass unused, which is why step 7 still keeps the icon and only step 8 changes
    // it.
    const Step steps[] = {
        { 0, NIM_MODIFY, 0 },                              // kept once
        { 0, NIM_MODIFY, IDI_TRAY_ENGINE_UNCONFIRMED },
        { 0, NIM_MODIFY, IDI_TRAY_ENGINE_UNCONFIRMED },
        { 1, NIM_MODIFY, IDI_TRAY_TWO_CONTROLLERS },       // clears the one-shot flag
        { 0, NIM_MODIFY, 0 },
        { 1, NIM_MODIFY, IDI_TRAY_TWO_CONTROLLERS },
        { 0, NIM_ADD, IDI_TRAY_ENGINE_UNCONFIRMED },       // an added icon always has one,
        { 0, NIM_MODIFY, 0 },                              // which does not count as kept
        { 0, NIM_MODIFY, IDI_TRAY_ENGINE_UNCONFIRMED },
    };
    int n = 0;
    for (const Step& s : steps) {
        EngineConfirmed = s.confirmed;
        UpdateTrayIcon(window, s.action, L"tip");
        TrayEvent e = Only();
        EXPECT_EQ((unsigned long)s.icon, e.Number("icon")) << "step " << n;
        // An icon of 0 stands for a call without NIF_ICON, with which the shell leaves the present
        // picture in place while the tooltip is still updated.
        DWORD flags = NIF_MESSAGE | NIF_TIP | (s.icon ? NIF_ICON : 0);
        EXPECT_EQ((unsigned long)flags, e.Number("flags")) << "step " << n;
        EXPECT_EQ("tip", e.Text("tip")) << "step " << n;
        n++;
    }
}

TEST_F(TrayUnit, tooltips_longer_than_63_characters_end_in_three_dots)
{
    struct Case { size_t length; std::string expected; };
    const std::wstring text = Repeat(L"abcdefghij", 80);
    // Up to 63 characters pass unchanged. From 64 on, 60 characters and three dots remain, which
    // is 63 again, so the text of 64 loses four characters and not one.
    const Case cases[] = {
        { 0, "" },
        { 62, Utf8(text.substr(0, 62)) },
        { 63, Utf8(text.substr(0, 63)) },
        { 64, Utf8(text.substr(0, 60)) + "..." },
        { 70, Utf8(text.substr(0, 60)) + "..." },
        { 80, Utf8(text.substr(0, 60)) + "..." },
    };
    for (const Case& c : cases) {
        UpdateTrayIcon(window, NIM_MODIFY, text.substr(0, c.length).c_str());
        EXPECT_EQ(c.expected, Only().Text("tip")) << c.length;
    }
}

TEST_F(TrayUnit, a_balloon_carries_only_its_text_cut_to_255_characters)
{
    struct Case { size_t length; size_t kept; bool dots; };
    // The same rule as for tooltips with a limit of 255: a text of 256 characters keeps 252 and
    // gains three dots.
    const Case cases[] = { { 1, 1, false }, { 255, 255, false }, { 256, 252, true }, { 300, 252, true } };
    const std::wstring text = Repeat(L"0123456789", 300);
    for (const Case& c : cases) {
        ShowBalloon(window, text.substr(0, c.length).c_str());
        TrayEvent e = Only();
        EXPECT_EQ("balloon", e.kind);
        EXPECT_EQ(Utf8(text.substr(0, c.kept)) + (c.dots ? "..." : ""), e.Text("text")) << c.length;
        // NIF_INFO alone means that a balloon leaves the icon and the tooltip as they are.
        EXPECT_EQ((unsigned long)NIF_INFO, e.Number("flags"));
        EXPECT_EQ("", e.Text("title"));
        EXPECT_EQ((unsigned long)NIIF_NONE, e.Number("infoflags"));
        EXPECT_EQ(15000ul, e.Number("timeout"));
    }
}

TEST_F(TrayUnit, the_tooltip_names_the_application_with_the_suffix_or_says_no_controller)
{
    struct Case { const wchar_t* app; LONG count; std::string expected; };
    const std::string suffix = LibraryText(IDS_TOOLTIP_APP_SUFFIX);
    // With an empty suffix the expected texts would be the bare names, and a tooltip that lacks
    // the suffix would go unnoticed.
    ASSERT_FALSE(suffix.empty());
    // The names go in as capitals and are expected with only the first letter still large; a lone
    // asterisk stays as it is. With a count of 0 the name plays no part.
    const Case cases[] = {
        { L"NOTEPAD.EXE", 1, "Notepad.exe" + suffix },
        { L"*", 2, "*" + suffix },
        { L"NOTEPAD.EXE", 0, LibraryText(IDS_TOOLTIP_NO_DEVICE) },
        // 31 characters, the most a name holds.
        { L"ABCDEFGHIJKLMNOPQRSTUVWXYZ1.EXE", 1, "Abcdefghijklmnopqrstuvwxyz1.exe" + suffix },
    };
    for (const Case& c : cases) {
        CopyWideBounded(CurrentAppName, c.app, HELPER_APP_NAME_CHARS);
        ConnectedDeviceCount = c.count;
        RefreshTrayTooltip(window);
        TrayEvent e = Only();
        EXPECT_EQ("modify", e.Text("action"));
        EXPECT_EQ(c.expected.substr(0, 63), e.Text("tip")) << Utf8(c.app);
    }
    // CurrentAppName is a global that SetUp does not reset, so the name from the last case would
    // otherwise stay for later tests.
    CopyWideBounded(CurrentAppName, L"*", HELPER_APP_NAME_CHARS);
}

TEST_F(TrayUnit, a_hidden_icon_is_deleted_and_nothing_else_reaches_the_tray_until_it_is_shown)
{
    ConnectedDeviceCount = 1;
    SetTrayIconHidden(window, 1);
    TrayEvent deleted = Only();
    EXPECT_EQ("delete", deleted.Text("action"));
    EXPECT_EQ(1, TrayIconHidden);

    SetTrayIconHidden(window, 1);              // already hidden: nothing
    UpdateTrayIcon(window, NIM_MODIFY, L"while hidden");
    ShowBalloon(window, L"while hidden");
    RefreshTrayTooltip(window);
    // One check covers the four calls above, since each of them must log nothing.
    EXPECT_TRUE(Taken().empty());

    SetTrayIconHidden(window, 0);
    TrayEvent added = Only();
    EXPECT_EQ("add", added.Text("action"));
    EXPECT_EQ("", added.Text("tip"));
    // The tip must be present and empty, which the text comparison alone might not tell from a tip
    // that was never set.
    EXPECT_TRUE(added.Has("tip"));
    EXPECT_EQ((unsigned long)IDI_TRAY_ONE_CONTROLLER, added.Number("icon"));
    SetTrayIconHidden(window, 0);              // already shown: nothing
    EXPECT_TRUE(Taken().empty());
}

TEST_F(TrayUnit, owner_drawn_items_measure_their_text_and_draw_it_highlighted_only_when_enabled)
{
    HFONT bold = CreateGuiFont(GUI_FONT_BOLD);
    ASSERT_NE(nullptr, bold);
    WCHAR text[] = L"KestrinMAX v.2 #1";
    OwnerDrawItem item = { text, nullptr, bold };

    MEASUREITEMSTRUCT measure = {};
    measure.CtlType = ODT_MENU;
    // The item travels as a bare pointer, so it has to outlive each measure and draw call that
    // uses it.
    measure.itemData = (ULONG_PTR)&item;
    MeasureMenuItem(window, &measure);
    HDC dc = GetDC(window);
    // Text width depends on the font, so the reference extent is taken with the item's own font.
    // The expected height is the text's plus 4, for example 20 for a text 16 high.
    HGDIOBJ previous = SelectObject(dc, bold);
    SIZE extent = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    EXPECT_EQ((UINT)extent.cx, measure.itemWidth);
    EXPECT_EQ((UINT)extent.cy + 4, measure.itemHeight);

    // The colours are read when a menu is built.
    BeginTrayMenu();
    struct Case { UINT state; bool highlighted; };
    // Selection alone highlights. Either the disabled or the greyed bit is enough to suppress it.
    const Case cases[] = { { ODS_SELECTED, true }, { 0, false }, { ODS_SELECTED | ODS_DISABLED, false },
                           { ODS_SELECTED | ODS_GRAYED, false } };
    for (const Case& c : cases) {
        HDC screen = GetDC(nullptr);
        HDC canvas = CreateCompatibleDC(screen);
        // The bitmap is made to match the screen and not the memory DC, because a new memory DC
        // holds a monochrome bitmap and the colours would be lost.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 30);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(canvas, bitmap);
        // These two unusual colours serve twice: the first is the background expected when nothing
        // is highlighted, and both show afterwards whether drawing put the DC's colours back.
        SetBkColor(canvas, RGB(1, 2, 3));
        SetTextColor(canvas, RGB(4, 5, 6));

        DRAWITEMSTRUCT draw = {};
        draw.CtlType = ODT_MENU;
        draw.itemState = c.state;
        draw.hDC = canvas;
        draw.rcItem = { 0, 0, 200, 30 };
        draw.itemData = (ULONG_PTR)&item;
        DrawMenuItem(&draw);
        // Far right of the text: the opaque background.
        COLORREF back = GetPixel(canvas, 198, 28);
        COLORREF expected = c.highlighted ? GetSysColor(COLOR_HIGHLIGHT) : RGB(1, 2, 3);
        EXPECT_EQ(expected, back) << "state " << c.state;
        // The DC's colours and font are as they were.
        EXPECT_EQ(RGB(1, 2, 3), GetBkColor(canvas)) << "state " << c.state;
        EXPECT_EQ(RGB(4, 5, 6), GetTextColor(canvas)) << "state " << c.state;
        EXPECT_NE((HGDIOBJ)bold, GetCurrentObject(canvas, OBJ_FONT)) << "state " << c.state;

        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(canvas, old);
        DeleteObject(bitmap);
        DeleteDC(canvas);
    }
    DeleteObject(bold);
}

TEST_F(TrayUnit, an_item_icon_is_drawn_at_16_by_16_at_the_left_edge)
{
    WCHAR text[] = L"Configure";
    HICON icon = LoadTrayIcon(IDI_MENU_CONFIGURE);
    ASSERT_NE(nullptr, icon);
    OwnerDrawItem item = { text, icon, nullptr };
    HDC screen = GetDC(nullptr);
    HDC canvas = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 24);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(canvas, bitmap);
    SetBkColor(canvas, RGB(255, 255, 255));
    DRAWITEMSTRUCT draw = {};
    draw.CtlType = ODT_MENU;
    draw.hDC = canvas;
    draw.rcItem = { 0, 0, 200, 24 };
    draw.itemData = (ULONG_PTR)&item;
    DrawMenuItem(&draw);
    // The sliders picture is blue in its middle, inside 0..15 x 1..16.
    COLORREF middle = GetPixel(canvas, 2, 9);
    // The checks are ranges and not exact values, so they ask only for a clearly blue pixel and do
    // not depend on its precise shade.
    EXPECT_GT(GetBValue(middle), 150) << std::hex << middle;
    EXPECT_LT(GetRValue(middle), 120) << std::hex << middle;
    // Column 17 lies just right of the 16 pixel wide icon, so an icon drawn larger or further
    // right could show here instead of the white background.
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(canvas, 17, 0));
    SelectObject(canvas, old);
    DeleteObject(bitmap);
    DeleteDC(canvas);
}
