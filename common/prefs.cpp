// Reader, checker, checksum and writer of the preference file, and the
// process's list of application records.
#include "prefs.h"

#include <string.h>

#include "fileio.h"
#include "heap.h"
#include "install.h"
#include "textutil.h"

// Shared by nearly every routine below, without a lock here. Loading, appending, removing and
// swapping can free or move the record array, so a pointer to a record must not be kept across
// those calls.
AppRecordList ProcessAppRecords;
TCHAR* PrefsPath;

// Four characters with no terminator, so they are compared and copied by length and not as a
// string.
static const char PREFS_MAGIC[4] = { 's', 'Q', 'L', 'V' };

void FillPrefsHeader(PrefsFileHeader* header)
{
    memcpy(header->magic, PREFS_MAGIC, 4);
    header->majorVersion = PREFS_MAJOR_VERSION;
    header->minorVersion = PREFS_MINOR_VERSION;
    header->reserved1 = 0;
    header->reserved2 = 0;
}

// Both version numbers must match exactly: a file marked 2.2 is refused just like one marked 1.1.
// Null gives 0.
int CheckPrefsHeader(const void* header16)
{
    if (!header16)
        return 0;
    PrefsFileHeader h;
    // Copying into a local header lets the caller pass a plain byte buffer of any alignment.
    memcpy(&h, header16, sizeof h);
    return memcmp(h.magic, PREFS_MAGIC, 4) == 0
        && h.majorVersion == PREFS_MAJOR_VERSION
        && h.minorVersion == PREFS_MINOR_VERSION
        && h.reserved1 == 0 && h.reserved2 == 0;
}

// The checksum field holds the placeholder during the computation; the CRC
// runs over the three pieces so the record itself stays untouched.
uint32_t ComputeAppRecordChecksum(const AppRecord* record)
{
    const BYTE* bytes = (const BYTE*)record;
    const DWORD at = offsetof(AppRecord, checksum);
    const uint32_t placeholder = CHECKSUM_PLACEHOLDER;
    // The placeholder is laid out low byte first, as the field itself is stored: 0x11223344 would
    // give 44 33 22 11.
    BYTE stand[4] = { (BYTE)placeholder, (BYTE)(placeholder >> 8),
                      (BYTE)(placeholder >> 16), (BYTE)(placeholder >> 24) };
    uint32_t crc = 0;
    Crc32Update(bytes, at, &crc, NULL);
    Crc32Update(stand, 4, &crc, NULL);
    // The pieces cover 464, 4 and 11520 bytes, together the 11988 of a record. ChecksumState at
    // offset 457 lies in the first piece, so a change of state alone changes the CRC.
    Crc32Update(bytes + at + 4, APP_RECORD_SIZE - at - 4, &crc, NULL);
    return crc;
}

void StampAppRecord(AppRecord* record)
{
    // The state must be set first because the checksum covers it; in the other order the next
    // comparison would fail.
    record->ChecksumState = CHECKSUM_STAMPED;
    record->checksum = ComputeAppRecordChecksum(record);
}

// Turns the two old wheel actions into ACTION_WHEEL with the direction in key. Returns 1 when the
// control was converted, and 0 with the control untouched for other action types.
int UpgradeLegacyControl(ControlRecord* control)
{
    if (control->ActionType == ACTION_OLD_WHEEL_A)
        control->key = 0;               // up
    else if (control->ActionType == ACTION_OLD_WHEEL_B)
        control->key = 1;               // down
    else
        return 0;
    control->ActionType = ACTION_WHEEL;
    // A count of 0 or 1 with no interval means no real repetition, so modifiers and exclusive are
    // dropped and the count becomes REPEAT_COUNT_NONE. A control with, say, count 3 keeps its
    // modifiers and repeat settings.
    if (control->repeatCount <= 1 && control->repeatInterval == 0) {
        control->modifiers = 0;
        control->repeatInterval = 0;
        control->exclusive = 0;
        control->repeatCount = REPEAT_COUNT_NONE;
    }
    return 1;
}

static void BoundRecordTexts(AppRecord* record)
{
    TerminateField(record->name, RECORD_TEXT_CHARS);
    TerminateField(record->program, RECORD_TEXT_CHARS);
    for (int c = 0; c < CONTROL_COUNT; c++) {
        TerminateField(record->controls[c].macroFile, RECORD_TEXT_CHARS);
        TerminateField(record->controls[c].label, RECORD_TEXT_CHARS);
    }
}

