// The fixture of the helper tests that watch selections: the helper beside
// the engine stand-in in a test folder, test programs to bring to the front,
// and the selections the stand-in received.
#ifndef KESTRIN_TESTS_HELPER_FIXTURE_H
#define KESTRIN_TESTS_HELPER_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <ostream>

#include "helper_test_support.h"
#include "kestrin_types.h"
#include "messages.h"
#include "engine_standin_protocol.h"

namespace helper_test {

const uint32_t kMax1 = 0x00020001;     // DeviceKey type 2 unit 1
const uint32_t kMax2 = 0x00020002;     // type 2 unit 2
const uint32_t kSprint1 = 0x00010001;  // type 1 unit 1
const uint32_t kMaxV2 = 0x00030001;    // type 3 unit 1

// One selection as the engine received it: a record index, PREF_NONE, or an
// SDK client window.
struct Selection {
    bool          sdk = false;
    unsigned long value = 0;
    bool operator==(const Selection& o) const { return sdk == o.sdk && value == o.value; }
};
// Per DeviceKey, in the order posted.
typedef std::map<uint32_t, std::vector<Selection>> Selections;

inline Selection Record(unsigned long index) { return Selection{ false, index }; }
inline Selection Client(HWND window) { return Selection{ true, (unsigned long)(ULONG_PTR)window }; }

inline std::ostream& operator<<(std::ostream& out, const Selection& s)
{
    return out << (s.sdk ? "sdk " : "record ") << s.value;
}

// The selections posted from event position `from` on, per device.
inline Selections SelectionsFrom(const std::vector<StandInEvent>& events, size_t from)
{
    Selections byDevice;
    for (size_t i = from; i < events.size(); i++) {
        const StandInEvent& e = events[i];
        if (e.name == "select")
            byDevice[(uint32_t)e.b].push_back(Record(e.a));
        else if (e.name == "sdk")
            byDevice[(uint32_t)e.b].push_back(Selection{ true, e.a });
    }
    return byDevice;
}

// Every selection reaches the engine twice in a row, and the last pair is the
// one that counts.
inline void ExpectSelectedTwice(const Selections& s, uint32_t device, const Selection& expected)
{
    auto it = s.find(device);
    ASSERT_NE(it, s.end()) << "device " << std::hex << device;
    const std::vector<Selection>& list = it->second;
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.size() % 2, 0u) << "device " << std::hex << device;
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        EXPECT_EQ(list[i], list[i + 1]) << "device " << std::hex << device;
    EXPECT_EQ(list.back(), expected) << "device " << std::hex << device;
}

class HelperFixture : public ::testing::Test {
protected:
    explicit HelperFixture(HelperSetup::Helper which = HelperSetup::SHIPPED) : setup(which) {}

    void StartAll(const char* plan = "devices=2:1,2:2,1:1,3:1")
    {
        setup.Plan({ plan });
        ASSERT_TRUE(alpha.Start(setup.folder, L"FrontAppAlpha.exe", L"alpha"));
        ASSERT_TRUE(bravo.Start(setup.folder, L"FrontAppBravo.exe", L"bravo"));
        ASSERT_NE(setup.StartHelper(), nullptr);
        ASSERT_TRUE(setup.log.WaitCount("heartbeat", 1, 15000)) << setup.log.Dump();
    }

