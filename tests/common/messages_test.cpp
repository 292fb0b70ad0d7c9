// The message protocol: private numbers, registered numbers and their
// classification, the device report, and the report request to the helper
// window, across real processes (a narrow-build probe program).
#include <gtest/gtest.h>

#include <sstream>

#include "common_test_support.h"
#include "install.h"
#include "messages.h"
#include "probe_protocol.h"

namespace {

// What this process held before anything here registered or initialised a
// number (static initialisation runs before the first test).
struct StartState {
    // The three registered numbers share this snapshot with one private number, and each is
    // expected to read 0 until its own set-up call has run.
    UINT prefsChanged, reportNotify, reportRequest, changePreference;
    // Both results come from asking about message 0 while the stored numbers are still 0, the one
    // case where a plain equality test would report a match.
    int classifyZero, zeroMatchesUnsetPrivate;
};
// Filled in member order during static initialisation. The tests must read this snapshot and not
// the globals, because other tests in the same process register the numbers and the globals then
// no longer hold 0.
const StartState g_atStart = {
    UM_PREFS_CHANGED, g_msgReportNotify, g_msgReportRequest, g_msgChangePreference,
    ClassifyReportMessage(0), IsRegisteredMessage(0, UM_PREFS_CHANGED),
};

TEST(MessageNumbers, numbers_not_yet_set_are_0_and_match_no_message)
{
    EXPECT_EQ(g_atStart.prefsChanged, 0u);
    EXPECT_EQ(g_atStart.reportNotify, 0u);
    EXPECT_EQ(g_atStart.reportRequest, 0u);
    EXPECT_EQ(g_atStart.changePreference, 0u);
    EXPECT_EQ(g_atStart.classifyZero, 0) << "message 0 is no report message before registration";
    EXPECT_EQ(g_atStart.zeroMatchesUnsetPrivate, 0);
    // Two equal zeros must still give 0: an unset number is 0, and so is WM_NULL, so a bare
    // comparison would take every WM_NULL for the unset message.
    EXPECT_EQ(IsRegisteredMessage(0, 0), 0);
    EXPECT_EQ(IsRegisteredMessage(WM_NULL, 0), 0);
}

TEST(MessageNumbers, the_private_table_holds_7001_to_7008_without_7006)
{
    ASSERT_EQ(InitPrivateMessageNumbers(), 1);
    // Each row holds the address of the variable, so the loop reads the number that
    // InitPrivateMessageNumbers stored there.
    const struct { const UINT* number; UINT expected; } table[] = {
        { &UM_PREFS_CHANGED, 7001 },
        { &UM_SELECT_PREFERENCE, 7002 },
        { &UM_DEVICE_LIST_REQUEST, 7003 },
        { &UM_DEVICE_REMOVED, 7004 },
        { &UM_DEVICE_LIST, 7005 },
        { &UM_HELPER_ACTION, 7007 },
        { &UM_ENGINE_CONFIG, 7008 },
    };
    for (const auto& row : table) {
        EXPECT_EQ(*row.number, row.expected);
        EXPECT_EQ(IsRegisteredMessage(row.expected, *row.number), 1) << row.expected;
        // 7006 is the gap between 7005 and 7007, and none of the variables may answer to it.
        EXPECT_EQ(IsRegisteredMessage(7006, *row.number), 0) << row.expected;
    }
    EXPECT_EQ((UINT)UM_HEARTBEAT, 7009u);
    EXPECT_EQ(ENGINE_CONFIG_FOREGROUND_PROCESS, 0);
}

TEST(MessageNumbers, report_messages_register_under_their_names)
{
    ASSERT_EQ(RegisterReportMessages(), 1);
    // RegisterWindowMessage gives the same number for the same string throughout a session, so
    // registering again here reads the number back and makes no new one.
    EXPECT_EQ(g_msgReportNotify, RegisterWindowMessageW(L"VLQ.Kestrin.Engine.Report.Notify"));
    EXPECT_EQ(g_msgReportRequest, RegisterWindowMessageW(L"VLQ.Kestrin.Engine.Report.Request"));
    EXPECT_EQ(g_msgChangePreference, RegisterWindowMessageW(L"VLQ.Kestrin.SDK.Change.Current.Preference"));
    // The 8-bit programs register the same names and get the same numbers.
    EXPECT_EQ(g_msgReportNotify, RegisterWindowMessageA("VLQ.Kestrin.Engine.Report.Notify"));
    // Windows hands out registered message numbers from 0xC000 to 0xFFFF. The lower bound also
    // catches the 0 that a failed registration returns.
    for (UINT n : { g_msgReportNotify, g_msgReportRequest, g_msgChangePreference }) {
        EXPECT_GE(n, 0xC000u);
        EXPECT_LE(n, 0xFFFFu);
    }
    // These values travel as the wParam of a report request between separately built programs, so
    // they are pinned as literals.
    EXPECT_EQ(REPORT_REQUEST_START, 1);
    EXPECT_EQ(REPORT_REQUEST_STOP, 2);
}

TEST(MessageNumbers, classify_tells_the_three_report_messages_from_any_other)
{
    // Registration has to come before the table below, which copies the three numbers when it is
    // built; unregistered they would be 0 and classify as no report message.
    ASSERT_EQ(RegisterReportMessages(), 1);
    // Without this UM_PREFS_CHANGED could still be 0, and its row would only repeat the WM_NULL
    // case instead of testing 7001.
    InitPrivateMessageNumbers();
    const struct { UINT msg; int kind; const char* what; } cases[] = {
        { g_msgReportNotify, REPORT_MESSAGE_NOTIFY, "report Notify" },
        { g_msgReportRequest, REPORT_MESSAGE_REQUEST, "report Request" },
        { g_msgChangePreference, REPORT_MESSAGE_CHANGE_PREFERENCE, "change preference" },
        { 0, REPORT_MESSAGE_NONE, "WM_NULL" },
        { WM_PAINT, REPORT_MESSAGE_NONE, "WM_PAINT" },
        { UM_PREFS_CHANGED, REPORT_MESSAGE_NONE, "7001" },
        { Kestrin_Notification_Msg(), REPORT_MESSAGE_NONE, "SDK Notification" },
        { RegisterWindowMessageW(L"Velmora.KestrinMAX.Engine.Report.Notify"), REPORT_MESSAGE_NONE,
          "the older report name" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyReportMessage(c.msg), c.kind) << c.what;
    // The table above compares by constant name and would not notice a changed value, so the
    // numbers themselves are fixed here.
    EXPECT_EQ(REPORT_MESSAGE_NOTIFY, 1);
    EXPECT_EQ(REPORT_MESSAGE_REQUEST, 3);
    EXPECT_EQ(REPORT_MESSAGE_CHANGE_PREFERENCE, 5);
}

TEST(MessageNumbers, sdk_numbers_are_registered_on_first_use)
{
    // Asking for the Notification number registers all three.
    UINT notification = Kestrin_Notification_Msg();
    EXPECT_EQ(notification, RegisterWindowMessageW(L"VLQ.Kestrin.SDK.Notification"));
    EXPECT_EQ(SdkRegisterMsg(), RegisterWindowMessageW(L"VLQ.Kestrin.SDK.Register"));
    EXPECT_EQ(SdkUnregisterMsg(), RegisterWindowMessageW(L"VLQ.Kestrin.SDK.Unregister"));
    // Registering explicitly after the first use must succeed again and leave the numbers as they
    // were, which the next check confirms.
    EXPECT_EQ(Kestrin_Register_Messages(), 1);
    EXPECT_EQ(Kestrin_Notification_Msg(), notification) << "the numbers never change";
}

TEST(MessageNumbers, every_process_gets_the_same_numbers_for_the_same_names)
{
    ASSERT_EQ(RegisterReportMessages(), 1);
    // Starts as a failure code, so that a run which never fills it in cannot pass for a success.
    DWORD exitCode = 1;
    std::string output;
    ASSERT_TRUE(RunToEnd(ProgramFolder() + L"\\kcommon_probe.exe", L"numbers", 20000, &exitCode, &output));
    ASSERT_EQ(exitCode, 0u);
    std::istringstream in(output);
    // Zeroed so that output with too few numbers shows up: a slot that could not be read holds 0,
    // which no registered number equals.
    UINT theirs[6] = {};
    for (UINT& n : theirs)
        in >> n;
    // The order must match the printf in ProbeNumbers of the probe program, since the numbers are
    // compared by position only.
    const UINT ours[6] = { g_msgReportNotify, g_msgReportRequest, g_msgChangePreference,
                           Kestrin_Notification_Msg(), SdkRegisterMsg(), SdkUnregisterMsg() };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(theirs[i], ours[i]) << "number " << i << " of \"" << output << "\"";
}

// ---- the device report ----

struct DecodeCase {
    // The packed report: the low byte is the ring, the next byte the jog change, both signed, and
    // the high word is the button bits.
    LPARAM lParam;
    // Two unsigned 16-bit halves, expected back as high and low.
    WPARAM wParam;
    int ring, jogDelta;
    uint16_t buttons, high, low;
};

TEST(DeviceReport, decoding_splits_the_report_and_the_device_halves)
{
    // In 0x0000FD07 the byte 07 gives ring 7 and FD gives jog -3. In 0x40008000 the byte 80 gives
    // -128, the lowest jog change, while the high word stays 0x4000. The 0x8001 half of the last
    // wParam checks that the device halves are not sign-extended.
    const DecodeCase cases[] = {
        { 0x00050201, 0x00020003, 1, 2, 0x0005, 2, 3 },        // buttons 0 and 2
        { 0x000000FF, 0x00010001, -1, 0, 0, 1, 1 },
        { 0x0000FD07, 0x00010002, 7, -3, 0, 1, 2 },
        { 0x000003F9, 0x00020001, -7, 3, 0, 2, 1 },
        { (LPARAM)0xFFFF0000, 0x00010003, 0, 0, 0xFFFF, 1, 3 },
        { (LPARAM)0x40008000, 0x80010002, 0, -128, 0x4000, 0x8001, 2 },
    };
    for (const DecodeCase& c : cases) {
        // Filled with values that no case expects, so a field the decoder leaves unwritten is
        // noticed.
        DeviceReport report = { 99, 99, 0x1234 };
        uint16_t high = 0, low = 0;
        DecodeDeviceReport(&report, &high, &low, c.lParam, c.wParam);
        EXPECT_EQ(report.ring, c.ring) << std::hex << c.lParam;
        EXPECT_EQ(report.jogDelta, c.jogDelta) << std::hex << c.lParam;
        EXPECT_EQ(report.buttons, c.buttons) << std::hex << c.lParam;
        EXPECT_EQ(high, c.high) << std::hex << c.wParam;
        EXPECT_EQ(low, c.low) << std::hex << c.wParam;
        // ReportDeviceType must agree with the low half that the full decoding returns.
        EXPECT_EQ(ReportDeviceType(c.lParam, c.wParam), c.low) << std::hex << c.wParam;
    }
}

TEST(DeviceReport, decoding_skips_outputs_that_are_not_wanted)
{
    uint16_t low = 0;
    // Each output may be null independently of the others; here only the low half is wanted, and
    // below only the report.
    DecodeDeviceReport(nullptr, nullptr, &low, 0x00050201, 0x00020003);
    EXPECT_EQ(low, 3);
    DeviceReport report = {};
    DecodeDeviceReport(&report, nullptr, nullptr, 0x00050201, 0x00020003);
    EXPECT_EQ(report.buttons, 5);
}

// The inputs are two jog readings as unsigned bytes. The report carries only their difference, so
// the readings themselves cannot be recovered from lParam alone.
struct EncodeCase {
    int8_t ring;
    uint8_t previousJog, jog;
    uint16_t buttons;
    LPARAM lParam;
};

TEST(DeviceReport, encoding_gives_the_wrapping_jog_change)
{
    // The change is taken modulo 256 and read as a signed byte: 0x01 - 0xFE gives 0x03, or +3, and
    // 0xFE - 0x01 gives 0xFD, or -3. A change of exactly 0x80 decodes as -128.
    const EncodeCase cases[] = {
        { 1, 0x10, 0x12, 0x0005, 0x00050201 },
        { 0, 0xFE, 0x01, 0, 0x00000300 },        // forward across the wrap: +3
        { 0, 0x01, 0xFE, 0, 0x0000FD00 },        // back across the wrap: -3
        { -7, 0x80, 0x80, 0x7FFF, 0x7FFF00F9 },
        { 7, 0x00, 0x80, 0xFFFF, (LPARAM)0xFFFF8007 },
    };
    for (const EncodeCase& c : cases) {
        LPARAM lParam = EncodeDeviceReport(c.ring, c.previousJog, c.jog, c.buttons);
        // Only the low 32 bits carry the report. LPARAM is wider in a 64-bit build, so the casts
        // keep its upper half out of the comparison.
        EXPECT_EQ((uint32_t)lParam, (uint32_t)c.lParam);
        DeviceReport back = {};
        DecodeDeviceReport(&back, nullptr, nullptr, lParam, 0);
        EXPECT_EQ(back.ring, c.ring);
        // Adding the decoded change to the previous reading must land on the new one in byte
        // arithmetic: 0xFE + 3 is 0x101, cut to 0x01.
        EXPECT_EQ((uint8_t)(c.previousJog + back.jogDelta), c.jog);
        EXPECT_EQ(back.buttons, c.buttons);
    }
}

TEST(DeviceReport, the_private_message_parameters_pack_and_unpack)
{
    // The count goes to the high word and the selection to the low word, so even a selection of
    // 0xFFFF must leave the count of 2 intact.
    WPARAM list = MakeDeviceListParam(2, 0xFFFF);
    EXPECT_EQ((uint32_t)list, 0x0002FFFFu);
    EXPECT_EQ(DeviceListCount(list), 2);
    EXPECT_EQ(DeviceListSelection(list), 0xFFFF);
    // 61 is 0x3D, which sits in the low word below record 3.
    LPARAM action = MakeHelperActionParam(3, 61);
    EXPECT_EQ((uint32_t)action, 0x0003003Du);
    EXPECT_EQ(HelperActionRecord(action), 3);
    EXPECT_EQ(HelperActionControl(action), 61);
    // The first argument is shifted up one bit and the second fills the lowest bit: 61 * 2 + 1 =
    // 123, and 122 with a 0.
    EXPECT_EQ((uint32_t)MakeSdkNotificationParam(61, 1), 123u);
    EXPECT_EQ((uint32_t)MakeSdkNotificationParam(61, 0), 122u);
}

// ---- report requests to the helper window ----

TEST(ReportRequest, without_a_helper_window_nothing_is_sent_and_the_result_is_0)
{
    // Registered first, so that the zeros below come from the absent window; an unregistered
    // request number also gives 0.
    ASSERT_EQ(RegisterReportMessages(), 1);
    // A precondition of the test: with a helper window present, the requests below would be sent
    // to it.
    ASSERT_EQ(FindHelperWindow(), nullptr);
    HWND window = CreateReceiverWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(RequestDeviceReports(window), 0);
    EXPECT_EQ(StopDeviceReports(), 0);
    DestroyWindow(window);
}

// A stand-in helper window in another process (the narrow build), which
// posts every report Request it receives back to our window.
class HelperStandIn {
public:
    // Starts the probe and waits for its ready message, which it posts only after creating its
    // window. A true result therefore means the window exists and the request number is known.
    bool Start(HWND notify)
    {
        // The handle travels as decimal text, which the probe turns back into the window it posts
        // to.
        std::wstring arguments = L"helper " + std::to_wstring((UINT_PTR)notify);
        if (!child_.Start(ProgramFolder() + L"\\kcommon_probe.exe", arguments, false))
            return false;
        MSG ready;
        if (!WaitForPostedMessage(notify, PROBE_MSG_READY, 20000, &ready, child_.Handle()))
            return false;
        window_ = (HWND)ready.wParam;
        requestNumber_ = (UINT)ready.lParam;
        return true;
    }
    ~HelperStandIn()
    {
        // WM_CLOSE makes the probe destroy its window, which posts the quit message and ends its
        // loop. If the ready message never came, window_ is null and there is nothing to close.
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        // Waits, for at most five seconds, so that the window is gone before a later test calls
        // FindHelperWindow. The destructor body runs before child_ is destroyed, so the handle is
        // still held here.
        if (child_.Handle())
            WaitForSingleObject(child_.Handle(), 5000);
    }
    HWND Window() const { return window_; }
    UINT RequestNumber() const { return requestNumber_; }

private:
    ChildProcess child_;
    HWND window_ = nullptr;
    UINT requestNumber_ = 0;
};

// The requests the stand-in saw, in order.  Its posts precede its replies, so
// once a send has returned they are all in our queue.
std::vector<std::pair<WPARAM, LPARAM>> RequestsSeen(HWND notify)
{
    std::vector<std::pair<WPARAM, LPARAM>> seen;
    MSG m;
    // The filter takes this one message and leaves others queued. Removing what it reads means
    // that a later call returns only newer requests.
    while (PeekMessageW(&m, notify, PROBE_MSG_REQUEST_SEEN, PROBE_MSG_REQUEST_SEEN, PM_REMOVE))
        seen.push_back({ m.wParam, m.lParam });
    return seen;
}

TEST(ReportRequest, the_helper_window_gets_start_with_the_window_and_stop_with_0)
{
    HWND notify = CreateReceiverWindow();
    ASSERT_NE(notify, nullptr);
    HelperStandIn helper;
    ASSERT_TRUE(helper.Start(notify));
    ASSERT_EQ(FindHelperWindow(), helper.Window());

    ASSERT_EQ(RegisterReportMessages(), 1);
    EXPECT_EQ(helper.RequestNumber(), g_msgReportRequest) << "same number in the narrow build";

    // A window other than notify, so that the lParam seen below proves which window the request
    // named.
    HWND subscriber = CreateReceiverWindow();
    EXPECT_EQ(RequestDeviceReports(subscriber), (LRESULT)(PROBE_REPLY_BASE | REPORT_REQUEST_START));
    std::vector<std::pair<WPARAM, LPARAM>> seen = RequestsSeen(notify);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, (WPARAM)REPORT_REQUEST_START);
    EXPECT_EQ(seen[0].second, (LPARAM)subscriber);

    // Stop has wParam 2, so the reply is 0x5A02. The earlier read emptied the queue, which is why
    // one entry is expected again.
    EXPECT_EQ(StopDeviceReports(), (LRESULT)(PROBE_REPLY_BASE | REPORT_REQUEST_STOP));
    seen = RequestsSeen(notify);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, (WPARAM)REPORT_REQUEST_STOP);
    EXPECT_EQ(seen[0].second, 0);

