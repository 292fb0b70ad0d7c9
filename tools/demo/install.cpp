// The installation the demo runs: what the product's setup would leave in
// the Wine prefix, made from the build's own output folders.
#include "demo.h"

#include <shlobj.h>
#include <string.h>

#include "install.h"
#include "kestrin_types.h"
#include "settings.h"
#include "textutil.h"

namespace {

bool CopyOne(const std::wstring& from, const std::wstring& to)
{
    // FALSE lets an existing target be overwritten, so the demo can install again over an earlier
    // run.
    if (CopyFileW(from.c_str(), to.c_str(), FALSE))
        return true;
    Say("  could not copy %ls to %ls (error %lu)\n", from.c_str(), to.c_str(), GetLastError());
    return false;
}

// Files and folders below from, into to (created); the number of files.
int CopyFolder(const std::wstring& from, const std::wstring& to)
{
    // The result is ignored because the folder may already exist; if it could not be created,
    // copying a file into it fails below.
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    int files = 0;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            int below = CopyFolder(from + L"\\" + name, to + L"\\" + name);
            // A failure below must be caught before the sum: adding -1 to 5 files would report 4
            // and hide it. Leaving by break, not return, still closes the find handle.
            if (below < 0) {
                files = -1;
                break;
            }
            files += below;
        } else if (CopyOne(from + L"\\" + name, to + L"\\" + name)) {
            files++;
        } else {
            files = -1;
            break;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return files;
}

bool SetInstallPath(const std::wstring& folder)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KESTRIN_REGISTRY_ROOT, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminating null, as REG_SZ expects: 10 characters
    // take 22 bytes.
    LONG result = RegSetValueExW(key, VALUE_INSTALL_PATH, 0, REG_SZ, (const BYTE*)folder.c_str(),
                                 (DWORD)((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

}  // namespace

std::wstring InstallFolder()
{
    WCHAR programs[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programs) != S_OK)
        return L"";
    return std::wstring(programs) + L"\\" + MAKER_FOLDER + L"\\Kestrin";
}

bool InstallProduct(const std::wstring& folder)
{
    WCHAR chain[KESTRIN_PATH_CAPACITY];
    if (CopyWideBounded(chain, folder.c_str(), KESTRIN_PATH_CAPACITY) != TEXT_FITTED)
        return false;
    CreateDirectoryChain(chain);

    const std::wstring bin = BuildFolder(L"bin"), twin = BuildFolder(L"twin");
    struct Piece {
        std::wstring from;
        const wchar_t* name;
        const char* says;
    } pieces[] = {
        { bin, HELPER_IMAGE_NAME, "the session helper, as shipped" },
        { twin, ENGINE_IMAGE_NAME, "the engine's twin: the shipped engine, but it finds virtual controllers" },
        { bin, L"MaxSetup.exe", "the setup utility, which makes the preference file" },
        { bin, RESOURCE_LIBRARY_NAME, "the resource library" },
        { bin, APPLET_FILE_NAME, "the Control Panel applet: the configuration dialog" },
    };
    for (const Piece& p : pieces) {
        if (!CopyOne(p.from + L"\\" + p.name, folder + L"\\" + p.name))
            return false;
        Say("  %-28ls %s\n", p.name, p.says);
    }
    int settings = CopyFolder(bin + L"\\" + FACTORY_FOLDER, folder + L"\\" + FACTORY_FOLDER);
    if (settings <= 0) {
        Say("  no factory settings in %ls\\%ls\n", bin.c_str(), FACTORY_FOLDER);
        return false;
    }
    Say("  %-28ls %d factory settings files\n", (std::wstring(FACTORY_FOLDER) + L"\\").c_str(), settings);

    if (!SetInstallPath(folder))
        return false;
    Say("  HKLM\\%ls  \"%ls\" = \"%ls\"\n", KESTRIN_REGISTRY_ROOT, VALUE_INSTALL_PATH, folder.c_str());
    return true;
}

namespace {

// The letters the changed Notepad record types, one per button.
struct Letter {
    int            button;
    uint16_t       modifiers;
    uint8_t        key;
    const wchar_t* label;
};

// The nine distinct characters of "Hello World!", so l and o are pressed more than once. Keys are
// virtual key codes: 'E' without Shift types e, and Shift with '1' types ! on a US layout.
const Letter Letters[] = {
    { 0, MODIFIER_SHIFT, 'H', L"H" },
    { 1, 0, 'E', L"e" },
    { 2, 0, 'L', L"l" },
    { 3, 0, 'O', L"o" },
    { 4, 0, VK_SPACE, L"Space" },
    { 5, MODIFIER_SHIFT, 'W', L"W" },
    { 6, 0, 'R', L"r" },
    { 7, 0, 'D', L"d" },
    { 8, MODIFIER_SHIFT, '1', L"!" },
};

// The factory record has "Time and date" on button 8; the letters need it.
const int kFactoryTimeDateButton = 8;
// The "Time and date" action moves here, replacing whatever the factory record has on this button.
const int kTimeDateButton = 9;

}  // namespace

bool WriteDemoPreferences(const std::wstring& installFolder, uint16_t nType, int* notepadIndex)
{
    // As the installer does: the setup utility creates the preference file
    // from the factory settings beside it.  Not "-oemsetup", which would turn
    // on OEM mode (no program records) and install the engine as a service.
    DemoProcess setup;
    if (!setup.Start(installFolder + L"\\MaxSetup.exe", installFolder, L"-importnewprefs")
        || !setup.WaitExit(60000)) {
        Say("  MaxSetup -importnewprefs did not run to its end\n");
        return false;
    }
    if (setup.ExitCode() != 0) {
        Say("  MaxSetup -importnewprefs exited with %lu\n", setup.ExitCode());
        return false;
    }
    Say("  MaxSetup -importnewprefs made the preference file (exit code 0)\n");

    FreeAppRecordList();
    if (!BuildPrefsPath() || LoadPrefsFile(PrefsPath) != PREFS_LOADED || ProcessAppRecords.count == 0) {
        Say("  the preference file MaxSetup made could not be read\n");
        return false;
    }
    int index = FindAppRecord(L"Notepad", nType);
    if (index < 0) {
        Say("  the factory settings hold no \"Notepad\" record for this controller\n");
        return false;
    }
    AppRecord& record = ProcessAppRecords.records[index];
    ControlRecord timeDate = record.controls[CONTROL_BUTTON + kFactoryTimeDateButton];
    for (const Letter& l : Letters) {
        ControlRecord& c = record.controls[CONTROL_BUTTON + l.button];
        memset(&c, 0, sizeof c);
        c.ActionType = ACTION_KEY;
        c.modifiers = l.modifiers;
        c.key = l.key;
        c.repeatCount = REPEAT_COUNT_NONE;
        CopyWideBounded(c.label, l.label, RECORD_TEXT_CHARS);
    }
    record.controls[CONTROL_BUTTON + kTimeDateButton] = timeDate;
    // The writer marks the record as changed since its factory stamp, so a
    // later merge of the factory settings keeps it.

    if (SavePrefsFile(PrefsPath) != 1)
        return false;
    *notepadIndex = index;
    return true;
}
