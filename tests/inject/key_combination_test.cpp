// What the shared key and mouse functions inject, as a low-level hook in
// another process (KeyRecorder) sees it.  These are the functions the engine
// and the helper's macro playback both call.
#include <gtest/gtest.h>
#include "actions.h"
#include "recorder_log.h"

using namespace inject_test;

namespace {

class KeyCombination : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(recorder.Start()) << "the recorder did not start"; }

    // Runs `inject`, then taps a marker key the cases never use; the hook
    // sees it after everything `inject` caused.  The hook events before it.
    std::vector<RecordedEvent> Record(const std::function<void()>& inject)
    {
        size_t before = recorder.HookCount();
        inject();
        ktest::PressKey(kMarkerKey);
        bool seen = recorder.WaitFor([&](const std::vector<RecordedEvent>& all) {
            for (size_t i = before; i < all.size(); i++)
                if (all[i].KeyUp() && all[i].vk == kMarkerKey)
                    return true;
            return false;
        }, 5000);
        EXPECT_TRUE(seen) << "the marker key never reached the hook";
        std::vector<RecordedEvent> all = recorder.HookEvents();
        size_t at = before;
        while (at < all.size() && !(all[at].IsKey() && all[at].vk == kMarkerKey))
            at++;
        return std::vector<RecordedEvent>(all.begin() + (long)before, all.begin() + (long)at);
    }

    static const WORD kMarkerKey = VK_F24;
    KeyRecorder recorder;
};

struct KeyCase {
    const char* name;
    uint16_t    modifiers;
    uint8_t     vk;
    int         down;
    int         sent;          // SendKeyCombination's result
    const char* seen;          // what the hook sees
};

TEST_F(KeyCombination, modifiers_go_down_before_the_key_and_up_after_it)
{
    const KeyCase cases[] = {
        { "Shift+A press",        MODIFIER_SHIFT, 'A', 1, 2, "+Shift +A" },
        { "Shift+A release",      MODIFIER_SHIFT, 'A', 0, 2, "-A -Shift" },
        { "every modifier press", MODIFIER_KEY_BITS, 'B', 1, 6, "+Shift +Ctrl +Alt +LWin +Apps +B" },
        { "every modifier release", MODIFIER_KEY_BITS, 'B', 0, 6, "-B -Shift -Ctrl -Alt -LWin -Apps" },
        { "option bits are no keys", OPTION_PRESS_ONLY | OPTION_RELEASE_ONLY | MODIFIER_CTRL,
          'C', 1, 2, "+Ctrl +C" },
        { "option bits release",  OPTION_PRESS_ONLY | MODIFIER_CTRL, 'C', 0, 2, "-C -Ctrl" },
        { "modifiers only down",  MODIFIER_ALT | MODIFIER_SHIFT, 0, 1, 2, "+Shift +Alt" },
        { "modifiers only up",    MODIFIER_ALT | MODIFIER_SHIFT, 0, 0, 2, "-Shift -Alt" },
        { "plain key",            0, 'Z', 1, 1, "+Z" },
        { "plain key up",         0, 'Z', 0, 1, "-Z" },
    };
    for (const KeyCase& c : cases) {
        int sent = -1;
        std::vector<RecordedEvent> ev = Record([&] { sent = SendKeyCombination(c.modifiers, c.vk, c.down); });
        EXPECT_EQ(c.sent, sent) << c.name;
        EXPECT_EQ(c.seen, DescribeAll(ev)) << c.name;
    }
}

TEST_F(KeyCombination, nothing_at_all_sends_nothing)
{
    size_t before = recorder.HookCount();
    EXPECT_EQ(0, SendKeyCombination(0, 0, 1));
    EXPECT_EQ(0, SendKeyCombination(OPTION_PRESS_ONLY, 0, 0));
    // A marker afterwards: had anything been sent, it would come first.
    SendKeyCombination(0, 'M', 1);
    SendKeyCombination(0, 'M', 0);
    ASSERT_TRUE(recorder.WaitForCount(before + 2, 5000));
    EXPECT_EQ("+M -M", DescribeAll(recorder.HookEvents(before)));
}

