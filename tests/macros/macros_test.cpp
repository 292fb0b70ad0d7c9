// Macro files: layout, loading, damaged files, the status rules of saving,
// steps in memory, file names and the walk of the macro folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <string>
#include <vector>

#include "install.h"
#include "kestrin_types.h"
#include "macros.h"
#include "textutil.h"

#include "macro_fixture.h"

using namespace macrofixture;

namespace {

// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. A missing
// folder gives an empty path, and the heap buffer is freed once its text is copied.
std::wstring MacroFolder()
{
    WCHAR* folder = nullptr;
    DWORD capacity = GetMacroFolder(&folder);
    EXPECT_NE(capacity, 0u);
    if (!folder)
        return L"";
    std::wstring path(folder);
    HeapFree(GetProcessHeap(), 0, folder);
    std::vector<WCHAR> writable(path.begin(), path.end());
    writable.push_back(0);
    CreateDirectoryChain(writable.data());
    return path;
}

// Asking for a path also creates the macro folder, so a test can write or save to the result at
// once.
std::wstring InMacroFolder(const std::wstring& name)
{
    return MacroFolder() + L"\\" + name;
}

// Owns a loaded or new macro for the length of a test.
struct MacroGuard {
    Macro* macro;
    explicit MacroGuard(Macro* m) : macro(m) {}
    // This also runs when a failed ASSERT leaves the test early. Give each macro one guard, as a
    // second one would free the same memory again.
    ~MacroGuard() { FreeMacro(macro); }
    Macro* operator->() const { return macro; }
};

// Size, link, group flags and data stay 0. The size need not be set, since InsertMacroStep works
// it out from the data it is given.
MacroStep StepTemplate(uint16_t type, uint16_t modifiers = 0, uint8_t key = 0, uint32_t delay = 0)
{
    MacroStep step;
    ZeroMemory(&step, sizeof step);
    step.stepType = type;
    step.modifiers = modifiers;
    step.key = key;
    step.delay = delay;
    return step;
}

Bytes Cut(Bytes bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

// The length comes from the step and not from a search for a terminator, so this also works for
// texts that have none.
std::wstring StepText(const MacroStep* step)
{
    return std::wstring((const wchar_t*)step->data, MacroStepTextLength(step));
}

// The checksum as the format defines it, computed over table-built bytes.
uint32_t ExpectedChecksum(Bytes file)
{
    // The checksum cannot cover itself, so a fixed placeholder stands in its field while the sum
    // is made. The status at 16, the field at 20 and the two run-time fields at 612 and 616 count
    // as 0.
    Put32(file, 8, CHECKSUM_PLACEHOLDER);
    file[16] = 0;
    Put32(file, 20, 0);
    Put32(file, 612, 0);
    Put32(file, 616, 0);
    // A step begins with its size, which leads to the next one: a text of three characters at 620
    // takes 48 bytes, so the next step starts at 668. The sizes must be sound, because a size of 0
    // would keep the loop in place. The link at offset 32 is a run-time value and counts as 0.
    for (size_t at = 620; at + 40 <= file.size(); at += Get32(file, at))
        Put32(file, at + 32, 0);
    uint32_t crc = 0;
    return Crc32Update(file.data(), file.size(), &crc, nullptr);
}

} // namespace

// ---- layout ---------------------------------------------------------------

TEST(MacroFileLayout, a_saved_macro_is_its_header_then_its_steps_byte_for_byte)
{
    MacroGuard macro(NewMacro(L"Copy and paste"));
    ASSERT_NE(macro.macro, nullptr);
    // A plain macro is written with checksum 0, so the expected bytes below need no computed sum.
    // The status "new" given by NewMacro would instead mark the file for deletion at its next
    // loading.
    macro->header.MacroStatus = MACRO_STATUS_PLAIN;
    CopyWideBounded(macro->header.description, L"Copies, types, waits", MACRO_DESCRIPTION_CHARS);
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE, 0x04, 'C');
    MacroStep text = StepTemplate(MACRO_STEP_TEXT);
    MacroStep delay = StepTemplate(MACRO_STEP_DELAY, 0, 0, 250);
    MacroStep* s1 = InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    MacroStep* s2 = InsertMacroStep(&text, L"abc", -1, macro.macro, nullptr);
    MacroStep* s3 = InsertMacroStep(&delay, nullptr, 0, macro.macro, nullptr);
    ASSERT_TRUE(s1 && s2 && s3);
    // In the file these flags are 1, 4 and 2: one group with its first, inside and last step.
    s1->MacroGroupFlags = MACRO_GROUP_FIRST;
    s2->MacroGroupFlags = MACRO_GROUP_INSIDE;
    s3->MacroGroupFlags = MACRO_GROUP_LAST;

    std::wstring path = InMacroFolder(L"Layout1");
    ASSERT_EQ(SaveMacroFile(path.c_str(), macro.macro), 1);

    // The values are magic, version, checksum, status, severalGroups, the two texts and the step
    // count, where -1 lets the fixture count the steps. The version is 1 here although NewMacro
    // leaves it 0, so saving has to fill it in.
    HeaderRow header = { "mQLV", 1, 0, 3, 0, L"Copy and paste", L"Copies, types, waits", -1 };
    Bytes expected = MacroFileBytes(header, {
        Keystroke(0x04, 'C', 1),
        Text(L"abc", 4),
        Delay(250, 2),
    });
    EXPECT_EQ(ReadBytes(path), expected);
    DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ARCHIVE);
}

