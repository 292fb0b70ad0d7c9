// Settings files (current and older formats), exports with their macro
// trailer, the factory merge and search, and the layout page.
#include "settings.h"

#include <stdio.h>
#include <string.h>

#include "fileio.h"
#include "heap.h"
#include "install.h"
#include "kestrin_types.h"
#include "textutil.h"

// Exactly four bytes with no terminator, so it has to be compared with memcmp and never as a
// string.
static const char CurrentMagic[4] = { 's', 'Q', 'L', 'V' };

// Magics of the older format and the device type each stands for.
static const struct {
    char     magic[4];
    // Has to be nonzero, because LegacyTypeOf returns 0 for a magic that is not in the table.
    uint16_t nType;
} LegacyMagics[] = {
    { { 's', '&', 's', 'V' }, DEVICE_TYPE_SPRINT },
    { { 's', '&', 'j', 'V' }, DEVICE_TYPE_MAX },
    { { 's', '&', 'j', 'K' }, DEVICE_TYPE_MAX },
};

// The macro path buffer of AppendUsedMacros, made once per process.
static WCHAR* ExportMacroPath;
// Counted in characters, not bytes. It is set again on a later call if the allocation failed,
// since only a non-null ExportMacroPath ends the setup.
static DWORD  ExportMacroPathCapacity;

// Characters of a fixed text field before its terminator or its end.
static int FieldLength(const WCHAR* field, int capacity)
{
    int length = 0;
    // The index is tested before the character is read, so a completely filled field is not read
    // past its end.
    while (length < capacity && field[length])
        ++length;
    return length;
}

// Names of records and macro files compare in the system's default locale,
// ignoring case; fields that lack a terminator end at their size.
static int SameFieldText(const WCHAR* a, const WCHAR* b)
{
    // Passing explicit lengths lets a full 32-character field compare without a terminator. A
    // failed comparison returns 0, which differs from CSTR_EQUAL and so counts as different names.
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE,
                          a, FieldLength(a, RECORD_TEXT_CHARS),
                          b, FieldLength(b, RECORD_TEXT_CHARS)) == CSTR_EQUAL;
}

// The folder walks must skip these two entries: descending into "." would list the same folder
// again without end, and ".." would climb out of the tree.
static int IsDotEntry(const WIN32_FIND_DATAW* entry)
{
    return lstrcmpW(entry->cFileName, L".") == 0 || lstrcmpW(entry->cFileName, L"..") == 0;
}

// An 8-bit field of an older record, in the ANSI code page, into a 32-character
// UTF-16 field (at most 31 characters and a terminator).
static void ConvertLegacyText(WCHAR* field, const char* text)
{
    int length = 0;
    while (length < LEGACY_TEXT_CHARS && text[length])
        ++length;
    // One extra place for the terminator: 32 single-byte characters fill wide[0] to wide[31] and
    // the zero goes into wide[32]. The bounded copy below then keeps the first 31.
    WCHAR wide[LEGACY_TEXT_CHARS + 1];
    // MultiByteToWideChar rejects a length of 0, so an empty field skips the call. A failed
    // conversion also returns 0 and leaves the new field empty.
    int converted = length ? MultiByteToWideChar(CP_ACP, 0, text, length, wide, LEGACY_TEXT_CHARS) : 0;
    wide[converted] = 0;
    CopyWideBounded(field, wide, RECORD_TEXT_CHARS);
}

static uint16_t LegacyTypeOf(const char magic[4])
{
    for (size_t i = 0; i < sizeof LegacyMagics / sizeof LegacyMagics[0]; ++i)
        if (memcmp(magic, LegacyMagics[i].magic, 4) == 0)
            return LegacyMagics[i].nType;
    return 0;
}

