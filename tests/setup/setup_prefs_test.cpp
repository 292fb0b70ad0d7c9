// The preference-file switches of MaxSetup.exe, each edge case as a fixture
// built from readable records: creating, keeping, migrating and importing the
// machine's preference file, the converting merges and the settings-file
// conversion, with every file read back byte by byte afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "ktestsupport.h"
#include "setup_fixture.h"

#include "../settings/settings_fixture.h"

using namespace setupfixture;
using settingsfixture::Concat;
using settingsfixture::RecordBytes;
using settingsfixture::RecordChecksum;
using settingsfixture::RecordRow;
using settingsfixture::Stamp;

namespace {

// A record of a settings file or a preference file with one control set, so
// that two records of the same name differ.  Without a checksum, and marked
// so (ChecksumState 3), as every writer stores such a record.
Bytes Record(const wchar_t* name, const wchar_t* program, uint16_t nType, uint8_t key = 'A')
{
    // The row fills control 60, so the key argument is the one byte two otherwise equal records
    // differ in. Tests pass letters such as 'N' and 'O' to tell which of two versions ended up in
    // the file.
    Bytes record = RecordBytes(RecordRow{ name, program, nType, 0, { { 60, 8, 0, key, 0xFF, 0, 0, nullptr, L"key" } } });
    // Offset 457 holds the checksum state. The values met in these tests are 1 for a record that
    // matches its stamp, 2 for one changed since, and 3 for one without a checksum. Stamp is
    // applied on top of this where a test wants a stamped record.
    record[457] = 3;
    return record;
}

// The header takes 16 bytes, so a record offset n is file offset 16 + n. The conversion tests at
// the end index the file that way.
Bytes SettingsFile(const Bytes& record)
{
    return Concat({ settingsfixture::HeaderBytes(), record });
}

// Reduces records to type and name and sorts them, so a comparison does not depend on the order in
// which setup found the factory files. Duplicates stay in the list, so a record merged twice still
// makes the comparison fail.
std::vector<std::pair<uint16_t, std::wstring>> Keys(const std::vector<RecordView>& records)
{
    std::vector<std::pair<uint16_t, std::wstring>> keys;
    for (const RecordView& r : records)
        keys.push_back({ r.nType, r.name });
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Must order exactly as Keys does, by type and then name, since the two results are compared
// element by element. The list is taken by value, so the caller's own stays as it was.
std::vector<std::pair<uint16_t, std::wstring>> Sorted(std::vector<std::pair<uint16_t, std::wstring>> keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The bytes of a record apart from its ChecksumState and checksum.
Bytes Content(Bytes record)
{
    // The fields are zeroed instead of cut out, so all other offsets stay valid and two records
    // with different stamps compare equal when the rest matches. Tests that use this check the
    // state, and where it matters the checksum, separately.
    record[457] = 0;
    for (int i = 464; i < 468; ++i)
        record[i] = 0;
    return record;
}

// Each test gets an installation folder with resources and settings, but no preference file. A
// test that needs one writes it before the first Run, because its presence and its contents decide
// what setup does.
class SetupPrefs : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = MakeInstallFolder(WITH_RESOURCES | WITH_SETTINGS);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // setup against an empty folder name.
        ASSERT_FALSE(folder_.empty());
        // The result is ignored because the folder may exist already. It has to be there before a
        // test makes a subfolder in it, as CreateDirectoryW creates one level only.
        CreateDirectoryW(MakerDataFolder().c_str(), nullptr);
    }

    // A settings file in a folder of its own whose path has blanks.
    std::wstring PlaceSettingsFile(const Bytes& bytes, const wchar_t* name = L"My Settings.kset")
    {
        std::wstring dir = Wide(ktest::MakeScratchFolder("Settings To Import"));
        std::wstring path = dir + L"\\" + name;
        // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot be
        // used in a function that returns the path.
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    DWORD Run(const std::string& arguments) { return RunSetup(folder_, arguments); }
    static std::string Quoted(const std::wstring& path)
    {
        // Each wide character is narrowed on its own, which keeps the path intact only while it is
        // plain ASCII. The quotes keep a path with blanks together as one argument.
        return "\"" + std::string(path.begin(), path.end()) + "\"";
    }

    std::string folder_;
};

// The own "Settings" folder replaced by these settings files.
class SetupConvertingPrefs : public SetupPrefs {
protected:
    // Writes one file per record, file0.kset, file1.kset and so on, into a new subfolder, and
    // empties the build's own folders. The records passed in are then the whole factory set, which
    // lets the tests expect exact record counts.
    void UseFactoryFiles(const std::vector<Bytes>& records)
    {
        std::wstring settings = Wide(folder_) + L"\\Settings";
        std::wstring mine = settings + L"\\Converting";
        ASSERT_TRUE(CreateDirectoryW(mine.c_str(), nullptr));
        RemoveBuildFactoryFiles(settings);
        int n = 0;
        for (const Bytes& r : records)
            ASSERT_TRUE(WriteBytes(mine + L"\\file" + std::to_wstring(n++) + L".kset", SettingsFile(r)));
    }

    // Deletes the .kset files in the subfolders whose names start with Kestrin and leaves the
    // folders themselves. The name "Converting" does not match that pattern, so the files of
    // UseFactoryFiles are not touched whatever the order of the calls.
    static void RemoveBuildFactoryFiles(const std::wstring& settings)
    {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((settings + L"\\Kestrin*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return;
        // FindFirstFileW has already delivered the first entry, so the body runs before
        // FindNextFileW is asked for another. The inner loop works the same way with a handle of
        // its own.
        do {
            std::wstring dir = settings + L"\\" + entry.cFileName;
            WIN32_FIND_DATAW file;
            HANDLE inner = FindFirstFileW((dir + L"\\*.kset").c_str(), &file);
            if (inner != INVALID_HANDLE_VALUE) {
                do
                    DeleteFileW((dir + L"\\" + file.cFileName).c_str());
                while (FindNextFileW(inner, &file));
                FindClose(inner);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
};

}  // namespace

// ---- -importnewprefs ----

TEST_F(SetupPrefs, importnewprefs_without_a_file_creates_it_from_the_factory_and_drop_in_records)
{
    const std::wstring dropIn = MakerDataFolder() + L"\\Drop In Settings";
    ASSERT_TRUE(CreateDirectoryW(dropIn.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(dropIn + L"\\Dropped.kset", SettingsFile(Stamp(Record(L"Dropped", L"drop.exe", 1)))));
    // Not stamped: not merged.
    ASSERT_TRUE(WriteBytes(dropIn + L"\\Loose.kset", SettingsFile(Record(L"Loose", L"loose.exe", 1))));

    ASSERT_EQ(Run("-importnewprefs"), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    auto expected = FactoryRecordKeys();
    ASSERT_FALSE(expected.empty());
    // Only the stamped drop-in record is added to the expected keys. If "Loose" were merged as
    // well, the sorted lists would differ in length.
    expected.push_back({ 1, L"Dropped" });
    EXPECT_EQ(Keys(records), Sorted(expected));
    for (const RecordView& r : records)
        EXPECT_EQ(r.checksumState, 1) << "a factory record as stamped";
    // The not-content-indexed bit depends on the folder the file is made in, so it is masked out.
    // The rest is compared exactly, so a file left hidden, read-only or system would fail here.
    EXPECT_EQ(GetFileAttributesW(PrefsFilePath().c_str()) & ~FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
              (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(FileExists(KeptPrefsFilePath()));
}

// Exit code 1 covers the case where there was nothing to do as well as real failures. The byte
// comparison shows that the existing file was not even rewritten with the factory records added.
TEST_F(SetupPrefs, importnewprefs_with_an_existing_file_writes_nothing_and_exits_1)
{
    const Bytes existing = PrefsFileBytes({ Record(L"Mine", L"mine.exe", 2) });
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), existing));
    EXPECT_EQ(Run("-importnewprefs"), 1u);
    EXPECT_EQ(ReadBytes(PrefsFilePath()), existing);
}

// The older file alone is enough to stop the creation: no new file appears, and the older one is
// neither moved nor changed.
TEST_F(SetupPrefs, importnewprefs_with_only_the_older_file_in_the_system_folder_writes_nothing_and_exits_1)
{
    const Bytes older = PrefsFileBytes({ Record(L"Old", L"old.exe", 1) });
    ASSERT_TRUE(WriteBytes(LegacyPrefsFilePath(), older));
    EXPECT_EQ(Run("-importnewprefs"), 1u);
    EXPECT_FALSE(FileExists(PrefsFilePath()));
    EXPECT_EQ(ReadBytes(LegacyPrefsFilePath()), older);
}

// A file with a full header that setup cannot load may still be of use to someone, so it is moved
// aside first. The 20 bytes placed at the kept path show that an earlier copy gives way to the
// newer one.
TEST_F(SetupPrefs, importnewprefs_keeps_a_file_that_does_not_load_as_bak_before_replacing_it)
{
    // A newer version's file: major version 3.
    Bytes newer = Concat({ settingsfixture::HeaderBytes("sQLV", 3, 0), Record(L"Future", L"f.exe", 2) });
    ASSERT_TRUE(WriteBytes(KeptPrefsFilePath(), Bytes(20, 'o')));   // an older copy is replaced
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), newer));

    ASSERT_EQ(Run("-importnewprefs"), 0u);
    EXPECT_EQ(ReadBytes(KeptPrefsFilePath()), newer);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    EXPECT_EQ(Keys(records), Sorted(FactoryRecordKeys()));
}

// Ten bytes cannot hold the 16-byte header, so there is nothing to keep. The earlier kept copy
// must survive, unlike in the test above, where a file with a full header takes its place.
TEST_F(SetupPrefs, importnewprefs_replaces_a_file_too_short_for_its_header_without_keeping_it)
{
    const Bytes kept = Bytes(30, 'k');
    ASSERT_TRUE(WriteBytes(KeptPrefsFilePath(), kept));
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), Bytes(10, 's')));
    ASSERT_EQ(Run("-importnewprefs"), 0u);
    EXPECT_EQ(ReadBytes(KeptPrefsFilePath()), kept);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    EXPECT_EQ(Keys(records), Sorted(FactoryRecordKeys()));
}

TEST_F(SetupPrefs, importnewprefs_leaves_a_file_that_cannot_be_kept_as_it_is_and_exits_1)
{
    // Four wrong first bytes and twelve zeros make up a full 16-byte header, so this file is long
    // enough to be kept but does not load.
    const Bytes damaged = Concat({ Bytes{ 'x', 'Q', 'L', 'V' }, Bytes(12, 0), Record(L"Mine", L"m.exe", 2) });
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), damaged));
    // A folder, with something in it, where the kept copy would go.
    ASSERT_TRUE(CreateDirectoryW(KeptPrefsFilePath().c_str(), nullptr));
    // The file inside matters: a folder that is not empty cannot be removed by a plain
    // RemoveDirectoryW, so the kept path stays blocked. Setup must then give up before it writes,
    // or the only copy of the damaged file would be lost.
    ASSERT_TRUE(WriteBytes(KeptPrefsFilePath() + L"\\inside", Bytes(1, 'i')));

    EXPECT_EQ(Run("-importnewprefs"), 1u);
    EXPECT_EQ(ReadBytes(PrefsFilePath()), damaged);
}