// The header alone is 620 bytes, the smallest file that can load. Without steps even place 0 has
// no link, whereas a macro with steps has one for the place after its last.
TEST(MacroFileLayout, a_macro_without_steps_saves_as_620_bytes_and_loads_back_without_steps)
{
    MacroGuard macro(NewMacro(L"Empty"));
    macro->header.MacroStatus = MACRO_STATUS_PLAIN;
    std::wstring path = InMacroFolder(L"Empty1");
    ASSERT_EQ(SaveMacroFile(path.c_str(), macro.macro), 1);
    EXPECT_EQ(ReadBytes(path), MacroFileBytes(PlainHeader(L"Empty"), {}));

    MacroGuard loaded(LoadMacroFile(path.c_str()));
    ASSERT_NE(loaded.macro, nullptr);
    EXPECT_EQ(loaded->header.stepCount, 0u);
    EXPECT_EQ(MacroStepLink(0, loaded.macro), nullptr);
}

// A step is 36 bytes of fields, its data and an end mark of 4 bytes. "abc" with its terminator is
// 4 characters of 2 bytes, so 36 + 8 + 4 = 48; a keystroke has no data and takes 36 + 4 = 40. The
// length -1 asks for the text to be measured, terminator included.
TEST(MacroFileLayout, a_text_step_of_abc_has_data_length_8_and_size_48_a_keystroke_step_40)
{
    MacroGuard macro(NewMacro(L"Sizes"));
    MacroStep text = StepTemplate(MACRO_STEP_TEXT);
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE, 0, 'A');
    MacroStep* t = InsertMacroStep(&text, L"abc", -1, macro.macro, nullptr);
    MacroStep* k = InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    ASSERT_TRUE(t && k);
    EXPECT_EQ(t->size, 48u);
    EXPECT_EQ(StepText(t), L"abc");
    EXPECT_EQ(((const WCHAR*)t->data)[3], 0);   // terminator inside the data
    EXPECT_EQ(k->size, 40u);
}

// ---- loading --------------------------------------------------------------

TEST(MacroFileLoading, a_file_loads_into_its_header_and_steps_with_the_run_time_fields_cleared)
{
    // The checksum is an arbitrary value, not the sum of these bytes. Loading keeps it as it
    // stands and does not refuse the file over it.
    HeaderRow header = { "mQLV", 1, 0x12345678, 2, 1, L"Loaded", L"Description", -1 };
    Bytes file = MacroFileBytes(header, { Text(L"Hi", 1), Keystroke(0x11, VK_F5, 2) });
    // The run-time fields get values other than 0 in the file, since zeros there could not show
    // that the loader clears them.
    Put32(file, 612, 0xAAAAAAAA);
    Put32(file, 616, 0xBBBBBBBB);
    Put32(file, 620 + 32, 0xCCCCCCCC);              // link of the first step
    std::wstring path = InMacroFolder(L"Loaded");
    ASSERT_TRUE(WriteBytes(path, file));

    MacroGuard macro(LoadMacroFile(path.c_str()));
    ASSERT_NE(macro.macro, nullptr);
    EXPECT_EQ(macro->header.checksum, 0x12345678u);
    EXPECT_EQ(macro->header.MacroStatus, 2);
    EXPECT_EQ(macro->header.severalGroups, 1);
    EXPECT_STREQ(macro->header.name, L"Loaded");
    EXPECT_STREQ(macro->header.description, L"Description");
    EXPECT_EQ(macro->header.reserved612, 0u);
    EXPECT_EQ(macro->header.firstStepLink, 0u);
    ASSERT_EQ(macro->header.stepCount, 2u);
    EXPECT_EQ(macro->steps[0]->stepType, MACRO_STEP_TEXT);
    EXPECT_EQ(StepText(macro->steps[0]), L"Hi");
    EXPECT_EQ(macro->steps[0]->link, 0u);
    EXPECT_EQ(macro->steps[1]->stepType, MACRO_STEP_KEYSTROKE);
    EXPECT_EQ(macro->steps[1]->modifiers, 0x11);
    EXPECT_EQ(macro->steps[1]->key, VK_F5);
    // The step list ends with a null entry behind the last step, so it has one entry more than
    // stepCount.
    EXPECT_EQ(macro->steps[2], nullptr);
    EXPECT_TRUE(FileExists(path));
}

