// The engine's compact loader beside the list loader, the per-device
// selection, the ring map and the two device messages, called directly.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include "devicetable.h"
#include "messages.h"
#include "preferences.h"
#include "prefs.h"
#include "prefs_fixture.h"

using namespace prefs_fixture;

namespace {

struct LockSetup : public ::testing::Environment {
    // gtest runs this before the first test, so the lock is ready before any engine call can enter
    // it.
    void SetUp() override { InitializeCriticalSection(&EngineLock); }
};
::testing::Environment* const lockSetup = ::testing::AddGlobalTestEnvironment(new LockSetup);

class EnginePrefsTest : public ::testing::Test {
protected:
    // The engine's records, the list and the device table are all global; each is released here so
    // that every test starts with nothing loaded and no device.
    void TearDown() override
    {
        FreeEnginePreferences();
        FreeAppRecordList();
        ResetDeviceTable();
    }
    int Load(const std::wstring& path) { return LoadEnginePreferences(Tpath(path).c_str()); }

    // A file of the given records, loaded; the path is returned.
    std::wstring LoadRecords(const std::vector<AppRecord>& records, const wchar_t* name = L"engine.pref")
    {
        std::wstring path = TempFile(name);
        EXPECT_TRUE(WriteBytes(path, FileBytes(records)));
        EXPECT_EQ(Load(path), 1);
        return path;
    }

    // Puts a slot into the state of a connected device and counts it. The selection is left alone.
    // The index is not checked, so unit and type must name a slot: unit 1 or 2, type 0 to 7.
    void Connect(uint16_t unit, uint16_t type)
    {
        int slot = DeviceTableIndex(unit, type);
        DeviceTable[slot].nDeviceNumber = unit;
        DeviceTable[slot].nType = type;
        DeviceTable[slot].connected = 1;
        InterlockedIncrement(&ConnectedDeviceCount);
    }
};

// --- loading ---------------------------------------------------------------

TEST_F(EnginePrefsTest, both_readers_give_each_bad_or_odd_file_its_result_and_leave_it_as_it_was)
{
    std::wstring good = TempFile(L"good.pref");
    std::wstring path = TempFile(L"case.pref");
    // Two good records are loaded before every case. A refused file must leave exactly these,
    // which could not be told from an emptied list if nothing had been loaded.
    std::vector<AppRecord> two = MakeRecords({ SampleRecords()[0], SampleRecords()[1] });
    for (const FileCase& c : BadFileCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(good, FileBytes(two)));
        ASSERT_EQ(Load(good), 1);
        ASSERT_EQ(LoadPrefsFile(Tpath(good).c_str()), 1);

        ASSERT_TRUE(WriteBytes(path, c.bytes));
        // The write time catches a reader that writes the same bytes back, which comparing the
        // contents would miss.
        FILETIME before = LastWriteTime(path);
        EXPECT_EQ(Load(path), c.result) << "engine";
        EXPECT_EQ(LoadPrefsFile(Tpath(path).c_str()), c.result) << "list";
        EXPECT_EQ(ReadBytes(path), c.bytes) << "a reader changed the file";
        FILETIME after = LastWriteTime(path);
        EXPECT_EQ(CompareFileTime(&before, &after), 0) << "a reader wrote the file";

        // Holds for refused files too, because the good file before them was loaded.
        EXPECT_EQ(EnginePrefsLoaded, 1);
        if (c.result == 1) {
            EXPECT_EQ(EnginePrefsCount, (uint32_t)c.records);
            EXPECT_EQ(ProcessAppRecords.count, c.records);
        } else {
            // Refused before the records: the previous records stay in force.
            EXPECT_EQ(EnginePrefsCount, 2u);
            EXPECT_EQ(ProcessAppRecords.count, 2);
            // The count alone would not show records that were overwritten, so a control of the
            // second one is looked at as well.
            EXPECT_EQ(EnginePrefs[1].controls[63].ActionType, ACTION_MACRO);
        }
    }
}

