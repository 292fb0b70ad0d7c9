// The process and window utilities, in this process over the test form of
// the platform seam.
#include <gtest/gtest.h>

#include "helper_test_support.h"
#include "procutil.h"

#include <tlhelp32.h>

using namespace helper_test;

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
struct SameNameCase {
    const char*    label;
    const wchar_t* a;
    const wchar_t* b;
    int same;
};

class SameProgramNameCases : public ::testing::TestWithParam<SameNameCase> {};

TEST_P(SameProgramNameCases, compares_the_first_15_characters_before_the_first_dot)
{
    const SameNameCase& c = GetParam();
    // Both orders are checked because the answer must not depend on which name comes first.
    EXPECT_EQ(SameProgramName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameProgramName(c.b, c.a), c.same) << c.b << " / " << c.a;
}

// The long names sit on either side of the limit. In EXCELLENTPROGRAMX the X is character 17 and
// is ignored; in EXCELLENTPROGRX it is character 15 and still counts. The star rows show that "*"
// is compared as plain text here, not as a wildcard.
INSTANTIATE_TEST_SUITE_P(Table, SameProgramNameCases, ::testing::Values(
    SameNameCase{"case_and_extension_do_not_count", L"WINWORD.EXE", L"winword", 1},
    SameNameCase{"a_difference_after_15_characters_does_not_count", L"EXCELLENTPROGRAMX.EXE", L"EXCELLENTPROGRAMY.EXE", 1},
    SameNameCase{"only_the_part_before_the_first_dot_counts", L"A.B.EXE", L"A", 1},
    SameNameCase{"another_extension_matches", L"NOTEPAD.EXE", L"Notepad.com", 1},
    SameNameCase{"different_names_differ", L"FrontAppAlpha.exe", L"FrontAppBravo.exe", 0},
    SameNameCase{"a_difference_at_the_15th_character_counts", L"EXCELLENTPROGRX.EXE", L"EXCELLENTPROGRY.EXE", 0},
    SameNameCase{"star_matches_star", L"*", L"*", 1},
    SameNameCase{"an_empty_name_matches_no_program", L"NOTEPAD.EXE", L"", 0},
    SameNameCase{"star_matches_no_program", L"NOTEPAD.EXE", L"*", 0}),
    [](const ::testing::TestParamInfo<SameNameCase>& info) { return std::string(info.param.label); });

TEST(ProcessUtilities, copy_base_name_upper_stops_at_the_dot_the_end_or_the_capacity)
{
    WCHAR buffer[16];
    EXPECT_EQ(CopyBaseNameUpper(L"notepad.exe", buffer, 16), 7);
    EXPECT_STREQ(buffer, L"NOTEPAD");
    // Capacity includes the terminator: of 19 letters, 15 fit into 16 places.
    EXPECT_EQ(CopyBaseNameUpper(L"abcdefghijklmnopqrs", buffer, 16), 15);
    EXPECT_STREQ(buffer, L"ABCDEFGHIJKLMNO");
    // The old content makes sure that the empty string below was really written, since capacity 1
    // has room for the terminator alone.
    buffer[0] = L'x';
    EXPECT_EQ(CopyBaseNameUpper(L"notepad.exe", buffer, 1), 0);
    EXPECT_STREQ(buffer, L"");
}

TEST(ProcessUtilities, prepend_string_inserts_up_to_capacity_minus_one_characters_in_all)
{
    WCHAR buffer[8] = L"def";
    EXPECT_EQ(PrependString(buffer, L"abcd", 8), 1);   // 7 characters in all
    EXPECT_STREQ(buffer, L"abcddef");
    WCHAR full[8] = L"defg";
    // Text that does not fit is refused as a whole, not cut, and the buffer keeps its content.
    EXPECT_EQ(PrependString(full, L"abcd", 8), 0);     // 8 would leave no terminator
    EXPECT_STREQ(full, L"defg");
}

