// The commands of a device page's application menu that work on whole
// application records: choose a record's program, add a record for a
// program, delete, import, export, the layout page, factory restores, the
// record checksum, and the export of every stamped record.  Edits stay in
// the process's list until the dialog saves; only exports write at once.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include "applet.h"
#include "install.h"
#include "prefs.h"
#include "resource_ids.h"
#include "settings.h"
#include "textutil.h"

namespace {

// Two strings one after the other, each with its terminator, and the end.
void BuildFilter(UINT descriptionId, UINT patternId, WCHAR* out, int capacity)
{
    // The zeroed buffer supplies the second terminator that ends the filter list. With a capacity
    // of 256 the description gets at most 128 characters and the pattern 127, together 255, so the
    // last one stays zero.
    ZeroMemory(out, capacity * sizeof(WCHAR));
    LoadAppletString(descriptionId, out, capacity / 2);
    int used = (int)WideLength(out) + 1;
    LoadAppletString(patternId, out + used, capacity / 2 - 1);
}

// The dialog structure points into the three text buffers beside it, so a chooser must stay in
// place until the dialog returns and must not be copied.
struct FileChooser {
    OPENFILENAMEW ofn;
    WCHAR filter[256];
    WCHAR title[128];
    WCHAR extension[8];
};

// The file buffer needs room for MAX_PATH characters and a terminated text, which the dialog shows
// as its first suggestion. Flags stay 0 here and are set by the caller, and an extensionId of 0
// means that no default extension is added.
void PrepareChooser(FileChooser* c, WCHAR* file, UINT filterId, UINT patternId, UINT titleId, UINT extensionId)
{
    ZeroMemory(c, sizeof *c);
    BuildFilter(filterId, patternId, c->filter, 256);
    LoadAppletString(titleId, c->title, 128);
    c->ofn.lStructSize = sizeof(OPENFILENAMEW);
    c->ofn.hwndOwner = DialogWindow;
    c->ofn.lpstrFilter = c->filter;
    c->ofn.nFilterIndex = 1;
    c->ofn.lpstrFile = file;
    c->ofn.nMaxFile = MAX_PATH;
    c->ofn.lpstrTitle = c->title;
    if (extensionId) {
        LoadAppletString(extensionId, c->extension, 8);
        c->ofn.lpstrDefExt = c->extension;
    }
}

// 88 bytes is the size of the 32-bit layout with its extended members. A 64-bit build stops here,
// since its pointers make the structure larger.
static_assert(sizeof(OPENFILENAMEW) == 88, "the wide file dialog structure of 88 bytes");

const DWORD OpenFlags = OFN_READONLY | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST
                      | OFN_NONETWORKBUTTON | OFN_ENABLESIZING;
// The overwrite question is asked inside the dialog, so the export commands do not ask again for
// an existing file.
const DWORD SaveFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST
                      | OFN_NONETWORKBUTTON | OFN_ENABLESIZING;

// The program chooser; file holds the chosen path on success.
int ChooseProgram(WCHAR* file)
{
    FileChooser c;
    PrepareChooser(&c, file, IDS_FILTER_PROGRAMS, IDS_FILTER_PROGRAMS_PATTERN, IDS_TITLE_CHOOSE_PROGRAM, 0);
    c.ofn.Flags = OpenFlags;
    return AppletGetOpenFileName(&c.ofn) ? 1 : 0;
}

// The name part of a path goes into a record text field (31 characters).
void StoreNamePart(WCHAR* field, const WCHAR* path)
{
    // Clearing the whole field first leaves no tail of a longer old text behind the new
    // terminator.
    ZeroMemory(field, RECORD_TEXT_CHARS * sizeof(WCHAR));
    const WCHAR* part = FileNamePart(path);
    CopyWideBounded(field, part ? part : path, RECORD_TEXT_CHARS);
}

// InternalName of the file's version resource, in its first translation.
int ReadInternalName(const WCHAR* path, WCHAR* name)
{
    // A size of 0 means that the file has no readable version resource. On every failure the
    // caller's name stays as it was.
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size)
        return 0;
    void* data = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!data)
        return 0;
    int found = 0;
    WORD* translation = nullptr;
    UINT length = 0;
    // The tests run in this order because the query needs loaded data. One translation entry is
    // two words, language and code page, hence the minimum of 4 bytes.
    if (GetFileVersionInfoW(path, 0, size, data)
        && VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&translation, &length)
        && translation && length >= 4) {
        WCHAR query[64];
        // Both words are written as four hex digits: 0x0409 and 0x04b0 give
        // \StringFileInfo\040904b0\InternalName.
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\InternalName", translation[0], translation[1]);
        WCHAR* value = nullptr;
        UINT chars = 0;
        if (VerQueryValueW(data, query, (void**)&value, &chars) && value) {
            ZeroMemory(name, RECORD_TEXT_CHARS * sizeof(WCHAR));
            UINT n = 0;
            // The value points into data, so it is copied before the block is freed. The loop
            // stops one short of the field's size, and the cleared field supplies the terminator.
            while (n < chars && n < RECORD_TEXT_CHARS - 1 && value[n])
                name[n] = value[n], n++;
            found = 1;
        }
    }
    HeapFree(GetProcessHeap(), 0, data);
    return found;
}