TEST_F(SetupPrefs, a_folder_in_place_of_the_preference_file_gives_1)
{
    ASSERT_TRUE(CreateDirectoryW(PrefsFilePath().c_str(), nullptr));
    EXPECT_EQ(Run("-importnewprefs"), 1u);
    EXPECT_EQ(Run("-import " + Quoted(PlaceSettingsFile(SettingsFile(Record(L"A", L"a.exe", 1))))), 1u);
    EXPECT_EQ(Run("-importkmxtokmx2"), 1u);
    EXPECT_TRUE(GetFileAttributesW(PrefsFilePath().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- -import ----

TEST_F(SetupPrefs, import_replaces_the_record_of_the_same_program_and_type_keeping_the_name_as_it_came)
{
    // A record is matched by program, ignoring case, together with type. The incoming WinWord.exe
    // of type 2 therefore meets winword.exe of type 2 at index 0, and not WINWORD.EXE of type 3 at
    // index 2.
    const Bytes writer2 = Record(L"Writer", L"winword.exe", 2);
    const Bytes other2 = Record(L"Imported Name", L"other.exe", 2);
    const Bytes writer3 = Record(L"Writer", L"WINWORD.EXE", 3);
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), PrefsFileBytes({ writer2, other2, writer3 })));
    // The name is deliberately the one other2 already has. After the import two records share it,
    // which shows that a replacement does not rename.
    const Bytes incoming = Stamp(Record(L"Imported Name", L"WinWord.exe", 2, 'Z'));

    ASSERT_EQ(Run("-import " + Quoted(PlaceSettingsFile(SettingsFile(incoming)))), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    ASSERT_EQ(records.size(), 3u);
    // The indexes matter too: the record is replaced where it stood, and its neighbours keep their
    // places and bytes.
    EXPECT_EQ(records[0].bytes, incoming) << "replaced whole, its name not made unique";
    EXPECT_EQ(records[1].bytes, other2);
    EXPECT_EQ(records[2].bytes, writer3) << "another type is another record";
}

TEST_F(SetupPrefs, import_appends_a_record_for_a_program_without_one)
{
    const Bytes mine = Record(L"Mine", L"mine.exe", 1);
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), PrefsFileBytes({ mine })));
    const Bytes incoming = Record(L"Notes", L"notepad.exe", 1);
    // Unquoted although the path has blanks (the whole rest is the path), and
    // the switch in capitals.
    const std::wstring path = PlaceSettingsFile(SettingsFile(incoming), L"notes.kset");
    ASSERT_EQ(Run("-IMPORT " + std::string(path.begin(), path.end())), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bytes, mine);
    // Compared without checksum and state, since only the state is promised for a record that came
    // without a checksum. It is checked on the next line.
    EXPECT_EQ(Content(records[1].bytes), Content(incoming));
    EXPECT_EQ(records[1].checksumState, 3) << "a record without a checksum";
}

