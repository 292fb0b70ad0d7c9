// The application-list commands called directly on the process's record
// list, with their message boxes and the system's file dialogs answered by
// this test from another thread, and the files they write read back by the
// test's own reader.
#include <gtest/gtest.h>

#include <windows.h>
#include <dlgs.h>
#include <shlobj.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "applet.h"
#include "install.h"
#include "ktestsupport.h"
#include "prefs.h"
#include "resource_ids.h"
#include "../settings/settings_fixture.h"

using namespace settingsfixture;

namespace {

// Widens byte by byte without a code page, which is right for ASCII text only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring Text(UINT id)
{
    WCHAR text[256];
    LoadAppletString(id, text, 256);
    return text;
}

// Carries the wanted title into the EnumWindows callback and the window found back out of it.
struct TitleSearch {
    std::wstring title;
    HWND found;
};

// The process id is compared as well, so a window of another program with the same title is not
// taken. Returning FALSE ends the enumeration at the first match. An untitled window compares as
// "", which the export test uses to find a box without a caption.
BOOL CALLBACK FindOwnWindow(HWND w, LPARAM p)
{
    TitleSearch* s = (TitleSearch*)p;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    WCHAR text[256] = L"";
    GetWindowTextW(w, text, 256);
    if (pid == GetCurrentProcessId() && IsWindowVisible(w) && s->title == text) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of this process with that title, once it is shown.
HWND WaitForOwnWindow(const std::wstring& title, DWORD timeoutMs = 15000)
{
    TitleSearch s = { title, nullptr };
    ktest::WaitUntil([&] {
        // Cleared before each pass, so the result comes from the latest enumeration. When the time
        // runs out it is null, and callers must check for that.
        s.found = nullptr;
        EnumWindows(FindOwnWindow, (LPARAM)&s);
        return s.found != nullptr;
    }, timeoutMs, 20);
    return s.found;
}

std::wstring BoxText(HWND box)
{
    WCHAR text[512] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 512);   // the message box's text control
    return text;
}

// Answers, from another thread, the windows a command opens, in order.
class Answerer {
public:
    // A window title to wait for and what to do with that window. The action has to lead to the
    // window closing, because the next step waits for that.
    struct Step {
        std::wstring title;
        std::function<void(HWND)> act;
    };
    // Has to be constructed before the command is called: the command blocks the test's thread
    // inside its modal window, and this thread is what ends it.
    explicit Answerer(std::vector<Step> steps) : steps_(std::move(steps))
    {
        // Started in the constructor's body and not in the initializer list, because done_ and
        // missed_ are declared after thread_ and the thread uses them. By now they are
        // constructed.
        thread_ = std::thread([this] {
            for (Step& s : steps_) {
                HWND w = WaitForOwnWindow(s.title);
                if (!w) {
                    // A window that does not appear ends the sequence: the later steps are dropped
                    // and done_ stays false, so the test sees it through Done().
                    missed_ = s.title;
                    return;
                }
                seen_.push_back(w);
                s.act(w);
                // Waits until the window is gone, for up to 10 seconds. Two steps in a row can
                // have the same title, as with the two error boxes of the restore test, and the
                // second step would otherwise find the first box again.
                ktest::WaitUntil([&] { return !IsWindow(w); }, 10000);
            }
            done_ = true;
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor joins
    // even when a test leaves early.
    ~Answerer() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Joins first, so the answer is final. Missed() does the same, which is why missed_ can be a
    // plain string: it is read after the thread that writes it has ended.
    bool Done() { Join(); return done_; }
    std::wstring Missed() { Join(); return missed_; }

private:
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::wstring missed_;
    std::vector<HWND> seen_;
};

// The click is posted and not sent, so the answering thread does not wait inside the handler that
// closes the window. The button's handle goes along in lParam, as with a real click.
std::function<void(HWND)> Press(int id)
{
    return [id](HWND w) { PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(w, id)); };
}

// The system's file dialog: the file name typed into its name field, then OK.
std::function<void(HWND)> ChooseFile(const std::wstring& path)
{
    return [path](HWND w) {
        // cmb13 is the combo box for the file name in the common dialogs, and edt1 is the edit
        // field found in its place in other layouts.
        HWND name = GetDlgItem(w, cmb13);
        if (!name)
            name = GetDlgItem(w, edt1);
        // Sent, not posted: the name is in the field before the OK that follows is handled, and
        // the string stays valid for the whole call.
        SendMessageW(name, WM_SETTEXT, 0, (LPARAM)path.c_str());
        PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(w, IDOK));
    };
}

// Takes the bytes as they are, including the checksum fields, so a record that no longer fits its
// stamp stays that way. The input must hold at least sizeof(AppRecord) bytes.
AppRecord FromBytes(const Bytes& b)
{
    AppRecord r;
    memcpy(&r, b.data(), sizeof r);
    return r;
}

int Append(const Bytes& record)
{
    // The array is read from ProcessAppRecords after the append, so the index is applied to the
    // list as it is then.
    int at = AppendAppRecord();
    ProcessAppRecords.records[at] = FromBytes(record);
    return at;
}

std::wstring Field(const WCHAR* field)
{
    // Stops at the terminator or after RECORD_TEXT_CHARS characters, so a field that is filled to
    // its end is read without running past it.
    std::wstring s;
    for (int i = 0; i < RECORD_TEXT_CHARS && field[i]; i++)
        s += (wchar_t)field[i];
    return s;
}

Bytes ReadFileBytes(const std::wstring& path)
{
    // A file that cannot be opened gives the same empty result as an empty one. Tests therefore
    // check the size before they index into the bytes.
    Bytes b;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return b;
    b.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    if (!b.empty())
        ReadFile(f, b.data(), (DWORD)b.size(), &got, nullptr);
    CloseHandle(f);
    b.resize(got);
    return b;
}

bool WriteFileBytes(const std::wstring& path, const Bytes& b)
{
    // CREATE_ALWAYS replaces a file left by an earlier test. The function returns true only when
    // the full length was written.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    WriteFile(f, b.data(), (DWORD)b.size(), &put, nullptr);
    CloseHandle(f);
    return put == b.size();
}

// The name of a settings file's record, read at its offset in the file.
std::wstring SettingsFileName(const Bytes& file)
{
    std::wstring s;
    // The name starts 4 bytes into the record and takes at most 64 bytes, that is 32 UTF-16
    // characters, low byte first: 4E 00 gives N. The test of at + 1 keeps a short file from being
    // read past its end.
    for (size_t at = HEADER_SIZE + 4; at + 1 < file.size() && at < HEADER_SIZE + 68; at += 2) {
        wchar_t c = (wchar_t)(file[at] | file[at + 1] << 8);
        if (!c)
            break;
        s += c;
    }
    return s;
}

class AppCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded by the first test that finds it unset and then kept for the later tests of the
        // process.
        if (!ResourceLibrary)
            ResourceLibrary = LoadResourceLibrary(nullptr);
        ASSERT_NE(ResourceLibrary, nullptr);
        FreeAppRecordList();
        programs = Wide(ktest::ProgramFolder());
        // Removes a left-over "Install Path", so these tests start without factory settings.
        // AppFactory writes the value again after this.
        ktest::DeleteMachineKey("Software\\Velmora Design");
    }
    void TearDown() override { FreeAppRecordList(); }
    std::wstring Program(const wchar_t* name) { return programs + L"\\" + name; }
    std::wstring programs;
};

