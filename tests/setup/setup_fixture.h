// What the setup utility's tests share: an installation folder with a blank
// in its path holding MaxSetup.exe and what a step needs beside it, runs of
// MaxSetup to their end, the machine's preference file read back record by
// record, registry values as they are stored, and processes found by name.
#ifndef KESTRIN_TEST_SETUP_FIXTURE_H
#define KESTRIN_TEST_SETUP_FIXTURE_H

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../macros/macro_fixture.h"

namespace setupfixture {

using macrofixture::Bytes;

// What an installation folder holds besides MaxSetup.exe.
enum : unsigned {
    WITH_RESOURCES      = 0x01,   // VelmoraKestrinResources.dll
    WITH_ENGINE         = 0x02,   // the shipped KestrinEngine.exe
    WITH_HELPER         = 0x04,   // the shipped KestrinHelper.exe
    WITH_SETTINGS       = 0x08,   // the build's factory "Settings" folder
    WITH_STANDIN_ENGINE = 0x10    // SetupStandIn.exe as KestrinEngine.exe
};

// A new folder "<temp>\Kestrin Setup <n>" with MaxSetup.exe and the pieces.
std::string MakeInstallFolder(unsigned pieces);
std::wstring Wide(const std::string& text);

// Runs MaxSetup.exe of folder with arguments (the rest of the command line)
// to its end; its exit code, or NO_EXIT when it did not end within timeoutMs.
const DWORD NO_EXIT = 0xDEADDEADu;
DWORD RunSetup(const std::string& folder, const std::string& arguments, DWORD timeoutMs = 60000);

// ---- files ----
std::wstring MakerDataFolder();     // <common application data>\Velmora Design
std::wstring PrefsFilePath();       // ... \VLQKestrin.pref
std::wstring KeptPrefsFilePath();   // ... \VLQKestrin.pref.bak
std::wstring LegacyPrefsFilePath(); // <system folder>\VLQKestrin.pref
std::wstring MacroFolder();         // ... \Velmora Design\Macros

using macrofixture::FileExists;
using macrofixture::ReadBytes;
using macrofixture::WriteBytes;

// One record of a preference or settings file, as its bytes say.
struct RecordView {
    std::wstring name, program;
    uint16_t nType = 0, unitSelector = 0;
    uint8_t checksumState = 0;
    uint32_t checksum = 0;
    Bytes bytes;                    // the whole record
};
// The records of a preference file (header checked); false when the file is
// missing, shorter than its header or of another header.
bool ReadPrefsRecords(const std::wstring& path, std::vector<RecordView>* records);
RecordView ViewRecord(const Bytes& bytes, size_t at);

// (nType, name) of every stamped factory record of the build's "Settings".
std::vector<std::pair<uint16_t, std::wstring>> FactoryRecordKeys();

// A preference file of these records (each made by settingsfixture).
Bytes PrefsFileBytes(const std::vector<Bytes>& records);

// ---- registry, HKEY_LOCAL_MACHINE ----
#define INSTALL_KEY "Software\\Velmora Design"
#define RUN_KEY     "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

struct StoredValue {
    bool found = false;
    DWORD type = 0;
    Bytes data;
    DWORD Dword() const;
    std::wstring Text() const;      // a REG_SZ without its terminator
};
StoredValue ReadMachineValue(const char* key, const char* value);
bool WriteMachineDword(const char* key, const char* value, DWORD data);
bool WriteMachineText(const char* key, const char* value, const std::wstring& text);

// ---- processes ----
// Ids of the running processes whose program file name is name.
std::vector<DWORD> ProcessesNamed(const char* name);
// Ends them all.
void EndProcessesNamed(const char* name);

// Strings of the resource library of the build.
std::wstring ResourceText(UINT id);

}  // namespace setupfixture

#endif
