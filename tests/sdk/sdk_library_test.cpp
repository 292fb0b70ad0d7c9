// The SDK client library in this process, against a window that stands in
// for the helper (class and title "VLQ Kestrin Helper", on a thread of its
// own) and records what the client sends or posts to it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "helper_test_support.h"
#include "kestrin_sdk.h"
#include "messages.h"

using namespace helper_test;

namespace {

struct HelperCall {
    bool     registration;   // Register, else Unregister
    bool     sent;           // sent, else posted
    // The unit is in the high half and the type in the low half, with the top bit marking a global
    // registration: 0x80020003 is type 3, unit 2, global.
    uint32_t key;
    HWND     window;
};

// A stand-in helper window that answers every registration with `reply`.
class FakeHelper {
public:
    // Returns once the helper thread has created its window and tied it to this object, so a test
    // can call the library on its very next line.
    explicit FakeHelper(LRESULT reply = SDK_OK) : reply_(reply)
    {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Started in the body, not the initializer list, because thread_ is declared before lock_
        // and calls_, which the thread uses. By now every member is constructed.
        thread_ = std::thread([this] { Run(); });
        WaitForSingleObject(ready_, 10000);
    }
    // The window is closed by a posted message because only the thread that created a window may
    // destroy it. The join comes before any member goes, since Proc uses lock_ and calls_ until
    // the loop ends.
    ~FakeHelper()
    {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
        CloseHandle(ready_);
    }
    // Applies to messages handled from now on. The test thread writes the value while the helper
    // thread may read it, hence the atomic.
    void SetReply(LRESULT reply) { reply_ = reply; }
    // Returns a copy taken under the lock, so a test can index it while the helper thread goes on
    // appending.
    std::vector<HelperCall> Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // Lets a test count from zero after its setup calls. A posted message still waiting in the
    // helper's queue is not removed and is recorded later.
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
    }
    // Waits until n calls have arrived (posted ones come later).
    bool WaitCalls(size_t n)
    {
        // The test is "at least n", so it can't show that nothing more follows. A test that needs
        // an exact count pumps a little longer and then checks the size.
        return WaitUntil([&] { return Calls().size() >= n; }, 5000);
    }

private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        // Null for the messages that arrive while the window is being created, because Run stores
        // the pointer only after CreateWindowExW returns. Those messages fall through to
        // DefWindowProcW.
        FakeHelper* self = (FakeHelper*)GetWindowLongPtrW(w, GWLP_USERDATA);
        if (self && (msg == SdkRegisterMsg() || msg == SdkUnregisterMsg())) {
            std::lock_guard<std::mutex> hold(self->lock_);
            // InSendMessage is true only for a message sent from another thread, so telling sent
            // from posted depends on this window having a thread of its own.
            self->calls_.push_back({ msg == SdkRegisterMsg(), InSendMessage() != FALSE, (uint32_t)wParam,
                                     (HWND)lParam });
            // The sender receives this value only if the message was sent; for a posted message
            // Windows discards it.
            return self->reply_;
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(w);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    // The body of the helper thread. The window has to be created here, because its messages go to
    // the queue of the thread that created it.
    void Run()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VLQ Kestrin Helper";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"VLQ Kestrin Helper", 0, 0, 0, 1, 1, nullptr,
                                  nullptr, wc.hInstance, nullptr);
        // Must come before SetEvent: a registration arriving without this pointer would go
        // unrecorded and get the default reply.
        SetWindowLongPtrW(window_, GWLP_USERDATA, (LONG_PTR)this);
        SetEvent(ready_);
        MSG msg;
        // The comparison with 0 ends the loop both on WM_QUIT, which gives 0, and on an error,
        // which gives -1.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        // The window is already destroyed here, as unregistering a class requires. This frees the
        // name so that the next FakeHelper in the process can register it with its own settings.
        UnregisterClassW(L"VLQ Kestrin Helper", GetModuleHandleW(nullptr));
    }

    std::atomic<LRESULT> reply_;
    HANDLE ready_ = nullptr;
    // Written by the helper thread before it signals ready_, and read by the destructor.
    HWND window_ = nullptr;
    std::thread thread_;
    // Guards calls_, which the helper thread appends to and the test thread copies and clears.
    std::mutex lock_;
    std::vector<HelperCall> calls_;
};