// One run does both steps. The result must hold the factory records as well as the imported one,
// not a file with the import alone.
TEST_F(SetupPrefs, import_without_a_preference_file_creates_it_from_the_factory_first)
{
    const Bytes incoming = Record(L"Notes", L"notes.exe", 2);
    ASSERT_EQ(Run("-import " + Quoted(PlaceSettingsFile(SettingsFile(incoming)))), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    auto expected = FactoryRecordKeys();
    expected.push_back({ 2, L"Notes" });
    EXPECT_EQ(Keys(records), Sorted(expected));
}

TEST_F(SetupPrefs, import_of_no_readable_settings_file_exits_1_and_leaves_the_preference_file_untouched)
{
    const Bytes existing = PrefsFileBytes({ Record(L"Mine", L"mine.exe", 2) });
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), existing));
    // A complete file that the "cut short" case takes one byte from, so the length is the only
    // thing wrong with it.
    const Bytes whole = SettingsFile(Record(L"X", L"x.exe", 2));
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        { "\"C:\\no such folder\\nothing.kset\"", "no file" },
        { Quoted(PlaceSettingsFile(Bytes(5, 1), L"tiny.kset")), "shorter than a header" },
        { Quoted(PlaceSettingsFile(Bytes(whole.begin(), whole.end() - 1), L"cut.kset")), "a record cut short" },
        { Quoted(PlaceSettingsFile(Concat({ settingsfixture::HeaderBytes("sQLV", 2, 2), Record(L"X", L"x", 2) }),
                                   L"minor.kset")), "another minor version" },
        { Quoted(Wide(ktest::MakeScratchFolder("A Folder"))), "a folder" },
    };
    // All cases share one preference file without resetting it, because each of them must leave it
    // as it was.
    for (const auto& c : cases) {
        EXPECT_EQ(Run("-import " + c.path), 1u) << c.says;
        EXPECT_EQ(ReadBytes(PrefsFilePath()), existing) << c.says;
    }
}

