// The fuzz program of the narrow build: the readers of the engine and the SDK
// client.  The preference file goes through both of its loaders, the record
// list and the engine's compact loader; arrival records, input reports and
// notifications are read from memory, each in a block that ends where the
// bytes end.
#include <windows.h>
#include <dbt.h>
#include <stddef.h>
#include <string.h>

#include "devices.h"
#include "devicetable.h"
#include "engine.h"
#include "hid_seam.h"
#include "kestrin_sdk.h"
#include "messages.h"
#include "preferences.h"
#include "prefs.h"

#include "devicetable_reader.h"
#include "fuzz_driver.h"
#include "guard_heap.h"
#include "heap.h"
#include "../prefs/prefs_fixture.h"

namespace fuzz {
namespace {

// ---- the preference file, through both loaders ----
std::wstring PrefsInput;
BesideFile   PrefsBeside;
// Live heap blocks before the first load, the base that FeedPrefs subtracts to count those the
// loaders hold.
long         NoPrefsBlocks;

std::string Narrow(const std::wstring& wide)
{
    return prefs_fixture::Tpath(wide);
}

// The sample must hold at least two records, as sample[1] makes a file of its own. The set also
// has a file with no records, so that growth from a bare header is tried too.
std::vector<Seed> PrefsSeeds()
{
    using namespace prefs_fixture;
    std::vector<AppRecord> sample = MakeRecords(SampleRecords());
    std::vector<AppRecord> stamped;
    for (const AppRecord& r : sample)
        stamped.push_back(Stamped(r));
    std::vector<Bytes> files = { FileBytes(sample), FileBytes({ sample[1] }), FileBytes(stamped),
                                 FileBytes({}), FileBytes({ stamped[0] }, 40) };
    std::vector<Seed> seeds;
    for (const Bytes& f : files) {
        Seed s{ f, { 0, 4, 6, 8, 12 } };
        // Records start at 16, and only those that fit whole get field offsets. Within a record
        // the controls start at 468, 144 bytes apart, so 468 + 144 * 63 = 9540 is control 63, at
        // 9556 in the file for the first record.
        for (size_t at = 16; at + APP_RECORD_SIZE <= f.size(); at += APP_RECORD_SIZE)
            for (size_t field : { 0, 4, 68, 452, 456, 457, 458, 460, 462, 464, 468, 468 + 16,
                                  468 + 80, 468 + 144 * 63, 468 + 144 * 63 + 16, APP_RECORD_SIZE - 2 })
                s.fields.push_back(at + field);
        seeds.push_back(s);
    }
    return seeds;
}

void PrefsSetUp()
{
    std::wstring folder = ScratchFolder(L"prefs");
    PrefsInput = folder + L"\\VLQKestrin.pref";
    PrefsBeside = MakeBesideFile(folder + L"\\beside.pref",
        prefs_fixture::FileBytes(prefs_fixture::MakeRecords(prefs_fixture::SampleRecords())));
    // Only the chosen reader's set-up runs in a process, so this lock is initialized once although
    // ReportSetUp initializes it as well. It has to come before the first load.
    InitializeCriticalSection(&EngineLock);
    NoPrefsBlocks = GuardHeapLiveBlocks();
}

// Looks no further than the field's own length, so a text without a terminator is reported rather
// than read on into the next field.
bool Terminated(const WCHAR* field)
{
    for (int i = 0; i < RECORD_TEXT_CHARS; ++i)
        if (!field[i])
            return true;
    return false;
}

// Works out from the bytes alone what a load must give, runs both loaders on the same file and
// compares each with that. Both lists stay loaded from one input to the next, which is what lets a
// refused file be checked for leaving the earlier list as it was.
int FeedPrefs(const Bytes& input, std::string* broken)
{
    if (!WriteWholeFile(PrefsInput, input)) {
        Broke(broken, "the test cannot write its input");
        return INPUT_REJECTED;
    }
    // What the format says of these bytes.
    int expected = input.size() < PREFS_HEADER_SIZE ? PREFS_TOO_SHORT
                 : memcmp(input.data(), prefs_fixture::HeaderBytes().data(), PREFS_HEADER_SIZE) == 0
                 ? PREFS_LOADED : PREFS_LOAD_FAILED;
    // Bytes after the last whole record do not count and do not make the file fail: a header, two
    // records and 100 more bytes give 2. The size test keeps the unsigned subtraction from
    // wrapping.
    size_t records = input.size() < 16 ? 0 : (input.size() - 16) / APP_RECORD_SIZE;
    int listBefore = ProcessAppRecords.count;
    uint32_t engineBefore = EnginePrefsCount;

    std::string path = Narrow(PrefsInput);
    int list = LoadPrefsFile(path.c_str());
    int engine = LoadEnginePreferences(path.c_str());
    if (list != expected || engine != expected)
        Broke(broken, "results %d (list) and %d (engine) for a file the format gives %d",
              list, engine, expected);

    if (list == PREFS_LOADED) {
        if ((size_t)ProcessAppRecords.count != records)
            Broke(broken, "list of %d records from a file of %u", ProcessAppRecords.count, (unsigned)records);
        // Bounded by both counts, so that a list with too many records is reported without reading
        // past the input.
        for (int i = 0; i < ProcessAppRecords.count && (size_t)i < records; ++i) {
            const AppRecord* r = &ProcessAppRecords.records[i];
            const uint8_t* raw = input.data() + 16 + (size_t)i * APP_RECORD_SIZE;
            bool bounded = Terminated(r->name) && Terminated(r->program);
            for (int c = 0; c < CONTROL_COUNT; ++c)
                bounded = bounded && Terminated(r->controls[c].macroFile) && Terminated(r->controls[c].label);
            if (!bounded)
                Broke(broken, "record %d: a text runs past its field", i);
            // Four bytes from nType on are compared with offsets 458 to 461 at once, so the check
            // relies on the unit directly following the type in AppRecord.
            if (memcmp(&r->nType, raw + 458, 4) != 0)
                Broke(broken, "record %d: type or unit not as stored", i);
        }
    } else if (ProcessAppRecords.count != listBefore) {
        Broke(broken, "a refused file changed the record list (%d records before, %d after)",
              listBefore, ProcessAppRecords.count);
    }

    if (engine == PREFS_LOADED) {
        if (EnginePrefsCount != records || !EnginePrefsLoaded)
            Broke(broken, "engine holds %u records from a file of %u", EnginePrefsCount, (unsigned)records);
        for (uint32_t i = 0; i < EnginePrefsCount && i < records; ++i) {
            const CompactAppRecord* c = &EnginePrefs[i];
            const uint8_t* raw = input.data() + 16 + (size_t)i * APP_RECORD_SIZE;
            // The compact record keeps its fields in another order than the file: offsets 452 to
            // 455, 0 to 3 and 456 to 467 are compared apart. Of each control only the first
            // COMPACT_CONTROL_RECORD_SIZE bytes of its 144 are held. `same` in the loop's
            // condition stops it at the first difference.
            bool same = memcmp(&c->reserved452, raw + 452, 4) == 0 && memcmp(&c->reserved0, raw, 4) == 0
                     && memcmp(&c->optionFlags, raw + 456, 12) == 0;
            for (int k = 0; k < CONTROL_COUNT && same; ++k)
                same = memcmp(&c->controls[k], raw + 468 + 144 * k, COMPACT_CONTROL_RECORD_SIZE) == 0;
            if (!same)
                Broke(broken, "engine record %u is not the stored record", i);
        }
    } else if (EnginePrefsCount != engineBefore) {
        Broke(broken, "a refused file changed the engine's records");
    }

    // Each loaded list may own exactly one block. If a loader kept its old list when it took a new
    // one, this would show 3 blocks for 2 lists.
    long blocks = GuardHeapLiveBlocks() - NoPrefsBlocks;
    long held = (ProcessAppRecords.records != nullptr) + (EnginePrefs != nullptr);
    if (blocks != held)
        Broke(broken, "%ld heap blocks held for %ld lists", blocks, held);

    CheckFileKept(PrefsInput, input, "the loaded file", broken);
    CheckBesideFile(PrefsBeside, CurrentInputIndex(), broken);
    // The list's result can stand for both loaders, as any difference from the expected one has
    // been reported above.
    return list == PREFS_LOADED ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the arrival record of WM_DEVICECHANGE ----
const char* const ArrivalPaths[] = {
    "\\\\?\\hid#vid_1d5a&pid_c102#7&2f1c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    "\\\\.\\pipe\\hid#vid_1d5a&pid_c101#unit-a#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    "x",
};

std::vector<Seed> ArrivalSeeds()
{
    std::vector<Seed> seeds;
    GUID hid;
    HidInterfaceClass(&hid);
    for (const char* path : ArrivalPaths) {
        // Measured from the name's offset, not sizeof, because the structure's one-character name
        // is followed by padding. For "x" the record is 28 + 1 + 1 = 30 bytes while the structure
        // takes 32, so copying all of it would overrun the block. The last field offset, size - 1,
        // is the path's terminator.
        size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + strlen(path) + 1;
        Bytes b(size, 0);
        DEV_BROADCAST_DEVICEINTERFACE_A record = {};
        record.dbcc_size = (DWORD)size;
        record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record.dbcc_classguid = hid;
        memcpy(b.data(), &record, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
        memcpy(b.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), path, strlen(path) + 1);
        seeds.push_back(Seed{ b, { 0, 4, 8, 12, 16, 20, 24, 28, size - 1 } });
    }
    return seeds;
}

// RunFuzzProgram calls setUp without testing it, so a reader with nothing to prepare needs a
// function all the same.
void NoSetUp() {}

// The system hands the window a copy of the record as long as its size field
// says, so the block ends there (at least the size field itself is there).
int FeedArrival(const Bytes& input, std::string* broken)
{
    // An input shorter than the size field gives its low bytes and zeros for the rest: the two
    // bytes 20 00 mean a size of 32.
    DWORD size = 0;
    memcpy(&size, input.data(), input.size() < 4 ? input.size() : 4);
    SIZE_T length = size < 4 ? 4 : size > 65536 ? 65536 : size;
    BYTE* block = (BYTE*)AllocZeroed(length);
    // What the input lacks stays zero and what goes beyond the claimed size is dropped, so the
    // block's length follows the size field and not the input.
    memcpy(block, input.data(), input.size() < length ? input.size() : length);
    if (input.size() < 4)
        memcpy(block, &size, 4);

    const char* found = ArrivalInterfacePath((const DEV_BROADCAST_HDR*)block);

    const SIZE_T nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    GUID hid;
    HidInterfaceClass(&hid);
    const DEV_BROADCAST_DEVICEINTERFACE_A* record = (const DEV_BROADCAST_DEVICEINTERFACE_A*)block;
    // The order matters: the size tests come first, so the type, class and name are read only when
    // the block holds them. `length == size` rules out the sizes clamped above. The name must end
    // within the record and must not be empty.
    bool expected = size >= sizeof(DEV_BROADCAST_HDR) && length == size && size > nameAt
                 && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE
                 && IsEqualGUID(record->dbcc_classguid, hid)
                 && memchr(block + nameAt, 0, size - nameAt) && block[nameAt] != 0;
    if (found && found != (const char*)block + nameAt)
        Broke(broken, "the path found is not the record's own name field");
    else if ((found != nullptr) != expected && size <= 65536)   // longer ones are cut here
        Broke(broken, "record %s a path the format %s", found ? "gave" : "gave no",
              expected ? "names" : "does not name");
    // `found` points into this block; after the release only whether it is null is used.
    ReleaseBlock(block);
    return found ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the input report and the report notification ----
// An input is an 8-byte input report of a device whose slot has a ring map
// (or none: bit 0 of the report's unused first byte), then the wParam and the
// lParam of a report notification.
int MappedSlot = -1;

// Each seed has 16 bytes: the report in 0 to 7, wParam in 8 to 11 and lParam in 12 to 15, lowest
// byte first. The field offsets 12, 13 and 14 are the ring, the jog change and the buttons inside
// lParam.
std::vector<Seed> ReportSeeds()
{
    std::vector<Seed> seeds;
    const uint8_t reports[][8] = {
        { 0, 0, 0, 0, 0, 0, 0, 0 }, { 1, 7, 200, 0, 0x01, 0x40, 0, 0 }, { 0, 0xF9, 3, 0, 0xFF, 0x7F, 0, 0 },
        { 1, 0x03, 0xFF, 0, 0x10, 0x00, 0, 0 },
    };
    for (const uint8_t* r : reports) {
        Bytes b(r, r + 8);
        LPARAM lParam = EncodeDeviceReport((int8_t)r[1], 250, r[2], (uint16_t)(r[4] | r[5] << 8));
        uint32_t wParam = MakeSdkDeviceKey(2, 1);
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)(wParam >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)((uint32_t)lParam >> (8 * i)));
        seeds.push_back(Seed{ b, { 1, 2, 4, 5, 8, 10, 12, 13, 14 } });
    }
    return seeds;
}

void ReportSetUp()
{
    InitializeCriticalSection(&EngineLock);
    // One record whose inner ring positions act as the next ones out.
    using namespace prefs_fixture;
    RecordSpec spec{ L"Ring", L"ring.exe", 2, 0, {} };
    // Some of these are neighbours, 1 and 2 or -2 and -3, so that substitutions can follow one
    // another; others, such as 5, stand alone.
    for (int p : { 1, 2, 5, 7, -2, -3, -7 })
        spec.controls.push_back({ CONTROL_RING_POSITION + p, ACTION_USE_INNER_POSITION, 0, 0, 0xFF, 0, 0,
                                  nullptr, nullptr });
    std::wstring path = ScratchFolder(L"report") + L"\\ring.pref";
    WriteWholeFile(path, FileBytes({ MakeRecord(spec) }));
    LoadEnginePreferences(Narrow(path).c_str());
    MappedSlot = DeviceTableIndex(1, 2);
    // The map is built last, after the record is loaded and the slot's selection is set to 0, the
    // file's only record.
    DeviceTable[MappedSlot].selection = 0;
    BuildRingMap(MappedSlot);
}

// Bytes past the end read as 0, so a shortened input still gives a value: with 10 bytes, reading
// at 8 gives the two that exist as the low half.
uint32_t Get32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (uint32_t)(at + i < b.size() ? b[at + i] : 0) << (8 * i);
    return v;
}

int FeedReport(const Bytes& input, std::string* broken)
{
    // An input report is always 8 bytes: the read gives no more, no fewer.
    uint8_t* report = (uint8_t*)AllocZeroed(HID_REPORT_SIZE);
    memcpy(report, input.data(), input.size() < HID_REPORT_SIZE ? input.size() : HID_REPORT_SIZE);
    ReaderContext context = {};
    context.nType = 2;
    // Bit 0 switches between the slot with the ring map and one that ReportSetUp gave none, so one
    // mutated bit can take the other path through DecodeReport.
    context.slot = (report[0] & 1) ? MappedSlot : DeviceTableIndex(1, 1);
    DeviceState* state = (DeviceState*)AllocZeroed(sizeof(DeviceState));
    DecodeReport(state, report, &context);
    int raw = (int8_t)report[1];
    // The raw byte is signed, so 0xF9 is -7, and it is brought into range as the decoded ring is
    // expected to be.
    raw = raw < RING_RAW_MIN ? RING_RAW_MIN : raw > RING_RAW_MAX ? RING_RAW_MAX : raw;
    // The map may change how far the ring is turned but not to which side. A raw -7 may come out
    // as -3 or 0, never as 3, and a raw 0 has to stay 0.
    if (state->ring < RING_RAW_MIN || state->ring > RING_RAW_MAX || (raw == 0 && state->ring != 0)
        || (raw > 0 && state->ring < 0) || (raw < 0 && state->ring > 0))
        Broke(broken, "ring %d from a raw position %d", state->ring, raw);
    if (state->jog != report[2] || state->buttons != (uint16_t)(report[4] | report[5] << 8))
        Broke(broken, "jog or buttons not as reported");
    ReleaseBlock(state);
    ReleaseBlock(report);

    WPARAM wParam = Get32(input, 8);
    LPARAM lParam = (LPARAM)Get32(input, 12);
    DeviceReport* decoded = (DeviceReport*)AllocZeroed(sizeof(DeviceReport));
    // Each output has a block of its own, so that a write wider than the value runs past the end
    // of that block and not into a neighbour.
    uint16_t* high = (uint16_t*)AllocZeroed(sizeof(uint16_t));
    uint16_t* low = (uint16_t*)AllocZeroed(sizeof(uint16_t));
    DecodeDeviceReport(decoded, high, low, lParam, wParam);
    // As an example, lParam 0x4001CE07 must split into ring 7, jog change -50 (0xCE as a signed
    // byte) and buttons 0x4001.
    if (decoded->ring != (int8_t)lParam || decoded->jogDelta != (int8_t)(lParam >> 8)
        || decoded->buttons != (uint16_t)((uint32_t)lParam >> 16) || *high != HIWORD(wParam)
        || *low != LOWORD(wParam) || ReportDeviceType(lParam, wParam) != LOWORD(wParam))
        Broke(broken, "the report notification does not split into its fields");
    // With 0 as the second argument, the jog change passed as the third has to come back as the
    // same byte.
    LPARAM again = EncodeDeviceReport(decoded->ring, 0, (uint8_t)decoded->jogDelta, decoded->buttons);
    if (again != lParam)
        Broke(broken, "a decoded report does not pack back into the same lParam");
    ReleaseBlock(low);
    ReleaseBlock(high);
    ReleaseBlock(decoded);
    return INPUT_ACCEPTED;
}

// ---- the SDK notification ----
std::vector<Seed> SdkSeeds()
{
    std::vector<Seed> seeds;
    const struct { uint16_t type, unit, code; int pressed; } events[] = {
        { 1, 1, 60, 1 }, { 2, 2, 0, 0 }, { 3, 1, 74, 1 }, { 2, 1, 1, 0 } };
    for (const auto& e : events) {
        Bytes b(8);
        uint32_t wParam = MakeSdkDeviceKey(e.type, e.unit);
        // The lowest bit says pressed and the code sits above it: code 60 pressed gives 60 * 2 + 1
        // = 121.
        uint32_t lParam = (uint32_t)MakeSdkNotificationParam(e.code, e.pressed);
        memcpy(b.data(), &wParam, 4);
        memcpy(b.data() + 4, &lParam, 4);
        seeds.push_back(Seed{ b, { 0, 2, 4, 6 } });
    }
    return seeds;
}

int FeedSdk(const Bytes& input, std::string* broken)
{
    WPARAM wParam = Get32(input, 0);
    LPARAM lParam = (LPARAM)Get32(input, 4);
    KestrinEvent* record = (KestrinEvent*)AllocZeroed(sizeof(KestrinEvent));
    // The block starts as zeros, so a decoder that cleared the unused bytes would go unseen
    // without this pattern.
    memset(record->unused, 0xA5, sizeof record->unused);
    int result = Kestrin_Decode_Msg(record, lParam, wParam);
    if (result != 0)
        Broke(broken, "Kestrin_Decode_Msg gave %d", result);
    if (record->status > 1 || record->status != ((uint32_t)lParam & 1)
        || record->event != (uint32_t)lParam >> 1 || record->nType != LOWORD(wParam)
        || record->nDeviceNumber != HIWORD(wParam))
        Broke(broken, "the notification does not decode into its fields");
    if (record->unused[0] != 0xA5 || record->unused[1] != 0xA5 || record->unused[2] != 0xA5)
        Broke(broken, "the record's unused bytes were written");
    // The event can take 31 bits but the packing takes 16. For lParam 0x00020001 the event is
    // 0x10000, which the cast turns into 0, so such events are left out of the comparison.
    if (MakeSdkNotificationParam((uint16_t)record->event, record->status) != lParam
        && record->event <= 0xFFFF)
        Broke(broken, "a decoded notification does not pack back into the same lParam");
    ReleaseBlock(record);
    return INPUT_ACCEPTED;
}

// ---- a reader with a fault of its own, for the tests of the loop ----
// Reads one byte past its block for inputs of 7n + 3 bytes.
std::vector<Seed> PastEndSeeds()
{
    // 8 bytes leave a remainder of 1 when divided by 7, so the valid input passes and only mutated
    // lengths reach the fault.
    return { Seed{ Bytes(8, 0x41), { 0, 4 } } };
}

// Only the input's length matters; its bytes are never copied. Lengths 3, 10 and 17 read one byte
// too many. The volatile pointer keeps the compiler from dropping the reads.
int FeedPastEnd(const Bytes& input, std::string* broken)
{
    volatile BYTE* block = (volatile BYTE*)AllocZeroed(input.size());
    int sum = 0;
    SIZE_T readTo = input.size() % 7 == 3 ? input.size() + 1 : input.size();
    for (SIZE_T i = 0; i < readTo; ++i)
        sum += block[i];
    ReleaseBlock((void*)block);
    if (sum != 0)
        Broke(broken, "a fresh block is not zero");
    return INPUT_ACCEPTED;
}

}  // namespace
}  // namespace fuzz

// One run drives one reader, picked by --reader from these names. The exit code is 0 when no rule
// broke, 1 when one did and 2 for an unknown name; a hang ends the process with 3 and a fault with
// its exception code.
int main(int argc, char** argv)
{
    using namespace fuzz;
    std::vector<Reader> readers = {
        { "prefs", PrefsSetUp, PrefsSeeds, FeedPrefs },
        DeviceTableReader(),
        { "arrival", NoSetUp, ArrivalSeeds, FeedArrival },
        { "report", ReportSetUp, ReportSeeds, FeedReport },
        { "sdk", NoSetUp, SdkSeeds, FeedSdk },
        { "pastend", NoSetUp, PastEndSeeds, FeedPastEnd },
    };
    return RunFuzzProgram(readers, argc, argv);
}