// Returns the bytes read; anything but APP_RECORD_SIZE is a failure, and a short record is left
// without further processing.
DWORD ReadAppRecord(HANDLE file, AppRecord* record)
{
    DWORD got = 0;
    if (!ReadFile(file, record, APP_RECORD_SIZE, &got, NULL) || got < APP_RECORD_SIZE)
        return got;

    // The comparison must come before the upgrade and the text bounding, which may alter bytes the
    // file's checksum was made over. Only a record in state CHECKSUM_UNSETTLED is compared; a
    // stored state 1 or 2 is kept as read.
    if (record->checksum == 0)
        record->ChecksumState = CHECKSUM_NONE;
    else if (record->ChecksumState == CHECKSUM_UNSETTLED)
        record->ChecksumState = record->checksum == ComputeAppRecordChecksum(record)
                              ? CHECKSUM_STAMPED : CHECKSUM_CHANGED;

    for (int c = 0; c < CONTROL_COUNT; c++)
        UpgradeLegacyControl(&record->controls[c]);
    BoundRecordTexts(record);

    // The state, the controls and the texts may have changed since the file's checksum was made,
    // so a stamped record gets a new one for its present bytes. A changed record keeps its old
    // checksum, which goes on differing.
    if (record->ChecksumState == CHECKSUM_STAMPED)
        record->checksum = ComputeAppRecordChecksum(record);
    else if (record->ChecksumState == CHECKSUM_NONE)
        record->checksum = 0;
    return APP_RECORD_SIZE;
}

// Settles the state in the caller's record before writing, so saving also updates the list in
// memory. An edit after a stamp makes the CRC differ and the state becomes CHECKSUM_CHANGED. The
// stored checksum is never renewed here; only a new stamp does that.
DWORD WriteAppRecord(HANDLE file, AppRecord* record)
{
    if (record->checksum == 0)
        record->ChecksumState = CHECKSUM_NONE;
    else
        record->ChecksumState = record->checksum == ComputeAppRecordChecksum(record)
                              ? CHECKSUM_STAMPED : CHECKSUM_CHANGED;
    // The count stays 0 if nothing is written, so callers detect a failed or short write by
    // comparing it with APP_RECORD_SIZE.
    DWORD put = 0;
    WriteFile(file, record, APP_RECORD_SIZE, &put, NULL);
    return put;
}

// Drops the current records but leaves the backup half of the list alone.
static void EmptyList(AppRecordList* list)
{
    ReleaseBlock(list->records);
    list->records = NULL;
    list->count = 0;
    list->capacity = 0;
}

// The first steps of both readers of the preference file (the record list
// here and the engine's compact loader): open it, check its size and header,
// and count its whole records.  PREFS_LOADED leaves the file open at the first
// record; any other result has closed it.
int OpenPrefsFileForLoad(LPCTSTR path, DWORD flags, HANDLE* file, LONGLONG* records)
{
    if (!path || !file || !records)
        return PREFS_LOAD_FAILED;
    // Write access is asked for (and never used) so that a load fails while
    // the applet is saving with reading shared only.
    HANDLE f = CreateFile(path, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                          flags, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return PREFS_LOAD_FAILED;

    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) {
        CloseHandle(f);
        return PREFS_LOAD_FAILED;
    }
    // Tested apart from the header so that callers can tell a cut or empty file from one with
    // wrong contents.
    if (size.QuadPart < PREFS_HEADER_SIZE) {
        CloseHandle(f);
        return PREFS_TOO_SHORT;
    }

    BYTE header[PREFS_HEADER_SIZE];
    if (!ReadExactly(f, header, sizeof header) || !CheckPrefsHeader(header)) {
        CloseHandle(f);
        return PREFS_LOAD_FAILED;
    }
    *file = f;
    *records = (size.QuadPart - PREFS_HEADER_SIZE) / APP_RECORD_SIZE;
    return PREFS_LOADED;
}

