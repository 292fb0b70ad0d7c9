// Settings files: reading both formats, exports with their macro trailer, the
// factory merge and search, and the layout page.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <string>
#include <vector>

#include "install.h"
#include "kestrin_types.h"
#include "macros.h"
#include "prefs.h"
#include "resource_ids.h"
#include "settings.h"
#include "textutil.h"

#include "settings_fixture.h"

using namespace settingsfixture;
using macrofixture::FileExists;
using macrofixture::MacroFileBytes;
using macrofixture::PlainHeader;
using macrofixture::ReadBytes;
using macrofixture::WriteBytes;
namespace mf = macrofixture;

namespace {

// A fresh folder of the test's own under the common application-data folder.
std::wstring TestFolder(const std::wstring& name)
{
    // The checks here are EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    WCHAR base[MAX_PATH];
    EXPECT_TRUE(GetMakerDataFolder(base, MAX_PATH));
    std::wstring path = std::wstring(base) + L"\\" + name;
    // CreateDirectoryChain gets a buffer of its own that it may write to. The vector is built from
    // the characters alone, so the terminating zero has to be pushed by hand.
    std::vector<WCHAR> writable(path.begin(), path.end());
    writable.push_back(0);
    CreateDirectoryChain(writable.data());
    return path;
}

// The macro folder as the code under test resolves it, created so that tests can put macro files
// there. GetMacroFolder hands over a string from the process heap which the caller frees, so the
// text is copied into path first. A null result becomes an empty path.
std::wstring MacroFolder()
{
    WCHAR* folder = nullptr;
    GetMacroFolder(&folder);
    std::wstring path(folder ? folder : L"");
    HeapFree(GetProcessHeap(), 0, folder);
    std::vector<WCHAR> writable(path.begin(), path.end());
    writable.push_back(0);
    CreateDirectoryChain(writable.data());
    return path;
}

// Takes its argument by value, so the caller's full bytes stay usable for other rows. It is meant
// for shortening: a length above the present size would pad with zeros instead.
Bytes Cut(Bytes bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

// Puts a fixture record into the process's list and returns its index. The copy overwrites the
// whole new slot, state and checksum included, so a test decides those itself. bytes must hold at
// least the 11988 bytes of a record, as RecordBytes and Stamp give them.
int AddRecord(const Bytes& bytes)
{
    int index = AppendAppRecord();
    EXPECT_GE(index, 0);
    memcpy(&ProcessAppRecords.records[index], bytes.data(), RECORD_SIZE);
    return index;
}

// The record as raw bytes, so that comparisons also cover reserved fields and whatever lies behind
// a text's terminator. It relies on AppRecord having exactly the layout that RecordBytes writes:
// 468 bytes, then 80 controls of 144, which makes 11988.
Bytes RecordImage(const AppRecord& record)
{
    return Bytes((const uint8_t*)&record, (const uint8_t*)&record + RECORD_SIZE);
}

// No handle is left open on the file: an open that shares nothing succeeds.
bool NothingHoldsOpen(const std::wstring& path)
{
    // Share mode 0 makes this open fail while another handle has the file open for reading or
    // writing. OPEN_EXISTING makes a missing file give false too, so true also says that the file
    // is there.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(f);
    return true;
}

// A control that sends a key. The values follow ControlRow's field order: no modifiers, count
// 0xFF, interval 0, not exclusive, no macro file.
ControlRow Key(int code, uint8_t key, const wchar_t* label = L"")
{
    return ControlRow{ code, ACTION_KEY, 0, key, 0xFF, 0, 0, nullptr, label };
}

// A control that plays a macro. file is stored in the control as given, with no folder, and the
// tests put the matching file into MacroFolder() under that name.
ControlRow MacroControl(int code, const wchar_t* file)
{
    return ControlRow{ code, ACTION_MACRO, 0, 0, 0, 0, 0, file, nullptr };
}

// Program and units are the same for all records built here, so two of them differ just in name,
// type and controls. The bytes made from such a row are unstamped until they pass through Stamp.
RecordRow Record(const wchar_t* name, uint16_t nType, std::vector<ControlRow> controls = {})
{
    return RecordRow{ name, L"word.exe", nType, 0, controls };
}

} // namespace

// ---- reading --------------------------------------------------------------

TEST(SettingsFileReading, a_current_file_reads_as_its_record_whatever_follows_it)
{
    // The record is stamped, so the byte comparison below also shows that reading leaves state and
    // checksum as they were.
    Bytes record = Stamp(RecordBytes(Record(L"Word", 2, { Key(60, 'C', L"Copy") })));
    // This has the shape of one export entry: a 64-byte name field, here all zero, then a macro
    // file.
    Bytes trailer = Concat({ Bytes(64, 0), MacroFileBytes(PlainHeader(), { mf::Keystroke(0, 'A') }) });
    struct Row {
        const char* what;
        Bytes after;
    } rows[] = {
        { "nothing", Bytes() },
        { "100 extra bytes", Bytes(100, 0xEE) },
        { "a macro trailer", trailer },
    };
    std::wstring path = TestFolder(L"read") + L"\\Word.kset";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteBytes(path, Concat({ HeaderBytes(), record, row.after })));
        AppRecord read;
        // The file is 16 + 11988 = 12004 bytes plus the row's tail. Each tail must give the same
        // result, so the length of the file must not be used as a test of its format.
        ASSERT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
        EXPECT_EQ(RecordImage(read), record);
        EXPECT_TRUE(NothingHoldsOpen(path));
    }
}

// The lengths sit one byte under each limit: 15 of 16 for the header, 11987 of 11988 and 6511 of
// 6512 for the two records. The record is unstamped, which is no reason for refusal: the test with
// the held file reads such a record and gets 1. In the last row the legacy record is complete, so
// just the third letter of the magic can turn it away.
TEST(SettingsFileReading, files_of_another_kind_or_cut_short_give_0_and_are_closed)
{
    Bytes record = RecordBytes(Record(L"Word", 2));
    Bytes legacy = LegacyRecordBytes("Word", "word.exe", {});
    struct Row {
        const char* what;
        Bytes bytes;
    } rows[] = {
        { "minor version 2",         Concat({ HeaderBytes("sQLV", 2, 2), record }) },
        { "major version 3",         Concat({ HeaderBytes("sQLV", 3, 1), record }) },
        { "a reserved field set",    Concat({ [] { Bytes h = HeaderBytes(); h[12] = 1; return h; }(), record }) },
        { "record of 11987 bytes",   Concat({ HeaderBytes(), Cut(record, RECORD_SIZE - 1) }) },
        { "only the header",         HeaderBytes() },
        { "15 bytes",                Cut(HeaderBytes(), 15) },
        { "empty",                   Bytes() },
        { "another magic",           Concat({ HeaderBytes("xQLV"), record }) },
        { "older magic, 6511 bytes", Concat({ HeaderBytes("s&sV"), Cut(legacy, LEGACY_SIZE - 1) }) },
        { "older-like magic s&xV",   Concat({ HeaderBytes("s&xV"), legacy }) },
    };
    std::wstring path = TestFolder(L"refused") + L"\\file";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteBytes(path, row.bytes));
        AppRecord read;
        EXPECT_EQ(ReadSettingsFile(path.c_str(), &read), 0);
        // Checked on the refusing paths as well, where an early return could easily skip the
        // close.
        EXPECT_TRUE(NothingHoldsOpen(path));
    }
}