TEST(ProcessUtilities, split_message_params_gives_the_high_half_of_lparam_signed)
{
    // The high half 0xFFFE reads as 65534 - 65536 = -2 when taken as signed 16 bits.
    MessageParams p = SplitMessageParams(0x00020003, (LPARAM)0xFFFE0001);
    EXPECT_EQ(p.wParamLow, 3);
    EXPECT_EQ(p.wParamHigh, 2);
    EXPECT_EQ(p.lParamLow, 1);
    EXPECT_EQ(p.lParamHigh, -2);
    // SplitParam leaves the high half unsigned, unlike the high half of lParam above: 0x8001 must
    // not turn negative.
    ParamHalves h = SplitParam(0x80010002u);
    EXPECT_EQ(h.low, 2);
    EXPECT_EQ(h.high, 0x8001);
}

TEST(ProcessUtilities, the_own_process_is_named_in_upper_case_base_or_whole)
{
    WCHAR buffer[MAX_PATH];
    // The expected text and length belong to this test program's file name: 20 characters and
    // ".EXE". Renaming the executable means changing them here and in the checks below.
    int length = GetProcessExeName(GetCurrentProcessId(), buffer, MAX_PATH, 1);
    EXPECT_STREQ(buffer, L"TEST_HELPER_PROCUTIL.EXE");
    EXPECT_EQ(length, 24);

    // Without the base-only flag: the snapshot's whole text (on the NT
    // family the snapshot itself holds the base name only).
    WCHAR path[MAX_PATH] = L"";
    // Builds the expected text from a snapshot of its own, independent of the function under test,
    // and upper-cases it as the function does.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
            lstrcpyW(path, entry.szExeFile);
    CloseHandle(snapshot);
    CharUpperW(path);
    EXPECT_EQ(GetProcessExeName(GetCurrentProcessId(), buffer, MAX_PATH, 0), 24);
    EXPECT_STREQ(buffer, path);

    // Cut to the capacity; the result is still the length of the base name.
    WCHAR small[5];
    EXPECT_EQ(GetProcessExeName(GetCurrentProcessId(), small, 5, 1), 24);
    EXPECT_STREQ(small, L"TEST");

    // An id that no running process is expected to have gives length 0.
    EXPECT_EQ(GetProcessExeName(0x7FFFFFF0u, buffer, MAX_PATH, 1), 0);
}

TEST(ProcessUtilities, find_process_by_exe_name_returns_the_first_in_snapshot_order)
{
    // Two folders are needed because both programs carry the same file name. They are copies of
    // the front-window program; only the name matters to the search.
    TestFolder one(L"Kestrin Named One"), two(L"Kestrin Named Two");
    FrontProgram a, b;
    ASSERT_TRUE(a.Start(one, L"KestrinEngine.exe", L"first engine"));
    ASSERT_TRUE(b.Start(two, L"KestrinEngine.exe", L"second engine"));

    // The snapshot's own order decides which one comes first.
    DWORD expected = NO_PROCESS;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    // Stops at the first match, since a later one would overwrite the answer that the function has
    // to give.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, L"KestrinEngine.exe") == 0) {
            expected = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    // Fails early when some other KestrinEngine.exe on the machine comes first, as the comparison
    // would then not be about the two programs started here.
    ASSERT_TRUE(expected == a.process.Id() || expected == b.process.Id());
    EXPECT_EQ(FindProcessByExeName(L"KestrinEngine.exe"), expected);
    EXPECT_EQ(FindProcessByExeName(L"kestrinengine.EXE"), expected);
    EXPECT_EQ(FindProcessByExeName(L"NoSuchProgram.exe"), NO_PROCESS);
}

TEST(ProcessUtilities, a_window_is_named_by_its_process)
{
    TestFolder folder;
    FrontProgram front;
    ASSERT_TRUE(front.Start(folder, L"FrontAppAlpha.exe", L"alpha"));
    DWORD pid = 0;
    WCHAR name[32];
    // One call gives both the process id and the name; 17 is the length of FRONTAPPALPHA.EXE.
    EXPECT_EQ(GetWindowProcessExeName(&pid, name, 32, front.window), 17);
    EXPECT_EQ(pid, front.process.Id());
    EXPECT_STREQ(name, L"FRONTAPPALPHA.EXE");
}

