// A macro control of a virtual controller, pressed: the engine twin hands the
// press to the helper, the helper plays one group of the macro's steps into
// the program in front, and the key recorder's hook in another process sees
// every key of it.
#include "playback_fixture.h"

using namespace playback_test;
using macrofixture::Delay;
using macrofixture::Keystroke;
using macrofixture::Text;

namespace {

const std::string kNumpad5 = "0x65";

// How the recorder names a virtual key.
std::string KeyName(unsigned vk)
{
    inject_test::RecordedEvent e;
    e.source = 'K';
    e.message = WM_KEYDOWN;
    e.vk = vk;
    return inject_test::Describe(e).substr(1);
}

// A punctuation character as this display's keyboard layout types it (where
// it sits differs between layouts; letters are the same on all of them).
std::string TypedByLayout(wchar_t c)
{
    SHORT scan = VkKeyScanW(c);
    if (scan == -1)
        return "<no key for " + std::to_string((unsigned)c) + ">";
    std::vector<std::string> modifiers;
    if (HIBYTE(scan) & 1)
        modifiers.push_back("Shift");
    if (HIBYTE(scan) & 2)
        modifiers.push_back("Ctrl");
    if (HIBYTE(scan) & 4)
        modifiers.push_back("Alt");
    return Tap(KeyName(LOBYTE(scan)), modifiers);
}

// Taps NumLock when its state is not `on`; true once the hook has seen the
// tap (or none was needed), so that the tap lies before any later mark.
bool SetNumLock(inject_test::KeyRecorder& recorder, bool on)
{
    if (((GetKeyState(VK_NUMLOCK) & 1) != 0) == on)
        return true;
    size_t from = recorder.HookCount();
    ktest::PressKey(VK_NUMLOCK);
    return recorder.WaitFor([&](const std::vector<inject_test::RecordedEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].KeyUp() && events[i].vk == VK_NUMLOCK)
                return true;
        return false;
    }, 5000);
}

bool NumLockOn() { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }

}  // namespace

// Three groups [A1 A2] [B1] [C1 C2]: a text and a shifted keystroke, one
// upper-case text, then Home and a text; the fourth press starts again with
// the first group.  Notepad shows what each press typed.
TEST_F(PlaybackTest, each_press_plays_the_next_group_and_after_the_last_the_first_again)
{
    ASSERT_TRUE(WriteMacro(L"Groups", {
        Text(L"abc", kGroupFirst), Keystroke(kShift, VK_LEFT, kGroupLast),
        Text(L"Z", kGroupSingle),
        Keystroke(0, VK_HOME, kGroupFirst), Text(L"<", kGroupLast),
    }));
    StartAll({ { 0, L"Groups", 0 } });
    if (HasFatalFailure())
        return;

    const std::string groupA = Seq({ Tap("A"), Tap("B"), Tap("C"), Tap("Left", { "Shift" }) });
    const std::string groupB = Tap("Z", { "Shift" });
    const std::string groupC = Seq({ Tap("Home"), TypedByLayout(L'<') });

    EXPECT_EQ(groupA, PressAndWait(0, groupA));
    EXPECT_TRUE(WaitForFrontText(L"abc")) << "notepad shows: " << testing::PrintToString(FrontText());
    EXPECT_EQ(groupB, PressAndWait(0, groupB));
    // The shifted Left selected the c, which the Z replaced.
    EXPECT_TRUE(WaitForFrontText(L"abZ")) << "notepad shows: " << testing::PrintToString(FrontText());
    EXPECT_EQ(groupC, PressAndWait(0, groupC));
    EXPECT_TRUE(WaitForFrontText(L"<abZ")) << "notepad shows: " << testing::PrintToString(FrontText());
    EXPECT_EQ(groupA, PressAndWait(0, groupA));
    EXPECT_TRUE(WaitForFrontText(L"<abcabZ")) << "notepad shows: " << testing::PrintToString(FrontText());
}

// Characters the keyboard layout has no key for are left out; the rest of
// the text is typed, upper case with Shift.
TEST_F(PlaybackTest, a_text_is_typed_through_the_keyboard_layout_and_characters_it_lacks_are_skipped)
{
    const wchar_t kHan = 0x4E2D, kCyrillic = 0x0416;
    ASSERT_EQ(-1, VkKeyScanW(kHan)) << "the layout here has a key for U+4E2D";
    ASSERT_EQ(-1, VkKeyScanW(kCyrillic)) << "the layout here has a key for U+0416";
    const wchar_t text[] = { L'a', kHan, L'A', kCyrillic, L'!', L' ', L'7', 0 };
    ASSERT_TRUE(WriteMacro(L"Text", { Text(text, kGroupSingle) }));
    StartAll({ { 0, L"Text", 0 } });
    if (HasFatalFailure())
        return;

    const std::string typed = Seq({ Tap("A"), Tap("A", { "Shift" }), TypedByLayout(L'!'), Tap("Space"), Tap("7") });
    EXPECT_EQ(typed, PressAndWait(0, typed));
    EXPECT_TRUE(WaitForFrontText(L"aA! 7")) << "notepad shows: " << testing::PrintToString(FrontText());
}

