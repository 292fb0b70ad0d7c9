// Macro playback in the helper's process: the input it would inject, kept by
// the twin of the injection seam.  One press plays one group.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

#include "install.h"
#include "kestrin_types.h"
#include "macroplay.h"
#include "macros.h"
#include "prefs.h"
#include "textutil.h"

#include "macro_fixture.h"
#include "sent_input_twin.h"

using namespace macrofixture;
using inject_test::ClearSentCalls;
using inject_test::DescribeCalls;
using inject_test::SentCalls;

namespace {

// The folder name comes in a buffer from the process heap, which the caller frees. The folder is
// created here because GetMacroFolder does not do it, and WriteMacro needs it to exist.
std::wstring MacroFolder()
{
    WCHAR* folder = nullptr;
    GetMacroFolder(&folder);
    std::wstring path(folder ? folder : L"");
    HeapFree(GetProcessHeap(), 0, folder);
    std::vector<WCHAR> writable(path.begin(), path.end());
    writable.push_back(0);
    CreateDirectoryChain(writable.data());
    return path;
}

// The flag severalGroups matters when steps carry flags 0: with 0 in the header the loader joins
// them into one group. A failed ASSERT leaves this helper, not the test that called it.
void WriteMacro(const wchar_t* name, const std::vector<StepRow>& steps, uint8_t severalGroups = 1)
{
    HeaderRow header = PlainHeader(name);
    header.severalGroups = severalGroups;
    ASSERT_TRUE(WriteBytes(MacroFolder() + L"\\" + name, MacroFileBytes(header, steps)));
}

// Zeroing the record puts the playback position (exclusive) at the first step and the time of the
// last press (reserved) at 0. A restart time of 0 in repeatInterval means that the macro does not
// restart by time.
ControlRecord MacroControl(const wchar_t* name, uint16_t restartMs = 0)
{
    ControlRecord control;
    ZeroMemory(&control, sizeof control);
    control.ActionType = ACTION_MACRO;
    control.repeatInterval = restartMs;
    CopyWideBounded(control.macroFile, name, RECORD_TEXT_CHARS);
    return control;
}

// What one press injects.
std::string Press(ControlRecord* control, DWORD now = 1000)
{
    // Clearing first limits the answer to this press; otherwise the calls of earlier presses would
    // stand in front of it.
    ClearSentCalls();
    OnMacroControlPressed(control, now);
    return DescribeCalls(SentCalls());
}

// Bit 0 of a key's byte is its toggle state. SetKeyboardState changes the calling thread's table,
// and Press runs the playback on this same thread.
void SetNumLock(bool on)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_NUMLOCK] = on ? 1 : 0;
    SetKeyboardState(keys);
}

} // namespace

// The position counts steps, not groups: after A and B it is 2, after the single C it is 3. After
// E it is 5, the number of steps, and the next press takes that as the start again.
TEST(MacroPlayback, each_press_plays_the_next_group_and_the_last_wraps_to_the_first)
{
    SetNumLock(false);
    WriteMacro(L"Groups", {
        Keystroke(0, 'A', MACRO_GROUP_FIRST), Keystroke(0, 'B', MACRO_GROUP_LAST),
        Keystroke(0, 'C', MACRO_GROUP_SINGLE),
        Keystroke(0, 'D', MACRO_GROUP_FIRST), Keystroke(0, 'E', MACRO_GROUP_LAST),
    });
    ControlRecord control = MacroControl(L"Groups");
    struct Row {
        std::string played;
        uint32_t position;
    } presses[] = {
        { "+A | -A | +B | -B", 2 },
        { "+C | -C", 3 },
        { "+D | -D | +E | -E", 5 },
        { "+A | -A | +B | -B", 2 },
    };
    for (const Row& press : presses) {
        EXPECT_EQ(Press(&control), press.played);
        EXPECT_EQ(control.exclusive, press.position);
    }
}

TEST(MacroPlayback, a_macro_of_one_group_plays_whole_at_every_press)
{
    SetNumLock(false);
    // Flags 0 in the file: the loader makes one group of them.
    WriteMacro(L"Whole", { Keystroke(0, 'A'), Keystroke(0, 'B'), Keystroke(0, 'C') }, 0);
    ControlRecord control = MacroControl(L"Whole");
    EXPECT_EQ(Press(&control), "+A | -A | +B | -B | +C | -C");
    EXPECT_EQ(control.exclusive, 3u);
    EXPECT_EQ(Press(&control), "+A | -A | +B | -B | +C | -C");
}

// The modifiers go down before the key and come up after it, Shift ahead of Ctrl both times, so
// the key is struck while both are held.
TEST(MacroPlayback, keystrokes_go_down_with_their_modifiers)
{
    SetNumLock(false);
    WriteMacro(L"Keys", { Keystroke(MODIFIER_CTRL | MODIFIER_SHIFT, 'S', MACRO_GROUP_SINGLE) });
    ControlRecord control = MacroControl(L"Keys");
    EXPECT_EQ(Press(&control), "+Shift +Ctrl +S | -S -Shift -Ctrl");
}