// A plain window of this thread to register.
struct ClientWindow {
    HWND window;
    ClientWindow()
    {
        // A static initializer runs once per process, so the class is registered by the first
        // ClientWindow and shared by later ones. It is never unregistered.
        static ATOM atom = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KestrinTestClientWindow";
            return RegisterClassW(&wc);
        }();
        (void)atom;
        window = CreateWindowExW(0, L"KestrinTestClientWindow", L"client", 0, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~ClientWindow() { DestroyWindow(window); }
};

// Looks up the library's own callback window by class and title. Null means there is none, which
// is how the tests follow its creation and removal.
HWND ReceiverWindow()
{
    return FindWindowW(L"VelmoraKestrinEventsReceiverWindowClass", L"VelmoraKestrinEventsReceiverWindow");
}

// SdkKey(2, 1) is 0x00010002. The cast comes before the shift because a uint16_t would be promoted
// to signed int, which a unit with its top bit set would overflow.
uint32_t SdkKey(uint16_t type, uint16_t unit) { return ((uint32_t)unit << 16) | type; }

struct CallbackCall {
    int32_t  event;
    int32_t  status;
    uint16_t nType;
    uint16_t nDeviceNumber;
    DWORD    thread;
};
// Not locked, because the callbacks are expected on the test's own thread while it pumps messages.
// The lists outlive a test, so tests that check their contents clear them first.
std::vector<CallbackCall> CallbackCalls;
std::vector<CallbackCall> OtherCalls;

void KESTRIN_SDK_CALL RecordEvent(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber)
{
    CallbackCalls.push_back({ event, status, nType, nDeviceNumber, GetCurrentThreadId() });
}

// A second function with a list of its own, so that a test can tell which of two callbacks was
// called for a pair.
void KESTRIN_SDK_CALL RecordOther(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber)
{
    OtherCalls.push_back({ event, status, nType, nDeviceNumber, GetCurrentThreadId() });
}

// Sends a notification from another thread, as the engine's reader does,
// while this thread dispatches; the reply.
LRESULT NotifyFromAnotherThread(HWND window, uint32_t sdkKey, LPARAM code)
{
    // The sender blocks in SendMessageW until this thread dispatches the message, so this thread
    // has to pump before it joins; joining at once would leave each waiting for the other.
    std::atomic<bool> done(false);
    LRESULT reply = 0;
    std::thread sender([&] {
        reply = SendMessageW(window, Kestrin_Notification_Msg(), sdkKey, code);
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 5000);
    // Besides ending the thread, the join makes its write to reply visible here.
    sender.join();
    return reply;
}

}  // namespace

TEST(SdkDecode, splits_a_notification_into_the_record_and_leaves_bytes_1_to_3_alone)
{
    KestrinEvent e;
    // A fill pattern other than zero shows whether the decoder writes to the bytes it should leave
    // alone.
    memset(&e, 0xAB, sizeof(e));
    // The code comes before the key. 0x79 is 121 = 60 * 2 + 1, so the low bit gives status 1 and
    // the rest event 60. The key 0x00010002 splits into unit 1 and type 2.
    EXPECT_EQ(Kestrin_Decode_Msg(&e, 0x79, 0x00010002), 0);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.event, 60u);
    EXPECT_EQ(e.nType, 2);
    EXPECT_EQ(e.nDeviceNumber, 1);
    EXPECT_EQ(e.unused[0], 0xAB);
    EXPECT_EQ(e.unused[1], 0xAB);
    EXPECT_EQ(e.unused[2], 0xAB);

    // The shift is logical.
    Kestrin_Decode_Msg(&e, (LPARAM)0x80000000, 0x00020003);
    EXPECT_EQ(e.status, 0);
    // 0x80000000 shifted right by one. A 32-bit arithmetic shift would copy the sign bit and give
    // 0xC0000000.
    EXPECT_EQ(e.event, 0x40000000u);
    EXPECT_EQ(e.nType, 3);
    EXPECT_EQ(e.nDeviceNumber, 2);
}