TEST_F(EnginePrefsTest, nothing_is_loaded_before_the_first_successful_load)
{
    EXPECT_EQ(EnginePrefsLoaded, 0);
    EXPECT_EQ(LoadEnginePreferences(nullptr), 0);
    EXPECT_EQ(Load(TempFile(L"missing.pref")), 0);
    EXPECT_EQ(EnginePrefsLoaded, 0);
    // This file exists but is too short, which gives 0xFF, while no path or a missing file gives
    // 0. Neither result may mark the preferences as loaded.
    std::wstring path = TempFile(L"short.pref");
    ASSERT_TRUE(WriteBytes(path, { 1, 2, 3 }));
    EXPECT_EQ(Load(path), 0xFF);
    EXPECT_EQ(EnginePrefsLoaded, 0);
    EXPECT_EQ(GetLoadedPreference(0), nullptr);
}

// Where each byte of the compact record comes from in the application record.
struct CompactField { size_t compactAt, size, recordAt; };

TEST_F(EnginePrefsTest, the_compact_record_takes_the_header_fields_and_the_head_of_each_control)
{
    // The first entry reads: compact bytes 0 to 3 come from record bytes 452 to 455. The eight
    // fields fill offsets 0 to 19 without a gap, and the controls follow at 20.
    const CompactField fields[] = {
        { 0, 4, 452 }, { 4, 4, 0 }, { 8, 1, 456 }, { 9, 1, 457 }, { 10, 2, 458 },
        { 12, 2, 460 }, { 14, 2, 462 }, { 16, 4, 464 },
    };
    AppRecord r;
    uint8_t* bytes = (uint8_t*)&r;
    // Record byte 452 becomes 452 * 7 + 3 = 3167, or 0x5F in one byte, while byte 0 becomes 3, so
    // a field taken from the wrong place differs.
    for (size_t i = 0; i < sizeof r; i++)
        bytes[i] = (uint8_t)(i * 7 + 3);     // every byte tells where it was
    LoadRecords({ r });
    ASSERT_EQ(EnginePrefsCount, 1u);
    const uint8_t* compact = (const uint8_t*)&EnginePrefs[0];
    for (const CompactField& f : fields)
        EXPECT_EQ(memcmp(compact + f.compactAt, bytes + f.recordAt, f.size), 0)
            << "compact offset " << f.compactAt;
    // Only the first 16 of a control's 144 bytes are kept. Control 2, for example, goes from
    // record offset 756 to compact offset 52.
    for (int c = 0; c < CONTROL_COUNT; c++)
        EXPECT_EQ(memcmp(compact + 20 + 16 * c, bytes + 468 + 144 * c, 16), 0) << "control " << c;
}

TEST_F(EnginePrefsTest, the_engine_takes_records_as_stored)
{
    // Action types 16 and 17, the unsettled checksum and the selector 99 must come out as written:
    // this loader converts and corrects nothing.
    AppRecord r = MakeRecord({ L"Old", L"old.exe", 7, 99,
        { { 0, 16, 0x04, 9, 1, 0, 1, nullptr, nullptr },
          { 1, 17, 0x01, 0, 0, 0, 0, nullptr, nullptr } },
        0, CHECKSUM_UNSETTLED, 0x0BADF00D });
    LoadRecords({ r, MakeRecord(SampleRecords()[2]) });
    ASSERT_EQ(EnginePrefsCount, 2u);
    const CompactAppRecord& c = EnginePrefs[0];
    EXPECT_EQ(c.controls[0].ActionType, 16);
    EXPECT_EQ(c.controls[0].key, 9);
    EXPECT_EQ(c.controls[0].repeatCount, 1);
    EXPECT_EQ(c.controls[0].modifiers, 0x04);
    EXPECT_EQ(c.controls[1].ActionType, 17);
    EXPECT_EQ(c.ChecksumState, CHECKSUM_UNSETTLED);
    EXPECT_EQ(c.checksum, 0x0BADF00Du);
    EXPECT_EQ(c.nType, 7);
    EXPECT_EQ(c.UnitSelector, 99);
    EXPECT_EQ(EnginePrefs[1].UnitSelector, 16) << "a disabled record is kept";
}

