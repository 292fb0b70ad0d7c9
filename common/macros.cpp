// Macro files and the in-memory macro.  Every function reports failure by its
// result; nothing is shown or logged.
#include "macros.h"

#include <string.h>

#include "fileio.h"
#include "heap.h"
#include "install.h"
#include "kestrin_types.h"
#include "textutil.h"

// Four characters with no terminator, so the code compares and copies them by sizeof, not as a
// string.
static const char MacroMagic[4] = { 'm', 'Q', 'L', 'V' };

// The macro folder as MakeMacroPath found it; kept for the process's life.
static WCHAR* CachedMacroFolder;

// A macro file name comes from the shared preference file and becomes a path
// in the macro folder, where loading may delete the file: it must name a file
// directly in that folder.  Names made only of dots and spaces are refused
// too, because Windows trims them down to "." or "..".
static int IsPlainFileName(const WCHAR* name)
{
    if (!name || !name[0])
        return 0;
    int onlyDotsAndSpaces = 1;
    for (const WCHAR* p = name; *p; ++p) {
        // A colon is refused along with the separators because it would make the name start with a
        // drive or name an NTFS stream.
        if (*p == L'\\' || *p == L'/' || *p == L':')
            return 0;
        // One other character is enough to accept the name: "a.b" passes, ". ." does not.
        if (*p != L'.' && *p != L' ')
            onlyDotsAndSpaces = 0;
    }
    return !onlyDotsAndSpaces;
}

// The maker data folder in wide characters, whichever text form the build has.
static int GetWideMakerDataFolder(WCHAR* path, int capacity)
{
#ifdef UNICODE
    return GetMakerDataFolder(path, (size_t)capacity);
#else
    char narrow[MAX_PATH];
    // The length -1 makes the conversion include the terminator; a path that does not fit gives 0
    // and so counts as a failure.
    return GetMakerDataFolder(narrow, MAX_PATH)
        && MultiByteToWideChar(CP_ACP, 0, narrow, -1, path, capacity) > 0;
#endif
}

DWORD GetMacroFolder(WCHAR** folder)
{
    if (!folder)
        return 0;
    *folder = NULL;
    WCHAR path[MAX_PATH];
    if (!GetWideMakerDataFolder(path, MAX_PATH) || !AppendPathStep(path, MAX_PATH, MACRO_FOLDER_NAME))
        return 0;

    DWORD capacity = (DWORD)WideLength(path) + 1;
    WCHAR* text = (WCHAR*)AllocZeroed(capacity * sizeof(WCHAR));
    if (!text)
        return 0;
    CopyWideBounded(text, path, capacity);
    *folder = text;
    return capacity;
}

// Turns the bare file name in buffer into a full path in place. Returns 1 when done, 0 on failure,
// or the capacity needed when buffer is too small. That size is at least 2, so it cannot be
// mistaken for success. A call with capacity 0 asks for the room the folder takes without any
// name.
DWORD MakeMacroPath(WCHAR* buffer, DWORD capacity)
{
    // A failed lookup leaves the cache null, so the next call tries again.
    if (!CachedMacroFolder && !GetMacroFolder(&CachedMacroFolder))
        return 0;
    DWORD folderLength = (DWORD)WideLength(CachedMacroFolder);

    DWORD nameLength = 0;
    if (buffer && capacity) {
        while (nameLength < capacity && buffer[nameLength])
            ++nameLength;
        if (nameLength == capacity)      // no terminator: no name at all
            return 0;
    }
    // The 2 stands for the backslash and the terminator: a folder of 20 characters and a name of 3
    // need 25.
    DWORD needed = folderLength + nameLength + 2;
    if (capacity < needed)
        return needed;
    if (!IsPlainFileName(buffer))
        return 0;

    // The name moves up, terminator included, before the folder is written over its old place. The
    // two ranges can overlap, hence memmove.
    memmove(buffer + folderLength + 1, buffer, (nameLength + 1) * sizeof(WCHAR));
    memcpy(buffer, CachedMacroFolder, folderLength * sizeof(WCHAR));
    buffer[folderLength] = L'\\';
    return 1;
}

