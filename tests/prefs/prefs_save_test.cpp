// Saving the preference file through a temporary file that replaces it, and
// keeping a file that cannot be read as one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "prefs.h"
#include "prefs_fixture.h"

using namespace prefs_fixture;

namespace {

// A folder of its own per test, so that a temporary file left behind shows.
std::wstring FreshFolder(const wchar_t* name)
{
    std::wstring folder = TempFile(name);
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return folder;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// The file's identity: a replaced file is another file, one written in
// place the same.
uint64_t FileIndex(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(f, &info);
    CloseHandle(f);
    return ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
}

class PrefsSave : public ::testing::Test {
protected:
    void TearDown() override { FreeAppRecordList(); }

    // A list of n sample records in memory, and the file bytes it saves as.
    std::vector<uint8_t> ListOf(int n)
    {
        FreeAppRecordList();
        std::vector<AppRecord> records;
        for (int i = 0; i < n; i++) {
            AppRecord r = MakeRecord(SampleRecords()[i % 3]);
            r.name[0] = (WCHAR)(L'A' + i);
            int at = AppendAppRecord();
            ProcessAppRecords.records[at] = r;
            records.push_back(r);
        }
        return FileBytes(records);
    }
    int Save(const std::wstring& path) { return SavePrefsFile(Tpath(path).c_str()); }

    // A save of `records` records over a saved file of three, while a reader
    // holds the file (sharing reading and writing, not its deletion); the
    // reader lets go releaseAfterMs into the save, or once it returned when
    // that is negative.
    struct HeldSave {
        std::wstring folder, path;
        uint64_t before = 0;           // the file's identity before the save
        std::vector<uint8_t> saved;    // the bytes the save was to write
        DWORD took = 0;
    };
    HeldSave SaveWhileHeld(const wchar_t* folderName, int records, int releaseAfterMs)
    {
        HeldSave s;
        s.folder = FreshFolder(folderName);
        s.path = s.folder + L"\\VLQKestrin.pref";
        ListOf(3);
        EXPECT_EQ(Save(s.path), 1);
        s.before = FileIndex(s.path);
        s.saved = ListOf(records);
        HANDLE reader = CreateFileW(s.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader == INVALID_HANDLE_VALUE)
            return s;
        std::thread release;
        if (releaseAfterMs >= 0)
            release = std::thread([&] { Sleep((DWORD)releaseAfterMs); CloseHandle(reader); });
        DWORD start = GetTickCount();
        EXPECT_EQ(Save(s.path), 1);
        s.took = GetTickCount() - start;
        if (releaseAfterMs >= 0)
            release.join();
        else
            CloseHandle(reader);
        return s;
    }
};

TEST_F(PrefsSave, a_save_replaces_the_file_with_a_new_one_and_leaves_no_temporary_file)
{
    std::wstring folder = FreshFolder(L"save-replace");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    std::vector<uint8_t> one = ListOf(1);
    ASSERT_EQ(Save(path), 1) << "a missing file is created";
    EXPECT_EQ(ReadBytes(path), one);
    uint64_t first = FileIndex(path);

    std::vector<uint8_t> three = ListOf(3);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(ReadBytes(path), three);
    EXPECT_NE(FileIndex(path), first) << "the file was written in place, not replaced";
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"VLQKestrin.pref"});
}

TEST_F(PrefsSave, the_replaced_file_keeps_its_attributes_and_a_new_one_is_archive)
{
    std::wstring folder = FreshFolder(L"save-attributes");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    ListOf(2);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & ~FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
              (DWORD)FILE_ATTRIBUTE_ARCHIVE);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, (DWORD)FILE_ATTRIBUTE_HIDDEN)
        << "this file system keeps no hidden attribute";
    ListOf(1);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

// A reader polling the file while it is saved again and again sees the old
// file or the new one, never a cut one (the in-place write truncates first).
// Wine refuses the replacement while any handle is open on the file, even one
// that shares deletion, so a reader that looks without a pause holds the file
// nearly all the time and can rightly force the in-place write after the
// second of tries.  This one lets go for a moment after each look, as a
// program that reads the file does: then every save replaces the file.
TEST_F(PrefsSave, a_reader_never_sees_the_file_cut_while_it_is_saved)
{
    std::wstring folder = FreshFolder(L"save-watch");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    std::vector<uint8_t> small = ListOf(1);
    ASSERT_EQ(Save(path), 1);
    const size_t smallSize = small.size(), largeSize = PREFS_HEADER_SIZE + 40 * (size_t)APP_RECORD_SIZE;

    std::atomic<bool> stop{false};
    std::atomic<int> looks{0}, odd{0};
    std::atomic<size_t> oddSize{0};
    std::thread watcher([&] {
        while (!stop) {
            HANDLE f = CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE) {
                odd++;
                continue;
            }
            DWORD size = GetFileSize(f, nullptr);
            CloseHandle(f);
            looks++;
            if (size != smallSize && size != largeSize) {
                odd++;
                oddSize = size;
            }
            Sleep(1);
        }
    });
    // A file written in place keeps its identity; a replacing one, made
    // while the old one still exists, cannot have the old one's.
    int inPlace = 0;
    for (int i = 0; i < 20; i++) {
        ListOf(i % 2 ? 1 : 40);
        uint64_t before = FileIndex(path);
        EXPECT_EQ(Save(path), 1) << "save " << i;
        inPlace += FileIndex(path) == before ? 1 : 0;
    }
    stop = true;
    watcher.join();
    EXPECT_GT(looks.load(), 20);
    EXPECT_EQ(inPlace, 0) << "saves written in place although the reader let go between its looks";
    EXPECT_EQ(odd.load(), 0) << "the reader saw a missing or cut file, last of " << oddSize.load() << " bytes";
}

