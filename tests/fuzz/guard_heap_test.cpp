// The guard-page heap of the fuzz programs, and their loop: what ends a
// program, what a run leaves behind, and that a seed names its inputs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "ktestsupport.h"

namespace {

// Checks the guard-page heap and the fuzz loop from outside: a touch that faults ends the process
// it happens in, so the probe and the fuzz engine run as child processes, judged by exit code and
// by the files they leave. RunProgram is the shared path for both. The input generator is called
// in-process, since it simply returns its bytes. The run tests each make a scratch folder, because
// they count the files in it.
const std::string FuzzFolder = KESTRIN_FUZZ_FOLDER;

DWORD RunProgram(const std::string& program, const std::string& arguments)
{
    ktest::ChildProcess child;
    EXPECT_TRUE(child.Start(FuzzFolder + "/" + program, arguments));
    // Stays at this value unless WaitForExit fills it in; it matches no exit code the tests here
    // expect.
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(child.WaitForExit(60000, &code)) << program << " " << arguments;
    return code;
}

struct Touch {
    const char* what;
    // When a bad touch goes unnoticed the probe returns 10 or more, so a missed fault cannot pass
    // for an expected code.
    DWORD       exitCode;
};

class GuardHeap : public ::testing::TestWithParam<Touch> {};

TEST_P(GuardHeap, ends_the_program_at_the_first_wrong_byte_only)
{
    EXPECT_EQ(RunProgram("guard_heap_probe.exe", GetParam().what), GetParam().exitCode);
}

// "freed" faults at the read itself, "twice" inside the second ReleaseBlock, when it reads the
// header of a region that is already inaccessible.
INSTANTIATE_TEST_SUITE_P(Touches, GuardHeap, ::testing::Values(
    Touch{ "inside", 0 },
    Touch{ "past", (DWORD)EXCEPTION_ACCESS_VIOLATION },
    Touch{ "write-past", (DWORD)EXCEPTION_ACCESS_VIOLATION },
    Touch{ "freed", (DWORD)EXCEPTION_ACCESS_VIOLATION },
    Touch{ "twice", (DWORD)EXCEPTION_ACCESS_VIOLATION }),
    [](const ::testing::TestParamInfo<Touch>& info) {
        // Test names may hold only letters, digits and underscores, so "write-past" becomes
        // "write_past".
        std::string s = info.param.what;
        for (char& c : s)
            if (c == '-')
                c = '_';
        return s;
    });

TEST(FuzzInputs, the_same_seed_gives_the_same_inputs_and_another_seed_others)
{
    std::vector<fuzz::Seed> seeds = { { fuzz::Bytes(100, 0x11), { 0, 4, 8 } },
                                      { fuzz::Bytes(40, 0x22), { 12 } } };
    // Both are counts out of 200, not demands on each input: a mutation may now and then give
    // equal bytes or leave a seed as it was.
    int differ = 0, changed = 0;
    for (uint64_t i = 0; i < 200; ++i) {
        fuzz::Bytes a = fuzz::MakeInput(seeds, 19, i);
        EXPECT_EQ(a, fuzz::MakeInput(seeds, 19, i)) << "input " << i;
        differ += a != fuzz::MakeInput(seeds, 20, i);
        changed += a != seeds[0].bytes && a != seeds[1].bytes;
    }
    EXPECT_GT(differ, 150);
    EXPECT_GT(changed, 150);
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        // The pattern also matches "." and "..", which this drops along with real subfolders.
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
}

// The "pastend" reader reads one byte past its block for inputs of 7n + 3
// bytes: the run ends at the first such input and keeps it, and a run from
// the next input goes on to the next such input.
TEST(FuzzRun, a_fault_ends_the_run_and_keeps_its_input_and_the_next_run_goes_on_after_it)
{
    std::string out = ktest::MakeScratchFolder("findings");
    EXPECT_EQ(RunProgram("kestrin_fuzz_engine.exe",
                         "--reader pastend --seed 19 --count 5000 --out \"" + out + "\""),
              (DWORD)EXCEPTION_ACCESS_VIOLATION);
    std::vector<std::string> found = FilesIn(out);
    ASSERT_EQ(found.size(), 2u);                      // the input and its note
    // The order of the listing is not relied on: either of the two names may be the input.
    std::string bin = found[0].find(".bin") != std::string::npos ? found[0] : found[1];
    ASSERT_EQ(bin.compare(0, 13, "pastend-s19-i"), 0) << bin;
    // The prefix compared above is 13 characters long, so the number starts there; strtoul stops
    // at the "-" of "-fault.bin".
    unsigned long index = strtoul(bin.c_str() + 13, nullptr, 10);
    EXPECT_NE(bin.find("-fault.bin"), std::string::npos) << bin;

    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExA((out + "\\" + bin).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow % 7, 3u);

    // Starting at index itself would fault on the same input again.
    EXPECT_EQ(RunProgram("kestrin_fuzz_engine.exe",
                         "--reader pastend --seed 19 --first " + std::to_string(index + 1)
                         + " --count 5000 --out \"" + out + "\""),
              (DWORD)EXCEPTION_ACCESS_VIOLATION);
    // Two files from each run: the second finding has another index in its name and so does not
    // replace the first.
    EXPECT_EQ(FilesIn(out).size(), 4u);
}

TEST(FuzzRun, a_run_without_findings_exits_0_and_keeps_nothing)
{
    std::string out = ktest::MakeScratchFolder("clean");
    EXPECT_EQ(RunProgram("kestrin_fuzz_engine.exe", "--reader sdk --seed 19 --count 2000 --out \"" + out + "\""), 0u);
    EXPECT_TRUE(FilesIn(out).empty());
}

}  // namespace