// Expects a zeroed record, which ReadSettingsFile provides; bytes not assigned here keep that
// zero. The checksum is decided last, after the fields it covers have been filled.
static void ConvertLegacyRecord(const LegacyAppRecord* legacy, uint16_t nType, AppRecord* record)
{
    record->nType = nType;
    record->UnitSelector = UNIT_SELECT_ALL;
    ConvertLegacyText(record->name, legacy->name);
    ConvertLegacyText(record->program, legacy->program);
    for (int c = 0; c < CONTROL_COUNT; ++c) {
        const LegacyControlRecord* from = &legacy->controls[c];
        ControlRecord* to = &record->controls[c];
        to->ActionType = from->ActionType;
        to->modifiers = from->modifiers;
        to->key = from->key;
        to->repeatCount = from->repeatCount;
        to->repeatInterval = from->repeatInterval;
        to->exclusive = from->exclusive;
        // These 32 bytes fill only the first half of the 64-byte field. The second half stays zero
        // from the ZeroMemory in ReadSettingsFile.
        memcpy(to->macroFile, from->macroFile, LEGACY_MACRO_BYTES);
        ConvertLegacyText(to->label, from->label);
    }

    // The old CRC was taken with the placeholder in the checksum field, so it is recomputed on a
    // copy that has the placeholder put back; the caller's record stays as read.
    LegacyAppRecord copy = *legacy;
    copy.checksum = CHECKSUM_PLACEHOLDER;
    uint32_t crc = 0;
    Crc32Update(&copy, sizeof copy, &crc, NULL);
    // A match shows that the old record is intact, and the converted one gets a stamp of its own.
    // Otherwise it is still returned, but marked CHECKSUM_NONE, so the factory merge and search
    // pass over it.
    if (crc == legacy->checksum) {
        StampAppRecord(record);
    } else {
        record->ChecksumState = CHECKSUM_NONE;
        record->checksum = 0;
    }
}

static int ReadOpenSettingsFile(HANDLE file, AppRecord* record)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < PREFS_HEADER_SIZE)
        return 0;
    PrefsFileHeader header;
    if (!ReadExactly(file, &header, sizeof header))
        return 0;
    LONGLONG left = size.QuadPart - PREFS_HEADER_SIZE;

    if (memcmp(header.magic, CurrentMagic, sizeof CurrentMagic) == 0)
        return CheckPrefsHeader(&header) && left >= APP_RECORD_SIZE
            && ReadAppRecord(file, record) == APP_RECORD_SIZE;

    uint16_t nType = LegacyTypeOf(header.magic);
    if (!nType || left < LEGACY_APP_RECORD_SIZE)
        return 0;
    LegacyAppRecord* legacy = (LegacyAppRecord*)AllocZeroed(sizeof(LegacyAppRecord));
    if (!legacy)
        return 0;
    int whole = ReadExactly(file, legacy, sizeof *legacy);
    if (whole)
        ConvertLegacyRecord(legacy, nType, record);
    ReleaseBlock(legacy);
    return whole;
}

int ReadSettingsFile(LPCWSTR path, AppRecord* record)
{
    if (!record)
        return 0;
    // Cleared before the path is even looked at, so a failed call does not leave an earlier file's
    // data behind. MergeFolder and FindInFolder depend on this when they reuse one buffer for many
    // files.
    ZeroMemory(record, sizeof *record);
    if (!path)
        return 0;
    // Only read: factory files live in the installation folder, which users
    // may not write.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int result = ReadOpenSettingsFile(file, record);
    CloseHandle(file);
    return result;
}

// Copies the steps of an open macro file behind its header.  Sizes are checked
// against the bytes left in the macro file before anything is copied.
static int CopyMacroSteps(HANDLE macroFile, HANDLE file, uint32_t stepCount, ULONGLONG left)
{
    BYTE chunk[4096];
    for (uint32_t s = 0; s < stepCount; ++s) {
        MacroStep fixed;
        if (!ReadExactly(macroFile, &fixed, sizeof fixed))
            return 0;
        // Cannot go below zero: these bytes were just read from the same file, whose size left was
        // derived from.
        left -= sizeof fixed;
        // The first test protects the subtraction in the second. A size smaller than the fixed
        // part would otherwise wrap to a huge rest.
        if (fixed.size < MACRO_STEP_FIXED_SIZE || fixed.size - MACRO_STEP_FIXED_SIZE > left)
            return 0;
        if (!WriteExactly(file, &fixed, sizeof fixed))
            return 0;
        DWORD rest = fixed.size - MACRO_STEP_FIXED_SIZE;
        left -= rest;
        while (rest) {
            // Steps of any length pass through the fixed chunk in pieces: a rest of 10000 bytes
            // goes as 4096, 4096 and 1808.
            DWORD part = rest < sizeof chunk ? rest : (DWORD)sizeof chunk;
            if (!ReadExactly(macroFile, chunk, part) || !WriteExactly(file, chunk, part))
                return 0;
            rest -= part;
        }
    }
    return 1;
}

