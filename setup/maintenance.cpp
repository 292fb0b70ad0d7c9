// The preference-file steps of the installer: find, migrate or create the
// machine's preference file, merge the factory settings into it, import one
// settings file by program, merge while converting one device type into
// another, mark a settings file's record, and delete the file at removal.
// MaxSetup works on its own record list and writes the whole file; it never
// tells the helper or the engine (the OEM sequences stop them before and
// start them after).
#include "setup.h"

#include <string.h>

#include "heap.h"
#include "install.h"
#include "prefs.h"
#include "settings.h"
#include "textutil.h"

namespace {

// Set while the preference path holds a file that exists but did not load:
// it is kept as VLQKestrin.pref.bak before anything is written over it.
bool UnloadableFileAtPath;

int SetPrefsPath(const WCHAR* path)
{
    WCHAR* copy = DuplicateWide(path);
    if (!copy)
        return 0;
    if (PrefsPath)
        HeapFree(GetProcessHeap(), 0, PrefsPath);
    PrefsPath = copy;
    return 1;
}

// A file too short for its header holds no records: it is replaced as a
// missing one is.  Anything else that did not load may be a newer version's
// file, or one held by another program.
bool HoldsUnloadableFile(const WCHAR* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || data.nFileSizeHigh != 0 || data.nFileSizeLow >= PREFS_HEADER_SIZE;
}

// 1 when nothing at the path needs keeping any more.
int KeepUnloadableFile()
{
    if (!UnloadableFileAtPath)
        return 1;
    DWORD attributes = GetFileAttributesW(PrefsPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    if (!KeepBadPrefsFile(PrefsPath))
        return 0;
    UnloadableFileAtPath = false;
    return 1;
}

// The own settings folder: MaxSetup's folder + "\Settings".
int OwnSettingsFolder(WCHAR* buffer, size_t capacity)
{
    return OwnFolderPath(FACTORY_FOLDER, buffer, capacity);
}

}  // namespace

int BuildLegacyPrefsPath()
{
    WCHAR path[KESTRIN_PATH_CAPACITY];
    UINT length = GetSystemDirectoryW(path, KESTRIN_PATH_CAPACITY);
    if (length == 0 || length >= KESTRIN_PATH_CAPACITY
        || AppendWideBounded(path, L"\\", KESTRIN_PATH_CAPACITY) != TEXT_FITTED
        || AppendWideBounded(path, PREFS_FILE_NAME, KESTRIN_PATH_CAPACITY) != TEXT_FITTED)
        return 0;
    return SetPrefsPath(path);
}

int FindMigrateOrCreate()
{
    UnloadableFileAtPath = false;
    if (!BuildPrefsPath())
        return PREFS_NOT_FOUND;
    if (LoadPrefsFile(PrefsPath) == PREFS_LOADED)
        return PREFS_EXISTED;
    const bool unloadable = HoldsUnloadableFile(PrefsPath);

    if (BuildLegacyPrefsPath() && LoadPrefsFile(PrefsPath) == PREFS_LOADED) {
        if (!BuildPrefsPath())
            return PREFS_NOT_FOUND;
        UnloadableFileAtPath = unloadable;
        return PREFS_MIGRATED;
    }

    if (!BuildPrefsPath())
        return PREFS_NOT_FOUND;
    UnloadableFileAtPath = unloadable;
    if (!KeepUnloadableFile())
        return PREFS_NOT_FOUND;
    FreeAppRecordList();
    if (!WriteEmptyPrefsFile(PrefsPath) || LoadPrefsFile(PrefsPath) != PREFS_LOADED)
        return PREFS_NOT_FOUND;
    return PREFS_CREATED;
}

int SaveSetupPrefs()
{
    return KeepUnloadableFile() && SavePrefsFile(PrefsPath) == 1;
}

int ImportNewPrefs()
{
    int found = FindMigrateOrCreate();
    if (found == PREFS_NOT_FOUND)
        return SETUP_FAILED;
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    int merged = OwnSettingsFolder(folder, KESTRIN_PATH_CAPACITY) && MergeFactorySettings(folder);
    int result = merged && found == PREFS_CREATED ? SETUP_OK : SETUP_FAILED;
    if (GetDropInFolder(folder, KESTRIN_PATH_CAPACITY))
        MergeFactorySettings(folder);
    // An existing or migrated file keeps what it holds: the merge stays in
    // memory.
    if (result == SETUP_OK && !SaveSetupPrefs())
        result = SETUP_FAILED;
    return result;
}

int ImportPrefsFromFile(LPCWSTR path)
{
    if (!path || !BuildPrefsPath())
        return SETUP_FAILED;
    if (LoadPrefsFile(PrefsPath) != PREFS_LOADED) {
        if (ImportNewPrefs() != SETUP_OK || LoadPrefsFile(PrefsPath) != PREFS_LOADED)
            return SETUP_FAILED;
    }
    if (MergeSettingsFileByProgram(path) < 0)
        return SETUP_FAILED;
    return SavePrefsFile(PrefsPath) == 1 ? SETUP_OK : SETUP_FAILED;
}

int FindAppRecordByProgram(const WCHAR* program, uint16_t nType)
{
    if (!program)
        return -1;
    const AppRecordList* list = &ProcessAppRecords;
    int programLength = 0;
    while (programLength < RECORD_TEXT_CHARS && program[programLength])
        ++programLength;
    for (int i = 0; i < list->count; ++i) {
        const AppRecord* record = &list->records[i];
        int length = 0;
        while (length < RECORD_TEXT_CHARS && record->program[length])
            ++length;
        if (record->nType == nType
            && CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, record->program, length,
                              program, programLength) == CSTR_EQUAL)
            return i;
    }
    return -1;
}

