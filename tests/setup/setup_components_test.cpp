// MaxSetup.exe against the other programs, across real processes: the OEM
// installation and removal with the shipped engine and helper and the
// prefix's service manager; stopping the helper, its engine and the
// configuration dialog (the shipped applet in Control Panel), and the
// stand-in windows that will not go; legacy
// products; the engine program's exit codes; the 9x family's engine window
// and RunServices value.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctype.h>

#include "applet_driver.h"
#include "ktestsupport.h"
#include "service_fixture.h"
#include "setup_fixture.h"

#include "../settings/settings_fixture.h"

using namespace setupfixture;

namespace {

// A window that has to appear gets at most this long, in milliseconds. Windows and processes that
// have to go away get the longer kGoneMs.
const DWORD kWindowMs = 20000;
const DWORD kGoneMs = 30000;
const char kHelperWindow[] = "VLQ Kestrin Helper";
const char kEngineWindow[] = "VLQ Kestrin Engine";
const char kDialogTitle[] = "Velmora Kestrin Device Configuration";
const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// Each wide character is cut to one char, which keeps plain ASCII text only. It serves for the
// resource strings that go on to the ANSI calls.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The name comes from the build's own resource library, so the tests look for the service under
// the string that library holds. It is empty when the library or the string cannot be loaded,
// which is why the installation test checks it first.
std::string EngineServiceName()
{
    return Narrow(ResourceText(175));
}

// The two values that -checkoldrunning deletes once everything has stopped. The ASSERT macros
// return from the function they stand in without a value, so this helper must stay void.
void SetStopValues()
{
    ASSERT_TRUE(WriteMachineDword(INSTALL_KEY, "OEMSetup", 1));
    ASSERT_TRUE(WriteMachineDword(INSTALL_KEY, "Hide Tray Icon", 1));
}

// A missing value reads as 0xFFFFFFFF from Dword(), so a deleted value fails the comparison just
// as a changed one does.
bool StopValuesKept()
{
    return ReadMachineValue(INSTALL_KEY, "OEMSetup").Dword() == 1
        && ReadMachineValue(INSTALL_KEY, "Hide Tray Icon").Dword() == 1;
}

bool NoEngineProcess()
{
    return ProcessesNamed("KestrinEngine.exe").empty();
}

// A stand-in window (SetupStandIn.exe --window) in a process of its own.
bool StartStandInWindow(ktest::ChildProcess& process, const char* className, const char* title,
                        const char* mode)
{
    // The quotes keep a title with blanks in one argument, and "-" stands for no class name. A
    // null class with the dialog title and "hang" gives: --window "-" "Velmora Kestrin Device
    // Configuration" hang.
    std::string arguments = std::string("--window \"") + (className ? className : "-") + "\" \"" + title + "\" " + mode;
    // Returning only once the window is up matters: a setup run started earlier could look for the
    // window, miss it and report success.
    return process.Start(ktest::TestToolPath("SetupStandIn.exe"), arguments)
        && ktest::WaitForWindow(className, title, kWindowMs, process.Id()) != nullptr;
}

// Every process the setup utility or a test left running ends with the test.
class SetupComponents : public ::testing::Test {
protected:
    // gtest calls this after a failed ASSERT too, so a test that stops half way does not leave a
    // helper or engine for the next one to find.
    void TearDown() override
    {
        // The helper goes first because it is the program that starts an engine. With the engine
        // ended first, a live helper could start another.
        EndProcessesNamed("KestrinHelper.exe");
        EndProcessesNamed("KestrinEngine.exe");
    }
};

}  // namespace