int LoadPrefsFile(LPCTSTR path)
{
    HANDLE file;
    LONGLONG n;
    // The file is opened and checked before the list is emptied, so a missing or foreign file
    // leaves the records in memory as they were. A failure after this point leaves the list empty.
    int opened = OpenPrefsFileForLoad(path, FILE_FLAG_RANDOM_ACCESS, &file, &n);
    if (opened != PREFS_LOADED)
        return opened;

    AppRecordList* list = &ProcessAppRecords;
    EmptyList(list);
    // A count whose array cannot even be sized counts as memory running out.
    if (n > 0x7FFFFFFF / APP_RECORD_SIZE) {
        CloseHandle(file);
        return PREFS_LOAD_FAILED;
    }
    // A file with no records still gets a one-byte block, so that null can mean failure here.
    // SwapPrefsBackup also relies on it to tell a loaded empty list from none.
    list->records = (AppRecord*)AllocZeroed(n ? (SIZE_T)n * APP_RECORD_SIZE : 1);
    if (!list->records) {
        CloseHandle(file);
        return PREFS_LOAD_FAILED;
    }
    list->count = list->capacity = (int)n;

    for (int i = 0; i < list->count; i++) {
        if (ReadAppRecord(file, &list->records[i]) != APP_RECORD_SIZE) {
            EmptyList(list);
            CloseHandle(file);
            return PREFS_LOAD_FAILED;
        }
    }
    CloseHandle(file);
    return PREFS_LOADED;
}

// CREATE_ALWAYS cuts an existing file to nothing at once. The share mode decides who may open it
// meanwhile: nobody for the temporary file, readers for the in-place save.
static HANDLE CreatePrefsFile(LPCTSTR path, DWORD share)
{
    return CreateFile(path, GENERIC_READ | GENERIC_WRITE, share, NULL, CREATE_ALWAYS,
                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_ARCHIVE, NULL);
}

static int WritePrefsHeader(HANDLE file)
{
    PrefsFileHeader header;
    FillPrefsHeader(&header);
    return WriteExactly(file, &header, sizeof header);
}

// Stops at the first failed write. The list is const here but its records are not: WriteAppRecord
// may change their states.
static int WritePrefsContents(HANDLE file)
{
    int ok = WritePrefsHeader(file);
    const AppRecordList* list = &ProcessAppRecords;
    for (int i = 0; ok && i < list->count; i++)
        ok = WriteAppRecord(file, &list->records[i]) == APP_RECORD_SIZE;
    return ok;
}

// The older way: truncate the file and write it anew.  A failure on the way
// leaves a cut file, so it is only the fallback.
static int SavePrefsInPlace(LPCTSTR path)
{
    HANDLE file = CreatePrefsFile(path, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = WritePrefsContents(file);
    CloseHandle(file);
    return ok;
}

// The high bit of GetVersion is set on the 9x family, where MoveFileEx is not available.
static int IsWindows9xFamily()
{
    return (GetVersion() & 0x80000000u) != 0;
}

// The folder of path with a trailing backslash cut off; 0 when it has none.
static int FolderOf(LPCTSTR path, TCHAR* folder, size_t capacity)
{
    if (CopyWideBounded(folder, path, capacity) != 1)
        return 0;
    TrimToFolder(folder);
    return folder[0] != 0;
}

// The file is written whole into a temporary file beside it, which then
// replaces it, so that a failed write leaves the old file as it was.  While
// a reader holds the file the replacement is refused (Wine answers access
// denied, Windows a sharing violation); it is tried again for a second, then
// the file is written in place.
int SavePrefsFile(LPCTSTR path)
{
    if (!path)
        return 0;
    if (IsWindows9xFamily())
        return SavePrefsInPlace(path);

    TCHAR folder[KESTRIN_PATH_CAPACITY];
    TCHAR temp[KESTRIN_PATH_CAPACITY];
    // With 0 as its number GetTempFileName creates the file as well as naming it, so each later
    // failure has to delete it. Using the target's own folder keeps the move on one volume, a
    // plain rename.
    if (!FolderOf(path, folder, KESTRIN_PATH_CAPACITY) || !GetTempFileName(folder, TEXT("VLQ"), 0, temp))
        return 0;

    DWORD attributes = GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        attributes = FILE_ATTRIBUTE_ARCHIVE;
    // Only attributes that SetFileAttributes can apply are carried over.
    attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

    HANDLE file = CreatePrefsFile(temp, 0);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFile(temp);
        return 0;
    }
    // The data is flushed before the move, so the old file is not replaced by one whose contents
    // are still only in the cache.
    int ok = WritePrefsContents(file) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) {
        DeleteFile(temp);
        return 0;
    }
    // Read-only is set only after the move: a read-only file cannot replace.
    DWORD beforeMove = attributes & ~FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands for no attributes when the mask leaves none.
    SetFileAttributes(temp, beforeMove ? beforeMove : FILE_ATTRIBUTE_NORMAL);

    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    DWORD start = GetTickCount();
    for (;;) {
        if (MoveFileEx(temp, path, moveFlags)) {
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributes(path, attributes);
            return 1;
        }
        DWORD error = GetLastError();
        // Other errors are not expected to pass with waiting, so the loop ends with the old file
        // still in place.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x100 is 0x200, or 512 ms.
        if (GetTickCount() - start >= SAVE_REPLACE_RETRY_MS) {
            DeleteFile(temp);
            return SavePrefsInPlace(path);
        }
        Sleep(50);
    }
    DeleteFile(temp);
    return 0;
}

