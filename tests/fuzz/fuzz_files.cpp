// The fuzz program of the wide build: the readers of the files a user can
// write that the helper and the applet read, each fed through a file in the
// test's own prefix: settings files (current and older formats), the factory
// merge over a folder of them, macro files and the walk over a macro folder,
// and the device table as the wide programs read it.
#include <windows.h>
#include <string.h>

#include "install.h"
#include "macros.h"
#include "prefs.h"
#include "settings.h"
#include "setup.h"
#include "textutil.h"

#include "devicetable_reader.h"
#include "fuzz_driver.h"
#include "guard_heap.h"
#include "heap.h"
#include "../settings/settings_fixture.h"

namespace fuzz {
namespace {

using namespace settingsfixture;
using macrofixture::HeaderRow;
using macrofixture::MacroFileBytes;
using macrofixture::StepRow;

// True when a zero lies within the first chars characters. The scan stops at the field's end, so a
// field filled to its last character gives false instead of being read on into its neighbour.
bool Terminated(const WCHAR* field, int chars)
{
    for (int i = 0; i < chars; ++i)
        if (!field[i])
            return true;
    return false;
}

// Covers the macro name and label of every control, not just the ones a seed fills in, because a
// damaged input can put text in any of them.
bool RecordTextsBounded(const AppRecord& r)
{
    bool bounded = Terminated(r.name, RECORD_TEXT_CHARS) && Terminated(r.program, RECORD_TEXT_CHARS);
    for (int c = 0; c < CONTROL_COUNT; ++c)
        bounded = bounded && Terminated(r.controls[c].macroFile, RECORD_TEXT_CHARS)
               && Terminated(r.controls[c].label, RECORD_TEXT_CHARS);
    return bounded;
}

std::vector<size_t> RecordFields(size_t at)
{
    std::vector<size_t> f;
    // Offsets within one current record, to which at adds the record's place in the file. Controls
    // start at 468 and are 144 bytes apart, so 468 + 144 * 60 = 9108 is control 60, which
    // SampleRow fills. 457 and 464 are the state byte and the checksum that ExpectedStamped reads.
    for (size_t field : { 0, 4, 66, 68, 130, 452, 456, 457, 458, 460, 462, 464, 468, 468 + 16,
                          468 + 78, 468 + 80, 468 + 144 * 60, 468 + 144 * 60 + 16, RECORD_SIZE - 2 })
        f.push_back(at + field);
    return f;
}

std::vector<size_t> LegacyFields(size_t at)
{
    std::vector<size_t> f;
    // The same for an older record, whose controls start at 112 and are 80 bytes apart: control 60
    // begins at 112 + 4800 = 4912 and its last byte is 4991. Pairs such as 4 and 35 are the first
    // and last byte of a text field.
    for (size_t field : { 0, 4, 35, 36, 67, 76, 112, 112 + 16, 112 + 47, 112 + 48, 112 + 80 * 60,
                          112 + 80 * 60 + 48, 112 + 80 * 60 + 79, LEGACY_SIZE - 1 })
        f.push_back(at + field);
    return f;
}

// ---- settings files ----
RecordRow SampleRow(const wchar_t* name, uint16_t nType)
{
    // Mixes a key, a macro, an old wheel action and an inner position, so that one record takes
    // the reader through several kinds of action. Name and type vary by caller, which lets the
    // merge tests build records that match or differ.
    return RecordRow{ name, L"program.exe", nType, 0,
        { { 60, ACTION_KEY, MODIFIER_CTRL, 'S', 0xFF, 0, 0, nullptr, L"Save" },
          { 61, ACTION_MACRO, 0, 0, 0xFF, 0, 0, L"Greeting", L"Hello" },
          { 0, ACTION_OLD_WHEEL_A, 0, 0, 1, 0, 0, nullptr, nullptr },
          { 13, ACTION_USE_INNER_POSITION, 0, 0, 0xFF, 0, 0, nullptr, nullptr } } };
}

// What an export appends after its record: a 64-byte name field, room for 32 wide characters, and
// then the whole macro file. ExportOf builds the same layout as its expectation.
Bytes ExportTrailer()
{
    Bytes entry(64, 0);
    PutText(entry, 0, L"Greeting", 32);
    Bytes macro = MacroFileBytes(macrofixture::PlainHeader(L"Greeting"),
                                 { macrofixture::Text(L"Hello"), macrofixture::Keystroke(0, VK_RETURN) });
    entry.insert(entry.end(), macro.begin(), macro.end());
    return entry;
}

std::vector<Seed> SettingsSeeds()
{
    std::vector<Seed> seeds;
    // Puts the header offsets in front of the record offsets. The vector is taken by value, so
    // each seed gets its own list.
    auto add = [&](const Bytes& bytes, std::vector<size_t> fields) {
        fields.insert(fields.begin(), { 0, 3, 4, 6, 8, 12 });
        seeds.push_back(Seed{ bytes, fields });
    };
    Bytes stamped = Stamp(RecordBytes(SampleRow(L"Word", 2)));
    add(Concat({ HeaderBytes(), stamped }), RecordFields(16));
    // This record is not stamped: ReadSettingsFile still has to read it, while the factory merge
    // has to leave it out.
    add(Concat({ HeaderBytes(), RecordBytes(SampleRow(L"Plain", 1)) }), RecordFields(16));
    add(Concat({ HeaderBytes(), stamped, ExportTrailer() }), RecordFields(16));
    std::vector<LegacyControlRow> controls = {
        { 60, ACTION_KEY, 0, 'C', 0xFF, 0, 0, 7, "Macro1", 6, "Copy" },
        { 61, ACTION_KEY, 0, 'V', 0xFF, 0, 0, 0, "\x01\x02\x03\x04", 4, "A label of 31 characters......." } };
    // One stamped seed for each older signature, since the signature alone decides the device type
    // a converted record gets.
    for (const char* magic : { "s&sV", "s&jV", "s&jK" }) {
        Bytes legacy = LegacyRecordBytes("Older", "older.exe", controls);
        add(Concat({ HeaderBytes(magic), StampLegacy(legacy) }), LegacyFields(16));
    }
    // The name is exactly 32 characters long and so fills the older name field with no room for a
    // terminator. The reader has to end it itself when it converts the record.
    add(Concat({ HeaderBytes("s&jV"), LegacyRecordBytes("Unstamped name of 32 characters!", "p.exe", controls) }),
        LegacyFields(16));
    return seeds;
}

std::wstring SettingsInput, SettingsFolder;

void SettingsSetUp()
{
    SettingsFolder = ScratchFolder(L"settings");
    SettingsInput = SettingsFolder + L"\\input.set";
}

// Gives the device type an older signature implies, or 0 for anything else. Callers also use it as
// a yes or no. The length test comes first because memcmp reads four bytes.
uint16_t LegacyType(const Bytes& input)
{
    if (input.size() < 4)
        return 0;
    if (memcmp(input.data(), "s&sV", 4) == 0)
        return DEVICE_TYPE_SPRINT;
    if (memcmp(input.data(), "s&jV", 4) == 0 || memcmp(input.data(), "s&jK", 4) == 0)
        return DEVICE_TYPE_MAX;
    return 0;
}

// What ReadSettingsFile must give for these bytes.
int ExpectedSettings(const Bytes& input)
{
    // Has to come before the subtractions below: the sizes are unsigned, and a shorter input would
    // wrap round to a huge remainder.
    if (input.size() < HEADER_SIZE)
        return 0;
    // A current file must match the whole header, not just its signature. Bytes after the record
    // are allowed, as an export carries its macros there.
    if (memcmp(input.data(), "sQLV", 4) == 0)
        return memcmp(input.data(), HeaderBytes().data(), HEADER_SIZE) == 0
            && input.size() - HEADER_SIZE >= RECORD_SIZE;
    // For the older formats only the four signature bytes and the length count; the rest of the
    // header may hold anything.
    return LegacyType(input) && input.size() - HEADER_SIZE >= LEGACY_SIZE;
}

// The stamp the reader must find: a current record by its state and checksum,
// an older one by its own checksum.
bool ExpectedStamped(const Bytes& input)
{
    // Call this only for input that ExpectedSettings accepts, since the slices below take a whole
    // record without testing the length. Stamping an already stamped record changes nothing, so
    // comparing the result with the original tells whether its checksum was right.
    if (LegacyType(input)) {
        Bytes legacy(input.begin() + HEADER_SIZE, input.begin() + HEADER_SIZE + LEGACY_SIZE);
        return StampLegacy(legacy) == legacy;
    }
    Bytes record(input.begin() + HEADER_SIZE, input.begin() + HEADER_SIZE + RECORD_SIZE);
    uint32_t checksum = Get32(record, 464);
    // A zero checksum means not stamped, whatever the state byte says.
    if (checksum == 0)
        return false;
    // With a zero state byte the checksum has to be worked out again and compared. With any other
    // state the byte decides alone and the checksum is not recomputed.
    if (record[457] == 0)
        return RecordChecksum(record) == checksum;
    return record[457] == CHECKSUM_STAMPED;
}

void CheckSettingsRecord(const Bytes& input, const AppRecord& r, std::string* broken)
{
    if (!RecordTextsBounded(r))
        Broke(broken, "a text of the record runs past its field");
    if (ExpectedStamped(input) != (r.ChecksumState == CHECKSUM_STAMPED))
        Broke(broken, "the record %s stamped, its checksum says otherwise",
              r.ChecksumState == CHECKSUM_STAMPED ? "is" : "is not");
    uint16_t legacy = LegacyType(input);
    // The conversion must take the type from the signature, set the units to all, and settle the
    // state as stamped or none. Any other state would mean a stored byte had leaked through.
    if (legacy && (r.nType != legacy || r.UnitSelector != UNIT_SELECT_ALL
                   || (r.ChecksumState != CHECKSUM_STAMPED && r.ChecksumState != CHECKSUM_NONE)))
        Broke(broken, "an older record converted to type %u, units %u, state %u",
              r.nType, r.UnitSelector, r.ChecksumState);
}

int FeedSettings(const Bytes& input, std::string* broken)
{
    WriteWholeFile(SettingsInput, input);
    AppRecord* record = (AppRecord*)AllocZeroed(sizeof(AppRecord));
    // Counted after the record is allocated and compared before it is released, so that only
    // blocks left by the read itself make a difference.
    long blocks = GuardHeapLiveBlocks();
    int result = ReadSettingsFile(SettingsInput.c_str(), record);
    int expected = ExpectedSettings(input);
    // The record's contents are judged only when the result agrees with the format and is 1.
    // CheckSettingsRecord depends on that, because it slices a whole record out of the input.
    if (result != expected)
        Broke(broken, "ReadSettingsFile gave %d for a file the format gives %d", result, expected);
    else if (result == 1)
        CheckSettingsRecord(input, *record, broken);
    if (GuardHeapLiveBlocks() != blocks)
        Broke(broken, "the read left %ld heap blocks behind", GuardHeapLiveBlocks() - blocks);
    ReleaseBlock(record);
    CheckFileKept(SettingsInput, input, "the settings file", broken);
    return result ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the factory merge over a folder ----
// The folder holds two stamped files (one in a sub-folder) and the input; the
// list before each merge holds an older stamped "Alpha" and a "Gamma".
std::wstring FactoryFolder, FactoryInput;
std::vector<BesideFile> FactoryFiles;
// BaseList and NoListBlocks are also set by SetupSetUp, for the setup readers. NoListBlocks must
// be taken while the record list is empty, or the leak checks would be off by the list's own
// blocks.
std::vector<AppRecord> BaseList, MergedWithout;
long NoListBlocks;

// The bytes must hold at least a whole AppRecord; the copy does not look at their length.
AppRecord RecordOf(const Bytes& bytes)
{
    AppRecord r;
    memcpy(&r, bytes.data(), sizeof r);
    return r;
}

void SetList(const std::vector<AppRecord>& records)
{
    FreeAppRecordList();
    // The list is rebuilt from empty for each input, so no merge sees what an earlier one left. A
    // record that cannot be appended is skipped, which leaves the list shorter.
    for (const AppRecord& r : records) {
        int i = AppendAppRecord();
        if (i >= 0)
            ProcessAppRecords.records[i] = r;
    }
}

void FactorySetUp()
{
    FactoryFolder = ScratchFolder(L"factory");
    CreateDirectoryW((FactoryFolder + L"\\Sprint").c_str(), nullptr);
    FactoryInput = FactoryFolder + L"\\input.set";
    Bytes alpha = Stamp(RecordBytes(SampleRow(L"Alpha", 2)));
    Bytes beta = Stamp(RecordBytes(SampleRow(L"Beta", 1)));
    FactoryFiles = { MakeBesideFile(FactoryFolder + L"\\alpha.set", Concat({ HeaderBytes(), alpha })),
                     MakeBesideFile(FactoryFolder + L"\\Sprint\\beta.set", Concat({ HeaderBytes(), beta })) };
    // Same name and type as the factory file's Alpha but another program, so the merge has a
    // record to replace and the result shows whether it did.
    RecordRow older = SampleRow(L"Alpha", 2);
    older.program = L"older.exe";
    BaseList = { RecordOf(Stamp(RecordBytes(older))), RecordOf(RecordBytes(SampleRow(L"Gamma", 3))) };
    // The factory files as read: stamped, checksums made anew.
    AppRecord alphaRead, betaRead;
    ReadSettingsFile(FactoryFiles[0].path.c_str(), &alphaRead);
    ReadSettingsFile(FactoryFiles[1].path.c_str(), &betaRead);
    // The expected list when the input is left out: Alpha replaced at its old place, Gamma
    // untouched, Beta added at the end. The comparison is byte for byte, which is why both factory
    // records are taken as ReadSettingsFile delivers them.
    MergedWithout = { alphaRead, BaseList[1], betaRead };
    FreeAppRecordList();
    NoListBlocks = GuardHeapLiveBlocks();
}

// After a merge: every record's texts end within their fields; then the list
// is freed and nothing of the merge may stay on the heap.
void CheckMergedListAndFree(std::string* broken)
{
    const AppRecordList& list = ProcessAppRecords;
    for (int i = 0; i < list.count; ++i)
        if (!RecordTextsBounded(list.records[i]))
            Broke(broken, "record %d: a text runs past its field", i);
    // The list is gone after this, so callers must finish every check on the records before
    // calling.
    FreeAppRecordList();
    if (GuardHeapLiveBlocks() != NoListBlocks)
        Broke(broken, "the merge left %ld heap blocks behind", GuardHeapLiveBlocks() - NoListBlocks);
}

int FeedFactory(const Bytes& input, std::string* broken)
{
    WriteWholeFile(FactoryInput, input);
    SetList(BaseList);
    int result = MergeFactorySettings(FactoryFolder.c_str());
    if (result != 1)
        Broke(broken, "MergeFactorySettings gave %d over a folder it can list", result);
    // The order matters: ExpectedStamped may only look at input that ExpectedSettings has found
    // long enough. An unstamped but readable file is not taken.
    bool taken = ExpectedSettings(input) && ExpectedStamped(input);
    const AppRecordList& list = ProcessAppRecords;
    if (!taken) {
        // The input is left out: the list is exactly the merge of the others.
        bool same = list.count == (int)MergedWithout.size();
        // The counts were compared first, and same ends the loop at once, so MergedWithout is
        // never indexed past its end.
        for (int i = 0; same && i < list.count; ++i)
            same = memcmp(&list.records[i], &MergedWithout[i], sizeof(AppRecord)) == 0;
        if (!same)
            Broke(broken, "a file that is no stamped settings file changed the merge (%d records)", list.count);
    } else if (list.count < 3 || list.count > 4) {
        // The others already make three records. An input that matches one of them replaces it and
        // leaves 3; one that matches none makes 4.
        Broke(broken, "%d records after merging three stamped files into two", list.count);
    }
    CheckMergedListAndFree(broken);
    CheckFileKept(FactoryInput, input, "the merged file", broken);
    for (const BesideFile& f : FactoryFiles)
        CheckBesideFile(f, CurrentInputIndex(), broken);
    return taken ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- macro files ----
// The header as a reader must hand it on: the run-time fields cleared, and a
// name or description stored without its terminator ended at its last
// character, so that no text read from it runs past its field.
MacroFileHeader ExpectedHeader(const Bytes& input)
{
    // The input must hold a whole header. A stored name that fills all its characters loses the
    // last one to the terminator, while a name that already ends within its field is kept byte for
    // byte, including whatever follows the zero.
    MacroFileHeader header;
    memcpy(&header, input.data(), sizeof header);
    header.reserved612 = 0;
    header.firstStepLink = 0;
    if (!Terminated(header.name, MACRO_NAME_CHARS))
        header.name[MACRO_NAME_CHARS - 1] = 0;
    if (!Terminated(header.description, MACRO_DESCRIPTION_CHARS))
        header.description[MACRO_DESCRIPTION_CHARS - 1] = 0;
    return header;
}

bool HeaderTextsBounded(const MacroFileHeader& header)
{
    return Terminated(header.name, MACRO_NAME_CHARS)
        && Terminated(header.description, MACRO_DESCRIPTION_CHARS);
}

std::vector<Seed> MacroSeeds()
{
    using namespace macrofixture;
    HeaderRow several = PlainHeader(L"Groups");
    several.severalGroups = 1;
    HeaderRow fresh = PlainHeader(L"New one");
    fresh.status = 4;
    HeaderRow checked = PlainHeader(L"Checked");
    checked.status = 0;
    checked.checksum = 0x1234567;
    HeaderRow full = PlainHeader(L"A name of all thirty-two chars!!");
    StepRow unterminated = Text(L"cut");
    unterminated.unterminated = true;
    // The order matters: WalkSetUp takes entries 1 and 3 as the files that lie beside its input.
    std::vector<Bytes> files = {
        MacroFileBytes(PlainHeader(), {}),
        MacroFileBytes(PlainHeader(), { Keystroke(MODIFIER_CTRL, 'C'), Delay(250), Text(L"Hello, world") }),
        MacroFileBytes(several, { Keystroke(0, 'A', 1), Keystroke(0, 'B', 2), Text(L"x", 3), Delay(10) }),
        MacroFileBytes(fresh, { Text(L"uncommitted") }),
        MacroFileBytes(checked, { Delay(3000), Keystroke(MODIFIER_SHIFT | MODIFIER_ALT, VK_F4) }),
        MacroFileBytes(full, { unterminated, Text(L"") }),
    };
    std::vector<Seed> seeds;
    for (const Bytes& f : files) {
        Seed s{ f, { 0, 4, 8, 12, 16, 17, 20, 36, 98, 100, 610, 612, 616 } };
        // Steps follow the 620-byte header, each starting with its own size, so the next offset is
        // found by adding that size. A size under 40 ends the loop, because a size of 0 would keep
        // it at the same step for ever.
        for (size_t at = 620; at + 40 <= f.size();) {
            for (size_t field : { 0, 4, 6, 8, 12, 24, 28, 32, 36 })
                s.fields.push_back(at + field);
            uint32_t size = Get32(f, at);
            if (size < 40)
                break;
            at += size;
        }
        seeds.push_back(s);
    }
    return seeds;
}

std::wstring MacroFolder, MacroInput;
long NoMacroBlocks;

void MacroSetUp()
{
    MacroFolder = ScratchFolder(L"macros");
    MacroInput = MacroFolder + L"\\Input";
    NoMacroBlocks = GuardHeapLiveBlocks();
}

// The steps the format gives for these bytes: offsets, or none when the file
// is to be refused.
struct ExpectedMacro {
    // The two are never both set: a file can be refused and kept, refused and deleted, or loaded.
    // The offsets in steps count only when loads is true, since a refusal part way leaves those
    // found so far.
    bool loads = false;
    bool deleted = false;
    std::vector<size_t> steps;
};

ExpectedMacro ParseMacro(const Bytes& input)
{
    ExpectedMacro e;
    if (input.size() < 620 || memcmp(input.data(), "mQLV", 4) != 0 || Get32(input, 4) != 1)
        return e;
    // Tested before the steps, so a new macro is expected to be deleted even if its steps are
    // damaged.
    if (input[16] == MACRO_STATUS_NEW) {          // deleted unread
        e.deleted = true;
        return e;
    }
    uint32_t count = Get32(input, 12);
    uint64_t left = input.size() - 620;
    // Refuses a count that could not fit even if each step had the least size of 40. With 79 bytes
    // left, 79 / 40 = 1, so a count of 2 is refused. Dividing avoids the overflow that multiplying
    // the count could bring.
    if (count > left / 40)
        return e;
    size_t at = 620;
    for (uint32_t i = 0; i < count; ++i) {
        if (left < 40)
            return e;
        left -= 40;
        uint32_t size = Get32(input, at);
        // size is tested against 40 first so that size - 40 cannot wrap. With 100 bytes left and a
        // size of 60, the fixed part leaves 60, the other 20 fit, and 40 remain for the next step.
        if (size < 40 || size - 40 > left)
            return e;
        left -= size - 40;
        e.steps.push_back(at);
        at += size;
    }
    // Bytes after the last counted step do not matter; the file still loads.
    e.loads = true;
    return e;
}

void CheckMacro(const Bytes& input, const ExpectedMacro& e, const Macro* m, std::string* broken)
{
    // Stops here on a mismatch, because the loop below indexes the loaded steps by the expected
    // number.
    if (m->header.stepCount != e.steps.size()) {
        Broke(broken, "%u steps loaded of %u", m->header.stepCount, (unsigned)e.steps.size());
        return;
    }
    MacroFileHeader header = ExpectedHeader(input);
    header.stepCount = m->header.stepCount;
    if (!HeaderTextsBounded(m->header))
        Broke(broken, "the macro's name or description runs past its field");
    else if (memcmp(&header, &m->header, sizeof header) != 0)
        Broke(broken, "the header is not the stored header");
    for (size_t i = 0; i < e.steps.size(); ++i) {
        const MacroStep* step = m->steps[i];
        const uint8_t* raw = input.data() + e.steps[i];
        uint32_t size = Get32(input, e.steps[i]);
        uint32_t flags = Get32(input, e.steps[i] + 24);
        // Stored flags of 0 are filled in by the loader: single if header byte 17 is set,
        // otherwise first for step 0 and inside for the rest. The last step then gains the last
        // flag in either case. Three steps with zero flags and a zero byte 17 thus become first,
        // inside, inside with last.
        if (flags == 0)
            flags = input[17] ? MACRO_GROUP_SINGLE : i == 0 ? MACRO_GROUP_FIRST : MACRO_GROUP_INSIDE;
        if (i + 1 == e.steps.size())
            flags |= MACRO_GROUP_LAST;
        // Compares the step in pieces, since two fields may differ from the file: the flags at 24
        // and the link at 32, which must be 0 in memory. The size is compared first, as it sets
        // the length of the final comparison.
        if (step->size != size || memcmp(step, raw, 24) != 0 || step->MacroGroupFlags != flags
            || memcmp((const uint8_t*)step + 28, raw + 28, 4) != 0 || step->link != 0
            || memcmp((const uint8_t*)step + 36, raw + 36, size - 36) != 0)
            Broke(broken, "step %u is not the stored step", (unsigned)i);
        // Text follows the 40-byte fixed part in two-byte characters, so a step of 50 bytes can
        // hold at most (50 - 40) / 2 = 5. A stored text without a terminator must still be
        // measured within that.
        DWORD text = MacroStepTextLength(step);
        if (text > (size - 40) / 2)
            Broke(broken, "step %u: its text runs past its data", (unsigned)i);
    }
    // The step pointers end with a null entry, so the array has one more slot than there are
    // steps.
    if (m->steps && m->steps[e.steps.size()] != nullptr)
        Broke(broken, "no null entry after the last step");
}

int FeedMacro(const Bytes& input, std::string* broken)
{
    WriteWholeFile(MacroInput, input);
    ExpectedMacro e = ParseMacro(input);
    Macro* m = LoadMacroFile(MacroInput.c_str());
    if ((m != nullptr) != e.loads)
        Broke(broken, "LoadMacroFile %s a file the format %s", m ? "loaded" : "refused",
              e.loads ? "loads" : "refuses");
    else if (m)
        CheckMacro(input, e, m, broken);
    // Also called when the load failed and m is null. The block count after it must be back at the
    // level MacroSetUp took before any load.
    FreeMacro(m);
    if (GuardHeapLiveBlocks() != NoMacroBlocks)
        Broke(broken, "the load left %ld heap blocks behind", GuardHeapLiveBlocks() - NoMacroBlocks);
    Bytes now;
    bool exists = ReadWholeFile(MacroInput, &now);
    // A refused file must still be there unchanged; only a macro with the new status may
    // disappear, and it has to.
    if (e.deleted && exists)
        Broke(broken, "a new macro never committed was not deleted");
    else if (!e.deleted)
        CheckFileKept(MacroInput, input, "the macro file", broken);
    return m ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the walk over a macro folder ----
std::wstring WalkFolder, WalkInput;
std::vector<BesideFile> WalkFiles;

void WalkSetUp()
{
    WalkFolder = ScratchFolder(L"walk");
    WalkInput = WalkFolder + L"\\Input";
    std::vector<Seed> seeds = MacroSeeds();
    WalkFiles = { MakeBesideFile(WalkFolder + L"\\One", seeds[1].bytes),
                  MakeBesideFile(WalkFolder + L"\\Two", seeds[3].bytes) };
    // A folder inside the walked folder must not be reported as a macro file. If it were, the
    // count of others would exceed WalkFiles.
    CreateDirectoryW((WalkFolder + L"\\A folder").c_str(), nullptr);
}

struct Visits {
    int others = 0;
    int input = 0;
    // Holds something only once input is above zero, so FeedWalk tests that before reading it.
    MacroFileHeader header;
};

int OnMacroFile(LPCWSTR path, const MacroFileHeader* header, void* context)
{
    Visits* v = (Visits*)context;
    // Paths are compared without regard to case, as Windows file names are. The header is copied
    // so that FeedWalk can compare it once the walk is over.
    if (lstrcmpiW(path, WalkInput.c_str()) == 0) {
        ++v->input;
        v->header = *header;
    } else {
        ++v->others;
    }
    // Zero lets the walk go on to the next file; FeedWalk expects a result of 1 for a walk that
    // ran to its end.
    return 0;
}

int FeedWalk(const Bytes& input, std::string* broken)
{
    WriteWholeFile(WalkInput, input);
    Visits v;
    int result = ForEachMacroFile(WalkFolder.c_str(), OnMacroFile, &v);
    if (result != 1)
        Broke(broken, "ForEachMacroFile gave %d for a walk that was not stopped", result);
    // The walk judges a file by its size and signature alone. A macro with damaged steps or the
    // new status is therefore listed although LoadMacroFile refuses it, and it must be left on
    // disk.
    bool listed = input.size() >= 620 && memcmp(input.data(), "mQLV", 4) == 0;
    if (v.others != (int)WalkFiles.size() || v.input != (listed ? 1 : 0))
        Broke(broken, "the walk visited %d others and the input %d times", v.others, v.input);
    if (v.input) {
        MacroFileHeader header = ExpectedHeader(input);
        if (!HeaderTextsBounded(v.header))
            Broke(broken, "the name or description passed on runs past its field");
        else if (memcmp(&header, &v.header, sizeof header) != 0)
            Broke(broken, "the header passed on is not the stored one");
    }
    CheckFileKept(WalkInput, input, "the walked file", broken);
    for (const BesideFile& f : WalkFiles)
        CheckBesideFile(f, CurrentInputIndex(), broken);
    return v.input ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the macros an export copies ----
// An export of a record whose two controls name the macro "Input" (the same
// macro twice, so it is copied once), the input being that macro's file.
std::wstring ExportPath, ExportMacro;
size_t ExportRecordEnd = HEADER_SIZE + RECORD_SIZE;

void ExportSetUp()
{
    ExportPath = ScratchFolder(L"export") + L"\\export.set";
    WCHAR* folder = nullptr;
    GetMacroFolder(&folder);
    CreateDirectoryChain(folder);
    ExportMacro = std::wstring(folder) + L"\\Input";
    // The folder string belongs to the caller and is released once ExportMacro holds its own copy.
    ReleaseBlock(folder);
    RecordRow row = SampleRow(L"Exported", 2);
    // Only the macro actions count: the key action in the middle names the macro too but must not
    // cause a copy. The last row spells the name in capitals, and must be recognised as the macro
    // already copied.
    row.controls = { { 61, ACTION_MACRO, 0, 0, 0xFF, 0, 0, L"Input", L"First" },
                     { 62, ACTION_KEY, 0, 'K', 0xFF, 0, 0, L"Input", L"Not a macro" },
                     { 63, ACTION_MACRO, 0, 0, 0xFF, 0, 0, L"INPUT", L"Again" } };
    // The one record stays in the list at index 0 for the whole run, and FeedExport exports it
    // again for each input.
    SetList({ RecordOf(RecordBytes(row)) });
}

// What the export must end with after its record, and its results: the name
// field and the macro as far as its steps go, or as far as the copy got.
struct ExpectedExport {
    int   exported;
    int   appended;
    Bytes trailer;
};

ExpectedExport ExportOf(const Bytes& input)
{
    // The result for a macro file too short for a header: the export itself succeeds, with nothing
    // after the record and the macro reported missing.
    ExpectedExport e{ 1, USED_MACROS_SOME_MISSING, {} };
    if (input.size() < 620)
        return e;
    e.trailer.resize(64, 0);
    PutText(e.trailer, 0, L"Input", 32);
    e.trailer.insert(e.trailer.end(), input.begin(), input.begin() + 620);
    uint32_t count = Get32(input, 12);
    size_t at = 620;
    // Whole steps are kept up to the first that does not fit. Take 700 bytes with a count of 2 and
    // a first step of 50: the trailer holds 64 + 620 + 50 = 734 bytes, then only 30 bytes remain
    // at offset 670, so the copy is cut short and the export gives 0.
    for (uint32_t i = 0; i < count; ++i) {
        if (input.size() - at < 40)
            return ExpectedExport{ 0, USED_MACROS_CUT_SHORT, e.trailer };
        uint32_t size = Get32(input, at);
        if (size < 40 || size - 40 > input.size() - at - 40)
            return ExpectedExport{ 0, USED_MACROS_CUT_SHORT, e.trailer };
        e.trailer.insert(e.trailer.end(), input.begin() + at, input.begin() + at + size);
        at += size;
    }
    e.appended = USED_MACROS_ALL;
    return e;
}

int FeedExport(const Bytes& input, std::string* broken)
{
    WriteWholeFile(ExportMacro, input);
    ExpectedExport e = ExportOf(input);
    int exported = ExportAppRecord(0, ExportPath.c_str());
    if (exported != e.exported)
        Broke(broken, "ExportAppRecord gave %d where the macro file gives %d", exported, e.exported);
    Bytes written;
    ReadWholeFile(ExportPath, &written);
    // The length test comes first so that the iterator past the record is valid; a file that ends
    // before the record does fails here.
    if (written.size() < ExportRecordEnd
        || Bytes(written.begin() + ExportRecordEnd, written.end()) != e.trailer)
        Broke(broken, "the export does not end with the name and the macro's whole steps "
              "(%u bytes after the record, %u expected)",
              (unsigned)(written.size() < ExportRecordEnd ? 0 : written.size() - ExportRecordEnd),
              (unsigned)e.trailer.size());
    CheckFileKept(ExportMacro, input, "the macro file", broken);
    return e.appended == USED_MACROS_ALL ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the setup utility's conversions of settings files ----
// ConvertSettingsFileUnit marks the record of a current settings file as
// converted in place; MergeSettingsFileByProgram takes a settings file into
// the list by its program.
std::wstring SetupInput;

void SetupSetUp()
{
    SetupInput = ScratchFolder(L"setup") + L"\\input.set";
    // The list must be empty before the blocks are counted. FeedSetupConvert never fills it, and
    // FeedSetupMerge frees it after each input, so the same count serves both.
    FreeAppRecordList();
    NoListBlocks = GuardHeapLiveBlocks();
    RecordRow older = SampleRow(L"Alpha", 2);
    older.program = L"older.exe";
    BaseList = { RecordOf(Stamp(RecordBytes(older))), RecordOf(RecordBytes(SampleRow(L"Gamma", 3))) };
}

int FeedSetupConvert(const Bytes& input, std::string* broken)
{
    WriteWholeFile(SetupInput, input);
    int result = ConvertSettingsFileUnit(SetupInput.c_str());
    // Only the current format can be converted in place. An older file that ReadSettingsFile would
    // accept must be refused here and left unchanged; whether the record is stamped plays no part.
    bool expected = input.size() >= HEADER_SIZE + RECORD_SIZE
                 && memcmp(input.data(), HeaderBytes().data(), HEADER_SIZE) == 0;
    if (result != (expected ? SETUP_OK : SETUP_FAILED))
        Broke(broken, "ConvertSettingsFileUnit gave %d for a file the format %s", result,
              expected ? "holds a record in" : "refuses");
    if (result != SETUP_OK) {
        CheckFileKept(SetupInput, input, "a refused file", broken);
    } else {
        Bytes now;
        ReadWholeFile(SetupInput, &now);
        AppRecord record;
        // Everything outside the record must survive, including macros an export put after it.
        // Comparing the sizes first keeps the two comparisons within both buffers.
        if (now.size() != input.size() || memcmp(now.data(), input.data(), HEADER_SIZE) != 0
            || memcmp(now.data() + HEADER_SIZE + RECORD_SIZE, input.data() + HEADER_SIZE + RECORD_SIZE,
                      input.size() - HEADER_SIZE - RECORD_SIZE) != 0) {
            Broke(broken, "the conversion changed more than the record");
        } else {
            memcpy(&record, now.data() + HEADER_SIZE, sizeof record);
            if (record.UnitSelector != UNIT_SELECT_CONVERTED || !RecordTextsBounded(record))
                Broke(broken, "the converted record has units %u or a text past its field",
                      record.UnitSelector);
        }
    }
    if (GuardHeapLiveBlocks() != NoListBlocks)
        Broke(broken, "the conversion left %ld heap blocks behind", GuardHeapLiveBlocks() - NoListBlocks);
    return result == SETUP_OK ? INPUT_ACCEPTED : INPUT_REJECTED;
}

int FeedSetupMerge(const Bytes& input, std::string* broken)
{
    WriteWholeFile(SetupInput, input);
    SetList(BaseList);
    int index = MergeSettingsFileByProgram(SetupInput.c_str());
    // Unlike the factory merge, this one takes any readable settings file, stamped or not.
    bool expected = ExpectedSettings(input) != 0;
    const AppRecordList& list = ProcessAppRecords;
    if ((index >= 0) != expected)
        Broke(broken, "MergeSettingsFileByProgram gave %d for a file the format %s", index,
              expected ? "reads" : "refuses");
    // Two records are there before the merge. A refused file must leave 2; an accepted one gives 2
    // if it replaced a record or 3 if it was added, and the index must lie inside the list.
    if (index >= list.count || list.count < 2 || list.count > 3 || (index < 0 && list.count != 2))
        Broke(broken, "index %d in a list of %d records from two", index, list.count);
    CheckMergedListAndFree(broken);
    CheckFileKept(SetupInput, input, "the merged file", broken);
    return index >= 0 ? INPUT_ACCEPTED : INPUT_REJECTED;
}

}  // namespace
}  // namespace fuzz

int main(int argc, char** argv)
{
    using namespace fuzz;
    // Each row ties a name to its set-up, its seeds and the function fed with each input. Readers
    // of the same format share seeds but judge them by different rules, so a set-up must leave the
    // shared list and block counts as its own feed function expects them.
    std::vector<Reader> readers = {
        { "settings", SettingsSetUp, SettingsSeeds, FeedSettings },
        { "factory", FactorySetUp, SettingsSeeds, FeedFactory },
        { "macro", MacroSetUp, MacroSeeds, FeedMacro },
        { "macrowalk", WalkSetUp, MacroSeeds, FeedWalk },
        { "export", ExportSetUp, MacroSeeds, FeedExport },
        { "setupconvert", SetupSetUp, SettingsSeeds, FeedSetupConvert },
        { "setupmerge", SetupSetUp, SettingsSeeds, FeedSetupMerge },
        DeviceTableReader(),
    };
    return RunFuzzProgram(readers, argc, argv);
}