TEST_F(SetupComponents, oemsetup_installs_everything_and_oemsetupremove_leaves_nothing_behind)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_ENGINE | WITH_HELPER | WITH_SETTINGS);
    ASSERT_FALSE(folder.empty());
    const std::string service = EngineServiceName();
    ASSERT_FALSE(service.empty());
    // Set up before the run that creates the service, so that it is already in scope when one of
    // the later ASSERTs leaves the test.
    ServiceCleanup cleanup(service);

    ASSERT_EQ(RunSetup(folder, "-oemsetup", 120000), 0u);

    StoredValue run = ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM");
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.type, (DWORD)REG_SZ);
    // The stored command is quoted because the installation folder has a blank in its path.
    EXPECT_EQ(run.Text(), L"\"" + Wide(folder) + L"\\KestrinHelper.exe\"");
    EXPECT_EQ(ReadMachineValue(INSTALL_KEY, "Install Path").Text(), Wide(folder));
    EXPECT_EQ(ReadMachineValue(INSTALL_KEY, "OEMSetup").Dword(), 1u);

    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    // Only the number of records is compared here. FactoryRecordKeys counts the stamped records
    // found in the build's Settings folder, so the expected number follows the factory files.
    EXPECT_EQ(records.size(), FactoryRecordKeys().size());

    // The service as the engine's "-install" made it.
    ServiceConfig config = ReadServiceConfig(service);
    ASSERT_TRUE(config.found);
    EXPECT_EQ(config.binaryPath, "\"" + folder + "\\KestrinEngine.exe\" -run");
    EXPECT_EQ(config.start, (DWORD)SERVICE_AUTO_START);
    // The type is a set of bits, so the own-process flag is tested by itself and other flags may
    // be set beside it.
    EXPECT_TRUE(config.type & SERVICE_WIN32_OWN_PROCESS);

    HWND helper = ktest::WaitForWindow(kHelperWindow, kHelperWindow, kWindowMs);
    ASSERT_NE(helper, nullptr);
    // A window with the right title could belong to a helper from elsewhere. The image path of its
    // process shows that the installed copy was started.
    EXPECT_TRUE(SamePath(ProcessImagePath(WindowProcessId(helper)), folder + "\\KestrinHelper.exe"));

    // A kept copy of an unloadable file goes with the preference file.
    ASSERT_TRUE(WriteBytes(KeptPrefsFilePath(), Bytes(20, 'b')));

    ASSERT_EQ(RunSetup(folder, "-oemsetupremove", 120000), 0u);
    EXPECT_FALSE(ServiceExists(service));
    EXPECT_TRUE(ktest::WaitForNoWindow(kHelperWindow, kHelperWindow, kGoneMs));
    EXPECT_TRUE(ktest::WaitUntil(NoEngineProcess, kGoneMs, 100));
    // No wait here: the window wait above has already allowed the helper time to go, and by now
    // its process must have ended as well.
    EXPECT_TRUE(ProcessesNamed("KestrinHelper.exe").empty());
    EXPECT_FALSE(FileExists(PrefsFilePath()));
    EXPECT_FALSE(FileExists(KeptPrefsFilePath()));
    EXPECT_FALSE(ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found);
    // Removal sets OEMSetup to 0 and keeps the value, and Install Path stays too. This differs
    // from -checkoldrunning, which deletes OEMSetup.
    StoredValue oem = ReadMachineValue(INSTALL_KEY, "OEMSetup");
    EXPECT_TRUE(oem.found);
    EXPECT_EQ(oem.Dword(), 0u);
    EXPECT_EQ(ReadMachineValue(INSTALL_KEY, "Install Path").Text(), Wide(folder));

    // Nothing left to delete.
    EXPECT_EQ(RunSetup(folder, "-oemsetupremove", 120000), 1u);
}

TEST_F(SetupComponents, checkoldrunning_ends_the_helper_and_the_engine_it_runs_and_deletes_the_values)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_ENGINE | WITH_HELPER);
    ASSERT_FALSE(folder.empty());
    SetStopValues();
    ktest::ChildProcess helper;
    ASSERT_TRUE(helper.Start(folder + "\\KestrinHelper.exe", "", folder));
    ASSERT_NE(ktest::WaitForWindow(kHelperWindow, kHelperWindow, kWindowMs), nullptr);
    // The test starts the helper only, so an engine window can come from nowhere but the helper.
    // Waiting for it makes sure that there are two programs to stop.
    HWND engine = ktest::WaitForWindow(kEngineWindow, kEngineWindow, kWindowMs);
    ASSERT_NE(engine, nullptr) << "the helper starts its engine";

    ASSERT_EQ(RunSetup(folder, "-checkoldrunning"), 0u);
    DWORD code = 0;
    EXPECT_TRUE(helper.WaitForExit(kGoneMs, &code));
    EXPECT_TRUE(ktest::WaitUntil(NoEngineProcess, kGoneMs, 100));
    EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "OEMSetup").found);
    EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "Hide Tray Icon").found);
}