TEST(SettingsFileReading, a_path_where_no_file_exists_gives_0_and_creates_nothing)
{
    std::wstring path = TestFolder(L"missing") + L"\\none.kset";
    AppRecord read;
    // The fill makes the zeroing visible. Without it the stack bytes might happen to be zero and
    // the last check would pass for a reader that never touched the record.
    memset(&read, 0xCC, sizeof read);
    EXPECT_EQ(ReadSettingsFile(path.c_str(), &read), 0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(RecordImage(read), Bytes(RECORD_SIZE, 0));     // zeroed first
}

TEST(SettingsFileReading, a_file_is_only_read_so_a_writer_holding_it_does_not_stop_the_reader)
{
    // A program that holds the file for writing without sharing writes
    // refuses every open that asks to write; a reading open still succeeds.
    std::wstring path = TestFolder(L"held") + L"\\Held.kset";
    ASSERT_TRUE(WriteBytes(path, Concat({ HeaderBytes(), RecordBytes(Record(L"Held", 1)) })));
    // The writer lets others read but not write. Windows checks sharing both ways: since this
    // handle has read and write access, a later open must also share both reading and writing,
    // besides asking for no write access itself.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The probe shares everything, so its request for write access is the one thing that can get
    // it refused.
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(probe, INVALID_HANDLE_VALUE);          // the situation is real
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    AppRecord read;
    EXPECT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
    EXPECT_STREQ(read.name, L"Held");
    // Closed only after the read, since the test is about reading while the other handle is still
    // open.
    CloseHandle(writer);
}

TEST(SettingsFileReading, an_older_file_is_converted_control_by_control)
{
    // The older format has no device type field that the reader could copy; the type follows from
    // the magic.
    struct Row {
        const char* magic;
        uint16_t nType;
    } magics[] = { { "s&sV", 1 }, { "s&jV", 2 }, { "s&jK", 2 } };
    // Three controls, each with its own purpose. Control 0 has a value in every field, and its
    // macro name is "Macro" as UTF-16 bytes, 5 characters in 10 bytes. Control 61 fills its
    // 32-byte name field: 16 letters take 31 bytes as written, and the literal's own terminator is
    // the last zero byte. Control 79 has a label of 34 characters, of which PutNarrow keeps 32, so
    // the field has no terminator.
    Bytes legacy = StampLegacy(LegacyRecordBytes("Old Word", "winword.exe", {
        { 0,  ACTION_KEY, 0x05, VK_LEFT, 0xFF, 20, 1, 0xDEADBEEF, "M\0a\0c\0r\0o\0", 10, "Back" },
        { 61, ACTION_MACRO, 0, 0, 0, 0, 0, 0, "A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0P", 32, "Play" },
        { 79, ACTION_OLD_WHEEL_B, 0, 0, 1, 0, 0, 0, nullptr, 0, "0123456789012345678901234567890123" },
    }));
    std::wstring path = TestFolder(L"legacy") + L"\\old.set";
    for (const Row& m : magics) {
        SCOPED_TRACE(m.magic);
        // The version words are nonsense on purpose: with an older magic they must not matter,
        // while a current file is refused for version 2.2 or 3.1.
        ASSERT_TRUE(WriteBytes(path, Concat({ HeaderBytes(m.magic, 0x7777, 0x7777), legacy })));
        AppRecord read;
        ASSERT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
        EXPECT_EQ(read.nType, m.nType);
        // LegacyRecordBytes fills the ignored areas with noise, so a zero here also shows that
        // none of it was taken for the unit selector.
        EXPECT_EQ(read.UnitSelector, 0);
        EXPECT_STREQ(read.name, L"Old Word");
        EXPECT_STREQ(read.program, L"winword.exe");

        const ControlRecord& back = read.controls[0];
        EXPECT_EQ(back.ActionType, ACTION_KEY);
        EXPECT_EQ(back.modifiers, 0x05);
        EXPECT_EQ(back.key, VK_LEFT);
        EXPECT_EQ(back.repeatCount, 0xFF);
        EXPECT_EQ(back.repeatInterval, 20);
        EXPECT_EQ(back.exclusive, 1u);
        EXPECT_EQ(back.reserved, 0u);                       // offset 12 stays 0
        EXPECT_STREQ(back.macroFile, L"Macro");             // raw bytes, unchanged
        EXPECT_STREQ(back.label, L"Back");

        // 32 raw bytes fill the first 32 bytes of the 64-byte field.
        EXPECT_EQ(std::wstring(read.controls[61].macroFile), L"ABCDEFGHIJKLMNOP");
        EXPECT_STREQ(read.controls[61].label, L"Play");

        // Older wheel types are left for the record reader; a 32-byte label
        // becomes 31 characters.
        EXPECT_EQ(read.controls[79].ActionType, ACTION_OLD_WHEEL_B);
        EXPECT_EQ(std::wstring(read.controls[79].label), L"0123456789012345678901234567890");
        // The controls the file leaves empty must stay empty. Controls are 80 bytes apart in the
        // older format and 144 in the current one, so a slip in either step would put values into
        // neighbours.
        for (int c = 1; c < CONTROL_COUNT; ++c) {
            if (c != 61 && c != 79) {
                EXPECT_EQ(read.controls[c].ActionType, 0) << "control " << c;
            }
        }
    }
}

TEST(SettingsFileReading, an_older_record_is_stamped_only_when_its_own_checksum_matches)
{
    // Conversion changes the layout, so the old checksum cannot be carried over. It can only vouch
    // for the old bytes, and the converted record then needs a checksum of its own.
    Bytes good = StampLegacy(LegacyRecordBytes("Stamped", "a.exe", { { 60, ACTION_KEY, 0, 'A', 0xFF, 0, 0, 0, nullptr, 0, "A" } }));
    Bytes bad = good;
    // The key byte of control 60 in the older layout: 112 + 80 * 60 + 4 = 4916.
    bad[112 + 80 * 60 + 4] = 'B';                            // changed after stamping
    std::wstring path = TestFolder(L"legacy") + L"\\old.set";

    ASSERT_TRUE(WriteBytes(path, Concat({ HeaderBytes("s&jV"), good })));
    AppRecord read;
    ASSERT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
    EXPECT_EQ(read.ChecksumState, CHECKSUM_STAMPED);
    Bytes image = RecordImage(read);
    // RecordChecksum works on a copy and puts the placeholder into the checksum field first, so it
    // can be given the already stamped image.
    EXPECT_EQ(read.checksum, RecordChecksum(image));         // the new record's CRC ...
    EXPECT_NE(read.checksum, Get32(good, 76));               // ... not the older one

    ASSERT_TRUE(WriteBytes(path, Concat({ HeaderBytes("s&jV"), bad })));
    // A wrong checksum does not make the file unreadable: the record arrives with the altered key,
    // merely without a stamp. read still holds the stamped record from before, so the checks below
    // also show that state and checksum are overwritten.
    ASSERT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
    EXPECT_EQ(read.ChecksumState, CHECKSUM_NONE);
    EXPECT_EQ(read.checksum, 0u);
    EXPECT_EQ(read.controls[60].key, 'B');
}

// ---- export ---------------------------------------------------------------

namespace {

// gtest builds a new fixture object for each test. The record list is therefore freed by the guard
// after each one, and the first AddRecord of a test gives index 0.
struct ExportFixture : testing::Test {
    ListGuard list;
    std::wstring macros = MacroFolder();
    std::wstring out = TestFolder(L"exports");

    // The two macros differ in their steps, so swapped or mixed trailer entries would show in a
    // byte comparison.
    Bytes MacroA = MacroFileBytes(PlainHeader(L"Macro A"), { mf::Text(L"alpha", 1), mf::Delay(100, 2) });
    Bytes MacroB = MacroFileBytes(PlainHeader(L"Macro B"), { mf::Keystroke(0x04, 'B', 3) });

    // The trailer entry of one macro: the name field of the control that
    // first names it, then the macro file's header and steps as stored.
    static Bytes Entry(const wchar_t* nameField, const Bytes& macroFile)
    {
        // The name field is 64 bytes, room for 32 UTF-16 characters, and stays zero behind the
        // name.
        Bytes name(64, 0);
        PutText(name, 0, nameField, 32);
        return Concat({ name, macroFile });
    }
};

} // namespace

TEST_F(ExportFixture, an_export_is_header_record_and_one_trailer_entry_per_distinct_macro)
{
    ASSERT_TRUE(WriteBytes(macros + L"\\A", MacroA));
    ASSERT_TRUE(WriteBytes(macros + L"\\B", MacroB));
    // Control 10 names the same macro as control 3 in another case, so it adds no entry and the
    // spelling "A" of control 3 is the one stored. Control 11 is a key and has no macro. The
    // entries thus come in control order: A for 3, then B for 20.
    int index = AddRecord(RecordBytes(Record(L"Macros", 3, {
        MacroControl(3, L"A"), MacroControl(10, L"a"), Key(11, 'K'), MacroControl(20, L"B"),
    })));
    std::wstring path = out + L"\\Macros.kset";
    ASSERT_EQ(ExportAppRecord(index, path.c_str()), 1);

    // The record's image is taken after the export. RecordBytes left the state at 0 and the export
    // settles it, so an image taken earlier would not match the file.
    Bytes expected = Concat({ HeaderBytes(), RecordImage(ProcessAppRecords.records[index]),
                              Entry(L"A", MacroA), Entry(L"B", MacroB) });
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(ProcessAppRecords.records[index].ChecksumState, CHECKSUM_NONE);   // settled by the write

    AppRecord read;
    // The round trip: the reader must stop at the record's end and ignore the macro entries behind
    // it.
    ASSERT_EQ(ReadSettingsFile(path.c_str(), &read), 1);
    EXPECT_EQ(RecordImage(read), RecordImage(ProcessAppRecords.records[index]));
}

TEST_F(ExportFixture, a_missing_macro_file_is_left_out_and_the_export_still_succeeds)
{
    ASSERT_TRUE(WriteBytes(macros + L"\\A", MacroA));
    int index = AddRecord(RecordBytes(Record(L"Half", 2, { MacroControl(3, L"A"), MacroControl(20, L"B") })));
    std::wstring path = out + L"\\Half.kset";
    ASSERT_EQ(ExportAppRecord(index, path.c_str()), 1);
    Bytes expected = Concat({ HeaderBytes(), RecordImage(ProcessAppRecords.records[index]), Entry(L"A", MacroA) });
    EXPECT_EQ(ReadBytes(path), expected);

    // AppendUsedMacros is called directly here because ExportAppRecord gives 1 for an export with
    // a macro left out. The finer result is visible only at this level.
    HANDLE file = CreateFileW((out + L"\\trailer").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppendUsedMacros(file, &ProcessAppRecords.records[index]), USED_MACROS_SOME_MISSING);
    CloseHandle(file);
}

TEST_F(ExportFixture, a_macro_cut_inside_its_steps_fails_the_export_and_is_kept)
{
    // The step claims more bytes than the macro file holds.
    mf::StepRow big = mf::Text(L"abc");
    // Just the stored size is changed; the bytes of the step stay as Text made them. The good
    // keystroke step before it shows how far the copying gets.
    big.sizeField = 200000;
    ASSERT_TRUE(WriteBytes(macros + L"\\Cut", MacroFileBytes(PlainHeader(L"Cut"), { mf::Keystroke(0, 'A'), big })));
    int index = AddRecord(RecordBytes(Record(L"Cut", 2, { MacroControl(5, L"Cut") })));

    HANDLE file = CreateFileW((out + L"\\trailer").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppendUsedMacros(file, &ProcessAppRecords.records[index]), USED_MACROS_CUT_SHORT);
    // 64 bytes of name field, 620 of macro header and 40 of the keystroke step: 724 in all.
    CloseHandle(file);
    // The entry stops before the oversized step: nothing of it is copied.
    EXPECT_EQ(ReadBytes(out + L"\\trailer").size(), 64u + 620u + 40u);

    // A damaged macro counts as more serious than a missing one: the export gives 0 here, but 1
    // when a macro file is simply not there. The user's macro file must survive the failure.
    EXPECT_EQ(ExportAppRecord(index, (out + L"\\Cut.kset").c_str()), 0);
    EXPECT_TRUE(FileExists(macros + L"\\Cut"));
}

TEST_F(ExportFixture, macros_are_copied_as_stored_and_a_new_one_is_not_deleted)
{
    mf::HeaderRow fresh = PlainHeader(L"Fresh");
    fresh.status = MACRO_STATUS_NEW;
    Bytes macro = MacroFileBytes(fresh, { mf::Keystroke(0, 'F') });
    ASSERT_TRUE(WriteBytes(macros + L"\\Fresh", macro));
    // The control writes the name in capitals while the file is called "Fresh". Windows finds the
    // file regardless of case, and the entry carries the control's spelling, not that of the file.
    int index = AddRecord(RecordBytes(Record(L"Fresh", 3, { MacroControl(0, L"FRESH") })));
    std::wstring path = out + L"\\Fresh.kset";
    ASSERT_EQ(ExportAppRecord(index, path.c_str()), 1);
    EXPECT_EQ(ReadBytes(path), Concat({ HeaderBytes(), RecordImage(ProcessAppRecords.records[index]),
                                        Entry(L"FRESH", macro) }));
    EXPECT_TRUE(FileExists(macros + L"\\Fresh"));
}

TEST_F(ExportFixture, a_macro_name_that_is_no_plain_file_name_is_left_out)
{
    // A file sits where "..\Victim" would lead from the macro folder.
    std::wstring victim = macros.substr(0, macros.rfind(L'\\')) + L"\\Victim";
    // The victim is a well-formed macro file, so its content gives no reason to leave it out; the
    // name alone must do that. The second control tries a full path instead of a climb.
    ASSERT_TRUE(WriteBytes(victim, MacroFileBytes(PlainHeader(L"Victim"), {})));
    int index = AddRecord(RecordBytes(Record(L"Escape", 3, { MacroControl(0, L"..\\Victim"),
                                                             MacroControl(1, L"C:\\x") })));
    std::wstring path = out + L"\\Escape.kset";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppendUsedMacros(file, &ProcessAppRecords.records[index]), USED_MACROS_SOME_MISSING);
    CloseHandle(file);
    // Not even a name field may be written for a macro that is left out, so the trailer is 0 bytes
    // long.
    EXPECT_TRUE(ReadBytes(path).empty());
    EXPECT_TRUE(FileExists(victim));
}