// Unlike the applet's import, this one matches by program, asks nothing and
// keeps the record's name as it came.
int MergeSettingsFileByProgram(LPCWSTR path)
{
    AppRecord* incoming = (AppRecord*)AllocZeroed(sizeof(AppRecord));
    if (!incoming)
        return -1;
    int index = -1;
    if (ReadSettingsFile(path, incoming)) {
        index = FindAppRecordByProgram(incoming->program, incoming->nType);
        if (index < 0)
            index = AppendAppRecord();
        if (index >= 0)
            ProcessAppRecords.records[index] = *incoming;
    }
    ReleaseBlock(incoming);
    return index;
}

// These always save, also when the file existed or was migrated.
int ImportConvertingFactorySettings(uint16_t fromType, uint16_t toType)
{
    if (FindMigrateOrCreate() == PREFS_NOT_FOUND)
        return SETUP_FAILED;
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    if (!OwnSettingsFolder(folder, KESTRIN_PATH_CAPACITY)
        || !MergeFactorySettingsConverting(folder, fromType, toType))
        return SETUP_FAILED;
    return SaveSetupPrefs() ? SETUP_OK : SETUP_FAILED;
}

// Only the record changes; the header and whatever follows the record (an
// export's macros) stay as they are.
int ConvertSettingsFileUnit(LPCWSTR path)
{
    if (!path)
        return SETUP_FAILED;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SETUP_FAILED;
    AppRecord* record = (AppRecord*)AllocZeroed(sizeof(AppRecord));
    LARGE_INTEGER size;
    BYTE header[PREFS_HEADER_SIZE];
    DWORD got = 0;
    int result = SETUP_FAILED;
    if (record && GetFileSizeEx(file, &size) && size.QuadPart >= PREFS_HEADER_SIZE
        && ReadFile(file, header, sizeof header, &got, nullptr) && got == sizeof header
        && CheckPrefsHeader(header) && ReadAppRecord(file, record) == APP_RECORD_SIZE) {
        record->UnitSelector = UNIT_SELECT_CONVERTED;
        LARGE_INTEGER at;
        at.QuadPart = PREFS_HEADER_SIZE;
        if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteAppRecord(file, record) == APP_RECORD_SIZE)
            result = SETUP_OK;
    }
    ReleaseBlock(record);
    CloseHandle(file);
    return result;
}

int DeletePrefsFile()
{
    if (!BuildPrefsPath())
        return SETUP_FAILED;
    int deleted = DeleteFileW(PrefsPath) ? SETUP_OK : SETUP_FAILED;
    WCHAR kept[KESTRIN_PATH_CAPACITY];
    if (CopyWideBounded(kept, PrefsPath, KESTRIN_PATH_CAPACITY) == TEXT_FITTED) {
        TrimToFolder(kept);
        if (AppendWideBounded(kept, L"\\", KESTRIN_PATH_CAPACITY) == TEXT_FITTED
            && AppendWideBounded(kept, PREFS_BACKUP_FILE_NAME, KESTRIN_PATH_CAPACITY) == TEXT_FITTED)
            DeleteFileW(kept);
    }
    return deleted;
}