int AppendUsedMacros(HANDLE file, const AppRecord* record)
{
    if (!record)
        return USED_MACROS_SOME_MISSING;
    if (!ExportMacroPath) {
        DWORD folderPart = MakeMacroPath(NULL, 0);    // folder, "\" and terminator
        if (!folderPart)
            return USED_MACROS_SOME_MISSING;
        ExportMacroPathCapacity = folderPart + RECORD_TEXT_CHARS;
        ExportMacroPath = (WCHAR*)AllocZeroed(ExportMacroPathCapacity * sizeof(WCHAR));
        if (!ExportMacroPath)
            return USED_MACROS_SOME_MISSING;
    }

    int result = USED_MACROS_ALL;
    for (int c = 0; c < CONTROL_COUNT; ++c) {
        const ControlRecord* control = &record->controls[c];
        if (control->ActionType != ACTION_MACRO)
            continue;
        int namedBefore = 0;
        for (int e = 0; e < c && !namedBefore; ++e)
            namedBefore = record->controls[e].ActionType == ACTION_MACRO
                       && SameFieldText(record->controls[e].macroFile, control->macroFile);
        if (namedBefore)
            continue;

        // A name that fills its field without a terminator is not cut to one
        // that could name another macro's file.
        WCHAR name[RECORD_TEXT_CHARS];
        HANDLE macroFile = INVALID_HANDLE_VALUE;
        if (CopyWideBounded(name, control->macroFile, RECORD_TEXT_CHARS) == TEXT_FITTED
            && CopyWideBounded(ExportMacroPath, name, ExportMacroPathCapacity) == TEXT_FITTED
            && MakeMacroPath(ExportMacroPath, ExportMacroPathCapacity) == 1)
            macroFile = CreateFileW(ExportMacroPath, GENERIC_READ, FILE_SHARE_READ, NULL,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (macroFile == INVALID_HANDLE_VALUE) {
            result = USED_MACROS_SOME_MISSING;
            continue;
        }
        LARGE_INTEGER size;
        MacroFileHeader header;
        if (!GetFileSizeEx(macroFile, &size) || !ReadExactly(macroFile, &header, sizeof header)) {
            CloseHandle(macroFile);
            result = USED_MACROS_SOME_MISSING;
            continue;
        }
        int copied = WriteExactly(file, control->macroFile, sizeof control->macroFile)
                  && WriteExactly(file, &header, sizeof header)
                  && CopyMacroSteps(macroFile, file, header.stepCount,
                                    (ULONGLONG)size.QuadPart - sizeof header);
        CloseHandle(macroFile);
        if (!copied)
            return USED_MACROS_CUT_SHORT;
    }
    return result;
}

int ExportAppRecord(int index, LPCWSTR path)
{
    if (!path || index < 0 || index >= ProcessAppRecords.count)
        return 0;
    // CREATE_ALWAYS empties an existing file at this path, and a later failure does not bring its
    // contents back.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    PrefsFileHeader header;
    FillPrefsHeader(&header);
    AppRecord* record = &ProcessAppRecords.records[index];
    // Header, then record, is the order ReadOpenSettingsFile expects. Macros that are merely
    // missing still count as a successful export; only a trailer cut short makes it fail.
    int written = WriteExactly(file, &header, sizeof header)
               && WriteAppRecord(file, record) == APP_RECORD_SIZE
               && AppendUsedMacros(file, record) != USED_MACROS_CUT_SHORT;
    CloseHandle(file);
    return written;
}

// A device type that a merge turns into another (fromType 0: none).
struct TypeConversion {
    uint16_t fromType;
    uint16_t toType;
};

// One stamped factory record into the list: it replaces the first record of
// its type and name only when that one is stamped, unchanged since, and of
// another version; with no such record it is appended, its checksum made
// over what it now holds (a record converted to another type no longer
// matches the stamp of its old type).
static void MergeFactoryRecord(AppRecord* factory)
{
    WCHAR name[RECORD_TEXT_CHARS];
    CopyWideBounded(name, factory->name, RECORD_TEXT_CHARS);
    int index = FindAppRecord(name, factory->nType);
    if (index >= 0) {
        AppRecord* match = &ProcessAppRecords.records[index];
        if (match->ChecksumState != CHECKSUM_NONE
            && match->checksum == ComputeAppRecordChecksum(match)
            && match->checksum != factory->checksum)
            *match = *factory;
        return;
    }
    index = AppendAppRecord();
    if (index < 0)
        return;
    factory->checksum = ComputeAppRecordChecksum(factory);
    ProcessAppRecords.records[index] = *factory;
}

// 1 when the folder was walked to its end; a folder that cannot be listed
// gives unlistedResult.  Sub-folders are walked the same way, their results
// ignored.  A folder whose listing pattern does not fit is not listed and
// gives 0; an entry whose path does not fit is passed over.
static int MergeFolder(LPCWSTR folder, AppRecord* buffer, TypeConversion conversion,
                       int unlistedResult)
{
    WCHAR path[MAX_PATH];
    if (!JoinPath(path, MAX_PATH, folder, L"*.*"))
        return 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return unlistedResult;
    do {
        if (!JoinPath(path, MAX_PATH, folder, entry.cFileName))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!IsDotEntry(&entry))
                MergeFolder(path, buffer, conversion, unlistedResult);
        } else if (ReadSettingsFile(path, buffer) && buffer->ChecksumState == CHECKSUM_STAMPED) {
            if (conversion.fromType != 0 && buffer->nType == conversion.fromType)
                buffer->nType = conversion.toType;
            MergeFactoryRecord(buffer);
        }
    } while (FindNextFileW(find, &entry));
    int ranOut = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return ranOut;
}