// A reader that holds the file without sharing its deletion stops the
// replacement; the save waits for it about a second, then writes in place.
TEST_F(PrefsSave, a_reader_holding_the_file_delays_the_save_then_it_is_written_in_place)
{
    HeldSave s = SaveWhileHeld(L"save-held", 2, -1);
    EXPECT_GE(s.took, (DWORD)SAVE_REPLACE_RETRY_MS - 20);
    EXPECT_LT(s.took, (DWORD)SAVE_REPLACE_RETRY_MS + 2000);
    EXPECT_EQ(ReadBytes(s.path), s.saved);
    EXPECT_EQ(FileIndex(s.path), s.before) << "written in place";
    EXPECT_EQ(FilesIn(s.folder), std::vector<std::wstring>{L"VLQKestrin.pref"});
}

TEST_F(PrefsSave, a_reader_that_lets_go_within_the_second_lets_the_file_be_replaced)
{
    // The reader's hold is what the save must outlast, not a wait for an
    // event.
    HeldSave s = SaveWhileHeld(L"save-released", 1, 300);
    EXPECT_GE(s.took, 250u);
    EXPECT_LT(s.took, (DWORD)SAVE_REPLACE_RETRY_MS);
    EXPECT_EQ(ReadBytes(s.path), s.saved);
    EXPECT_NE(FileIndex(s.path), s.before) << "replaced once the reader let go";
    EXPECT_EQ(FilesIn(s.folder), std::vector<std::wstring>{L"VLQKestrin.pref"});
}

TEST_F(PrefsSave, a_file_held_without_write_sharing_is_kept_whole_and_the_save_fails)
{
    std::wstring folder = FreshFolder(L"save-locked");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    std::vector<uint8_t> three = ListOf(3);
    ASSERT_EQ(Save(path), 1);
    ListOf(1);
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Save(path), 0);
    CloseHandle(holder);
    EXPECT_EQ(ReadBytes(path), three);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"VLQKestrin.pref"});
}

TEST_F(PrefsSave, a_save_into_a_missing_folder_fails_and_creates_nothing)
{
    std::wstring folder = FreshFolder(L"save-nofolder");
    std::wstring path = folder + L"\\absent\\VLQKestrin.pref";
    ListOf(1);
    EXPECT_EQ(Save(path), 0);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(GetFileAttributesW((folder + L"\\absent").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PrefsSave, a_bad_file_is_kept_as_the_backup_in_its_own_folder_replacing_an_older_one)
{
    std::wstring folder = FreshFolder(L"keep-bad");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    std::wstring backup = folder + L"\\VLQKestrin.pref.bak";
    std::vector<uint8_t> older = {1, 2, 3};
    std::vector<uint8_t> bad = Patched(FileBytes(MakeRecords(SampleRecords())), 4, 3);   // major 3
    ASSERT_TRUE(WriteBytes(backup, older));
    ASSERT_TRUE(WriteBytes(path, bad));

    EXPECT_EQ(KeepBadPrefsFile(Tpath(path).c_str()), 1);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadBytes(backup), bad);

    EXPECT_EQ(KeepBadPrefsFile(Tpath(path).c_str()), 0) << "no file to keep";
    EXPECT_EQ(ReadBytes(backup), bad);
    EXPECT_EQ(KeepBadPrefsFile(nullptr), 0);
}

TEST_F(PrefsSave, a_bad_file_held_by_another_program_is_not_kept_and_stays)
{
    std::wstring folder = FreshFolder(L"keep-held");
    std::wstring path = folder + L"\\VLQKestrin.pref";
    std::vector<uint8_t> bad = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(WriteBytes(path, bad));
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(KeepBadPrefsFile(Tpath(path).c_str()), 0);
    CloseHandle(holder);
    EXPECT_EQ(ReadBytes(path), bad);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"VLQKestrin.pref"});
}

}  // namespace