TEST_F(SetupPrefs, a_save_that_fails_is_a_failure_while_another_program_holds_the_file)
{
    const Bytes existing = PrefsFileBytes({ Record(L"Mine", L"mine.exe", 2) });
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), existing));
    const std::string settings = Quoted(PlaceSettingsFile(SettingsFile(Record(L"New", L"new.exe", 2))));
    {
        // Loading still works (reading and writing are shared); saving cannot.
        HANDLE held = CreateFileW(PrefsFilePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // The holder shares reading and writing, so setup can still read the file. Without a valid
        // handle the three runs below would simply save, and their exit codes would prove nothing.
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Run("-import " + settings), 1u);
        EXPECT_EQ(Run("-importkmxtokmx2"), 1u);
        EXPECT_EQ(Run("-importkmx2tokmxglide"), 1u);
        // The handle has to be closed before the import is repeated. That second run differs from
        // the first only in the file being free, so its success ties the earlier failures to the
        // save.
        CloseHandle(held);
    }
    EXPECT_EQ(ReadBytes(PrefsFilePath()), existing);
    // Released, the same import saves.
    EXPECT_EQ(Run("-import " + settings), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    EXPECT_EQ(records.size(), 2u);
}

// ---- the converting merges ----

TEST_F(SetupConvertingPrefs, kmx_to_kmx2_replaces_an_unchanged_stamped_record_and_appends_with_a_matching_checksum)
{
    // The merge turns type 2 into 3 and leaves type 1 alone. Alpha and Delta thus meet the type 3
    // records already in the file, while Beta and Gamma meet none and are appended, which gives 2
    // + 2 = 4 records.
    const Bytes alpha2 = Stamp(Record(L"Alpha", L"alpha.exe", 2, 'N'));
    const Bytes beta2 = Stamp(Record(L"Beta", L"beta.exe", 2, 'B'));
    const Bytes delta2 = Stamp(Record(L"Delta", L"delta.exe", 2, 'D'));
    const Bytes gamma1 = Stamp(Record(L"Gamma", L"gamma.exe", 1, 'G'));
    UseFactoryFiles({ alpha2, beta2, delta2, gamma1 });

    const Bytes alpha3 = Stamp(Record(L"Alpha", L"alpha.exe", 3, 'O'));   // an older stamp of its own
    Bytes delta3 = Stamp(Record(L"Delta", L"delta.exe", 3, 'E'));
    // Rows of 144 bytes start at offset 468, so this is 468 + 8640 + 4 = 9112, a byte within row
    // 60, the one Record fills. Changing it after Stamp leaves the stored checksum out of step
    // with the contents.
    delta3[468 + 144 * 60 + 4] = 'U';                                     // changed by the user since
    // State 2 is what makes the merge leave Delta alone. Stamp had marked the record as unchanged,
    // and writing the byte above does not alter that mark.
    delta3[457] = 2;
    ASSERT_TRUE(WriteBytes(PrefsFilePath(), PrefsFileBytes({ alpha3, delta3 })));

    ASSERT_EQ(Run("-importkmxtokmx2"), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    ASSERT_EQ(records.size(), 4u);

    // Replaced: the factory record as type 3, keeping the stamp of its type-2
    // self, so it reads as changed.
    Bytes alphaAs3 = alpha2;
    // Offset 458 is the low byte of the type, and the types used here fit in it.
    alphaAs3[458] = 3;
    EXPECT_EQ(Content(records[0].bytes), Content(alphaAs3));
    // Content cleared the checksum on both sides, so it is compared here on its own, with the one
    // alpha2 was stamped with while still of type 2.
    EXPECT_EQ(records[0].checksum, macrofixture::Get32(alpha2, 464));
    EXPECT_EQ(records[0].checksumState, 2);
    EXPECT_EQ(records[1].bytes, delta3) << "a changed record is kept";

    // Appended: converted, with a checksum of what it now holds.
    for (const auto& expected : { std::make_pair(beta2, (uint16_t)3), std::make_pair(gamma1, (uint16_t)1) }) {
        // The search starts after the two records that were there before and goes by program, so
        // the order in which Beta and Gamma were appended does not matter.
        auto found = std::find_if(records.begin() + 2, records.end(), [&](const RecordView& r) {
            return r.program == ViewRecord(expected.first, 0).program;
        });
        // Has to be fatal, because the lines below dereference the iterator.
        ASSERT_NE(found, records.end());
        Bytes converted = expected.first;
        converted[458] = (uint8_t)expected.second;
        EXPECT_EQ(Content(found->bytes), Content(converted));
        EXPECT_EQ(found->nType, expected.second);
        EXPECT_EQ(found->checksumState, 1);
        // Recomputed from the bytes in the file, so for Beta it covers the new type 3. The
        // replaced Alpha differs in this: it keeps a checksum taken before the conversion.
        EXPECT_EQ(found->checksum, RecordChecksum(found->bytes));
    }
}

TEST_F(SetupConvertingPrefs, kmx2_to_glide_turns_type_3_records_into_type_4)
{
    const Bytes alpha3 = Stamp(Record(L"Alpha", L"alpha.exe", 3));
    const Bytes beta2 = Stamp(Record(L"Beta", L"beta.exe", 2));
    UseFactoryFiles({ alpha3, beta2 });
    ASSERT_EQ(Run("-importkmx2tokmxglide"), 0u);
    std::vector<RecordView> records;
    ASSERT_TRUE(ReadPrefsRecords(PrefsFilePath(), &records));
    // Already in the order Keys produces, by type first, so it needs no sorting. There is no entry
    // { 3, Alpha }: the record is converted, not added beside its original.
    std::vector<std::pair<uint16_t, std::wstring>> expected = { { 2, L"Beta" }, { 4, L"Alpha" } };
    EXPECT_EQ(Keys(records), expected);
    for (const RecordView& r : records) {
        EXPECT_EQ(r.checksumState, 1);
        EXPECT_EQ(r.checksum, RecordChecksum(r.bytes));
    }
}

TEST_F(SetupPrefs, converting_merges_without_an_own_settings_folder_exit_1)
{
    // A second installation folder without "Settings", used in place of the fixture's own.
    const std::string bare = MakeInstallFolder(WITH_RESOURCES);
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(RunSetup(bare, "-importkmxtokmx2"), 1u);
    EXPECT_EQ(RunSetup(bare, "-importkmx2tokmxglide"), 1u);
    // The scan of -importnewprefs counts a missing folder as merged.
    ASSERT_TRUE(DeleteFileW(PrefsFilePath().c_str()));
    EXPECT_EQ(RunSetup(bare, "-importnewprefs"), 0u);
}

// ---- -convertkmx2 ----

TEST_F(SetupPrefs, convertkmx2_sets_unit_selector_3_and_leaves_the_header_and_the_trailer)
{
    const Bytes stamped = Stamp(Record(L"Alpha", L"alpha.exe", 3));
    const Bytes plain = Record(L"Beta", L"beta.exe", 3);
    for (const Bytes& record : { stamped, plain }) {
        // The 700 bytes after the record belong to no record that setup changes, and must come
        // back at the same place with the same values.
        const Bytes trailer(700, 0x77);
        const Bytes original = Concat({ settingsfixture::HeaderBytes(), record, trailer });
        const std::wstring path = PlaceSettingsFile(original, L"To Convert.kset");
        ASSERT_EQ(Run("-convertkmx2 " + Quoted(path)), 0u);

        Bytes now = ReadBytes(path);
        ASSERT_EQ(now.size(), original.size());
        // The selector is a two-byte value at record offset 460, low byte first: 16 + 460 = 476.
        EXPECT_EQ(now[476], 3);
        EXPECT_EQ(now[477], 0);
        // A stamped record has changed since its stamp; one without a checksum stays so.
        EXPECT_EQ(now[16 + 457], record[464] ? 2 : 3);
        Bytes expected = original;
        expected[476] = 3;
        // The state was checked above and is copied so that the whole file can be compared at
        // once. The stored checksum is not copied, so the comparison also shows that the
        // conversion leaves it as it was.
        expected[16 + 457] = now[16 + 457];
        EXPECT_EQ(now, expected) << "only the unit selector and the checksum state change";
    }
}

TEST_F(SetupPrefs, convertkmx2_without_a_file_or_with_an_older_format_file_exits_1_and_changes_nothing)
{
    // The switch without a path is a failure, not a run without a switch, which would exit with 0.
    EXPECT_EQ(Run("-convertkmx2"), 1u);
    const Bytes older = Concat({ Bytes{ 's', '&', 'j', 'V' }, Bytes(12, 0),
                                 settingsfixture::LegacyRecordBytes("Old", "old.exe", {}) });
    const Bytes whole = SettingsFile(Record(L"A", L"a.exe", 3));
    const struct {
        Bytes bytes;
        const char* says;
    } cases[] = {
        { older, "the older format" },
        { Bytes(10, 2), "shorter than a header" },
        { Bytes(whole.begin(), whole.end() - 4), "a record cut short" },
    };
    // Each file is compared with its own bytes after the run, so a conversion that wrote first and
    // checked later would show.
    for (const auto& c : cases) {
        const std::wstring path = PlaceSettingsFile(c.bytes, L"Odd File.kset");
        EXPECT_EQ(Run("-convertkmx2 " + Quoted(path)), 1u) << c.says;
        EXPECT_EQ(ReadBytes(path), c.bytes) << c.says;
    }
    EXPECT_EQ(Run("-convertkmx2 \"C:\\no such file.kset\""), 1u);
}
