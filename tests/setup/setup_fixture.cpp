/*
 * Builds installation folders in scratch space, runs MaxSetup in them and reads back what it left
 * in files, registry and process list. Preference files and factory settings share one layout, a
 * 16-byte header followed by records of 11988 bytes, and both are decoded through ViewRecord.
 * Failures come back as an empty string, false, NO_EXIT or a value not found, so it is left to the
 * tests to assert on them. The fixture keeps no state between calls; the machine's registry and
 * common data folder are what successive calls share.
 */
#include "setup_fixture.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include "ktestsupport.h"
#include "../settings/settings_fixture.h"

namespace setupfixture {

namespace {

bool CopyFolder(const std::string& from, const std::string& to)
{
    // The result is not looked at, since the folder may be there already. If it could not be made,
    // the copies into it fail and are reported.
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((from + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::string name = entry.cFileName;
        // Following these two entries would send the recursion back into the same folder or up to
        // its parent.
        if (name == "." || name == "..")
            continue;
        // The call stands before "&& ok" so that it is made even after an earlier failure. The
        // rest is still copied, and one failure is enough for a false result.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyFolder(from + "\\" + name, to + "\\" + name) && ok;
        else
            ok = CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return ok;
}

// Goes through the folder and its subfolders and adds to keys. A folder that cannot be listed adds
// nothing.
void CollectFactoryKeys(const std::wstring& folder, std::vector<std::pair<uint16_t, std::wstring>>* keys)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CollectFactoryKeys(path, keys);
            continue;
        }
        Bytes bytes = ReadBytes(path);
        // The file must hold the header and one whole record, 12004 bytes, before byte 473, the
        // record's checksumState, is read. Files that are shorter or have another state are left
        // out, and only the first record of a file is looked at.
        if (bytes.size() >= 16 + 11988 && bytes[16 + 457] == 1) {
            RecordView record = ViewRecord(bytes, 16);
            keys->push_back({ record.nType, record.name });
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// Reads a field of 32 little-endian UTF-16 units, 64 bytes, so the name at offset 4 ends where the
// program begins at 68. The text stops at the first zero, or after 32 units when there is none.
// The bytes 4D 00 give "M".
std::wstring FieldText(const Bytes& b, size_t at)
{
    std::wstring text;
    for (size_t i = 0; i < 32; ++i) {
        wchar_t c = (wchar_t)(b[at + 2 * i] | (b[at + 2 * i + 1] << 8));
        if (!c)
            break;
        text += c;
    }
    return text;
}

std::wstring CommonAppData()
{
    WCHAR path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, path)))
        return L"";
    return path;
}

}  // namespace

// Widens char by char without a code page, so it is right for ASCII text only.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Gives the new folder's path, or an empty string as soon as one piece cannot be copied.
std::string MakeInstallFolder(unsigned pieces)
{
    std::string folder = ktest::MakeScratchFolder("Kestrin Setup");
    const std::string bin = ktest::BinFolder();
    std::vector<std::string> files = { bin + "\\MaxSetup.exe" };
    if (pieces & WITH_RESOURCES)
        files.push_back(bin + "\\VelmoraKestrinResources.dll");
    if (pieces & WITH_ENGINE)
        files.push_back(bin + "\\KestrinEngine.exe");
    if (pieces & WITH_HELPER)
        files.push_back(bin + "\\KestrinHelper.exe");
    if (!ktest::CopyFilesTo(files, folder))
        return "";
    if ((pieces & WITH_SETTINGS) && !CopyFolder(bin + "\\Settings", folder + "\\Settings"))
        return "";
    if ((pieces & WITH_STANDIN_ENGINE)
        && !CopyFileA(ktest::TestToolPath("SetupStandIn.exe").c_str(), (folder + "\\KestrinEngine.exe").c_str(),
                      FALSE))
        return "";
    return folder;
}

// A start that fails and a run that outlasts the timeout both give NO_EXIT. The program runs with
// its own folder as the current one.
DWORD RunSetup(const std::string& folder, const std::string& arguments, DWORD timeoutMs)
{
    ktest::ChildProcess setup;
    if (!setup.Start(folder + "\\MaxSetup.exe", arguments, folder))
        return NO_EXIT;
    DWORD code = NO_EXIT;
    if (!setup.WaitForExit(timeoutMs, &code))
        return NO_EXIT;
    return code;
}

std::wstring MakerDataFolder()     { return CommonAppData() + L"\\Velmora Design"; }
std::wstring PrefsFilePath()       { return MakerDataFolder() + L"\\VLQKestrin.pref"; }
std::wstring KeptPrefsFilePath()   { return MakerDataFolder() + L"\\VLQKestrin.pref.bak"; }
std::wstring MacroFolder()         { return MakerDataFolder() + L"\\Macros"; }