// The flags are bits: 1 first, 2 last, 4 inside, and 3 is a group of a single step. For three
// steps with flags 0 the first becomes 1 and the others 4, then the last gains 2 and becomes 6.
// With severalGroups set, an unset step becomes a group of its own, 3. In the last row the step
// after the stored 3 becomes 4, not 1: just the first step of the macro opens a group this way.
TEST(MacroFileLoading, unset_group_flags_are_filled_in_and_the_last_step_closes_its_group)
{
    struct Row {
        const char* what;
        uint8_t severalGroups;
        std::vector<uint32_t> stored, loaded;
    } rows[] = {
        { "one step, flags 0",            0, { 0 },          { 3 } },
        { "one group of three, flags 0",  0, { 0, 0, 0 },    { 1, 4, 6 } },
        { "several groups, flags 0",      1, { 0, 0, 0 },    { 3, 3, 3 } },
        { "flags set are kept",           0, { 1, 2, 3 },    { 1, 2, 3 } },
        { "only the unset ones filled",   0, { 3, 0, 0 },    { 3, 4, 6 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<StepRow> steps;
        for (uint32_t flags : row.stored)
            steps.push_back(Keystroke(0, 'K', flags));
        HeaderRow header = PlainHeader();
        header.severalGroups = row.severalGroups;
        std::wstring path = InMacroFolder(L"Groups");
        ASSERT_TRUE(WriteBytes(path, MacroFileBytes(header, steps)));
        MacroGuard macro(LoadMacroFile(path.c_str()));
        ASSERT_NE(macro.macro, nullptr);
        ASSERT_EQ(macro->header.stepCount, row.loaded.size());
        for (size_t i = 0; i < row.loaded.size(); ++i)
            EXPECT_EQ(macro->steps[i]->MacroGroupFlags, row.loaded[i]) << "step " << i;
    }
}

// Deletion depends on the header alone. It must be whole, with the right magic and version and the
// status "new"; then the file goes, even if its steps are cut short. If one of these fails, the
// file stays, because it may belong to something else or to another version of the format.
TEST(MacroFileLoading, damaged_files_are_refused_without_a_crash_and_only_new_ones_deleted)
{
    HeaderRow good = PlainHeader();
    HeaderRow threeSteps = good;
    threeSteps.stepCountField = 3;
    HeaderRow hugeCount = good;
    // The list needs one entry more than the count for its closing null. In 32 bits 0xFFFFFFFF + 1
    // is 0, so the count has to be checked before it is used to size anything.
    hugeCount.stepCountField = 0xFFFFFFFF;
    HeaderRow wrongMagic = good;
    wrongMagic.magic = "mQLW";
    HeaderRow version2 = good;
    version2.version = 2;
    HeaderRow fresh = good;
    fresh.status = MACRO_STATUS_NEW;
    HeaderRow freshVersion2 = version2;
    freshVersion2.status = MACRO_STATUS_NEW;
    HeaderRow freshWrongMagic = wrongMagic;
    freshWrongMagic.status = MACRO_STATUS_NEW;
    HeaderRow freshCut = fresh;
    freshCut.stepCountField = 3;

    // A size below 40 cannot hold the fields and the end mark of a step.
    StepRow size20 = Keystroke(0, 'A');
    size20.sizeField = 20;
    StepRow sizeBeyondFile = Text(L"abc");
    sizeBeyondFile.sizeField = 1000;
    StepRow sizeHuge = Text(L"abc");
    // Added to a 32-bit position this size wraps: 620 + 0xFFFFFFFF gives 619, which looks as if it
    // lay inside the file. The size must be compared with the bytes left instead.
    sizeHuge.sizeField = 0xFFFFFFFF;
    StepRow sizeJustBeyond = Text(L"abc");
    sizeJustBeyond.sizeField = 49;                  // one byte more than the file holds

    struct Row {
        const char* what;
        Bytes bytes;
        bool deleted;
    } rows[] = {
        { "header says 3 steps, holds 2",   MacroFileBytes(threeSteps, { Keystroke(0, 'A'), Keystroke(0, 'B') }), false },
        { "a step of size 20",              MacroFileBytes(good, { size20, Keystroke(0, 'B') }), false },
        { "a step larger than the file",    MacroFileBytes(good, { sizeBeyondFile }), false },
        { "a step size of 4 GB",            MacroFileBytes(good, { sizeHuge }), false },
        { "a step one byte beyond the end", MacroFileBytes(good, { sizeJustBeyond }), false },
        { "a step count of 4 billion",      MacroFileBytes(hugeCount, { Keystroke(0, 'A') }), false },
        { "wrong magic",                    MacroFileBytes(wrongMagic, { Keystroke(0, 'A') }), false },
        { "version 2",                      MacroFileBytes(version2, { Keystroke(0, 'A') }), false },
        { "header cut at 619 bytes",        Cut(MacroFileBytes(good, {}), 619), false },
        { "an empty file",                  Bytes(), false },
        { "a step cut inside its 40 bytes", Cut(MacroFileBytes(good, { Keystroke(0, 'A') }), 640), false },
        { "new, version 2",                 MacroFileBytes(freshVersion2, {}), false },
        { "new, wrong magic",               MacroFileBytes(freshWrongMagic, {}), false },
        { "new, header cut short",          Cut(MacroFileBytes(fresh, {}), 600), false },
        { "new and whole",                  MacroFileBytes(fresh, { Keystroke(0, 'A') }), true },
        { "new, its steps cut short",       MacroFileBytes(freshCut, { Keystroke(0, 'A') }), true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring path = InMacroFolder(L"Damaged");
        ASSERT_TRUE(WriteBytes(path, row.bytes));
        EXPECT_EQ(LoadMacroFile(path.c_str()), nullptr);
        EXPECT_EQ(FileExists(path), !row.deleted);
        // The rows share one path, so a file that was rightly kept is removed before the next row
        // writes its own.
        DeleteFileW(path.c_str());
    }
}

TEST(MacroFileLoading, a_step_size_beyond_the_file_is_refused_before_memory_is_taken_for_it)
{
    // 300 MB can be had in a 32-bit process, so only the check against the
    // bytes left keeps the loader from committing them for a 100-byte file.
    StepRow big = Text(L"abc");
    big.sizeField = 300u << 20;
    std::wstring path = InMacroFolder(L"Big");
    ASSERT_TRUE(WriteBytes(path, MacroFileBytes(PlainHeader(), { big })));
    PROCESS_MEMORY_COUNTERS before = { sizeof before }, after = { sizeof after };
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    EXPECT_EQ(LoadMacroFile(path.c_str()), nullptr);
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    // The peak does not fall when memory is released, so a block that was filled and freed again
    // before the refusal would still show. The 16 MB leave room for other growth of the process
    // and are far below 300.
    EXPECT_LT(after.PeakWorkingSetSize - before.PeakWorkingSetSize, (SIZE_T)(16u << 20));
}

TEST(MacroFileLoading, a_new_macro_file_is_deleted_by_loading_and_by_nothing_else)
{
    HeaderRow fresh = PlainHeader(L"Never saved");
    fresh.status = MACRO_STATUS_NEW;
    std::wstring path = InMacroFolder(L"Never saved1");
    ASSERT_TRUE(WriteBytes(path, MacroFileBytes(fresh, { Keystroke(0, 'A') })));

    MacroFileHeader header;
    // The three readers come before the loader, since the loader removes the file they need. The
    // header check reports the status "new" without acting on it.
    ASSERT_EQ(ReadMacroHeader(path.c_str(), &header), 1);
    EXPECT_EQ(CheckMacroHeader(&header), MACRO_HEADER_NEW);
    int visited = 0;
    // The count travels through the context pointer, because a lambda that captured it could not
    // be passed as a plain callback. The result 1 needs a macro folder that holds no other macro
    // files.
    ForEachMacroFile(MacroFolder().c_str(),
                     [](LPCWSTR, const MacroFileHeader*, void* context) {
                         ++*(int*)context;
                         return 0;
                     }, &visited);
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(FileExists(path));

    EXPECT_EQ(LoadMacroFile(path.c_str()), nullptr);
    EXPECT_FALSE(FileExists(path));
}

TEST(MacroFileLoading, texts_without_a_terminator_are_read_within_their_step)
{
    // The text "abcd" fills its data without a terminator, and the end mark
    // after it is not 0 either: a reader that looks for a terminator would run
    // into the next step.
    StepRow text = Text(L"abcd");
    text.unterminated = true;
    Bytes file = MacroFileBytes(PlainHeader(), { text, Text(L"next") });
    // The fields before the data take 36 bytes and the four characters 8, so the end mark starts
    // at 620 + 44 = 664.
    size_t endMark = 620 + 36 + 8;
    Put16(file, endMark, L'X');
    Put16(file, endMark + 2, L'Y');
    // The display name fills its 32 characters, without a terminator.
    for (int i = 0; i < 32; ++i)
        Put16(file, 36 + 2 * i, (uint16_t)(L'A' + i % 26));
    std::wstring path = InMacroFolder(L"Unterminated");
    ASSERT_TRUE(WriteBytes(path, file));

    MacroGuard macro(LoadMacroFile(path.c_str()));
    ASSERT_NE(macro.macro, nullptr);
    ASSERT_EQ(macro->header.stepCount, 2u);
    EXPECT_EQ(MacroStepTextLength(macro->steps[0]), 4u);
    EXPECT_EQ(StepText(macro->steps[0]), L"abcd");
    EXPECT_EQ(StepText(macro->steps[1]), L"next");

    WCHAR fileName[MACRO_NAME_CHARS];
    // The loaded name holds 32 characters, A to Z and then A to F. The buffer has room for 31 and
    // a terminator, and the number 1 takes one of them, so 30 characters of the name remain, up to
    // the second D.
    ASSERT_EQ(MakeUniqueMacroFileName(macro->header.name, fileName, MACRO_NAME_CHARS), 1);
    EXPECT_EQ(WideLength(fileName), 31u);
    EXPECT_EQ(std::wstring(fileName), std::wstring(L"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD1"));
}

// A display name of 32 characters and a description of 256, neither with its
// terminator: what a reader hands on ends at each field's last character, so
// that reading the name never runs into the description, nor the description
// past the header.  Found by the macro fuzz program.
struct KeptHeader {
    std::wstring    path;
    MacroFileHeader header;
    int             visits;
};

int KeepHeader(LPCWSTR path, const MacroFileHeader* header, void* context)
{
    KeptHeader* kept = (KeptHeader*)context;
    if (kept->path == path) {
        kept->header = *header;
        kept->visits++;
    }
    return 0;
}

TEST(MacroFileLoading, a_name_or_description_without_its_terminator_ends_at_its_last_character)
{
    Bytes file = MacroFileBytes(PlainHeader(), { Text(L"step") });
    for (int i = 0; i < MACRO_NAME_CHARS; ++i)
        Put16(file, 36 + 2 * i, (uint16_t)(L'A' + i % 26));
    for (int i = 0; i < MACRO_DESCRIPTION_CHARS; ++i)
        Put16(file, 100 + 2 * i, (uint16_t)(L'a' + i % 26));
    Put32(file, 612, 0x41414141);              // no terminator after the header either
    std::wstring folder = MacroFolder();
    std::wstring path = folder + L"\\Full fields";
    ASSERT_TRUE(WriteBytes(path, file));
    const std::wstring name = L"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE";
    std::wstring description;
    for (int i = 0; i < MACRO_DESCRIPTION_CHARS - 1; ++i)
        description += (wchar_t)(L'a' + i % 26);

    MacroGuard macro(LoadMacroFile(path.c_str()));
    ASSERT_NE(macro.macro, nullptr);
    EXPECT_EQ(std::wstring(macro->header.name), name);
    EXPECT_EQ(std::wstring(macro->header.description), description);
    EXPECT_EQ(StepText(macro->steps[0]), L"step");

    MacroFileHeader read;
    ASSERT_EQ(ReadMacroHeader(path.c_str(), &read), 1);
    EXPECT_EQ(std::wstring(read.name), name);
    EXPECT_EQ(std::wstring(read.description), description);

    KeptHeader walked;
    walked.path = path;
    walked.visits = 0;
    EXPECT_EQ(ForEachMacroFile(folder.c_str(), KeepHeader, &walked), 1);
    ASSERT_EQ(walked.visits, 1);
    EXPECT_EQ(std::wstring(walked.header.name), name);
    EXPECT_EQ(std::wstring(walked.header.description), description);
    EXPECT_EQ(ReadBytes(path), file);           // the file itself is left as stored
}

// ---- saving ---------------------------------------------------------------

TEST(MacroFileSaving, the_status_written_follows_the_stored_status_and_checksum)
{
    // Checksum "matching" is the macro's own checksum; "other" differs from it.
    enum { ZERO, MATCHING, OTHER };
    // A macro of status 0 or 1 keeps its status while the stored checksum equals the computed one,
    // and becomes 2 when it differs; the old checksum is written, not a new one. Status 1 with
    // checksum 0 becomes 3. Status 3 is written with checksum 0 whatever was stored. Status 2 does
    // not return to a lower one when the checksum matches, and status 4 stays 4 despite a
    // different checksum.
    struct Row {
        const char* what;
        uint8_t status;
        int checksum;
        uint8_t writtenStatus;
        int writtenChecksum;
    } rows[] = {
        { "status 1 without checksum",       1, ZERO,     3, ZERO },
        { "status 0 with its checksum",      0, MATCHING, 0, MATCHING },
        { "status 1 with its checksum",      1, MATCHING, 1, MATCHING },
        { "status 1 with another checksum",  1, OTHER,    2, OTHER },
        { "status 0 with another checksum",  0, OTHER,    2, OTHER },
        { "status 2 with its checksum",      2, MATCHING, 2, MATCHING },
        { "status 3 with a checksum",        3, OTHER,    3, ZERO },
        { "status 4 with another checksum",  4, OTHER,    4, OTHER },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MacroGuard macro(NewMacro(L"Status"));
        MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE, 0, 'S');
        ASSERT_NE(InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr), nullptr);
        // The sum can be taken before status and checksum are set, because neither of them enters
        // it.
        uint32_t own = ComputeMacroChecksum(macro.macro);
        // The enum constants serve as indexes here. The exclusive or with a value other than 0
        // makes sure that the third entry differs from the macro's own checksum.
        uint32_t values[] = { 0, own, own ^ 0x5A5A5A5A };
        macro->header.MacroStatus = row.status;
        macro->header.checksum = values[row.checksum];

        std::wstring path = InMacroFolder(L"Status1");
        ASSERT_EQ(SaveMacroFile(path.c_str(), macro.macro), 1);
        Bytes written = ReadBytes(path);
        // One keystroke step makes 620 + 40 bytes. The status is the byte at 16 and the checksum
        // the four bytes at 8.
        ASSERT_EQ(written.size(), 660u);
        EXPECT_EQ(written[16], row.writtenStatus);
        EXPECT_EQ(Get32(written, 8), values[row.writtenChecksum]);
        EXPECT_EQ(macro->header.MacroStatus, row.status);          // the caller's macro is kept
        EXPECT_EQ(macro->header.checksum, values[row.checksum]);
    }
}

// Status 1 with checksum 0 goes to the file as 3. The second save starts from 3 and checksum 0 and
// has to end there again, rather than take the 0 for a checksum that no longer fits and write 2.
TEST(MacroFileSaving, a_macro_saved_as_plain_stays_plain_after_loading_and_saving_again)
{
    MacroGuard macro(NewMacro(L"Plain"));
    macro->header.MacroStatus = 1;
    std::wstring path = InMacroFolder(L"Plain1");
    ASSERT_EQ(SaveMacroFile(path.c_str(), macro.macro), 1);
    EXPECT_EQ(ReadBytes(path)[16], 3);
    MacroGuard loaded(LoadMacroFile(path.c_str()));
    ASSERT_NE(loaded.macro, nullptr);
    ASSERT_EQ(SaveMacroFile(path.c_str(), loaded.macro), 1);
    EXPECT_EQ(ReadBytes(path)[16], 3);
}

TEST(MacroFileSaving, the_checksum_covers_header_and_steps_but_not_status_links_or_offset_20)
{
    HeaderRow header = { "mQLV", 1, 0, 1, 0, L"Summed", L"Over all bytes", -1 };
    Bytes file = MacroFileBytes(header, { Text(L"sum", 1), Delay(30, 2) });
    std::wstring path = InMacroFolder(L"Summed");
    ASSERT_TRUE(WriteBytes(path, file));
    MacroGuard macro(LoadMacroFile(path.c_str()));
    ASSERT_NE(macro.macro, nullptr);
    // The expected sum is made from the bytes of the file, independently of the macro in memory.
    // It shows that loading changes nothing that the sum covers.
    uint32_t expected = ExpectedChecksum(file);
    EXPECT_EQ(ComputeMacroChecksum(macro.macro), expected);

    // Each field that the sum leaves out gets a new value, so including any one of them would
    // change the result.
    macro->header.MacroStatus = 3;
    macro->header.reserved20 = 0x11111111;
    macro->header.checksum = 0x22222222;
    macro->steps[0]->link = 0x33333333;
    EXPECT_EQ(ComputeMacroChecksum(macro.macro), expected);

    // Going from 30 to 31 flips a single bit, in the last step. The sum must therefore reach to
    // the end of the steps, not just over the header.
    macro->steps[1]->delay = 31;
    EXPECT_NE(ComputeMacroChecksum(macro.macro), expected);
}

// ---- steps in memory ------------------------------------------------------

TEST(MacroSteps, a_new_macro_has_only_its_name_cut_to_31_characters_and_status_new)
{
    // The field has 32 characters, and the last is kept for the terminator. The version stays 0 in
    // memory until saving writes it.
    MacroGuard macro(NewMacro(L"A display name that is much longer than the field"));
    ASSERT_NE(macro.macro, nullptr);
    EXPECT_EQ(WideLength(macro->header.name), 31u);
    EXPECT_EQ(std::wstring(macro->header.name), std::wstring(L"A display name that is much lon"));
    EXPECT_EQ(macro->header.MacroStatus, MACRO_STATUS_NEW);
    EXPECT_EQ(macro->header.stepCount, 0u);
    EXPECT_EQ(macro->header.checksum, 0u);
    EXPECT_EQ(macro->header.version, 0u);
}

TEST(MacroSteps, steps_are_inserted_after_the_given_step_or_at_the_end)
{
    MacroGuard macro(NewMacro(L"Order"));
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE);
    key.key = 'A';
    MacroStep* a = InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    key.key = 'C';
    InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    key.key = 'B';
    // The step pointer from the first insertion is used after another insertion, so existing steps
    // must keep their addresses when the list grows. A null pointer in this place would append
    // instead.
    InsertMacroStep(&key, nullptr, 0, macro.macro, a);
    key.key = 'D';
    // At this point the list is A, B, C, so the link of place 2 leads to C. Inserting after the
    // last step must give the same order as appending.
    MacroStep* d = InsertMacroStep(&key, nullptr, 0, macro.macro, *MacroStepLink(2, macro.macro));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(macro->header.stepCount, 4u);
    std::string order;
    for (uint32_t i = 0; i < macro->header.stepCount; ++i)
        order += (char)macro->steps[i]->key;
    EXPECT_EQ(order, "ABCD");
    EXPECT_EQ(macro->steps[4], nullptr);
}