// The time runs from the latest press, not from the start of the macro: 12000 is kept as the new
// time, so 14001 is 2001 ms late although B had just been played in time.
TEST(MacroPlayback, the_restart_time_sends_a_late_press_back_to_the_first_group)
{
    SetNumLock(false);
    WriteMacro(L"Restart", {
        Keystroke(0, 'A', MACRO_GROUP_SINGLE), Keystroke(0, 'B', MACRO_GROUP_SINGLE),
        Keystroke(0, 'C', MACRO_GROUP_SINGLE),
    });
    ControlRecord control = MacroControl(L"Restart", 2000);
    EXPECT_EQ(Press(&control, 10000), "+A | -A");
    EXPECT_EQ(control.reserved, 10000u);
    EXPECT_EQ(Press(&control, 12000), "+B | -B");          // 2000 ms: within the time
    EXPECT_EQ(Press(&control, 14001), "+A | -A");          // 2001 ms: back to the start
    EXPECT_EQ(Press(&control, 14002), "+B | -B");
    // The tick count wraps after 49.7 days; the difference still counts.
    control.reserved = 0xFFFFFF00u;
    // Unsigned 32-bit subtraction gives 0x10 - 0xFFFFFF00 = 0x110. The press at 14002 left the
    // position at the third step, so C shows that the macro was not restarted.
    EXPECT_EQ(Press(&control, 0x00000010u), "+C | -C");    // 272 ms later
}

// The second press comes 890 seconds later and still plays B. The odd value 1234 would reveal a
// write to the field.
TEST(MacroPlayback, without_a_restart_time_no_press_time_is_kept)
{
    SetNumLock(false);
    WriteMacro(L"NoRestart", { Keystroke(0, 'A', MACRO_GROUP_SINGLE), Keystroke(0, 'B', MACRO_GROUP_SINGLE) });
    ControlRecord control = MacroControl(L"NoRestart");
    control.reserved = 1234;
    EXPECT_EQ(Press(&control, 10000), "+A | -A");
    EXPECT_EQ(Press(&control, 900000), "+B | -B");
    EXPECT_EQ(control.reserved, 1234u);
}

// The literal is split before b because a hex escape takes in all hex digits that follow, and b is
// one. The character without a key leaves no event, and typing goes on behind it.
TEST(MacroPlayback, texts_type_each_character_with_its_shift_state_and_skip_what_the_layout_lacks)
{
    SetNumLock(false);
    // A US layout: a is the A key, A is Shift with it; U+4E2D has no key.
    WriteMacro(L"Text", { Text(L"aA\x4E2D" L"b", MACRO_GROUP_SINGLE) });
    ControlRecord control = MacroControl(L"Text");
    EXPECT_EQ(Press(&control), "+A | -A | +Shift +A | -A -Shift | +B | -B");
}

TEST(MacroPlayback, a_text_without_terminator_is_typed_only_as_far_as_its_step)
{
    SetNumLock(false);
    StepRow text = Text(L"ab", MACRO_GROUP_FIRST);
    text.unterminated = true;
    Bytes file = MacroFileBytes(PlainHeader(L"Cut text"), { text, Text(L"zz", MACRO_GROUP_LAST) });
    // The header takes 620 bytes, the step's fields before its data 36 and "ab" 4, so this is the
    // first character after the text. A reader looking for a terminator would type a y.
    Put16(file, 620 + 36 + 4, L'y');                        // the end mark is not 0 either
    ASSERT_TRUE(WriteBytes(MacroFolder() + L"\\CutText", file));
    ControlRecord control = MacroControl(L"CutText");
    EXPECT_EQ(Press(&control), "+A | -A | +B | -B | +Z | -Z | +Z | -Z");
}

// A press with a delay injects nothing, so just the clock can tell the rows apart. The limit of
// 1000 ms catches a wait of 3001, and 145 leaves room for a wait of 150 that ends slightly early.
TEST(MacroPlayback, delays_up_to_3000_ms_are_waited_and_longer_ones_skipped)
{
    SetNumLock(false);
    WriteMacro(L"Delays", {
        Delay(150, MACRO_GROUP_SINGLE), Delay(3001, MACRO_GROUP_SINGLE), Delay(0, MACRO_GROUP_SINGLE),
    });
    ControlRecord control = MacroControl(L"Delays");
    struct Row {
        DWORD atLeast, below;
    } presses[] = { { 145, 1000 }, { 0, 1000 }, { 0, 1000 } };
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const Row& press : presses) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        EXPECT_EQ(Press(&control), "");
        QueryPerformanceCounter(&end);
        DWORD took = (DWORD)((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
        EXPECT_GE(took, press.atLeast);
        EXPECT_LT(took, press.below);
    }
}