std::wstring LegacyPrefsFilePath()
{
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\VLQKestrin.pref";
}

// Does no range check: the caller must make sure that at + 11988 lies within b. Numbers are put
// together low byte first.
RecordView ViewRecord(const Bytes& b, size_t at)
{
    RecordView r;
    r.name = FieldText(b, at + 4);
    r.program = FieldText(b, at + 68);
    r.checksumState = b[at + 457];
    r.nType = (uint16_t)(b[at + 458] | (b[at + 459] << 8));
    r.unitSelector = (uint16_t)(b[at + 460] | (b[at + 461] << 8));
    r.checksum = macrofixture::Get32(b, at + 464);
    r.bytes.assign(b.begin() + at, b.begin() + at + 11988);
    return r;
}

bool ReadPrefsRecords(const std::wstring& path, std::vector<RecordView>* records)
{
    // Cleared before anything can fail, so a false result never leaves records of an earlier call
    // behind.
    records->clear();
    if (!FileExists(path))
        return false;
    Bytes b = ReadBytes(path);
    if (b.size() < 16 || Bytes(b.begin(), b.begin() + 16) != settingsfixture::HeaderBytes())
        return false;
    // Takes whole records only. 23992 bytes are 16 + 2 * 11988 and give two; a few bytes more at
    // the end are passed over.
    for (size_t at = 16; at + 11988 <= b.size(); at += 11988)
        records->push_back(ViewRecord(b, at));
    return true;
}

std::vector<std::pair<uint16_t, std::wstring>> FactoryRecordKeys()
{
    std::vector<std::pair<uint16_t, std::wstring>> keys;
    CollectFactoryKeys(Wide(ktest::BinFolder()) + L"\\Settings", &keys);
    return keys;
}

Bytes PrefsFileBytes(const std::vector<Bytes>& records)
{
    Bytes all = settingsfixture::HeaderBytes();
    for (const Bytes& r : records)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

DWORD StoredValue::Dword() const
{
    // Anything but four bytes, a missing value included, gives 0xFFFFFFFF. The stored type is not
    // compared.
    return data.size() == 4 ? macrofixture::Get32(data, 0) : 0xFFFFFFFFu;
}

std::wstring StoredValue::Text() const
{
    std::wstring text;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        text += (wchar_t)(data[i] | (data[i + 1] << 8));
    // Takes off one terminator if there is one, so text stored with or without it reads the same.
    if (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

StoredValue ReadMachineValue(const char* key, const char* value)
{
    StoredValue stored;
    HKEY opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return stored;
    std::wstring name = Wide(value);
    DWORD size = 0;
    // The first query gives the size and the second the data. found is set only when both succeed,
    // and the data is then cut to the size really returned.
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
        stored.data.resize(size);
        if (RegQueryValueExW(opened, name.c_str(), nullptr, &stored.type, stored.data.data(), &size)
            == ERROR_SUCCESS) {
            stored.found = true;
            stored.data.resize(size);
        }
    }
    RegCloseKey(opened);
    return stored;
}

bool WriteMachineDword(const char* key, const char* value, DWORD data)
{
    HKEY opened;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr)
        != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(opened, value, 0, REG_DWORD, (const BYTE*)&data, sizeof data) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return ok;
}

bool WriteMachineText(const char* key, const char* value, const std::wstring& text)
{
    HKEY opened;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr)
        != ERROR_SUCCESS)
        return false;
    std::wstring name = Wide(value);
    // The size is in bytes and includes the terminator: "ab" is stored as 6 bytes.
    bool ok = RegSetValueExW(opened, name.c_str(), 0, REG_SZ, (const BYTE*)text.c_str(),
                             (DWORD)((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return ok;
}

std::vector<DWORD> ProcessesNamed(const char* name)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    const std::wstring wanted = Wide(name);
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

void EndProcessesNamed(const char* name)
{
    for (DWORD id : ProcessesNamed(name)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        // A process may have ended since the snapshot, or may not be open to this user; the others
        // are still ended.
        if (!process)
            continue;
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process is gone. The wait, at most five seconds
        // each, lets the next test start without it.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

std::wstring ResourceText(UINT id)
{
    // Loaded as data only, so no code of the library runs. The text is copied to the buffer before
    // the library is freed, and stays empty when the library or the string is missing.
    HMODULE library = LoadLibraryExA((ktest::BinFolder() + "\\VelmoraKestrinResources.dll").c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE);
    WCHAR text[512] = L"";
    if (library) {
        LoadStringW(library, id, text, 512);
        FreeLibrary(library);
    }
    return text;
}

}  // namespace setupfixture
