// The helper's start without a loadable preference file, across processes:
// the shipped helper beside the engine stand-in, the build's factory settings
// in the "Settings" folder of the installation folder.  The helper works with
// the factory records (seen in the records it selects for the program in
// front) and never writes the preference file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_fixture.h"
#include "install.h"
#include "prefs.h"
#include "settings.h"

using namespace helper_test;

namespace {

// Returns false if the key cannot be created or opened for writing, which takes write access to
// the machine-wide hive, or if the value cannot be set.
bool SetInstallPath(const std::wstring& folder)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // A REG_SZ size is in bytes and includes the terminating null: a 10-character folder gives (10
    // + 1) * 2 = 22.
    LONG r = RegSetValueExW(key, L"Install Path", 0, REG_SZ, (const BYTE*)folder.c_str(),
                            (DWORD)((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

// Copies depth first and carries on after a failed entry, so false means that at least one entry
// is missing, not that copying stopped there.
bool CopyTree(const std::wstring& from, const std::wstring& to)
{
    // The result is ignored because the folder may already exist; if it really could not be made,
    // the copies into it fail and clear ok.
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::wstring name = entry.cFileName;
        // Following these two entries would recurse without end.
        if (name == L"." || name == L"..")
            continue;
        // The copy stands to the left of "&& ok", so it still runs once ok is false.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
        else
            ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return ok;
}

bool SameText(const WCHAR* a, const wchar_t* b)
{
    // lstrcpynW copies at most RECORD_TEXT_CHARS - 1 characters and adds the null, so the
    // comparison never runs past a field that is filled to its end.
    WCHAR bounded[RECORD_TEXT_CHARS];
    lstrcpynW(bounded, a, RECORD_TEXT_CHARS);
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, bounded, -1, b, -1) == CSTR_EQUAL;
}

// The factory records as the merge lays them out in an empty list: the
// index of the first record of a type for a program ("*": a default record).
struct FactoryIndexes {
    std::vector<AppRecord> records;

    // The merge works on the process-wide list, so that list is emptied before, to make the
    // indexes start at 0, and again after the records have been copied out. An empty result counts
    // as failure.
    bool Load(const std::wstring& settingsFolder)
    {
        FreeAppRecordList();
        SwapPrefsBackup(0);
        if (!MergeFactorySettings(settingsFolder.c_str()))
            return false;
        records.assign(ProcessAppRecords.records, ProcessAppRecords.records + ProcessAppRecords.count);
        FreeAppRecordList();
        return !records.empty();
    }

    // The index returned is what the tests expect the helper to select, which holds only while
    // both merge the same files in the same order. PREF_NONE means no record matches.
    unsigned long First(uint16_t nType, const wchar_t* program) const
    {
        for (size_t j = 0; j < records.size(); j++) {
            const AppRecord& r = records[j];
            if (r.nType != nType)
                continue;
            // An empty program name counts as a default just as "*" does.
            bool isDefault = r.program[0] == 0 || SameText(r.program, L"*");
            if (lstrcmpW(program, L"*") == 0 ? isDefault : SameText(r.program, program))
                return (unsigned long)j;
        }
        return PREF_NONE;
    }
};

// Empty bytes alone are ambiguous: the file may be absent, empty or not fully read. Only *exists
// tells the first case from the others.
std::vector<uint8_t> ReadFileBytes(const std::wstring& path, bool* exists)
{
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    *exists = f != INVALID_HANDLE_VALUE;
    if (!*exists)
        return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(f, bytes.data(), (DWORD)bytes.size(), &got, nullptr) || got != bytes.size()))
        bytes.clear();
    CloseHandle(f);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    // The search starts at 3 to step over the drive's "C:\". For C:\a\b\file it creates C:\a, then
    // finds no further backslash, creates the whole C:\a\b and leaves the loop.
    for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        if (at == std::wstring::npos)
            break;
    }
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // With no bytes nothing is written and put stays 0, which equals the size, so an empty file
    // counts as success.
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

// What lies at the preference path when the helper starts.
struct StartCase {
    const char* name;
    bool        present;
    std::vector<uint8_t> bytes;
};

// Lets a failing case print as its name.
std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

std::vector<uint8_t> DamagedHeader()
{
    // A full header and one record's worth of bytes, but not the magic.
    std::vector<uint8_t> bytes(16 + sizeof(AppRecord), 0);
    // Differs only in its first letter from the bytes that the shorter_than_its_header case starts
    // with.
    const char magic[] = "XQLV";
    for (int i = 0; i < 4; i++)
        bytes[i] = (uint8_t)magic[i];
    bytes[4] = 2;
    bytes[6] = 1;
    return bytes;
}

}  // namespace

class FactoryStartBase : public HelperFixture {
protected:
    void SetUp() override
    {
        InitMessages();
        // The copy has to come first: the expected indexes are then computed from the very folder
        // that is later registered as the install path.
        ASSERT_TRUE(CopyTree(ShippedBinFolder() + L"\\Settings", setup.folder.File(L"Settings")))
            << "the build's factory settings could not be copied";
        ASSERT_TRUE(factory.Load(setup.folder.File(L"Settings"))) << "the factory settings merge to nothing";
        prefsPath = PrefsFilePath();
        ASSERT_FALSE(prefsPath.empty());
    }