// ---- adding a program ----

TEST_F(AppCommands, a_program_is_named_from_its_internal_name_else_after_its_file_made_unique_per_type)
{
    // The cases share one list and depend on their order: the second tool.exe gets the suffix 1
    // because the first is already there with type 2, while the one of type 1 has no rival of its
    // own type and keeps the plain name.
    const struct { const wchar_t* file; uint16_t nType; const wchar_t* name; } cases[] = {
        { L"sketcher.exe", 2, L"Sketcher" },      // InternalName
        { L"tool.exe", 2, L"tool.exe" },          // no version resource
        { L"tool.exe", 2, L"tool.exe 1" },        // the same again
        { L"tool.exe", 1, L"tool.exe" },          // another type
        { L"ab_named.exe", 2, L"ab_named.exe" },  // InternalName of two characters
    };
    // The template has unit 1 and a key on control 60, so the checks below can tell what is
    // copied, such as the key, label and checksum fields, from what is set anew: name, program,
    // type, and the unit, which goes back to 0.
    Bytes base = RecordBytes({ L"Template", L"other.exe", 2, 1, { { 60, 8, 0, 'Q', 0xFF, 0, 0, nullptr, L"Quit" } } });
    AppRecord templateRecord = FromBytes(Stamp(base));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer answer({ { Text(IDS_TITLE_CHOOSE_PROGRAM), ChooseFile(Program(c.file)) } });
        int before = ProcessAppRecords.count;
        int index = AddAppFromProgram(&templateRecord, c.nType);
        ASSERT_TRUE(answer.Done()) << "no program chooser";
        ASSERT_EQ(index, before);
        const AppRecord& r = ProcessAppRecords.records[index];
        EXPECT_EQ(Field(r.name), c.name);
        EXPECT_EQ(Field(r.program), c.file);
        EXPECT_EQ(r.nType, c.nType);
        EXPECT_EQ(r.UnitSelector, 0);
        // Everything else of the template comes along.
        EXPECT_EQ(r.controls[60].key, 'Q');
        EXPECT_EQ(Field(r.controls[60].label), L"Quit");
        EXPECT_EQ(r.ChecksumState, templateRecord.ChecksumState);
        EXPECT_EQ(r.checksum, templateRecord.checksum);
    }
}

