// The preference file "VLQKestrin.pref": its header, application records and
// control records, the record checksum, and the process's in-memory list of
// application records through which the applet, the helper and the setup
// utility read, edit and write the file.
#ifndef KESTRIN_PREFS_H
#define KESTRIN_PREFS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "kestrin_types.h"

#define PREFS_FILE_NAME      TEXT("VLQKestrin.pref")
#define PREFS_BACKUP_FILE_NAME TEXT("VLQKestrin.pref.bak")
#define PREFS_HEADER_SIZE    16
#define APP_RECORD_SIZE      11988
#define CONTROL_RECORD_SIZE  144
#define RECORD_TEXT_CHARS    32     // names, program names, macro file names, labels

#define PREFS_MAJOR_VERSION  2
#define PREFS_MINOR_VERSION  1

// Modifier and option bits of a control record.
#define MODIFIER_SHIFT        0x01
#define MODIFIER_APPLICATION  0x02
#define MODIFIER_CTRL         0x04
#define OPTION_PRESS_ONLY     0x08
#define MODIFIER_ALT          0x10
#define OPTION_RELEASE_ONLY   0x20
#define MODIFIER_WINDOWS      0x40

#define REPEAT_COUNT_NONE        0xFF     // no tap count
#define REPEAT_INTERVAL_HOLD     0xFFFF   // held without repeat
#define REPEAT_INTERVAL_SYSTEM   0xFFFE   // the system's keyboard repeat delay

// ChecksumState: what a record's checksum says about it.
enum {
    CHECKSUM_UNSETTLED = 0,   // no part of the system has written the record yet
    CHECKSUM_STAMPED   = 1,   // stamped and unchanged since
    CHECKSUM_CHANGED   = 2,   // stamped and changed since
    CHECKSUM_NONE      = 3    // checksum field 0
};

// UnitSelector values written by the system (any other value matches no unit).
enum {
    UNIT_SELECT_ALL      = 0,
    UNIT_SELECT_FIRST    = 1,
    UNIT_SELECT_SECOND   = 2,
    UNIT_SELECT_DISABLED = 16
};

#pragma pack(push, 1)

struct PrefsFileHeader {
    char     magic[4];          // "sQLV"
    uint16_t majorVersion;      // 2
    uint16_t minorVersion;      // 1
    uint32_t reserved1;         // 0
    uint32_t reserved2;         // 0
};

struct ControlRecord {
    uint16_t ActionType;
    uint16_t modifiers;         // MODIFIER_* and OPTION_* bits
    uint8_t  key;               // virtual key, mouse button, wheel direction or settings step
    uint8_t  repeatCount;       // 2..19 taps, REPEAT_COUNT_NONE
    uint16_t repeatInterval;    // 10 ms units; macro restart time in ms
    uint32_t exclusive;         // release held modifiers first when non-zero
    uint32_t reserved;
    WCHAR    macroFile[RECORD_TEXT_CHARS];
    WCHAR    label[RECORD_TEXT_CHARS];
};

struct AppRecord {
    uint32_t reserved0;
    WCHAR    name[RECORD_TEXT_CHARS];     // unique per nType ignoring case; empty for a default record
    WCHAR    program[RECORD_TEXT_CHARS];  // program file name; "" or "*" marks the default record
    uint8_t  reserved132[320];
    uint32_t reserved452;
    uint8_t  optionFlags;       // bit 0: the applet's per-record option
    uint8_t  ChecksumState;
    uint16_t nType;
    uint16_t UnitSelector;
    uint16_t runtimeMark;       // 0 in files; the helper's mark of the engine's selection
    uint32_t checksum;          // CRC-32 of the record, or 0 for none
    ControlRecord controls[CONTROL_COUNT];   // indexed by ControlCode
};

#pragma pack(pop)

static_assert(sizeof(PrefsFileHeader) == PREFS_HEADER_SIZE, "header size");
static_assert(offsetof(PrefsFileHeader, majorVersion) == 4, "header major");
static_assert(offsetof(PrefsFileHeader, minorVersion) == 6, "header minor");
static_assert(offsetof(PrefsFileHeader, reserved1) == 8, "header reserved");
static_assert(offsetof(PrefsFileHeader, reserved2) == 12, "header reserved");