static int MergeWithConversion(LPCWSTR folder, TypeConversion conversion, int unlistedResult)
{
    if (!folder)
        return unlistedResult;
    AppRecord* buffer = (AppRecord*)AllocZeroed(sizeof(AppRecord));
    if (!buffer)
        return 0;
    int result = MergeFolder(folder, buffer, conversion, unlistedResult);
    ReleaseBlock(buffer);
    return result;
}

// A folder that cannot be listed counts as merged: there is nothing to add.
int MergeFactorySettings(LPCWSTR folder)
{
    return MergeWithConversion(folder, TypeConversion{ 0, 0 }, 1);
}

// Here a folder that cannot be listed is a failure: the conversion was asked
// for because the folder should hold the records.
int MergeFactorySettingsConverting(LPCWSTR folder, uint16_t fromType, uint16_t toType)
{
    return MergeWithConversion(folder, TypeConversion{ fromType, toType }, 0);
}

static int FindInFolder(uint16_t nType, const WCHAR* name, LPCWSTR folder, AppRecord* buffer,
                        AppRecord* found)
{
    WCHAR path[MAX_PATH];
    if (!JoinPath(path, MAX_PATH, folder, L"*.*"))
        return 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int result = 0;
    do {
        if (!JoinPath(path, MAX_PATH, folder, entry.cFileName))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!IsDotEntry(&entry))
                result = FindInFolder(nType, name, path, buffer, found);
        } else if (ReadSettingsFile(path, buffer) && buffer->ChecksumState == CHECKSUM_STAMPED
                   && buffer->nType == nType && SameFieldText(buffer->name, name)) {
            *found = *buffer;
            result = 1;
        }
    } while (!result && FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

int FindFactoryRecord(uint16_t nType, const WCHAR* name, LPCWSTR folder, AppRecord* record)
{
    if (!name || !folder || !record)
        return 0;
    AppRecord* buffer = (AppRecord*)AllocZeroed(sizeof(AppRecord));
    if (!buffer)
        return 0;
    int result = FindInFolder(nType, name, folder, buffer, record);
    ReleaseBlock(buffer);
    return result;
}

// What the layout page prints, in the order each template takes its
// arguments: control codes give that control's label.
enum { LAYOUT_URL = 0xFE, LAYOUT_NAME = 0xFF, LAYOUT_MAX_ARGUMENTS = 31 };

// Entries other than the two markers index the record's controls and must stay below
// CONTROL_COUNT, which the older layout fixes at (6512 - 112) / 80 = 80. The position in the table
// is the position among the template's arguments.
static const uint8_t LayoutSprint[] = {
    65, 64, 11, 10, 9, 8, 7, 6, 5, 66, LAYOUT_URL, 67, 68, 13, 14, 15, 16, 17, 18, 19, LAYOUT_NAME,
};
static const uint8_t LayoutMax[] = {
    61, 60, 65, 64, 11, 10, 9, 8, 7, 6, 5, 69, 71, 66, LAYOUT_URL, 62, 63, 67, 68,
    13, 14, 15, 16, 17, 18, 19, 70, 72, LAYOUT_NAME,
};
// LayoutMax with controls 73 and 74 added, which moves the URL from the 15th argument to the 16th.
static const uint8_t LayoutMax2[] = {
    61, 60, 65, 64, 73, 11, 10, 9, 8, 7, 6, 5, 69, 71, 66, LAYOUT_URL, 62, 63, 67, 68, 74,
    13, 14, 15, 16, 17, 18, 19, 70, 72, LAYOUT_NAME,
};

// Entries are one byte each, so sizeof is also the number of texts.
static_assert(sizeof LayoutSprint == 21, "type 1 layout takes 21 texts");
static_assert(sizeof LayoutMax == 29, "type 2 layout takes 29 texts");
// Ties the longest table to the argument array and to the 31 arguments written out in the
// _snwprintf call; all three have to change together.
static_assert(sizeof LayoutMax2 == LAYOUT_MAX_ARGUMENTS, "types 3 and 4 take 31 texts");

// The template is a text of the resource library, which whoever can write to
// the common program-files folder can replace, and it is used as a format.  So
// it is used only when its conversions are plain texts ("%ls", or "%s", which
// the wide function reads the same) and "%%", with no flags, width, precision
// or "*", and exactly as many texts as the record's type passes: a "%n" would
// write to memory, a "%x" or a "*" read what was never passed.
static int IsLayoutFormat(const WCHAR* format, size_t texts)
{
    size_t conversions = 0;
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != L'%')
            continue;
        ++p;
        if (*p == L'%')
            continue;
        if (*p == L'l')
            ++p;
        if (*p != L's')
            return 0;
        ++conversions;
    }
    return conversions == texts;
}