TEST_F(SetupComponents, checkoldrunning_closes_the_configuration_dialog_without_saving)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    SetStopValues();
    // The result is ignored because the folder may exist already. If it could not be made, the
    // checked write below fails.
    CreateDirectoryW(MakerDataFolder().c_str(), nullptr);
    // One record that the test makes itself, so the file has known content. The byte comparison at
    // the end would show a rewrite with any other content.
    const Bytes prefs = PrefsFileBytes({ settingsfixture::RecordBytes({ L"Mine", L"m.exe", 2, 0, {} }) });
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), prefs));
    // The shipped applet in Control Panel, as a user opens it.
    ktest::ChildProcess control;
    ASSERT_TRUE(applet_driver::StartControlPanel(control, applet_driver::ShippedApplet()));
    HWND dialog = applet_driver::WaitForDialog(control.Id());
    ASSERT_NE(dialog, nullptr);

    ASSERT_EQ(RunSetup(folder, "-checkoldrunning"), 0u);
    // Checked at once, without a wait: when MaxSetup returns 0 the dialog must already be
    // destroyed, not merely asked to close.
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(control.WaitForExit(kGoneMs)) << "Control Panel ends with its dialog";
    EXPECT_EQ(ReadBytes(PrefsFilePath()), prefs);
    EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "OEMSetup").found);
}

namespace {

struct StopCase {
    const char* className;   // null: a class of its own
    const char* title;
    const char* mode;
    DWORD exitCode;
    // Used in the messages and, through NameOf, as the test name, so it has to differ between the
    // cases of the suite.
    const char* says;
};

// Test names from the case: letters and digits of what it says.
std::string NameOf(const char* text)
{
    std::string name;
    // The cast is needed because isalnum is undefined for negative char values. "a helper that
    // quits" becomes "a_helper_that_quits", which fits the letters, digits and underscores gtest
    // accepts in a name.
    for (const char* p = text; *p; ++p)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

class SetupStopping : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(SetupStopping, a_window_that_does_not_go_fails_checkoldrunning_after_a_bounded_wait)
{
    const StopCase& c = GetParam();
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    SetStopValues();
    ktest::ChildProcess window;
    ASSERT_TRUE(StartStandInWindow(window, c.className, c.title, c.mode));

    // The time covers the whole run of MaxSetup, its start included. The unsigned subtraction
    // below stays right when the tick count wraps to 0 in between.
    DWORD start = GetTickCount();
    // The limit of 60 seconds lies well above the 30 allowed below. A run that never ends gives
    // NO_EXIT, which matches neither 0 nor 1, so giving up by itself and being timed out cannot be
    // confused.
    DWORD code = RunSetup(folder, "-checkoldrunning", 60000);
    DWORD took = GetTickCount() - start;
    printf("%s: exit %lu after %lu ms\n", c.says, code, took);
    EXPECT_EQ(code, c.exitCode) << c.says;
    if (c.exitCode == 1) {
        // The values may go only after the windows have gone, so a failed stop has to leave both
        // as they were.
        EXPECT_TRUE(StopValuesKept()) << c.says;
        EXPECT_GE(took, 5000u) << "waited for the window to go";
        // MaxSetup gives up on a window that does not go; it must not end the process by force.
        EXPECT_TRUE(window.Running());
    } else {
        EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "OEMSetup").found);
        EXPECT_TRUE(window.WaitForExit(kGoneMs));
    }
    EXPECT_LT(took, 30000u);
}

INSTANTIATE_TEST_SUITE_P(Windows, SetupStopping, ::testing::Values(
    StopCase{ kHelperWindow, kHelperWindow, "ignore", 1, "a helper that ignores WM_QUIT" },
    StopCase{ kHelperWindow, kHelperWindow, "hang", 1, "a helper that stops answering" },
    StopCase{ nullptr, kDialogTitle, "ignore", 1, "a configuration dialog that ignores WM_QUIT" },
    StopCase{ nullptr, kDialogTitle, "hang", 1, "a configuration dialog that stops answering" },
    StopCase{ kHelperWindow, kHelperWindow, "quit", 0, "a helper that quits" },
    StopCase{ nullptr, kDialogTitle, "quit", 0, "a configuration dialog that quits" }),
    [](const ::testing::TestParamInfo<StopCase>& info) { return NameOf(info.param.says); });