// Each group is one keystroke with its own modifier bits; the recorder's
// window is in front, so that Alt and the Applications key open nothing.
TEST_F(PlaybackTest, a_keystroke_holds_its_modifiers_around_the_key)
{
    struct Row {
        uint16_t bits;
        std::vector<std::string> keys;
    };
    const std::vector<Row> rows = {
        { kShift, { "Shift" } },
        { kApps, { "Apps" } },
        { kCtrl, { "Ctrl" } },
        { kAlt, { "Alt" } },
        { kWin, { "LWin" } },
        { kShift | kCtrl | kAlt, { "Shift", "Ctrl", "Alt" } },
        { kShift | kApps | kCtrl | kAlt | kWin, { "Shift", "Ctrl", "Alt", "LWin", "Apps" } },
        { 0xA8, {} },   // bits that name no key
    };
    std::vector<macrofixture::StepRow> steps;
    for (const Row& row : rows)
        steps.push_back(Keystroke(row.bits, 'K', kGroupSingle));
    ASSERT_TRUE(WriteMacro(L"Modifiers", steps));
    StartAll({ { 0, L"Modifiers", 0 } }, Front::Recorder);
    if (HasFatalFailure())
        return;

    for (const Row& row : rows) {
        const std::string expected = Tap("K", row.keys);
        EXPECT_EQ(expected, PressAndWait(0, expected)) << "modifier bits 0x" << std::hex << row.bits;
    }
    // And round again.
    const std::string first = Tap("K", rows[0].keys);
    EXPECT_EQ(first, PressAndWait(0, first));
}

// NumLock on: switched off before the group and on again after it; off: no
// NumLock key at all.
TEST_F(PlaybackTest, numlock_is_off_while_a_group_plays_and_as_it_was_afterwards)
{
    ASSERT_TRUE(WriteMacro(L"Keypad", { Keystroke(0, VK_NUMPAD5, kGroupSingle) }));
    StartAll({ { 0, L"Keypad", 0 } });
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(SetNumLock(recorder, false)) << "the hook did not see NumLock switched off";
    ASSERT_TRUE(helper_test::WaitUntil([] { return !NumLockOn(); }, 5000));
    EXPECT_EQ(Tap(kNumpad5), PressAndWait(0, Tap(kNumpad5)));
    EXPECT_FALSE(NumLockOn());

    ASSERT_TRUE(SetNumLock(recorder, true)) << "the hook did not see NumLock switched on";
    ASSERT_TRUE(helper_test::WaitUntil([] { return NumLockOn(); }, 5000)) << "NumLock could not be switched on";
    const std::string guarded = Seq({ Tap("NumLock"), Tap(kNumpad5), Tap("NumLock") });
    EXPECT_EQ(guarded, PressAndWait(0, guarded));
    EXPECT_TRUE(helper_test::WaitUntil([] { return NumLockOn(); }, 5000)) << "NumLock stayed off";
    SetNumLock(recorder, false);
}

// Delays from 1 to 3000 ms are waited; 3001 ms and 0 are not.
TEST_F(PlaybackTest, delays_up_to_three_seconds_are_waited_and_longer_ones_skipped)
{
    ASSERT_TRUE(WriteMacro(L"Delays", {
        Keystroke(0, 'A', kGroupFirst), Delay(400, kGroupInside),
        Keystroke(0, 'B', kGroupInside), Delay(3001, kGroupInside),
        Keystroke(0, 'C', kGroupInside), Delay(0, kGroupInside),
        Keystroke(0, 'D', kGroupInside), Delay(3000, kGroupInside),
        Keystroke(0, 'E', kGroupLast),
    }));
    StartAll({ { 0, L"Delays", 0 } });
    if (HasFatalFailure())
        return;

    const std::string expected = Seq({ Tap("A"), Tap("B"), Tap("C"), Tap("D"), Tap("E") });
    size_t mark = Mark();
    Press(0);
    std::vector<inject_test::RecordedEvent> events = EventsSince(mark, 10, 15000);
    ASSERT_EQ(expected, inject_test::DescribeAll(events));
    auto gapMs = [&](size_t up, size_t down) { return (double)(events[down].us - events[up].us) / 1000.0; };
    // -A to +B, -B to +C, -D to +E; a sleep never ends early, and 30 ms
    // covers the clocks of two processes.
    EXPECT_GE(gapMs(1, 2), 400.0 - 30.0);
    EXPECT_LT(gapMs(3, 4), 1500.0) << "the 3001 ms delay was waited";
    EXPECT_GE(gapMs(7, 8), 3000.0 - 30.0);
}