// Every event is injected, carries the extra information 1 and the key's scan
// code; the extended flag marks the navigation keys, keypad Enter, Delete,
// Print Screen and the Applications key, and nothing else.
TEST_F(KeyCombination, scan_codes_extended_flags_and_extra_information)
{
    struct Case { uint8_t vk; unsigned seenVk; int extended; };
    const Case cases[] = {
        { 0x0A, VK_RETURN, 1 },   // keypad Enter
        { VK_RETURN, VK_RETURN, 0 },
        { VK_DELETE, VK_DELETE, 1 }, { VK_INSERT, VK_INSERT, 0 },
        { VK_PRIOR, VK_PRIOR, 1 }, { VK_NEXT, VK_NEXT, 1 }, { VK_END, VK_END, 1 }, { VK_HOME, VK_HOME, 1 },
        { VK_LEFT, VK_LEFT, 1 }, { VK_UP, VK_UP, 1 }, { VK_RIGHT, VK_RIGHT, 1 }, { VK_DOWN, VK_DOWN, 1 },
        { VK_SNAPSHOT, VK_SNAPSHOT, 1 }, { VK_APPS, VK_APPS, 1 },
        { 'Q', 'Q', 0 }, { VK_F5, VK_F5, 0 }, { VK_SPACE, VK_SPACE, 0 },
    };
    for (const Case& c : cases) {
        std::vector<RecordedEvent> ev = Record([&] {
            SendKeyCombination(0, c.vk, 1);
            SendKeyCombination(0, c.vk, 0);
        });
        ASSERT_EQ(2u, ev.size()) << "vk " << (int)c.vk << ": " << DescribeAll(ev);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(c.seenVk, ev[i].vk) << "vk " << (int)c.vk;
            EXPECT_EQ(c.extended, ev[i].Extended() ? 1 : 0) << "vk " << (int)c.vk;
            EXPECT_TRUE(ev[i].Injected()) << "vk " << (int)c.vk;
            EXPECT_EQ(1u, ev[i].extra) << "vk " << (int)c.vk;
            EXPECT_EQ(MapVirtualKeyW(c.seenVk, MAPVK_VK_TO_VSC), ev[i].scan) << "vk " << (int)c.vk;
        }
        EXPECT_TRUE(ev[0].KeyDown()) << "vk " << (int)c.vk;
        EXPECT_TRUE(ev[1].KeyUp()) << "vk " << (int)c.vk;
    }
}

TEST_F(KeyCombination, wheel_notches_and_mouse_buttons_including_xbuttons)
{
    struct Case { const char* name; std::function<void()> inject; const char* seen; };
    const Case cases[] = {
        { "wheel up",   [] { InjectWheel(+1); }, "wheel+120" },
        { "wheel down", [] { InjectWheel(-1); }, "wheel-120" },
        { "left",       [] { InjectMouseButton(0, 1); InjectMouseButton(0, 0); }, "L down L up" },
        { "middle",     [] { InjectMouseButton(1, 1); InjectMouseButton(1, 0); }, "M down M up" },
        { "right",      [] { InjectMouseButton(2, 1); InjectMouseButton(2, 0); }, "R down R up" },
        { "X1",         [] { InjectMouseButton(3, 1); InjectMouseButton(3, 0); }, "X1 down X1 up" },
        { "X2",         [] { InjectMouseButton(4, 1); InjectMouseButton(4, 0); }, "X2 down X2 up" },
    };
    for (const Case& c : cases) {
        std::vector<RecordedEvent> ev = Record(c.inject);
        EXPECT_EQ(c.seen, DescribeAll(ev)) << c.name;
        for (const RecordedEvent& e : ev) {
            EXPECT_NE(0u, e.flags & LLMHF_INJECTED) << c.name;
            EXPECT_EQ(0u, e.extra) << c.name;
        }
    }
}

TEST_F(KeyCombination, button_five_and_negative_buttons_send_nothing)
{
    size_t before = recorder.HookCount();
    InjectMouseButton(5, 1);
    InjectMouseButton(5, 0);
    InjectMouseButton(-1, 1);
    InjectWheel(+1);   // the marker: the hook sees it after whatever came before
    ASSERT_TRUE(recorder.WaitForCount(before + 1, 5000));
    EXPECT_EQ("wheel+120", DescribeAll(recorder.HookEvents(before)));
}

// Sets NumLock's toggle state by tapping it, and waits until this process
// sees it.
bool SetNumLock(bool on)
{
    // The low bit of GetKeyState is the toggle state. If it is already right, no key is tapped and
    // no hook event arises.
    if (((GetKeyState(VK_NUMLOCK) & 1) != 0) == on)
        return true;
    SendKeyCombination(0, VK_NUMLOCK, 1);
    SendKeyCombination(0, VK_NUMLOCK, 0);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 3000) {
        MSG msg;
        // GetKeyState follows the input messages this thread has taken from its queue, so without
        // this loop the new state might never show.
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (((GetKeyState(VK_NUMLOCK) & 1) != 0) == on)
            return true;
        Sleep(5);
    }
    return false;
}

TEST_F(KeyCombination, numlock_guard_turns_numlock_off_and_gives_it_back)
{
    ASSERT_TRUE(SetNumLock(true));
    std::vector<RecordedEvent> ev = Record([] { NumLockGuard(1); });
    EXPECT_EQ("+NumLock -NumLock", DescribeAll(ev));
    // A second begin while the guard is open does nothing.
    ev = Record([] { NumLockGuard(1); });
    EXPECT_EQ("", DescribeAll(ev));
    ev = Record([] { NumLockGuard(0); });
    EXPECT_EQ("+NumLock -NumLock", DescribeAll(ev));
    EXPECT_TRUE(SetNumLock(true)) << "NumLock is on again";
}

TEST_F(KeyCombination, numlock_guard_taps_nothing_while_numlock_is_off)
{
    ASSERT_TRUE(SetNumLock(false));
    std::vector<RecordedEvent> ev = Record([] {
        NumLockGuard(1);
        NumLockGuard(0);
    });
    EXPECT_EQ("", DescribeAll(ev));
}

}  // namespace