    // Starts everything with controllers of types 1 and 3, brings a program
    // without records and then one named notepad.exe to the front, and checks
    // the records selected for each.
    void ExpectFactorySelections()
    {
        StartAll("devices=1:1,3:1");
        // A fatal failure inside StartAll returns only from StartAll, so it has to be checked
        // here.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(notepad.Start(setup.folder, L"notepad.exe", L"notepad"));

        // This program has no record of its own, so each device should get the default record of
        // its type.
        auto s = ToFront(alpha, 2);
        ExpectSelectedTwice(s, kSprint1, Record(factory.First(1, L"*")));
        ExpectSelectedTwice(s, kMaxV2, Record(factory.First(3, L"*")));
        s = ToFront(notepad, 2);
        ExpectSelectedTwice(s, kSprint1, Record(factory.First(1, L"notepad.exe")));
        ExpectSelectedTwice(s, kMaxV2, Record(factory.First(3, L"notepad.exe")));
    }

    // With no factory records merged, every device gets none; the helper
    // still runs and writes no preference file.
    void ExpectNoRecordsAndNoFile()
    {
        StartAll("devices=1:1,3:1");
        if (HasFatalFailure())
            return;
        auto s = ToFront(alpha, 2);
        ExpectSelectedTwice(s, kSprint1, Record(PREF_NONE));
        ExpectSelectedTwice(s, kMaxV2, Record(PREF_NONE));
        StopHelper();
        bool exists = true;
        ReadFileBytes(prefsPath, &exists);
        EXPECT_FALSE(exists) << "the preference file was written";
    }

    // Runs before the preference file is examined, so that a write made during shutdown is caught
    // too.
    void StopHelper()
    {
        HWND window = setup.HelperWindow();
        // WM_QUIT ends the message loop of the thread that owns the window. Without a window
        // nothing is posted, and the wait succeeds only if the process ends by itself.
        if (window != nullptr)
            PostMessageW(window, WM_QUIT, 0, 0);
        EXPECT_TRUE(setup.helper.WaitExit(10000)) << "the helper did not end";
    }

    FactoryIndexes factory;
    FrontProgram notepad;
    std::wstring prefsPath;
};

class FactoryStart : public FactoryStartBase, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FactoryStart, the_helper_selects_among_the_factory_records_and_never_writes_the_file)
{
    const StartCase& c = GetParam();
    // These checks keep the test meaningful: if the lookups gave none, or notepad.exe shared the
    // default record, a helper that selected nothing or ignored the program could still pass.
    ASSERT_NE(PREF_NONE, factory.First(1, L"*"));
    ASSERT_NE(PREF_NONE, factory.First(3, L"notepad.exe"));
    ASSERT_NE(factory.First(3, L"*"), factory.First(3, L"notepad.exe"));
    if (c.present)
        ASSERT_TRUE(WriteFileBytes(prefsPath, c.bytes));
    // Must be set before the helper starts, since this value leads it to the copied settings.
    ASSERT_TRUE(SetInstallPath(setup.folder.Path()));

    ExpectFactorySelections();
    StopHelper();

    bool exists = false;
    std::vector<uint8_t> after = ReadFileBytes(prefsPath, &exists);
    EXPECT_EQ(c.present, exists) << "the preference file was " << (exists ? "written" : "deleted");
    if (c.present && exists)
        EXPECT_TRUE(after == c.bytes) << "the preference file changed";
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, FactoryStart, ::testing::Values(
    StartCase{ "no_file", false, {} },
    StartCase{ "empty_file", true, {} },
    StartCase{ "shorter_than_its_header", true, { 's', 'Q', 'L', 'V', 2, 0 } },
    StartCase{ "wrong_magic", true, DamagedHeader() }),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

class FactoryStartWithoutInstallPath : public FactoryStartBase {};

// Without "Install Path" there is nothing to merge: every device gets none.
TEST_F(FactoryStartWithoutInstallPath, the_helper_runs_with_no_records)
{
    ExpectNoRecordsAndNoFile();
}

class FactoryStartWithLongInstallPath : public FactoryStartBase {};

// "Install Path" + "\Settings" does not fit in a path: cut, it would name
// another folder, here one that holds the factory settings.  The helper merges
// nothing and runs as without "Install Path".
TEST_F(FactoryStartWithLongInstallPath, the_helper_merges_no_cut_folder_and_runs_with_no_records)
{
    std::wstring install = setup.folder.Path() + L"\\";
    install += std::wstring(251 - install.size(), L'i');
    ASSERT_EQ(install.size(), 251u);
    std::wstring cut = (install + L"\\Settings").substr(0, MAX_PATH - 1);
    ASSERT_EQ(cut, install + L"\\Setting");
    // Longer than a plain path may be: made through the \\?\ form.
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + install).c_str(), nullptr));
    ASSERT_TRUE(CopyTree(setup.folder.File(L"Settings"), L"\\\\?\\" + cut));
    ASSERT_TRUE(SetInstallPath(install));
    ExpectNoRecordsAndNoFile();
}