// The longest name that fits: 31 characters and the terminator fill the 32 places of the field.
TEST_F(ExportFixture, a_macro_whose_file_name_fills_its_field_is_exported)
{
    const wchar_t* longName = L"A macro name of 31 characters.."; // 31 characters
    // Guards the literal: a character added or lost in an edit would silently turn this into
    // another case.
    ASSERT_EQ(wcslen(longName), 31u);
    ASSERT_TRUE(WriteBytes(macros + L"\\" + longName, MacroA));
    int index = AddRecord(RecordBytes(Record(L"Long", 3, { MacroControl(0, longName) })));
    std::wstring path = out + L"\\Long.kset";
    ASSERT_EQ(ExportAppRecord(index, path.c_str()), 1);
    EXPECT_EQ(ReadBytes(path), Concat({ HeaderBytes(), RecordImage(ProcessAppRecords.records[index]),
                                        Entry(longName, MacroA) }));
}

// A name that fills its field without a terminator is 32 characters long; cut
// to 31 it would name another macro's file, which is therefore not copied.
TEST_F(ExportFixture, a_macro_name_without_room_for_its_terminator_is_left_out_and_not_cut)
{
    const wchar_t* fullName = L"A macro name of 32 characters..."; // 32 characters
    ASSERT_EQ(wcslen(fullName), 32u);
    std::wstring cutName(fullName, 31);
    // A file with the cut name is put in place on purpose. If the name were cut to 31 characters,
    // the copy would succeed and show up as an extra entry in the trailer.
    ASSERT_TRUE(WriteBytes(macros + L"\\" + cutName, MacroA));
    ASSERT_TRUE(WriteBytes(macros + L"\\B", MacroB));
    int index = AddRecord(RecordBytes(Record(L"Full", 3, { MacroControl(0, fullName), MacroControl(1, L"B") })));

    std::wstring trailer = out + L"\\full-trailer";
    HANDLE file = CreateFileW(trailer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppendUsedMacros(file, &ProcessAppRecords.records[index]), USED_MACROS_SOME_MISSING);
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(trailer), Entry(L"B", MacroB)) << "only the macro whose name fits is copied";

    std::wstring path = out + L"\\Full.kset";
    ASSERT_EQ(ExportAppRecord(index, path.c_str()), 1);
    EXPECT_EQ(ReadBytes(path), Concat({ HeaderBytes(), RecordImage(ProcessAppRecords.records[index]),
                                        Entry(L"B", MacroB) }));
    EXPECT_EQ(ReadBytes(macros + L"\\" + cutName), MacroA);
}