TEST(SdkDecode, the_notification_message_is_the_registered_name)
{
    // Windows gives the same id for the same string throughout a session, so registering the name
    // again here yields a value to compare. The check against 0 rules out that both registrations
    // failed alike.
    EXPECT_EQ(Kestrin_Notification_Msg(), RegisterWindowMessageW(L"VLQ.Kestrin.SDK.Notification"));
    EXPECT_NE(Kestrin_Notification_Msg(), 0u);
}

// ---- bad arguments ----

struct BadArgumentCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* label;
    // A plain function pointer, which a lambda converts to only if it captures nothing. That is
    // why the cases reach their window through the global Client.
    int (*call)();
};

// Points to the window local to the running case. The test body sets it just before the call, and
// it must not be used after that body ends.
ClientWindow* Client;

class SdkBadArguments : public ::testing::TestWithParam<BadArgumentCase> {};

// A helper is running, so SDK_BAD_ARGUMENT can't be mistaken for the result of a missing one. The
// last check shows that a refused callback leaves no receiver window behind.
TEST_P(SdkBadArguments, give_sdk_bad_argument_and_send_nothing)
{
    FakeHelper helper;
    ClientWindow window;
    Client = &window;
    EXPECT_EQ(GetParam().call(), SDK_BAD_ARGUMENT);
    EXPECT_TRUE(helper.Calls().empty());
    EXPECT_EQ(ReceiverWindow(), nullptr);
}

// The cases step just outside types 1 to 3 and units 1 and 2. 0x8001 is unit 1 with the global
// flag already set, which a caller may not pass. The case without a receiver uses a valid pair and
// is refused because no callback was registered.
INSTANTIATE_TEST_SUITE_P(Table, SdkBadArguments, ::testing::Values(
    BadArgumentCase{"register_no_window", [] { return Kestrin_Register_Window(nullptr, 2, 1); }},
    BadArgumentCase{"register_unit_0", [] { return Kestrin_Register_Window(Client->window, 2, 0); }},
    BadArgumentCase{"register_unit_3", [] { return Kestrin_Register_Window(Client->window, 2, 3); }},
    BadArgumentCase{"register_type_0", [] { return Kestrin_Register_Window(Client->window, 0, 1); }},
    BadArgumentCase{"register_type_4", [] { return Kestrin_Register_Window(Client->window, 4, 1); }},
    BadArgumentCase{"register_global_type_4", [] { return Kestrin_Register_Window_Global(Client->window, 4, 1); }},
    BadArgumentCase{"register_global_unit_flag", [] { return Kestrin_Register_Window_Global(Client->window, 2, 0x8001); }},
    BadArgumentCase{"unregister_no_window", [] { return Kestrin_Unregister_Window(nullptr, 2, 1); }},
    BadArgumentCase{"unregister_unit_3", [] { return Kestrin_Unregister_Window(Client->window, 1, 3); }},
    BadArgumentCase{"callback_none", [] { return Kestrin_Register_Callback(nullptr, 2, 1); }},
    BadArgumentCase{"callback_type_4", [] { return Kestrin_Register_Callback(RecordEvent, 4, 2); }},
    BadArgumentCase{"callback_global_unit_0", [] { return Kestrin_Register_Callback_Global(RecordEvent, 1, 0); }},
    BadArgumentCase{"unregister_callback_type_0", [] { return Kestrin_Unregister_Callback(0, 1); }},
    BadArgumentCase{"unregister_callback_without_receiver", [] { return Kestrin_Unregister_Callback(2, 1); }},
    BadArgumentCase{"raw_register_type_5", [] { return Kestrin_Helper_Register(Client->window, 5, 1); }},
    BadArgumentCase{"raw_posted_no_window", [] { return Kestrin_Helper_Unregister_Posted(nullptr, 1, 1); }}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) { return std::string(info.param.label); });

// ---- no helper ----