TEST(MacroSteps, a_text_length_of_minus_one_is_refused_unless_the_data_is_text)
{
    MacroGuard macro(NewMacro(L"Refused"));
    MacroStep step = StepTemplate(MACRO_STEP_TEXT);
    // The length -1 asks for a terminator to be searched, which makes sense for text alone. With
    // dataFlag 1 the data is not taken as text, even in a text step, and its length must be given.
    step.dataFlag = 1;
    EXPECT_EQ(InsertMacroStep(&step, L"abc", -1, macro.macro, nullptr), nullptr);
    EXPECT_EQ(macro->header.stepCount, 0u);
    step.dataFlag = 0;
    EXPECT_NE(InsertMacroStep(&step, L"abc", -1, macro.macro, nullptr), nullptr);
    // This step is not in the macro's list, so there is no place to insert after. The call is
    // refused, not turned into an append, and the count stays at 1.
    MacroStep stranger = StepTemplate(MACRO_STEP_TEXT);
    EXPECT_EQ(InsertMacroStep(&step, L"x", -1, macro.macro, &stranger), nullptr);
    EXPECT_EQ(macro->header.stepCount, 1u);
}

TEST(MacroSteps, the_template_data_bytes_never_reach_the_end_mark_of_a_step)
{
    MacroGuard macro(NewMacro(L"End mark"));
    MacroStep step = StepTemplate(MACRO_STEP_KEYSTROKE, 0, 'E');
    // In a step without data, the end mark lies where the template has its data bytes. Copying the
    // template whole would put x and y into the mark, which has to be 0. The link is likewise
    // cleared, not copied.
    step.data[0] = 'x';
    step.data[2] = 'y';
    step.link = 0x12345678;
    MacroStep* s = InsertMacroStep(&step, nullptr, 0, macro.macro, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Get32(Bytes(s->data, s->data + 4), 0), 0u);
    EXPECT_EQ(s->link, 0u);
}

