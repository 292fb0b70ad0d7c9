// The device table reader against registry contents laid out byte by byte.
// Built twice: with the wide library (helper, applet) and the narrow one
// (engine).
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "devicetable.h"

namespace {

const wchar_t* const TABLE_KEY = L"Software\\Velmora Design\\Device Table";

// A slot's registry bytes, each field placed at its offset.
struct SlotBytes {
    // Offset 0 holds the unit, 2 the type and 4 the selection; offsets 8 to 23 have no field here,
    // because MakeSlot leaves them zero.
    uint16_t unit;
    uint16_t type;
    uint32_t selection;
    uint8_t  copyFill;        // fills the working copy at offset 24
};

// Low byte first, as the reader finds integers in memory on Windows: 0xFFFE is stored as FE FF.
// The index is unchecked, so the vector must already reach past at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = (uint8_t)v; b[at + 1] = (uint8_t)(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// The slot is built at its full 1324 bytes and only then brought to the wanted size, so the field
// writes stay in range however short the value is to be.
std::vector<uint8_t> MakeSlot(const SlotBytes& s, size_t size = 1324)
{
    std::vector<uint8_t> b(1324, 0);
    Put16(b, 0, s.unit);
    Put16(b, 2, s.type);
    Put32(b, 4, s.selection);
    // The fill depends on the position, so bytes copied to a shifted place fail a comparison. It
    // wraps at 256: with copyFill 0x10, offset 24 holds 0x28 and offset 240 holds 0.
    for (size_t i = 24; i < 1324; i++)
        b[i] = (uint8_t)(s.copyFill + i);
    // A smaller size cuts off the tail; a larger one appends 0xEE, so 1325 gives one byte more
    // than a slot has.
    b.resize(size, 0xEE);
    return b;
}

// An existing key is opened with its values intact, which lets a test call this again to change a
// single value. The caller closes the handle. A failure is recorded but does not end the test,
// since a function that returns a value cannot use ASSERT.
HKEY CreateTableKey()
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TABLE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void SetValue(HKEY key, const std::wstring& name, DWORD type, const void* data, size_t bytes)
{
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, (const BYTE*)data, (DWORD)bytes), ERROR_SUCCESS);
}

void SetData(HKEY key, int slot, const std::vector<uint8_t>& bytes, DWORD type = REG_BINARY)
{
    SetValue(key, L"Device " + std::to_wstring(slot) + L" Data", type, bytes.data(), bytes.size());
}