TEST_F(ExportFixture, an_index_outside_the_list_writes_nothing)
{
    // The list holds one record, so index 1 is the first one past its end. Both bad indexes must
    // be noticed before the file is created, or an empty file would be left behind.
    AddRecord(RecordBytes(Record(L"Only", 1)));
    std::wstring path = out + L"\\None.kset";
    EXPECT_EQ(ExportAppRecord(1, path.c_str()), 0);
    EXPECT_EQ(ExportAppRecord(-1, path.c_str()), 0);
    EXPECT_FALSE(FileExists(path));
}

// ---- factory merge and search ---------------------------------------------

TEST(FactoryMerge, stamped_records_replace_keep_or_append_by_the_rules)
{
    Bytes factory = Stamp(RecordBytes(Record(L"Word", 2, { Key(60, 'N', L"New version") })));
    Bytes older = Stamp(RecordBytes(Record(L"Word", 2, { Key(60, 'O', L"Old version") })));
    Bytes changed = older;
    // The key byte of control 60 in the current layout: 468 + 144 * 60 + 4 = 9112. The stored
    // checksum is not renewed.
    changed[468 + 144 * 60 + 4] = 'X';                       // edited since stamping
    changed[457] = CHECKSUM_CHANGED;
    Bytes plain = RecordBytes(Record(L"Word", 2, { Key(60, 'P') }));
    plain[457] = CHECKSUM_NONE;
    Bytes unstampedFactory = RecordBytes(Record(L"Word", 2, { Key(60, 'U') }));
    Bytes otherType = Stamp(RecordBytes(Record(L"Word", 1, { Key(60, 'T') })));
    Bytes upperCase = Stamp(RecordBytes(Record(L"WORD", 2, { Key(60, 'W') })));
    Bytes lying = older;
    lying[457] = CHECKSUM_STAMPED;
    lying[468 + 144 * 60 + 4] = 'L';                         // claims state 1, checksum no longer matches

    enum Outcome { REPLACED, KEPT, APPENDED };
    // A record matches when device type and name agree, the name regardless of case. The rows
    // expect a match to be replaced when its stamp still holds and its content differs from the
    // factory's; otherwise it was edited or never stamped, and stays. Without a match the factory
    // record is appended. In the row with two matches the second could be replaced, but the first
    // one decides and both stay.
    struct Row {
        const char* what;
        std::vector<Bytes> list;
        Bytes file;
        Outcome outcome;
    } rows[] = {
        { "unchanged since stamped, another version",   { older },   factory,          REPLACED },
        { "name compared ignoring case",                 { older },   upperCase,        REPLACED },
        { "unchanged since stamped, the same version",   { factory }, factory,          KEPT },
        { "changed since stamped",                       { changed }, factory,          KEPT },
        { "no checksum",                                 { plain },   factory,          KEPT },
        { "its checksum no longer matches",              { lying },   factory,          KEPT },
        { "only the first match counts",                 { changed, older }, factory,   KEPT },
        { "same name, another device type",              { older },   otherType,        APPENDED },
        { "no record of that name",                      { },         factory,          APPENDED },
        { "an unstamped factory file is ignored",        { older },   unstampedFactory, KEPT },
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop, so the list is emptied at the end of each row and the next row
        // starts with none.
        ListGuard list;
        std::vector<Bytes> before;
        for (const Bytes& r : row.list) {
            AddRecord(r);
            before.push_back(RecordImage(ProcessAppRecords.records[ProcessAppRecords.count - 1]));
        }
        // A merge takes in all files of its folder, so each row gets a folder of its own: merge1,
        // merge2 and so on.
        std::wstring folder = TestFolder(L"merge" + std::to_wstring(++n));
        ASSERT_TRUE(WriteBytes(folder + L"\\record.kset", Concat({ HeaderBytes(), row.file })));
        AppRecord fileRecord;
        // The expected record is the file as the reader delivers it, so this test checks the
        // choice between records and not the reading.
        ASSERT_EQ(ReadSettingsFile((folder + L"\\record.kset").c_str(), &fileRecord), 1);

        EXPECT_EQ(MergeFactorySettings(folder.c_str()), 1);
        // The comparison counts as 1 when true: a list of one record grows to two for APPENDED and
        // stays at one for the other outcomes.
        size_t expectedCount = row.list.size() + (row.outcome == APPENDED);
        ASSERT_EQ((size_t)ProcessAppRecords.count, expectedCount);
        for (size_t i = 0; i < row.list.size(); ++i) {
            Bytes now = RecordImage(ProcessAppRecords.records[i]);
            // A replacement happens in place: the factory record takes over the old one's index
            // and nothing else moves.
            if (row.outcome == REPLACED && i == 0) {
                EXPECT_EQ(now, RecordImage(fileRecord));
            } else {
                EXPECT_EQ(now, before[i]) << "record " << i;
            }
        }
        if (row.outcome == APPENDED) {
            EXPECT_EQ(RecordImage(ProcessAppRecords.records[expectedCount - 1]), RecordImage(fileRecord));
        }
    }
}