// Types 3 and 4 share one name. The result 0 stands for a type without a name, which PrintLayout
// and ExportAllSettings both test for.
int TypeNameId(uint16_t nType)
{
    switch (nType) {
    case 1: return IDS_DEVICE_TYPE_SPRINT;
    case 2: return IDS_DEVICE_TYPE_MAX;
    case 3:
    case 4: return IDS_DEVICE_TYPE_MAX2;
    }
    return 0;
}

int ValidIndex(int index)
{
    return index >= 0 && index < ProcessAppRecords.count;
}

}  // namespace

// Only the program field changes, and only after a file was chosen. The result 1 tells the caller
// that the record was edited.
int BrowseProgramForApp(int index)
{
    if (!ValidIndex(index))
        return 0;
    WCHAR file[MAX_PATH] = L"";
    if (!ChooseProgram(file))
        return 0;
    StoreNamePart(ProcessAppRecords.records[index].program, file);
    return 1;
}

// The record is built outside the list, so a cancelled dialog or a failed allocation leaves the
// list untouched. The result is the new index, or a negative number.
int AddAppFromProgram(const AppRecord* templateRecord, uint16_t nType)
{
    WCHAR file[MAX_PATH] = L"";
    if (!ChooseProgram(file))
        return -1;
    AppRecord* made = (AppRecord*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AppRecord));
    if (!made)
        return -1;
    // The template supplies the settings; program, unit, name and type are replaced below. It is
    // not read after this copy, so it may be a record of the list that AppendAppRecord extends.
    if (templateRecord)
        memcpy(made, templateRecord, sizeof *made);
    StoreNamePart(made->program, file);
    made->UnitSelector = 0;
    ZeroMemory(made->name, sizeof made->name);
    ReadInternalName(file, made->name);
    // An internal name of fewer than 3 characters, or none at all, gives way to the file name:
    // "ab" is replaced, "abc" stays.
    if (WideLength(made->name) < 3)
        StoreNamePart(made->name, file);
    made->nType = nType;
    MakeUniqueRecordName(made->name, nType);
    int index = AppendAppRecord();
    if (index >= 0)
        memcpy(&ProcessAppRecords.records[index], made, sizeof *made);
    HeapFree(GetProcessHeap(), 0, made);
    return index;
}