TEST_F(AppCommands, cancelling_the_program_chooser_adds_nothing)
{
    Answerer answer({ { Text(IDS_TITLE_CHOOSE_PROGRAM), Press(IDCANCEL) } });
    // A cancelled chooser gives -1 where a successful call gives the new record's index. No
    // template is needed to get this far.
    EXPECT_EQ(AddAppFromProgram(nullptr, 2), -1);
    EXPECT_TRUE(answer.Done());
    EXPECT_EQ(ProcessAppRecords.count, 0);
}

TEST_F(AppCommands, choosing_a_program_for_a_record_changes_only_its_program)
{
    Append(RecordBytes({ L"Mine", L"old.exe", 2, 0, {} }));
    Answerer answer({ { Text(IDS_TITLE_CHOOSE_PROGRAM), ChooseFile(Program(L"tool.exe")) } });
    EXPECT_EQ(BrowseProgramForApp(0), 1);
    EXPECT_TRUE(answer.Done());
    // Only the file name is stored, although the chooser was given the full path.
    EXPECT_EQ(Field(ProcessAppRecords.records[0].program), L"tool.exe");
    EXPECT_EQ(Field(ProcessAppRecords.records[0].name), L"Mine");
}

// The list does not keep its order: deleting record 0 of A, B, C moves C into the gap and leaves
// C, B. An index held for the last record is stale after that.
TEST_F(AppCommands, delete_asks_and_only_yes_removes_moving_the_last_record_in)
{
    Append(RecordBytes({ L"A", L"a.exe", 2, 0, {} }));
    Append(RecordBytes({ L"B", L"b.exe", 2, 0, {} }));
    Append(RecordBytes({ L"C", L"c.exe", 2, 0, {} }));
    {
        Answerer answer({ { Text(IDS_DELETE_CAPTION), Press(IDNO) } });
        EXPECT_EQ(ConfirmDeleteApp(0), 0);
        EXPECT_TRUE(answer.Done());
        EXPECT_EQ(ProcessAppRecords.count, 3);
    }
    Answerer answer({ { Text(IDS_DELETE_CAPTION), Press(IDYES) } });
    EXPECT_NE(ConfirmDeleteApp(0), 0);
    EXPECT_TRUE(answer.Done());
    ASSERT_EQ(ProcessAppRecords.count, 2);
    EXPECT_EQ(Field(ProcessAppRecords.records[0].name), L"C");
}

// ---- importing ----

class AppImport : public AppCommands {
protected:
    std::wstring SettingsFile(const wchar_t* leaf, const Bytes& record)
    {
        // The leaf name is independent of the record's name, and the file consists of the header
        // bytes followed by one record.
        std::wstring path = Wide(ktest::MakeScratchFolder("imports")) + L"\\" + leaf;
        EXPECT_TRUE(WriteFileBytes(path, Concat({ HeaderBytes(), record })));
        return path;
    }
};

// The names sketcher and Sketcher count as the same, so the comparison ignores case. The match is
// at index 1, which is also the value returned after OK: the record is replaced in place and the
// list does not grow.
TEST_F(AppImport, a_record_of_the_same_name_and_type_is_replaced_after_ok_and_kept_after_cancel)
{
    Append(RecordBytes({ L"Other", L"o.exe", 2, 0, {} }));
    Append(RecordBytes({ L"sketcher", L"old.exe", 2, 0, {} }));
    Bytes file = RecordBytes({ L"Sketcher", L"sketch.exe", 2, 2, { { 61, 8, 0, 'Z', 0xFF, 0, 0, nullptr, nullptr } } });
    std::wstring path = SettingsFile(L"sketcher.kset", file);

    {
        Answerer answer({ { Text(IDS_TITLE_IMPORT), ChooseFile(path) },
                          { Text(IDS_REPLACE_CAPTION), Press(IDCANCEL) } });
        // Cancelling the question gives the same -1 as cancelling a file dialog, and the old
        // record keeps its program.
        EXPECT_EQ(ImportSettingsFile(), -1);
        EXPECT_TRUE(answer.Done());
        EXPECT_EQ(Field(ProcessAppRecords.records[1].program), L"old.exe");
    }
    Answerer answer({ { Text(IDS_TITLE_IMPORT), ChooseFile(path) },
                      { Text(IDS_REPLACE_CAPTION), Press(IDOK) } });
    EXPECT_EQ(ImportSettingsFile(), 1);
    EXPECT_TRUE(answer.Done());
    ASSERT_EQ(ProcessAppRecords.count, 2);
    const AppRecord& r = ProcessAppRecords.records[1];
    EXPECT_EQ(Field(r.name), L"Sketcher");
    EXPECT_EQ(Field(r.program), L"sketch.exe");
    EXPECT_EQ(r.UnitSelector, 2);
    EXPECT_EQ(r.controls[61].key, 'Z');
}

