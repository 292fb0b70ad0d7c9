// The engine's own functions, called in this process: the command-line scan,
// the keyboard repeat values, path fields, report decoding and packing, the
// arrival records it believes, and the slot assignment table.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <stddef.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "devices.h"
#include "devicetable.h"
#include "engine.h"
#include "messages.h"
#include "notify.h"

namespace {

// Google Test runs SetUp of a global environment before the first test, so EngineLock is ready by
// the time the slot tests enter it. Entering a critical section that was never initialised is
// undefined, and this process does not go through the engine's own start.
class EngineLockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitializeCriticalSection(&EngineLock); }
};
// The initialiser runs before main, which registers the environment in time for the test run.
// Google Test takes ownership of the object, so nothing here may delete it; the pointer exists
// just to give the call a place at namespace scope.
const auto* const lockEnvironment = ::testing::AddGlobalTestEnvironment(new EngineLockEnvironment);

// ---- the command line ----

struct LineCase {
    const char* line;
    int expected;
};
// Google Test finds this overload by the argument's type and uses it in failure messages; without
// it a case would be shown as raw bytes. The other PrintTo functions below serve the same end.
void PrintTo(const LineCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class CommandLineScan : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineScan, finds_the_leftmost_switch_anywhere_in_any_case)
{
    // The scan writes to its argument, so it gets a mutable copy sized to the text and its
    // terminator, while the string keeps the original spelling for the failure message.
    std::string line = GetParam().line;
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    EXPECT_EQ(ScanEngineCommandLine(text.data()), GetParam().expected) << "line \"" << line << "\"";
}

// A switch is a dash directly followed by its word, so "- run" and "/install" are text without a
// switch and give UNKNOWN, not EMPTY. In "--INSTALL" the match begins at the second dash. EMPTY is
// kept for lines made of nothing but blanks, which is why the 0x7F and 0x80 cases mark the border
// between text and blank.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineScan, ::testing::Values(
    LineCase{"", ENGINE_LINE_EMPTY},
    LineCase{"    ", ENGINE_LINE_EMPTY},
    LineCase{"\t\r\n ", ENGINE_LINE_EMPTY},
    LineCase{"\x80\xA0\xFF", ENGINE_LINE_EMPTY},          // 0x80 and up count as blanks
    LineCase{"-run", ENGINE_LINE_RUN},
    LineCase{"-RUN", ENGINE_LINE_RUN},
    LineCase{"   -Run   ", ENGINE_LINE_RUN},
    LineCase{"-running", ENGINE_LINE_RUN},                 // a longer word counts as its switch
    LineCase{"x-install", ENGINE_LINE_INSTALL},            // directly after another letter
    LineCase{"--INSTALL", ENGINE_LINE_INSTALL},
    LineCase{"-remove -install", ENGINE_LINE_REMOVE},      // the leftmost wins
    LineCase{"-install -remove", ENGINE_LINE_INSTALL},
    LineCase{"\xA0-remove", ENGINE_LINE_REMOVE},
    LineCase{"bogus", ENGINE_LINE_UNKNOWN},
    LineCase{"-ru", ENGINE_LINE_UNKNOWN},
    LineCase{"- run", ENGINE_LINE_UNKNOWN},
    LineCase{"/install", ENGINE_LINE_UNKNOWN},
    LineCase{"\x7F", ENGINE_LINE_UNKNOWN}));               // 0x7F is text

TEST(CommandLine, the_scan_lower_cases_its_line)
{
    // An array, not a pointer to a literal, because the call changes it in place. Letters on both
    // sides of the switch show that the whole line is lowered, not just the matched word.
    char line[] = "A -RUN Z";
    ScanEngineCommandLine(line);
    EXPECT_STREQ(line, "a -run z");
}

// ---- keyboard repeat values ----

struct RepeatCase {
    UINT delay, speed;
    DWORD keyRepeatDelay, keyRepeatInterval;
};
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << "delay " << c.delay << " speed " << c.speed; }

