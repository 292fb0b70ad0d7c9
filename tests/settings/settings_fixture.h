// Settings files for tests, built from readable rows byte by byte at the
// offsets of the formats (current and older), so that a fixture never shares
// the structures of the code it checks.
#ifndef KESTRIN_TEST_SETTINGS_FIXTURE_H
#define KESTRIN_TEST_SETTINGS_FIXTURE_H

#include <windows.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "kestrin_types.h"
#include "prefs.h"
#include "textutil.h"

#include "../macros/macro_fixture.h"

namespace settingsfixture {

using macrofixture::Bytes;
using macrofixture::Get32;
using macrofixture::Put16;
using macrofixture::Put32;
using macrofixture::PutText;

enum { RECORD_SIZE = 11988, HEADER_SIZE = 16, LEGACY_SIZE = 6512 };

struct ControlRow {
    int code;
    uint16_t action;
    uint16_t modifiers;
    uint8_t key;
    uint8_t count;
    uint16_t interval;
    uint32_t exclusive;
    const wchar_t* macroFile;
    const wchar_t* label;
};

struct RecordRow {
    const wchar_t* name;
    const wchar_t* program;
    uint16_t nType;
    uint16_t units;
    std::vector<ControlRow> controls;
};

inline Bytes HeaderBytes(const char* magic = "sQLV", uint16_t major = 2, uint16_t minor = 1)
{
    Bytes b(HEADER_SIZE, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t)magic[i];
    Put16(b, 4, major);
    Put16(b, 6, minor);
    return b;
}

// A record with ChecksumState 0 and checksum 0 (see Stamp).
inline Bytes RecordBytes(const RecordRow& row)
{
    Bytes b(RECORD_SIZE, 0);
    PutText(b, 4, row.name, 32);
    PutText(b, 68, row.program, 32);
    Put16(b, 458, row.nType);
    Put16(b, 460, row.units);
    for (const ControlRow& c : row.controls) {
        size_t at = 468 + 144 * (size_t)c.code;
        Put16(b, at, c.action);
        Put16(b, at + 2, c.modifiers);
        b[at + 4] = c.key;
        b[at + 5] = c.count;
        Put16(b, at + 6, c.interval);
        Put32(b, at + 8, c.exclusive);
        PutText(b, at + 16, c.macroFile, 32);
        PutText(b, at + 80, c.label, 32);
    }
    return b;
}

// The CRC-32 of the record with CHECKSUM_PLACEHOLDER in its checksum field.
inline uint32_t RecordChecksum(Bytes record)
{
    Put32(record, 464, CHECKSUM_PLACEHOLDER);
    uint32_t crc = 0;
    return Crc32Update(record.data(), record.size(), &crc, nullptr);
}

// The factory stamp: state 1 first, then the checksum.
inline Bytes Stamp(Bytes record)
{
    record[457] = 1;
    Put32(record, 464, RecordChecksum(record));
    return record;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Older format.
struct LegacyControlRow {
    int code;
    uint16_t action;
    uint16_t modifiers;
    uint8_t key;
    uint8_t count;
    uint16_t interval;
    uint32_t exclusive;
    uint32_t ignored12;
    const char* macroBytes;      // copied raw
    size_t macroLength;          // at most 32
    const char* label;
};

inline void PutNarrow(Bytes& b, size_t at, const char* text, size_t bytes)
{
    for (size_t i = 0; text && i < bytes && text[i]; ++i)
        b[at + i] = (uint8_t)text[i];
}

inline Bytes LegacyRecordBytes(const char* name, const char* program,
                               const std::vector<LegacyControlRow>& controls)
{
    Bytes b(LEGACY_SIZE, 0);
    Put32(b, 0, 0xA5A5A5A5);                 // ignored fields carry noise
    PutNarrow(b, 4, name, 32);
    PutNarrow(b, 36, program, 32);
    for (int i = 68; i < 76; ++i)
        b[i] = 0x5A;
    for (int i = 80; i < 112; ++i)
        b[i] = 0x3C;
    for (const LegacyControlRow& c : controls) {
        size_t at = 112 + 80 * (size_t)c.code;
        Put16(b, at, c.action);
        Put16(b, at + 2, c.modifiers);
        b[at + 4] = c.key;
        b[at + 5] = c.count;
        Put16(b, at + 6, c.interval);
        Put32(b, at + 8, c.exclusive);
        Put32(b, at + 12, c.ignored12);
        for (size_t i = 0; c.macroBytes && i < c.macroLength && i < 32; ++i)
            b[at + 16 + i] = (uint8_t)c.macroBytes[i];
        PutNarrow(b, at + 48, c.label, 32);
    }
    return b;
}

inline Bytes StampLegacy(Bytes legacy)
{
    Put32(legacy, 76, CHECKSUM_PLACEHOLDER);
    uint32_t crc = 0;
    Put32(legacy, 76, Crc32Update(legacy.data(), legacy.size(), &crc, nullptr));
    return legacy;
}

// Owns the process's record list for the length of a test.
struct ListGuard {
    ~ListGuard() { FreeAppRecordList(); }
};

} // namespace settingsfixture

#endif