TEST_F(EnginePrefsTest, a_record_cut_short_under_the_reader_leaves_nothing_loaded)
{
    std::vector<AppRecord> records;
    for (int i = 0; i < 40; i++)
        records.push_back(MakeRecord(SampleRecords()[i % 3]));
    std::wstring path = LoadRecords(records);
    std::vector<uint8_t> whole = FileBytes(records);
    // The cut falls in the middle of the second record, so the header and one whole record can
    // still be read before the data runs out.
    size_t cutAt = PREFS_HEADER_SIZE + APP_RECORD_SIZE + APP_RECORD_SIZE / 2;

    int cutLoads = 0;
    FileCutter cutter(path, whole, cutAt);
    ASSERT_TRUE(cutter.Started());
    // Comparing the signed difference keeps the deadline right when the tick count wraps: from
    // 0xFFFFFF00 the deadline is 0x4D20, and the difference still starts at -20000.
    DWORD deadline = GetTickCount() + 20000;
    while (cutLoads < 3 && (LONG)(GetTickCount() - deadline) < 0) {
        int result = Load(path);
        // A load may also succeed here, with any count from 1 to 40. Whatever it holds must match
        // the original records from the first on.
        if (result == 1) {
            ASSERT_EQ(EnginePrefsLoaded, 1);
            ASSERT_GE(EnginePrefsCount, 1u);
            ASSERT_LE(EnginePrefsCount, 40u);
            for (uint32_t i = 0; i < EnginePrefsCount; i++)
                ASSERT_EQ(EnginePrefs[i].nType, records[i].nType) << "record " << i;
            continue;
        }
        // Unlike a file refused before its records, one that fails among them also takes the
        // previous records away. The loaded flag, the count and the lookup must agree on that.
        ASSERT_EQ(result, 0);
        ASSERT_EQ(EnginePrefsLoaded, 0);
        ASSERT_EQ(EnginePrefsCount, 0u);
        ASSERT_EQ(GetLoadedPreference(0), nullptr);
        // Selections made now are of no record.
        SelectPreference(0, 1, 2);
        ASSERT_EQ(DeviceTable[4].selection, PREF_NONE);
        cutLoads++;
    }
    // The last load expects all 40 records, so the cutter has to be finished with the file first.
    cutter.Stop();
    EXPECT_EQ(cutLoads, 3) << "the file was never cut under the reader in time";
    EXPECT_EQ(Load(path), 1);
    EXPECT_EQ(EnginePrefsCount, 40u);
}

// --- selection -------------------------------------------------------------

TEST_F(EnginePrefsTest, a_selection_is_stored_or_taken_as_none)
{
    LoadRecords(MakeRecords(SampleRecords()));   // N = 3
    // 0x10001 cut to 16 bits would be 1, a valid index among three records. The range check must
    // therefore see the full 32 bits before the value is narrowed.
    struct { uint32_t selection; uint16_t unit, type; int slot; uint32_t stored; } cases[] = {
        { 0, 1, 2, 4, 0 },
        { 2, 2, 2, 5, 2 },
        { 3, 1, 1, 2, PREF_NONE },            // an index the engine does not have
        { 0x10001, 1, 1, 2, PREF_NONE },      // beyond 16 bits
        { PREF_SDK, 2, 3, 7, PREF_SDK },
        { PREF_NONE, 1, 4, 8, PREF_NONE },
        { 1, 2, 7, 15, 1 },                   // type 7 still names a slot
    };
    for (auto& c : cases) {
        // 0x5555 is none of the expected results, so a selection that was never stored shows up.
        DeviceTable[c.slot].selection = 0x5555;
        DeviceTable[c.slot].copyValid = 1;
        SelectPreference(c.selection, c.unit, c.type);
        EXPECT_EQ(DeviceTable[c.slot].selection, c.stored) << "slot " << c.slot;
        // The working copy belongs to the earlier selection, so each new selection must mark it
        // invalid, even one that ends as none.
        EXPECT_EQ(DeviceTable[c.slot].copyValid, 0u) << "slot " << c.slot;
        EXPECT_NE(DeviceTable[c.slot].ringMap, nullptr) << "slot " << c.slot;
    }
}