TEST(FactoryMerge, every_file_of_the_folder_and_its_sub_folders_is_merged)
{
    ListGuard list;
    std::wstring folder = TestFolder(L"tree");
    // CreateDirectoryW makes one level at a time, so the outer folder comes first. It also fails
    // for a folder that exists, so the test needs a tree not yet made.
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\KestrinMAX").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\KestrinMAX\\deeper").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder + L"\\top.kset", Concat({ HeaderBytes(), Stamp(RecordBytes(Record(L"Top", 1))) })));
    ASSERT_TRUE(WriteBytes(folder + L"\\KestrinMAX\\mid.kset", Concat({ HeaderBytes(), Stamp(RecordBytes(Record(L"Mid", 2))) })));
    // The extension plays no part: what the file holds decides whether it is merged.
    ASSERT_TRUE(WriteBytes(folder + L"\\KestrinMAX\\deeper\\low.anything",
                           Concat({ HeaderBytes(), Stamp(RecordBytes(Record(L"Low", 3))) })));
    // A file that cannot be read as settings is passed over and does not end the walk or change
    // the result.
    ASSERT_TRUE(WriteBytes(folder + L"\\KestrinMAX\\notes.txt", Bytes(40, 'x')));
    ASSERT_TRUE(WriteBytes(folder + L"\\legacy.set",
                           Concat({ HeaderBytes("s&sV"), StampLegacy(LegacyRecordBytes("Older", "old.exe", {})) })));

    EXPECT_EQ(MergeFactorySettings(folder.c_str()), 1);
    std::vector<std::wstring> names;
    for (int i = 0; i < ProcessAppRecords.count; ++i)
        names.push_back(ProcessAppRecords.records[i].name);
    // The order in which files are listed depends on the file system, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{ L"Low", L"Mid", L"Older", L"Top" }));
}

TEST(FactoryMerge, a_folder_that_cannot_be_listed_changes_nothing_and_gives_1)
{
    ListGuard list;
    AddRecord(RecordBytes(Record(L"Kept", 1)));
    // A folder that cannot be listed counts as one without factory files and still gives 1, unlike
    // a path that is too long, which gives 0 in the next test.
    EXPECT_EQ(MergeFactorySettings(L"C:\\no such folder"), 1);
    EXPECT_EQ(ProcessAppRecords.count, 1);
}

// A folder whose listing pattern does not fit would be listed cut, naming
// another folder or pattern: it is not listed, and both report failure.
TEST(FactoryMerge, a_folder_whose_path_does_not_fit_is_not_listed_and_gives_0)
{
    ListGuard list;
    AddRecord(RecordBytes(Record(L"Kept", 2)));
    // 3 characters and 253 make 256. With the four of the pattern that is 260, which leaves no
    // room for the terminator in a buffer of MAX_PATH.
    std::wstring folder = L"C:\\" + std::wstring(MAX_PATH - 7, L'f');   // "\*.*" makes it 260
    ASSERT_EQ(folder.size() + 4, (size_t)MAX_PATH);
    EXPECT_EQ(MergeFactorySettings(folder.c_str()), 0);
    ASSERT_EQ(ProcessAppRecords.count, 1);
    EXPECT_STREQ(ProcessAppRecords.records[0].name, L"Kept");

    AppRecord found;
    EXPECT_EQ(FindFactoryRecord(2, L"Kept", folder.c_str(), &found), 0);
}

