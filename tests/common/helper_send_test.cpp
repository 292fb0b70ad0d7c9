// Sends to the helper window across processes: a stand-in helper records
// what reaches it, also when it pumps nothing for longer than a send waits.
#include <gtest/gtest.h>

#include "ktestsupport.h"
#include "messages.h"

namespace {

class HelperSends : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPrivateMessageNumbers();
        ASSERT_EQ(RegisterReportMessages(), 1);
        ASSERT_TRUE(helper_.Start());
        ASSERT_EQ(FindHelperWindow(), helper_.Window());
    }
    size_t Count(UINT message, WPARAM wParam)
    {
        size_t n = 0;
        for (const ktest::RecordedMessage& m : helper_.Received().Messages(message))
            n += m.wParam == wParam;
        return n;
    }
    ktest::StandInHelper helper_;
};

TEST_F(HelperSends, a_pumping_helper_gets_each_send_once_at_once)
{
    DWORD start = GetTickCount();
    SendToHelper(UM_PREFS_CHANGED, 0, 0);
    EXPECT_EQ(RequestDeviceReports((HWND)0x1234), 0);
    EXPECT_EQ(StopDeviceReports(), 0);
    EXPECT_LT(GetTickCount() - start, 2000u);
    ASSERT_TRUE(helper_.Sync());
    EXPECT_EQ(Count(UM_PREFS_CHANGED, 0), 1u);
    std::vector<ktest::RecordedMessage> requests = helper_.Received().Messages(g_msgReportRequest);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].wParam, (WPARAM)REPORT_REQUEST_START);
    EXPECT_EQ(requests[0].lParam, (LPARAM)0x1234);
    EXPECT_EQ(requests[1].wParam, (WPARAM)REPORT_REQUEST_STOP);
    EXPECT_EQ(requests[1].lParam, 0);
}

// A helper restarting a hung engine may pump nothing for about 11 s: the
// caller goes on after 5 s, and what it sent still reaches the helper, once.
TEST_F(HelperSends, a_helper_that_pumps_nothing_for_8_s_holds_a_send_5_s_and_gets_it_afterwards)
{
    ASSERT_TRUE(helper_.Stall(8000));
    DWORD start = GetTickCount();
    EXPECT_EQ(SendToHelper(UM_PREFS_CHANGED, 0, 0), 0);
    DWORD first = GetTickCount() - start;
    EXPECT_GE(first, (DWORD)HELPER_SEND_TIMEOUT_MS - 100);
    EXPECT_LT(first, (DWORD)HELPER_SEND_TIMEOUT_MS + 1500);

    // The stop request that follows waits for the rest of the stall at most.
    StopDeviceReports();
    DWORD both = GetTickCount() - start;
    EXPECT_LT(both, 8000u + HELPER_SEND_TIMEOUT_MS);

    ASSERT_TRUE(helper_.Sync(15000));
    EXPECT_EQ(Count(UM_PREFS_CHANGED, 0), 1u) << "the timed-out send arrived once (posted)";
    EXPECT_EQ(Count(g_msgReportRequest, REPORT_REQUEST_STOP), 1u);
}

TEST_F(HelperSends, a_message_number_not_yet_set_is_not_sent)
{
    EXPECT_EQ(SendToHelper(0, 5, 6), 0);
    SendToHelper(UM_PREFS_CHANGED, 7, 0);
    ASSERT_TRUE(helper_.Sync());
    for (const ktest::RecordedMessage& m : helper_.Received().Messages())
        EXPECT_NE(m.message, 0u);
    EXPECT_EQ(Count(UM_PREFS_CHANGED, 7), 1u);
}

}  // namespace
