// The preference file through the application-record list: loading, the
// checksum states and stamps, the older wheel codes, saving, and the list's
// own operations.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>

#include "prefs.h"
#include "prefs_fixture.h"
#include "textutil.h"

using namespace prefs_fixture;

namespace {

// Fixture for the tests below. The list under test, ProcessAppRecords, is a global shared by load,
// save and the list functions, so what one test leaves in it would be seen by the next. Tests that
// expect AppendAppRecord to give index 0 depend on starting from an empty list.
class PrefsList : public ::testing::Test {
protected:
    // Google Test runs this even after a failed ASSERT has left the test body early, so a broken
    // test doesn't pass its records on.
    void TearDown() override { FreeAppRecordList(); }

    // The converted path is a temporary that lives until the end of this statement; the pointer is
    // valid during the call only.
    int Load(const std::wstring& path) { return LoadPrefsFile(Tpath(path).c_str()); }
    int Save(const std::wstring& path) { return SavePrefsFile(Tpath(path).c_str()); }
    // The index is not checked, so tests assert the count first. Take a new reference after a call
    // that grows, shrinks or reloads the list, since the records may then lie elsewhere.
    AppRecord& Rec(int i) { return ProcessAppRecords.records[i]; }

    // Loads bytes written to a file and checks the file is left as it was.
    int LoadUntouched(const std::wstring& path, const std::vector<uint8_t>& bytes)
    {
        // EXPECT is used in this helper because the ASSERT macros return without a value and so
        // don't compile in a function that returns int. After a failure the helper goes on, and
        // the caller still gets the load result.
        EXPECT_TRUE(WriteBytes(path, bytes));
        // Taken after the test's own write and before the load, so that only the load can make the
        // difference. It catches a load that rewrites the same bytes, which comparing the content
        // would miss.
        FILETIME before = LastWriteTime(path);
        int result = Load(path);
        EXPECT_EQ(ReadBytes(path), bytes) << "a reader changed the file";
        FILETIME after = LastWriteTime(path);
        EXPECT_EQ(CompareFileTime(&before, &after), 0) << "a reader wrote the file";
        return result;
    }
};

TEST_F(PrefsList, the_header_is_accepted_only_with_all_five_fields_exact)
{
    std::vector<uint8_t> h = HeaderBytes();
    EXPECT_EQ(CheckPrefsHeader(h.data()), 1);
    for (size_t at = 0; at < h.size(); at++) {
        // Flips the lowest bit of one byte at a time, leaving the others right, so a field that is
        // skipped or only partly compared shows up with its byte offset.
        std::vector<uint8_t> bad = Patched(h, at, (uint8_t)(h[at] ^ 0x01));
        EXPECT_EQ(CheckPrefsHeader(bad.data()), 0) << "byte " << at;
    }
    // Left uninitialised on purpose: the comparison covers the whole struct, so FillPrefsHeader
    // has to set each byte itself and can't lean on zeros already there.
    PrefsFileHeader made;
    FillPrefsHeader(&made);
    EXPECT_EQ(memcmp(&made, h.data(), sizeof made), 0);
}

TEST_F(PrefsList, each_bad_or_odd_file_gives_its_result_and_leaves_the_file_as_it_was)
{
    std::wstring good = TempFile(L"good.pref");
    std::wstring path = TempFile(L"case.pref");
    std::vector<AppRecord> two = MakeRecords({ SampleRecords()[0], SampleRecords()[1] });
    for (const FileCase& c : BadFileCases()) {
        SCOPED_TRACE(c.name);
        // The known list of two records is loaded again before each case. Without it, a refused
        // file would be checked against whatever the case before had left.
        ASSERT_TRUE(WriteBytes(good, FileBytes(two)));
        ASSERT_EQ(Load(good), 1);
        ASSERT_EQ(ProcessAppRecords.count, 2);

        EXPECT_EQ(LoadUntouched(path, c.bytes), c.result);
        // Some odd files are still accepted. Then the list is replaced, and its capacity equals
        // the number of records read, with no spare room.
        if (c.result == 1) {
            EXPECT_EQ(ProcessAppRecords.count, c.records);
            EXPECT_EQ(ProcessAppRecords.capacity, c.records);
        } else {
            // Refused before the records: the list is untouched.
            ASSERT_EQ(ProcessAppRecords.count, 2);
            // The count alone could survive while the content is lost, so the second record's name
            // is compared as well.
            EXPECT_EQ(memcmp(&Rec(1).name, two[1].name, sizeof two[1].name), 0);
        }
    }
}

TEST_F(PrefsList, a_missing_file_or_no_path_gives_0)
{
    EXPECT_EQ(LoadPrefsFile(nullptr), 0);
    EXPECT_EQ(Load(TempFile(L"does-not-exist.pref")), 0);
    // A load that opens with create-if-missing could still return 0 on the new empty file, so the
    // result alone doesn't show that nothing was created.
    EXPECT_EQ(GetFileAttributesW(TempFile(L"does-not-exist.pref").c_str()),
              INVALID_FILE_ATTRIBUTES) << "a reader created the file";
}

TEST_F(PrefsList, texts_left_without_terminators_end_within_their_fields)
{
    // The fields hold 32 characters. With all of them filled, the reader has to end the text at
    // index 31, which leaves the 31 characters expected below.
    AppRecord r = MakeRecord(SampleRecords()[1]);
    PutUnterminated(r.name, L'A');
    PutUnterminated(r.program, L'a');
    PutUnterminated(r.controls[63].macroFile, L'M');
    PutUnterminated(r.controls[63].label, L'L');
    AppRecord after = r;   // a neighbour, to show nothing runs into it
    std::wstring path = TempFile(L"unterminated.pref");
    ASSERT_EQ(LoadUntouched(path, FileBytes({ r, after })), 1);

    const AppRecord& got = Rec(0);
    EXPECT_EQ(WideLength(got.name), 31u);
    EXPECT_EQ(WideLength(got.program), 31u);
    EXPECT_EQ(WideLength(got.controls[63].macroFile), 31u);
    EXPECT_EQ(WideLength(got.controls[63].label), 31u);
    EXPECT_EQ(memcmp(got.name, r.name, 31 * sizeof(WCHAR)), 0);
    // The record is found under its first 31 characters.
    WCHAR name31[32];
    memcpy(name31, r.name, 31 * sizeof(WCHAR));
    name31[31] = 0;
    // Both records in the file carry the same name and type, so this also shows that the lowest
    // matching index is returned.
    EXPECT_EQ(FindAppRecord(name31, r.nType), 0);
}

TEST_F(PrefsList, action_codes_out_of_range_are_kept_as_stored)
{
    // The codes 99 and 0xFFFF are not older wheel codes, and the record has no checksum, so
    // reading has nothing to convert or settle. That is why the whole record can be compared byte
    // for byte.
    AppRecord r = MakeRecord({ L"Odd", L"odd.exe", 9, 77,
        { { 60, 99, 0xFFFF, 0xFF, 0, 0x1234, 0xFFFFFFFF, nullptr, nullptr },
          { 61, 0xFFFF, 0, 0, 200, 0, 0, nullptr, nullptr },
          { 62, 2, 0, 0, 0xFF, 0, 0, nullptr, nullptr } },
        0xFE, CHECKSUM_NONE, 0 });
    ASSERT_EQ(LoadUntouched(TempFile(L"odd.pref"), FileBytes({ r })), 1);
    EXPECT_EQ(memcmp(&Rec(0), &r, sizeof r), 0);
}

// --- checksum states -------------------------------------------------------

TEST_F(PrefsList, the_record_checksum_is_the_standard_crc_with_the_placeholder_in_its_field)
{
    for (const RecordSpec& spec : SampleRecords()) {
        AppRecord r = MakeRecord(spec);
        // A value other than the placeholder, so a computation that took the field as it stands
        // would give a different result from the reference.
        r.checksum = 0x01020304;
        // Guards against a computation that writes the placeholder into the caller's record and
        // doesn't put the old value back.
        AppRecord before = r;
        EXPECT_EQ(ComputeAppRecordChecksum(&r), ReferenceChecksum(r));
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << "computing changed the record";
        // The state byte is part of the data.
        AppRecord other = r;
        // One flipped bit is enough: a CRC differs for any single-bit change, so this comparison
        // can't pass or fail by chance.
        other.ChecksumState ^= 1;
        EXPECT_NE(ComputeAppRecordChecksum(&other), ComputeAppRecordChecksum(&r));
        // The checksum field's own value is not.
        other = r;
        other.checksum = 0xFFFFFFFF;
        EXPECT_EQ(ComputeAppRecordChecksum(&other), ComputeAppRecordChecksum(&r));
    }
}

TEST_F(PrefsList, stamping_sets_state_1_then_the_checksum_of_the_record)
{
    // The order matters because the checksum covers the state byte. If the checksum were computed
    // first and the state set to 1 afterwards, it would no longer match the record it is stored
    // in.
    AppRecord r = MakeRecord(SampleRecords()[1]);
    StampAppRecord(&r);
    AppRecord expected = Stamped(MakeRecord(SampleRecords()[1]));
    EXPECT_EQ(r.ChecksumState, CHECKSUM_STAMPED);
    EXPECT_EQ(r.checksum, expected.checksum);
}

// One row of the settling table: the state and checksum as stored in the file, then as expected in
// the list after loading. The two checksum columns use small codes of their own, not real checksum
// values.
struct StateCase {
    const char* name;
    uint8_t     storedState;
    int         checksum;          // 0 none, 1 matching the stored bytes, 2 another value
    uint8_t     readState;
    int         readChecksum;      // 0 zero, 1 recomputed for the record as read, 2 kept
};

TEST_F(PrefsList, reading_settles_the_checksum_state)
{
    // A checksum of 0 gives "none" for the stored states 0, 1 and 2. Otherwise state 0 is decided
    // by comparing, state 1 is believed and its checksum computed anew, state 2 stays even when
    // the checksum matches, state 3 drops the checksum, and an unknown state such as 9 passes
    // through with its checksum.
    const StateCase cases[] = {
        { "no checksum, unsettled",        0, 0, CHECKSUM_NONE,    0 },
        { "no checksum, marked stamped",   1, 0, CHECKSUM_NONE,    0 },
        { "no checksum, marked changed",   2, 0, CHECKSUM_NONE,    0 },
        { "unsettled, checksum matches",   0, 1, CHECKSUM_STAMPED, 1 },
        { "unsettled, checksum differs",   0, 2, CHECKSUM_CHANGED, 2 },
        { "stamped, checksum matches",     1, 1, CHECKSUM_STAMPED, 1 },
        { "stamped, checksum differs",     1, 2, CHECKSUM_STAMPED, 1 },
        { "changed stays changed",         2, 2, CHECKSUM_CHANGED, 2 },
        { "changed even when it matches",  2, 1, CHECKSUM_CHANGED, 2 },
        { "none with a checksum",          3, 2, CHECKSUM_NONE,    0 },
        { "unknown state kept",            9, 2, 9,                2 },
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppRecord r = MakeRecord(SampleRecords()[0]);
        r.ChecksumState = c.storedState;
        // The state must be set before this line, since the reference checksum covers it. Code 0
        // stores no checksum, 1 the one matching these bytes, and 2 a fixed value meant not to
        // match.
        r.checksum = c.checksum == 0 ? 0 : c.checksum == 1 ? ReferenceChecksum(r) : 0x0BADF00D;
        ASSERT_EQ(LoadUntouched(TempFile(L"state.pref"), FileBytes({ r })), 1);
        const AppRecord& got = Rec(0);
        EXPECT_EQ(got.ChecksumState, c.readState);
        // For code 1 the reference is computed over the record as read. In the case "unsettled,
        // checksum matches" the state goes from 0 to 1, so the checksum in the list is not the one
        // in the file.
        if (c.readChecksum == 0)
            EXPECT_EQ(got.checksum, 0u);
        else if (c.readChecksum == 1)
            EXPECT_EQ(got.checksum, ReferenceChecksum(got));
        else
            EXPECT_EQ(got.checksum, r.checksum);
        // Nothing but the state and the checksum changes.
        AppRecord masked = got;
        // Putting the two stored values back lets a single comparison cover all the other bytes of
        // the record.
        masked.ChecksumState = r.ChecksumState;
        masked.checksum = r.checksum;
        EXPECT_EQ(memcmp(&masked, &r, sizeof r), 0);
    }
}

TEST_F(PrefsList, a_stamped_record_edited_later_is_written_changed_with_its_old_checksum)
{
    AppRecord stamped = Stamped(MakeRecord(SampleRecords()[1]));
    std::wstring path = TempFile(L"stamp.pref");
    ASSERT_EQ(LoadUntouched(path, FileBytes({ stamped })), 1);
    // The edit below has to start from a stamped record; otherwise the change of state would prove
    // nothing.
    ASSERT_EQ(Rec(0).ChecksumState, CHECKSUM_STAMPED);

    // Saved unchanged, it stays stamped byte for byte.
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(ReadBytes(path), FileBytes({ stamped }));

    // Nothing tells the list about this edit. The save finds it because the record no longer
    // matches its stored checksum.
    PutText(Rec(0).controls[63].label, L"Edited");
    ASSERT_EQ(Save(path), 1);
    // Read from the list without loading again: the save settles the record in memory as well as
    // in the file.
    EXPECT_EQ(Rec(0).ChecksumState, CHECKSUM_CHANGED);
    EXPECT_EQ(Rec(0).checksum, stamped.checksum);

    // And it stays changed from then on, also when the edit is undone.
    ASSERT_EQ(Load(path), 1);
    EXPECT_EQ(Rec(0).ChecksumState, CHECKSUM_CHANGED);
    // The record now has its old label again, but state 2 is final: neither saving nor loading
    // compares its way back to "stamped".
    PutText(Rec(0).controls[63].label, L"Hello");
    ASSERT_EQ(Save(path), 1);
    ASSERT_EQ(Load(path), 1);
    EXPECT_EQ(Rec(0).ChecksumState, CHECKSUM_CHANGED);
    EXPECT_EQ(Rec(0).checksum, stamped.checksum);
}

TEST_F(PrefsList, writing_a_record_with_checksum_0_marks_it_without_checksum)
{
    std::wstring path = TempFile(L"none.pref");
    ASSERT_EQ(AppendAppRecord(), 0);
    // A contradiction made on purpose: stamped, but with the checksum value that means "none". The
    // save has to resolve it in favour of the checksum.
    Rec(0).ChecksumState = CHECKSUM_STAMPED;
    Rec(0).checksum = 0;
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(Rec(0).ChecksumState, CHECKSUM_NONE);
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), (size_t)PREFS_HEADER_SIZE + APP_RECORD_SIZE);
    // Looks at the byte in the file itself, because a load would settle the state too and hide a
    // save that wrote the wrong one.
    EXPECT_EQ(bytes[PREFS_HEADER_SIZE + offsetof(AppRecord, ChecksumState)], CHECKSUM_NONE);
}

