// ReadDeviceTable over registry values of any type and size.  An input is a
// list of values, each [slot u8][0 data | 1 path u8][type u32][length u16]
// [bytes], written into the table key of the test's own prefix (the key made
// anew for every input) before the table is read back.
#include "devicetable_reader.h"

#include <string.h>

#include "devicetable.h"
#include "guard_heap.h"

namespace fuzz {
namespace {

const wchar_t* const TableKey = L"Software\\Velmora Design\\Device Table";

struct Value {
    int    slot;
    int    isPath;
    DWORD  type;
    Bytes  data;
};

void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = (uint8_t)v; b[at + 1] = (uint8_t)(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// A slot's registry bytes from its fields: unit, type, selection, and a
// working copy with a few controls.
Bytes SlotBytes(uint16_t unit, uint16_t type, uint32_t selection)
{
    Bytes b(DEVICE_SLOT_SIZE, 0);
    Put16(b, 0, unit);
    Put16(b, 2, type);
    Put32(b, 4, selection);
    Put16(b, 24 + 10, type);                         // the copy's nType
    for (int c = 60; c < 66; ++c) {
        size_t at = 24 + 20 + 16 * (size_t)c;
        Put16(b, at, 1);                             // a key
        b[at + 4] = (uint8_t)('A' + c - 60);
        b[at + 5] = 0xFF;
    }
    return b;
}

Bytes PathBytes(const wchar_t* text, bool terminated = true)
{
    Bytes b;
    for (const wchar_t* p = text; *p; ++p) {
        b.push_back((uint8_t)*p);
        b.push_back((uint8_t)(*p >> 8));
    }
    if (terminated) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

void AddValue(Seed& seed, int slot, int isPath, DWORD type, const Bytes& data)
{
    seed.fields.push_back(seed.bytes.size());          // slot
    seed.fields.push_back(seed.bytes.size() + 2);      // type
    seed.fields.push_back(seed.bytes.size() + 6);      // length
    seed.bytes.push_back((uint8_t)slot);
    seed.bytes.push_back((uint8_t)isPath);
    size_t at = seed.bytes.size();
    seed.bytes.resize(at + 6);
    Put32(seed.bytes, at, type);
    Put16(seed.bytes, at + 4, (uint32_t)data.size());
    if (!isPath)
        for (size_t f : { 0, 2, 4, 24 + 10, 24 + 12, 24 + 16 })
            seed.fields.push_back(seed.bytes.size() + f);
    seed.bytes.insert(seed.bytes.end(), data.begin(), data.end());
}

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds(3);
    AddValue(seeds[0], 2, 0, REG_BINARY, SlotBytes(1, 1, 0));
    AddValue(seeds[0], 2, 1, REG_SZ, PathBytes(L"sprint-one"));
    AddValue(seeds[0], 4, 0, REG_BINARY, SlotBytes(1, 2, 3));
    AddValue(seeds[0], 4, 1, REG_SZ, PathBytes(L"7&2f1c&0&0000"));
    AddValue(seeds[0], 5, 0, REG_BINARY, SlotBytes(2, 2, PREF_NONE));
    AddValue(seeds[0], 5, 1, REG_SZ, PathBytes(L"7&2f1c&0&0001"));
    // A path stored without its terminator, a short slot, a slot of type 3.
    AddValue(seeds[1], 6, 0, REG_BINARY, SlotBytes(1, 3, PREF_SDK));
    AddValue(seeds[1], 6, 1, REG_SZ, PathBytes(L"no-terminator", false));
    Bytes shortSlot = SlotBytes(2, 1, 1);
    shortSlot.resize(24);
    AddValue(seeds[1], 3, 0, REG_BINARY, shortSlot);
    AddValue(seeds[1], 3, 1, REG_SZ, PathBytes(L""));
    // Every slot, longest paths.
    for (int slot = 0; slot < DEVICE_TABLE_SLOTS; ++slot) {
        AddValue(seeds[2], slot, 0, REG_BINARY, SlotBytes((uint16_t)(slot % 2 + 1), (uint16_t)(slot / 2), slot));
        AddValue(seeds[2], slot, 1, REG_SZ,
                 PathBytes(L"a-long-identity-of-a-device-interface-0123456789abcdefghijklmnopqrstuvwxyz"));
    }
    return seeds;
}

std::vector<Value> ParseValues(const Bytes& input)
{
    std::vector<Value> values;
    size_t at = 0;
    while (at + 8 <= input.size()) {
        Value v;
        v.slot = input[at];
        v.isPath = input[at + 1] & 1;
        v.type = input[at + 2] | input[at + 3] << 8 | input[at + 4] << 16 | (DWORD)input[at + 5] << 24;
        size_t length = input[at + 6] | input[at + 7] << 8;
        at += 8;
        if (length > input.size() - at)
            length = input.size() - at;
        v.data.assign(input.begin() + at, input.begin() + at + length);
        at += length;
        values.push_back(v);
    }
    return values;
}

// Heap blocks held with an empty table: every identity held adds one.
long EmptyTableBlocks;

void SetUp()
{
    ResetDeviceTable();
    EmptyTableBlocks = GuardHeapLiveBlocks();
}

// The identity a REG_SZ value's bytes stand for, as the wide build reads it:
// the text up to its first terminator, an odd last byte taken as a character.
std::wstring ExpectedIdentity(const Bytes& data)
{
    std::wstring text;
    for (size_t i = 0; i < data.size(); i += 2) {
        wchar_t ch = (wchar_t)(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0));
        if (!ch)
            break;
        text += ch;
    }
    return text;
}

int Feed(const Bytes& input, std::string* broken)
{
    std::vector<Value> values = ParseValues(input);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, TableKey);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TableKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        Broke(broken, "the test cannot make the table key");
        return INPUT_REJECTED;
    }
    // The last value of a name is the one the registry keeps.
    const Value* data[256] = {};
    const Value* path[256] = {};
    for (const Value& v : values) {
        wchar_t name[40];
        _snwprintf(name, 40, v.isPath ? L"Device %d Path" : L"Device %d Data", v.slot);
        name[39] = 0;
        if (RegSetValueExW(key, name, 0, v.type, v.data.data(), (DWORD)v.data.size()) == ERROR_SUCCESS)
            (v.isPath ? path : data)[v.slot] = &v;
    }
    RegCloseKey(key);