// The engine function takes no arguments and reads the live system settings, so each case has to
// change them for real. The fixture saves what it found and puts it back.
class KeyRepeat : public ::testing::TestWithParam<RepeatCase> {
protected:
    void SetUp() override
    {
        SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, &oldDelay, 0);
        SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &oldSpeed, 0);
    }
    // Google Test calls this even after an ASSERT has ended the test body, so a failed case does
    // not leave its settings behind. The final 0 in these calls keeps the change out of the user
    // profile and sends no change broadcast.
    void TearDown() override
    {
        SystemParametersInfoA(SPI_SETKEYBOARDDELAY, oldDelay, nullptr, 0);
        SystemParametersInfoA(SPI_SETKEYBOARDSPEED, oldSpeed, nullptr, 0);
    }
    UINT oldDelay = 0, oldSpeed = 0;
};

TEST_P(KeyRepeat, values_follow_the_system_keyboard_settings)
{
    const RepeatCase& c = GetParam();
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETKEYBOARDDELAY, c.delay, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETKEYBOARDSPEED, c.speed, nullptr, 0));
    UINT delay = 0, speed = 0;
    SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
    // Checked before the engine is asked, so that a system which adjusts the value it was given is
    // reported as such and not as a wrong engine result.
    ASSERT_EQ(delay, c.delay) << "the system keeps the value the engine reads";
    ASSERT_EQ(speed, c.speed);
    // Leaves its results in the globals KeyRepeatDelay and KeyRepeatInterval, which are compared
    // next.
    ComputeKeyRepeatValues();
    EXPECT_EQ(KeyRepeatDelay, c.keyRepeatDelay);
    EXPECT_EQ(KeyRepeatInterval, c.keyRepeatInterval);
}

// The expected numbers follow 25 * (delay + 1) and 5 + 10 * (31 - speed). Delay 2 with speed 15
// gives 25 * 3 = 75 and 5 + 10 * 16 = 165. Delay 250 is held at 3 and gives 100, where the bare
// formula would give 6275.
INSTANTIATE_TEST_SUITE_P(Settings, KeyRepeat, ::testing::Values(
    RepeatCase{0, 0, 25, 315},
    RepeatCase{1, 31, 50, 5},
    RepeatCase{2, 15, 75, 165},
    RepeatCase{3, 1, 100, 305},
    // A delay beyond its documented range (0-3) is held at 3: the formula
    // would give a first repeat after minutes.  (Wine itself holds a speed
    // set beyond 31 at 31, so the engine's same hold of the speed cannot be
    // shown through the system here.)
    RepeatCase{4, 31, 100, 5},
    RepeatCase{250, 0, 100, 315}));

// ---- path fields ----

struct FieldCase {
    // Fields count from 0. The expected result is the field's length without terminator, and 0
    // stands for failure as well as for an empty field; the text member tells those two apart, ""
    // meaning the buffer was cleared and null that it was left alone.
    int n;
    const char* path;
    int capacity;
    int expected;
    const char* text;   // what out holds afterwards (null: untouched)
};
void PrintTo(const FieldCase& c, std::ostream* out) { *out << "field " << c.n << " of " << c.path << " into " << c.capacity; }

class PathField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PathField, gives_the_text_between_separators)
{
    const FieldCase& c = GetParam();
    char out[64];
    // A filler other than 0 makes cleared bytes distinguishable from bytes the call never touched.
    memset(out, 'Z', sizeof(out));
    // Capacity 0 goes with a null buffer, the way to ask for a length before allocating.
    EXPECT_EQ(DevicePathField(c.n, c.path, c.capacity ? out : nullptr, c.capacity), c.expected);
    if (c.text) {
        EXPECT_STREQ(out, c.text);
        for (int i = (int)strlen(c.text); i < c.capacity; i++)
            EXPECT_EQ(out[i], 0) << "the whole capacity is cleared, at " << i;
    } else if (c.capacity) {
        EXPECT_EQ(out[0], 'Z') << "nothing copied";
    }
}

// Split at '#', this gives field 0 with 7 characters, field 1 with 17 and field 2 with 13. The
// class GUID is field 3 and runs to the end of the string.
const char* const HidPath = "\\\\?\\hid#vid_1d5a&pid_c102#7&2f3a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The capacity must also hold the terminator: the 13 characters of field 2 fail with capacity 13
// and fit with 14. A field counts only if a '#' closes it, so field 3 of HidPath and field 2 of
// "a#b#c" are not found, while "a#b##d" has a field 2 that is present but empty.
INSTANTIATE_TEST_SUITE_P(Fields, PathField, ::testing::Values(
    FieldCase{2, HidPath, 32, 13, "7&2f3a&0&0000"},
    FieldCase{2, HidPath, 0, 13, nullptr},                // no buffer: the length alone
    FieldCase{2, HidPath, 13, 0, nullptr},                // capacity not above the length
    FieldCase{2, HidPath, 14, 13, "7&2f3a&0&0000"},
    FieldCase{1, HidPath, 32, 17, "vid_1d5a&pid_c102"},
    FieldCase{0, HidPath, 32, 7, "\\\\?\\hid"},
    FieldCase{3, HidPath, 64, 0, nullptr},                // the last field has no '#' after it
    FieldCase{2, "a#b#c", 32, 0, nullptr},                // fewer separators
    FieldCase{2, "a#b##d", 32, 0, ""},                    // an empty field
    FieldCase{-1, HidPath, 32, 0, nullptr}));