    // Brings the program to the front and waits until the helper told the
    // engine and selected for every device; the selections made since.  When
    // the helper may take the program for the one in front already (it saw
    // it before the engine was up to hear of it), another program comes to
    // the front first.  The program is kept in front (FrontProgram::
    // KeepInFrontUntil) until the helper's notice of it is the last the
    // engine heard once both sides have handled everything: if the
    // foreground moved on by itself, after the notice too, it is brought back
    // and the helper must notice it again.
    Selections ToFront(FrontProgram& program, size_t devices)
    {
        if (LastFrontProcess() == 0 || LastFrontProcess() == program.process.Id()) {
            EXPECT_TRUE(NeutralToFront());
        }
        const size_t from = setup.log.Read().size();
        const DWORD pid = program.process.Id();
        const DWORD start = GetTickCount();
        const DWORD deadline = 15000;
        int broughtBack = 0;
        // A program taken away before this test saw it in front is brought
        // back below as one taken away later; one that never comes to the
        // front fails the wait.
        program.ToFront();
        for (;;) {
            DWORD spent = GetTickCount() - start;
            bool seen = program.KeepInFrontUntil([&] {
                return Notice(setup.log.Read(), from, pid, devices) != kNoNotice;
            }, spent < deadline ? deadline - spent : 0, &broughtBack);
            EXPECT_TRUE(seen) << (GetForegroundWindow() == program.window ? "" : "the program is not in front\n")
                              << setup.log.Dump();
            EXPECT_TRUE(Barrier());
            std::vector<StandInEvent> events = setup.log.Read();
            size_t notice = Notice(events, from, pid, devices);
            if (notice != kNoNotice || !seen || GetTickCount() - start >= deadline) {
                if (broughtBack > 0)
                    printf("%ls came to the front again %d time(s): the foreground had moved on by itself\n",
                           program.exeName.c_str(), broughtBack);
                if (notice == kNoNotice)
                    notice = LastConfigOf(events, from, pid);
                return SelectionsFrom(events, notice);
            }
        }
    }

    // The position of the engine's last notice of a change of the process
    // in front from event `from` on, when it names the process and every one
    // of `devices` devices got at least a pair of selections after it.  The
    // helper posts the notice before it selects.
    static const size_t kNoNotice = (size_t)-1;
    static size_t Notice(const std::vector<StandInEvent>& events, size_t from, DWORD pid, size_t devices)
    {
        size_t last = kNoNotice;
        for (size_t i = from; i < events.size(); i++)
            if (events[i].name == "config")
                last = i;
        if (last == kNoNotice || events[last].a != pid)
            return kNoNotice;
        Selections selections = SelectionsFrom(events, last);
        if (selections.size() < devices)
            return kNoNotice;
        for (auto& kv : selections)
            if (kv.second.size() < 2)
                return kNoNotice;
        return last;
    }

    // The last notice naming the process from `from` on, else `from`.
    static size_t LastConfigOf(const std::vector<StandInEvent>& events, size_t from, DWORD pid)
    {
        size_t found = from;
        for (size_t i = from; i < events.size(); i++)
            if (events[i].name == "config" && events[i].a == pid)
                found = i;
        return found;
    }

    // Each side has handled everything the other posted before now: the
    // report request goes through the helper to the stand-in, back to the
    // helper and on to the stand-in again, each hop after the earlier posts.
    bool Barrier()
    {
        auto echoes = [&] {
            size_t n = 0;
            for (const auto& e : setup.log.Named("report"))
                n += e.a == STANDIN_ECHO ? 1 : 0;
            return n;
        };
        size_t before = echoes();
        SendMessageW(setup.HelperWindow(), g_msgReportRequest, REPORT_REQUEST_STOP, 0);
        return WaitUntil([&] { return echoes() > before; }, 5000);
    }

    // A program without records of its own comes to the front, and the
    // engine hears of it.
    bool NeutralToFront()
    {
        if (neutral.window == nullptr && !neutral.Start(setup.folder, L"FrontAppNeutral.exe", L"neutral"))
            return false;
        if (LastFrontProcess() == neutral.process.Id())
            return true;
        if (!neutral.ToFront())
            return false;
        return neutral.KeepInFrontUntil([&] { return LastFrontProcess() == neutral.process.Id(); }, 8000);
    }

    // The process of the last change of the application in front that the
    // engine heard of; 0 when it heard of none.
    DWORD LastFrontProcess() const
    {
        std::vector<StandInEvent> configs = setup.log.Named("config");
        return configs.empty() ? 0 : configs.back().a;
    }

    HelperSetup setup;
    FrontProgram alpha, bravo, neutral;
};

}  // namespace helper_test

#endif