TEST(MacroSteps, replacing_a_step_with_a_longer_text_keeps_its_place_and_group_flags)
{
    MacroGuard macro(NewMacro(L"Replace"));
    MacroStep text = StepTemplate(MACRO_STEP_TEXT);
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE, 0, 'K');
    InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr)->MacroGroupFlags = 1;
    InsertMacroStep(&text, L"ab", -1, macro.macro, nullptr)->MacroGroupFlags = 4;
    InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr)->MacroGroupFlags = 2;

    // The template has flags other than the 4 of the step it replaces, so the check below can tell
    // which of the two were kept.
    text.MacroGroupFlags = 3;
    MacroStep* longer = ReplaceMacroStep(&text, L"a longer text", -1, macro.macro, 1);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(macro->steps[1], longer);
    // The text has 13 characters, and with the terminator 14 of 2 bytes, which is 28. The old step
    // with "ab" had 46 bytes, so the step needs a larger block, and a pointer to the old one must
    // not be used after the call.
    EXPECT_EQ(longer->size, 40u + 28u);
    EXPECT_EQ(StepText(longer), L"a longer text");
    EXPECT_EQ(longer->MacroGroupFlags, 4u);
    EXPECT_EQ(macro->header.stepCount, 3u);
    EXPECT_EQ(macro->steps[0]->key, 'K');
    EXPECT_EQ(macro->steps[2]->MacroGroupFlags, 2u);

    // The same size reuses the block.
    MacroStep* same = ReplaceMacroStep(&text, L"A LONGER TEXT", -1, macro.macro, 1);
    EXPECT_EQ(same, longer);
    EXPECT_EQ(StepText(same), L"A LONGER TEXT");
    // Place 3 is the one after the last step. Replacing needs an existing step and does not
    // append.
    EXPECT_EQ(ReplaceMacroStep(&text, L"x", -1, macro.macro, 3), nullptr);
}