TEST(FactorySearch, the_first_stamped_record_of_the_type_and_name_is_found_in_the_tree)
{
    std::wstring folder = TestFolder(L"search");
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub\\deeper").c_str(), nullptr));
    // Two decoys lie nearer to the top than the wanted record: this one has the right type and
    // name but no stamp, the next one is stamped but of type 1. The search must pass both and go
    // on into the sub-folders.
    ASSERT_TRUE(WriteBytes(folder + L"\\a.kset", Concat({ HeaderBytes(), RecordBytes(Record(L"Word", 2)) })));
    ASSERT_TRUE(WriteBytes(folder + L"\\sub\\b.kset", Concat({ HeaderBytes(), Stamp(RecordBytes(Record(L"Word", 1))) })));
    Bytes wanted = Stamp(RecordBytes(Record(L"word", 2, { Key(60, 'W', L"Found") })));
    ASSERT_TRUE(WriteBytes(folder + L"\\sub\\deeper\\c.kset", Concat({ HeaderBytes(), wanted })));

    AppRecord found;
    ASSERT_EQ(FindFactoryRecord(2, L"WORD", folder.c_str(), &found), 1);
    EXPECT_STREQ(found.controls[60].label, L"Found");
    EXPECT_EQ(found.ChecksumState, CHECKSUM_STAMPED);

    AppRecord untouched;
    // A search without a result must leave the caller's record alone, so nType, two bytes wide,
    // still reads 0xABAB. ReadSettingsFile differs: it zeroes the record even when it fails.
    memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(FindFactoryRecord(3, L"Word", folder.c_str(), &untouched), 0);
    EXPECT_EQ(untouched.nType, 0xABAB);
    EXPECT_EQ(FindFactoryRecord(2, L"Word", L"C:\\no such folder", &untouched), 0);
}

// ---- layout page ----------------------------------------------------------

namespace {

// A layout template of the resource library in `folder` (relative to the test
// program's own folder; empty: the library the build ships beside it).
std::string LoadTemplate(WORD id, const std::wstring& folder = L"")
{
    // A missing library or resource is reported as a test failure, but the function goes on and
    // returns an empty text.
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll(exe);
    dll = dll.substr(0, dll.rfind(L'\\')) + (folder.empty() ? L"" : L"\\" + folder) +
          L"\\VelmoraKestrinResources.dll";
    // As a data file the library is mapped for its resources alone; none of its code runs.
    HMODULE library = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(library, nullptr);
    std::string text;
    HRSRC found = library ? FindResourceW(library, MAKEINTRESOURCEW(id), L"TEMPLATE") : nullptr;
    EXPECT_NE(found, nullptr);
    if (found) {
        // Resource data has no terminating zero, so its length comes from SizeofResource. The text
        // must be copied before FreeLibrary, because the pointer leads into the mapped library.
        const char* data = (const char*)LockResource(LoadResource(library, found));
        text.assign(data, SizeofResource(library, found));
    }
    if (library)
        FreeLibrary(library);
    return text;
}

// The arguments each template takes, in order: control codes (their labels),
// URL and NAME.
struct LayoutRow {
    uint16_t nType;
    WORD templateId;
    // Words parted by blanks, as Words splits them. A number is a control code and stands for that
    // control's label.
    const char* order;
};
// The rows hold 21, 29, 31 and 31 words. Types 3 and 4 share a template and so must take the same
// texts. A change to a template's arguments has to be made here as well.
const LayoutRow Layouts[] = {
    { 1, IDT_LAYOUT_SPRINT, "65 64 11 10 9 8 7 6 5 66 URL 67 68 13 14 15 16 17 18 19 NAME" },
    { 2, IDT_LAYOUT_MAX,    "61 60 65 64 11 10 9 8 7 6 5 69 71 66 URL 62 63 67 68 13 14 15 16 17 18 19 70 72 NAME" },
    { 3, IDT_LAYOUT_MAX2,   "61 60 65 64 73 11 10 9 8 7 6 5 69 71 66 URL 62 63 67 68 74 13 14 15 16 17 18 19 70 72 NAME" },
    { 4, IDT_LAYOUT_MAX2,   "61 60 65 64 73 11 10 9 8 7 6 5 69 71 66 URL 62 63 67 68 74 13 14 15 16 17 18 19 70 72 NAME" },
};

std::vector<std::string> Words(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    // The loop ends only from inside: the terminator is handled like a blank first, so that the
    // last word is stored too. Blanks in a row give no empty words.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || !*p) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// The page as it must come out: each "%ls" of the template replaced by the
// next text, "%%" by "%", and a terminating zero byte.
Bytes FillTemplate(const std::string& pattern, const std::vector<std::string>& texts)
{
    std::string page;
    size_t next = 0;
    // The walk goes over the pattern alone, so inserted texts are never looked at again and a "%"
    // in a label stays as it is. The extra steps of i, together with the loop's own, skip the
    // whole conversion.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 3, "%ls") == 0) {
            page += next < texts.size() ? texts[next] : "";
            ++next;
            i += 2;
        } else if (pattern.compare(i, 2, "%%") == 0) {
            page += '%';
            ++i;
        } else {
            page += pattern[i];
        }
    }
    Bytes bytes(page.begin(), page.end());
    bytes.push_back(0);
    return bytes;
}

// Counts the "%ls" of a pattern and puts the number of all other conversions into *others; "%%"
// counts as neither. For "100%% %ls %d" it returns 1 and sets *others to 1.
size_t CountConversions(const std::string& pattern, size_t* others)
{
    size_t texts = 0;
    *others = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        if (pattern.compare(i, 3, "%ls") == 0) {
            ++texts;
            i += 2;
        } else if (pattern.compare(i, 2, "%%") == 0) {
            ++i;
        } else {
            ++*others;
        }
    }
    return texts;
}

} // namespace

TEST(LayoutPage, each_template_takes_exactly_the_texts_of_its_device_type)
{
    for (const LayoutRow& layout : Layouts) {
        SCOPED_TRACE(layout.nType);
        std::string pattern = LoadTemplate(layout.templateId);
        size_t others = 0;
        EXPECT_EQ(CountConversions(pattern, &others), Words(layout.order).size());
        EXPECT_EQ(others, 0u);
        // The pattern is handed on as a zero-terminated string, so a zero byte inside it would cut
        // the page short there.
        EXPECT_EQ(pattern.find('\0'), std::string::npos);
    }
}