// With terminator unless told otherwise.
void SetPath(HKEY key, int slot, const std::wstring& text, bool terminated = true, DWORD type = REG_SZ)
{
    // The registry wants bytes, not characters. Without the terminator, "unterminated-identity" is
    // passed as 21 * 2 = 42 bytes, although c_str() still has a null after them.
    SetValue(key, L"Device " + std::to_wstring(slot) + L" Path", type, text.c_str(),
             (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

// Widens or copies one character at a time, so that one ASCII literal serves both the wide and the
// narrow build.
std::basic_string<TCHAR> T(const char* text)
{
    std::basic_string<TCHAR> out;
    for (const char* p = text; *p; p++)
        out += (TCHAR)*p;
    return out;
}

class DeviceTableReader : public ::testing::Test {
protected:
    // The table is shared by the whole program, so it is emptied after each test, also after one
    // that an ASSERT cut short.
    void TearDown() override { ResetDeviceTable(); }
};

TEST_F(DeviceTableReader, the_slot_of_a_device_is_twice_its_type_plus_its_unit_less_one)
{
    // For example, unit 2 of type 3 gives 2 * 3 + 2 - 1 = 7. Units need a check of their own: unit
    // 0 of type 1 would come to 1 and unit 3 of type 3 to 8, both inside the table but belonging
    // to other devices. Unit 1 of type 8 would be 16, one past the last slot.
    struct { uint16_t unit, type; int slot; } cases[] = {
        { 1, 1, 2 }, { 2, 1, 3 }, { 1, 2, 4 }, { 2, 3, 7 }, { 2, 4, 9 },
        { 1, 0, 0 }, { 2, 7, 15 },
        { 0, 1, -1 }, { 3, 3, -1 }, { 0xFFFF, 2, -1 }, { 1, 8, -1 }, { 2, 0xFFFF, -1 },
    };
    for (auto& c : cases)
        EXPECT_EQ(DeviceTableIndex(c.unit, c.type), c.slot) << c.unit << "," << c.type;
}

TEST_F(DeviceTableReader, without_the_key_nothing_is_read_and_no_device_is_known)
{
    EXPECT_EQ(ReadDeviceTable(), 0);
    EXPECT_EQ(ReloadDeviceTable(), 0);
    // The ranges go one step beyond the valid units and types, so both empty slots and pairs
    // without a slot must give null.
    for (uint16_t type = 0; type <= 8; type++)
        for (uint16_t unit = 0; unit <= 3; unit++)
            EXPECT_EQ(GetDevicePath(unit, type), nullptr) << unit << "," << type;
    HKEY key;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TABLE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS)
        << "a reader created the key";
}

TEST_F(DeviceTableReader, each_value_fills_its_slot_as_laid_out_or_leaves_it_empty)
{
    HKEY key = CreateTableKey();
    // slot 2: whole value with identity
    SetData(key, 2, MakeSlot({ 1, 1, 3, 0x10 }));
    SetPath(key, 2, L"7&1a2b3c&0&0000");
    // slot 3: 1000 bytes, identity stored without its terminator
    SetData(key, 3, MakeSlot({ 2, 1, 0xFFFF, 0x20 }, 1000));
    SetPath(key, 3, L"unterminated-identity", false);
    // slot 4: 1325 bytes: too long
    SetData(key, 4, MakeSlot({ 1, 2, 0, 0x30 }, 1325));
    SetPath(key, 4, L"too-long");
    // slot 5: data of type REG_SZ
    std::wstring text = L"not binary";
    SetValue(key, L"Device 5 Data", REG_SZ, text.c_str(), (text.size() + 1) * 2);
    SetPath(key, 5, L"wrong-type");
    // slot 6: data without path
    SetData(key, 6, MakeSlot({ 1, 3, 0xFFFE, 0x40 }));
    // slot 7: path of another type
    SetData(key, 7, MakeSlot({ 2, 3, 1, 0x50 }));
    SetPath(key, 7, L"expand", true, REG_EXPAND_SZ);
    // slot 8: run-time fields set in the registry are not taken over
    std::vector<uint8_t> runtime = MakeSlot({ 1, 4, 2, 0x60 });
    // Filled with 0xFF so that a value taken over from the registry would show, above all in the
    // pointer fields.
    for (size_t i = 8; i < 24; i++)
        runtime[i] = 0xFF;
    SetData(key, 8, runtime);
    SetPath(key, 8, L"runtime");
    // slot 9: an empty binary value
    SetData(key, 9, {});
    // slot 16 is outside the table and never read
    SetData(key, 16, MakeSlot({ 1, 1, 0, 0 }));
    RegCloseKey(key);

    // A stale count, to show that a reload sets it back to 0 along with the slots.
    InterlockedExchange(&ConnectedDeviceCount, 5);
    ASSERT_EQ(ReloadDeviceTable(), 1);
    EXPECT_EQ(ConnectedDeviceCount, 0);

    std::vector<uint8_t> whole = MakeSlot({ 1, 1, 3, 0x10 });
    const DeviceSlot& s2 = DeviceTable[2];
    EXPECT_EQ(s2.nDeviceNumber, 1);
    EXPECT_EQ(s2.nType, 1);
    EXPECT_EQ(s2.selection, 3u);
    EXPECT_EQ(memcmp(&s2.record, whole.data() + 24, 1300), 0);
    ASSERT_NE(GetDevicePath(1, 1), nullptr);
    EXPECT_EQ(std::basic_string<TCHAR>(GetDevicePath(1, 1)), T("7&1a2b3c&0&0000"));

    // Built at full size, but only offsets 24 to 999 are compared, the part that was really
    // stored.
    std::vector<uint8_t> short1000 = MakeSlot({ 2, 1, 0xFFFF, 0x20 });
    const uint8_t* p3 = (const uint8_t*)&DeviceTable[3];
    EXPECT_EQ(DeviceTable[3].nDeviceNumber, 2);
    EXPECT_EQ(DeviceTable[3].selection, 0xFFFFu);
    EXPECT_EQ(memcmp(p3 + 24, short1000.data() + 24, 1000 - 24), 0);
    // What a short value does not cover must read as zero.
    for (size_t i = 1000; i < 1324; i++)
        ASSERT_EQ(p3[i], 0) << "byte " << i << " of a 1000-byte value";
    ASSERT_NE(GetDevicePath(2, 1), nullptr);
    EXPECT_EQ(std::basic_string<TCHAR>(GetDevicePath(2, 1)), T("unterminated-identity"));

    // memset also clears any padding, which the memcmp calls below compare too.
    DeviceSlot empty;
    memset(&empty, 0, sizeof empty);
    // Slots 4 and 5 had good paths. Comparing the whole slot, identity pointer included, shows
    // that a path is not kept when its data is refused.
    EXPECT_EQ(memcmp(&DeviceTable[4], &empty, sizeof empty), 0) << "1325 bytes";
    EXPECT_EQ(memcmp(&DeviceTable[5], &empty, sizeof empty), 0) << "REG_SZ data";

    // Missing or wrongly typed paths cost slots 6 and 7 only their identity; the data stays.
    EXPECT_EQ(DeviceTable[6].nType, 3);
    EXPECT_EQ(DeviceTable[6].nDeviceNumber, 1);
    EXPECT_EQ(DeviceTable[6].selection, 0xFFFEu);
    EXPECT_EQ(GetDevicePath(1, 3), nullptr) << "data without a path";
    EXPECT_EQ(DeviceTable[7].nType, 3);
    EXPECT_EQ(GetDevicePath(2, 3), nullptr) << "a path that is not REG_SZ";

    EXPECT_EQ(DeviceTable[8].connected, 0u);
    EXPECT_EQ(DeviceTable[8].ringMap, nullptr);
    EXPECT_EQ(DeviceTable[8].copyValid, 0u);
    ASSERT_NE(DeviceTable[8].identity, nullptr);
    EXPECT_EQ(std::basic_string<TCHAR>(DeviceTable[8].identity), T("runtime"));

    EXPECT_EQ(memcmp(&DeviceTable[9], &empty, sizeof empty), 0) << "an empty value";
    for (int i : { 0, 1, 10, 11, 12, 13, 14, 15 })
        EXPECT_EQ(memcmp(&DeviceTable[i], &empty, sizeof empty), 0) << "slot " << i;
}

// Busy blocks of the process heap: a reader that leaks its texts grows it.
size_t BusyHeapBlocks()
{
    // Counts blocks of any owner, so two counts can be compared only while the test's own
    // allocations stay the same.
    HANDLE heap = GetProcessHeap();
    // A zeroed entry makes HeapWalk start at the first block. The lock keeps other threads from
    // changing the heap during the walk.
    PROCESS_HEAP_ENTRY entry = {};
    size_t busy = 0;
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            busy++;
    HeapUnlock(heap);
    return busy;
}

TEST_F(DeviceTableReader, reloading_keeps_one_copy_of_each_identity_text)
{
    HKEY key = CreateTableKey();
    for (int slot = 2; slot <= 9; slot++) {
        // The inverse of the slot rule: slot 7 is odd, so unit 2, and 7 / 2 gives type 3.
        SetData(key, slot, MakeSlot({ (uint16_t)(slot % 2 ? 2 : 1), (uint16_t)(slot / 2), 0xFFFF, 1 }));
        SetPath(key, slot, L"identity-" + std::to_wstring(slot));
    }
    RegCloseKey(key);

    ASSERT_EQ(ReloadDeviceTable(), 1);
    // A second reload before the baseline, so that one-time allocations are not taken for a leak.
    ASSERT_EQ(ReloadDeviceTable(), 1);
    size_t settled = BusyHeapBlocks();
    // Eight texts leaked in each of 20 rounds would raise the count by 160.
    for (int round = 0; round < 20; round++)
        ASSERT_EQ(ReloadDeviceTable(), 1);
    EXPECT_EQ(BusyHeapBlocks(), settled) << "the earlier copies' texts were not released";
    for (int slot = 2; slot <= 9; slot++) {
        LPCTSTR path = GetDevicePath((uint16_t)(slot % 2 ? 2 : 1), (uint16_t)(slot / 2));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::basic_string<TCHAR>(path), T(("identity-" + std::to_string(slot)).c_str()));
    }
    // The same when slots hold ring maps as the engine's copy does.
    for (int slot = 2; slot <= 9; slot++)
        DeviceTable[slot].ringMap = (int8_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 17);
    // The baseline was taken before the eight ring maps existed, so an equal count means the
    // reload released them as well as the texts.
    ASSERT_EQ(ReloadDeviceTable(), 1);
    EXPECT_EQ(BusyHeapBlocks(), settled);
}

TEST_F(DeviceTableReader, a_reset_empties_every_slot_and_the_count)
{
    HKEY key = CreateTableKey();
    SetData(key, 4, MakeSlot({ 1, 2, 0, 9 }));
    SetPath(key, 4, L"reset-me");
    RegCloseKey(key);
    ASSERT_EQ(ReloadDeviceTable(), 1);
    ASSERT_NE(GetDevicePath(1, 2), nullptr);
    // Taken while the identity text is still allocated; the reset must bring the count below it.
    size_t filled = BusyHeapBlocks();
    InterlockedExchange(&ConnectedDeviceCount, 2);
    ResetDeviceTable();
    EXPECT_EQ(ConnectedDeviceCount, 0);
    EXPECT_EQ(GetDevicePath(1, 2), nullptr);
    EXPECT_EQ(DeviceTable[4].nType, 0);
    EXPECT_LT(BusyHeapBlocks(), filled);
    ResetDeviceTable();   // twice is harmless
}

TEST_F(DeviceTableReader, reading_without_a_reload_replaces_slots_it_reads_and_keeps_others)
{
    HKEY key = CreateTableKey();
    SetData(key, 2, MakeSlot({ 1, 1, 0, 1 }));
    SetPath(key, 2, L"first");
    RegCloseKey(key);
    ASSERT_EQ(ReloadDeviceTable(), 1);
    // Written straight into the table, so it can survive only if the read leaves slots without
    // registry values alone.
    DeviceTable[5].nType = 2;   // a slot the registry does not hold
    DeviceTable[5].nDeviceNumber = 2;

    key = CreateTableKey();
    // Only the path is replaced; the data value written earlier is still in the key.
    SetPath(key, 2, L"second");
    RegCloseKey(key);
    ASSERT_EQ(ReadDeviceTable(), 1);
    EXPECT_EQ(std::basic_string<TCHAR>(GetDevicePath(1, 1)), T("second"));
    EXPECT_EQ(DeviceTable[5].nType, 2);
}

TEST_F(DeviceTableReader, value_names_are_written_in_decimal)
{
    // The buffer must hold the longest name, which has a two-digit slot: "Device 15 Path" takes 14
    // characters and the null.
    TCHAR name[DEVICE_VALUE_NAME_CHARS];
    FormatDeviceDataValueName(name, 7);
    EXPECT_EQ(std::basic_string<TCHAR>(name), T("Device 7 Data"));
    FormatDevicePathValueName(name, 15);
    EXPECT_EQ(std::basic_string<TCHAR>(name), T("Device 15 Path"));
}

}  // namespace