// A link is the address of the list entry, not the step itself, hence the second dereference. With
// two steps, places 0 and 1 hold steps and place 2 holds the closing null; place 3 has no entry,
// so the link itself is null. Check the link before reading through it, above all for an empty
// macro.
TEST(MacroSteps, the_link_of_step_n_is_its_place_and_the_count_gives_the_place_after_the_last)
{
    MacroGuard macro(NewMacro(L"Links"));
    EXPECT_EQ(MacroStepLink(0, macro.macro), nullptr);
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE, 0, '1');
    MacroStep* first = InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    MacroStep* second = InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    ASSERT_NE(MacroStepLink(0, macro.macro), nullptr);
    EXPECT_EQ(*MacroStepLink(0, macro.macro), first);
    EXPECT_EQ(*MacroStepLink(1, macro.macro), second);
    ASSERT_NE(MacroStepLink(2, macro.macro), nullptr);
    EXPECT_EQ(*MacroStepLink(2, macro.macro), nullptr);
    EXPECT_EQ(MacroStepLink(3, macro.macro), nullptr);
}

TEST(MacroSteps, deleting_a_step_closes_the_gap_and_a_missing_step_is_not_deleted)
{
    MacroGuard macro(NewMacro(L"Delete"));
    MacroStep key = StepTemplate(MACRO_STEP_KEYSTROKE);
    for (char c : std::string("XYZ")) {
        // One template serves all three insertions because InsertMacroStep copies it.
        key.key = (uint8_t)c;
        InsertMacroStep(&key, nullptr, 0, macro.macro, nullptr);
    }
    // Place 3 has a link, but that entry holds the closing null and no step, so there is nothing
    // to delete.
    EXPECT_EQ(DeleteMacroStep(3, macro.macro), 0);
    EXPECT_EQ(DeleteMacroStep(1, macro.macro), 1);
    ASSERT_EQ(macro->header.stepCount, 2u);
    EXPECT_EQ(macro->steps[0]->key, 'X');
    EXPECT_EQ(macro->steps[1]->key, 'Z');
    // The closing null moves down together with Z, from place 3 to place 2. Code that walks the
    // list to its null entry depends on this.
    EXPECT_EQ(macro->steps[2], nullptr);
    EXPECT_EQ(DeleteMacroStep(0, macro.macro), 1);
    EXPECT_EQ(DeleteMacroStep(0, macro.macro), 1);
    EXPECT_EQ(DeleteMacroStep(0, macro.macro), 0);
    EXPECT_EQ(macro->header.stepCount, 0u);
}