namespace {

// The title of a window that marks a legacy product, and the MaxSetup command line run while it is
// open.
struct LegacyCase {
    const char* title;
    const char* arguments;
};

class SetupLegacy : public ::testing::TestWithParam<LegacyCase> {};

struct BoxText {
    std::wstring text;
};

// Finds the text of a message box, which sits in a Static control. An icon is a Static as well but
// has no text, so the length test passes over it. TRUE keeps the enumeration going, and the last
// text found is the one kept.
BOOL CALLBACK CollectStatic(HWND child, LPARAM context)
{
    // The same 512 characters as in ResourceText, so a long message would be cut at the same place
    // on both sides of the comparison.
    WCHAR className[32] = L"", text[512] = L"";
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") == 0 && GetWindowTextW(child, text, 512) > 0)
        ((BoxText*)context)->text = text;
    return TRUE;
}

}  // namespace

TEST_P(SetupLegacy, a_legacy_window_shows_message_173_and_exits_1_with_nothing_changed)
{
    const LegacyCase& c = GetParam();
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_ENGINE | WITH_HELPER | WITH_SETTINGS);
    ASSERT_FALSE(folder.empty());
    // This value, the preference file and the service are put in place so that each of the three
    // command lines has something it would change if it went past the legacy check.
    ASSERT_TRUE(WriteMachineDword(INSTALL_KEY, "OEMSetup", 1));
    const Bytes prefs = PrefsFileBytes({ settingsfixture::RecordBytes({ L"Mine", L"m.exe", 2, 0, {} }) });
    CreateDirectoryW(MakerDataFolder().c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), prefs));
    const std::string service = EngineServiceName();
    ServiceCleanup cleanup(service);
    ASSERT_TRUE(CreateTestService(service, "\"" + ktest::TestToolPath("SetupStandIn.exe") + "\""));
    ktest::ChildProcess legacy;
    ASSERT_TRUE(StartStandInWindow(legacy, nullptr, c.title, "ignore"));

    ktest::ChildProcess setup;
    // Started directly and not through RunSetup, which waits for the end: the message box keeps
    // MaxSetup running until the test has clicked OK.
    ASSERT_TRUE(setup.Start(folder + "\\MaxSetup.exe", c.arguments, folder));
    const std::string caption = Narrow(ResourceText(174));
    HWND box = ktest::WaitForWindow(nullptr, caption.c_str(), kWindowMs, setup.Id());
    ASSERT_NE(box, nullptr) << "a message box captioned " << caption;
    BoxText shown;
    // EnumChildWindows returns only after the last callback, so the address of a local may be
    // passed.
    EnumChildWindows(box, CollectStatic, (LPARAM)&shown);
    EXPECT_EQ(shown.text, ResourceText(173));
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    // Posted, so the test does not wait inside the click while the other process closes its box.
    PostMessageW(ok, BM_CLICK, 0, 0);

    DWORD code = 0;
    ASSERT_TRUE(setup.WaitForExit(kGoneMs, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(ReadMachineValue(INSTALL_KEY, "OEMSetup").Dword(), 1u);
    // An -oemsetup that went ahead would have written Install Path and the Run value, so their
    // absence shows that it stopped before its first steps.
    EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "Install Path").found);
    EXPECT_FALSE(ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found);
    EXPECT_EQ(ReadBytes(PrefsFilePath()), prefs);
    EXPECT_TRUE(ServiceExists(service));
    // The engine's -install leaves an automatic service, so a start type still on demand shows
    // that the service was not set up anew.
    EXPECT_EQ(ReadServiceConfig(service).start, (DWORD)SERVICE_DEMAND_START);
    EXPECT_TRUE(legacy.Running());
    EXPECT_EQ(FindWindowA(kHelperWindow, kHelperWindow), nullptr);
}

// The titles cover a helper and an engine of each of three products. "-OEMSETUP" also checks that
// the option is recognised in capitals.
INSTANTIATE_TEST_SUITE_P(Titles, SetupLegacy, ::testing::Values(
    LegacyCase{ "KestrinMAX Helper", "-oemsetup" },
    LegacyCase{ "KestrinSprint Engine", "-oemsetupremove" },
    LegacyCase{ "VaultKestrin Helper", "-checkoldrunning" },
    LegacyCase{ "KestrinMAX Engine", "-OEMSETUP" },
    LegacyCase{ "KestrinSprint Helper", "-checkoldrunning" },
    LegacyCase{ "VaultKestrin Engine", "-oemsetupremove" }),
    [](const ::testing::TestParamInfo<LegacyCase>& info) {
        // The + 1 skips the dash. The first case becomes "KestrinMAX_Helper_oemsetup_0", and the
        // index keeps names apart even if two cases were to share title and arguments.
        return NameOf(info.param.title) + "_" + NameOf(info.param.arguments + 1) + "_" + std::to_string(info.index);
    });