int KeepBadPrefsFile(LPCTSTR path)
{
    if (!path)
        return 0;
    TCHAR backup[KESTRIN_PATH_CAPACITY];
    // FolderOf leaves no trailing backslash, so one is added. A path that does not fit returns 0
    // before anything is renamed.
    if (!FolderOf(path, backup, KESTRIN_PATH_CAPACITY)
        || AppendWideBounded(backup, TEXT("\\"), KESTRIN_PATH_CAPACITY) != 1
        || AppendWideBounded(backup, PREFS_BACKUP_FILE_NAME, KESTRIN_PATH_CAPACITY) != 1)
        return 0;
    return MoveFileEx(path, backup, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

// Writes the 16-byte header alone, which loads as zero records. The list in memory is not touched.
int WriteEmptyPrefsFile(LPCTSTR path)
{
    if (!path)
        return 0;
    // Writing is shared too, so a loader's open is not refused meanwhile; one that comes before
    // the header is written finds PREFS_TOO_SHORT.
    HANDLE file = CreatePrefsFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = WritePrefsHeader(file);
    CloseHandle(file);
    return ok;
}

int BuildPrefsPath()
{
    TCHAR path[KESTRIN_PATH_CAPACITY];
    if (!GetMakerDataFolder(path, KESTRIN_PATH_CAPACITY))
        return 0;
    CreateDirectoryChain(path);
    if (!AppendPathStep(path, KESTRIN_PATH_CAPACITY, PREFS_FILE_NAME))
        return 0;

    // The extra character is the terminator: a path of 40 characters takes 82 bytes as UTF-16.
    SIZE_T bytes = (WideLength(path) + 1) * sizeof(TCHAR);
    TCHAR* copy = (TCHAR*)AllocZeroed(bytes);
    if (!copy)
        return 0;
    memcpy(copy, path, bytes);
    // The old path is released only once the new copy exists, so a failure keeps PrefsPath usable.
    // Pointers taken from it earlier are invalid from here on.
    ReleaseBlock(PrefsPath);
    PrefsPath = copy;
    return 1;
}

// Returns the index of a zeroed record, or -1 with the list unchanged. Its checksum of 0 means it
// is saved as CHECKSUM_NONE until stamped.
int AppendAppRecord()
{
    AppRecordList* list = &ProcessAppRecords;
    // An empty list may hold null or the one-byte block, neither with room for a record, so the
    // block is replaced and not grown.
    if (list->count == 0) {
        AppRecord* one = (AppRecord*)AllocZeroed(APP_RECORD_SIZE);
        if (!one)
            return -1;
        ReleaseBlock(list->records);
        list->records = one;
        list->capacity = 1;
        list->count = 1;
        return 0;
    }
    if (list->count >= list->capacity) {
        if (list->count >= 0x7FFFFFFF / APP_RECORD_SIZE - 1)
            return -1;
        // The result goes to a separate pointer so that a failed resize does not lose the existing
        // records.
        void* grown = ResizeZeroed(list->records, (SIZE_T)(list->count + 1) * APP_RECORD_SIZE);
        if (!grown)
            return -1;
        list->records = (AppRecord*)grown;
        list->capacity = list->count + 1;
    }
    int index = list->count++;
    // A slot freed by RemoveAppRecord still holds old data, because capacity is not reduced, so it
    // is cleared before reuse.
    memset(&list->records[index], 0, APP_RECORD_SIZE);
    return index;
}

int RemoveAppRecord(int index)
{
    AppRecordList* list = &ProcessAppRecords;
    if (list->count <= 0 || index < 0 || index >= list->count)
        return 0;
    if (list->count == 1) {
        EmptyList(list);
        return 1;
    }
    int last = list->count - 1;
    // The last record fills the gap, so order is not kept: removing index 1 from A, B, C, D gives
    // A, D, C. An index held for the last record must become the removed one.
    if (index != last)
        memcpy(&list->records[index], &list->records[last], APP_RECORD_SIZE);
    list->count = last;
    return 1;
}

// Stops at 32 characters, so a field filled to its end without a terminator is not overrun.
static int FieldLength(const WCHAR* field)
{
    int n = 0;
    while (n < RECORD_TEXT_CHARS && field[n])
        n++;
    return n;
}

// Returns the first record with this type and name ignoring case, or -1. The system locale is
// used, so the match does not depend on the user's language settings.
int FindAppRecord(const WCHAR* name, uint16_t nType)
{
    if (!name)
        return -1;
    const AppRecordList* list = &ProcessAppRecords;
    for (int i = 0; i < list->count; i++) {
        const AppRecord* r = &list->records[i];
        if (r->nType == nType
            && CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE,
                              r->name, FieldLength(r->name), name, -1) == CSTR_EQUAL)
            return i;
    }
    return -1;
}

// The caller's buffer must hold RECORD_TEXT_CHARS characters. It is written only on success, and
// then with the very text that was looked up, which may be shorter than the one passed in.
int MakeUniqueRecordName(WCHAR* name, uint16_t nType)
{
    if (!name)
        return -1;
    WCHAR candidate[RECORD_TEXT_CHARS] = {};
    CopyWideBounded(candidate, name, RECORD_TEXT_CHARS);
    // The suffix is added to the previous candidate, so a taken "Game" is tried as "Game 1", then
    // "Game 1 1". After 999 additions the search gives up, which bounds the loop.
    for (int appended = 0; FindAppRecord(candidate, nType) >= 0; appended++) {
        if (appended == 999)
            return -1;
        AppendSuffixFitted(candidate, L" 1", RECORD_TEXT_CHARS);
    }
    CopyWideBounded(name, candidate, RECORD_TEXT_CHARS);
    return 1;
}

int ClearControlRecord(int index, int code)
{
    AppRecordList* list = &ProcessAppRecords;
    if (index < 0 || index >= list->count || code < 0 || code >= CONTROL_COUNT)
        return 0;
    // Clears the 80 bytes before label, macro file name included, and keeps the user's label. The
    // record checksum is left as it is, so the next save finds a stamped record changed.
    memset(&list->records[index].controls[code], 0, offsetof(ControlRecord, label));
    return 1;
}

// With 0 the records move to the backup and an empty list takes their place; otherwise the backup
// moves back and the current records are freed. Ownership moves and no record is copied.
void SwapPrefsBackup(int restore)
{
    AppRecordList* list = &ProcessAppRecords;
    if (!restore) {
        // A list without a block leaves an older backup standing. The one-byte block set below
        // does count as a list, so a second call with 0 before a restore would free the saved
        // records.
        if (list->records) {
            ReleaseBlock(list->backupRecords);
            list->backupRecords = list->records;
            list->backupCount = list->count;
            list->backupCapacity = list->capacity;
        }
        list->records = (AppRecord*)AllocZeroed(1);
        list->count = 0;
        list->capacity = 0;
        return;
    }
    // Without a backup this leaves the list empty with null records.
    ReleaseBlock(list->records);
    list->records = list->backupRecords;
    list->count = list->backupCount;
    list->capacity = list->backupCapacity;
    list->backupRecords = NULL;
    list->backupCount = 0;
    list->backupCapacity = 0;
}

// All pointers and counts are reset, so the list can be loaded or appended to again afterwards.
// PrefsPath is not released here.
void FreeAppRecordList()
{
    AppRecordList* list = &ProcessAppRecords;
    EmptyList(list);
    ReleaseBlock(list->backupRecords);
    list->backupRecords = NULL;
    list->backupCount = 0;
    list->backupCapacity = 0;
}
