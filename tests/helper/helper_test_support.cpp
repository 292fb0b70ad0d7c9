#include "helper_test_support.h"

#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

#include "front_window.h"
#include "install.h"
#include "messages.h"
#include "platform_fake.h"
#include "prefs.h"
#include "prefs_fixture.h"
#include "engine_standin_protocol.h"

namespace helper_test {

namespace {

// Drops the last backslash too, so a second call climbs one more level: "C:\b\testbin\t.exe" gives
// "C:\b\testbin", then "C:\b". A path without a backslash gives an empty string.
std::wstring FolderOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

std::wstring ModulePath()
{
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The length test comes first because the comparison reads prefix.size() characters from both
// strings. Case is ignored since Windows may report a path in other letter case than the one it
// was built with.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() &&
           CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, text.c_str(), (int)prefix.size(),
                          prefix.c_str(), (int)prefix.size()) == CSTR_EQUAL;
}

}  // namespace

std::wstring TestBinFolder() { return FolderOf(ModulePath()); }
std::wstring ShippedBinFolder() { return FolderOf(TestBinFolder()) + L"\\bin"; }
std::wstring TwinFolder() { return FolderOf(TestBinFolder()) + L"\\twin"; }

void PumpFor(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

// ---- Process ----

Process::~Process() { Kill(); }

Process::Process(Process&& other) noexcept : handle_(other.handle_), id_(other.id_)
{
    // The source must give up the handle, or both destructors would end and close the same
    // process.
    other.handle_ = nullptr;
    other.id_ = 0;
}

Process& Process::operator=(Process&& other) noexcept
{
    // Without this check a self-assignment would terminate the very process it is meant to keep.
    if (this != &other) {
        Kill();
        handle_ = other.handle_;
        id_ = other.id_;
        other.handle_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

bool Process::Start(const std::wstring& commandLine, const std::wstring& folder)
{
    // An object owns one process at most: starting again ends the former one first.
    Kill();
    // CreateProcessW may write into the command line, so it gets a writable copy. The range copy
    // carries no terminator, hence the added 0.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // With no application name, the program is taken from the start of the command line, so
    // callers quote paths that hold blanks. An empty folder leaves the child in this process's
    // current directory.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    id_ = pi.dwProcessId;
    return true;
}

bool Process::Open(DWORD id)
{
    Kill();
    handle_ = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (handle_ == nullptr)
        return false;
    id_ = id;
    return true;
}

bool Process::Running() const
{
    // A process handle becomes signaled when the process ends, so a zero wait that times out means
    // it is still running.
    return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

bool Process::WaitExit(DWORD timeoutMs, DWORD* exitCode)
{
    // The handle stays open after a successful wait, so the exit code can be asked for again until
    // Kill closes it.
    if (handle_ == nullptr || WaitForSingleObject(handle_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (exitCode)
        GetExitCodeProcess(handle_, exitCode);
    return true;
}

void Process::Kill()
{
    if (handle_ == nullptr)
        return;
    if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
        // Exit code 99 tells an end forced by the test support from the codes 0 and 1 that the
        // tests expect.
        TerminateProcess(handle_, 99);
        // TerminateProcess returns before the process is gone, so this waits for the actual end,
        // for 5 s at most.
        WaitForSingleObject(handle_, 5000);
    }
    CloseHandle(handle_);
    handle_ = nullptr;
    id_ = 0;
}

void KillProcessesIn(const std::wstring& folder)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    std::vector<HANDLE> ending;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Asks only for the rights used below: terminating, reading the image path and waiting.
        // Processes that refuse them are passed over.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                     FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        WCHAR image[MAX_PATH];
        DWORD size = MAX_PATH;
        // The added backslash ends the match at a whole folder name; without it "Folder 40-1"
        // would also match programs in "Folder 40-10".
        if (QueryFullProcessImageNameW(process, 0, image, &size) && StartsWithNoCase(image, folder + L"\\")) {
            TerminateProcess(process, 99);
            ending.push_back(process);
        } else {
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    // Waits in a second pass, so that all matching processes have been told to end before any time
    // is spent on one of them.
    for (HANDLE process : ending) {
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

// ---- TestFolder ----

TestFolder::TestFolder(const std::wstring& name)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int serial;
    WCHAR suffix[32];
    // Process id and serial keep folders apart, both between test programs running at once and
    // within one: the second folder of process 400 ends in " 400-2".
    swprintf(suffix, 32, L" %lu-%d", GetCurrentProcessId(), ++serial);
    path_ = std::wstring(temp) + name + suffix;
    if (!path_.empty() && path_.back() == L'\\')
        path_.pop_back();
    CreateDirectoryW(path_.c_str(), nullptr);
}

TestFolder::~TestFolder()
{
    // Members declared after the folder are destroyed before it. In HelperSetup the helper has
    // therefore ended by now, and this catches what it started.
    KillProcessesIn(path_);
}

bool TestFolder::Copy(const std::wstring& source, const std::wstring& name) const
{
    return CopyFileW(source.c_str(), File(name).c_str(), FALSE) != FALSE;
}

bool TestFolder::WriteText(const std::wstring& name, const std::string& text) const
{
    HANDLE file = CreateFileW(File(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure, not just an error from WriteFile.
    return ok && written == text.size();
}

// ---- StandInLog ----

std::string ReadLogText(const std::wstring& path)
{
    std::string all;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return all;
    char buffer[4096];
    DWORD got;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        all.append(buffer, got);
    CloseHandle(file);
    return all;
}

std::vector<StandInEvent> StandInLog::Read() const
{
    std::vector<StandInEvent> events;
    std::string all = ReadLogText(path_);

    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            break;   // a line still being written
        std::string line = all.substr(at, end - at);
        at = end + 1;
        StandInEvent e;
        char name[32];
        int used = 0;
        if (sscanf(line.c_str(), "%lu %lu %31s %lu %lu %n", &e.tick, &e.pid, name, &e.a, &e.b, &used) >= 5) {
            e.name = name;
            if (used > 0 && (size_t)used <= line.size())
                e.text = line.substr((size_t)used);
            events.push_back(e);
        }
    }
    return events;
}

std::vector<StandInEvent> StandInLog::Named(const std::string& name) const
{
    std::vector<StandInEvent> all = Read(), named;
    for (const auto& e : all)
        if (e.name == name)
            named.push_back(e);
    return named;
}

bool StandInLog::WaitCount(const std::string& name, size_t n, DWORD timeoutMs) const
{
    // Counts from the start of the log, so events written before the call count too. To wait for a
    // new one, pass the old count plus one.
    return WaitUntil([&] { return Count(name) >= n; }, timeoutMs);
}

bool StandInLog::WaitFor(const std::function<bool(const std::vector<StandInEvent>&)>& pred,
                         DWORD timeoutMs) const
{
    return WaitUntil([&] { return pred(Read()); }, timeoutMs);
}

std::string StandInLog::Dump() const
{
    std::string text;
    for (const auto& e : Read()) {
        char line[256];
        // The second value is printed in hexadecimal, though Read parses it as decimal: 16 in the
        // log shows as 0x10.
        snprintf(line, sizeof(line), "%lu %lu %s %lu 0x%lx %s\n", e.tick, e.pid, e.name.c_str(), e.a, e.b,
                 e.text.c_str());
        text += line;
    }
    return text;
}

// ---- HelperSetup ----

HelperSetup::HelperSetup(Helper which, const std::wstring& name, const std::wstring& engine)
    : folder(name), log(folder.File(STANDIN_LOG_FILE))
{
    std::wstring helperSource = which == TWIN ? TestBinFolder() + L"\\helper-twin\\KestrinHelper.exe"
                                              : ShippedBinFolder() + L"\\KestrinHelper.exe";
    folder.Copy(helperSource, L"KestrinHelper.exe");
    // Whichever program is chosen gets the same name, so the helper finds it beside itself in
    // either case.
    folder.Copy(engine.empty() ? TestBinFolder() + L"\\engine_standin.exe" : engine, L"KestrinEngine.exe");
    folder.Copy(TestBinFolder() + L"\\VelmoraKestrinResources.dll", L"VelmoraKestrinResources.dll");
}

bool HelperSetup::Plan(const std::vector<std::string>& startLines) const
{
    std::string text;
    // Each entry becomes one line, so "a" and "b" give "a\nb\n". WriteText replaces an earlier
    // plan.
    for (const auto& line : startLines)
        text += line + "\n";
    return folder.WriteText(STANDIN_PLAN_FILE, text);
}

HWND HelperSetup::StartHelper(DWORD timeoutMs)
{
    // The quotes are needed because the folder name has blanks, at which an unquoted program path
    // could be split.
    if (!helper.Start(L"\"" + HelperPath() + L"\"", folder.Path()))
        return nullptr;
    return WaitForWindow(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper", timeoutMs);
}

HWND HelperSetup::HelperWindow() const
{
    return FindHelperWindowW();
}

HelperClock::HelperClock(DWORD start)
    : mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                  KESTRIN_TEST_CLOCK_MAPPING)),
      time_(mapping_ ? (volatile LONG*)MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(LONG)) : nullptr)
{
    Set(start);
}

HelperClock::~HelperClock()
{
    if (time_)
        UnmapViewOfFile((LPCVOID)time_);
    if (mapping_)
        CloseHandle(mapping_);
}

void HelperClock::Set(DWORD time)
{
    if (time_)
        InterlockedExchange(time_, (LONG)time);
}

// The search covers the whole desktop and not one process, so a helper started from elsewhere
// would be found as well.
HWND FindHelperWindowW() { return FindWindowW(L"VLQ Kestrin Helper", L"VLQ Kestrin Helper"); }
HWND FindEngineWindowW() { return FindWindowW(L"VLQ Kestrin Engine", L"VLQ Kestrin Engine"); }

HWND WaitForWindow(const wchar_t* className, const wchar_t* title, DWORD timeoutMs)
{
    HWND found = nullptr;
    // The assignment inside the condition keeps the last result, so a timeout leaves null for the
    // caller.
    WaitUntil([&] { return (found = FindWindowW(className, title)) != nullptr; }, timeoutMs);
    return found;
}

// ---- FrontProgram ----

bool FrontProgram::Start(const TestFolder& folder, const std::wstring& name, const std::wstring& title,
                         const std::wstring& program, const std::wstring& windowClass)
{
    exeName = name;
    if (!folder.Copy(TestBinFolder() + L"\\" + program, name))
        return false;
    if (!process.Start(L"\"" + folder.File(name) + L"\" " + title, folder.Path()))
        return false;
    window = WaitForWindow(windowClass.c_str(), title.c_str(), 15000);
    return window != nullptr;
}

bool FrontProgram::ToFront()
{
    // The same string gives the same message number in every process of the session, which is how
    // the other program recognizes the request.
    static UINT toFront = RegisterWindowMessageW(FRONT_WINDOW_TO_FRONT);
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutW(window, toFront, 0, 0, SMTO_ABORTIFHUNG, 5000, &reply))
        return false;
    // The reply only shows that the request was handled; success is judged by the actual
    // foreground window.
    return WaitUntil([&] { return GetForegroundWindow() == window; }, 3000);
}

bool FrontProgram::KeepInFrontUntil(const std::function<bool()>& done, DWORD timeoutMs, int* broughtBack)
{
    return WaitUntil([&] {
        if (done())
            return true;
        if (GetForegroundWindow() != window) {
            if (broughtBack != nullptr)
                ++*broughtBack;
            ToFront();
        }
        return false;
    }, timeoutMs);
}

void InitMessages()
{
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    Kestrin_Register_Messages();
}

bool WritePrefs(const std::vector<RecordSpec>& records)
{
    std::vector<AppRecord> file;
    for (const auto& spec : records) {
        AppRecord r;
        memset(&r, 0, sizeof r);
        r.nType = spec.nType;
        r.UnitSelector = spec.unitSelector;
        lstrcpynW(r.name, spec.name.c_str(), RECORD_TEXT_CHARS);
        lstrcpynW(r.program, spec.program.c_str(), RECORD_TEXT_CHARS);
        for (const auto& c : spec.controls) {
            ControlRecord& control = r.controls[c.code];
            control.ActionType = c.action;
            control.key = c.key;
            control.modifiers = c.modifiers;
            control.repeatCount = 0xFF;
        }
        file.push_back(r);
    }
    return prefs_fixture::WritePreferenceFile(file);
}

std::wstring PrefsFilePath()
{
    BuildPrefsPath();
#ifdef UNICODE
    return PrefsPath;
#else
    WCHAR wide[MAX_PATH] = L"";
    MultiByteToWideChar(CP_ACP, 0, PrefsPath, -1, wide, MAX_PATH);
    return wide;
#endif
}

bool SetInstallDword(const wchar_t* name, DWORD value)
{
    HKEY key;
    // Opens the key, or creates it when absent. Writing under HKEY_LOCAL_MACHINE needs the rights
    // for it; without them the result is false.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

}  // namespace helper_test