// The program "*" in the file is not taken over: a second dialog asks for a real program. Once one
// is chosen, the record goes in at index 0 with the chosen file name and keeps the name from the
// file.
TEST_F(AppImport, a_default_record_asks_for_a_program_and_cancelling_imports_nothing)
{
    std::wstring path = SettingsFile(L"default.kset", RecordBytes({ L"Defaults", L"*", 1, 0, {} }));
    {
        Answerer answer({ { Text(IDS_TITLE_IMPORT), ChooseFile(path) },
                          { Text(IDS_TITLE_CHOOSE_PROGRAM), Press(IDCANCEL) } });
        EXPECT_EQ(ImportSettingsFile(), -1);
        EXPECT_TRUE(answer.Done());
        EXPECT_EQ(ProcessAppRecords.count, 0);
    }
    Answerer answer({ { Text(IDS_TITLE_IMPORT), ChooseFile(path) },
                      { Text(IDS_TITLE_CHOOSE_PROGRAM), ChooseFile(Program(L"tool.exe")) } });
    EXPECT_EQ(ImportSettingsFile(), 0);
    EXPECT_TRUE(answer.Done());
    ASSERT_EQ(ProcessAppRecords.count, 1);
    EXPECT_EQ(Field(ProcessAppRecords.records[0].program), L"tool.exe");
    EXPECT_EQ(Field(ProcessAppRecords.records[0].name), L"Defaults");
}

TEST_F(AppImport, a_file_that_is_no_settings_file_is_refused_with_162)
{
    std::wstring path = Wide(ktest::MakeScratchFolder("imports")) + L"\\notes.kset";
    ASSERT_TRUE(WriteFileBytes(path, Bytes(40, 'x')));
    // Written by the answering thread and read after Done() has joined it, so it needs no lock.
    // The text has to be taken before OK is pressed, while the box still exists.
    std::wstring seen;
    Answerer answer({ { Text(IDS_TITLE_IMPORT), ChooseFile(path) },
                      { Text(IDS_ERROR_CAPTION), [&](HWND box) { seen = BoxText(box); Press(IDOK)(box); } } });
    EXPECT_EQ(ImportSettingsFile(), -1);
    EXPECT_TRUE(answer.Done());
    EXPECT_EQ(seen, Text(IDS_IMPORT_NOT_SETTINGS));
    EXPECT_EQ(ProcessAppRecords.count, 0);
}

// ---- exporting ----

TEST_F(AppCommands, export_writes_the_record_to_the_file_chosen_in_the_save_dialog)
{
    Append(Stamp(RecordBytes({ L"Notepad", L"notepad.exe", 2, 0, { { 62, 8, 0, 'N', 0xFF, 0, 0, nullptr, nullptr } } })));
    // The path is given without an extension, so that reading mine.kset below also proves that the
    // save dialog added one.
    std::wstring path = Wide(ktest::MakeScratchFolder("exports")) + L"\\mine";
    Answerer answer({ { Text(IDS_TITLE_SAVE), ChooseFile(path) } });
    EXPECT_EQ(ExportSettingsFile(0), 1);
    EXPECT_TRUE(answer.Done());
    Bytes file = ReadFileBytes(path + L".kset");
    ASSERT_GE(file.size(), (size_t)HEADER_SIZE + RECORD_SIZE) << "the default extension was not added";
    EXPECT_EQ(Bytes(file.begin(), file.begin() + HEADER_SIZE), HeaderBytes());
    EXPECT_EQ(SettingsFileName(file), L"Notepad");
    // The controls start 468 bytes into the record and take 144 bytes each, with the key at offset
    // 4. For control 62 that is 468 + 8928 + 4 = 9400 bytes after the header.
    EXPECT_EQ(file[HEADER_SIZE + 468 + 144 * 62 + 4], 'N');
}

// ---- factory settings ----