TEST_F(EnginePrefsTest, a_selection_for_no_slot_of_the_table_changes_nothing)
{
    LoadRecords(MakeRecords(SampleRecords()));
    // The snapshot includes the pointers, so even a ring map allocated for a refused device would
    // be noticed.
    DeviceSlot before[DEVICE_TABLE_SLOTS];
    memcpy(before, DeviceTable, sizeof before);
    // Without a check of the unit this would come to 2 * 2 + 3 - 1 = 6, the slot of unit 1 of type
    // 3.
    SelectPreference(1, 3, 2);
    SelectPreference(1, 0xFFFF, 2);
    SelectPreference(1, 1, 8);
    SelectPreference(1, 2, 0xFFFF);
    EXPECT_EQ(memcmp(before, DeviceTable, sizeof before), 0);
}

TEST_F(EnginePrefsTest, unit_0_selects_every_slot_of_the_type_connected_or_not)
{
    LoadRecords(MakeRecords(SampleRecords()));
    Connect(1, 2);
    // Slot 5 has a unit and a type but no connection, like a device known only from the registry.
    int remembered = DeviceTableIndex(2, 2);
    DeviceTable[remembered].nType = 2;
    DeviceTable[remembered].nDeviceNumber = 2;
    Connect(1, 3);
    // Differs from the 1 selected below, so a change to the wrong type would show.
    DeviceTable[DeviceTableIndex(1, 3)].selection = 0;

    // DeviceTableIndex gives -1 for unit 0; here it stands for both units of the type, so it has
    // to be handled before the slot lookup.
    SelectPreference(1, 0, 2);
    EXPECT_EQ(DeviceTable[DeviceTableIndex(1, 2)].selection, 1u);
    EXPECT_EQ(DeviceTable[remembered].selection, 1u);
    EXPECT_EQ(DeviceTable[DeviceTableIndex(1, 3)].selection, 0u) << "another type";
}

TEST_F(EnginePrefsTest, a_reset_leaves_every_device_of_types_1_to_4_without_a_record)
{
    // Type 5 is filled as well, so that slot 10 shows where the reset stops.
    for (uint16_t type = 1; type <= 5; type++)
        for (uint16_t unit = 1; unit <= 2; unit++) {
            int slot = DeviceTableIndex(unit, type);
            DeviceTable[slot].nType = type;
            DeviceTable[slot].nDeviceNumber = unit;
            DeviceTable[slot].selection = 1;
        }
    // Without loaded preferences the reset does nothing.
    ResetPreferenceSelection();
    EXPECT_EQ(DeviceTable[2].selection, 1u);

    LoadRecords(MakeRecords(SampleRecords()));
    ResetPreferenceSelection();
    // Slots 2 to 9 are the two units of types 1 to 4.
    for (int slot = 2; slot <= 9; slot++)
        EXPECT_EQ(DeviceTable[slot].selection, PREF_NONE) << "slot " << slot;
    EXPECT_EQ(DeviceTable[10].selection, 1u) << "type 5 is no device type";
}

TEST_F(EnginePrefsTest, with_a_file_of_no_records_every_selection_becomes_none)
{
    // A file without records still counts as loaded. Index 0 is then already out of range, while
    // PREF_SDK is no index and is stored unchanged.
    LoadRecords({});
    EXPECT_EQ(EnginePrefsLoaded, 1);
    EXPECT_EQ(EnginePrefsCount, 0u);
    SelectPreference(0, 1, 2);
    EXPECT_EQ(DeviceTable[4].selection, PREF_NONE);
    SelectPreference(PREF_SDK, 1, 2);
    EXPECT_EQ(DeviceTable[4].selection, PREF_SDK);
}

// --- ring map --------------------------------------------------------------

std::vector<int> MapOf(int slot)
{
    // Entry i belongs to raw position i - 8, so entry 8 is the rest position. The slot must
    // already have a ring map, which a selection gives it.
    std::vector<int> out;
    for (int i = 0; i < RING_MAP_ENTRIES; i++)
        out.push_back(DeviceTable[slot].ringMap[i]);
    return out;
}