// ---- names and paths ------------------------------------------------------

TEST(MacroNames, the_macro_folder_is_under_the_maker_data_folder_and_is_not_created)
{
    // The test calls GetMacroFolder directly, because the helper MacroFolder would create the
    // folder. The last check also needs a run in which no earlier test has left one.
    WCHAR* folder = nullptr;
    DWORD capacity = GetMacroFolder(&folder);
    ASSERT_NE(folder, nullptr);
    std::wstring path(folder);
    HeapFree(GetProcessHeap(), 0, folder);
    // The capacity counts the terminator, so it is one more than the length of the path.
    EXPECT_EQ(capacity, path.size() + 1);
    EXPECT_TRUE(EndsWithNoCase(path.c_str(), L"\\Velmora Design\\Macros")) << path;
    EXPECT_FALSE(FileExists(path));
}

TEST(MacroNames, a_path_is_the_folder_and_the_name_or_the_capacity_it_needs)
{
    std::wstring folder = MacroFolder();
    // The two extra characters are the backslash and the terminator. For a folder of 40 characters
    // this is 42, and the name "abc" raises it to 45.
    DWORD folderPart = (DWORD)folder.size() + 2;
    EXPECT_EQ(MakeMacroPath(nullptr, 0), folderPart);

    // The buffer carries the name in and the path out. If it is too small the needed capacity
    // comes back and the name is left as it was, so the caller can retry with a larger buffer. A
    // needed capacity is larger than 1, so it cannot be mistaken for the 1 of success.
    WCHAR small[8] = L"abc";
    EXPECT_EQ(MakeMacroPath(small, 8), folderPart + 3);
    EXPECT_STREQ(small, L"abc");

    std::vector<WCHAR> exact(folderPart + 3, 0);
    wcscpy(exact.data(), L"abc");
    EXPECT_EQ(MakeMacroPath(exact.data(), (DWORD)exact.size()), 1u);
    EXPECT_EQ(std::wstring(exact.data()), folder + L"\\abc");
}

// A name with a backslash, a slash or a colon could lead out of the macro folder. Names made of
// nothing but dots and spaces are refused too: Windows drops these characters at the end of a
// name, so ".. " can mean the folder above. Dots elsewhere do no harm, as in "a..b" and ".hidden".
// A refusal answers 0 and leaves the buffer alone, in contrast to the capacity given for a small
// one.
TEST(MacroNames, only_plain_file_names_become_paths_in_the_macro_folder)
{
    struct Row {
        const wchar_t* name;
        bool plain;
    } rows[] = {
        { L"My Macro1", true },  { L"a.b", true },     { L".hidden", true },
        { L"a..b", true },       { L"x", true },
        { L"..\\x", false },     { L"a\\b", false },   { L"a/b", false },
        { L"../x", false },      { L"C:x", false },    { L"x:", false },
        { L"C:\\Windows\\win.ini", false },            { L"\\\\server\\share\\x", false },
        { L".", false },         { L"..", false },     { L"...", false },
        { L". .", false },       { L".. ", false },    { L"", false },
    };
    MacroFolder();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "name \"" << std::string(row.name, row.name + wcslen(row.name)) << "\"");
        WCHAR buffer[MAX_PATH];
        wcscpy(buffer, row.name);
        EXPECT_EQ(MakeMacroPath(buffer, MAX_PATH), row.plain ? 1u : 0u);
        if (!row.plain) {
            EXPECT_STREQ(buffer, row.name);
        }
    }
}