TEST(SdkNoHelper, every_registration_and_unregistration_gives_sdk_no_helper)
{
    // A helper running on the machine would answer the calls below and change every result, so the
    // test stops here if it finds one.
    ASSERT_EQ(FindHelperWindowW(), nullptr);
    ClientWindow window;
    EXPECT_EQ(Kestrin_Register_Window(window.window, 2, 1), SDK_NO_HELPER);
    EXPECT_EQ(Kestrin_Register_Window_Global(window.window, 2, 1), SDK_NO_HELPER);
    EXPECT_EQ(Kestrin_Unregister_Window(window.window, 2, 1), SDK_NO_HELPER);
    EXPECT_EQ(Kestrin_Helper_Unregister_Posted(window.window, 2, 1), SDK_NO_HELPER);
    // The receiver window is made all the same.
    EXPECT_EQ(Kestrin_Register_Callback(RecordEvent, 3, 2), SDK_NO_HELPER);
    EXPECT_NE(ReceiverWindow(), nullptr);
    EXPECT_EQ(Kestrin_Register_Callback_Global(RecordEvent, 3, 1), SDK_NO_HELPER);
    // The receiver still exists at this point, so the call gets as far as looking for the helper.
    // Without a receiver the same function gives SDK_BAD_ARGUMENT.
    EXPECT_EQ(Kestrin_Unregister_Callback(3, 2), SDK_NO_HELPER);
    // No callback registration succeeded: the count is 0 and the receiver goes.
    EXPECT_EQ(ReceiverWindow(), nullptr);
}

// ---- the raw exchange ----

TEST(SdkHelperExchange, sends_the_sdk_device_key_and_the_window_and_passes_the_reply_through)
{
    FakeHelper helper;
    ClientWindow window;
    EXPECT_EQ(Kestrin_Helper_Register(window.window, 2, 1), SDK_OK);
    EXPECT_EQ(Kestrin_Helper_Register_Global(window.window, 3, 2), SDK_OK);
    EXPECT_EQ(Kestrin_Helper_Unregister(window.window, 1, 2), SDK_OK);
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].registration && calls[0].sent);
    EXPECT_EQ(calls[0].key, 0x00010002u);
    EXPECT_EQ(calls[0].window, window.window);
    EXPECT_TRUE(calls[1].registration);
    EXPECT_EQ(calls[1].key, 0x80020003u);   // the global flag in the unit half
    EXPECT_FALSE(calls[2].registration);
    EXPECT_EQ(calls[2].key, 0x00020001u);

    // The reply is changed between calls to show that the result is the helper's own answer and
    // not a fixed success value.
    for (LRESULT reply : { (LRESULT)SDK_FAILED, (LRESULT)SDK_NOT_REGISTERED, (LRESULT)SDK_OK }) {
        helper.SetReply(reply);
        EXPECT_EQ(Kestrin_Helper_Register(window.window, 2, 2), reply);
        EXPECT_EQ(Kestrin_Helper_Unregister(window.window, 2, 2), reply);
    }
}

TEST(SdkHelperExchange, the_posted_unregistration_is_posted_and_answers_whether_the_post_worked)
{
    // The helper is set to answer SDK_FAILED so that the result 1 below can only come from the
    // post itself.
    FakeHelper helper(SDK_FAILED);
    ClientWindow window;
    EXPECT_EQ(Kestrin_Helper_Unregister_Posted(window.window, 1, 2), 1);
    // A post returns before the helper thread has handled it, so the call may not be recorded yet.
    ASSERT_TRUE(helper.WaitCalls(1));
    HelperCall call = helper.Calls()[0];
    EXPECT_FALSE(call.registration);
    EXPECT_FALSE(call.sent);
    EXPECT_EQ(call.key, 0x00020001u);
    EXPECT_EQ(call.window, window.window);
}

// ---- window registrations ----

TEST(SdkWindowRegistration, a_second_window_for_a_pair_takes_the_first_ones_place)
{
    FakeHelper helper;
    ClientWindow a, b;
    EXPECT_EQ(Kestrin_Register_Window(a.window, 2, 1), SDK_OK);
    EXPECT_EQ(Kestrin_Register_Window(b.window, 2, 1), SDK_OK);
    std::vector<HelperCall> calls = helper.Calls();
    // An assertion, not an expectation, because the lines below index the list.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].registration);
    EXPECT_EQ(calls[0].window, a.window);
    EXPECT_FALSE(calls[1].registration);      // A is taken back first
    EXPECT_EQ(calls[1].window, a.window);
    EXPECT_EQ(calls[1].key, 0x00010002u);
    EXPECT_TRUE(calls[2].registration);
    EXPECT_EQ(calls[2].window, b.window);
}

