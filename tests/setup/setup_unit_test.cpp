// The decisions of the setup utility that are made in its own code and that
// Wine cannot show from outside: which switch the scan finds where, what the
// scan does with each handler's result, the settings file "-import" takes,
// the access list "-fixpermissions" writes and the folders it refuses, and
// the command lines of "-opencp".
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "setup.h"

namespace {

struct Matched {
    int sw;
    size_t at;
};

struct Recording {
    const WCHAR* argument;
    std::vector<Matched> matches;
    std::vector<int> results;     // what the handler answers, in turn
};

int Record(int sw, void* context)
{
    Recording* r = (Recording*)context;
    size_t n = r->matches.size();
    r->matches.push_back({ sw, 0 });
    return n < r->results.size() ? r->results[n] : 0;
}

struct ScanCase {
    const wchar_t* argument;
    int sw;                        // -1: nothing matches
    const char* says;
};

}  // namespace

TEST(SwitchScan, finds_each_switch_at_the_end_of_the_argument_in_any_letter_case)
{
    const ScanCase cases[] = {
        { L"-import", SWITCH_IMPORT, "plain" },
        { L"-OEMSETUP", SWITCH_OEM_SETUP, "capitals" },
        { L"-OemSetupRemove", SWITCH_OEM_SETUP_REMOVE, "mixed case, not taken for -oemsetup" },
        { L"-opencp", SWITCH_OPEN_CP, "at position 0" },
        { L"x-opencp", SWITCH_OPEN_CP, "at position 1" },
        { L"-opencp2", -1, "the argument must end with the switch" },
        { L"-open cp", -1, "a blank inside" },
        { L"  -hidetraybaricon", SWITCH_HIDE_TRAY_ICON, "leading blanks skipped" },
        { L"\x01\x1f-showtraybaricon", SWITCH_SHOW_TRAY_ICON, "control characters skipped" },
        { L"-checkoldrunning", SWITCH_CHECK_OLD_RUNNING, "" },
        { L"-moveoldmacros", SWITCH_MOVE_OLD_MACROS, "" },
        { L"-importnewprefs", SWITCH_IMPORT_NEW_PREFS, "not taken for -import" },
        { L"-importkmxtokmx2", SWITCH_IMPORT_KMX_TO_KMX2, "" },
        { L"-importkmx2tokmxglide", SWITCH_IMPORT_KMX2_TO_KMX_GLIDE, "" },
        { L"-convertkmx2", SWITCH_CONVERT_KMX2, "" },
        { L"-fixpermissions", SWITCH_FIX_PERMISSIONS, "" },
        { L"/fixpermissions", -1, "another switch character" },
        { L"fixpermissions", -1, "no switch character" },
        { L"", -1, "empty" },
    };
    for (const ScanCase& c : cases) {
        Recording r = { c.argument, {}, {} };
        EXPECT_EQ(ScanSwitches(c.argument, Record, &r), 0) << c.says;
        if (c.sw < 0) {
            EXPECT_TRUE(r.matches.empty()) << c.says;
        } else {
            ASSERT_EQ(r.matches.size(), 1u) << c.says;
            EXPECT_EQ(r.matches[0].sw, c.sw) << c.says;
        }
    }
}

TEST(SwitchScan, an_ending_switch_ends_with_its_result_and_one_whose_scan_goes_on_only_when_it_failed)
{
    struct {
        const wchar_t* argument;
        int answer;
        int exitCode;
    } cases[] = {
        { L"-oemsetup", 0, 0 },
        { L"-oemsetup", 2, 2 },          // the engine's own exit code passes through
        { L"-checkoldrunning", 1, 1 },
        { L"-opencp", 0, 0 },
        { L"-importkmxtokmx2", 1, 1 },
        { L"-convertkmx2", 5, 1 },       // any failure of such a switch is exit 1
    };
    for (const auto& c : cases) {
        Recording r = { c.argument, {}, { c.answer } };
        EXPECT_EQ(ScanSwitches(c.argument, Record, &r), c.exitCode) << "answer " << c.answer;
        EXPECT_EQ(r.matches.size(), 1u);
    }
    Recording none = { nullptr, {}, {} };
    EXPECT_EQ(ScanSwitches(nullptr, Record, &none), 0);
    EXPECT_TRUE(none.matches.empty());
}

TEST(SwitchScan, a_long_argument_of_switch_texts_is_scanned_to_its_end)
{
    std::wstring argument;
    while (argument.size() < 30000)
        argument += L"-opencp-oemsetup";
    argument += L"-moveoldmacros";
    Recording r = { argument.c_str(), {}, {} };
    DWORD start = GetTickCount();
    EXPECT_EQ(ScanSwitches(argument.c_str(), Record, &r), 0);
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_EQ(r.matches[0].sw, SWITCH_MOVE_OLD_MACROS);
    printf("scan of %u characters: %lu ms\n", (unsigned)argument.size(), GetTickCount() - start);
}