// Positions run from -8 to 8 and are added to CONTROL_RING_POSITION, which is thus the control of
// the rest position. Positions not listed get no control and keep their own value in the map.
std::vector<ControlSpec> InnerPositions(std::initializer_list<int> positions)
{
    std::vector<ControlSpec> controls;
    for (int p : positions)
        controls.push_back({ CONTROL_RING_POSITION + p, ACTION_USE_INNER_POSITION, 0, 0, 0xFF, 0, 0,
                             nullptr, nullptr });
    return controls;
}

TEST_F(EnginePrefsTest, ring_positions_that_use_the_inner_position_fold_towards_rest)
{
    // Each inner position takes the value of its neighbour one step nearer to 0. With +1 and +2
    // inner, +2 goes to +1 and on to 0. With -1 and -3 inner, -3 stops at -2, which is not inner,
    // and -1 reaches 0.
    struct { const char* name; std::vector<ControlSpec> controls; std::vector<int> map; } cases[] = {
        { "none inner", {},
          { -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "+1 and +2 inner, +3 not", InnerPositions({ 1, 2 }),
          { -8, -7, -6, -5, -4, -3, -2, -1, 0, 0, 0, 3, 4, 5, 6, 7, 8 } },
        { "-1 and -3 inner, -2 not", InnerPositions({ -1, -3 }),
          { -8, -7, -6, -5, -4, -2, -2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "every position inner", InnerPositions({ -8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8 }),
          { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "the rest position's own type does not count", InnerPositions({ 0, 4 }),
          { -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 3, 5, 6, 7, 8 } },
    };
    Connect(1, 2);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadRecords({ MakeRecord({ L"Ring", L"ring.exe", 2, 0, c.controls }) });
        // Selecting again builds the map of slot 4 from the record just loaded, so it has to come
        // after the load.
        SelectPreference(0, 1, 2);
        EXPECT_EQ(MapOf(4), c.map);
    }
}

TEST_F(EnginePrefsTest, without_a_selected_record_the_ring_map_is_the_identity)
{
    std::vector<int> identity;
    for (int raw = -8; raw <= 8; raw++)
        identity.push_back(raw);
    // The only record folds +1 to +3, so a map wrongly built from it would differ from the
    // identity.
    LoadRecords({ MakeRecord({ L"Ring", L"ring.exe", 2, 0, InnerPositions({ 1, 2, 3 }) }) });
    // 7 is beyond the single record and is taken as none.
    for (uint32_t selection : { (uint32_t)PREF_NONE, (uint32_t)PREF_SDK, 7u }) {
        SelectPreference(selection, 1, 2);
        EXPECT_EQ(MapOf(4), identity) << selection;
    }
    // The map is rebuilt in place, not made anew.
    int8_t* map = DeviceTable[4].ringMap;
    SelectPreference(0, 1, 2);
    EXPECT_EQ(DeviceTable[4].ringMap, map);
    // Entry 9 is position +1, which now folds to rest, so the same memory holds new contents.
    EXPECT_EQ(MapOf(4)[9], 0);
    // A slot whose selection was stored before the records went away.
    FreeEnginePreferences();
    // Slot 4 still stores selection 0, but there is no record behind it any more. The builder must
    // check this itself and not rely on the stored index.
    BuildRingMap(4);
    EXPECT_EQ(MapOf(4), identity);
    // One index below the table and one past its end: both calls must return without touching a
    // slot.
    BuildRingMap(-1);
    BuildRingMap(DEVICE_TABLE_SLOTS);
}

// --- device messages -------------------------------------------------------

struct Posted { UINT message; WPARAM wParam; LPARAM lParam; };

class DeviceMessages : public EnginePrefsTest {
protected:
    HWND window = nullptr;
    void SetUp() override
    {
        // Both the posting functions and Drain use these message numbers, so they must be set
        // before the first post.
        InitPrivateMessageNumbers();
        // The window belongs to the test's own thread, so whatever is posted to it waits in this
        // thread's queue for Drain. It is never shown.
        window = CreateWindowExA(0, "STATIC", "stand-in helper", WS_POPUP, 0, 0, 1, 1,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        EnginePrefsTest::TearDown();
    }
    // Everything posted to this thread's windows or to the thread itself.
    std::vector<Posted> Drain()
    {
        std::vector<Posted> out;
        MSG msg;
        // The null window also fetches messages posted to the thread itself. Other messages are
        // removed and dropped without being dispatched.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == UM_DEVICE_LIST || msg.message == UM_DEVICE_REMOVED)
                out.push_back({ msg.message, msg.wParam, msg.lParam });
        return out;
    }
};

TEST_F(DeviceMessages, with_no_device_connected_the_list_is_one_none_message)
{
    PostDeviceList(window);
    std::vector<Posted> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, (UINT)UM_DEVICE_LIST);
    // The high word is the count, here 0, and the low word is the selection, here none. An lParam
    // of 0 names no device.
    EXPECT_EQ(got[0].wParam, (WPARAM)0xFFFF);
    EXPECT_EQ(got[0].lParam, 0);
}

TEST_F(DeviceMessages, the_list_names_every_connected_slot_in_ascending_order)
{
    LoadRecords(MakeRecords(SampleRecords()));
    // Connected as slots 6, 2 and 3, so that the expected order 2, 3, 6 must come from the table
    // and not from the order of connection.
    Connect(1, 3);
    Connect(1, 1);
    Connect(2, 1);
    SelectPreference(2, 1, 3);
    SelectPreference(PREF_SDK, 2, 1);
    SelectPreference(PREF_NONE, 1, 1);
    DeviceTable[DeviceTableIndex(2, 2)].nType = 2;     // remembered, not connected
    DeviceTable[DeviceTableIndex(2, 2)].nDeviceNumber = 2;
    // Raises the count to 4 while only three slots are connected: every message carries the count,
    // not the number of messages.
    InterlockedIncrement(&ConnectedDeviceCount);        // a controller sharing unit 1

    PostDeviceList(window);
    std::vector<Posted> got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].wParam, (WPARAM)(4 << 16 | 0xFFFF));
    EXPECT_EQ(got[0].lParam, (LPARAM)0x00010001);
    EXPECT_EQ(got[1].wParam, (WPARAM)(4 << 16 | 0xFFFE));
    EXPECT_EQ(got[1].lParam, (LPARAM)0x00010002);
    // wParam is the count above the selection, and lParam the type above the unit, so 0x00030001
    // is unit 1 of type 3.
    EXPECT_EQ(got[2].wParam, (WPARAM)(4 << 16 | 2));
    EXPECT_EQ(got[2].lParam, (LPARAM)0x00030001);
    for (const Posted& p : got)
        EXPECT_EQ(p.message, (UINT)UM_DEVICE_LIST);
}