TEST_F(AppCommands, restore_all_without_install_path_shows_181_twice_and_keeps_the_list)
{
    Append(RecordBytes({ L"A", L"a.exe", 2, 0, {} }));
    Append(RecordBytes({ L"B", L"b.exe", 1, 0, {} }));
    // A raw copy of both records, so the final comparison notices a change in any byte and not
    // only in the names.
    Bytes before((uint8_t*)ProcessAppRecords.records, (uint8_t*)(ProcessAppRecords.records + 2));
    {
        Answerer answer({ { Text(IDS_FACTORY_CAPTION), Press(IDNO) } });
        EXPECT_EQ(RestoreAllFactorySettings(), 0);
        EXPECT_TRUE(answer.Done());
    }
    std::vector<std::wstring> texts;
    // Serves both error boxes. It collects the texts on the answering thread, and the test reads
    // them after Done() has joined that thread.
    auto record = [&](HWND box) { texts.push_back(BoxText(box)); Press(IDOK)(box); };
    Answerer answer({ { Text(IDS_FACTORY_CAPTION), Press(IDYES) },
                      { Text(IDS_ERROR_CAPTION), record },
                      { Text(IDS_ERROR_CAPTION), record } });
    // The result is 0 here as it was after No, so the return value does not tell a refusal from a
    // failed restore. The collected texts do.
    EXPECT_EQ(RestoreAllFactorySettings(), 0);
    EXPECT_TRUE(answer.Done()) << "missed " << answer.Missed().size();
    EXPECT_EQ(texts, (std::vector<std::wstring>{ Text(IDS_NO_FACTORY_SETTINGS), Text(IDS_NO_FACTORY_SETTINGS) }));
    ASSERT_EQ(ProcessAppRecords.count, 2);
    EXPECT_EQ(Bytes((uint8_t*)ProcessAppRecords.records, (uint8_t*)(ProcessAppRecords.records + 2)), before);
}

// ---- export of every stamped record ----

void RemoveTree(const std::wstring& folder)
{
    // Empties the folder before removing it, because RemoveDirectoryW takes only an empty one.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring path = folder + L"\\" + found.cFileName;
            // Following these two entries would lead back into this folder or up into its parent.
            // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves
            // on to the next entry.
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &found));
        // Closed before the folder is removed, because an open search handle can keep the folder
        // from going away.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// The desktop is the build's test home, shared by the tests of one run: the
// export-all cases run one after the other in one test, each starting with
// no export folder there.
class AppExportAll : public AppCommands {
protected:
    void RemoveExportFolders()
    {
        // Searches again after each removal, so several folders left by earlier runs are cleared
        // as well.
        for (std::wstring folder = ExportFolder(); !folder.empty(); folder = ExportFolder())
            RemoveTree(folder);
    }
    std::wstring Desktop()
    {
        WCHAR path[MAX_PATH];
        SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
        return path;
    }
    // The one "All Exports ..." folder on the desktop.
    std::wstring ExportFolder()
    {
        WIN32_FIND_DATAW found;
        // The star at the end also matches a folder marked as incomplete. The search returns a
        // bare name, so the full path is put together again below, and an empty string means that
        // there is no such folder.
        HANDLE find = FindFirstFileW((Desktop() + L"\\All Exports *").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return L"";
        FindClose(find);
        return Desktop() + L"\\" + found.cFileName;
    }
    std::vector<std::wstring> FilesIn(const std::wstring& folder)
    {
        // Holds files and subfolders by bare name. The list is sorted, so comparisons do not
        // depend on the order of the file system, and a folder that does not exist gives an empty
        // list.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
            if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
                names.push_back(found.cFileName);
        while (FindNextFileW(find, &found));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AppExportAll, stamped_records_go_to_type_folders_and_an_edited_one_stops_the_export_with_169)
{
    // Every stamped record, to the folder of its type, its unit in the name.
    RemoveExportFolders();
    // The units cover the name suffixes checked below: 1 gives (Pri), 2 gives (Sec), 16 gives
    // (Dis) and 0 gives none.
    Append(Stamp(RecordBytes({ L"Notepad", L"notepad.exe", 2, 1, {} })));
    Append(Stamp(RecordBytes({ L"Paint", L"mspaint.exe", 2, 2, {} })));
    Append(Stamp(RecordBytes({ L"Off", L"off.exe", 1, 16, {} })));
    Append(Stamp(RecordBytes({ L"Word", L"word.exe", 3, 0, {} })));
    Append(Stamp(RecordBytes({ L"*", L"*", 3, 0, {} })));           // the default record: skipped
    // Used unchanged as a file name, this would climb from the type folder through the export
    // folder to the desktop. The export is expected to replace each backslash with an underscore.
    Append(Stamp(RecordBytes({ L"..\\..\\Escape", L"e.exe", 1, 0, {} })));
    // COM1 is a reserved device name in Windows, with or without an extension, so the file is
    // expected to get an underscore in front.
    Append(Stamp(RecordBytes({ L"COM1", L"c.exe", 1, 0, {} })));
    // Counted before the export, so that a file written beside the export folder shows up: the
    // count may grow by one, the folder itself.
    size_t onDesktop = FilesIn(Desktop()).size();
    EXPECT_EQ(ExportAllSettings(), 1);
    std::wstring folder = ExportFolder();
    ASSERT_FALSE(folder.empty());
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(folder.find(L" - INCOMPLETE"), std::wstring::npos);
    // The folder name has day, month and year without leading zeros: day 7 of month 3 starts with
    // 7-3-.
    EXPECT_NE(folder.find(L"All Exports " + std::to_wstring(now.wDay) + L"-" + std::to_wstring(now.wMonth) + L"-" +
                          std::to_wstring(now.wYear) + L" "), std::wstring::npos) << "folder " << folder.size();
    // The folder names come from the string table: type 1 goes to string 114, type 2 to 113 and
    // type 3 to 168.
    std::wstring sprint = Text(114), max = Text(113), max2 = Text(168);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{ max, max2, sprint }));
    EXPECT_EQ(FilesIn(folder + L"\\" + max), (std::vector<std::wstring>{ L"Notepad (Pri).kset", L"Paint (Sec).kset" }));
    EXPECT_EQ(FilesIn(folder + L"\\" + sprint),
              (std::vector<std::wstring>{ L".._.._Escape.kset", L"Off (Dis).kset", L"_COM1.kset" }));
    EXPECT_EQ(FilesIn(folder + L"\\" + max2), (std::vector<std::wstring>{ L"Word.kset" }));
    EXPECT_EQ(FilesIn(Desktop()).size(), onDesktop + 1) << "something was written beside the folder";
    Bytes notepad = ReadFileBytes(folder + L"\\" + max + L"\\Notepad (Pri).kset");
    EXPECT_EQ(SettingsFileName(notepad), L"Notepad");
    Bytes escape = ReadFileBytes(folder + L"\\" + sprint + L"\\.._.._Escape.kset");
    // Only the file name was changed. The record inside keeps its name as it was, backslashes
    // included.
    EXPECT_EQ(SettingsFileName(escape), L"..\\..\\Escape");

