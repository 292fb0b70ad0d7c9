// MaxSetup.exe run as the installer runs it, one switch per run, in a folder
// whose path has a blank: the exit codes of the scan, the tray-icon values,
// "-opencp" with a control.exe of our own that records its command line,
// the one-time copy of older macro files, and "-fixpermissions".
#include <gtest/gtest.h>
#include <windows.h>

#include "ktestsupport.h"
#include "service_fixture.h"
#include "setup_fixture.h"

#include "../macros/macro_fixture.h"

using namespace setupfixture;

namespace {

const DWORD kLineMs = 20000;

std::string ReadLog(const std::wstring& path)
{
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// SetupStandIn.exe as control.exe in the prefix's system and Windows folders.
// The prefix's program files are hard links shared with its template, so the
// old file is deleted, never written over.
bool PlaceStandInControl(std::wstring* systemLog, std::wstring* windowsLog)
{
    WCHAR system[MAX_PATH], windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring standIn = Wide(ktest::TestToolPath("SetupStandIn.exe"));
    for (const std::wstring& folder : { std::wstring(system), std::wstring(windows) }) {
        std::wstring control = folder + L"\\control.exe";
        DeleteFileW(control.c_str());
        // DeleteFileW may fail merely because there was no file, so its result is not used and the
        // absence is checked instead. The last argument TRUE makes CopyFileW refuse an existing
        // target, which keeps the shared template from being written through a hard link.
        if (FileExists(control) || !CopyFileW(standIn.c_str(), control.c_str(), TRUE))
            return false;
    }
    // Wine prefers its own control.exe in the system folder unless told.
    if (!WriteRegistryText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "control.exe", "native"))
        return false;
    *systemLog = std::wstring(system) + L"\\standin.log";
    *windowsLog = std::wstring(windows) + L"\\standin.log";
    return true;
}

// Covers the registry values and the preference file that switches leave behind. Setup switches
// whose traces lie elsewhere, such as -opencp or -moveoldmacros, are not noticed here.
bool NothingWritten()
{
    return !ReadMachineValue(INSTALL_KEY, "Hide Tray Icon").found
        && !ReadMachineValue(INSTALL_KEY, "OEMSetup").found
        && !ReadMachineValue(INSTALL_KEY, "Install Path").found
        && !ReadMachineValue(RUN_KEY, "Velmora Kestrin Helper OEM").found
        && !FileExists(PrefsFilePath());
}

}  // namespace

TEST(SetupExitCodes, no_argument_or_no_switch_exits_0_and_changes_nothing)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_SETTINGS);
    ASSERT_FALSE(folder.empty());
    const struct {
        const char* arguments;
        const char* says;
    } cases[] = {
        { "", "no argument" },
        { "hello", "no switch" },
        { "-opencp2", "a switch must end the argument" },
        { "-hidetraybaricon2", "nor may anything follow an ending one" },
        { "\"- oemsetup\"", "a blank inside" },
        { "\"\"", "an empty argument" },
        { "\x01\x02\x03", "control characters only" },
        { "/oemsetup", "another switch character" },
        { "--", "two dashes" },
    };
    // The cases share one installation without a reset, since each must leave it untouched. A
    // trace left by one case would also fail the ones after it.
    for (const auto& c : cases) {
        EXPECT_EQ(RunSetup(folder, c.arguments), 0u) << c.says;
        EXPECT_TRUE(NothingWritten()) << c.says;
    }
    // A long argument that holds switch texts but ends with none.
    std::string longArgument;
    // The piece has 16 characters, so the loop stops after 1250 rounds at exactly 20000.
    while (longArgument.size() < 20000)
        longArgument += "-oemsetup-import";
    // Without this letter the argument would end in "-import", and a switch at the end counts
    // whatever stands before it.
    longArgument += "x";
    EXPECT_EQ(RunSetup(folder, longArgument), 0u);
    EXPECT_TRUE(NothingWritten());
}

TEST(SetupExitCodes, without_the_resource_library_every_run_exits_1_before_anything_else)
{
    const std::string folder = MakeInstallFolder(WITH_SETTINGS);
    ASSERT_FALSE(folder.empty());
    // The empty argument is the telling case: with the library present it exits with 0. The
    // switches show that nothing is written before the library is found.
    for (const char* arguments : { "", "-hidetraybaricon", "-importnewprefs", "-oemsetup" }) {
        EXPECT_EQ(RunSetup(folder, arguments), 1u) << arguments;
        EXPECT_TRUE(NothingWritten()) << arguments;
    }
}

TEST(SetupExitCodes, import_with_nothing_after_it_exits_1)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES | WITH_SETTINGS);
    ASSERT_FALSE(folder.empty());
    // Blanks and empty quotes count as no path. The run must end before the step that creates a
    // missing preference file, which an import with a path does first.
    for (const char* arguments : { "-import", "-import   ", "-import \"\"", "-IMPORT \" \"" }) {
        EXPECT_EQ(RunSetup(folder, arguments), 1u) << arguments;
        EXPECT_FALSE(FileExists(PrefsFilePath())) << arguments;
    }
}