// Restart time 2000 ms: a press more than that after the previous one plays
// the first group; a press within it goes on.
TEST_F(PlaybackTest, a_press_after_the_restart_time_plays_the_first_group_again)
{
    ASSERT_TRUE(WriteMacro(L"Restart", {
        Keystroke(0, 'A', kGroupSingle), Keystroke(0, 'B', kGroupSingle), Keystroke(0, 'C', kGroupSingle),
    }));
    StartAll({ { 0, L"Restart", 2000 } });
    if (HasFatalFailure())
        return;

    // The helper takes its time of a press after the press is sent and
    // before its keys reach the hook.  The second press follows the first at
    // once, and the time is read as its keys arrive, before the fence behind
    // them: on a loaded machine a fence between them can take longer than the
    // restart time.
    size_t mark = Mark();
    DWORD sentA = GetTickCount();
    Press(0);
    Press(0);
    recorder.WaitForCount(mark + 4, 10000);
    DWORD seenB = GetTickCount();
    EXPECT_EQ(Seq({ Tap("A"), Tap("B") }), PlayedSince(mark, 4));
    ASSERT_LT(seenB - sentA, 2000u) << "too slow here to press within the restart time";

    Sleep(2300);   // the time that must pass, not a wait for an event
    EXPECT_EQ(Tap("A"), PressAndWait(0, Tap("A")));
    EXPECT_EQ(Tap("B"), PressAndWait(0, Tap("B")));
    EXPECT_EQ(Tap("C"), PressAndWait(0, Tap("C")));
    EXPECT_EQ(Tap("A"), PressAndWait(0, Tap("A")));
}

// The file is read at every press: a missing one plays nothing and leaves
// the position at -1, so the first press after the file appears plays
// nothing either; the next plays the first group.
TEST_F(PlaybackTest, a_missing_macro_plays_nothing_and_once_written_starts_a_press_later)
{
    StartAll({ { 0, L"Later", 0 } });
    if (HasFatalFailure())
        return;
    const std::string marker = Tap("0x87");

    EXPECT_EQ(marker, PressThenMarker(0));
    ASSERT_TRUE(WriteMacro(L"Later", { Keystroke(0, 'A', kGroupSingle), Keystroke(0, 'B', kGroupSingle) }));
    EXPECT_EQ(marker, PressThenMarker(0));
    EXPECT_EQ(Seq({ Tap("A"), marker }), PressThenMarker(0));
    EXPECT_EQ(Seq({ Tap("B"), marker }), PressThenMarker(0));
    // Edited between presses: the next press plays the new file.
    ASSERT_TRUE(WriteMacro(L"Later", { Keystroke(0, 'X', kGroupSingle), Keystroke(0, 'Y', kGroupSingle) }));
    EXPECT_EQ(Seq({ Tap("X"), marker }), PressThenMarker(0));
}

TEST_F(PlaybackTest, a_macro_marked_new_and_never_saved_is_deleted_by_the_press_and_plays_nothing)
{
    ASSERT_TRUE(WriteMacro(L"Unsaved", { Keystroke(0, 'A', kGroupSingle) }, 4));
    ASSERT_TRUE(WriteMacro(L"Kept", { Keystroke(0, 'K', kGroupSingle) }));
    StartAll({ { 0, L"Unsaved", 0 }, { 1, L"Kept", 0 } });
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(macrofixture::FileExists(MacroPath(L"Unsaved")));

    EXPECT_EQ(Tap("0x87"), PressThenMarker(0));
    EXPECT_FALSE(macrofixture::FileExists(MacroPath(L"Unsaved")));
    EXPECT_EQ(Seq({ Tap("K"), Tap("0x87") }), PressThenMarker(1));
    EXPECT_TRUE(macrofixture::FileExists(MacroPath(L"Kept")));
}

// A press that arrives while a group waits in a delay plays after it, in
// order, in full.
TEST_F(PlaybackTest, presses_during_a_playback_wait_and_play_in_order)
{
    ASSERT_TRUE(WriteMacro(L"Slow", {
        Keystroke(0, 'A', kGroupFirst), Delay(600, kGroupInside), Keystroke(0, 'B', kGroupLast),
    }));
    ASSERT_TRUE(WriteMacro(L"Quick", { Keystroke(0, 'Q', kGroupSingle) }));
    StartAll({ { 0, L"Slow", 0 }, { 1, L"Quick", 0 } });
    if (HasFatalFailure())
        return;

    size_t mark = Mark();
    Press(0);
    ASSERT_TRUE(recorder.WaitFor([&](const std::vector<inject_test::RecordedEvent>& e) {
        return e.size() >= mark + 2;
    }, 10000)) << "the first press played nothing";
    // The helper is in the delay now.
    Press(1);
    Press(0);
    const std::string expected = Seq({ Tap("A"), Tap("B"), Tap("Q"), Tap("A"), Tap("B") });
    EXPECT_EQ(expected, PlayedSince(mark, TokenCount(expected)));
}