    RemoveTree(folder);

    // An edited stamped record in the middle stops the walk.
    FreeAppRecordList();
    Append(Stamp(RecordBytes({ L"First", L"f.exe", 2, 0, {} })));
    Bytes edited = Stamp(RecordBytes({ L"Edited", L"e.exe", 2, 0, {} }));
    // This is the key of control 60, at 468 + 8640 + 4 = 9112 in the record. The stamp was made
    // before the change and no longer fits the contents.
    edited[468 + 144 * 60 + 4] = 'X';   // changed after the stamp
    Append(edited);
    Append(Stamp(RecordBytes({ L"Last", L"l.exe", 2, 0, {} })));
    std::wstring seen;
    // This box has no caption, so the step waits for a visible window of this process with an
    // empty title.
    Answerer answer({ { L"", [&](HWND box) { seen = BoxText(box); Press(IDOK)(box); } } });
    EXPECT_EQ(ExportAllSettings(), 0);
    EXPECT_TRUE(answer.Done());
    EXPECT_EQ(seen, Text(IDS_EXPORT_STOPPED) + L"\n" + L"Edited" + L"\n" + Text(113));
    folder = ExportFolder();
    // The suffix checked next has 13 characters. A shorter folder name, such as the empty one when
    // no folder exists, would make size() - 13 wrap around.
    ASSERT_GE(folder.size(), 13u);
    EXPECT_EQ(folder.substr(folder.size() - 13), L" - INCOMPLETE");
    // The record before the edited one was written and stays on disk. The one after it was not
    // reached.
    EXPECT_EQ(FilesIn(folder + L"\\" + Text(113)), std::vector<std::wstring>{ L"First.kset" });
    RemoveTree(folder);
}

}  // namespace

namespace {

// ---- a quit request while a command's window is open ----

// The dialog of this program's copy of the applet, run on a thread of its
// own; a command is started on that thread by a message that the test's
// subclass of the dialog turns into the call, as a page's menu would.
const UINT RUN_COMMAND = WM_APP + 40;
WNDPROC DialogProcBefore;
// The value -100 means that no command has returned yet; the tests expect -1 or 0 from the
// commands. It is atomic because the dialog's thread writes it and the test's thread reads it.
std::atomic<int> CommandResult{-100};
std::atomic<int> CommandToRun{0};

LRESULT CALLBACK CommandSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == RUN_COMMAND) {
        // wParam 1 runs the import and other values run the restore. The call happens inside the
        // window procedure, so while its file dialog or message box is open, the dialog's thread
        // is in a nested modal loop. That is the state in which the quit request has to arrive.
        CommandResult = wParam == 1 ? ImportSettingsFile() : RestoreAllFactorySettings();
        return 0;
    }
    return CallWindowProcW(DialogProcBefore, window, message, wParam, lParam);
}

DWORD WINAPI RunDialogThread(LPVOID)
{
    return ShowConfigurationDialog(nullptr);
}