int MakeUniqueMacroFileName(const WCHAR* displayName, WCHAR* fileName, DWORD capacity)
{
    if (!displayName || !fileName || capacity == 0)
        return 0;
    WCHAR* candidate = (WCHAR*)AllocZeroed(capacity * sizeof(WCHAR));
    if (!candidate)
        return 0;

    int result = 0;
    for (int n = 1; n <= 999 && !result; ++n) {
        WCHAR number[8];
        wsprintfW(number, L"%d", n);
        CopyWideBounded(candidate, displayName, capacity);
        if (!AppendSuffixFitted(candidate, number, capacity))
            break;
        SanitizeFileName(candidate);

        WCHAR path[MAX_PATH];
        CopyWideBounded(path, candidate, MAX_PATH);
        if (MakeMacroPath(path, MAX_PATH) != 1)
            break;
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
            CopyWideBounded(fileName, candidate, capacity);
            result = 1;
        }
    }
    ReleaseBlock(candidate);
    return result;
}

// The order matters: the status is looked at only once magic and version match. A file of another
// version is therefore never reported as new, which would make LoadMacroFile delete it.
int CheckMacroHeader(const MacroFileHeader* header)
{
    if (memcmp(header->magic, MacroMagic, sizeof MacroMagic) != 0)
        return MACRO_HEADER_BAD_MAGIC;
    if (header->version != MACRO_FILE_VERSION)
        return MACRO_HEADER_BAD_VERSION;
    if (header->MacroStatus == MACRO_STATUS_NEW)
        return MACRO_HEADER_NEW;
    return MACRO_HEADER_GOOD;
}

// Sharing only reading makes the open fail while another handle is writing the file, so a save in
// progress is not read half done. It also keeps writers out while the file is being read.
static HANDLE OpenForReading(LPCWSTR path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// A file may store the name or the description without its terminator: the
// name would run into the description, the description past the header.
static void BoundHeaderTexts(MacroFileHeader* header)
{
    TerminateField(header->name, MACRO_NAME_CHARS);
    TerminateField(header->description, MACRO_DESCRIPTION_CHARS);
}

int ReadMacroHeader(LPCWSTR path, MacroFileHeader* header)
{
    if (!path || !header)
        return 0;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int whole = ReadExactly(file, header, MACRO_HEADER_SIZE);
    CloseHandle(file);
    if (!whole)
        return 0;
    header->reserved612 = 0;
    header->firstStepLink = 0;
    BoundHeaderTexts(header);
    return 1;
}

int ForEachMacroFile(LPCWSTR folder, MacroFileCallback callback, void* context)
{
    if (!folder || !callback)
        return 0;
    WCHAR pattern[MAX_PATH];
    if (!JoinPath(pattern, MAX_PATH, folder, L"*.*"))
        return 0;

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 0;

    int stopped = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        WCHAR path[MAX_PATH];
        MacroFileHeader header;
        if (JoinPath(path, MAX_PATH, folder, entry.cFileName) && ReadMacroHeader(path, &header) && CheckMacroHeader(&header) != MACRO_HEADER_BAD_MAGIC
            && callback(path, &header, context) != 0) {
            stopped = 1;
            break;
        }
    } while (FindNextFileW(find, &entry));

    int ranOut = !stopped && GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return ranOut;
}

// The macro starts without a step array; the first insertion allocates it. Magic and version stay
// zero here, as SaveMacroFile writes them into the file. While the status remains new, a saved
// file is deleted by the next LoadMacroFile.
Macro* NewMacro(const WCHAR* displayName)
{
    Macro* macro = (Macro*)AllocZeroed(sizeof(Macro));
    if (!macro)
        return NULL;
    if (displayName)
        CopyWideBounded(macro->header.name, displayName, MACRO_NAME_CHARS);
    macro->header.MacroStatus = MACRO_STATUS_NEW;
    return macro;
}