// --- older wheel codes -----------------------------------------------------

struct LegacyCase {
    // The first line holds the control as stored; the want fields hold it after the upgrade. The
    // result is 1 when the control was converted and 0 when it was left alone.
    uint16_t action, modifiers; uint8_t key, count; uint16_t interval; uint32_t exclusive;
    int result;
    uint16_t wantAction, wantModifiers; uint8_t wantKey, wantCount; uint16_t wantInterval;
    uint32_t wantExclusive;
};

TEST_F(PrefsList, older_wheel_codes_become_wheel_records_on_reading)
{
    // Codes 16 and 17 become ACTION_WHEEL with key 0 and 1, and the old key is dropped. A count of
    // 0 or 1 with interval 0 is a single notch: { 16, 0x05, 7, 1, 0, 1 } loses modifiers 0x05 and
    // its exclusive flag, and its count becomes 0xFF. With interval 30, a count of 1 is enough to
    // keep modifiers, count and flag.
    const LegacyCase cases[] = {
        // single notch: modifiers, interval and exclusive flag go, count none
        { 16, 0x05, 7, 1, 0, 1,       1, ACTION_WHEEL, 0, 0, 0xFF, 0, 0 },
        { 17, 0x10, 0, 0, 0, 1,       1, ACTION_WHEEL, 0, 1, 0xFF, 0, 0 },
        // taps or an interval keep everything but the key
        { 16, 0x04, 9, 5, 0, 1,       1, ACTION_WHEEL, 0x04, 0, 5, 0, 1 },
        { 17, 0x01, 0, 1, 30, 1,      1, ACTION_WHEEL, 0x01, 1, 1, 30, 1 },
        { 17, 0x01, 0, 0xFF, 0, 0,    1, ACTION_WHEEL, 0x01, 1, 0xFF, 0, 0 },
        // other types are left alone
        { ACTION_WHEEL, 0x04, 1, 1, 0, 1, 0, ACTION_WHEEL, 0x04, 1, 1, 0, 1 },
        { ACTION_KEY, 0x04, 'A', 0, 0, 1, 0, ACTION_KEY, 0x04, 'A', 0, 0, 1 },
        { 15, 0, 0, 1, 0, 0,          0, 15, 0, 0, 1, 0, 0 },
        { 18, 0x01, 0, 1, 0, 1,       0, 18, 0x01, 0, 1, 0, 1 },
    };
    std::vector<ControlSpec> controls;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const LegacyCase& c = cases[i];
        ControlRecord cr = {};
        cr.ActionType = c.action; cr.modifiers = c.modifiers; cr.key = c.key;
        cr.repeatCount = c.count; cr.repeatInterval = c.interval; cr.exclusive = c.exclusive;
        PutText(cr.label, L"kept");
        // Called directly first, on a single control, so a wrong rule is told apart from a loader
        // that doesn't apply it.
        EXPECT_EQ(UpgradeLegacyControl(&cr), c.result) << "case " << i;
        EXPECT_EQ(cr.ActionType, c.wantAction) << "case " << i;
        EXPECT_EQ(cr.modifiers, c.wantModifiers) << "case " << i;
        EXPECT_EQ(cr.key, c.wantKey) << "case " << i;
        EXPECT_EQ(cr.repeatCount, c.wantCount) << "case " << i;
        EXPECT_EQ(cr.repeatInterval, c.wantInterval) << "case " << i;
        EXPECT_EQ(cr.exclusive, c.wantExclusive) << "case " << i;
        EXPECT_EQ(WideLength(cr.label), 4u);
        // Built from the case and not from cr, which has been upgraded by now. The nine cases take
        // controls 60 to 68; a longer table must still end below CONTROL_COUNT.
        controls.push_back({ (int)(60 + i), c.action, c.modifiers, c.key, c.count, c.interval,
                             c.exclusive, nullptr, L"kept" });
    }

    // The list loader applies it to every control of every record.
    AppRecord r = MakeRecord({ L"Old", L"old.exe", 2, 0, controls });
    ASSERT_EQ(LoadUntouched(TempFile(L"legacy.pref"), FileBytes({ r })), 1);
    // The fields that show whether the conversion ran are enough here, since the loop above has
    // checked each field of the rule.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const ControlRecord& got = Rec(0).controls[60 + i];
        EXPECT_EQ(got.ActionType, cases[i].wantAction) << "case " << i;
        EXPECT_EQ(got.key, cases[i].wantKey) << "case " << i;
        EXPECT_EQ(got.repeatCount, cases[i].wantCount) << "case " << i;
    }
}

