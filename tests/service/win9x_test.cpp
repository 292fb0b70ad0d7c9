// The 9x family's paths: Wine reports Windows 98 to the engine's program (a
// per-program version setting of the prefix), so "-install" writes the
// RunServices value and starts the engine, "-remove" deletes the value and
// quits the engine, and "-run" runs the engine in its own process.
#include <gtest/gtest.h>
#include <windows.h>

#include "ktestsupport.h"
#include "service_fixture.h"

namespace {

// Bounds one run of a command. A command still running after this gives NO_EXIT_CODE from
// RunToEnd, so a hang shows up as a wrong exit code.
const DWORD kCommandMs = 60000;
const DWORD kWindowMs = 20000;
const char kEngineWindow[] = "VLQ Kestrin Engine";
const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const char kRunServicesValue[] = "VLQ Kestrin Engine";

// Gives the part after the last backslash, so "C:\bin\a.exe" becomes "a.exe". Without a backslash,
// npos + 1 wraps to 0 and the whole path is returned.
std::string ImageName(const std::string& path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

class Win9x : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs after the constructors, so a derived fixture that replaced engine_ gets the
        // version setting for its own program.
        ASSERT_TRUE(ReportWindows98To(ImageName(engine_)));
    }
    // Every engine the test made run ends with the test.
    void TearDown() override
    {
        // Searches afresh each round, because ending one process can uncover the window of
        // another. The bound of four keeps a window that stays from holding up the teardown
        // forever.
        for (int i = 0; i < 4; ++i) {
            HWND window = FindWindowA(kEngineWindow, kEngineWindow);
            if (!window)
                break;
            ChildProcess engine;
            if (engine.Adopt(WindowProcessId(window)))
                engine.End();
        }
    }

    // Both outputs may be null. When data is given it is overwritten even if the value was not
    // found, so the return value has to be looked at first.
    bool ValueThere(std::string* data = nullptr, DWORD* type = nullptr)
    {
        std::string text;
        bool there = ReadRegistryText(HKEY_LOCAL_MACHINE, kRunServicesKey, kRunServicesValue, &text, type);
        if (data)
            *data = text;
        return there;
    }

    std::string engine_ = ShippedEnginePath();
};

}  // namespace

TEST_F(Win9x, install_writes_the_run_services_value_and_starts_the_engine)
{
    ASSERT_EQ(RunToEnd(engine_, "-install", kCommandMs), 0u);

    std::string data;
    DWORD type = 0;
    ASSERT_TRUE(ValueThere(&data, &type));
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // Stored with its terminator.
    EXPECT_EQ(data, "\"" + engine_ + "\" -run" + std::string(1, '\0'));
    // RunToEnd waits for the "-install" process alone. The engine it starts is a process of its
    // own and needs time to create its window.
    HWND window = WaitForWindow(kEngineWindow, kWindowMs);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(SamePath(ProcessImagePath(WindowProcessId(window)), engine_));
    // No service on this family.
    EXPECT_FALSE(ServiceExists(ResourceString(engine_, 175)));
}

TEST_F(Win9x, remove_deletes_the_value_and_quits_the_engine_after_the_helper)
{
    ASSERT_EQ(RunToEnd(engine_, "-install", kCommandMs), 0u);
    HWND window = WaitForWindow(kEngineWindow, kWindowMs);
    ASSERT_NE(window, nullptr);
    ChildProcess engine;
    // Adopted before the removal: afterwards the window is gone and no longer leads to the
    // process, whose exit code is needed below.
    ASSERT_TRUE(engine.Adopt(WindowProcessId(window)));
    ktest::StandInHelper helper;
    ASSERT_TRUE(helper.Start());

    EXPECT_EQ(RunToEnd(engine_, "-remove", kCommandMs), 0u);

    EXPECT_FALSE(ValueThere());
    // Checked without waiting, so "-remove" may not return before the window is gone. The process
    // itself may take longer, hence the timed wait that follows.
    EXPECT_FALSE(IsWindow(window));
    ASSERT_TRUE(engine.Wait(kWindowMs));
    EXPECT_EQ(engine.ExitCode(), 0u);
    // Told to quit by a post.
    EXPECT_TRUE(helper.Process().WaitForExit(kWindowMs));
    EXPECT_EQ(helper.Received().Count(WM_QUIT), 1u);
}

TEST_F(Win9x, remove_without_the_value_returns_1)
{
    // A value left in the registry would lead "-remove" to another exit code, so its absence is
    // checked first.
    ASSERT_FALSE(ValueThere());
    EXPECT_EQ(RunToEnd(engine_, "-remove", kCommandMs), 1u);
}

TEST_F(Win9x, remove_without_a_running_engine_deletes_the_value_and_returns_2)
{
    ASSERT_TRUE(WriteRegistryText(HKEY_LOCAL_MACHINE, kRunServicesKey, kRunServicesValue, "\"x\" -run"));
    EXPECT_EQ(RunToEnd(engine_, "-remove", kCommandMs), 2u);
    EXPECT_FALSE(ValueThere());
}

