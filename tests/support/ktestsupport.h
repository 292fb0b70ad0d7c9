// Support for tests that cross processes: child processes that end with the
// test, waits with deadlines, windows that record what they receive, folders
// of copied programs, and a stand-in for the helper program.
#ifndef KESTRIN_TEST_SUPPORT_H
#define KESTRIN_TEST_SUPPORT_H

#include <windows.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace ktest {

// ---- folders of the build ----
std::string ProgramFolder();          // folder of the running test program (build/testbin)
std::string TwinFolder();             // build/twin: the engine's test twin
std::string BinFolder();              // build/bin: the shipped programs
std::string TwinEnginePath();         // build/twin/KestrinEngine.exe
std::string TestToolPath(const std::string& name);   // build/testbin/<name>
std::string BuildToolPath(const std::string& name);  // build/buildtools/<name>: the build's generators

// A new empty folder under the temporary folder (its name may hold blanks).
std::string MakeScratchFolder(const std::string& name);
// Copies the files (full paths) into folder, creating it; false on any failure.
bool CopyFilesTo(const std::vector<std::string>& files, const std::string& folder);

// ---- waiting ----
// Polls condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 10);
// The same with this thread's messages dispatched meanwhile (for tests whose
// windows must answer while they wait).
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs);
// A top-level window of that class and title (either may be null), of the
// process when processId is not 0.
HWND WaitForWindow(const char* className, const char* title, DWORD timeoutMs, DWORD processId = 0);
bool WaitForNoWindow(const char* className, const char* title, DWORD timeoutMs);

// ---- input ----
// Keys as one chord with real input (SendInput), to whatever window has the
// keyboard focus: down in the order given, up in the reverse order; then
// 30 ms as a hand leaves between keys, since a window reads the keyboard's
// state when it handles a key and a next event already sent (a held
// modifier let go) would have changed it.  False when the system took fewer
// events.
bool PressChord(std::initializer_list<WORD> keys);
// One key pressed and released.
bool PressKey(WORD vk);

// ---- child processes ----
// A process that is ended when the guard goes out of scope (also when the
// test fails).
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // program: full path; arguments: the rest of the command line (the
    // program path is put in front, in quotes); folder: the working folder.
    bool Start(const std::string& program, const std::string& arguments = "", const std::string& folder = "");
    bool Running() const;
    // true with the exit code once the process ended before the deadline.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr);
    void Kill();
    DWORD Id() const { return info_.dwProcessId; }
    HANDLE Handle() const { return info_.hProcess; }

private:
    PROCESS_INFORMATION info_ = {};
};

// The engine's test twin as a plain process (or with arguments); its window
// once it exists, null when it did not appear within the deadline.
HWND StartEngineTwin(ChildProcess& engine, const std::string& arguments = "", DWORD timeoutMs = 20000);
// Posts WM_QUIT to the engine's window and waits for the process to end.
bool StopEngine(ChildProcess& engine, DWORD timeoutMs = 10000);

// ---- windows that record ----
struct RecordedMessage {
    UINT   message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD  time;       // GetTickCount when it arrived
};

// A window on a thread of its own that records every message from WM_USER
// up (private and registered ones) and answers sent ones as told.  A
// WM_COPYDATA forwarded by the stand-in helper is recorded as the message it
// carries.
class MessageRecorder {
public:
    // className/title null: a class of its own, no title.
    explicit MessageRecorder(const char* className = nullptr, const char* title = nullptr);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    HWND Window() const { return window_; }

    // The reply to a sent message (default 0).
    void SetReply(UINT message, LRESULT reply);
    // Sent messages of that number wait delayMs before their reply (a slow
    // window).
    void SetReplyDelay(UINT message, DWORD delayMs);
    // Sent messages of that number block until Release (a hung window; at
    // most maxMs).
    void HangOn(UINT message, DWORD maxMs = 60000);
    void Release();

    std::vector<RecordedMessage> Messages() const;
    std::vector<RecordedMessage> Messages(UINT message) const;
    size_t Count(UINT message) const;
    void Clear();
    // Waits until count messages of that number have arrived.
    bool WaitForCount(UINT message, size_t count, DWORD timeoutMs) const;
    // Waits until the predicate holds for everything recorded so far.
    bool WaitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& predicate,
                 DWORD timeoutMs) const;

    // Destroys the window (a helper that went away); the thread ends.
    void Close();

private:
    static DWORD WINAPI ThreadMain(LPVOID self);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    void Record(UINT message, WPARAM wParam, LPARAM lParam);

    std::string className_, title_;
    bool ownClass_ = false;
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<RecordedMessage> messages_;
    std::vector<std::pair<UINT, LRESULT>> replies_;
    std::vector<std::pair<UINT, DWORD>> delays_;
    std::vector<std::pair<UINT, DWORD>> hangs_;
};

// ---- the stand-in helper ----
// StandInHelper.exe: a window of class and title "VLQ Kestrin Helper" in a
// process of its own.  It forwards every message it gets from WM_USER up
// (UM_DEVICE_LIST, UM_DEVICE_REMOVED, UM_HELPER_ACTION, heartbeat answers,
// WM_QUIT ...) to a recorder in the test, and on request posts to the engine
// window what the helper posts.
class StandInHelper {
public:
    StandInHelper() = default;
    ~StandInHelper();
    StandInHelper(const StandInHelper&) = delete;
    StandInHelper& operator=(const StandInHelper&) = delete;

    // Starts it and waits for its window.
    bool Start(DWORD timeoutMs = 20000);
    // Ends its process; its window goes with it.
    void Stop();
    bool Running() const { return process_.Running(); }
    HWND Window() const { return window_; }
    DWORD ProcessId() const { return process_.Id(); }
    ChildProcess& Process() { return process_; }

    // What it received, in order, as the original message numbers.
    MessageRecorder& Received() { return recorder_; }

    // Posts UM_SELECT_PREFERENCE (selection, deviceKey) to the engine twice,
    // as the helper does for every selection.
    bool SelectPreference(uint32_t selection, uint32_t deviceKey);
    // Posts "VLQ.Kestrin.SDK.Change.Current.Preference" (client, deviceKey)
    // to the engine twice.
    bool HandToSdkClient(HWND client, uint32_t deviceKey);
    // Posts any message to the engine window, once.
    bool PostToEngine(UINT message, WPARAM wParam, LPARAM lParam);
    // Sends any message to the engine window; its reply in *reply.
    bool SendToEngine(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* reply);
    // From the return of this call on, the stand-in pumps no message for ms
    // (a helper that is busy); what arrives meanwhile waits in its queue.
    bool Stall(DWORD ms);
    // Returns once everything posted to the stand-in before this call has
    // been forwarded and recorded.
    bool Sync(DWORD timeoutMs = 10000);

private:
    bool Command(uint32_t command, uint32_t a, uint32_t b, uint32_t c, LRESULT* reply = nullptr);

    ChildProcess process_;
    MessageRecorder recorder_;
    HWND window_ = nullptr;
    uint32_t nextMarker_ = 1;
};

// ---- registry ----
// A REG_SZ value under HKEY_LOCAL_MACHINE; false when absent or of another type.
bool ReadMachineText(const char* key, const char* value, std::string* out);
// Deletes a key under HKEY_LOCAL_MACHINE with everything below it.
void DeleteMachineKey(const char* key);

// ---- real input ----
// One key event for SendInput, with its scan code and, for the keys between
// Page Up and the arrows, the extended flag a keyboard gives them.
INPUT KeyEvent(WORD vk, bool up);

}  // namespace ktest

#endif
