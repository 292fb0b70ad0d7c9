// Preference files for tests, built from readable tables: a record is a list
// of fields by name, a file a header plus records plus optional extra bytes.
#ifndef KESTRIN_TESTS_PREFS_FIXTURE_H
#define KESTRIN_TESTS_PREFS_FIXTURE_H

#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "prefs.h"

namespace prefs_fixture {

struct ControlSpec {
    int            code;
    uint16_t       action;
    uint16_t       modifiers;
    uint8_t        key;
    uint8_t        count;
    uint16_t       interval;
    uint32_t       exclusive;
    const wchar_t* macroFile;   // may be null
    const wchar_t* label;       // may be null
};

struct RecordSpec {
    const wchar_t* name;
    const wchar_t* program;
    uint16_t       nType;
    uint16_t       unitSelector;
    std::vector<ControlSpec> controls;
    uint8_t        optionFlags = 0;
    uint8_t        checksumState = 0;
    uint32_t       checksum = 0;
    uint32_t       reserved0 = 0;
    uint32_t       reserved452 = 0;
    uint16_t       runtimeMark = 0;
};

inline void PutText(WCHAR* field, const wchar_t* text)
{
    memset(field, 0, RECORD_TEXT_CHARS * sizeof(WCHAR));
    if (!text)
        return;
    for (int i = 0; i < RECORD_TEXT_CHARS - 1 && text[i]; i++)
        field[i] = (WCHAR)text[i];
}

// All 32 characters used, no terminator: what a careless writer leaves.
inline void PutUnterminated(WCHAR* field, wchar_t fill)
{
    for (int i = 0; i < RECORD_TEXT_CHARS; i++)
        field[i] = (WCHAR)(fill + (i % 26));
}

inline AppRecord MakeRecord(const RecordSpec& spec)
{
    AppRecord r;
    memset(&r, 0, sizeof r);
    r.reserved0 = spec.reserved0;
    PutText(r.name, spec.name);
    PutText(r.program, spec.program);
    r.reserved452 = spec.reserved452;
    r.optionFlags = spec.optionFlags;
    r.ChecksumState = spec.checksumState;
    r.nType = spec.nType;
    r.UnitSelector = spec.unitSelector;
    r.runtimeMark = spec.runtimeMark;
    r.checksum = spec.checksum;
    for (const ControlSpec& c : spec.controls) {
        ControlRecord& cr = r.controls[c.code];
        cr.ActionType = c.action;
        cr.modifiers = c.modifiers;
        cr.key = c.key;
        cr.repeatCount = c.count;
        cr.repeatInterval = c.interval;
        cr.exclusive = c.exclusive;
        PutText(cr.macroFile, c.macroFile);
        PutText(cr.label, c.label);
    }
    return r;
}

// CRC-32 worked bit by bit, independent of the product's table, over the
// record with the placeholder standing in its checksum field.
inline uint32_t ReferenceChecksum(const AppRecord& record)
{
    AppRecord copy = record;
    copy.checksum = CHECKSUM_PLACEHOLDER;
    const uint8_t* p = (const uint8_t*)&copy;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < sizeof copy; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The factory's stamp, worked out independently: state 1, then the checksum.
inline AppRecord Stamped(AppRecord record)
{
    record.ChecksumState = CHECKSUM_STAMPED;
    record.checksum = ReferenceChecksum(record);
    return record;
}

inline std::vector<uint8_t> HeaderBytes()
{
    PrefsFileHeader h;
    memcpy(h.magic, "sQLV", 4);
    h.majorVersion = 2;
    h.minorVersion = 1;
    h.reserved1 = 0;
    h.reserved2 = 0;
    std::vector<uint8_t> bytes(sizeof h);
    memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

inline std::vector<uint8_t> FileBytes(const std::vector<AppRecord>& records,
                                      size_t extraBytes = 0, uint8_t extraFill = 0x5A)
{
    std::vector<uint8_t> bytes = HeaderBytes();
    for (const AppRecord& r : records) {
        const uint8_t* p = (const uint8_t*)&r;
        bytes.insert(bytes.end(), p, p + sizeof r);
    }
    bytes.insert(bytes.end(), extraBytes, extraFill);
    return bytes;
}

// A small but varied set of records: a default record, two programs, every
// kind of action, labels, macro names, the reserved fields carried along.
inline std::vector<RecordSpec> SampleRecords()
{
    return {
        { L"", L"*", 2, 0,
          { { 60, ACTION_KEY, MODIFIER_CTRL, 'C', 0xFF, 0, 0, nullptr, L"Copy" },
            { 61, ACTION_KEY, MODIFIER_SHIFT | MODIFIER_ALT, VK_F5, 3, 0, 1, nullptr, L"F5 x3" },
            { 62, ACTION_MODIFIERS, MODIFIER_SHIFT, 0, 0xFF, 0, 0, nullptr, L"Shift" },
            { 0, ACTION_WHEEL, 0, 1, 0xFF, 0, 0, nullptr, nullptr },
            { 1, ACTION_WHEEL, 0, 0, 0xFF, 0, 0, nullptr, nullptr },
            { 13, ACTION_USE_INNER_POSITION, 0, 0, 0xFF, 0, 0, nullptr, nullptr } },
          0, CHECKSUM_NONE, 0, 0x11111111, 0x22222222 },
        { L"Notepad", L"notepad.exe", 2, 1,
          { { 63, ACTION_MACRO, 0, 0, 0xFF, 1500, 0, L"Greeting", L"Hello" },
            { 64, ACTION_KEY_SYSTEM_REPEAT, 0, VK_DOWN, 0xFF, 0xFFFE, 0, nullptr, L"Down" },
            { 65, ACTION_MOUSE_BUTTON, 0, 4, 0xFF, 0, 0, nullptr, L"X2" },
            { 66, ACTION_CYCLE_PREFERENCE, 0, 0xFF, 0xFF, 0, 0, nullptr, L"Prev" },
            { 67, ACTION_KEY, 0, VK_RETURN, 0xFF, 0xFFFF, 0, nullptr, L"Hold" } },
          1, CHECKSUM_CHANGED, 0xDEADBEEF },
        { L"Sprint editor", L"editor.exe", 1, 16,
          { { 64, ACTION_KEY, MODIFIER_WINDOWS, 'E', 0xFF, 25, 0, nullptr, L"Repeat" } },
          0, CHECKSUM_NONE, 0 },
    };
}

inline std::vector<AppRecord> MakeRecords(const std::vector<RecordSpec>& specs)
{
    std::vector<AppRecord> out;
    for (const RecordSpec& s : specs)
        out.push_back(MakeRecord(s));
    return out;
}

// The one preference-file writer of the tests and the benchmark: the records,
// in order, saved as the preference file of this prefix (PrefsPath), where
// the engine and the helper look for it.  The process's record list is left
// empty.
inline bool WritePreferenceFile(const std::vector<AppRecord>& records)
{
    if (!BuildPrefsPath())
        return false;
    FreeAppRecordList();
    for (const AppRecord& record : records) {
        int index = AppendAppRecord();
        if (index < 0) {
            FreeAppRecordList();
            return false;
        }
        ProcessAppRecords.records[index] = record;
    }
    int saved = SavePrefsFile(PrefsPath);
    FreeAppRecordList();
    return saved == 1;
}

inline bool WritePreferenceFile(const std::vector<RecordSpec>& specs)
{
    return WritePreferenceFile(MakeRecords(specs));
}

// Files in the run's own temporary folder (each run has a fresh prefix).
inline std::wstring TempFile(const wchar_t* name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

inline bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

inline std::vector<uint8_t> ReadBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, nullptr);
    bytes.resize(size);
    DWORD got = 0;
    if (size)
        ReadFile(f, bytes.data(), size, &got, nullptr);
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

inline FILETIME LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Another program that keeps cutting a file short in the middle of its
// second record and writing it whole again, so that a reader that sized the
// file whole meets a short record.  Wine does not make byte-range locks stop
// reads, so this is the way to cut a file under a reader.
class FileCutter {
public:
    FileCutter(const std::wstring& path, const std::vector<uint8_t>& whole, size_t cutAt)
        : whole_(whole), cutAt_(cutAt)
    {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file_ != INVALID_HANDLE_VALUE)
            thread_ = std::thread([this] { Run(); });
    }
    ~FileCutter() { Stop(); }
    bool Started() const { return file_ != INVALID_HANDLE_VALUE; }
    // Stops cutting and leaves the file whole.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (file_ != INVALID_HANDLE_VALUE) {
            Restore();
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    void Restore()
    {
        LONG high = 0;
        SetFilePointer(file_, (LONG)cutAt_, &high, FILE_BEGIN);
        DWORD put = 0;
        WriteFile(file_, whole_.data() + cutAt_, (DWORD)(whole_.size() - cutAt_), &put, nullptr);
    }
    void Run()
    {
        while (!stop_) {
            LONG high = 0;
            SetFilePointer(file_, (LONG)cutAt_, &high, FILE_BEGIN);
            SetEndOfFile(file_);
            Restore();
        }
    }
    std::vector<uint8_t> whole_;
    size_t cutAt_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop_{ false };
    std::thread thread_;
};

// The build's own text form of a path, for the TCHAR interfaces.
#ifdef UNICODE
inline std::wstring Tpath(const std::wstring& path) { return path; }
#else
inline std::string Tpath(const std::wstring& path)
{
    char buf[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, buf, sizeof buf, nullptr, nullptr);
    return buf;
}
#endif

// A bad or odd preference file and what each reader makes of it.
struct FileCase {
    const char*          name;
    std::vector<uint8_t> bytes;
    int                  result;       // of both loaders
    int                  records;      // loaded records when the result is 1
};

inline std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Each case is meant to be loaded after a good two-record file, so that
// "the list is untouched" can be told from "the list is empty".
inline std::vector<FileCase> BadFileCases()
{
    std::vector<AppRecord> two = MakeRecords({ SampleRecords()[0], SampleRecords()[1] });
    std::vector<uint8_t> header = HeaderBytes();

    AppRecord noTerminators = MakeRecord(SampleRecords()[1]);
    PutUnterminated(noTerminators.name, L'A');
    PutUnterminated(noTerminators.program, L'a');
    PutUnterminated(noTerminators.controls[63].macroFile, L'M');
    PutUnterminated(noTerminators.controls[63].label, L'L');

    AppRecord outOfRange = MakeRecord({ L"Odd", L"odd.exe", 9, 77,
        { { 60, 99, 0xFFFF, 0xFF, 0, 0x1234, 0xFFFFFFFF, nullptr, nullptr },
          { 61, 0xFFFF, 0, 0, 200, 0, 0, nullptr, nullptr },
          { 62, 2, 0, 0, 0xFF, 0, 0, nullptr, nullptr },
          { 79, ACTION_RESERVED, 0, 0, 0xFF, 0, 0, nullptr, nullptr } },
        0xFE, 0xFF, 0x12345678, 0, 0, 0xFFFF });

    std::vector<uint8_t> shorter(header.begin(), header.begin() + 15);
    return {
        { "empty file",                  {},                                0xFF, 0 },
        { "one byte",                    { 's' },                           0xFF, 0 },
        { "fifteen bytes",               shorter,                           0xFF, 0 },
        { "wrong magic",                 Patched(FileBytes(two), 0, 'S'),   0, 0 },
        { "magic of another byte order", Patched(Patched(FileBytes(two), 0, 'V'), 3, 's'), 0, 0 },
        { "major version 3",             Patched(FileBytes(two), 4, 3),     0, 0 },
        { "major version 1",             Patched(FileBytes(two), 4, 1),     0, 0 },
        { "minor version 0",             Patched(FileBytes(two), 6, 0),     0, 0 },
        { "minor version 2",             Patched(FileBytes(two), 6, 2),     0, 0 },
        { "first reserved field set",    Patched(FileBytes(two), 9, 1),     0, 0 },
        { "second reserved field set",   Patched(FileBytes(two), 15, 0x80), 0, 0 },
        { "header only",                 header,                            1, 0 },
        { "header and a partial record", FileBytes({}, APP_RECORD_SIZE - 1), 1, 0 },
        { "two records and 100 bytes",   FileBytes(two, 100),               1, 2 },
        { "two records and 11987 bytes", FileBytes(two, APP_RECORD_SIZE - 1), 1, 2 },
        { "texts without terminators",   FileBytes({ noTerminators }),      1, 1 },
        { "codes out of range",          FileBytes({ outOfRange }),         1, 1 },
    };
}

}  // namespace prefs_fixture

#endif