// A window of the engine's class and title that answers the sent WM_QUIT but
// does not go: after about 5 s the removal gives up with 2.
TEST_F(Win9x, remove_gives_up_on_an_engine_window_that_stays_with_2)
{
    ASSERT_TRUE(WriteRegistryText(HKEY_LOCAL_MACHINE, kRunServicesKey, kRunServicesValue, "\"x\" -run"));
    // The window has its own thread and can answer the sent message while the test's thread is
    // blocked in RunToEnd.
    StandInWindow stays(kEngineWindow);
    ASSERT_TRUE(stays.Ready());

    DWORD started = GetTickCount();
    EXPECT_EQ(RunToEnd(engine_, "-remove", kCommandMs), 2u);
    // Unsigned subtraction gives the right span even when the tick count wraps to 0 between the
    // two readings.
    DWORD elapsed = GetTickCount() - started;
    EXPECT_GE(elapsed, 4500u);
    EXPECT_EQ(stays.SentQuitCount(), 1);
    EXPECT_TRUE(IsWindow(stays.Window()));
    // The value goes even though the engine stays: exit code 2 reports only that the quitting
    // failed.
    EXPECT_FALSE(ValueThere());
}

TEST_F(Win9x, run_runs_the_engine_in_its_own_process_until_a_sent_quit)
{
    ChildProcess engine;
    ASSERT_TRUE(engine.Start(engine_, "-run"));
    HWND window = WaitForWindow(kEngineWindow, kWindowMs);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowProcessId(window), engine.Id());
    // Preset to 1, so that the 0 expected below must come from the window's answer.
    DWORD_PTR reply = 1;
    ASSERT_NE(SendMessageTimeoutA(window, WM_QUIT, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply), 0);
    EXPECT_EQ(reply, 0u);
    ASSERT_TRUE(engine.Wait(kWindowMs));
    EXPECT_EQ(engine.ExitCode(), 0u);
}

// What the 9x "-install" starts, and the failures of both commands, made by
// the recorder.
class Win9xRecorded : public Win9x {
protected:
    // The base class sets engine_ to the shipped engine first. This replaces it before SetUp and
    // every use in the tests.
    Win9xRecorded() { engine_ = RecorderPath(); }
};

TEST_F(Win9xRecorded, install_starts_the_command_line_plainly)
{
    ASSERT_EQ(RunToEnd(engine_, "-install", kCommandMs), 0u);
    std::vector<RecordedCall> set = RecordedCallsNamed("RegSetValueExA");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].Get("type"), "1");
    const std::string line = "\"" + engine_ + "\" -run";
    // The stored size counts the terminating zero, hence one more than the length of the line.
    EXPECT_EQ(set[0].Get("size"), std::to_string(line.size() + 1));
    std::vector<RecordedCall> started = RecordedCallsNamed("CreateProcessA");
    ASSERT_EQ(started.size(), 1u);
    // With no application name, Windows takes the program from the line itself, which is why the
    // path in it is quoted.
    EXPECT_EQ(started[0].Get("application"), "(null)");
    EXPECT_EQ(started[0].Get("line"), LoggedText(line));
    EXPECT_EQ(started[0].Get("inherit"), "0");
    EXPECT_EQ(started[0].Get("flags"), "0x20");   // NORMAL_PRIORITY_CLASS
    EXPECT_EQ(started[0].Get("env"), "0");
    EXPECT_EQ(started[0].Get("folder"), "(null)");
    EXPECT_TRUE(RecordedCallsNamed("OpenSCManagerA").empty());
    // Waiting for the window lets TearDown find the engine. Without it the engine could come up
    // after the teardown had searched.
    ASSERT_NE(WaitForWindow(kEngineWindow, kWindowMs), nullptr);
}

struct Win9xFailure {
    const char* label;
    const char* command;
    const char* faults;
    bool valueBefore;
    DWORD exitCode;
    bool valueAfter;
};

// Found by gtest through the argument's namespace; a failing case then prints its label instead of
// the bytes of the struct.
void PrintTo(const Win9xFailure& value, std::ostream* out) { *out << value.label; }


class Win9xFailures : public Win9xRecorded, public ::testing::WithParamInterface<Win9xFailure> {};

TEST_P(Win9xFailures, end_with_the_exit_code_of_the_failure)
{
    const Win9xFailure& failure = GetParam();
    if (failure.valueBefore) {
        ASSERT_TRUE(WriteRegistryText(HKEY_LOCAL_MACHINE, kRunServicesKey, kRunServicesValue, "\"x\" -run"));
    }
    ASSERT_TRUE(SetRecorderFaults(failure.faults));
    // When GetModuleFileNameA is made to fail, the engine cannot work out its own folder and looks
    // for the library here. The other rows get the copy too, which spares a special case.
    ASSERT_TRUE(PlaceResourceLibraryInCommonFolder(engine_));

    EXPECT_EQ(RunToEnd(engine_, failure.command, kCommandMs), failure.exitCode);
    EXPECT_EQ(ValueThere(), failure.valueAfter);
}

// A failed registry step gives 1, a failed start 2 and an unreadable program path 5. A failed
// start leaves the new value in place, and a failed removal leaves the old one. The labels become
// parts of test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Win9x, Win9xFailures,
    ::testing::Values(
        Win9xFailure{ "install_key_not_opened", "-install", "RegCreateKeyExA", false, 1, false },
        Win9xFailure{ "install_value_not_written", "-install", "RegSetValueExA", false, 1, false },
        Win9xFailure{ "install_engine_not_started", "-install", "CreateProcessA", false, 2, true },
        Win9xFailure{ "install_program_path_unreadable", "-install", "GetModuleFileNameA", false, 5, false },
        Win9xFailure{ "remove_key_not_opened", "-remove", "RegOpenKeyExA", true, 1, true },
        Win9xFailure{ "remove_value_not_deleted", "-remove", "RegDeleteValueA", true, 1, true }),
    [](const ::testing::TestParamInfo<Win9xFailure>& info) { return std::string(info.param.label); });