TEST_F(DeviceMessages, a_removed_device_is_told_with_the_count_that_no_longer_includes_it)
{
    LoadRecords(MakeRecords(SampleRecords()));
    Connect(1, 2);
    Connect(2, 2);
    SelectPreference(1, 2, 2);
    // The reader releases the slot first.
    DeviceTable[5].connected = 0;
    InterlockedDecrement(&ConnectedDeviceCount);
    // The slot is no longer connected, but its unit, type and selection are still there and go
    // into the message.
    PostDeviceRemoved(window, 5);
    std::vector<Posted> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, (UINT)UM_DEVICE_REMOVED);
    EXPECT_EQ(got[0].wParam, (WPARAM)(1 << 16 | 1));
    EXPECT_EQ(got[0].lParam, (LPARAM)0x00020002);
}

TEST_F(DeviceMessages, nothing_is_posted_without_a_window)
{
    // With a device connected and a valid slot 4, only the missing window can be the reason that
    // nothing is posted.
    Connect(1, 2);
    PostDeviceList(nullptr);
    PostDeviceRemoved(nullptr, 4);
    // Here the window is valid, but slots 16 and -1 lie outside the table.
    PostDeviceRemoved(window, 16);
    PostDeviceRemoved(window, -1);
    EXPECT_TRUE(Drain().empty()) << "a post to no window lands in the thread's own queue";
}

}  // namespace