namespace {

struct EngineCase {
    DWORD engineExit;
    DWORD setupExit;
};

class SetupEngineProgram : public ::testing::TestWithParam<EngineCase> {};

std::string StandInLog(const std::string& folder)
{
    Bytes b = ReadBytes(Wide(folder) + L"\\standin.log");
    return std::string(b.begin(), b.end());
}

bool WriteEngineExit(const std::string& folder, DWORD code)
{
    std::string text = std::to_string(code);
    return WriteBytes(Wide(folder) + L"\\standin-exit.txt", Bytes(text.begin(), text.end()));
}

}  // namespace

TEST_P(SetupEngineProgram, the_engines_remove_exiting_0_or_4_counts_as_success)
{
    const EngineCase& c = GetParam();
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_STANDIN_ENGINE);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(WriteEngineExit(folder, c.engineExit));
    CreateDirectoryW(MakerDataFolder().c_str(), nullptr);
    // A header without records is enough: the test only needs a file whose deletion can be seen.
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), PrefsFileBytes({})));

    EXPECT_EQ(RunSetup(folder, "-oemsetupremove"), c.setupExit);
    // The whole log is compared, so the engine must have been started exactly once, by its quoted
    // full path and with -remove alone.
    EXPECT_EQ(StandInLog(folder), "\"" + folder + "\\KestrinEngine.exe\" -remove\n");
    // The preference file goes only after the engine step succeeded.
    EXPECT_EQ(FileExists(PrefsFilePath()), c.setupExit != 0);
}

// 0 and 4 both become 0, while 2 and 1 come back unchanged as MaxSetup's own exit code.
INSTANTIATE_TEST_SUITE_P(ExitCodes, SetupEngineProgram, ::testing::Values(
    EngineCase{ 0, 0 }, EngineCase{ 4, 0 }, EngineCase{ 2, 2 }, EngineCase{ 1, 1 }),
    [](const ::testing::TestParamInfo<EngineCase>& info) {
        return "engine_exit_" + std::to_string(info.param.engineExit);
    });

TEST_F(SetupComponents, oemsetup_stops_at_the_engines_install_failing_and_reports_a_helper_that_cannot_start)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_SETTINGS | WITH_STANDIN_ENGINE);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(WriteEngineExit(folder, 2));
    EXPECT_EQ(RunSetup(folder, "-oemsetup"), 2u);
    EXPECT_EQ(StandInLog(folder), "\"" + folder + "\\KestrinEngine.exe\" -install\n");
    // The Run value and the preference file are written before the engine step, and a failing
    // engine does not take them back.
    EXPECT_TRUE(ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found);
    EXPECT_TRUE(FileExists(PrefsFilePath()));

    // The engine step succeeds, but there is no helper to start.
    ASSERT_TRUE(DeleteFileW(PrefsFilePath().c_str()));
    ASSERT_TRUE(WriteEngineExit(folder, 0));
    EXPECT_EQ(RunSetup(folder, "-oemsetup"), 1u);

    // No engine program to start at all.
    const std::string bare = MakeInstallFolder(WITH_RESOURCES);
    EXPECT_EQ(RunSetup(bare, "-oemsetupremove"), 1u);
}

TEST_F(SetupComponents, oemsetup_with_an_existing_preference_file_stops_after_the_preference_step)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_SETTINGS | WITH_STANDIN_ENGINE);
    ASSERT_FALSE(folder.empty());
    const Bytes prefs = PrefsFileBytes({});
    CreateDirectoryW(MakerDataFolder().c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), prefs));
    EXPECT_EQ(RunSetup(folder, "-oemsetup"), 1u);
    EXPECT_EQ(ReadBytes(PrefsFilePath()), prefs);
    EXPECT_TRUE(ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found) << "written before it";
    EXPECT_FALSE(FileExists(Wide(folder) + L"\\standin.log")) << "the engine program was not run";
}

// ---- the 9x family ----

class SetupWin9x : public SetupComponents {
protected:
    // Both programs must see the same system: the engine then registers itself under RunServices,
    // and MaxSetup looks for the engine's window and that value. A failed ASSERT in SetUp makes
    // gtest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(ReportWindows98To("MaxSetup.exe"));
        ASSERT_TRUE(ReportWindows98To("KestrinEngine.exe"));
    }
};