    DestroyWindow(subscriber);
    DestroyWindow(notify);
}

TEST(ReportRequest, a_process_that_has_not_registered_sends_nothing_even_to_a_live_helper)
{
    HWND notify = CreateReceiverWindow();
    ASSERT_NE(notify, nullptr);
    HelperStandIn helper;
    ASSERT_TRUE(helper.Start(notify));

    // A fresh process that asks without registering first: 0, nothing sent.
    DWORD exitCode = 1;
    // Holds the results of the start and the stop request in that order, as
    // ProbeRequestUnregistered prints them.
    std::string output;
    ASSERT_TRUE(RunToEnd(ProgramFolder() + L"\\kcommon_probe.exe", L"request-unregistered 4660",
                         20000, &exitCode, &output));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(output, "0 0");

    // A registered request afterwards is the first and only one the helper saw.
    ASSERT_EQ(RegisterReportMessages(), 1);
    EXPECT_EQ(RequestDeviceReports(notify), (LRESULT)(PROBE_REPLY_BASE | REPORT_REQUEST_START));
    std::vector<std::pair<WPARAM, LPARAM>> seen = RequestsSeen(notify);
    ASSERT_EQ(seen.size(), 1u);
    // The lParam identifies the request as the one this process made for its own window.
    EXPECT_EQ(seen[0].second, (LPARAM)notify);
    DestroyWindow(notify);
}

} // namespace
