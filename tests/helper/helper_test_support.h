// Test support for the helper and SDK tests: a test folder (with a blank in
// its path) that holds a copy of the helper beside an engine, processes that
// end when the test ends, the engine stand-in's plan and log, test programs
// in front, and waits with deadlines.
#ifndef KESTRIN_TESTS_HELPER_TEST_SUPPORT_H
#define KESTRIN_TESTS_HELPER_TEST_SUPPORT_H

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "ktestsupport.h"

namespace helper_test {

// Folders of the build, found from the test program's own folder (testbin).
std::wstring TestBinFolder();
std::wstring ShippedBinFolder();     // build/bin
std::wstring TwinFolder();           // build/twin

// Polls every 10 ms until done() holds; false at the deadline.
using ktest::WaitUntil;
// Pumps this thread's messages while waiting (for tests whose windows must
// answer meanwhile).
using ktest::PumpUntil;
// Pumps messages for the given time (a window of observation, not a wait
// for an event).
void PumpFor(DWORD ms);

// A process started by the test; terminated when the object goes.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;

    bool Start(const std::wstring& commandLine, const std::wstring& folder = L"");
    // Takes a process the test did not start (one the helper started) by its
    // id; false when it cannot be opened.
    bool Open(DWORD id);
    bool Running() const;
    // Waits for the end; true with *exitCode when it ended in time.
    bool WaitExit(DWORD timeoutMs, DWORD* exitCode = nullptr);
    void Kill();
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
    DWORD  id_ = 0;
};

// Ends every process whose executable lies in folder (those the helper
// started included) and waits for them.
void KillProcessesIn(const std::wstring& folder);

// A fresh folder under the temporary folder whose name has a blank in it.
// Every process running from it is ended when the object goes.
class TestFolder {
public:
    explicit TestFolder(const std::wstring& name = L"Kestrin Test Folder");
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
    bool Copy(const std::wstring& source, const std::wstring& name) const;
    bool WriteText(const std::wstring& name, const std::string& text) const;

private:
    std::wstring path_;
};

// One line of the stand-in's log.
struct StandInEvent {
    DWORD        tick = 0;
    DWORD        pid = 0;
    std::string  name;
    unsigned long a = 0, b = 0;
    std::string  text;
};

// The whole text of a log file another process may still be writing ("" when
// there is none); only lines ending in '\n' are complete.
std::string ReadLogText(const std::wstring& path);

class StandInLog {
public:
    explicit StandInLog(std::wstring path) : path_(std::move(path)) {}
    std::vector<StandInEvent> Read() const;
    std::vector<StandInEvent> Named(const std::string& name) const;
    size_t Count(const std::string& name) const { return Named(name).size(); }
    // Waits until at least n events of that name are in the log.
    bool WaitCount(const std::string& name, size_t n, DWORD timeoutMs) const;
    // Waits until pred holds for the whole log.
    bool WaitFor(const std::function<bool(const std::vector<StandInEvent>&)>& pred, DWORD timeoutMs) const;
    std::string Dump() const;

private:
    std::wstring path_;
};

// The helper copied into a test folder beside the engine stand-in (as
// KestrinEngine.exe) and the resource library.
struct HelperSetup {
    enum Helper { SHIPPED, TWIN };
    TestFolder folder;
    Process    helper;
    StandInLog log;

    // engine: the program copied as KestrinEngine.exe (empty: the stand-in).
    explicit HelperSetup(Helper which = SHIPPED, const std::wstring& name = L"Kestrin Test Folder",
                         const std::wstring& engine = L"");
    // Writes the stand-in's plan: one line per engine start.
    bool Plan(const std::vector<std::string>& startLines) const;
    // Starts the helper and waits for its window; the helper's window or none.
    HWND StartHelper(DWORD timeoutMs = 15000);
    HWND HelperWindow() const;
    std::wstring HelperPath() const { return folder.File(L"KestrinHelper.exe"); }
    std::wstring EnginePath() const { return folder.File(L"KestrinEngine.exe"); }
};

// The clock of the helper's test twin (HelperSetup::TWIN): made before the
// helper starts, it is the helper's time, which stands where Set put it, so
// that a timing rule is tested at its edges instead of racing the machine.
// The helper's own waits (500 ms after an engine start, 1000 ms in a reload)
// end only once the test moves the time past them.
class HelperClock {
public:
    explicit HelperClock(DWORD start);
    ~HelperClock();
    HelperClock(const HelperClock&) = delete;
    HelperClock& operator=(const HelperClock&) = delete;
    bool Ready() const { return time_ != nullptr; }
    void Set(DWORD time);

private:
    HANDLE mapping_;
    volatile LONG* time_;
};

HWND FindHelperWindowW();
HWND FindEngineWindowW();
HWND WaitForWindow(const wchar_t* className, const wchar_t* title, DWORD timeoutMs);

// A front-window test program copied to exeName (in folder) and started.
struct FrontProgram {
    Process process;
    HWND    window = nullptr;
    std::wstring exeName;

    // program: the test program in testbin that is copied, windowClass the
    // class of its main window.
    bool Start(const TestFolder& folder, const std::wstring& exeName, const std::wstring& title,
               const std::wstring& program = L"front_window.exe",
               const std::wstring& windowClass = L"KestrinTestFrontWindow");
    // Makes it the foreground window; true when it is.
    bool ToFront();
    // Keeps it the foreground window until done() holds (true) or the
    // deadline passes (false).  Under Wine with no window manager the
    // foreground can move after ToFront without anyone asking: a program
    // whose window came up just before handles its X focus events late and
    // gives the foreground to the desktop window.  Whenever another window
    // is in front the program is brought back, counted in *broughtBack, so
    // that what done() waits for is only ever asked of the program in front.
    bool KeepInFrontUntil(const std::function<bool()>& done, DWORD timeoutMs, int* broughtBack = nullptr);
};

// Private message numbers as the programs use them.
void InitMessages();

// The preference file of this prefix, written from records.
struct ControlSpec {
    int      code;
    uint16_t action;
    uint8_t  key;
    uint16_t modifiers;
};
struct RecordSpec {
    uint16_t     nType;
    uint16_t     unitSelector;
    std::wstring name;
    std::wstring program;
    std::vector<ControlSpec> controls;
};
bool WritePrefs(const std::vector<RecordSpec>& records);
std::wstring PrefsFilePath();

// Registry values of the installation (HKLM "Software\Velmora Design").
bool SetInstallDword(const wchar_t* name, DWORD value);

}  // namespace helper_test

#endif