TEST(SetupTrayIcon, hide_and_show_write_a_four_byte_dword_and_create_the_key)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    // Removes the whole key, so the first case has to create it and cannot pass on a value left
    // from before.
    ktest::DeleteMachineKey(INSTALL_KEY);
    const struct {
        const char* arguments;
        DWORD value;
    } cases[] = {
        { "-hidetraybaricon", 1 },
        { "-SHOWTRAYBARICON", 0 },
        { "x-hidetraybaricon", 1 },
        { "-showtraybaricon", 0 },
    };
    // The values alternate 1, 0, 1, 0, so each run has to change what the one before it stored.
    // The cases also show that letter case is ignored and that text before the switch does no
    // harm.
    for (const auto& c : cases) {
        ASSERT_EQ(RunSetup(folder, c.arguments), 0u) << c.arguments;
        StoredValue stored = ReadMachineValue(INSTALL_KEY, "Hide Tray Icon");
        ASSERT_TRUE(stored.found) << c.arguments;
        EXPECT_EQ(stored.type, (DWORD)REG_DWORD);
        EXPECT_EQ(stored.data.size(), 4u);
        EXPECT_EQ(stored.Dword(), c.value) << c.arguments;
    }
}

TEST(SetupOpenCp, starts_control_exe_with_the_applet_name_and_exits_0)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    std::wstring systemLog, windowsLog;
    ASSERT_TRUE(PlaceStandInControl(&systemLog, &windowsLog));
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::string expected = "\"" + std::string(system, system + wcslen(system)) + "\\control.exe\" velmorakestrin\n";

    EXPECT_EQ(RunSetup(folder, "-opencp"), 0u);
    EXPECT_TRUE(ktest::WaitUntil([&] { return ReadLog(systemLog) == expected; }, kLineMs)) << ReadLog(systemLog);
    EXPECT_EQ(RunSetup(folder, "x-OpenCP"), 0u);
    // The log still holds the first line, so the second start is proved by the same line appearing
    // twice.
    EXPECT_TRUE(ktest::WaitUntil([&] { return ReadLog(systemLog) == expected + expected; }, kLineMs))
        << ReadLog(systemLog);
    EXPECT_FALSE(FileExists(windowsLog));
}

TEST(SetupOpenCp, on_the_9x_family_starts_the_windows_folders_control_exe_with_the_applet_file)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(ReportWindows98To("MaxSetup.exe"));
    std::wstring systemLog, windowsLog;
    ASSERT_TRUE(PlaceStandInControl(&systemLog, &windowsLog));
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::string expected = std::string(windows, windows + wcslen(windows)) + "\\control.exe VelmoraKestrin.cpl\n";

    EXPECT_EQ(RunSetup(folder, "-opencp"), 0u);
    EXPECT_TRUE(ktest::WaitUntil([&] { return ReadLog(windowsLog) == expected; }, kLineMs)) << ReadLog(windowsLog);
    // Checked after the wait has seen the line in the other log, so the start has already
    // happened.
    EXPECT_FALSE(FileExists(systemLog));
}

TEST(SetupMoveOldMacros, copies_the_macro_files_once_and_skips_other_files)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    const std::wstring oldMacros = Wide(folder) + L"\\Macros";
    ASSERT_TRUE(CreateDirectoryW(oldMacros.c_str(), nullptr));
    // Setup finds the old macros through this registry value, not through the folder it runs from.
    // The last macro test relies on the difference.
    ASSERT_TRUE(WriteMachineText(INSTALL_KEY, "Install Path", Wide(folder)));

    using macrofixture::Delay;
    using macrofixture::HeaderRow;
    using macrofixture::Keystroke;
    using macrofixture::MacroFileBytes;
    using macrofixture::PlainHeader;
    using macrofixture::Text;
    const Bytes first = MacroFileBytes(PlainHeader(L"First"), { Text(L"hello") });
    const Bytes second = MacroFileBytes(PlainHeader(L"Second"), { Delay(100), Keystroke(0, 'A') });
    HeaderRow wrongMagic = PlainHeader(L"Wrong");
    // The file keeps the .kmc extension and only its first bytes are wrong, so it must be rejected
    // by content, while notes.txt has the wrong extension as well.
    wrongMagic.magic = "xQLV";
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\First.kmc", first));
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\Second Macro.kmc", second));
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\notes.txt", Bytes(10, 'n')));
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\Wrong.kmc", MacroFileBytes(wrongMagic, {})));
    // The macro folder must not exist yet, because its existence is what tells setup that the copy
    // was already done.
    ASSERT_FALSE(FileExists(MacroFolder()));

    ASSERT_EQ(RunSetup(folder, "-moveoldmacros"), 0u);
    EXPECT_EQ(ReadBytes(MacroFolder() + L"\\First.kmc"), first);
    EXPECT_EQ(ReadBytes(MacroFolder() + L"\\Second Macro.kmc"), second);
    EXPECT_FALSE(FileExists(MacroFolder() + L"\\notes.txt"));
    EXPECT_FALSE(FileExists(MacroFolder() + L"\\Wrong.kmc"));

    // Once the folder exists nothing is copied again, not even a new file.
    ASSERT_TRUE(DeleteFileW((MacroFolder() + L"\\First.kmc").c_str()));
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\Third.kmc", MacroFileBytes(PlainHeader(L"Third"), {})));
    ASSERT_EQ(RunSetup(folder, "-moveoldmacros"), 0u);
    EXPECT_FALSE(FileExists(MacroFolder() + L"\\First.kmc"));
    EXPECT_FALSE(FileExists(MacroFolder() + L"\\Third.kmc"));
    EXPECT_EQ(ReadBytes(MacroFolder() + L"\\Second Macro.kmc"), second);
}