static_assert(sizeof(WCHAR) == 2, "file texts are UTF-16");
static_assert(sizeof(ControlRecord) == CONTROL_RECORD_SIZE, "control record size");
static_assert(offsetof(ControlRecord, modifiers) == 2, "control modifiers");
static_assert(offsetof(ControlRecord, key) == 4, "control key");
static_assert(offsetof(ControlRecord, repeatCount) == 5, "control count");
static_assert(offsetof(ControlRecord, repeatInterval) == 6, "control interval");
static_assert(offsetof(ControlRecord, exclusive) == 8, "control exclusive");
static_assert(offsetof(ControlRecord, reserved) == 12, "control reserved");
static_assert(offsetof(ControlRecord, macroFile) == 16, "control macro file");
static_assert(offsetof(ControlRecord, label) == 80, "control label");

static_assert(sizeof(AppRecord) == APP_RECORD_SIZE, "application record size");
static_assert(offsetof(AppRecord, name) == 4, "record name");
static_assert(offsetof(AppRecord, program) == 68, "record program");
static_assert(offsetof(AppRecord, reserved132) == 132, "record reserved");
static_assert(offsetof(AppRecord, reserved452) == 452, "record reserved");
static_assert(offsetof(AppRecord, optionFlags) == 456, "record option flags");
static_assert(offsetof(AppRecord, ChecksumState) == 457, "record checksum state");
static_assert(offsetof(AppRecord, nType) == 458, "record type");
static_assert(offsetof(AppRecord, UnitSelector) == 460, "record unit selector");
static_assert(offsetof(AppRecord, runtimeMark) == 462, "record run-time mark");
static_assert(offsetof(AppRecord, checksum) == 464, "record checksum");
static_assert(offsetof(AppRecord, controls) == 468, "record controls");

// The process's list of application records, with one backup copy.  Indexes
// are positions in the file when the list is saved.
struct AppRecordList {
    AppRecord* records;
    int        count;
    int        capacity;
    AppRecord* backupRecords;
    int        backupCount;
    int        backupCapacity;
};

extern AppRecordList ProcessAppRecords;

// Full path of the preference file (process heap), set by BuildPrefsPath.
extern TCHAR* PrefsPath;

// Results of LoadPrefsFile and of the engine's loader.
#define PREFS_LOAD_FAILED 0
#define PREFS_LOADED      1
#define PREFS_TOO_SHORT   0xFF

int      BuildPrefsPath();
int      CheckPrefsHeader(const void* header16);
int      OpenPrefsFileForLoad(LPCTSTR path, DWORD flags, HANDLE* file, LONGLONG* records);
void     FillPrefsHeader(PrefsFileHeader* header);
int      LoadPrefsFile(LPCTSTR path);
// Writes the header and every record of the list into a temporary file in
// the same folder, then lets it replace the file (its attributes kept).
// While another program holds the file, the replacement is retried for
// SAVE_REPLACE_RETRY_MS, then the file is written in place; on the 9x family
// it is written in place at once.  1 when the file holds the list.
int      SavePrefsFile(LPCTSTR path);
#define  SAVE_REPLACE_RETRY_MS 1000
// Renames a preference file that cannot be read as one to
// "VLQKestrin.pref.bak" in its own folder, replacing an older backup, so
// that writing a new file loses nothing.  1 on success, 0 otherwise.
int      KeepBadPrefsFile(LPCTSTR path);
int      WriteEmptyPrefsFile(LPCTSTR path);
DWORD    ReadAppRecord(HANDLE file, AppRecord* record);
DWORD    WriteAppRecord(HANDLE file, AppRecord* record);
int      UpgradeLegacyControl(ControlRecord* control);

// CRC-32 of a record with CHECKSUM_PLACEHOLDER standing in its checksum field.
uint32_t ComputeAppRecordChecksum(const AppRecord* record);
// The factory command's stamp: state 1, then the checksum of the record.
void     StampAppRecord(AppRecord* record);

int      AppendAppRecord();
int      RemoveAppRecord(int index);
int      FindAppRecord(const WCHAR* name, uint16_t nType);
int      MakeUniqueRecordName(WCHAR* name, uint16_t nType);
int      ClearControlRecord(int index, int code);
void     SwapPrefsBackup(int restore);

// Frees the list and its backup (the end of a process, or a test).
void     FreeAppRecordList();

#endif