// The lock is toggled by a full press of its key, once before and once after the group. With the
// lock already off neither press may appear, since it would switch the lock on.
TEST(MacroPlayback, numlock_is_switched_off_for_the_playback_and_on_again_after)
{
    SetNumLock(true);
    WriteMacro(L"Keypad", { Keystroke(0, VK_NUMPAD5, MACRO_GROUP_SINGLE) });
    ControlRecord control = MacroControl(L"Keypad");
    EXPECT_EQ(Press(&control),
              "+NumLock | -NumLock | +0x65 | -0x65 | +NumLock | -NumLock");
    SetNumLock(false);
    EXPECT_EQ(Press(&control), "+0x65 | -0x65");
}

TEST(MacroPlayback, a_new_macro_never_saved_is_deleted_and_the_press_plays_nothing)
{
    SetNumLock(false);
    HeaderRow fresh = PlainHeader(L"Fresh");
    fresh.status = 4;
    std::wstring path = MacroFolder() + L"\\Fresh1";
    ASSERT_TRUE(WriteBytes(path, MacroFileBytes(fresh, { Keystroke(0, 'F', MACRO_GROUP_SINGLE) })));
    ControlRecord control = MacroControl(L"Fresh1");
    EXPECT_EQ(Press(&control), "");
    EXPECT_EQ((int)control.exclusive, -1);
    EXPECT_FALSE(FileExists(path));
}

// A failed load leaves -1 as the position. The file can be loaded at the second press, but -1 lies
// beyond its steps, so that press is spent on setting the position to 0.
TEST(MacroPlayback, after_a_failed_load_the_next_press_plays_nothing_and_starts_over)
{
    SetNumLock(false);
    ControlRecord control = MacroControl(L"Later");
    EXPECT_EQ(Press(&control), "");
    EXPECT_EQ((int)control.exclusive, -1);
    WriteMacro(L"Later", { Keystroke(0, 'L', MACRO_GROUP_SINGLE) });
    EXPECT_EQ(Press(&control), "");
    EXPECT_EQ(control.exclusive, 0u);
    EXPECT_EQ(Press(&control), "+L | -L");
}

TEST(MacroPlayback, a_macro_name_that_is_no_plain_file_name_plays_and_deletes_nothing)
{
    SetNumLock(false);
    std::wstring folder = MacroFolder();
    // This is the folder above the macro folder, where "..\Outside" would lead. The file's
    // survival shows that the name was refused before any loading.
    std::wstring outside = folder.substr(0, folder.rfind(L'\\')) + L"\\Outside";
    HeaderRow fresh = PlainHeader(L"Outside");
    fresh.status = 4;                                       // a loader would delete it
    ASSERT_TRUE(WriteBytes(outside, MacroFileBytes(fresh, { Keystroke(0, 'O', MACRO_GROUP_SINGLE) })));
    ControlRecord control = MacroControl(L"..\\Outside");
    EXPECT_EQ(Press(&control), "");
    EXPECT_EQ((int)control.exclusive, -1);
    EXPECT_TRUE(FileExists(outside));
}

// A name that fills its field has no terminator; cut to the 31 characters
// that would fit it names other macros: one that would play, one that a
// loader would delete.  Neither is opened.
TEST(MacroPlayback, a_macro_name_without_room_for_its_terminator_plays_and_deletes_nothing)
{
    SetNumLock(false);
    const struct { const wchar_t* field; uint8_t status; } cases[] = {
        { L"A macro name of 32 characters..A", 3 },
        { L"Another name of 32 characters..B", 4 },
    };
    for (const auto& c : cases) {
        std::wstring field(c.field);
        ASSERT_EQ(field.size(), (size_t)RECORD_TEXT_CHARS);
        std::wstring cut = MacroFolder() + L"\\" + field.substr(0, RECORD_TEXT_CHARS - 1);
        HeaderRow header = PlainHeader(L"Cut");
        header.status = c.status;
        ASSERT_TRUE(WriteBytes(cut, MacroFileBytes(header, { Keystroke(0, 'X', MACRO_GROUP_SINGLE) })));

        ControlRecord control = MacroControl(L"");
        memcpy(control.macroFile, field.c_str(), sizeof control.macroFile);   // no terminator
        EXPECT_EQ(Press(&control), "") << "status " << (int)c.status;
        EXPECT_EQ((int)control.exclusive, -1);
        EXPECT_TRUE(FileExists(cut)) << "status " << (int)c.status;
    }
}

// A position equal to the number of steps starts over and plays at once. One further out, here 7
// with a single step, costs a press that just resets it.
TEST(MacroPlayback, a_position_beyond_the_steps_plays_nothing)
{
    SetNumLock(false);
    WriteMacro(L"Short", { Keystroke(0, 'S', MACRO_GROUP_SINGLE) });
    ControlRecord control = MacroControl(L"Short");
    control.exclusive = 7;
    EXPECT_EQ(Press(&control), "");
    EXPECT_EQ(control.exclusive, 0u);
}