// Any answer but Yes returns 0 and leaves the list alone. After Yes the result is that of
// RemoveAppRecord.
int ConfirmDeleteApp(int index)
{
    if (AppletMessageBoxIds(DialogWindow, IDS_DELETE_QUESTION, IDS_DELETE_CAPTION, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    return RemoveAppRecord(index);
}

// The file is read into a separate record, and the list is touched only after every question has
// been answered. The result is the index of the replaced or added record, or -1 when nothing was
// imported.
int ImportSettingsFile()
{
    WCHAR file[MAX_PATH] = L"";
    FileChooser c;
    PrepareChooser(&c, file, IDS_FILTER_SETTINGS, IDS_FILTER_SETTINGS_PATTERN, IDS_TITLE_IMPORT, 0);
    c.ofn.Flags = OpenFlags;
    if (!AppletGetOpenFileName(&c.ofn))
        return -1;
    AppRecord* imported = (AppRecord*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AppRecord));
    if (!imported)
        return -1;
    int result = -1;
    if (!ReadSettingsFile(file, imported)) {
        AppletMessageBoxIds(DialogWindow, IDS_IMPORT_NOT_SETTINGS, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
        HeapFree(GetProcessHeap(), 0, imported);
        return -1;
    }
    // A record counts as the same when name and device type both match; replacing it needs the
    // user's consent.
    int target = FindAppRecord(imported->name, imported->nType);
    if (target >= 0
        && AppletMessageBoxIds(nullptr, IDS_REPLACE_QUESTION, IDS_REPLACE_CAPTION,
                               MB_OKCANCEL | MB_TASKMODAL | MB_ICONQUESTION) != IDOK) {
        HeapFree(GetProcessHeap(), 0, imported);
        return -1;
    }
    int proceed = 1;
    if (imported->program[0] == 0 || (imported->program[0] == L'*' && imported->program[1] == 0)) {
        // The default record becomes the record of a program.
        proceed = ChooseProgram(file);
        // The settings file has been read by now, so its path buffer is reused for the chosen
        // program.
        if (proceed)
            StoreNamePart(imported->program, file);
    }
    if (proceed) {
        // Appending comes last, so that a cancelled program choice leaves no blank record in the
        // list.
        if (target < 0)
            target = AppendAppRecord();
        if (target >= 0) {
            memcpy(&ProcessAppRecords.records[target], imported, sizeof *imported);
            result = target;
        }
    }
    HeapFree(GetProcessHeap(), 0, imported);
    return result;
}

// Both a cancelled dialog and a failed write return 0, but only the failed write shows a message.
int ExportSettingsFile(int index)
{
    if (!ValidIndex(index))
        return 0;
    WCHAR file[MAX_PATH] = L"";
    CopyWideBounded(file, ProcessAppRecords.records[index].name, RECORD_TEXT_CHARS);
    FileChooser c;
    PrepareChooser(&c, file, IDS_FILTER_SETTINGS, IDS_FILTER_SETTINGS_PATTERN, IDS_TITLE_SAVE, IDS_SETTINGS_EXTENSION);
    c.ofn.Flags = SaveFlags;
    if (!AppletGetSaveFileName(&c.ofn))
        return 0;
    if (ExportAppRecord(index, file))
        return 1;
    AppletMessageBoxIds(DialogWindow, IDS_WRITE_FAILED, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
    return 0;
}

int PrintLayout(int index)
{
    if (!ValidIndex(index))
        return 0;
    WCHAR picture[KESTRIN_PATH_CAPACITY];
    if (!GetPicturesFolder(picture, KESTRIN_PATH_CAPACITY))
        return 0;
    // The picture path is built in two stages: the folder and its backslash here, the device
    // type's name and ".jpg" once the template is loaded.
    AppendWideBounded(picture, L"\\", KESTRIN_PATH_CAPACITY);
    const AppRecord* record = &ProcessAppRecords.records[index];
    WCHAR file[MAX_PATH] = L"";
    CopyWideBounded(file, record->name, RECORD_TEXT_CHARS);
    FileChooser c;
    PrepareChooser(&c, file, IDS_FILTER_LAYOUT, IDS_FILTER_LAYOUT_PATTERN, IDS_TITLE_SAVE, IDS_LAYOUT_EXTENSION);
    c.ofn.Flags = SaveFlags;
    if (!AppletGetSaveFileName(&c.ofn))
        return 0;
    int typeName = TypeNameId(record->nType);
    // Any type other than 1 and 2 picks the third template, but a type without a name returns
    // before the template is loaded.
    UINT templateId = record->nType == 1 ? IDT_LAYOUT_SPRINT : record->nType == 2 ? IDT_LAYOUT_MAX : IDT_LAYOUT_MAX2;
    if (!typeName)
        return 0;
    HRSRC found = FindResourceW(ResourceLibrary, MAKEINTRESOURCEW(templateId), L"TEMPLATE");
    HGLOBAL loaded = found ? LoadResource(ResourceLibrary, found) : nullptr;
    const char* bytes = loaded ? (const char*)LockResource(loaded) : nullptr;
    if (!bytes)
        return 0;
    DWORD size = SizeofResource(ResourceLibrary, found);
    // Resource data carries no terminator. The extra zeroed byte turns the copy into a proper
    // string for WriteLayoutPage.
    char* text = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 1);
    if (!text)
        return 0;
    memcpy(text, bytes, size);
    WCHAR name[RECORD_TEXT_CHARS];
    LoadAppletString(typeName, name, RECORD_TEXT_CHARS);
    AppendWideBounded(picture, name, KESTRIN_PATH_CAPACITY);
    AppendWideBounded(picture, L".jpg", KESTRIN_PATH_CAPACITY);
    if (!WriteLayoutPage(index, file, text, picture))
        AppletMessageBoxIds(DialogWindow, IDS_WRITE_FAILED, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
    HeapFree(GetProcessHeap(), 0, text);
    return 0;
}

// The result is 0 only when there is no factory settings folder. An invalid index, a failed
// allocation and a record without a factory version all return 1.
int RestoreFactoryApp(int index)
{
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    if (!GetFactorySettingsFolder(folder, KESTRIN_PATH_CAPACITY)) {
        AppletMessageBoxIds(DialogWindow, IDS_NO_FACTORY_SETTINGS, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
        return 0;
    }
    if (!ValidIndex(index))
        return 1;
    AppRecord* found = (AppRecord*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AppRecord));
    if (!found)
        return 1;
    AppRecord* record = &ProcessAppRecords.records[index];
    // The search fills a separate record, so the current one stays whole when no factory record is
    // found. A match replaces every field, and edits to the record are lost.
    if (FindFactoryRecord(record->nType, record->name, folder, found))
        memcpy(record, found, sizeof *found);
    else
        AppletMessageBoxIds(DialogWindow, IDS_NO_FACTORY_RECORD, IDS_FACTORY_CAPTION, MB_OK | MB_ICONINFORMATION);
    HeapFree(GetProcessHeap(), 0, found);
    return 1;
}

// A missing folder and a failed merge end in the same message, so the user cannot tell them apart.
int ReloadFactorySettings()
{
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    if (GetFactorySettingsFolder(folder, KESTRIN_PATH_CAPACITY) && MergeFactorySettings(folder))
        return 1;
    AppletMessageBoxIds(DialogWindow, IDS_NO_FACTORY_SETTINGS, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
    return 0;
}

int RestoreAllFactorySettings()
{
    if (AppletMessageBoxIds(DialogWindow, IDS_RESTORE_ALL_QUESTION, IDS_FACTORY_CAPTION,
                            MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    // SwapPrefsBackup(0) has to run before the reload. Only a failed reload is followed by the
    // opposite call with 1; success returns before it.
    SwapPrefsBackup(0);
    if (ReloadFactorySettings())
        return 1;
    SwapPrefsBackup(1);
    AppletMessageBoxIds(DialogWindow, IDS_NO_FACTORY_SETTINGS, IDS_ERROR_CAPTION, MB_OK | MB_ICONERROR);
    return 0;
}

// An invalid index gives 0 instead of reading outside the list. ExportAllSettings passes only
// indexes below the count.
uint32_t ComputeRecordChecksum(int index)
{
    if (!ValidIndex(index))
        return 0;
    return ComputeAppRecordChecksum(&ProcessAppRecords.records[index]);
}

// The result is cut to the capacity and terminated. For example, "a:b" becomes "a_b" and "nul.old"
// becomes "_nul.old". The two buffers must not overlap, since name is still read after out has
// been written.
void MakeExportFileName(const WCHAR* name, WCHAR* out, size_t capacity)
{
    if (!out || !capacity)
        return;
    out[0] = 0;
    if (!name)
        return;
    // The part before the first dot, without trailing blanks, names a device
    // when it is one of the reserved names.
    size_t base = 0;
    // The base of "CON .x" is cut at the dot to 4 characters, and then the trailing blank goes,
    // which leaves 3 and matches CON.
    while (name[base] && name[base] != L'.')
        base++;
    while (base > 0 && name[base - 1] == L' ')
        base--;
    static const WCHAR* const devices[] = {
        L"CON", L"PRN", L"AUX", L"NUL",
        L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
        L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
    };
    // Comparing the lengths first keeps a longer name such as "CONSOLE" from matching CON. The
    // invariant locale makes the result independent of the user's language.
    for (const WCHAR* device : devices)
        if (WideLength(device) == base && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name, (int)base,
                                                         device, (int)base) == CSTR_EQUAL) {
            CopyWideBounded(out, L"_", capacity);
            break;
        }
    // Copying starts behind the "_" if one was written, otherwise at 0. The test at + 1 < capacity
    // keeps the last place for the terminator.
    size_t at = WideLength(out);
    for (size_t i = 0; name[i] && at + 1 < capacity; i++) {
        WCHAR ch = name[i];
        if (ch < 32 || wcschr(L"\\/:*?\"<>|", ch))
            ch = L'_';
        out[at++] = ch;
    }
    out[at] = 0;
}

// Writes into a new folder on the desktop, with one subfolder for each device type. The first
// record whose checksum does not match ends the whole export with 0.
int ExportAllSettings()
{
    WCHAR folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR leaf[64];
    // The numbers have no leading zeros, so 9:05 appears as 9-5. A second export within the same
    // minute gets the same name and goes into the existing folder.
    swprintf(leaf, 64, L"\\All Exports %d-%d-%d %d-%d", now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute);
    AppendWideBounded(folder, leaf, MAX_PATH);
    CreateDirectoryW(folder, nullptr);
    WCHAR extension[8];
    LoadAppletString(IDS_SETTINGS_EXTENSION, extension, 8);

    for (int i = 0; i < ProcessAppRecords.count; i++) {
        const AppRecord* record = &ProcessAppRecords.records[i];
        // Records without a name, or with the name "*", are neither checked nor exported.
        if (record->name[0] == 0 || (record->name[0] == L'*' && record->name[1] == 0))
            continue;
        // The type name is loaded before the checksum test because the message about a mismatch
        // shows it too.
        int typeNameId = TypeNameId(record->nType);
        WCHAR typeName[RECORD_TEXT_CHARS] = L"";
        if (typeNameId)
            LoadAppletString(typeNameId, typeName, RECORD_TEXT_CHARS);
        // The test comes before the skip of unnamed types, so a mismatch in such a record also
        // stops the export.
        if (ComputeRecordChecksum(i) != record->checksum) {
            WCHAR text[512];
            LoadAppletString(IDS_EXPORT_STOPPED, text, 512);
            AppendWideBounded(text, L"\n", 512);
            AppendWideBounded(text, record->name, 512);
            AppendWideBounded(text, L"\n", 512);
            AppendWideBounded(text, typeName, 512);
            AppletMessageBox(nullptr, text, L"", MB_OK);
            WCHAR incomplete[MAX_PATH];
            CopyWideBounded(incomplete, folder, MAX_PATH);
            AppendWideBounded(incomplete, L" - INCOMPLETE", MAX_PATH);
            // Files written so far are kept, and the new folder name marks the set as partial.
            MoveFileW(folder, incomplete);
            return 0;
        }
        // A record of a type without a name has no folder to go to.
        if (!typeNameId)
            continue;
        // The suffix keeps records with the same name and type but different units apart: "Game
        // (Pri)" and "Game (Sec)" become two files, while a record for all units gets no suffix.
        const WCHAR* unit = record->UnitSelector == UNIT_SELECT_FIRST ? L" (Pri)"
                          : record->UnitSelector == UNIT_SELECT_SECOND ? L" (Sec)"
                          : record->UnitSelector == UNIT_SELECT_DISABLED ? L" (Dis)" : L"";
        WCHAR path[MAX_PATH];
        CopyWideBounded(path, folder, MAX_PATH);
        AppendWideBounded(path, L"\\", MAX_PATH);
        AppendWideBounded(path, typeName, MAX_PATH);
        // This runs for every record; from the second one of a type on, the folder exists and the
        // call changes nothing.
        CreateDirectoryW(path, nullptr);
        // The 8 additional characters leave room for a leading "_" and the terminator.
        WCHAR fileName[RECORD_TEXT_CHARS + 8];
        MakeExportFileName(record->name, fileName, RECORD_TEXT_CHARS + 8);
        AppendWideBounded(path, L"\\", MAX_PATH);
        AppendWideBounded(path, fileName, MAX_PATH);
        AppendWideBounded(path, unit, MAX_PATH);
        AppendWideBounded(path, L".", MAX_PATH);
        // The file is written only when this last append returns 1. Otherwise the record is passed
        // over and the loop goes on.
        if (AppendWideBounded(path, extension, MAX_PATH) == 1)
            ExportAppRecord(i, path);
    }
    return 1;
}