TEST_F(SetupWin9x, checkoldrunning_quits_the_engine_window_and_deletes_its_run_services_value)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_ENGINE);
    ASSERT_FALSE(folder.empty());
    SetStopValues();
    // On this family -install writes the RunServices value and also leaves an engine running, so
    // the test need not start one.
    ASSERT_EQ(RunToEnd(folder + "\\KestrinEngine.exe", "-install", 60000), 0u);
    ASSERT_TRUE(ReadMachineValue(kRunServicesKey, "VLQ Kestrin Engine").found);
    HWND engine = ktest::WaitForWindow(kEngineWindow, kEngineWindow, kWindowMs);
    ASSERT_NE(engine, nullptr);
    ChildProcess process;
    // The engine was started by another program, so its process is taken over from the window's
    // process id. This has to come before MaxSetup runs, while the window still exists.
    ASSERT_TRUE(process.Adopt(WindowProcessId(engine)));

    ASSERT_EQ(RunSetup(folder, "-checkoldrunning"), 0u);
    EXPECT_TRUE(process.Wait(kGoneMs));
    EXPECT_FALSE(ReadMachineValue(kRunServicesKey, "VLQ Kestrin Engine").found);
    EXPECT_FALSE(ReadMachineValue(INSTALL_KEY, "OEMSetup").found);
}

TEST_F(SetupWin9x, an_engine_window_that_ignores_wm_quit_keeps_its_value_and_gives_1)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    SetStopValues();
    ASSERT_TRUE(WriteMachineText(kRunServicesKey, "VLQ Kestrin Engine", L"\"C:\\engine.exe\" -run"));
    ktest::ChildProcess window;
    ASSERT_TRUE(StartStandInWindow(window, kEngineWindow, kEngineWindow, "ignore"));

    EXPECT_EQ(RunSetup(folder, "-checkoldrunning"), 1u);
    EXPECT_TRUE(ReadMachineValue(kRunServicesKey, "VLQ Kestrin Engine").found);
    EXPECT_TRUE(StopValuesKept());
    EXPECT_TRUE(window.Running());
}

// ---- paths and steps that fail ----

TEST_F(SetupComponents, a_program_path_that_does_not_fit_is_not_used)
{
    // A folder so deep that MaxSetup.exe still fits in a path of 260
    // characters, but the engine and the helper beside it do not: cut to
    // fit, "<folder>\KestrinEngine.exe" would name "<folder>\KestrinEngine".
    std::string folder = ktest::MakeScratchFolder("Kestrin Setup");
    // With a backslash, "MaxSetup.exe" makes 245 + 1 + 12 = 258 characters, which fits 260 with
    // its terminator. "KestrinEngine.exe" and "KestrinHelper.exe" make 263. Cut to 259 characters,
    // the engine's path ends exactly after "KestrinEngine". The depth also stays below the 248
    // characters CreateDirectoryA allows.
    const size_t depth = 245;
    ASSERT_LT(folder.size() + 2, depth);
    // One backslash and as many letters as are missing: a scratch folder of 60 characters gets
    // 184, and 60 + 1 + 184 = 245.
    folder += "\\" + std::string(depth - folder.size() - 1, 'd');
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_EQ(folder.size(), depth);
    ASSERT_TRUE(CopyFileA((ktest::BinFolder() + "\\MaxSetup.exe").c_str(), (folder + "\\MaxSetup.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(ktest::TestToolPath("SetupStandIn.exe").c_str(), (folder + "\\KestrinEngine").c_str(), FALSE));
    // The resource library cannot be beside it either; the common folder has it.
    ASSERT_TRUE(PlaceResourceLibraryInCommonFolder(ktest::BinFolder() + "\\KestrinEngine.exe"));

    EXPECT_EQ(RunSetup(folder, "-oemsetupremove"), 1u);
    EXPECT_FALSE(FileExists(Wide(folder) + L"\\standin.log")) << "no cut path was started";
    EXPECT_EQ(RunSetup(folder, "-oemsetup"), 1u);
    // The helper's path is too long for the Run value, so none is written. The folder itself fits,
    // and Install Path is stored before the step that fails.
    EXPECT_FALSE(ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found);
    EXPECT_EQ(ReadMachineValue(INSTALL_KEY, "Install Path").Text(), Wide(folder));
    EXPECT_FALSE(FileExists(Wide(folder) + L"\\standin.log"));
}
