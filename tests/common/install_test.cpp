// Installation values read back from the registry of the test's own prefix,
// the folders of the installation and the file-name helpers, in the build
// under test.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>

#include "common_test_support.h"
#include "install.h"
#include "textutil.h"

namespace {

// ---- the shared names ----

TEST(BUILD_SUITE(SharedStrings), hold_the_exact_texts_in_their_order)
{
    // The position is part of the contract, because code looks texts up by index: entry 12 must be
    // "Install Path". The array takes its size from the constant, so surplus texts here would not
    // compile.
    const wchar_t* expected[SHARED_STRING_COUNT] = {
        L"VLQ Kestrin Engine",
        L"VLQ Kestrin Helper",
        L"Velmora Kestrin Device Configuration",
        L"VelmoraKestrin.cpl",
        L"VelmoraKestrin.hlp",
        L"VelmoraKestrinResources.dll",
        L"Velmora Design",
        L"Drop In Settings",
        L"Settings",
        L"Macros",
        L"Backgrounds",
        L"Software\\Velmora Design",
        L"Install Path",
        L"Current Package Version",
        L"Hide Tray Icon",
        L"OEMSetup",
        L"KestrinEngine.exe",
        L"KestrinHelper.exe",
        L" -install",
        L" -remove",
        L"Velmora Kestrin Helper OEM",
    };
    for (int i = 0; i < SHARED_STRING_COUNT; ++i)
        EXPECT_EQ(tstring(SharedStringTable[i]), ToT(expected[i])) << "entry " << i;
    // This name is not an entry of the table, so it is checked by itself.
    EXPECT_EQ(tstring(VALUE_FACTORY_TOOLS), ToT(L"Factory Tools Enabled"));
}

// ---- registry values ----

struct DwordCase {
    // One stored value, given as raw type and bytes, with the results expected from both readers.
    // The value field matters only when found is 1.
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    int found;        // ReadRegistryDword
    DWORD value;
    int flag;         // RegistryFlagIsSet
};

// Gives the bytes in memory order, so 1 becomes 01 00 00 00 on Windows.
std::vector<BYTE> DwordBytes(DWORD v)
{
    return std::vector<BYTE>((BYTE*)&v, (BYTE*)&v + sizeof(v));
}

TEST(BUILD_SUITE(InstallValues), a_dword_counts_only_with_type_reg_dword_and_a_flag_only_when_1)
{
    // The text case stores the digit and its terminator, 4 bytes like a real DWORD, so only the
    // type can rule it out.
    const wchar_t* sz1 = L"1";
    // A value of 2 is found but is not a set flag. The 2-byte and 8-byte rows begin like a valid 1
    // and must still count as absent because of their length.
    const DwordCase cases[] = {
        { "REG_DWORD 1", REG_DWORD, DwordBytes(1), 1, 1, 1 },
        { "REG_DWORD 0", REG_DWORD, DwordBytes(0), 1, 0, 0 },
        { "REG_DWORD 2", REG_DWORD, DwordBytes(2), 1, 2, 0 },
        { "REG_SZ \"1\"", REG_SZ, std::vector<BYTE>((BYTE*)sz1, (BYTE*)(sz1 + 2)), 0, 0, 0 },
        { "REG_BINARY 01 00 00 00", REG_BINARY, DwordBytes(1), 0, 0, 0 },
        { "REG_DWORD of 2 bytes", REG_DWORD, { 1, 0 }, 0, 0, 0 },
        { "REG_DWORD of 8 bytes", REG_DWORD, { 1, 0, 0, 0, 0, 0, 0, 0 }, 0, 0, 0 },
    };
    for (const DwordCase& c : cases) {
        ASSERT_TRUE(WriteInstallValue(L"Hide Tray Icon", c.type, c.data.data(), (DWORD)c.data.size()))
            << c.what;
        // The marker differs from every stored value, so a reader that writes its output despite
        // returning 0 is noticed.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(ReadRegistryDword(VALUE_HIDE_TRAY_ICON, &value), c.found) << c.what;
        EXPECT_EQ(value, c.found ? c.value : 0xDEADBEEF) << c.what << ": untouched when absent";
        EXPECT_EQ(RegistryFlagIsSet(VALUE_HIDE_TRAY_ICON), c.flag) << c.what;
    }
}

TEST(BUILD_SUITE(InstallValues), a_missing_value_or_key_counts_as_absent_and_the_key_is_created)
{
    // Earlier tests may have left the key behind, so it is removed and its absence confirmed
    // before the reads.
    ASSERT_TRUE(DeleteInstallKey());
    ASSERT_FALSE(InstallKeyExists());
    DWORD value = 7;
    EXPECT_EQ(ReadRegistryDword(VALUE_OEM_SETUP, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegistryFlagIsSet(VALUE_OEM_SETUP), 0);
    // The lookups above returned 0 and yet left an empty key behind, so a read is not free of side
    // effects.
    EXPECT_TRUE(InstallKeyExists()) << "the key is opened with create access";

    // A non-null marker that is never dereferenced; it shows that a failed read sets the pointer
    // to null itself.
    TCHAR* text = (TCHAR*)1;
    EXPECT_EQ(ReadRegistryString(VALUE_INSTALL_PATH, &text), 0);
    EXPECT_EQ(text, nullptr);
}

// One stored text; withTerminator decides whether the final zero is written to the registry as
// well.
struct StringCase {
    const char* what;
    DWORD type;
    std::wstring stored;
    bool withTerminator;
    int found;
};

TEST(BUILD_SUITE(InstallValues), a_text_value_is_read_whole_and_always_terminated)
{
    // The registry keeps whatever bytes it is given, so text may lack its terminator or have no
    // data at all. Both still count as found, while the other string types do not.
    const StringCase cases[] = {
        { "terminated", REG_SZ, L"C:\\Program Files\\Velmora Design\\Kestrin", true, 1 },
        { "stored without terminator", REG_SZ, L"C:\\Kestrin Install", false, 1 },
        { "one character, no terminator", REG_SZ, L"X", false, 1 },
        { "empty", REG_SZ, L"", true, 1 },
        { "empty, no data at all", REG_SZ, L"", false, 1 },
        { "long", REG_SZ, std::wstring(1000, L'k'), false, 1 },
        { "REG_EXPAND_SZ is another type", REG_EXPAND_SZ, L"C:\\x", true, 0 },
        { "REG_MULTI_SZ is another type", REG_MULTI_SZ, L"C:\\x\0", true, 0 },
    };
    for (const StringCase& c : cases) {
        // The size is in bytes: "X" takes 2 without its terminator and 4 with it.
        DWORD bytes = (DWORD)((c.stored.size() + (c.withTerminator ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_TRUE(WriteInstallValue(L"Install Path", c.type, c.stored.c_str(), bytes)) << c.what;
        TCHAR* text = nullptr;
        ASSERT_EQ(ReadRegistryString(VALUE_INSTALL_PATH, &text), c.found) << c.what;
        if (!c.found) {
            EXPECT_EQ(text, nullptr) << c.what;
            // A failed read leaves a null pointer, so there is nothing to compare or free.
            continue;
        }
        ASSERT_NE(text, nullptr) << c.what;
        EXPECT_EQ(tstring(text), ToT(c.stored)) << c.what;
        // Room for the terminator is part of the copy, whatever was stored.
        SIZE_T block = HeapSize(GetProcessHeap(), 0, text);
        // For "X" in the wide build the block must hold (1 + 1) * 2 = 4 bytes, although only 2
        // were stored.
        EXPECT_GE(block, (WideLength(text) + 1) * sizeof(TCHAR)) << c.what;
        // A text that was found belongs to the caller and is released with this function, not with
        // delete or free.
        FreeRegistryString(text);
    }
}

TEST(BUILD_SUITE(InstallValues), a_text_value_of_another_type_counts_as_absent)
{
    DWORD one = 1;
    ASSERT_TRUE(WriteInstallValue(L"Current Package Version", REG_DWORD, &one, sizeof(one)));
    // As above, the marker shows that the pointer is reset when the type does not match.
    TCHAR* text = (TCHAR*)1;
    EXPECT_EQ(ReadRegistryString(VALUE_PACKAGE_VERSION, &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST(BUILD_SUITE(InstallValues), a_text_of_an_odd_byte_count_is_read_safely)
{
    const char raw[] = { 'A', 0, 'B', 0, 'C' };   // two characters and half of one
    ASSERT_TRUE(WriteInstallValue(L"Install Path", REG_SZ, raw, sizeof(raw)));
    TCHAR* text = nullptr;
    ASSERT_EQ(ReadRegistryString(VALUE_INSTALL_PATH, &text), 1);
    // Copied so that the checks work on a string object of their own.
    tstring read = text;
    EXPECT_EQ(read.substr(0, 2), ToT(L"AB"));
    // Whether the half character appears is left open; only the first two characters and the upper
    // limit of three are fixed.
    EXPECT_LE(read.size(), 3u);
    FreeRegistryString(text);
}

TEST(BUILD_SUITE(InstallValues), any_open_key_can_be_read_the_same_way)
{
    HKEY key;
    // The key needs both rights: the test sets the value and then reads it through the same
    // handle.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design\\Device Table", 0,
                              nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t identity[] = L"7&1a2b3c4d&0&0000";
    // The length leaves out the terminator: 17 characters are stored as 34 bytes, so the reader
    // has to add the end itself.
    ASSERT_EQ(RegSetValueExW(key, L"Device 3 Path", 0, REG_SZ, (const BYTE*)identity,
                             (DWORD)(wcslen(identity) * sizeof(wchar_t))), ERROR_SUCCESS);
    TCHAR* text = nullptr;
    EXPECT_EQ(ReadKeyString(key, TEXT("Device 3 Path"), &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(tstring(text), ToT(identity));
    FreeRegistryString(text);
    // An absent value and a null key both give 0, so a caller cannot tell them apart by the
    // result.
    EXPECT_EQ(ReadKeyString(key, TEXT("Device 4 Path"), &text), 0);
    EXPECT_EQ(ReadKeyString(nullptr, TEXT("Device 3 Path"), &text), 0);
    RegCloseKey(key);
}

// ---- folders ----

TEST(BUILD_SUITE(InstallFolders), the_maker_folders_lie_under_common_application_data)
{
    // The expected paths are built from what Windows reports, so the test does not depend on where
    // the folder lies.
    std::wstring common = SystemFolder(CSIDL_COMMON_APPDATA);
    ASSERT_FALSE(common.empty());
    TCHAR folder[KESTRIN_PATH_CAPACITY];
    ASSERT_EQ(GetMakerDataFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(common + L"\\Velmora Design"));
    ASSERT_EQ(GetDropInFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(common + L"\\Velmora Design\\Drop In Settings"));

    // The wide form in either build (file fields are UTF-16).
    WCHAR wide[KESTRIN_PATH_CAPACITY];
    // The buffer type selects the overload, so the wide one is reached in the narrow build too.
    ASSERT_EQ(GetMakerDataFolder(wide, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(std::wstring(wide), common + L"\\Velmora Design");
}

TEST(BUILD_SUITE(InstallFolders), a_folder_that_does_not_fit_is_not_given)
{
    std::wstring common = SystemFolder(CSIDL_COMMON_APPDATA);
    // The capacity counts characters including the terminator. For "C:\ProgramData" it is 14 + 15
    // + 1 = 30, so 30 fits and 29 does not.
    size_t exact = common.size() + wcslen(L"\\Velmora Design") + 1;
    TCHAR folder[KESTRIN_PATH_CAPACITY];
    EXPECT_EQ(GetMakerDataFolder(folder, exact), 1);
    EXPECT_EQ(GetMakerDataFolder(folder, exact - 1), 0);
    EXPECT_EQ(folder[0], 0) << "no cut path is left behind";
    // With a capacity of 0 there is no room even for a terminator, so only the result is checked.
    EXPECT_EQ(GetMakerDataFolder(folder, 0), 0);
}

// A path built from pieces is whole or not there: a cut one could name another,
// existing file.
TEST(BUILD_SUITE(InstallFolders), a_joined_path_is_given_only_when_every_piece_fits)
{
    const tstring folder = Ascii<TCHAR>("C:\\Program Files\\Velmora Design");
    const tstring part = Ascii<TCHAR>("KestrinEngine.exe");
    const tstring whole = folder + Ascii<TCHAR>("\\") + part;
    struct { size_t capacity; int result; } cases[] = {
        { whole.size() + 1, 1 },     // exactly fits, terminator included
        { whole.size(), 0 },         // the last character would be cut
        { folder.size() + 1, 0 },    // room for the folder alone
        { folder.size(), 0 },        // not even the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<TCHAR> joined(KESTRIN_PATH_CAPACITY, 'x');
        EXPECT_EQ(JoinPath(joined.data(), c.capacity, folder.c_str(), part.c_str()), c.result);
        EXPECT_EQ(tstring(joined.data()), c.result ? whole : tstring()) << "no cut path is left behind";

        std::vector<TCHAR> appended(KESTRIN_PATH_CAPACITY, 0);
        std::copy(folder.begin(), folder.end(), appended.begin());
        EXPECT_EQ(AppendPathStep(appended.data(), c.capacity, part.c_str()), c.result);
        EXPECT_EQ(tstring(appended.data()), c.result ? whole : tstring());
    }
    TCHAR buffer[8] = {};
    EXPECT_EQ(JoinPath(buffer, 8, (const TCHAR*)nullptr, part.c_str()), 0);
    EXPECT_EQ(JoinPath(buffer, 8, folder.c_str(), (const TCHAR*)nullptr), 0);
    EXPECT_EQ(JoinPath((TCHAR*)nullptr, 8, folder.c_str(), part.c_str()), 0);
}

TEST(BUILD_SUITE(InstallFolders), factory_settings_and_pictures_follow_the_install_path)
{
    // The buffer starts non-empty so that the check below proves it was cleared.
    TCHAR folder[KESTRIN_PATH_CAPACITY] = TEXT("x");
    ASSERT_TRUE(DeleteInstallKey());
    EXPECT_EQ(GetFactorySettingsFolder(folder, KESTRIN_PATH_CAPACITY), 0);
    EXPECT_EQ(folder[0], 0);
    EXPECT_EQ(GetPicturesFolder(folder, KESTRIN_PATH_CAPACITY), 0);

    const wchar_t install[] = L"D:\\Velmora\\Kestrin";
    // Here sizeof counts the terminator, so this is an ordinary complete REG_SZ value.
    ASSERT_TRUE(WriteInstallValue(L"Install Path", REG_SZ, install, sizeof(install)));
    ASSERT_EQ(GetFactorySettingsFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(L"D:\\Velmora\\Kestrin\\Settings"));
    ASSERT_EQ(GetPicturesFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(L"D:\\Velmora\\Kestrin\\Backgrounds"));
}

TEST(BUILD_SUITE(InstallFolders), the_program_and_plugin_folders)
{
    TCHAR folder[KESTRIN_PATH_CAPACITY];
    // Both results are compared with the shell's own folder plus a fixed tail; the plug-in folder
    // lies under the current user's application data.
    ASSERT_EQ(GetCommonProgramFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(SystemFolder(CSIDL_PROGRAM_FILES_COMMON) + L"\\Velmora Design"));
    ASSERT_EQ(GetPluginDataFolder(folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder),
              ToT(SystemFolder(CSIDL_APPDATA) + L"\\Velmora Design\\Kestrin Sonar Plugin"));
}

TEST(BUILD_SUITE(InstallFolders), the_module_folder_is_the_path_before_its_last_backslash)
{
    TCHAR folder[KESTRIN_PATH_CAPACITY];
    // A null module stands for the running program, so the result must match ProgramFolder.
    ASSERT_EQ(GetModuleFolder(nullptr, folder, KESTRIN_PATH_CAPACITY), 1);
    EXPECT_EQ(tstring(folder), ToT(ProgramFolder()));

    std::wstring system = SystemFolder(CSIDL_SYSTEM);
    ASSERT_EQ(GetModuleFolder(GetModuleHandleW(L"kernel32.dll"), folder, KESTRIN_PATH_CAPACITY), 1);
    // Compared without case, since the loader and the shell may spell the system folder
    // differently.
    EXPECT_EQ(lstrcmpi(folder, ToT(system).c_str()), 0);

    // Too small for the whole path: no folder, rather than another one.
    EXPECT_EQ(GetModuleFolder(nullptr, folder, 8), 0);
    EXPECT_EQ(folder[0], 0);
    // No module is loaded at this address, so the lookup has to fail rather than return some
    // folder.
    EXPECT_EQ(GetModuleFolder((HMODULE)(UINT_PTR)0x10, folder, KESTRIN_PATH_CAPACITY), 0);
}

// A path and what must remain after the cut at its last backslash, which is removed too:
// "C:\y.txt" leaves "C:".
struct TrimCase {
    const char* path;
    const char* folder;
};

TEST(BUILD_SUITE(InstallFolders), trimming_a_path_without_a_backslash_leaves_it_empty)
{
    const TrimCase cases[] = {
        { "C:\\x\\y.txt", "C:\\x" },
        { "C:\\y.txt", "C:" },
        { "C:\\x\\", "C:\\x" },
        { "KestrinEngine.exe", "" },
        { "", "" },
    };
    for (const TrimCase& c : cases) {
        tstring path = Ascii<TCHAR>(c.path);
        TrimToFolder(&path[0]);
        // The cut is made in place by a terminator and the string object keeps its old length, so
        // c_str() is needed: "C:\x\y.txt" still has size 10 but reads as "C:\x".
        EXPECT_EQ(tstring(path.c_str()), Ascii<TCHAR>(c.folder)) << c.path;
    }
}

TEST(BUILD_SUITE(InstallFolders), a_directory_chain_creates_every_level_and_keeps_the_path)
{
    std::wstring base = SystemFolder(CSIDL_COMMON_APPDATA) + L"\\chain test";
    tstring path = ToT(base + L"\\one\\two\\three");
    // The function gets a writable buffer and changes it while it works, so a copy is kept for
    // comparison.
    tstring before = path;
    EXPECT_EQ(CreateDirectoryChain(&path[0]), 1);
    EXPECT_EQ(path, before) << "every backslash is put back";
    // The empty entry checks the base folder itself, which the chain also has to create.
    for (const wchar_t* level : { L"", L"\\one", L"\\one\\two", L"\\one\\two\\three" }) {
        DWORD attributes = GetFileAttributesW((base + level).c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << Narrow(level);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << Narrow(level);
    }
    // Existing folders only make creation fail, which is ignored.
    EXPECT_EQ(CreateDirectoryChain(&path[0]), 1);

    // A file in the way stops the levels below it, without harm.
    std::wstring file = base + L"\\a file";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Closed at once; the file itself stays and blocks the folder below it.
    CloseHandle(h);
    tstring blocked = ToT(file + L"\\below");
    // The result is 1 although the folder was not made, so callers cannot take it as proof that
    // the path exists.
    EXPECT_EQ(CreateDirectoryChain(&blocked[0]), 1);
    EXPECT_EQ(GetFileAttributesW((file + L"\\below").c_str()), INVALID_FILE_ATTRIBUTES);

    // The cast picks an overload, which a bare nullptr could not do.
    EXPECT_EQ(CreateDirectoryChain((TCHAR*)nullptr), 0);
}

// ---- file names ----

struct SanitizeCase {
    const wchar_t* text;
    const wchar_t* expected;
};

TEST(BUILD_SUITE(FileNames), sanitizing_keeps_ascii_letters_digits_dash_underscore_and_space)
{
    const SanitizeCase cases[] = {
        { L"a/b:c", L"a_b_c" },
        { L"Macro 1-2_x", L"Macro 1-2_x" },
        { L"tab\there", L"tab_here" },
        { L"dots.and\\slashes", L"dots_and_slashes" },
        { L"", L"" },
        { L"AZaz09", L"AZaz09" },
        { L"\x00e9t\x00e9", L"_t_" },   // letters outside ASCII
        { L"\x4e2d", L"_" },
    };
    for (const SanitizeCase& c : cases) {
        // The function edits in place, so it gets a copy instead of the literal.
        std::wstring wide = c.text;
        EXPECT_EQ(SanitizeFileName(&wide[0]), 1);
        // Replacement is one for one and the length stays the same: "a/b:c" becomes "a_b_c", 5
        // characters both times.
        EXPECT_EQ(wide, std::wstring(c.expected)) << Narrow(c.text);
    }
    // 8-bit text: characters above 0x7F never pass as letters.
    char narrow[] = "caf\xE9 \x80\xFF-1";
    EXPECT_EQ(SanitizeFileName(narrow), 1);
    EXPECT_STREQ(narrow, "caf_ __-1");
    EXPECT_EQ(SanitizeFileName((TCHAR*)nullptr), 0);
}

// A null name and an empty one differ: "y.txt" has no backslash, while "C:\x\" has one with
// nothing after it.
struct NamePartCase {
    const char* path;
    const char* name;   // null: no backslash
};

TEST(BUILD_SUITE(FileNames), the_file_name_part_follows_the_last_backslash)
{
    const NamePartCase cases[] = {
        { "C:\\x\\y.txt", "y.txt" },
        { "y.txt", nullptr },
        { "C:\\x\\", "" },
        { "\\\\server\\share\\KestrinEngine.exe", "KestrinEngine.exe" },
        { "", nullptr },
    };
    for (const NamePartCase& c : cases) {
        tstring path = Ascii<TCHAR>(c.path);
        const TCHAR* name = FileNamePart(path.c_str());
        // A bare file name gives null, not the name itself, so callers must handle that case.
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(name, nullptr) << c.path;
        EXPECT_EQ(tstring(name), Ascii<TCHAR>(c.name)) << c.path;
        // Index -1 is valid because a result exists only after a backslash. The pointer lives no
        // longer than path.
        EXPECT_EQ(name[-1], '\\') << "points into the path itself";
    }
    EXPECT_EQ(FileNamePart((const TCHAR*)nullptr), nullptr);
}

// A text, a suffix and the expected 1 or 0; the suffix must stand at the very end, so "a.exe.txt"
// does not match ".exe".
struct SuffixCase {
    const char* text;
    const char* suffix;
    int result;
};

TEST(BUILD_SUITE(FileNames), ends_with_compares_without_regard_to_case)
{
    const SuffixCase cases[] = {
        { "NOTEPAD.EXE", ".exe", 1 },
        { "notepad.exe", ".EXE", 1 },
        { "Player.Mod", ".mod", 1 },
        { "x.exe", ".exf", 0 },
        { "exe", ".exe", 0 },        // shorter than the suffix
        { "", ".exe", 0 },
        { "anything", "", 1 },       // an empty suffix always matches
        { "", "", 1 },
        { "a.exe.txt", ".exe", 0 },
    };
    // The temporary strings live until the whole call expression ends, so their pointers stay
    // valid during the comparison.
    for (const SuffixCase& c : cases)
        EXPECT_EQ(EndsWithNoCase(Ascii<TCHAR>(c.text).c_str(), Ascii<TCHAR>(c.suffix).c_str()), c.result)
            << c.text << " / " << c.suffix;
    EXPECT_EQ(EndsWithNoCase(L"SETUP\x00c9", L"\x00e9"), 1) << "upper case beyond ASCII";
    // Null is not treated as empty text: an empty suffix matches any string but not a null one.
    EXPECT_EQ(EndsWithNoCase((const TCHAR*)nullptr, TEXT("")), 0);
    EXPECT_EQ(EndsWithNoCase(TEXT("x"), (const TCHAR*)nullptr), 0);
}

} // namespace