// The search gives a pointer to the '#' itself, here at index 2. From index 3 just "cd" is left,
// so it meets the terminator and gives null, as it does for a null start, which lets a failed
// search be passed on to the next one.
TEST(PathField, the_separator_search_stops_at_the_end)
{
    const char* text = "ab#cd";
    EXPECT_EQ(FindFieldSeparator(text), text + 2);
    EXPECT_EQ(FindFieldSeparator(text + 3), nullptr);
    EXPECT_EQ(FindFieldSeparator(nullptr), nullptr);
}

// ---- decoding and packing ----

struct DecodeCase {
    uint8_t ringByte;
    int8_t expectedRing;
};
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "ring byte " << (int)c.ringByte; }

// DecodeReport finds the ring map through the slot in the reader context, so the fixture points
// the context at slot 4 and the tests place their map in that slot. The table is reset on both
// sides of a test, because the test without a map needs the slot's pointer to be null.
class RingDecode : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override
    {
        ResetDeviceTable();
        context.slot = 4;
    }
    void TearDown() override { ResetDeviceTable(); }
    ReaderContext context = {};
};

TEST_P(RingDecode, raw_positions_beyond_the_map_are_held_at_its_ends)
{
    // The identity map: entry raw + 8 holds raw.
    int8_t* map = (int8_t*)HeapAlloc(GetProcessHeap(), 0, RING_MAP_ENTRIES);
    // Raw -8 reads entry 0 and raw 8 reads entry 16. With this map the result shows directly which
    // entry was used.
    for (int i = 0; i < RING_MAP_ENTRIES; i++)
        map[i] = (int8_t)(i - 8);
    DeviceTable[4].ringMap = map;
    // The ring position is the second byte of the report, taken as signed.
    uint8_t report[8] = {0, GetParam().ringByte, 0, 0, 0, 0, 0, 0};
    DeviceState state = {};
    DecodeReport(&state, report, &context);
    EXPECT_EQ(state.ring, GetParam().expectedRing);
}

// 0xF9 is -7 and passes through. 0x09 is 9 and is held at 8; 0xF7 is -9 and 0x80 is -128, both
// held at -8. Without the hold, these would index outside the map.
INSTANTIATE_TEST_SUITE_P(RingBytes, RingDecode, ::testing::Values(
    DecodeCase{0x00, 0}, DecodeCase{0x07, 7}, DecodeCase{0xF9, -7}, DecodeCase{0x08, 8},
    DecodeCase{0xF8, -8}, DecodeCase{0x09, 8}, DecodeCase{0x7F, 8}, DecodeCase{0xF7, -8},
    DecodeCase{0x80, -8}));

// TEST_F may use this parameterised fixture as long as the body does not call GetParam, which has
// no value outside TEST_P.
TEST_F(RingDecode, the_slot_map_folds_positions_and_rest_stays_rest)
{
    int8_t* map = (int8_t*)HeapAlloc(GetProcessHeap(), 0, RING_MAP_ENTRIES);
    // Entries 0 to 7, the negative positions, hold -2 and the rest hold 3. Entry 8, for raw 0,
    // also holds 3, so a decoder that looked rest up in the map would give 3 at the last check.
    for (int i = 0; i < RING_MAP_ENTRIES; i++)
        map[i] = (int8_t)(i < 8 ? -2 : 3);
    DeviceTable[4].ringMap = map;
    // Byte 1 is the ring, byte 2 the jog, bytes 4 and 5 the buttons with the low byte first, so
    // 0x05, 0x80 become 0x8005. The other bytes carry filler that must not show up in the state.
    // Raw 2 reads entry 10 and gives 3.
    uint8_t report[8] = {0x55, 0x02, 0xFA, 0x77, 0x05, 0x80, 0x66, 0x66};
    DeviceState state = {};
    DecodeReport(&state, report, &context);
    EXPECT_EQ(state.ring, 3);
    EXPECT_EQ(state.jog, 0xFA);
    EXPECT_EQ(state.buttons, 0x8005);
    // 0xFF is raw -1, which reads entry 7 and gives -2.
    report[1] = 0xFF;
    DecodeReport(&state, report, &context);
    EXPECT_EQ(state.ring, -2);
    report[1] = 0;
    DecodeReport(&state, report, &context);
    EXPECT_EQ(state.ring, 0) << "rest is rest whatever the map says";
}

