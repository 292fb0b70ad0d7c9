// Settings files: one application record outside the preference file, in the
// current format (the preference file's header and one AppRecord, perhaps
// followed by the macros the record uses) or in the older, smaller format of
// earlier products.  Also the merge of a folder of factory settings into the
// process's record list, the search for one factory record, and the printable
// layout page of a record.
//
// Paths are wide in both builds of the library, like the macro paths that an
// export is made from; only the wide programs use settings files.
#ifndef KESTRIN_SETTINGS_H
#define KESTRIN_SETTINGS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "macros.h"
#include "prefs.h"

#define LEGACY_APP_RECORD_SIZE     6512
#define LEGACY_CONTROL_RECORD_SIZE 80
#define LEGACY_TEXT_CHARS          32
#define LEGACY_MACRO_BYTES         32
#define EXPORTED_MACRO_SIZE        684      // name field and header; the steps follow

// Extra characters a layout page may take beyond its template.
#define LAYOUT_PAGE_EXTRA_CHARS    2560

// Results of AppendUsedMacros.
enum {
    USED_MACROS_SOME_MISSING = 0,   // a macro file was missing or unreadable and left out
    USED_MACROS_ALL          = 1,
    USED_MACROS_CUT_SHORT    = 2    // a read or write fell short inside an entry
};

#pragma pack(push, 1)

// Older settings files: texts are 8-bit in the system's ANSI code page.
struct LegacyControlRecord {
    uint16_t ActionType;
    uint16_t modifiers;
    uint8_t  key;
    uint8_t  repeatCount;
    uint16_t repeatInterval;
    uint32_t exclusive;
    uint32_t ignored12;
    uint8_t  macroFile[LEGACY_MACRO_BYTES];   // copied unchanged into the new field
    char     label[LEGACY_TEXT_CHARS];
};

struct LegacyAppRecord {
    uint32_t ignored0;
    char     name[LEGACY_TEXT_CHARS];
    char     program[LEGACY_TEXT_CHARS];
    uint8_t  ignored68[8];
    uint32_t checksum;                        // CRC-32 with CHECKSUM_PLACEHOLDER here
    uint8_t  ignored80[32];
    LegacyControlRecord controls[CONTROL_COUNT];
};

// A current-format settings file; an export continues with ExportedMacro
// entries, which no reader uses.
struct SettingsFile {
    PrefsFileHeader header;
    AppRecord       record;
};

// One entry of an export's trailer, followed by the macro's steps exactly as
// they follow the header in the macro file.
struct ExportedMacro {
    WCHAR           macroFile[RECORD_TEXT_CHARS];
    MacroFileHeader header;
};

#pragma pack(pop)

static_assert(sizeof(LegacyControlRecord) == LEGACY_CONTROL_RECORD_SIZE, "legacy control size");
static_assert(offsetof(LegacyControlRecord, modifiers) == 2, "legacy modifiers");
static_assert(offsetof(LegacyControlRecord, key) == 4, "legacy key");
static_assert(offsetof(LegacyControlRecord, repeatCount) == 5, "legacy count");
static_assert(offsetof(LegacyControlRecord, repeatInterval) == 6, "legacy interval");
static_assert(offsetof(LegacyControlRecord, exclusive) == 8, "legacy exclusive");
static_assert(offsetof(LegacyControlRecord, ignored12) == 12, "legacy ignored");
static_assert(offsetof(LegacyControlRecord, macroFile) == 16, "legacy macro");
static_assert(offsetof(LegacyControlRecord, label) == 48, "legacy label");

static_assert(sizeof(LegacyAppRecord) == LEGACY_APP_RECORD_SIZE, "legacy record size");
static_assert(offsetof(LegacyAppRecord, name) == 4, "legacy name");
static_assert(offsetof(LegacyAppRecord, program) == 36, "legacy program");
static_assert(offsetof(LegacyAppRecord, ignored68) == 68, "legacy ignored");
static_assert(offsetof(LegacyAppRecord, checksum) == 76, "legacy checksum");
static_assert(offsetof(LegacyAppRecord, ignored80) == 80, "legacy ignored");
static_assert(offsetof(LegacyAppRecord, controls) == 112, "legacy controls");

static_assert(sizeof(SettingsFile) == PREFS_HEADER_SIZE + APP_RECORD_SIZE, "settings file size");
static_assert(offsetof(SettingsFile, record) == PREFS_HEADER_SIZE, "settings record");

static_assert(sizeof(ExportedMacro) == EXPORTED_MACRO_SIZE, "exported macro size");
static_assert(offsetof(ExportedMacro, header) == 64, "exported macro header");

int ReadSettingsFile(LPCWSTR path, AppRecord* record);
int ExportAppRecord(int index, LPCWSTR path);
int AppendUsedMacros(HANDLE file, const AppRecord* record);
int MergeFactorySettings(LPCWSTR folder);
// The factory merge with the records of fromType taken as toType; 0 also for
// a folder that cannot be listed.
int MergeFactorySettingsConverting(LPCWSTR folder, uint16_t fromType, uint16_t toType);
int FindFactoryRecord(uint16_t nType, const WCHAR* name, LPCWSTR folder, AppRecord* record);
int WriteLayoutPage(int index, LPCWSTR outputPath, const char* layoutTemplate, LPCWSTR picturePath);

#endif