class AppQuit : public AppCommands {
protected:
    void SetUp() override
    {
        AppCommands::SetUp();
        // Set before the thread starts, so the dialog finds the module from its first use on.
        AppletModule = GetModuleHandleW(nullptr);
        thread = CreateThread(nullptr, 0, RunDialogThread, nullptr, 0, nullptr);
        dialog = WaitForOwnWindow(L"Velmora Kestrin Device Configuration");
        ASSERT_NE(dialog, nullptr);
        // Subclassing works here because the window belongs to this process, even though another
        // thread made it. The old procedure is kept, as messages other than RUN_COMMAND are handed
        // on to it.
        DialogProcBefore = (WNDPROC)SetWindowLongPtrW(dialog, GWLP_WNDPROC, (LONG_PTR)CommandSubclass);
        CommandResult = -100;
    }
    void TearDown() override
    {
        // A test that ended the dialog itself skips this. Otherwise the dialog is asked to close,
        // and its thread is waited for before the base class frees the record list that the thread
        // may still use.
        if (IsWindow(dialog))
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (thread) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
        AppCommands::TearDown();
    }
    // WM_QUIT from another process, as the setup utility sends it.
    bool QuitFromAnotherProcess()
    {
        char arguments[32];
        // The window handle goes to the other process as hexadecimal text. Window handles have 32
        // significant bits, so the cast loses nothing.
        snprintf(arguments, sizeof arguments, "/quit %lx", (unsigned long)(ULONG_PTR)dialog);
        return sender.Start(ktest::TestToolPath("applet_front.exe"), arguments);
    }
    bool DialogEnded(DWORD timeoutMs)
    {
        // Both conditions are needed: the thread must have returned within the time, and the
        // window must be gone.
        return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0 && !IsWindow(dialog);
    }

    HANDLE thread = nullptr;
    HWND dialog = nullptr;
    ktest::ChildProcess sender;
};

TEST_F(AppQuit, an_open_file_dialog_is_cancelled_and_the_dialog_ends_within_5_s)
{
    // Posted, because the command does not return while its dialog is open and a sent message
    // would block the test.
    PostMessageW(dialog, RUN_COMMAND, 1, 0);
    HWND chooser = WaitForOwnWindow(Text(IDS_TITLE_IMPORT));
    ASSERT_NE(chooser, nullptr);
    // Taken before the sender is started, so the 5 seconds include starting that process. The
    // unsigned difference stays right when the tick count wraps around.
    DWORD start = GetTickCount();
    ASSERT_TRUE(QuitFromAnotherProcess());
    EXPECT_TRUE(DialogEnded(5000));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_FALSE(IsWindow(chooser));
    EXPECT_EQ(CommandResult.load(), -1) << "the file dialog was not cancelled";
    EXPECT_EQ(ProcessAppRecords.count, 0);
}

TEST_F(AppQuit, an_open_yes_no_question_is_answered_no)
{
    int count = ProcessAppRecords.count;
    PostMessageW(dialog, RUN_COMMAND, 2, 0);
    HWND question = WaitForOwnWindow(Text(IDS_FACTORY_CAPTION));
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(QuitFromAnotherProcess());
    EXPECT_TRUE(DialogEnded(5000));
    // The same 0 that pressing No gives. A result still at -100 would mean that the command had
    // not returned.
    EXPECT_EQ(CommandResult.load(), 0);
    EXPECT_EQ(ProcessAppRecords.count, count) << "the list was replaced";
}

// The first message 181 is open when the quit comes; it is ended, and the
// second one that the command shows afterwards answers at once.
TEST_F(AppQuit, every_message_box_opened_after_the_quit_answers_at_once_until_the_dialog_has_ended)
{
    int count = ProcessAppRecords.count;
    std::atomic<int> errorBoxes{0};
    std::atomic<bool> watching{true};
    // Counts the different error boxes that become visible while the test goes on, so a second one
    // shown after the quit would raise the count to 2.
    std::thread watcher([&] {
        HWND last = nullptr;
        while (watching) {
            // The short timeout lets the loop look at the flag again soon after it is cleared.
            HWND box = WaitForOwnWindow(Text(IDS_ERROR_CAPTION), 50);
            // The same box is found on many passes, and comparing it with the last handle counts
            // it once.
            if (box && box != last) {
                errorBoxes++;
                last = box;
            }
        }
    });
    Answerer answer({ { Text(IDS_FACTORY_CAPTION), Press(IDYES) } });
    PostMessageW(dialog, RUN_COMMAND, 2, 0);
    // Done() returns after the question has closed, so the command has its Yes before the test
    // waits for the first error box.
    ASSERT_TRUE(answer.Done());
    HWND first = WaitForOwnWindow(Text(IDS_ERROR_CAPTION));
    ASSERT_NE(first, nullptr);
    DWORD start = GetTickCount();
    ASSERT_TRUE(QuitFromAnotherProcess());
    EXPECT_TRUE(DialogEnded(5000));
    EXPECT_LT(GetTickCount() - start, 5000u);
    // The flag is cleared before the join, or the watcher would not end. After the join the count
    // is final.
    watching = false;
    watcher.join();
    EXPECT_EQ(CommandResult.load(), 0);
    EXPECT_EQ(errorBoxes.load(), 1) << "a message box shown after the quit";
    EXPECT_EQ(ProcessAppRecords.count, count);
}

}  // namespace