// Slot 4 has a null map after the reset, so raw 0xFD comes out as -3 unchanged.
TEST_F(RingDecode, a_slot_without_a_map_decodes_as_the_identity)
{
    uint8_t report[8] = {0, 0xFD, 0, 0, 0, 0, 0, 0};
    DeviceState state = {};
    DecodeReport(&state, report, &context);
    EXPECT_EQ(state.ring, -3);
}

struct PackCase {
    int8_t ring;
    uint8_t jog;
    uint16_t buttons;
    uint16_t unit, type;
    uint32_t lParam, wParam;
};
void PrintTo(const PackCase& c, std::ostream* out) { *out << "lParam " << std::hex << c.lParam; }

class ReportPacking : public ::testing::TestWithParam<PackCase> {};

TEST_P(ReportPacking, puts_ring_jog_and_buttons_where_readers_look)
{
    const PackCase& c = GetParam();
    // Positional initialisation: it depends on DeviceState declaring ring, jog and buttons in this
    // order.
    DeviceState state = {c.ring, c.jog, c.buttons};
    LPARAM lParam = 0;
    WPARAM wParam = 0;
    PackReport(&state, c.unit, c.type, &lParam, &wParam);
    // Both message parameters are pointer-sized and LPARAM is signed, so the comparison is made on
    // the low 32 bits.
    EXPECT_EQ((uint32_t)lParam, c.lParam);
    EXPECT_EQ((uint32_t)wParam, c.wParam);
}

// lParam holds the ring in its low byte, the jog in the next and the buttons in the high word;
// wParam holds the unit above the type. Ring -3 must give 0x000000FD: if its sign were extended,
// it would overwrite the jog and button bits.
INSTANTIATE_TEST_SUITE_P(Reports, ReportPacking, ::testing::Values(
    PackCase{1, 2, 0x0005, 2, 3, 0x00050201, 0x00020003},
    PackCase{-3, 0, 0, 1, 1, 0x000000FD, 0x00010001},
    PackCase{0, 0xF7, 0, 1, 2, 0x0000F700, 0x00010002},
    PackCase{7, 0x09, 0xFFFF, 2, 1, 0xFFFF0907, 0x00020001}));

// ---- arrival records ----

struct ArrivalCase {
    const char* name;
    DWORD size;          // 0: the full record's size
    DWORD deviceType;
    bool hidClass;
    bool accepted;
};
void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.name; }

class ArrivalRecord : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ArrivalRecord, is_believed_only_within_its_own_size)
{
    const ArrivalCase& c = GetParam();
    static const GUID hid = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    static const GUID other = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
    const char* path = "\\\\.\\pipe\\hid#vid_1d5a&pid_c102#unit-a#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // The record sits at the end of a guarded page, so that a read past its
    // size faults instead of finding a terminator by chance.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Two pages, the second made inaccessible below; the record is placed so that its last byte is
    // the last one of the first page.
    BYTE* pages = (BYTE*)VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pages, nullptr);
    DWORD old;
    VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
    // The name starts at offset 28 and the path takes 77 bytes with its terminator, so the full
    // record is 105 bytes.
    DWORD full = (DWORD)(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + strlen(path) + 1);
    DWORD size = c.size ? c.size : full;
    // The complete record is written first, whatever size the case claims, so there must be room
    // for the larger of the two.
    BYTE* at = pages + info.dwPageSize - (size > full ? size : full);
    memset(at, 0, full);
    DEV_BROADCAST_DEVICEINTERFACE_A* record = (DEV_BROADCAST_DEVICEINTERFACE_A*)at;
    record->dbcc_size = size;
    record->dbcc_devicetype = c.deviceType;
    record->dbcc_classguid = c.hidClass ? hid : other;
    memcpy(record->dbcc_name, path, strlen(path) + 1);
    // For the 8-byte case just the size and device type remain readable, and touching the class
    // GUID or name would fault.
    if (size < full)   // the record ends where its size says: move it to the page end
        at = (BYTE*)memmove(pages + info.dwPageSize - size, at, size);
    const char* found = ArrivalInterfacePath((const DEV_BROADCAST_HDR*)at);
    if (c.accepted)
        EXPECT_STREQ(found, path);
    else
        EXPECT_EQ(found, nullptr);
    VirtualFree(pages, 0, MEM_RELEASE);
}