TEST(SetupMoveOldMacros, without_an_install_path_makes_the_folder_and_copies_nothing)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    // Having no install path is not a failure. The folder is made all the same, and from then on
    // it stops later runs from copying.
    ASSERT_EQ(RunSetup(folder, "-moveoldmacros"), 0u);
    DWORD attributes = GetFileAttributesW(MacroFolder().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(SetupFixPermissions, makes_the_shared_folder_when_missing_and_refuses_a_file_in_its_place)
{
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(FileExists(MakerDataFolder()));
    // The exit code is kept and checked last, so the state of the folder is reported first if both
    // are wrong.
    DWORD code = RunSetup(folder, "-fixpermissions");
    DWORD attributes = GetFileAttributesW(MakerDataFolder().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(code, 0u);

    // RemoveDirectoryW removes empty folders only, so this also requires that setup put nothing
    // inside.
    ASSERT_TRUE(RemoveDirectoryW(MakerDataFolder().c_str()));
    ASSERT_TRUE(WriteBytes(MakerDataFolder(), Bytes(4, 'x')));
    EXPECT_EQ(RunSetup(folder, "-fixpermissions"), 1u);
    EXPECT_EQ(ReadBytes(MakerDataFolder()), Bytes(4, 'x'));
}

TEST(SetupMoveOldMacros, a_macro_whose_new_path_does_not_fit_is_not_copied_under_a_cut_name)
{
    // A short installation folder, so that the old path fits and the new
    // one, in the longer shared folder, does not.
    const std::string folder = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(folder.empty());
    const std::wstring install = L"C:\\Kx";
    const std::wstring oldMacros = install + L"\\Macros";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(oldMacros.c_str(), nullptr));
    ASSERT_TRUE(WriteMachineText(INSTALL_KEY, "Install Path", install));
    // The new path is the macro folder, a backslash and the name, which comes to 259 + 20 = 279
    // characters, 20 more than MAX_PATH leaves beside the terminator. With a macro folder of 50
    // characters the name has 228.
    const size_t nameLength = 259 - MacroFolder().size() - 1 + 20;
    // The old path must fit, or the file would be missed at its source and the test would prove
    // nothing. "C:\Kx\Macros" has 12 characters, so a name of 228 gives 241.
    ASSERT_LT(oldMacros.size() + 1 + nameLength, 260u);
    const std::wstring name = std::wstring(nameLength - 4, L'm') + L".kmc";
    ASSERT_TRUE(WriteBytes(oldMacros + L"\\" + name,
                           macrofixture::MacroFileBytes(macrofixture::PlainHeader(L"Long"), {})));

    ASSERT_EQ(RunSetup(folder, "-moveoldmacros"), 0u);
    ASSERT_TRUE(FileExists(MacroFolder()));
    WIN32_FIND_DATAW entry;
    // The pattern also matches the entries "." and "..", so the search succeeds in an empty
    // folder. The loop leaves folders out of the count.
    HANDLE find = FindFirstFileW((MacroFolder() + L"\\*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int files = 0;
    do
        files += !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    EXPECT_EQ(files, 0) << "nothing copied, under no other name";

    // The same file under a name 25 characters shorter fits, and is copied.
    ASSERT_TRUE(RemoveDirectoryW(MacroFolder().c_str()));
    // The new path now has 279 - 25 = 254 characters and fits, so the length of the name was the
    // only obstacle before.
    const std::wstring shorter = std::wstring(nameLength - 4 - 25, L'm') + L".kmc";
    ASSERT_TRUE(MoveFileW((oldMacros + L"\\" + name).c_str(), (oldMacros + L"\\" + shorter).c_str()));
    ASSERT_EQ(RunSetup(folder, "-moveoldmacros"), 0u);
    EXPECT_TRUE(FileExists(MacroFolder() + L"\\" + shorter));
}