    int read = ReloadDeviceTable();
    if (read != 1)
        Broke(broken, "ReadDeviceTable gave %d with the key present", read);

    int taken = 0;
    for (int slot = 0; slot < DEVICE_TABLE_SLOTS; ++slot) {
        const DeviceSlot* s = &DeviceTable[slot];
        const Value* d = data[slot];
        Bytes expected(DEVICE_SLOT_SIZE, 0);
        bool accepted = d && d->type == REG_BINARY && d->data.size() <= DEVICE_SLOT_SIZE;
        if (accepted) {
            ++taken;
            memcpy(expected.data(), d->data.data(), d->data.size());
            memset(expected.data() + 8, 0, 16);
        }
        // The run-time fields: never from the registry.
        if (s->connected || s->ringMap || s->copyValid)
            Broke(broken, "slot %d: run-time fields taken from the registry", slot);
        if (memcmp(s, expected.data(), 8) != 0
            || memcmp((const BYTE*)s + 24, expected.data() + 24, DEVICE_SLOT_SIZE - 24) != 0)
            Broke(broken, "slot %d: not the value's bytes", slot);

        const Value* p = path[slot];
        bool identity = accepted && p && p->type == REG_SZ;
        if (!identity) {
            if (s->identity)
                Broke(broken, "slot %d: an identity without a text value to read", slot);
            continue;
        }
        if (!s->identity) {
            Broke(broken, "slot %d: the identity value was not read", slot);
            continue;
        }
        ++taken;
#ifdef UNICODE
        if (ExpectedIdentity(p->data) != s->identity)
            Broke(broken, "slot %d: the identity is not the stored text", slot);
#else
        // The narrow build gets the text in the ANSI code page: never longer
        // than the stored characters.
        if (strlen(s->identity) > ExpectedIdentity(p->data).size() * 2)
            Broke(broken, "slot %d: the identity is longer than the stored text", slot);
#endif
    }
    long held = 0;
    for (int slot = 0; slot < DEVICE_TABLE_SLOTS; ++slot)
        held += DeviceTable[slot].identity != nullptr;
    // The reload freed the previous input's identities.
    long blocks = GuardHeapLiveBlocks() - EmptyTableBlocks;
    if (blocks != held)
        Broke(broken, "%ld heap blocks held for %ld identities", blocks, held);
    return taken ? INPUT_ACCEPTED : INPUT_REJECTED;
}

}  // namespace

Reader DeviceTableReader()
{
#ifdef UNICODE
    return Reader{ "devicetable-wide", SetUp, Seeds, Feed };
#else
    return Reader{ "devicetable", SetUp, Seeds, Feed };
#endif
}

}  // namespace fuzz