// A record of exactly this size ends where the name would begin, leaving no byte for even a
// terminator. With 20 bytes more it holds the start of the path but no terminator, so a plain
// string read would run into the guard page.
const DWORD NameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

INSTANTIATE_TEST_SUITE_P(Records, ArrivalRecord, ::testing::Values(
    ArrivalCase{"whole", 0, DBT_DEVTYP_DEVICEINTERFACE, true, true},
    ArrivalCase{"volume", 0, DBT_DEVTYP_VOLUME, true, false},
    ArrivalCase{"port", 0, DBT_DEVTYP_PORT, true, false},
    ArrivalCase{"other class", 0, DBT_DEVTYP_DEVICEINTERFACE, false, false},
    ArrivalCase{"shorter than a header", 8, DBT_DEVTYP_DEVICEINTERFACE, true, false},
    ArrivalCase{"no room for a name", NameOffset, DBT_DEVTYP_DEVICEINTERFACE, true, false},
    ArrivalCase{"name cut before its end", NameOffset + 20, DBT_DEVTYP_DEVICEINTERFACE, true, false}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) {
        // Google Test allows only letters, digits and underscores in a parameter name, so "no room
        // for a name" becomes "no_room_for_a_name".
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ')
                ch = '_';
        return s;
    });

TEST(ArrivalRecord, no_record_at_all_is_nothing)
{
    EXPECT_EQ(ArrivalInterfacePath(nullptr), nullptr);
}

// ---- slot assignment ----

enum SlotState { EMPTY, REMEMBERED, CONNECTED };

// The state and identity of both units of one type before the new device arrives, then what must
// hold afterwards. A null identity before or after stands for a slot that has none.
struct AssignCase {
    const char* name;
    SlotState u1;
    const char* id1;
    SlotState u2;
    const char* id2;
    int expectedUnit;
    const char* after1;     // identities afterwards
    const char* after2;
    bool saved;             // the new identity reached the registry
};
void PrintTo(const AssignCase& c, std::ostream* out) { *out << c.name; }

class SlotAssignment : public ::testing::TestWithParam<AssignCase> {
protected:
    void SetUp() override
    {
        // Paths stored by an earlier case would otherwise still be found, and the shared case
        // expects that nothing is stored.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table");
        ResetDeviceTable();
    }
    void TearDown() override { ResetDeviceTable(); }

    // Puts a slot into the state an earlier device would have left. EMPTY returns before the
    // identity is read, which is why those cases may pass null.
    static void Fill(int slot, uint16_t unit, SlotState state, const char* identity)
    {
        if (state == EMPTY)
            return;
        DeviceSlot& s = DeviceTable[slot];
        s.nDeviceNumber = unit;
        s.nType = 2;
        // A recognisable value: a unit that the new device takes over must end at PREF_NONE, a
        // shared one must still show 3.
        s.selection = 3;
        s.connected = state == CONNECTED;
        // The slot gets a heap block of its own, as the case's text is a literal.
        s.identity = (char*)HeapAlloc(GetProcessHeap(), 0, strlen(identity) + 1);
        strcpy(s.identity, identity);
        // Keeps the global count in step with the connected flags that are set by hand here.
        if (state == CONNECTED)
            IncrementDeviceCount();
    }
};