TEST(MacroNames, a_unique_file_name_is_the_display_name_and_the_first_free_number)
{
    std::wstring folder = MacroFolder();
    WCHAR name[MACRO_NAME_CHARS];
    ASSERT_EQ(MakeUniqueMacroFileName(L"My Macro", name, MACRO_NAME_CHARS), 1);
    EXPECT_STREQ(name, L"My Macro1");
    // An empty file is enough to take the number: what counts is that the name exists, not that a
    // macro can be loaded from it.
    ASSERT_TRUE(WriteBytes(folder + L"\\My Macro1", Bytes()));
    ASSERT_EQ(MakeUniqueMacroFileName(L"My Macro", name, MACRO_NAME_CHARS), 1);
    EXPECT_STREQ(name, L"My Macro2");

    // Characters other than letters, digits, '-', '_' and the space become
    // '_', and the existence test sees the name in that form.
    ASSERT_EQ(MakeUniqueMacroFileName(L"a/b:c", name, MACRO_NAME_CHARS), 1);
    EXPECT_STREQ(name, L"a_b_c1");
    ASSERT_TRUE(WriteBytes(folder + L"\\a_b_c1", Bytes()));
    ASSERT_EQ(MakeUniqueMacroFileName(L"a/b:c", name, MACRO_NAME_CHARS), 1);
    EXPECT_STREQ(name, L"a_b_c2");

    // A long name is cut so that the number fits.
    ASSERT_EQ(MakeUniqueMacroFileName(L"0123456789012345678901234567890123", name, MACRO_NAME_CHARS), 1);
    // The 34 characters are cut to 30, and with the number the name has 31, which leaves room for
    // the terminator.
    EXPECT_STREQ(name, L"0123456789012345678901234567891");
}

TEST(MacroNames, no_unique_file_name_is_made_when_all_999_numbers_are_taken)
{
    std::wstring folder = MacroFolder();
    for (int n = 1; n <= 999; ++n)
        ASSERT_TRUE(WriteBytes(folder + L"\\Full" + std::to_wstring(n), Bytes()));
    // The earlier content shows that a failed search writes nothing, so a caller must look at the
    // answer and not at the buffer.
    WCHAR name[MACRO_NAME_CHARS] = L"unchanged";
    EXPECT_EQ(MakeUniqueMacroFileName(L"Full", name, MACRO_NAME_CHARS), 0);
    EXPECT_STREQ(name, L"unchanged");
    // The search starts at 1 and takes the first gap, so a number freed in the middle is used
    // again.
    DeleteFileW((folder + L"\\Full500").c_str());
    ASSERT_EQ(MakeUniqueMacroFileName(L"Full", name, MACRO_NAME_CHARS), 1);
    EXPECT_STREQ(name, L"Full500");
}

// ---- the folder walk ------------------------------------------------------

namespace {

// The record of one walk. The walk ends when stopAfter names have been collected; 0 lets it run to
// the end, since at least one name is present when the numbers are compared.
struct Visits {
    std::vector<std::wstring> names;
    int stopAfter;
};

// The name is added before the comparison, so with stopAfter 1 the first visit already answers 1
// and ends the walk. The magic is compared as four bytes because it has no terminator.
int RecordVisit(LPCWSTR path, const MacroFileHeader* header, void* context)
{
    Visits* visits = (Visits*)context;
    EXPECT_EQ(memcmp(header->magic, "mQLV", 4), 0);
    visits->names.push_back(FileNamePart(path));
    return (int)visits->names.size() == visits->stopAfter;
}

} // namespace

// The walk asks less than the loader: version 2 and "new" files are visited although LoadMacroFile
// refuses both, so a callback that wants loadable macros has to check the header itself. The file
// of 100 bytes is too short for a header, and the subfolder is not entered.
TEST(MacroFolderWalk, every_file_whose_header_reads_with_the_right_magic_is_visited)
{
    std::wstring folder = MacroFolder();
    HeaderRow version2 = PlainHeader();
    version2.version = 2;
    HeaderRow fresh = PlainHeader();
    fresh.status = MACRO_STATUS_NEW;
    HeaderRow wrong = PlainHeader();
    wrong.magic = "xQLV";
    ASSERT_TRUE(WriteBytes(folder + L"\\good", MacroFileBytes(PlainHeader(), {})));
    ASSERT_TRUE(WriteBytes(folder + L"\\version2", MacroFileBytes(version2, {})));
    ASSERT_TRUE(WriteBytes(folder + L"\\fresh", MacroFileBytes(fresh, {})));
    ASSERT_TRUE(WriteBytes(folder + L"\\wrong", MacroFileBytes(wrong, {})));
    ASSERT_TRUE(WriteBytes(folder + L"\\short", Bytes(100, 0)));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder + L"\\sub\\inside", MacroFileBytes(PlainHeader(), {})));

    Visits visits = { {}, 0 };
    EXPECT_EQ(ForEachMacroFile(folder.c_str(), RecordVisit, &visits), 1);
    // The order in which a folder lists its files depends on the file system, so the names are
    // sorted before they are compared.
    std::sort(visits.names.begin(), visits.names.end());
    EXPECT_EQ(visits.names, (std::vector<std::wstring>{ L"fresh", L"good", L"version2" }));
    EXPECT_TRUE(FileExists(folder + L"\\fresh"));
}

// Which file comes first is not fixed, so just the number of visits is tested. A walk that was
// stopped answers 0, a completed one 1.
TEST(MacroFolderWalk, a_callback_that_answers_non_zero_stops_the_walk)
{
    std::wstring folder = MacroFolder();
    for (const wchar_t* name : { L"one", L"two", L"three" })
        ASSERT_TRUE(WriteBytes(folder + L"\\" + name, MacroFileBytes(PlainHeader(), {})));
    Visits visits = { {}, 1 };
    EXPECT_EQ(ForEachMacroFile(folder.c_str(), RecordVisit, &visits), 0);
    EXPECT_EQ(visits.names.size(), 1u);
}

// The answer 0 is the same as for a walk stopped by its callback. A caller that must tell them
// apart needs its own record, such as the empty list here.
TEST(MacroFolderWalk, a_folder_that_cannot_be_listed_gives_0)
{
    Visits visits = { {}, 0 };
    EXPECT_EQ(ForEachMacroFile(L"C:\\no such folder", RecordVisit, &visits), 0);
    EXPECT_TRUE(visits.names.empty());
}