int FreeMacro(Macro* macro)
{
    if (!macro)
        return 0;
    for (uint32_t i = 0; i < macro->header.stepCount; ++i)
        ReleaseBlock(macro->steps[i]);
    ReleaseBlock(macro->steps);
    ReleaseBlock(macro);
    return 1;
}

// Room for one more step and the null entry after the last.
static int MakeRoomForStep(Macro* macro)
{
    uint32_t needed = macro->header.stepCount + 2;
    if (macro->capacity >= needed)
        return 1;
    uint32_t capacity = needed < 8 ? 8 : needed * 2;
    MacroStep** steps = (MacroStep**)AllocZeroed(capacity * sizeof(MacroStep*));
    if (!steps)
        return 0;
    if (macro->steps)
        memcpy(steps, macro->steps, macro->header.stepCount * sizeof(MacroStep*));
    ReleaseBlock(macro->steps);
    macro->steps = steps;
    macro->capacity = capacity;
    return 1;
}

// A step block of data length + 40 bytes: the template's fixed fields, the
// data at offset 36 and the end mark 0 after it.  A length of -1 means the
// data is a text, terminator included.
static MacroStep* BuildStep(const MacroStep* stepTemplate, const void* data, int dataLength)
{
    if (!stepTemplate)
        return NULL;
    if (dataLength == -1) {
        if (stepTemplate->dataFlag != 0 || !data)
            return NULL;
        // "Hi" gives 2 * 2 + 2 = 6 bytes, and so a step of size 46.
        dataLength = (int)(WideLength((const WCHAR*)data) * sizeof(WCHAR) + sizeof(WCHAR));
    }
    // The upper limit keeps length + 40 within a positive 32-bit integer.
    if (dataLength < 0 || (dataLength > 0 && !data)
        || (DWORD)dataLength > 0x7FFFFFFFu - MACRO_STEP_FIXED_SIZE)
        return NULL;

    MacroStep* step = (MacroStep*)AllocZeroed((SIZE_T)dataLength + MACRO_STEP_FIXED_SIZE);
    if (!step)
        return NULL;
    // Copies just the 36 bytes before the data; size and link are then set anew, whatever the
    // template held.
    memcpy(step, stepTemplate, offsetof(MacroStep, data));
    step->size = (uint32_t)dataLength + MACRO_STEP_FIXED_SIZE;
    step->link = 0;
    if (dataLength > 0)
        memcpy(step->data, data, (size_t)dataLength);
    return step;
}

MacroStep* InsertMacroStep(const MacroStep* stepTemplate, const void* data, int dataLength,
                           Macro* macro, MacroStep* after)
{
    if (!macro)
        return NULL;
    uint32_t count = macro->header.stepCount;
    uint32_t place = count;
    if (after) {
        uint32_t i = 0;
        while (i < count && macro->steps[i] != after)
            ++i;
        if (i == count)
            return NULL;          // not a step of this macro
        place = i + 1;
    }
    MacroStep* step = BuildStep(stepTemplate, data, dataLength);
    if (!step)
        return NULL;
    if (!MakeRoomForStep(macro)) {
        ReleaseBlock(step);
        return NULL;
    }
    memmove(macro->steps + place + 1, macro->steps + place, (count - place) * sizeof(MacroStep*));
    macro->steps[place] = step;
    macro->header.stepCount = count + 1;
    macro->steps[count + 1] = NULL;
    return step;
}

MacroStep* ReplaceMacroStep(const MacroStep* stepTemplate, const void* data, int dataLength,
                            Macro* macro, uint32_t n)
{
    if (!macro || n >= macro->header.stepCount)
        return NULL;
    MacroStep* old = macro->steps[n];
    MacroStep* step = BuildStep(stepTemplate, data, dataLength);
    if (!step)
        return NULL;
    step->MacroGroupFlags = old->MacroGroupFlags;
    if (step->size == old->size) {
        memcpy(old, step, step->size);
        ReleaseBlock(step);
        return old;
    }
    ReleaseBlock(old);
    macro->steps[n] = step;
    return step;
}