TEST_P(SlotAssignment, the_first_fitting_case_decides)
{
    const AssignCase& c = GetParam();
    // A slot is 2 * type + unit - 1, so type 2 has slots 4 and 5. The later tests follow the same
    // rule: unit 1 of type 1 is slot 2.
    const int u1 = 4, u2 = 5;   // type 2
    Fill(u1, 1, c.u1, c.id1);
    Fill(u2, 2, c.u2, c.id2);
    // Taken after both fills, so the difference shows the new device alone.
    LONG before = ConnectedDeviceCount;
    EnterCriticalSection(&EngineLock);
    // Neither of the expected answers, so the check below also proves that the call wrote a value
    // in the case at hand.
    int shared = -1;
    // The third field of the path, "new", is the identity the slots are compared with.
    int slot = AssignDeviceSlot("\\\\.\\pipe\\hid#vid_1d5a&pid_c102#new#{4d1e55b2-f16f-11cf-88cb-001111000030}", 2,
                                &shared);
    LeaveCriticalSection(&EngineLock);
    // The reader leaves a shared unit's selection alone; every other case is
    // a unit the new device now owns.
    EXPECT_EQ(shared, c.saved ? 0 : 1) << "only the shared case says so";

    // An ASSERT, because the slot indexes the table in the lines that follow.
    ASSERT_EQ(slot, c.expectedUnit == 1 ? u1 : u2);
    EXPECT_EQ(ConnectedDeviceCount, before + 1) << "every device is counted";
    EXPECT_NE(DeviceTable[slot].connected, 0u);
    EXPECT_EQ(DeviceTable[slot].nDeviceNumber, c.expectedUnit);
    EXPECT_EQ(DeviceTable[slot].nType, 2);
    auto identity = [](int s) { return DeviceTable[s].identity ? std::string(DeviceTable[s].identity) : std::string(); };
    EXPECT_EQ(identity(u1), c.after1 ? c.after1 : "");
    EXPECT_EQ(identity(u2), c.after2 ? c.after2 : "");

    char name[32];
    wsprintfA(name, "Device %d Path", slot);
    HKEY key;
    std::string stored;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // Registry text need not be stored with a terminator. The zeroed buffer and a size one
        // byte short of it make sure there is one.
        char text[128] = {};
        DWORD type = 0, size = sizeof(text) - 1;
        if (RegQueryValueExA(key, name, nullptr, &type, (BYTE*)text, &size) == ERROR_SUCCESS && type == REG_SZ)
            stored = text;
        RegCloseKey(key);
    }
    if (c.saved) {
        // Compared with the slot and not with "new", since a unit that remembered the device as
        // "NEW" keeps and stores that spelling.
        EXPECT_EQ(stored, identity(slot));
        EXPECT_EQ(DeviceTable[slot].selection, PREF_NONE);
    } else {
        EXPECT_EQ(stored, "") << "a shared unit saves nothing";
        EXPECT_EQ(DeviceTable[slot].selection, 3u) << "a shared unit keeps its selection here";
    }
}

// A remembered identity is matched without regard to case and wins first, as when unit 2 knows
// "New". Otherwise unit 1 is taken if it is not connected, even when it remembers another device
// and unit 2 is empty; then unit 2 if that is not connected. With both connected the device shares
// unit 1, and neither identity changes.
INSTANTIATE_TEST_SUITE_P(Cases, SlotAssignment, ::testing::Values(
    AssignCase{"both_empty", EMPTY, nullptr, EMPTY, nullptr, 1, "new", nullptr, true},
    AssignCase{"unit_1_remembers_it", REMEMBERED, "NEW", EMPTY, nullptr, 1, "NEW", nullptr, true},
    AssignCase{"unit_2_remembers_it", CONNECTED, "a", REMEMBERED, "New", 2, "a", "New", true},
    AssignCase{"both_connected_it_shares_unit_1", CONNECTED, "a", CONNECTED, "b", 1, "a", "b", false},
    AssignCase{"unit_1_connected_unit_2_taken_over", CONNECTED, "a", REMEMBERED, "b", 2, "a", "new", true},
    AssignCase{"neither_connected_unit_1_taken_over", REMEMBERED, "a", REMEMBERED, "b", 1, "new", "b", true},
    AssignCase{"unit_2_connected_unit_1_taken_over", REMEMBERED, "a", CONNECTED, "b", 1, "new", "b", true},
    AssignCase{"unit_1_connected_unit_2_new", CONNECTED, "a", EMPTY, nullptr, 2, "a", "new", true},
    AssignCase{"unit_1_remembered_unit_2_empty", REMEMBERED, "a", EMPTY, nullptr, 1, "new", nullptr, true}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.name); });