TEST(ImportPath, is_the_rest_after_the_switch_unquoted_and_trimmed)
{
    struct {
        const wchar_t* commandLine;
        const wchar_t* path;      // null: none
    } cases[] = {
        { L"\"C:\\Setup Here\\MaxSetup.exe\" -import C:\\Files\\Word.kset", L"c:\\files\\word.kset" },
        { L"\"C:\\Setup Here\\MaxSetup.exe\" -import \"C:\\My Files\\Word.kset\"", L"c:\\my files\\word.kset" },
        { L"MaxSetup.exe -IMPORT    \"C:\\a b\\c.kset\"   ", L"c:\\a b\\c.kset" },
        { L"MaxSetup.exe \"-import\" \"C:\\a b\\c.kset\"", L"c:\\a b\\c.kset" },
        { L"MaxSetup.exe x-import C:\\f.kset", L"c:\\f.kset" },
        // A folder of the program named like the switch does not count.
        { L"\"C:\\my -import dir\\MaxSetup.exe\" -import C:\\f.kset", L"c:\\f.kset" },
        { L"MaxSetup.exe -import", nullptr },
        { L"MaxSetup.exe -import   ", nullptr },
        { L"MaxSetup.exe -import \"\"", nullptr },
        { L"MaxSetup.exe -importnewprefs", nullptr },
        { L"\"unterminated", nullptr },
        { L"", nullptr },
    };
    for (const auto& c : cases) {
        WCHAR* path = ImportPathFromCommandLine(c.commandLine);
        if (!c.path) {
            EXPECT_EQ(path, nullptr) << "for " << std::string(c.commandLine, c.commandLine + wcslen(c.commandLine));
        } else {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::wstring(path), std::wstring(c.path));
        }
        if (path)
            HeapFree(GetProcessHeap(), 0, path);
    }
}

TEST(TextHelpers, only_the_blank_counts_as_blank)
{
    WCHAR text[] = L"  a\tb  ";
    EXPECT_EQ(std::wstring(SkipBlanks(text, 1)), L"a\tb  ");
    EXPECT_EQ(std::wstring(SkipBlanks(text + 2, 0)), L"  ");
    EXPECT_EQ(*FindLastBlank(text, 1), L'b');
    EXPECT_EQ(FindLastBlank(text, 0), text + 6);
    WCHAR empty[] = L"";
    EXPECT_EQ(FindLastBlank(empty, 1), empty);
    TrimBlanks(text);
    EXPECT_EQ(std::wstring(text), L"a\tb");
    WCHAR blanks[] = L"    ";
    TrimBlanks(blanks);
    EXPECT_EQ(std::wstring(blanks), L"");
    WCHAR quotes[] = L"\"a\" \"b\"";
    EXPECT_EQ(ReplaceWideChar(quotes, L'"', L' ', 3), 2);   // only the first three characters
    EXPECT_EQ(std::wstring(quotes), L" a  \"b\"");
}

TEST(Permissions, the_list_grants_builtin_users_modify_inherited_by_folders_and_files)
{
    // An existing list with Everyone reading, so the merge keeps what was there.
    PSECURITY_DESCRIPTOR existing = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;GR;;;WD)", SDDL_REVISION_1,
                                                                     &existing, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL old = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(existing, &present, &old, &defaulted));

    for (PACL start : { (PACL) nullptr, old }) {
        PACL acl = nullptr;
        ASSERT_EQ(BuildUsersModifyAcl(start, &acl), (DWORD)ERROR_SUCCESS);
        ASSERT_NE(acl, nullptr);
        bool users = false, everyone = false;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, (void**)&ace));
            ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            LPWSTR sid = nullptr;
            ASSERT_TRUE(ConvertSidToStringSidW((PSID)&ace->SidStart, &sid));
            if (std::wstring(sid) == L"S-1-5-32-545") {
                users = true;
                EXPECT_EQ(ace->Mask, 0x1301BFu);
                EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
                EXPECT_EQ(ace->Header.AceFlags & INHERIT_ONLY_ACE, 0);
                // Neither the right to change the list nor the owner.
                EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
            } else if (std::wstring(sid) == L"S-1-1-0") {
                everyone = true;
                EXPECT_NE(ace->Mask, 0x1F01FFu);
            }
            LocalFree(sid);
        }
        EXPECT_TRUE(users);
        EXPECT_EQ(everyone, start != nullptr);
        LocalFree(acl);
    }
    LocalFree(existing);
}

TEST(Permissions, only_a_plain_folder_has_its_list_changed)
{
    struct {
        DWORD attributes;
        int plain;
    } cases[] = {
        { FILE_ATTRIBUTE_DIRECTORY, 1 },
        { FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE, 1 },
        { FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0 },    // a junction
        { FILE_ATTRIBUTE_ARCHIVE, 0 },                                     // a file
        { FILE_ATTRIBUTE_REPARSE_POINT, 0 },
        { INVALID_FILE_ATTRIBUTES, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFolder(c.attributes), c.plain) << std::hex << c.attributes;
}

TEST(Permissions, a_file_in_place_of_the_folder_is_refused)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring file = std::wstring(temp) + L"not a folder.txt";
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_EQ(GrantUsersModify(file.c_str()), 1);
    EXPECT_EQ(GrantUsersModify((std::wstring(temp) + L"no such folder").c_str()), 1);
    EXPECT_EQ(GrantUsersModify(nullptr), 1);
    DeleteFileW(file.c_str());
}

TEST(AppletCommandLine, names_the_applet_on_the_nt_family_and_its_file_on_the_9x_family)
{
    WCHAR system[MAX_PATH], windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    WCHAR program[MAX_PATH], line[300];
    ASSERT_EQ(BuildAppletCommandLine(1, program, line, 300), 1);
    EXPECT_EQ(std::wstring(program), std::wstring(system) + L"\\control.exe");
    EXPECT_EQ(std::wstring(line), L"\"" + std::wstring(system) + L"\\control.exe\" velmorakestrin");
    ASSERT_EQ(BuildAppletCommandLine(0, program, line, 300), 1);
    EXPECT_EQ(std::wstring(program), std::wstring(windows) + L"\\control.exe");
    EXPECT_EQ(std::wstring(line), std::wstring(windows) + L"\\control.exe VelmoraKestrin.cpl");
    // A line that does not fit is not used.
    EXPECT_EQ(BuildAppletCommandLine(1, program, line, 20), 0);
    EXPECT_EQ(line[0], 0);
}