TEST(SdkWindowRegistration, a_refused_registration_leaves_the_pair_unregistered)
{
    FakeHelper helper;
    ClientWindow a, b;
    EXPECT_EQ(Kestrin_Register_Window(a.window, 3, 2), SDK_OK);
    helper.SetReply(SDK_FAILED);
    // The helper now refuses everything, including the taking back of A, and the library still has
    // to forget A.
    EXPECT_EQ(Kestrin_Register_Window(b.window, 3, 2), SDK_FAILED);
    helper.SetReply(SDK_OK);
    helper.Clear();
    // Nothing is left to take back for that pair when the library leaves.
    Kestrin_Unregister_All();
    // An unregistration posted by mistake would arrive late, so it gets time to show up before the
    // list is checked for being empty.
    PumpFor(200);
    EXPECT_TRUE(helper.Calls().empty());
}

TEST(SdkWindowRegistration, pairs_of_the_second_unit_unregister_like_every_other)
{
    FakeHelper helper;
    ClientWindow window;
    // Each round records a registration and then its unregistration, so the unregistrations are
    // calls 1 and 3.
    for (uint16_t type : { 1, 3 }) {
        EXPECT_EQ(Kestrin_Register_Window(window.window, type, 2), SDK_OK);
        EXPECT_EQ(Kestrin_Unregister_Window(window.window, type, 2), SDK_OK);
    }
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].key, SdkKey(1, 2));
    EXPECT_FALSE(calls[1].registration);
    EXPECT_EQ(calls[3].key, SdkKey(3, 2));
    EXPECT_FALSE(calls[3].registration);
}

// ---- callbacks and the receiver window ----

TEST(SdkCallbacks, a_callback_runs_on_the_registering_thread_and_the_reply_is_handled)
{
    FakeHelper helper;
    CallbackCalls.clear();
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 2, 1), SDK_OK);
    HWND receiver = ReceiverWindow();
    ASSERT_NE(receiver, nullptr);
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, receiver);   // the receiver is what the helper knows

    // The code is event * 2 + status: (60 << 1) | 1 is 121, event 60 with status 1. The next line
    // sends 120, the same event with status 0.
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(2, 1), (60 << 1) | 1), KESTRIN_NOTIFY_HANDLED);
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(2, 1), 60 << 1), KESTRIN_NOTIFY_HANDLED);
    ASSERT_EQ(CallbackCalls.size(), 2u);
    EXPECT_EQ(CallbackCalls[0].event, 60);
    EXPECT_EQ(CallbackCalls[0].status, 1);
    EXPECT_EQ(CallbackCalls[0].nType, 2);
    EXPECT_EQ(CallbackCalls[0].nDeviceNumber, 1);
    // A message sent across threads runs on the thread that owns the window, which is the one that
    // registered the callback.
    EXPECT_EQ(CallbackCalls[0].thread, GetCurrentThreadId());
    EXPECT_EQ(CallbackCalls[1].status, 0);

    // Pairs without a callback, and types the client does not know.
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(2, 2), 3), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(4, 1), 3), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(0, 1), 3), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_EQ(CallbackCalls.size(), 2u);

    EXPECT_EQ(Kestrin_Unregister_Callback(2, 1), SDK_OK);
    EXPECT_EQ(ReceiverWindow(), nullptr);   // the last callback went
}