// This path has a single '#', so there is no closed field 2 to use and the whole path serves
// instead.
TEST(SlotAssignmentIdentity, a_path_without_a_third_field_is_its_own_identity)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table");
    ResetDeviceTable();
    EnterCriticalSection(&EngineLock);
    int slot = AssignDeviceSlot("\\\\.\\pipe\\odd#device", 1);
    LeaveCriticalSection(&EngineLock);
    ASSERT_EQ(slot, 2);
    EXPECT_STREQ(DeviceTable[slot].identity, "\\\\.\\pipe\\odd#device");
    ResetDeviceTable();
}

// What stays behind is what makes a slot REMEMBERED in the cases above: the same device can get
// its old unit back when it returns.
TEST(SlotRelease, a_released_slot_keeps_unit_identity_and_selection)
{
    ResetDeviceTable();
    EnterCriticalSection(&EngineLock);
    int slot = AssignDeviceSlot("p#v#keeper#c", 3);
    // Set after the assignment, which resets the selection of a unit it hands over.
    DeviceTable[slot].selection = 7;
    LONG before = ConnectedDeviceCount;
    ReleaseDeviceSlot(slot);
    LeaveCriticalSection(&EngineLock);
    EXPECT_EQ(ConnectedDeviceCount, before - 1);
    EXPECT_EQ(DeviceTable[slot].connected, 0u);
    EXPECT_EQ(DeviceTable[slot].nDeviceNumber, 1);
    EXPECT_EQ(DeviceTable[slot].nType, 3);
    EXPECT_EQ(DeviceTable[slot].selection, 7u);
    EXPECT_STREQ(DeviceTable[slot].identity, "keeper");
    ResetDeviceTable();
}

// Pointers and connection state mean nothing to a later run, so the stored slot must have them
// cleared while the working record is kept. Each such field is given a value other than 0 first,
// some by the assignment and some by hand, so that a plain copy of the slot would be caught.
TEST(SlotSave, the_registry_copy_holds_no_run_time_fields)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table");
    ResetDeviceTable();
    EnterCriticalSection(&EngineLock);
    int slot = AssignDeviceSlot("p#v#saved#c", 1);
    DeviceTable[slot].ringMap = (int8_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, RING_MAP_ENTRIES);
    DeviceTable[slot].copyValid = 1;
    DeviceTable[slot].record.checksum = 0x12345678;
    // Saved explicitly, because the assignment came before these fields were set.
    ASSERT_EQ(SaveDeviceTable(), 1);
    LeaveCriticalSection(&EngineLock);

    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora Design\\Device Table", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DeviceSlot stored;
    // Goes in as the buffer's capacity and comes back as the stored length, which must be the full
    // slot size.
    DWORD type = 0, size = sizeof(stored);
    char name[32];
    wsprintfA(name, "Device %d Data", slot);
    ASSERT_EQ(RegQueryValueExA(key, name, nullptr, &type, (BYTE*)&stored, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_EQ(size, (DWORD)DEVICE_SLOT_SIZE);
    EXPECT_EQ(stored.nDeviceNumber, 1);
    EXPECT_EQ(stored.nType, 1);
    EXPECT_EQ(stored.selection, PREF_NONE);
    EXPECT_EQ(stored.connected, 0u);
    EXPECT_EQ(stored.identity, nullptr);
    EXPECT_EQ(stored.ringMap, nullptr);
    EXPECT_EQ(stored.copyValid, 0u);
    // The counterpart to the cleared fields: the record's contents do reach the registry.
    EXPECT_EQ(stored.record.checksum, 0x12345678u);
    ResetDeviceTable();
}

// ---- the engine window ----

// In a process that has registered no message, every registered and table
// number is still 0: WM_NULL must not be taken for any of them.
TEST(EngineWindow, a_message_number_still_0_never_matches)
{
    // WM_NULL is 0 too, so the test means something only while these numbers are unset; if a test
    // in this process registered them, it would stop here.
    ASSERT_EQ(g_msgReportRequest, 0u);
    ASSERT_EQ(UM_SELECT_PREFERENCE, 0u);
    // A system class needs no registration, and the window is never shown. The engine's procedure
    // is called directly with its handle, not installed on it.
    HWND window = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // The parameters are those of a valid report request from a live window. If 0 were matched
    // against the unset request number, this window would become the subscriber, which the next
    // check would show.
    EXPECT_EQ(EngineWndProc(window, WM_NULL, REPORT_REQUEST_START, (LPARAM)window), 0);
    EXPECT_EQ(GetReportSubscriber(), nullptr);
    DestroyWindow(window);
}

}  // namespace