// n may equal the step count, which gives the address of the null entry after the last step. The
// address points into the step array, so it goes stale when an insertion has to enlarge that
// array. A macro without steps gives null, as it may have no array.
MacroStep** MacroStepLink(uint32_t n, Macro* macro)
{
    if (!macro || macro->header.stepCount == 0 || n > macro->header.stepCount)
        return NULL;
    return &macro->steps[n];
}

int DeleteMacroStep(uint32_t n, Macro* macro)
{
    if (!macro || n >= macro->header.stepCount)
        return 0;
    uint32_t count = macro->header.stepCount;
    ReleaseBlock(macro->steps[n]);
    memmove(macro->steps + n, macro->steps + n + 1, (count - n - 1) * sizeof(MacroStep*));
    macro->header.stepCount = count - 1;
    macro->steps[count - 1] = NULL;
    return 1;
}

// Does not look at the step type or dataFlag, so the caller must know that the data is text. A
// step of size 46 has room for 3 characters; holding "Hi" it gives 2.
DWORD MacroStepTextLength(const MacroStep* step)
{
    if (!step || step->size <= MACRO_STEP_FIXED_SIZE)
        return 0;
    DWORD chars = (step->size - MACRO_STEP_FIXED_SIZE) / sizeof(WCHAR);
    const WCHAR* text = (const WCHAR*)step->data;
    DWORD length = 0;
    while (length < chars && text[length])
        ++length;
    return length;
}

// Works on copies, so the macro is unchanged. The checksum field is replaced by a fixed value and
// the status by 0, since the result must not depend on an earlier checksum or on what is recorded
// about it. Names, step count and step contents all count.
DWORD ComputeMacroChecksum(const Macro* macro)
{
    MacroFileHeader header = macro->header;
    header.checksum = CHECKSUM_PLACEHOLDER;
    header.MacroStatus = 0;
    header.reserved20 = 0;
    header.reserved612 = 0;
    header.firstStepLink = 0;

    uint32_t crc = 0;
    Crc32Update(&header, sizeof header, &crc, NULL);
    for (uint32_t i = 0; i < macro->header.stepCount; ++i) {
        const MacroStep* step = macro->steps[i];
        MacroStep fixed;
        memcpy(&fixed, step, sizeof fixed);
        fixed.link = 0;
        Crc32Update(&fixed, sizeof fixed, &crc, NULL);
        // The 40 bytes already added include the first 4 of the data area. For 6 bytes of data,
        // size 46, this adds the last 2 and the 4-byte end mark.
        Crc32Update((const uint8_t*)step + sizeof fixed, step->size - sizeof fixed, &crc, NULL);
    }
    return crc;
}

// Adjusts only a copy of the header, so the macro in memory keeps its status and checksum. Returns
// 1 only when every write was complete.
int SaveMacroFile(LPCWSTR path, const Macro* macro)
{
    if (!path || !macro)
        return 0;
    MacroFileHeader header = macro->header;
    memcpy(header.magic, MacroMagic, sizeof MacroMagic);
    header.version = MACRO_FILE_VERSION;
    header.reserved612 = 0;
    header.firstStepLink = 0;
    // Changed and new are written as they stand. A macro without a checksum is written as plain;
    // one whose checksum no longer matches its contents is written as changed, keeping the old
    // checksum.
    if (header.MacroStatus != MACRO_STATUS_CHANGED && header.MacroStatus != MACRO_STATUS_NEW) {
        if (header.checksum == 0 || header.MacroStatus == MACRO_STATUS_PLAIN) {
            header.MacroStatus = MACRO_STATUS_PLAIN;
            header.checksum = 0;
        } else if (ComputeMacroChecksum(macro) != header.checksum) {
            header.MacroStatus = MACRO_STATUS_CHANGED;
        }
    }

    // The hidden attribute is also needed to save again: CREATE_ALWAYS is denied on an existing
    // hidden file unless the call asks for that attribute too.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int whole = WriteExactly(file, &header, sizeof header);
    for (uint32_t i = 0; whole && i < macro->header.stepCount; ++i) {
        const MacroStep* step = macro->steps[i];
        MacroStep fixed;
        memcpy(&fixed, step, sizeof fixed);
        fixed.link = 0;
        whole = WriteExactly(file, &fixed, sizeof fixed)
             && WriteExactly(file, (const uint8_t*)step + sizeof fixed, step->size - sizeof fixed);
    }
    CloseHandle(file);
    return whole;
}