namespace {

// ---- with the build's factory settings installed ----

// "Install Path" names build/bin, which holds the factory settings folder
// and the layout-page pictures the build makes.
class AppFactory : public AppCommands {
protected:
    void SetUp() override
    {
        // Comes first, because the base class deletes the key that is written here.
        AppCommands::SetUp();
        HKEY key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr);
        std::string bin = ktest::BinFolder();
        // The length includes the terminating zero, which belongs to the data of a REG_SZ value.
        RegSetValueExA(key, "Install Path", 0, REG_SZ, (const BYTE*)bin.c_str(), (DWORD)bin.size() + 1);
        RegCloseKey(key);
    }
    void TearDown() override
    {
        // Removes the install path again, so tests that run later in this process do not find the
        // factory settings.
        ktest::DeleteMachineKey("Software\\Velmora Design");
        AppCommands::TearDown();
    }
};

TEST_F(AppFactory, restoring_one_record_takes_the_factory_record_of_its_name_and_type_or_says_180)
{
    Append(RecordBytes({ L"Notepad", L"notepad.exe", 2, 1, { { 0, 8, 0, 'X', 0xFF, 0, 0, nullptr, L"mine" } } }));
    Append(RecordBytes({ L"Sketcher", L"sketch.exe", 2, 0, {} }));
    // No box is expected when a factory record exists, so nothing stands ready to answer one here.
    EXPECT_EQ(RestoreFactoryApp(0), 1);
    const AppRecord& restored = ProcessAppRecords.records[0];
    EXPECT_EQ(Field(restored.name), L"Notepad");
    EXPECT_EQ(restored.ChecksumState, CHECKSUM_STAMPED);
    EXPECT_EQ(restored.controls[0].key, VK_UP) << "the factory record's jog step back";
    EXPECT_EQ(Field(restored.controls[0].label), L"Line up");

    Bytes before((uint8_t*)&ProcessAppRecords.records[1], (uint8_t*)&ProcessAppRecords.records[2]);
    std::wstring seen;
    Answerer answer({ { Text(IDS_FACTORY_CAPTION), [&](HWND box) { seen = BoxText(box); Press(IDOK)(box); } } });
    // Returns 1 here too, although nothing was replaced. The difference shows in the message,
    // which has the factory caption and not the error caption, and in the unchanged bytes of the
    // record.
    EXPECT_EQ(RestoreFactoryApp(1), 1);
    EXPECT_TRUE(answer.Done());
    EXPECT_EQ(seen, Text(IDS_NO_FACTORY_RECORD));
    EXPECT_EQ(Bytes((uint8_t*)&ProcessAppRecords.records[1], (uint8_t*)&ProcessAppRecords.records[2]), before);
}

TEST_F(AppFactory, restoring_all_keeps_only_the_factory_records_and_the_old_list_as_the_backup)
{
    Append(RecordBytes({ L"Mine", L"mine.exe", 2, 0, {} }));
    Answerer answer({ { Text(IDS_FACTORY_CAPTION), Press(IDYES) } });
    EXPECT_EQ(RestoreAllFactorySettings(), 1);
    EXPECT_TRUE(answer.Done());
    // A lower bound, so the test still holds when factory records are added.
    EXPECT_GE(ProcessAppRecords.count, 7);   // the build's factory records
    EXPECT_EQ(FindAppRecord(L"Mine", 2), -1);
    EXPECT_GE(FindAppRecord(L"Notepad", 2), 0);
    EXPECT_GE(FindAppRecord(L"Notepad", 1), 0);
    // The replaced list held one record, and it has to be found in the backup with its name.
    ASSERT_EQ(ProcessAppRecords.backupCount, 1);
    EXPECT_EQ(Field(ProcessAppRecords.backupRecords[0].name), L"Mine");
}

TEST_F(AppFactory, the_layout_page_is_written_to_the_file_chosen_with_the_type_picture)
{
    Append(RecordBytes({ L"Notepad", L"notepad.exe", 1, 0, { { 64, 8, 0, 'A', 0xFF, 0, 0, nullptr, L"First button" } } }));
    std::wstring path = Wide(ktest::MakeScratchFolder("layout")) + L"\\notepad page";
    Answerer answer({ { Text(IDS_TITLE_SAVE), ChooseFile(path) } });
    // Success is 0 here, unlike ExportSettingsFile, which returns 1.
    EXPECT_EQ(PrintLayout(0), 0);
    EXPECT_TRUE(answer.Done());
    // The path was given without an extension, so finding this file shows that .html was added.
    Bytes page = ReadFileBytes(path + L".html");
    std::string text(page.begin(), page.end());
    EXPECT_NE(text.find("First button"), std::string::npos);
    EXPECT_NE(text.find("KestrinSprint.jpg"), std::string::npos);
}

}  // namespace