// --- round trip ------------------------------------------------------------

TEST_F(PrefsList, a_settled_file_saves_back_byte_for_byte)
{
    // Settled means that state and checksum already agree and no older wheel code is present, so
    // neither loading nor saving has a reason to alter a byte. The three samples and the stamped
    // record give the four expected below.
    std::vector<AppRecord> records = MakeRecords(SampleRecords());
    records.push_back(Stamped(MakeRecord({ L"Factory", L"factory.exe", 3, 2,
        { { 70, ACTION_KEY, MODIFIER_CTRL | MODIFIER_SHIFT, 'Z', 0xFF, 0, 0, nullptr, L"Redo" } },
        1, 0, 0, 0xA5A5A5A5, 0x5A5A5A5A })));
    // Reserved bytes that the system writes as 0 are carried along all the same.
    records[1].reserved132[0] = 0x77;
    records[1].reserved132[319] = 0x88;
    records[2].controls[5].reserved = 0x99;
    std::vector<uint8_t> bytes = FileBytes(records);

    std::wstring path = TempFile(L"round.pref");
    ASSERT_EQ(LoadUntouched(path, bytes), 1);
    ASSERT_EQ(ProcessAppRecords.count, 4);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(ReadBytes(path), bytes);
}

// A text ends at its terminator; what a field holds after it (left over from a
// longer text, or written so by another program) is not touched by a reader,
// also in a stamped record whose checksum covers those bytes.
TEST_F(PrefsList, bytes_after_a_texts_terminator_are_saved_back_as_they_were)
{
    // Fills the field behind the terminator with a repeating pattern. For "Word" the terminator
    // stays at index 4 and the letters start at index 5 with 'q', running to the end of the field.
    auto leftOver = [](WCHAR* field, const wchar_t* text) {
        PutText(field, text);
        for (size_t i = wcslen(text) + 1; i < RECORD_TEXT_CHARS; i++)
            field[i] = (WCHAR)(L'q' + i % 5);
    };
    AppRecord plain = MakeRecord(SampleRecords()[1]);
    leftOver(plain.name, L"Word");
    leftOver(plain.program, L"winword.exe");
    leftOver(plain.controls[63].macroFile, L"Greeting");
    leftOver(plain.controls[63].label, L"Hello");
    AppRecord stamped = MakeRecord(SampleRecords()[1]);
    leftOver(stamped.controls[64].label, L"Down");
    // Stamped after the leftovers are in place, so the checksum covers them. Clearing the tails on
    // loading would change both the text field and the checksum that belongs to it.
    stamped = Stamped(stamped);
    std::vector<uint8_t> bytes = FileBytes({ plain, stamped });

    std::wstring path = TempFile(L"leftover.pref");
    ASSERT_EQ(LoadUntouched(path, bytes), 1);
    EXPECT_STREQ(Rec(0).name, L"Word");
    EXPECT_STREQ(Rec(0).controls[63].label, L"Hello");
    EXPECT_EQ(Rec(1).ChecksumState, CHECKSUM_STAMPED);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(PrefsList, a_load_and_save_changes_only_what_reading_settles)
{
    // Three records, each with its own reason to change: an unsettled one whose checksum matches,
    // an unsettled one whose checksum doesn't, and one with an older wheel code. The state is set
    // before the checksum is computed because it is covered by it.
    AppRecord unsettledMatching = MakeRecord(SampleRecords()[0]);
    unsettledMatching.ChecksumState = CHECKSUM_UNSETTLED;
    unsettledMatching.checksum = ReferenceChecksum(unsettledMatching);
    AppRecord unsettledOther = MakeRecord(SampleRecords()[1]);
    unsettledOther.ChecksumState = CHECKSUM_UNSETTLED;
    unsettledOther.checksum = 0x13572468;
    AppRecord legacy = MakeRecord({ L"Old", L"old.exe", 2, 0,
        { { 0, 16, 0x04, 3, 1, 0, 1, nullptr, L"up" } }, 0, CHECKSUM_NONE, 0 });
    std::vector<AppRecord> records = { unsettledMatching, unsettledOther, legacy };
    // The 100 extra bytes behind the last record are too few for another one. Loading ignores
    // them, and the save writes whole records only.
    std::vector<uint8_t> before = FileBytes(records, 100);

    std::wstring path = TempFile(L"settle.pref");
    ASSERT_EQ(LoadUntouched(path, before), 1);
    ASSERT_EQ(Save(path), 1);
    std::vector<uint8_t> after = ReadBytes(path);
    ASSERT_EQ(after.size(), before.size() - 100) << "the trailing bytes disappear";

    // Every byte that differs must be one of these.
    auto at = [](int record, size_t offset) { return PREFS_HEADER_SIZE + record * APP_RECORD_SIZE + offset; };
    std::vector<size_t> allowed;
    // In the first two records only the state byte and the four checksum bytes may differ.
    for (int r = 0; r < 2; r++) {
        allowed.push_back(at(r, offsetof(AppRecord, ChecksumState)));
        for (size_t b = 0; b < 4; b++)
            allowed.push_back(at(r, offsetof(AppRecord, checksum) + b));
    }
    size_t ctl0 = offsetof(AppRecord, controls);
    // Only the first byte of each field is allowed. The platform stores the low byte first, and
    // small values such as modifiers 0x04 have nothing in the higher bytes. The interval is absent
    // because it is 0 before and after.
    for (size_t f : { offsetof(ControlRecord, ActionType), offsetof(ControlRecord, modifiers),
                      offsetof(ControlRecord, key), offsetof(ControlRecord, repeatCount),
                      offsetof(ControlRecord, exclusive) })
        allowed.push_back(at(2, ctl0 + f));
    // Runs over the shorter, saved file, so the index stays within both buffers.
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] != before[i]) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), i), allowed.end())
                << "byte " << i << " changed";
        }
    }
    const uint8_t* saved = after.data() + PREFS_HEADER_SIZE;
    // Copied out of the byte buffer because a pointer into it need not be aligned for an
    // AppRecord.
    AppRecord r0, r1, r2;
    memcpy(&r0, saved, APP_RECORD_SIZE);
    memcpy(&r1, saved + APP_RECORD_SIZE, APP_RECORD_SIZE);
    memcpy(&r2, saved + 2 * APP_RECORD_SIZE, APP_RECORD_SIZE);
    EXPECT_EQ(r0.ChecksumState, CHECKSUM_STAMPED);
    // The state went from 0 to 1 on loading, so the checksum has to be a new one that fits the
    // record as saved.
    EXPECT_EQ(r0.checksum, ReferenceChecksum(r0));
    EXPECT_EQ(r1.ChecksumState, CHECKSUM_CHANGED);
    EXPECT_EQ(r1.checksum, 0x13572468u);
    EXPECT_EQ(r2.controls[0].ActionType, ACTION_WHEEL);
    EXPECT_EQ(r2.controls[0].key, 0);
    EXPECT_EQ(r2.controls[0].repeatCount, 0xFF);
    EXPECT_EQ(r2.controls[0].modifiers, 0);
    EXPECT_EQ(r2.controls[0].exclusive, 0u);
}