TEST(SdkCallbacks, the_newest_callback_of_a_pair_is_the_one_called)
{
    FakeHelper helper;
    CallbackCalls.clear();
    OtherCalls.clear();
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 1, 1), SDK_OK);
    ASSERT_EQ(Kestrin_Register_Callback_Global(RecordOther, 1, 1), SDK_OK);
    std::vector<HelperCall> calls = helper.Calls();
    // The first registration, its removal, and the global registration that replaces it.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[1].registration);         // the receiver is taken back for the pair
    EXPECT_EQ(calls[2].key, 0x80010001u);         // and registered globally
    // The notification's key has no global flag, although the registration had one. Code 5 is
    // event 2 with status 1.
    EXPECT_EQ(NotifyFromAnotherThread(ReceiverWindow(), SdkKey(1, 1), 5), KESTRIN_NOTIFY_HANDLED);
    EXPECT_TRUE(CallbackCalls.empty());
    ASSERT_EQ(OtherCalls.size(), 1u);
    EXPECT_EQ(OtherCalls[0].event, 2);
}

TEST(SdkCallbacks, registered_twice_and_unregistered_once_the_receiver_stays)
{
    FakeHelper helper;
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 3, 1), SDK_OK);
    // The receiver's count rises for each successful registration, not for each pair, so it is now
    // 2 for a single pair.
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 3, 1), SDK_OK);
    HWND receiver = ReceiverWindow();
    helper.Clear();
    EXPECT_EQ(Kestrin_Unregister_Callback(3, 1), SDK_OK);
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].registration);
    EXPECT_EQ(calls[0].window, receiver);
    EXPECT_EQ(ReceiverWindow(), receiver);
    // The pair has no callback any more.
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(3, 1), 7), KESTRIN_NOTIFY_NO_HANDLER);
    // The second unregistration brings the count to 0.
    EXPECT_EQ(Kestrin_Unregister_Callback(3, 1), SDK_OK);
    // The second unregistration succeeded though the pair had no callback left, and took the count
    // from 1 to 0.
    EXPECT_EQ(ReceiverWindow(), nullptr);
}

TEST(SdkCallbacks, a_window_registered_over_a_callback_takes_the_receivers_place)
{
    FakeHelper helper;
    ClientWindow window;
    CallbackCalls.clear();
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 2, 2), SDK_OK);
    HWND receiver = ReceiverWindow();
    helper.Clear();
    ASSERT_EQ(Kestrin_Register_Window(window.window, 2, 2), SDK_OK);
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].registration);
    EXPECT_EQ(calls[0].window, receiver);
    EXPECT_EQ(calls[1].window, window.window);
    // The receiver window is still there, but the pair's callback was dropped when the window took
    // its place.
    EXPECT_EQ(NotifyFromAnotherThread(receiver, SdkKey(2, 2), 7), KESTRIN_NOTIFY_NO_HANDLER);
    EXPECT_TRUE(CallbackCalls.empty());
}

TEST(SdkUnload, every_recorded_registration_is_posted_away_and_the_receiver_goes)
{
    FakeHelper helper;
    ClientWindow window;
    ASSERT_EQ(Kestrin_Register_Callback(RecordEvent, 1, 2), SDK_OK);
    ASSERT_EQ(Kestrin_Register_Window(window.window, 3, 1), SDK_OK);
    HWND receiver = ReceiverWindow();
    helper.Clear();

    EXPECT_EQ(Kestrin_Unregister_All(), 0);
    EXPECT_EQ(ReceiverWindow(), nullptr);
    // Posts to one window from one thread arrive in the order they were made, so the list can be
    // checked by index below.
    ASSERT_TRUE(helper.WaitCalls(3));
    // WaitCalls returns as soon as three calls are in. The extra time lets a fourth arrive and
    // fail the exact count.
    PumpFor(200);
    std::vector<HelperCall> calls = helper.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // Slot order; the callback's slot names the receiver twice.
    EXPECT_EQ(calls[0].key, SdkKey(1, 2));
    EXPECT_EQ(calls[0].window, receiver);
    EXPECT_EQ(calls[1].key, SdkKey(1, 2));
    EXPECT_EQ(calls[1].window, receiver);
    EXPECT_EQ(calls[2].key, SdkKey(3, 1));
    EXPECT_EQ(calls[2].window, window.window);
    for (const HelperCall& c : calls) {
        EXPECT_FALSE(c.registration);
        // Posting means that leaving the library does not wait for the helper to answer.
        EXPECT_FALSE(c.sent);
    }
}
