// Macro files and the macro store: one file per macro in the "Macros" folder
// of the maker data folder, a 620-byte header followed by its steps; the
// in-memory macro the applet edits and the helper plays; and the naming of
// macro files.
//
// Paths and names are wide in both builds of the library: they are made from
// the wide fields of the files and records, and only the wide programs (the
// applet, the helper and the setup utility) use macros.
#ifndef KESTRIN_MACROS_H
#define KESTRIN_MACROS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#define MACRO_HEADER_SIZE      620
#define MACRO_STEP_FIXED_SIZE  40     // a step without data
#define MACRO_NAME_CHARS       32     // display name and file name, terminator included
#define MACRO_DESCRIPTION_CHARS 256
#define MACRO_FILE_VERSION     1
#define MACRO_FOLDER_NAME      L"Macros"

// MacroStatus: what the header's checksum says, or that the macro is new.
enum {
    MACRO_STATUS_CHECKED   = 0,   // 0 or 1: the checksum matched at the last save
    MACRO_STATUS_CHECKED_1 = 1,
    MACRO_STATUS_CHANGED   = 2,   // changed since its checksum was made
    MACRO_STATUS_PLAIN     = 3,   // no checksum
    MACRO_STATUS_NEW       = 4    // created in the open dialog, not yet committed
};

// MacroGroupFlags of a step: one press plays one group.
enum {
    MACRO_GROUP_UNSET  = 0,
    MACRO_GROUP_FIRST  = 1,
    MACRO_GROUP_LAST   = 2,
    MACRO_GROUP_SINGLE = 3,       // first and last: a group of one step
    MACRO_GROUP_INSIDE = 4
};

// Step types.
enum {
    MACRO_STEP_DELAY     = 5,
    MACRO_STEP_TEXT      = 6,
    MACRO_STEP_KEYSTROKE = 7
};

// Results of CheckMacroHeader.
enum {
    MACRO_HEADER_BAD_MAGIC   = 0,
    MACRO_HEADER_GOOD        = 1,
    MACRO_HEADER_BAD_VERSION = 2,
    MACRO_HEADER_NEW         = 3
};

#pragma pack(push, 1)

struct MacroFileHeader {
    char     magic[4];            // "mQLV"
    uint32_t version;             // 1
    uint32_t checksum;            // CRC-32 of the macro, 0 for none
    uint32_t stepCount;
    uint8_t  MacroStatus;
    uint8_t  severalGroups;       // non-zero: the macro has more than one group
    uint8_t  reserved18[2];
    uint32_t reserved20;          // left out of the checksum
    uint8_t  reserved24[12];
    WCHAR    name[MACRO_NAME_CHARS];
    WCHAR    description[MACRO_DESCRIPTION_CHARS];
    uint32_t reserved612;         // 0 in files, ignored when read
    uint32_t firstStepLink;       // 0 in files, ignored when read
};

// A step occupies exactly `size` bytes: these 36, the data, and a 4-byte end
// mark of 0.  Without data the end mark is `data` itself.
struct MacroStep {
    uint32_t size;                // data length + 40
    uint16_t stepType;            // MACRO_STEP_*
    uint16_t modifiers;           // keystroke: modifier bits of a control record
    uint8_t  key;                 // keystroke: virtual key
    uint8_t  reserved9[3];
    uint32_t delay;               // delay step: milliseconds
    uint8_t  reserved16[8];
    uint32_t MacroGroupFlags;
    uint16_t dataFlag;            // 0: the data is a UTF-16 text with its terminator
    uint16_t reserved30;
    uint32_t link;                // 0 in files, ignored when read
    uint8_t  data[4];
};

#pragma pack(pop)

static_assert(sizeof(WCHAR) == 2, "macro texts are UTF-16");
static_assert(sizeof(MacroFileHeader) == MACRO_HEADER_SIZE, "macro header size");
static_assert(offsetof(MacroFileHeader, version) == 4, "macro version");
static_assert(offsetof(MacroFileHeader, checksum) == 8, "macro checksum");
static_assert(offsetof(MacroFileHeader, stepCount) == 12, "macro step count");
static_assert(offsetof(MacroFileHeader, MacroStatus) == 16, "macro status");
static_assert(offsetof(MacroFileHeader, severalGroups) == 17, "macro several groups");
static_assert(offsetof(MacroFileHeader, reserved18) == 18, "macro reserved");
static_assert(offsetof(MacroFileHeader, reserved20) == 20, "macro reserved");
static_assert(offsetof(MacroFileHeader, name) == 36, "macro name");
static_assert(offsetof(MacroFileHeader, description) == 100, "macro description");
static_assert(offsetof(MacroFileHeader, reserved612) == 612, "macro reserved");
static_assert(offsetof(MacroFileHeader, firstStepLink) == 616, "macro first-step link");

static_assert(sizeof(MacroStep) == MACRO_STEP_FIXED_SIZE, "macro step size");
static_assert(offsetof(MacroStep, stepType) == 4, "step type");
static_assert(offsetof(MacroStep, modifiers) == 6, "step modifiers");
static_assert(offsetof(MacroStep, key) == 8, "step key");
static_assert(offsetof(MacroStep, delay) == 12, "step delay");
static_assert(offsetof(MacroStep, MacroGroupFlags) == 24, "step group flags");
static_assert(offsetof(MacroStep, dataFlag) == 28, "step data flag");
static_assert(offsetof(MacroStep, link) == 32, "step link");
static_assert(offsetof(MacroStep, data) == 36, "step data");

// A macro in memory: its header and its steps in order.  `steps` holds
// header.stepCount step blocks followed by one null entry, the place after the
// last step.  The macro owns the steps.
struct Macro {
    MacroFileHeader header;
    MacroStep**     steps;
    uint32_t        capacity;     // entries of `steps`, the null one included
};

typedef int (*MacroFileCallback)(LPCWSTR path, const MacroFileHeader* header, void* context);

// Folder and names.
DWORD GetMacroFolder(WCHAR** folder);
DWORD MakeMacroPath(WCHAR* buffer, DWORD capacity);
int   MakeUniqueMacroFileName(const WCHAR* displayName, WCHAR* fileName, DWORD capacity);

// Files.
int    CheckMacroHeader(const MacroFileHeader* header);
int    ReadMacroHeader(LPCWSTR path, MacroFileHeader* header);
int    ForEachMacroFile(LPCWSTR folder, MacroFileCallback callback, void* context);
Macro* LoadMacroFile(LPCWSTR path);
int    SaveMacroFile(LPCWSTR path, const Macro* macro);
DWORD  ComputeMacroChecksum(const Macro* macro);

// Macros and steps in memory.
Macro*      NewMacro(const WCHAR* displayName);
int         FreeMacro(Macro* macro);
MacroStep*  InsertMacroStep(const MacroStep* stepTemplate, const void* data, int dataLength,
                            Macro* macro, MacroStep* after);
MacroStep*  ReplaceMacroStep(const MacroStep* stepTemplate, const void* data, int dataLength,
                             Macro* macro, uint32_t n);
MacroStep** MacroStepLink(uint32_t n, Macro* macro);
int         DeleteMacroStep(uint32_t n, Macro* macro);

// Characters of a text step before its terminator, never reaching past the
// step's own data (a text cut short in the file has no terminator).
DWORD MacroStepTextLength(const MacroStep* step);

#endif