TEST_F(PrefsList, an_empty_file_holds_only_the_header_and_loads_as_an_empty_list)
{
    std::wstring path = TempFile(L"empty.pref");
    ASSERT_EQ(WriteEmptyPrefsFile(Tpath(path).c_str()), 1);
    EXPECT_EQ(ReadBytes(path), HeaderBytes());
    // A new file can take over the not-indexed attribute from its folder, so that bit is masked
    // out; apart from it, archive must be the only attribute.
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & ~FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
              (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(Load(path), 1);
    EXPECT_EQ(ProcessAppRecords.count, 0);
    EXPECT_EQ(WriteEmptyPrefsFile(nullptr), 0);
    EXPECT_EQ(SavePrefsFile(nullptr), 0);
}

TEST_F(PrefsList, a_save_replaces_a_longer_file_and_is_created_with_the_archive_attribute)
{
    std::wstring path = TempFile(L"shrink.pref");
    // The old file is longer by one record and 500 extra bytes. A save that wrote over it without
    // cutting it would leave that tail behind, which the size check below would show.
    ASSERT_TRUE(WriteBytes(path, FileBytes(MakeRecords(SampleRecords()), 500)));
    ASSERT_EQ(Load(path), 1);
    ASSERT_EQ(RemoveAppRecord(0), 1);
    ASSERT_EQ(Save(path), 1);
    EXPECT_EQ(ReadBytes(path).size(), (size_t)PREFS_HEADER_SIZE + 2 * APP_RECORD_SIZE);
    EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

TEST_F(PrefsList, a_load_while_another_program_saves_fails_and_a_save_while_it_reads_fails)
{
    std::wstring path = TempFile(L"busy.pref");
    std::vector<uint8_t> bytes = FileBytes(MakeRecords(SampleRecords()));
    ASSERT_TRUE(WriteBytes(path, bytes));
    ASSERT_EQ(Load(path), 1);
    // A saving program shares reading only: a load asks for write access.
    HANDLE saver = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(saver, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Load(path), 0);
    EXPECT_EQ(ProcessAppRecords.count, 3) << "a refused load keeps the list";
    // Has to be closed before the next open: that one doesn't share writing, so it would fail
    // while a handle with write access is still there.
    CloseHandle(saver);

    // A program that holds the file without sharing writes stops a save.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The save has to fail on opening, before it cuts or writes anything; the old content is
    // compared afterwards.
    EXPECT_EQ(Save(path), 0);
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(PrefsList, a_record_cut_short_under_the_reader_leaves_the_list_empty)
{
    std::wstring path = TempFile(L"cut.pref");
    std::vector<AppRecord> records;
    // Many records make each load take longer, which raises the chance that a cut falls in the
    // middle of reading.
    for (int i = 0; i < 40; i++)
        records.push_back(MakeRecord(SampleRecords()[i % 3]));
    std::vector<uint8_t> whole = FileBytes(records);
    ASSERT_TRUE(WriteBytes(path, whole));
    // The cut falls in the middle of the second record. A load that finds the file already cut
    // keeps the one whole record, and one that had counted more records runs into the missing
    // half.
    size_t cutAt = PREFS_HEADER_SIZE + APP_RECORD_SIZE + APP_RECORD_SIZE / 2;

    int cutLoads = 0;
    FileCutter cutter(path, whole, cutAt);
    ASSERT_TRUE(cutter.Started());
    DWORD deadline = GetTickCount() + 20000;
    // The signed difference stays right when the tick counter wraps round to 0 between start and
    // deadline; comparing the two values directly would not. The limit ends the test if the timing
    // never works out.
    while (cutLoads < 3 && (LONG)(GetTickCount() - deadline) < 0) {
        int result = Load(path);
        // Sized whole, cut or partly written again, every record it keeps is
        // whole; a record cut under the reader leaves no list filled in part.
        if (result == 1) {
            ASSERT_GE(ProcessAppRecords.count, 1);
            ASSERT_LE(ProcessAppRecords.count, 40);
            for (int i = 0; i < ProcessAppRecords.count; i++)
                ASSERT_EQ(memcmp(&Rec(i), &records[i], APP_RECORD_SIZE), 0) << "record " << i;
        } else {
            // Unlike a file refused before its records, this load has already given up the old
            // list, so the failure has to leave an empty one with no capacity.
            ASSERT_EQ(result, 0);
            ASSERT_EQ(ProcessAppRecords.count, 0);
            ASSERT_EQ(ProcessAppRecords.capacity, 0);
            cutLoads++;
        }
    }
    // The cutting has to end first, because the load after it expects all 40 records.
    cutter.Stop();
    EXPECT_EQ(cutLoads, 3) << "the file was never cut under the reader in time";
    EXPECT_EQ(Load(path), 1);
    EXPECT_EQ(ProcessAppRecords.count, 40);
}

TEST_F(PrefsList, the_preference_path_lies_in_the_maker_data_folder_which_is_created)
{
    ASSERT_EQ(BuildPrefsPath(), 1);
    ASSERT_NE(PrefsPath, nullptr);
    TCHAR common[MAX_PATH];
    // Asks the system for the folder instead of writing out a path, since its place differs
    // between machines. This test works in that real folder, not on a temporary file.
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    std::basic_string<TCHAR> expected = std::basic_string<TCHAR>(common)
        + TEXT("\\Velmora Design\\VLQKestrin.pref");
    EXPECT_EQ(std::basic_string<TCHAR>(PrefsPath), expected);
    DWORD folder = GetFileAttributes((std::basic_string<TCHAR>(common) + TEXT("\\Velmora Design")).c_str());
    ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(folder & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Built again, the path replaces the old text.
    ASSERT_EQ(BuildPrefsPath(), 1);
    EXPECT_EQ(std::basic_string<TCHAR>(PrefsPath), expected);
}

// --- the list --------------------------------------------------------------

TEST_F(PrefsList, appending_grows_the_list_by_one_all_zero_record)
{
    ASSERT_EQ(AppendAppRecord(), 0);
    EXPECT_EQ(ProcessAppRecords.capacity, 1);
    // Written before the list grows, and checked at the end to show that growing keeps the records
    // already there.
    PutText(Rec(0).name, L"First");
    ASSERT_EQ(AppendAppRecord(), 1);
    ASSERT_EQ(AppendAppRecord(), 2);
    EXPECT_EQ(ProcessAppRecords.count, 3);
    EXPECT_EQ(ProcessAppRecords.capacity, 3);
    AppRecord zero;
    // Cleared with memset because memcmp looks at each byte of the record, including any padding
    // that an initialiser need not clear.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&Rec(2), &zero, sizeof zero), 0);
    EXPECT_EQ(WideLength(Rec(0).name), 5u);
}

TEST_F(PrefsList, removing_moves_the_last_record_into_the_freed_place)
{
    ASSERT_TRUE(WriteBytes(TempFile(L"three.pref"), FileBytes(MakeRecords(SampleRecords()))));
    ASSERT_EQ(Load(TempFile(L"three.pref")), 1);
    // Copied before the removal, which moves this record. Indexes held by a caller are not stable:
    // after removing 0 from three records, the former record 2 is found at 0.
    AppRecord last = Rec(2);
    EXPECT_EQ(RemoveAppRecord(3), 0);
    EXPECT_EQ(RemoveAppRecord(-1), 0);
    EXPECT_EQ(ProcessAppRecords.count, 3);
    ASSERT_EQ(RemoveAppRecord(0), 1);
    EXPECT_EQ(ProcessAppRecords.count, 2);
    // Removing lowers the count but keeps the storage; the capacity drops to 0 only once the last
    // record is gone, as checked below.
    EXPECT_EQ(ProcessAppRecords.capacity, 3);
    EXPECT_EQ(memcmp(&Rec(0), &last, sizeof last), 0);
    // Index 1 is now the last record, so there is nothing to move into its place.
    ASSERT_EQ(RemoveAppRecord(1), 1);
    ASSERT_EQ(RemoveAppRecord(0), 1);
    EXPECT_EQ(ProcessAppRecords.count, 0);
    EXPECT_EQ(ProcessAppRecords.capacity, 0);
    EXPECT_EQ(RemoveAppRecord(0), 0);
    // An emptied list grows again.
    EXPECT_EQ(AppendAppRecord(), 0);
}

TEST_F(PrefsList, records_are_found_by_name_ignoring_case_within_their_device_type)
{
    ASSERT_TRUE(WriteBytes(TempFile(L"find.pref"), FileBytes(MakeRecords(SampleRecords()))));
    ASSERT_EQ(Load(TempFile(L"find.pref")), 1);
    EXPECT_EQ(FindAppRecord(L"Notepad", 2), 1);
    EXPECT_EQ(FindAppRecord(L"NOTEPAD", 2), 1);
    // The same name exists, but under type 2. A name identifies a record only together with its
    // device type.
    EXPECT_EQ(FindAppRecord(L"notepad", 1), -1);
    EXPECT_EQ(FindAppRecord(L"sprint EDITOR", 1), 2);
    // The whole name has to match; a shorter beginning is not enough.
    EXPECT_EQ(FindAppRecord(L"Notepa", 2), -1);
    EXPECT_EQ(FindAppRecord(L"", 2), 0) << "the default record's empty name";
    // No name is not the same as an empty name: null finds nothing, while the empty text matches
    // the default record.
    EXPECT_EQ(FindAppRecord(nullptr, 2), -1);
}

TEST_F(PrefsList, a_unique_name_appends_1_until_no_record_of_the_type_carries_it)
{
    // With "Word" and "Word 1" taken, "Word" becomes "Word 1" and then "Word 1 1". Names hold at
    // most 31 characters, so a full one is first cut to 29 to make room for " 1". When no free
    // name can be found, the result is -1 and the buffer keeps the name it came with.
    struct { const wchar_t* existing[3]; uint16_t type; const wchar_t* name; int result; const wchar_t* want; } cases[] = {
        { { L"Word", L"Word 1", nullptr }, 2, L"Word",  1, L"Word 1 1" },
        { { L"Word", nullptr, nullptr },   2, L"Excel", 1, L"Excel" },
        { { L"Word", nullptr, nullptr },   1, L"Word",  1, L"Word" },
        { { L"word", nullptr, nullptr },   2, L"WORD",  1, L"WORD 1" },
        { { L"abcdefghijklmnopqrstuvwxyz01234", nullptr, nullptr }, 2,
          L"abcdefghijklmnopqrstuvwxyz01234", 1, L"abcdefghijklmnopqrstuvwxyz012 1" },
        // A full-length name cut to fit: the cut name exists too, and appending
        // again gives the same text, so no free name is ever found.
        { { L"abcdefghijklmnopqrstuvwxyz01234", L"abcdefghijklmnopqrstuvwxyz012 1", nullptr }, 2,
          L"abcdefghijklmnopqrstuvwxyz01234", -1, L"abcdefghijklmnopqrstuvwxyz01234" },
    };
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++);
        // TearDown runs only after the whole test, so the records of the case before have to be
        // dropped here.
        FreeAppRecordList();
        for (const wchar_t* e : c.existing) {
            if (!e)
                break;
            int i = AppendAppRecord();
            PutText(Rec(i).name, e);
            // Existing records are all of type 2, so the case that asks for type 1 may use "Word"
            // as it is.
            Rec(i).nType = 2;
        }
        // The name is changed in place, so the buffer needs the full 32 characters of a record's
        // text field, terminator included.
        WCHAR buffer[32];
        PutText(buffer, c.name);
        EXPECT_EQ(MakeUniqueRecordName(buffer, c.type), c.result);
        EXPECT_EQ(std::wstring(buffer), std::wstring(c.want));
    }
}

TEST_F(PrefsList, clearing_a_control_keeps_its_label)
{
    ASSERT_TRUE(WriteBytes(TempFile(L"clear.pref"), FileBytes(MakeRecords(SampleRecords()))));
    ASSERT_EQ(Load(TempFile(L"clear.pref")), 1);
    ControlRecord before = Rec(1).controls[63];
    ASSERT_EQ(ClearControlRecord(1, 63), 1);
    const ControlRecord& after = Rec(1).controls[63];
    ControlRecord zero = {};
    // Compares all that lies in front of the label in the struct. A field added behind the label
    // would not be covered here.
    EXPECT_EQ(memcmp(&after, &zero, offsetof(ControlRecord, label)), 0);
    EXPECT_EQ(memcmp(after.label, before.label, sizeof before.label), 0);
    // Three records are loaded, so index 3 is the first invalid one, as CONTROL_COUNT is for the
    // controls.
    EXPECT_EQ(ClearControlRecord(3, 0), 0);
    EXPECT_EQ(ClearControlRecord(0, CONTROL_COUNT), 0);
    EXPECT_EQ(ClearControlRecord(-1, 0), 0);
}

TEST_F(PrefsList, the_backup_takes_the_list_and_gives_it_back)
{
    ASSERT_TRUE(WriteBytes(TempFile(L"swap.pref"), FileBytes(MakeRecords(SampleRecords()))));
    ASSERT_EQ(Load(TempFile(L"swap.pref")), 1);
    AppRecord first = Rec(0);
    // With 0 the list moves into the backup and leaves an empty one, so an attempt to build a new
    // list starts from nothing while the old records are kept.
    SwapPrefsBackup(0);
    EXPECT_EQ(ProcessAppRecords.count, 0);
    EXPECT_EQ(ProcessAppRecords.capacity, 0);
    EXPECT_EQ(ProcessAppRecords.backupCount, 3);
    // The attempt in between builds something else, then is given up.
    ASSERT_EQ(AppendAppRecord(), 0);
    // With 1 the backup comes back and replaces the record appended in between: the count is 3
    // again, not 4.
    SwapPrefsBackup(1);
    EXPECT_EQ(ProcessAppRecords.count, 3);
    EXPECT_EQ(ProcessAppRecords.capacity, 3);
    EXPECT_EQ(ProcessAppRecords.backupCount, 0);
    // The records must have one owner. If the backup still pointed at them after the return, the
    // same storage would be reachable from two places.
    EXPECT_EQ(ProcessAppRecords.backupRecords, nullptr);
    EXPECT_EQ(memcmp(&Rec(0), &first, sizeof first), 0);
}

}  // namespace