TEST(LayoutPage, the_page_is_the_template_filled_with_labels_picture_and_name_byte_for_byte)
{
    const wchar_t* picture = L"C:\\Program Files\\Velmora Design\\Backgrounds\\KestrinMAX.jpg";
    for (const LayoutRow& layout : Layouts) {
        SCOPED_TRACE(layout.nType);
        ListGuard list;
        std::vector<ControlRow> controls;
        // Sized once before the loop. The control rows keep pointers into these strings, which
        // would dangle if the vector grew and moved them.
        std::vector<std::wstring> labels(CONTROL_COUNT);
        for (int c = 0; c < CONTROL_COUNT; ++c) {
            // The "%" at the end shows that labels are passed as arguments: if one were used as a
            // format, its "%" would not come out unchanged.
            labels[c] = L"Label " + std::to_wstring(c) + L" 100%";
            // Action 0 throughout: a label belongs on the page whether or not its control does
            // anything.
            controls.push_back(ControlRow{ c, 0, 0, 0, 0, 0, 0, nullptr, labels[c].c_str() });
        }
        int index = AddRecord(RecordBytes(RecordRow{ L"Page name", L"page.exe", layout.nType, 0, controls }));

        std::string pattern = LoadTemplate(layout.templateId);
        std::wstring path = TestFolder(L"layout") + L"\\page.html";
        ASSERT_EQ(WriteLayoutPage(index, path.c_str(), pattern.c_str(), picture), 1);

        std::vector<std::string> texts;
        for (const std::string& word : Words(layout.order)) {
            if (word == "URL")
                texts.push_back("file:///C:\\Program Files\\Velmora Design\\Backgrounds\\KestrinMAX.jpg");
            else if (word == "NAME")
                texts.push_back("Page name");
            else
                texts.push_back("Label " + word + " 100%");
        }
        EXPECT_EQ(ReadBytes(path), FillTemplate(pattern, texts));
    }
}

TEST(LayoutPage, empty_labels_give_empty_texts_and_an_unterminated_label_is_cut_to_31)
{
    ListGuard list;
    Bytes record = RecordBytes(RecordRow{ L"Sprint", L"*", 1, 0, {} });
    // The label starts at 468 + 144 * 65 + 80 = 9908 and its 64 bytes end at 9972, where control
    // 66 begins. A reader that looks for a terminator would run on into the next control.
    for (int i = 0; i < 32; ++i)                           // label of button 5 fills its field
        Put16(record, 468 + 144 * 65 + 80 + 2 * i, (uint16_t)('a' + i % 26));
    int index = AddRecord(record);
    std::string pattern = LoadTemplate(IDT_LAYOUT_SPRINT);
    std::wstring path = TestFolder(L"layout") + L"\\sprint.html";
    ASSERT_EQ(WriteLayoutPage(index, path.c_str(), pattern.c_str(), L"pic.jpg"), 1);

    // The 21 texts of type 1. The label of control 65 comes first, the picture is text 10 and the
    // name text 20, counted from 0; the others stay empty.
    std::vector<std::string> texts(21);
    texts[0] = "abcdefghijklmnopqrstuvwxyzabcde";
    texts[10] = "file:///pic.jpg";
    texts[20] = "Sprint";
    EXPECT_EQ(ReadBytes(path), FillTemplate(pattern, texts));
}

TEST(LayoutPage, a_record_of_another_type_or_index_gives_0_and_writes_nothing)
{
    ListGuard list;
    int index = AddRecord(RecordBytes(RecordRow{ L"Odd", L"*", 5, 0, {} }));
    std::wstring path = TestFolder(L"layout") + L"\\odd.html";
    EXPECT_EQ(WriteLayoutPage(index, path.c_str(), "<p>%ls</p>", L"pic.jpg"), 0);
    EXPECT_EQ(WriteLayoutPage(index + 1, path.c_str(), "<p>%ls</p>", L"pic.jpg"), 0);
    EXPECT_FALSE(FileExists(path));
}

// The template is a text of a library anyone who can write to the common
// program-files folder can replace: it is a format only when it holds plain
// texts, exactly as many as the record's type passes.
TEST(LayoutPage, a_template_with_other_conversions_or_another_count_is_not_used)
{
    ListGuard list;
    // Control 65 is the first argument of the type 1 template, so its label must open a page made
    // of plain texts.
    int index = AddRecord(RecordBytes(RecordRow{ L"Sprint", L"*", 1, 0, { Key(65, 'A', L"first") } }));
    std::wstring path = TestFolder(L"layout") + L"\\checked.html";
    auto texts = [](int n, const char* each) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += each;
        return t;
    };
    // Type 1 passes 21 texts. The rows with one odd conversion have 20 good ones before it, so
    // their number is right and the form alone must get them refused. The rows with 20 and 22
    // texts test the number alone.
    struct { const char* what; std::string pattern; int result; } cases[] = {
        { "21 %ls", texts(21, "<%ls>"), 1 },
        { "21 %s, read as wide texts too", texts(21, "<%s>"), 1 },
        { "21 %ls and %%", "100%% " + texts(21, "%ls"), 1 },
        { "20 texts", texts(20, "%ls"), 0 },
        { "22 texts", texts(22, "%ls"), 0 },
        { "a %n", texts(20, "%ls") + "%n", 0 },
        { "a %x", texts(20, "%ls") + "%x", 0 },
        { "a width", texts(20, "%ls") + "%5ls", 0 },
        { "a precision", texts(20, "%ls") + "%.3ls", 0 },
        { "a star", texts(20, "%ls") + "%*ls", 0 },
        { "a flag", texts(20, "%ls") + "%-ls", 0 },
        { "a narrow text", texts(20, "%ls") + "%hs", 0 },
        { "an upper-case S", texts(20, "%ls") + "%S", 0 },
        { "a %l at the end", texts(21, "%ls") + "%l", 0 },
        { "a % at the end", texts(21, "%ls") + "%", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one path, so a page left by an accepted row would make the next refusal
        // look as if it had written one.
        DeleteFileW(path.c_str());
        EXPECT_EQ(WriteLayoutPage(index, path.c_str(), c.pattern.c_str(), L"pic.jpg"), c.result);
        EXPECT_EQ(FileExists(path), c.result == 1);
    }
    DeleteFileW(path.c_str());
    // No separators here, so the page begins directly with the first label and its first byte can
    // be checked.
    std::string fine = texts(21, "%ls");
    EXPECT_EQ(WriteLayoutPage(index, path.c_str(), fine.c_str(), L"pic.jpg"), 1);
    EXPECT_EQ(ReadBytes(path)[0], 'f') << "the first text is the label of button 5";
}

