// Macro files for tests, built from readable rows byte by byte at the offsets
// the format gives, so that a fixture never shares the structures of the code
// it checks.
#ifndef KESTRIN_TEST_MACRO_FIXTURE_H
#define KESTRIN_TEST_MACRO_FIXTURE_H

#include <windows.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace macrofixture {

typedef std::vector<uint8_t> Bytes;

// Stores the low byte first: 0x1234 becomes 34 12. The Put functions never grow the buffer, so the
// caller must have sized it to hold every byte written.
inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

inline uint32_t Get32(const Bytes& b, size_t at)
{
    // The top byte is widened to unsigned before the shift, because shifting a value of 0x80 or
    // more by 24 as an int would run into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// Copies at most chars characters and writes no terminator; the zeros already in the buffer serve
// as one. A null text writes nothing.
inline void PutText(Bytes& b, size_t at, const wchar_t* text, size_t chars)
{
    for (size_t i = 0; text && i < chars && text[i]; ++i)
        Put16(b, at + 2 * i, (uint16_t)text[i]);
}

// One step.  A text is stored with its terminator unless `unterminated`.
struct StepRow {
    uint16_t type;
    uint16_t modifiers;
    uint8_t  key;
    uint32_t delay;
    uint32_t groupFlags;
    const wchar_t* text;
    int64_t  sizeField;      // -1: the step's true size
    bool     unterminated;
};

struct HeaderRow {
    const char* magic;
    uint32_t version;
    uint32_t checksum;
    uint8_t  status;
    uint8_t  severalGroups;
    const wchar_t* name;
    const wchar_t* description;
    int64_t  stepCountField; // -1: the number of steps given
};

inline HeaderRow PlainHeader(const wchar_t* name = L"Test macro")
{
    // The -1 makes HeaderBytes fill in the true number of steps. Tests that need a damaged header
    // change single fields of the returned row.
    return HeaderRow{ "mQLV", 1, 0, 3, 0, name, L"", -1 };
}

inline StepRow Keystroke(uint16_t modifiers, uint8_t key, uint32_t flags = 0)
{
    return StepRow{ 7, modifiers, key, 0, flags, nullptr, -1, false };
}

inline StepRow Delay(uint32_t ms, uint32_t flags = 0)
{
    return StepRow{ 5, 0, 0, ms, flags, nullptr, -1, false };
}

inline StepRow Text(const wchar_t* text, uint32_t flags = 0)
{
    return StepRow{ 6, 0, 0, 0, flags, text, -1, false };
}

inline Bytes HeaderBytes(const HeaderRow& h, size_t steps)
{
    // Starts zeroed, so bytes that no field covers stay 0. The name's 32 characters fill 36 to 99,
    // right up to the description at 100, so a name of full length has no zero after it.
    Bytes b(620, 0);
    // Reads four characters, so magic must have at least that many.
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t)h.magic[i];
    Put32(b, 4, h.version);
    Put32(b, 8, h.checksum);
    // A value of 0 or more is stored as given, so a file with two steps can claim nine.
    Put32(b, 12, h.stepCountField < 0 ? (uint32_t)steps : (uint32_t)h.stepCountField);
    b[16] = h.status;
    b[17] = h.severalGroups;
    PutText(b, 36, h.name, 32);
    PutText(b, 100, h.description, 256);
    return b;
}

inline Bytes StepBytes(const StepRow& s)
{
    size_t dataLength = 0;
    if (s.text)
        dataLength = 2 * (wcslen(s.text) + (s.unterminated ? 0 : 1));
    Bytes b(40 + dataLength, 0);
    // An explicit sizeField changes only the stored number, not the bytes produced, which lets a
    // test make the two disagree. Otherwise a step without text stores 40.
    uint32_t size = s.sizeField < 0 ? (uint32_t)b.size() : (uint32_t)s.sizeField;
    Put32(b, 0, size);
    Put16(b, 4, s.type);
    Put16(b, 6, s.modifiers);
    b[8] = s.key;
    Put32(b, 12, s.delay);
    Put32(b, 24, s.groupFlags);
    if (s.text)
        PutText(b, 36, s.text, wcslen(s.text));
    return b;
}

// Steps follow the header back to back without padding: a keystroke and a delay give 620 + 40 + 40
// = 700 bytes.
inline Bytes MacroFileBytes(const HeaderRow& h, const std::vector<StepRow>& steps)
{
    Bytes b = HeaderBytes(h, steps.size());
    for (const StepRow& s : steps) {
        Bytes sb = StepBytes(s);
        b.insert(b.end(), sb.begin(), sb.end());
    }
    return b;
}

inline bool WriteBytes(const std::wstring& path, const Bytes& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // An empty array skips the write and still leaves an empty file. Any existing file is
    // replaced, and a partial write counts as failure.
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

inline Bytes ReadBytes(const std::wstring& path)
{
    Bytes bytes;
    // The sharing flags let the file be read while another handle has it open for writing.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, nullptr);
    bytes.resize(size);
    DWORD got = 0;
    // A failed or short read gives an empty result, as does a missing file or an empty one;
    // FileExists tells a missing file from the others.
    if (size && (!ReadFile(f, bytes.data(), size, &got, nullptr) || got != size))
        bytes.clear();
    CloseHandle(f);
    return bytes;
}

inline bool FileExists(const std::wstring& path)
{
    // Also true for a directory.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace macrofixture

#endif