// Reads the steps that follow the header.  Every size is checked against the
// bytes left in the file before anything is allocated or read for it.
static int ReadMacroSteps(HANDLE file, Macro* macro, uint32_t count, ULONGLONG bytesLeft)
{
    if (count > bytesLeft / MACRO_STEP_FIXED_SIZE)
        return 0;
    macro->capacity = count + 1;
    macro->steps = (MacroStep**)AllocZeroed(macro->capacity * sizeof(MacroStep*));
    if (!macro->steps)
        return 0;

    for (uint32_t i = 0; i < count; ++i) {
        MacroStep fixed;
        if (!ReadExactly(file, &fixed, sizeof fixed))
            return 0;
        bytesLeft -= sizeof fixed;
        if (fixed.size < MACRO_STEP_FIXED_SIZE || fixed.size - MACRO_STEP_FIXED_SIZE > bytesLeft)
            return 0;
        DWORD rest = fixed.size - MACRO_STEP_FIXED_SIZE;
        MacroStep* step = (MacroStep*)AllocZeroed(fixed.size);
        if (!step)
            return 0;
        memcpy(step, &fixed, sizeof fixed);
        if (rest && !ReadExactly(file, (uint8_t*)step + sizeof fixed, rest)) {
            ReleaseBlock(step);
            return 0;
        }
        bytesLeft -= rest;
        step->link = 0;
        if (step->MacroGroupFlags == MACRO_GROUP_UNSET) {
            if (macro->header.severalGroups)
                step->MacroGroupFlags = MACRO_GROUP_SINGLE;
            else
                step->MacroGroupFlags = i == 0 ? MACRO_GROUP_FIRST : MACRO_GROUP_INSIDE;
        }
        macro->steps[i] = step;
        macro->header.stepCount = i + 1;
    }
    if (count)
        macro->steps[count - 1]->MacroGroupFlags |= MACRO_GROUP_LAST;
    return 1;
}

Macro* LoadMacroFile(LPCWSTR path)
{
    if (!path)
        return NULL;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;

    LARGE_INTEGER size;
    Macro* macro = (Macro*)AllocZeroed(sizeof(Macro));
    int loaded = macro && GetFileSizeEx(file, &size)
              && ReadExactly(file, &macro->header, MACRO_HEADER_SIZE);
    int check = loaded ? CheckMacroHeader(&macro->header) : MACRO_HEADER_BAD_MAGIC;
    if (macro) {
        uint32_t count = macro->header.stepCount;
        macro->header.reserved612 = 0;
        macro->header.firstStepLink = 0;
        BoundHeaderTexts(&macro->header);
        macro->header.stepCount = 0;          // counts the steps held while reading
        if (loaded && check == MACRO_HEADER_GOOD)
            loaded = ReadMacroSteps(file, macro, count,
                                    (ULONGLONG)size.QuadPart - MACRO_HEADER_SIZE);
    }
    CloseHandle(file);

    if (loaded && check == MACRO_HEADER_NEW)
        DeleteFileW(path);                    // a new macro never committed
    if (!loaded || check != MACRO_HEADER_GOOD) {
        FreeMacro(macro);
        return NULL;
    }
    return macro;
}
