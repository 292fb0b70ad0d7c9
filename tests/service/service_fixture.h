// What the service tests share: the programs under test, child processes that
// always end, the service manager seen from outside, the engine's service
// names as its resource library holds them, a stand-in helper window, and the
// log of the engine call recorder.
#ifndef KESTRIN_SERVICE_FIXTURE_H
#define KESTRIN_SERVICE_FIXTURE_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// ---- programs ----
// The shipped engine (bin/), the engine's test twin (twin/), the recorder, its
// log writer and the stand-in service (testbin/), as full paths.
std::string ShippedEnginePath();
std::string TwinEnginePath();
std::string RecorderPath();
std::string RecorderLogWriterPath();
std::string StuckServicePath();
std::string FolderOf(const std::string& path);

// A process started by a test and ended by the destructor when it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // program in double quotes, a blank, arguments.  With captureOutput the
    // child's standard output and error go to Output().
    bool Start(const std::string& program, const std::string& arguments, bool captureOutput = false);
    // Adopts a process that someone else started.
    bool Adopt(DWORD processId);
    // false at the deadline (the child still runs then).
    bool Wait(DWORD timeoutMs);
    DWORD ExitCode() const;
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return process_; }
    const std::string& Output() const { return output_; }
    void End();

private:
    HANDLE process_ = nullptr;
    HANDLE outputPipe_ = nullptr;
    DWORD id_ = 0;
    std::string output_;
};

// The full path of a running process's program, "" when it cannot be read.
std::string ProcessImagePath(DWORD processId);
bool SamePath(const std::string& a, const std::string& b);

// Runs program to its end within timeoutMs; the exit code, or a value no
// program here gives (0xDEADDEAD) when it did not end in time.
#define NO_EXIT_CODE 0xDEADDEADu
DWORD RunToEnd(const std::string& program, const std::string& arguments, DWORD timeoutMs,
               std::string* output = nullptr);

// ---- the engine's names ----
// Resource strings 175 and 176 of the resource library beside program.
std::string ResourceString(const std::string& program, UINT id);

// Copies the resource library beside program into "Velmora Design" under
// the common program-files folder, where the engine looks when it cannot
// use its own folder.
bool PlaceResourceLibraryInCommonFolder(const std::string& program);

// ---- the service manager, from outside ----
struct ServiceConfig {
    bool found = false;
    DWORD type = 0, start = 0, errorControl = 0, tag = 0;
    std::string binaryPath, group, dependencies, account, displayName;
};
ServiceConfig ReadServiceConfig(const std::string& name);
bool ServiceExists(const std::string& name);
// The service's status; false when it cannot be queried.
bool QueryService(const std::string& name, SERVICE_STATUS_PROCESS* status);
// Polls until the service reports state; false at the deadline.
bool WaitForServiceState(const std::string& name, DWORD state, DWORD timeoutMs,
                         SERVICE_STATUS_PROCESS* status = nullptr);
// Sends a control; the returned status in *status.  The error, 0 on success.
DWORD ControlServiceByName(const std::string& name, DWORD control, SERVICE_STATUS* status = nullptr);
DWORD StartServiceByName(const std::string& name);
// Creates a service of our own making (own process, demand start).
bool CreateTestService(const std::string& name, const std::string& commandLine);

// Stops and deletes the service when the test ends, so that no process the
// test had started keeps running.
class ServiceCleanup {
public:
    explicit ServiceCleanup(const std::string& name) : name_(name) {}
    ~ServiceCleanup();

private:
    std::string name_;
};

// ---- registry ----
bool ReadRegistryText(HKEY root, const char* key, const char* value, std::string* text, DWORD* type = nullptr);
bool WriteRegistryText(HKEY root, const char* key, const char* value, const std::string& text);
bool DeleteRegistryValue(HKEY root, const char* key, const char* value);

// Makes Wine report the 9x family to programs of this file name.
bool ReportWindows98To(const std::string& imageName);

// ---- windows ----
// A window of class and title name on a thread of its own, answering a sent
// WM_QUIT (counted) without going: an engine window that will not quit.
class StandInWindow {
public:
    explicit StandInWindow(const char* name);
    ~StandInWindow();
    bool Ready() const { return window_ != nullptr; }
    HWND Window() const { return window_; }
    int SentQuitCount() const { return sentQuits_; }

private:
    static DWORD WINAPI Thread(void* self);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::string name_;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    volatile LONG sentQuits_ = 0;
};

// Polls FindWindow on class and title; null at the deadline.
HWND WaitForWindow(const char* name, DWORD timeoutMs);
bool WaitForWindowGone(HWND window, DWORD timeoutMs);
DWORD WindowProcessId(HWND window);

// ---- the engine call recorder ----
struct RecordedCall {
    DWORD processId = 0;
    std::string call;
    std::map<std::string, std::string> fields;
    std::string Get(const char* key) const;
};
// Every call the recorders of this prefix have logged, in order.
std::vector<RecordedCall> ReadRecordedCalls();
std::vector<RecordedCall> RecordedCallsNamed(const std::string& call);
// Waits until a call named call has been logged count times.
bool WaitForRecordedCall(const std::string& call, size_t count, DWORD timeoutMs);
// A text as the recorder writes it into a log field.
std::string LoggedText(const std::string& text);
// Calls the recorder fails instead of making ("" for none).
bool SetRecorderFaults(const std::string& calls);

#endif