int WriteLayoutPage(int index, LPCWSTR outputPath, const char* layoutTemplate, LPCWSTR picturePath)
{
    if (index < 0 || index >= ProcessAppRecords.count || !outputPath || !layoutTemplate)
        return 0;
    const AppRecord* record = &ProcessAppRecords.records[index];
    const uint8_t* order;
    size_t count;
    switch (record->nType) {
    case DEVICE_TYPE_SPRINT: order = LayoutSprint; count = sizeof LayoutSprint; break;
    case DEVICE_TYPE_MAX:    order = LayoutMax;    count = sizeof LayoutMax;    break;
    case DEVICE_TYPE_MAX2:
    case DEVICE_TYPE_4:      order = LayoutMax2;   count = sizeof LayoutMax2;   break;
    default:                 return 0;
    }

    WCHAR url[MAX_PATH + 8];
    CopyWideBounded(url, L"file:///", MAX_PATH + 8);
    if (AppendWideBounded(url, picturePath ? picturePath : L"", MAX_PATH + 8) != TEXT_FITTED)
        return 0;
    WCHAR name[RECORD_TEXT_CHARS];
    CopyWideBounded(name, record->name, RECORD_TEXT_CHARS);
    WCHAR labels[LAYOUT_MAX_ARGUMENTS][RECORD_TEXT_CHARS];
    const WCHAR* arguments[LAYOUT_MAX_ARGUMENTS];
    for (size_t i = 0; i < LAYOUT_MAX_ARGUMENTS; ++i) {
        arguments[i] = L"";
        if (i >= count)
            continue;
        if (order[i] == LAYOUT_URL) {
            arguments[i] = url;
        } else if (order[i] == LAYOUT_NAME) {
            arguments[i] = name;
        } else {
            CopyWideBounded(labels[i], record->controls[order[i]].label, RECORD_TEXT_CHARS);
            arguments[i] = labels[i];
        }
    }

    int formatChars = MultiByteToWideChar(CP_ACP, 0, layoutTemplate, -1, NULL, 0);
    if (formatChars <= 0)
        return 0;
    size_t pageCapacity = (size_t)formatChars + LAYOUT_PAGE_EXTRA_CHARS;
    WCHAR* format = (WCHAR*)AllocZeroed((SIZE_T)formatChars * sizeof(WCHAR));
    WCHAR* page = (WCHAR*)AllocZeroed(pageCapacity * sizeof(WCHAR));
    char* bytes = NULL;
    int byteCount = 0;
    if (format && page && MultiByteToWideChar(CP_ACP, 0, layoutTemplate, -1, format, formatChars)
        && IsLayoutFormat(format, count)) {
        // The template's conversions are "%ls": a wide text in every printf.
        _snwprintf(page, pageCapacity - 1, format,
                   arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                   arguments[5], arguments[6], arguments[7], arguments[8], arguments[9],
                   arguments[10], arguments[11], arguments[12], arguments[13], arguments[14],
                   arguments[15], arguments[16], arguments[17], arguments[18], arguments[19],
                   arguments[20], arguments[21], arguments[22], arguments[23], arguments[24],
                   arguments[25], arguments[26], arguments[27], arguments[28], arguments[29],
                   arguments[30]);
        page[pageCapacity - 1] = 0;
        byteCount = WideCharToMultiByte(CP_ACP, 0, page, -1, NULL, 0, NULL, NULL);
        if (byteCount > 0)
            bytes = (char*)AllocZeroed((SIZE_T)byteCount);
        if (bytes)
            WideCharToMultiByte(CP_ACP, 0, page, -1, bytes, byteCount, NULL, NULL);
    }
    ReleaseBlock(format);
    ReleaseBlock(page);
    if (!bytes)
        return 0;

    HANDLE file = CreateFileW(outputPath, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    int written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        written = WriteExactly(file, bytes, (DWORD)byteCount);   // terminating zero byte included
        CloseHandle(file);
    }
    ReleaseBlock(bytes);
    return written;
}
