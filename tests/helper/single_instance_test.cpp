// One helper on the machine.
#include <gtest/gtest.h>

#include "helper_test_support.h"

using namespace helper_test;

// The window handle of the first helper is kept so that, after the second process has exited, the
// same handle shows the first was not replaced.
TEST(HelperSingleInstance, a_second_start_exits_with_1_and_leaves_the_first_running)
{
    HelperSetup setup;
    HWND first = setup.StartHelper();
    ASSERT_NE(first, nullptr);

    Process second;
    ASSERT_TRUE(second.Start(L"\"" + setup.HelperPath() + L"\"", setup.folder.Path()));
    DWORD code = 0;
    ASSERT_TRUE(second.WaitExit(15000, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(setup.helper.Running());
    EXPECT_EQ(FindHelperWindowW(), first);
}

TEST(HelperSingleInstance, of_two_helpers_started_at_the_same_moment_exactly_one_runs)
{
    HelperSetup setup;
    for (int round = 0; round < 4; round++) {
        Process a, b;
        std::wstring line = L"\"" + setup.HelperPath() + L"\"";
        ASSERT_TRUE(a.Start(line, setup.folder.Path()));
        ASSERT_TRUE(b.Start(line, setup.folder.Path()));
        // The loser ends with 1; the winner makes the window and stays.
        ASSERT_TRUE(WaitUntil([&] { return !a.Running() || !b.Running(); }, 15000)) << "round " << round;
        // With both ended, a counts as the loser and b fails the winner's Running check below.
        Process& loser = a.Running() ? b : a;
        Process& winner = a.Running() ? a : b;
        DWORD code = 0;
        // One process has already ended, so a zero timeout is enough to collect its code.
        ASSERT_TRUE(loser.WaitExit(0, &code));
        EXPECT_EQ(code, 1u) << "round " << round;
        EXPECT_NE(WaitForWindow(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper", 15000), nullptr);
        EXPECT_TRUE(winner.Running()) << "round " << round;
        winner.Kill();
        // The helper may have started an engine from this folder, which can outlive a killed
        // helper.
        KillProcessesIn(setup.folder.Path());
        // Otherwise the next round could take the killed winner's window for a new one.
        WaitUntil([] { return FindHelperWindowW() == nullptr; }, 5000);
    }
}

TEST(HelperSingleInstance, a_helper_starts_again_once_the_last_one_has_ended)
{
    HelperSetup setup;
    ASSERT_NE(setup.StartHelper(), nullptr);
    // A WM_QUIT posted to the helper ends its loop with exit code 0.
    PostMessageW(FindHelperWindowW(), WM_QUIT, 0, 0);
    // Starts at 99 so that an unwritten code cannot pass as 0.
    DWORD code = 99;
    ASSERT_TRUE(setup.helper.WaitExit(15000, &code));
    EXPECT_EQ(code, 0u);

    Process again;
    ASSERT_TRUE(again.Start(L"\"" + setup.HelperPath() + L"\"", setup.folder.Path()));
    EXPECT_NE(WaitForWindow(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper", 15000), nullptr);
    // The window check alone does not tie the window to this process.
    EXPECT_TRUE(again.Running());
}