// The templates of a resource library planted beside the test program, as a
// user could plant one in the common program-files folder.
TEST(LayoutPage, a_planted_library_with_a_percent_n_or_a_wrong_count_writes_no_page)
{
    const struct { const char* what; uint16_t nType; WORD id; } cases[] = {
        { "type 2 template holding %n and %x", 2, IDT_LAYOUT_MAX },
        { "type 1 template of 25 conversions", 1, IDT_LAYOUT_SPRINT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListGuard list;
        int index = AddRecord(RecordBytes(RecordRow{ L"Planted", L"*", c.nType, 0, {} }));
        std::string pattern = LoadTemplate(c.id, L"planted-templates");
        // An empty pattern would be refused as well, having no conversions, and the test would
        // then pass without using the planted template.
        ASSERT_FALSE(pattern.empty());
        std::wstring path = TestFolder(L"layout") + L"\\planted.html";
        DeleteFileW(path.c_str());
        EXPECT_EQ(WriteLayoutPage(index, path.c_str(), pattern.c_str(), L"pic.jpg"), 0);
        EXPECT_FALSE(FileExists(path));
    }
}

TEST(LayoutPage, a_picture_path_that_does_not_fit_the_url_writes_no_page)
{
    ListGuard list;
    int index = AddRecord(RecordBytes(RecordRow{ L"Sprint", L"*", 1, 0, {} }));
    std::string pattern = LoadTemplate(IDT_LAYOUT_SPRINT);
    std::wstring path = TestFolder(L"layout") + L"\\long-picture.html";
    // 3 characters and 256 make 259, which with the terminator fills MAX_PATH exactly. One more
    // character no longer fits.
    std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 4, L'p');       // 259 characters
    std::wstring tooLong = fits + L"p";
    // The refused path has to go first: the accepted one leaves a page behind, and the check for a
    // missing file would then fail.
    EXPECT_EQ(WriteLayoutPage(index, path.c_str(), pattern.c_str(), tooLong.c_str()), 0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(WriteLayoutPage(index, path.c_str(), pattern.c_str(), fits.c_str()), 1);
}

// ---- the factory data the build ships -------------------------------------

namespace {

// The folder the build ships, found from the test program's own place: the first cut removes the
// program's file name, the second its folder, so ...\testbin\x.exe leads to ...\bin.
std::wstring InstallFolder()
{
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    path = path.substr(0, path.rfind(L'\\'));               // .../testbin
    return path.substr(0, path.rfind(L'\\')) + L"\\bin";
}

} // namespace

TEST(ShippedFactorySettings, every_shipped_file_is_a_stamped_record_and_all_of_them_merge)
{
    ListGuard list;
    std::wstring settings = InstallFolder() + L"\\Settings";
    ASSERT_EQ(MergeFactorySettings(settings.c_str()), 1);
    // Four defaults, one for each device type, and three Notepad records, as counted below.
    ASSERT_EQ(ProcessAppRecords.count, 7);

    // Indexed by device type, so slot 0 stays unused. The two ASSERTs on nType must come before
    // the count, since they keep the index between 1 and 4.
    int defaults[5] = {};
    int notepads = 0;
    for (int i = 0; i < ProcessAppRecords.count; ++i) {
        const AppRecord& r = ProcessAppRecords.records[i];
        EXPECT_EQ(r.ChecksumState, CHECKSUM_STAMPED);
        ASSERT_GE(r.nType, 1);
        ASSERT_LE(r.nType, 4);
        // Program "*" marks a default record, which has an empty name.
        if (lstrcmpW(r.program, L"*") == 0) {
            EXPECT_STREQ(r.name, L"");
            ++defaults[r.nType];
        } else {
            EXPECT_STREQ(r.program, L"notepad.exe");
            EXPECT_STREQ(r.name, L"Notepad");
            ++notepads;
        }
    }
    EXPECT_EQ(std::vector<int>(defaults + 1, defaults + 5), (std::vector<int>{ 1, 1, 1, 1 }));
    // Three different device types: a second record of the same type and name would have matched
    // the first and not been appended.
    EXPECT_EQ(notepads, 3);

    // Merging the same folder again changes nothing: the records are the
    // factory's own version.
    Bytes first = Bytes((const uint8_t*)ProcessAppRecords.records,
                        (const uint8_t*)(ProcessAppRecords.records + ProcessAppRecords.count));
    ASSERT_EQ(MergeFactorySettings(settings.c_str()), 1);
    // The images span the whole array, so an added record would show as well as a changed one.
    // Address and count are read again, because a merge may move the list.
    EXPECT_EQ(Bytes((const uint8_t*)ProcessAppRecords.records,
                    (const uint8_t*)(ProcessAppRecords.records + ProcessAppRecords.count)), first);

    AppRecord notepad;
    // A few known values from a shipped record, looked up by a name in another case, to show that
    // the files hold real settings and not just valid stamps.
    ASSERT_EQ(FindFactoryRecord(2, L"notepad", settings.c_str(), &notepad), 1);
    EXPECT_EQ(notepad.controls[CONTROL_BUTTON + 1].ActionType, ACTION_KEY);
    EXPECT_EQ(notepad.controls[CONTROL_BUTTON + 1].modifiers, MODIFIER_CTRL);
    EXPECT_EQ(notepad.controls[CONTROL_BUTTON + 1].key, 'C');
    EXPECT_STREQ(notepad.controls[CONTROL_BUTTON + 1].label, L"Copy");
    EXPECT_EQ(notepad.controls[CONTROL_RING_POSITION + 2].repeatInterval, 10);
}

TEST(ShippedFactorySettings, a_jpeg_picture_is_shipped_for_each_device_type_name)
{
    for (const wchar_t* name : { L"KestrinSprint", L"KestrinMAX", L"KestrinMAX v.2" }) {
        Bytes picture = ReadBytes(InstallFolder() + L"\\Backgrounds\\" + name + L".jpg");
        // Must be an ASSERT, because the two lines below index into the bytes and a missing or
        // empty picture has none.
        ASSERT_GT(picture.size(), 1000u) << std::string(name, name + wcslen(name));
        // A JPEG file begins with the bytes FF D8, its start-of-image marker.
        EXPECT_EQ(picture[0], 0xFF);
        EXPECT_EQ(picture[1], 0xD8);
    }
}