TEST(ProcessUtilities, terminate_process_by_id_ends_it_with_exit_code_1)
{
    TestFolder folder;
    FrontProgram front;
    ASSERT_TRUE(front.Start(folder, L"FrontAppAlpha.exe", L"alpha"));
    EXPECT_EQ(TerminateProcessById(front.process.Id()), 1);
    // Starts at 0, so the 1 checked below must come from the ended process. It also differs from
    // the 99 that Process::Kill uses.
    DWORD code = 0;
    // Termination is not finished when the call returns, so the exit code is read only after the
    // wait.
    ASSERT_TRUE(front.process.WaitExit(5000, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(TerminateProcessById(0x7FFFFFF0u), 0);
}

TEST(ProcessUtilities, close_window_or_kill_returns_at_once_without_the_window)
{
    DWORD start = GetTickCount();
    // A window that is not there counts as closed, so the result is 1.
    EXPECT_EQ(CloseWindowOrKill(L"KestrinNoSuchWindow", L"KestrinNoSuchWindow", CLOSE_POST_QUIT), 1);
    // The limit lies below a single wait of 500 ms, which shows that no wait was made.
    EXPECT_LT(GetTickCount() - start, 400u);
}

TEST(ProcessUtilities, close_window_or_kill_waits_for_a_window_that_closes_after_3_s)
{
    TestFolder folder;
    folder.Copy(TestBinFolder() + L"\\close_probe.exe", L"close_probe.exe");
    Process probe;
    ASSERT_TRUE(probe.Start(L"\"" + folder.File(L"close_probe.exe") + L"\" KestrinSlowCloser 3000"));
    // The window must exist before the clock starts; otherwise the call would return at once, as
    // in the test before.
    ASSERT_NE(WaitForWindow(L"KestrinSlowCloser", L"KestrinSlowCloser", 10000), nullptr);

    DWORD start = GetTickCount();
    EXPECT_EQ(CloseWindowOrKill(L"KestrinSlowCloser", L"KestrinSlowCloser", CLOSE_POST_QUIT), 1);
    DWORD took = GetTickCount() - start;
    // Seven waits of 500 ms: the window is gone at the first look after 3 s.
    EXPECT_GE(took, 3000u);
    // The expected 7 x 500 = 3500 ms leaves 1100 ms of room for a slow machine.
    EXPECT_LE(took, 4600u);
    // Starts at a value other than 0, so that the check for a normal end cannot pass by default.
    DWORD code = 99;
    ASSERT_TRUE(probe.WaitExit(5000, &code));
    EXPECT_EQ(code, 0u);   // it ended on its own, it was not terminated
}

TEST(ProcessUtilities, close_window_or_kill_terminates_a_window_that_stays_after_10_s)
{
    TestFolder folder;
    folder.Copy(TestBinFolder() + L"\\close_probe.exe", L"close_probe.exe");
    Process probe;
    ASSERT_TRUE(probe.Start(L"\"" + folder.File(L"close_probe.exe") + L"\" KestrinStubbornWindow never"));
    ASSERT_NE(WaitForWindow(L"KestrinStubbornWindow", L"KestrinStubbornWindow", 10000), nullptr);

    DWORD start = GetTickCount();
    EXPECT_EQ(CloseWindowOrKill(L"KestrinStubbornWindow", L"KestrinStubbornWindow", CLOSE_POST_QUIT), 1);
    DWORD took = GetTickCount() - start;
    // The lower limit shows that the window got its full 10 s; the upper one shows that
    // termination followed soon after.
    EXPECT_GE(took, 10000u);
    EXPECT_LE(took, 11500u);
    DWORD code = 0;
    ASSERT_TRUE(probe.WaitExit(5000, &code));
    // Exit code 1 shows that the process was terminated, where the slow closer above ended with 0.
    EXPECT_EQ(code, 1u);
}

// ---- the test seam: 16-bit tasks and process 0 ----

class WowTasks : public ::testing::Test {
protected:
    // Runs the front-window program under the name ntvdm.exe, so the name lookup takes it for a
    // 16-bit host. The tasks come from the environment of this process, where the seam reads them
    // on lookup, so each test sets the variable before asking for a name.
    void StartNtvdm()
    {
        ASSERT_TRUE(front.Start(folder, L"ntvdm.exe", L"sixteen bit host"));
    }
    // Declared before the program so that it is destroyed after it: the process ends first, then
    // the folder is cleared of the rest.
    TestFolder folder;
    FrontProgram front;
};

TEST_F(WowTasks, a_16_bit_host_is_named_by_its_first_task_file_ending_in_exe_or_mod)
{
    // The first entry is passed over for its extension, the second gives the name, and the third
    // shows that a later match does not replace it.
    SetEnvironmentVariableA("KESTRIN_TEST_WOW_TASKS", "C:\\WINDOWS\\SYSTEM\\GDI.DLL;C:\\APPS\\word16.exe;C:\\X\\B.EXE");
    StartNtvdm();
    WCHAR name[32];
    DWORD pid = 0;
    EXPECT_EQ(GetWindowProcessExeName(&pid, name, 32, front.window), 10);
    EXPECT_EQ(pid, front.process.Id());
    EXPECT_STREQ(name, L"WORD16.EXE");
    // Cut to the capacity, the length stays the whole name's.
    WCHAR small[5];
    EXPECT_EQ(GetProcessExeName(pid, small, 5, 1), 10);
    EXPECT_STREQ(small, L"WORD");
}

TEST_F(WowTasks, a_module_file_names_the_host_as_well)
{
    // The .mod file comes first and wins, although an .exe follows: order decides, not the kind of
    // file.
    SetEnvironmentVariableA("KESTRIN_TEST_WOW_TASKS", "C:\\APPS\\thing.mod;C:\\APPS\\word16.exe");
    StartNtvdm();
    WCHAR name[32];
    EXPECT_EQ(GetProcessExeName(front.process.Id(), name, 32, 1), 9);
    EXPECT_STREQ(name, L"THING.MOD");
}

TEST_F(WowTasks, a_host_without_such_a_task_has_no_name)
{
    SetEnvironmentVariableA("KESTRIN_TEST_WOW_TASKS", "C:\\WINDOWS\\SYSTEM\\GDI.DLL;C:\\X\\README.TXT");
    StartNtvdm();
    WCHAR name[32] = L"";
    // There is no fallback to the host's own name: the result is 0 and not the length of
    // NTVDM.EXE.
    EXPECT_EQ(GetProcessExeName(front.process.Id(), name, 32, 1), 0);
}

TEST_F(WowTasks, a_host_whose_task_enumeration_is_not_available_has_no_name)
{
    // A null value removes the variable, which makes the seam hand out no enumerator at all. That
    // is a different path from a list without a suitable task, with the same result.
    SetEnvironmentVariableA("KESTRIN_TEST_WOW_TASKS", nullptr);
    StartNtvdm();
    WCHAR name[32] = L"";
    EXPECT_EQ(GetProcessExeName(front.process.Id(), name, 32, 1), 0);
    // Asked directly, the enumeration reports 0 tasks when there is no enumerator to call.
    EXPECT_EQ(EnumWowTasks(front.process.Id(), WowTaskNameCallback, 0), 0);
}

TEST(ProcessUtilities, a_window_without_a_process_gives_process_id_0_as_on_windows)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    // Must equal KESTRIN_TEST_ORPHAN_CLASS, because the seam recognizes the window by its class
    // name alone. In truth the window belongs to this process.
    wc.lpszClassName = L"KestrinTestOrphanWindow";
    RegisterClassW(&wc);
    HWND orphan = CreateWindowExW(0, wc.lpszClassName, L"orphan", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ASSERT_NE(orphan, nullptr);
    // Starts at 99, so the 0 checked below must have been written by the call.
    DWORD pid = 99;
    WCHAR name[32];
    // Windows names process 0 too; the helper's registration must refuse it.
    EXPECT_GT(GetWindowProcessExeName(&pid, name, 32, orphan), 0);
    EXPECT_EQ(pid, 0u);
    DestroyWindow(orphan);
}

TEST(ProcessUtilities, wine_counts_as_the_nt_family)
{
    EXPECT_NE(IsWinNT(), 0);
}
