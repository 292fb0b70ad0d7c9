/*
 * Gives the service tests their tools: running programs, driving the service manager, reading and
 * writing the registry, standing in for a window and reading the recorders' log. The free
 * functions open what they need by name or id and close it again. What outlives a call is held by
 * ChildProcess, StandInWindow and ServiceCleanup, whose destructors end the process, thread or
 * service. Waits for a change elsewhere poll against a GetTickCount deadline. Failures are not
 * asserted here but handed back, for example as false, an empty text, NO_EXIT_CODE or a system
 * error code.
 */
#include "service_fixture.h"

#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include "engine_recorder.h"

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return FolderOf(std::string(path, length));
}

// Resolves the dot-dot step, so C:\t\tests\..\bin\x.exe becomes C:\t\bin\x.exe. If the system call
// gives 0, the path is returned as it came.
std::string FullPath(const std::string& path)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length ? std::string(full, length) : path;
}

// Pause between two looks in the polling waits; a state that lasts for less than this can pass
// unseen.
const DWORD kPollMs = 20;

}  // namespace

std::string FolderOf(const std::string& path)
{
    // The backslash itself is dropped: C:\a\b.exe gives C:\a, and a bare b.exe gives an empty
    // text.
    size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string ShippedEnginePath() { return FullPath(ProgramFolder() + "\\..\\bin\\KestrinEngine.exe"); }
std::string TwinEnginePath()    { return FullPath(ProgramFolder() + "\\..\\twin\\KestrinEngine.exe"); }
std::string RecorderPath()      { return ProgramFolder() + "\\" RECORDER_IMAGE_NAME; }
std::string RecorderLogWriterPath() { return ProgramFolder() + "\\" RECORDER_WRITER_IMAGE_NAME; }
std::string StuckServicePath()  { return ProgramFolder() + "\\StuckService.exe"; }

// ---- child processes ----

ChildProcess::~ChildProcess()
{
    End();
}

// Only the program is quoted here, so arguments with blanks in them must come already quoted. With
// captureOutput the child's output and error streams share one pipe, which Wait empties.
bool ChildProcess::Start(const std::string& program, const std::string& arguments, bool captureOutput)
{
    std::string line = "\"" + program + "\"";
    if (!arguments.empty())
        line += " " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    HANDLE write = nullptr;
    if (captureOutput) {
        SECURITY_ATTRIBUTES inherit = { sizeof inherit, nullptr, TRUE };
        if (!CreatePipe(&outputPipe_, &write, &inherit, 0))
            return false;
        // Both ends were created inheritable, but the child needs the write end alone.
        SetHandleInformation(outputPipe_, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info;
    // CreateProcessA takes a command line it may write to, hence the copy with its own terminator.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    BOOL started = CreateProcessA(nullptr, text.data(), nullptr, nullptr, captureOutput, 0, nullptr,
                                  nullptr, &startup, &info);
    // The child has its own copy of the write end by now; this one goes whether or not the start
    // worked.
    if (write)
        CloseHandle(write);
    if (!started)
        return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

// Takes over a process that this object did not start, such as a service known by its process id.
// From then on End, and with it the destructor, terminates the process if it still runs, which is
// why PROCESS_TERMINATE is asked for.
bool ChildProcess::Adopt(DWORD processId)
{
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    id_ = processId;
    return process_ != nullptr;
}

// Empties the pipe while it waits, because a child that fills the pipe blocks in its write and
// would never end. False means that there is no process or that time ran out; the process then
// still runs, and output_ keeps what was read.
bool ChildProcess::Wait(DWORD timeoutMs)
{
    if (!process_)
        return false;
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        if (outputPipe_) {
            DWORD available = 0;
            // Looks before it reads, since ReadFile on an empty pipe would block past the
            // deadline.
            if (PeekNamedPipe(outputPipe_, nullptr, 0, nullptr, &available, nullptr) && available) {
                std::vector<char> chunk(available);
                DWORD got = 0;
                if (ReadFile(outputPipe_, chunk.data(), available, &got, nullptr))
                    output_.append(chunk.data(), got);
                continue;
            }
        }
        // Text written between the last look at the pipe and the end of the process is left to the
        // loop below.
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0)
            break;
        // The signed difference survives the wrap of the tick count. Started at 4294967000 with
        // 1000 ms, the deadline is 704; at 4294967200 the difference is -800 and the wait goes on,
        // where a plain comparison would end it at once.
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return false;
        Sleep(kPollMs);
    }
    // What the child wrote last.
    for (DWORD available = 0;
         outputPipe_ && PeekNamedPipe(outputPipe_, nullptr, 0, nullptr, &available, nullptr) && available;) {
        std::vector<char> chunk(available);
        DWORD got = 0;
        if (!ReadFile(outputPipe_, chunk.data(), available, &got, nullptr))
            break;
        output_.append(chunk.data(), got);
    }
    return true;
}

// A process that still runs gives NO_EXIT_CODE, and so does one that ended with 259, the value of
// STILL_ACTIVE.
DWORD ChildProcess::ExitCode() const
{
    DWORD code = NO_EXIT_CODE;
    if (!process_ || !GetExitCodeProcess(process_, &code) || code == STILL_ACTIVE)
        return NO_EXIT_CODE;
    return code;
}

// Handles are cleared once closed, so a second call, such as the destructor's after an explicit
// one, does nothing. id_ and output_ are left as they were.
void ChildProcess::End()
{
    if (process_) {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, NO_EXIT_CODE);
            // TerminateProcess returns before the process is gone, so its end is awaited for up to
            // 5 s.
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
        process_ = nullptr;
    }
    if (outputPipe_) {
        CloseHandle(outputPipe_);
        outputPipe_ = nullptr;
    }
}

std::string ProcessImagePath(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return std::string();
    char path[MAX_PATH];
    DWORD length = MAX_PATH;
    BOOL read = QueryFullProcessImageNameA(process, 0, path, &length);
    CloseHandle(process);
    return read ? std::string(path, length) : std::string();
}

// Compares the texts without regard to case and nothing more: a path with a dot-dot step in it
// does not match the resolved path of the same file.
bool SamePath(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// A child that outlives timeoutMs is terminated as the local object goes, and the result is
// NO_EXIT_CODE, as for a program that did not start. The output gathered until then is still
// handed over.
DWORD RunToEnd(const std::string& program, const std::string& arguments, DWORD timeoutMs,
               std::string* output)
{
    ChildProcess child;
    if (!child.Start(program, arguments, output != nullptr))
        return NO_EXIT_CODE;
    bool ended = child.Wait(timeoutMs);
    if (output)
        *output = child.Output();
    return ended ? child.ExitCode() : NO_EXIT_CODE;
}

// ---- names ----

std::string ResourceString(const std::string& program, UINT id)
{
    std::string library = FolderOf(program) + "\\VelmoraKestrinResources.dll";
    // Mapped as data, so its strings can be loaded without running its code.
    HMODULE module = LoadLibraryExA(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return std::string();
    char text[256] = {};
    int length = LoadStringA(module, id, text, sizeof text);
    FreeLibrary(module);
    // An id that is not in the library gives length 0 and so an empty text, just as a missing
    // library does.
    return std::string(text, length > 0 ? length : 0);
}

bool PlaceResourceLibraryInCommonFolder(const std::string& program)
{
    char common[MAX_PATH];
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE, nullptr, 0, common)))
        return false;
    std::string folder = std::string(common) + "\\Velmora Design";
    // The result is not looked at: the folder may exist already, and if it could not be made, the
    // copy below fails and reports it.
    CreateDirectoryA(folder.c_str(), nullptr);
    return CopyFileA((FolderOf(program) + "\\VelmoraKestrinResources.dll").c_str(),
                     (folder + "\\VelmoraKestrinResources.dll").c_str(), FALSE) != 0;
}

// ---- the service manager ----

namespace {

// Keeps the manager and one service open for a single operation. service stays null if either open
// failed, so callers test that alone and can still fetch the reason with GetLastError. The query
// helpers ask for less than the default full access.
struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    explicit ServiceHandles(const std::string& name, DWORD access = SERVICE_ALL_ACCESS)
    {
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager)
            service = OpenServiceA(manager, name.c_str(), access);
    }
    ~ServiceHandles()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

// Joins a list of texts, each ended by a zero and the whole by an empty text: A, B and the end
// mark become "A;B". A null list gives an empty text.
std::string MultiText(const char* text)
{
    std::string out;
    if (!text)
        return out;
    while (*text) {
        if (!out.empty())
            out += ";";
        out += text;
        text += strlen(text) + 1;
    }
    return out;
}

}  // namespace

ServiceConfig ReadServiceConfig(const std::string& name)
{
    ServiceConfig config;
    ServiceHandles handles(name, SERVICE_QUERY_CONFIG);
    if (!handles.service)
        return config;
    DWORD needed = 0;
    // Expected to fail: without a buffer it only reports how many bytes the structure and its
    // texts need.
    QueryServiceConfigA(handles.service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGA* q = (QUERY_SERVICE_CONFIGA*)buffer.data();
    if (!QueryServiceConfigA(handles.service, q, (DWORD)buffer.size(), &needed))
        return config;
    // Set only after a full read, so false means the service could not be opened or queried. The
    // texts q points to lie in buffer and are copied into config before buffer goes.
    config.found = true;
    config.type = q->dwServiceType;
    config.start = q->dwStartType;
    config.errorControl = q->dwErrorControl;
    config.tag = q->dwTagId;
    config.binaryPath = q->lpBinaryPathName ? q->lpBinaryPathName : "";
    config.group = q->lpLoadOrderGroup ? q->lpLoadOrderGroup : "";
    config.dependencies = MultiText(q->lpDependencies);
    config.account = q->lpServiceStartName ? q->lpServiceStartName : "";
    config.displayName = q->lpDisplayName ? q->lpDisplayName : "";
    return config;
}

// Judged by whether the service can be opened, so a failure to reach the manager also reads as
// absent.
bool ServiceExists(const std::string& name)
{
    ServiceHandles handles(name, SERVICE_QUERY_STATUS);
    return handles.service != nullptr;
}

bool QueryService(const std::string& name, SERVICE_STATUS_PROCESS* status)
{
    ServiceHandles handles(name, SERVICE_QUERY_STATUS);
    DWORD needed;
    return handles.service &&
           QueryServiceStatusEx(handles.service, SC_STATUS_PROCESS_INFO, (BYTE*)status, sizeof *status, &needed);
}

// A service that cannot be queried counts as not yet in the state, so the wait may begin before it
// exists. On a time-out, status receives the last report read, or zeros if there was none.
bool WaitForServiceState(const std::string& name, DWORD state, DWORD timeoutMs, SERVICE_STATUS_PROCESS* status)
{
    SERVICE_STATUS_PROCESS seen = {};
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        if (QueryService(name, &seen) && seen.dwCurrentState == state) {
            if (status)
                *status = seen;
            return true;
        }
        if ((LONG)(GetTickCount() - deadline) >= 0) {
            if (status)
                *status = seen;
            return false;
        }
        Sleep(kPollMs);
    }
}

// Returns 0 if the control was accepted, otherwise the error of the open or of the control. An
// accepted stop is not yet a finished one; WaitForServiceState tells when it is.
DWORD ControlServiceByName(const std::string& name, DWORD control, SERVICE_STATUS* status)
{
    ServiceHandles handles(name);
    if (!handles.service)
        return GetLastError();
    SERVICE_STATUS returned = {};
    DWORD error = ControlService(handles.service, control, &returned) ? 0 : GetLastError();
    if (status)
        *status = returned;
    return error;
}

// 0 means that the start was accepted; the service may still be in SERVICE_START_PENDING.
DWORD StartServiceByName(const std::string& name)
{
    ServiceHandles handles(name);
    if (!handles.service)
        return GetLastError();
    return StartServiceA(handles.service, 0, nullptr) ? 0 : GetLastError();
}

// Registers a service that runs only on demand, so StartServiceByName has to follow. False also
// when the name is already taken.
bool CreateTestService(const std::string& name, const std::string& commandLine)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// Runs when the test's scope ends, after a failed ASSERT too, so that the service does not linger
// into the next test. If the test already removed it, the query fails and nothing is left to do.
ServiceCleanup::~ServiceCleanup()
{
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryService(name_, &status))
        return;
    // Noted before the stop, because a stopped service reports process id 0.
    DWORD processId = status.dwProcessId;
    bool stopping = ControlServiceByName(name_, SERVICE_CONTROL_STOP) == 0;
    // A service that is already stopped refuses the control, but its id is 0 and nothing is
    // killed. One stuck in its start refuses too, with a real id, and its process is ended.
    if ((!stopping || !WaitForServiceState(name_, SERVICE_STOPPED, 10000)) && processId) {
        // A stand-in that never stops: its process goes all the same.
        ChildProcess stuck;
        if (stuck.Adopt(processId))
            stuck.End();
    }
    // Windows drops a service marked for deletion once it has stopped and its last handle is
    // closed, and the destructor of handles closes this one.
    ServiceHandles handles(name_);
    if (handles.service)
        DeleteService(handles.service);
}

// ---- registry ----

bool ReadRegistryText(HKEY root, const char* key, const char* value, std::string* text, DWORD* type)
{
    HKEY opened;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    DWORD size = 0, kind = 0;
    LONG result = RegQueryValueExA(opened, value, nullptr, &kind, nullptr, &size);
    // One byte more than reported, so that there is a buffer even for a value of size 0.
    std::vector<char> data(size + 1);
    if (result == ERROR_SUCCESS)
        result = RegQueryValueExA(opened, value, nullptr, &kind, (BYTE*)data.data(), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS)
        return false;
    if (type)
        *type = kind;
    // The stored bytes, terminator included when the writer stored one.
    text->assign(data.data(), size);
    return true;
}

bool WriteRegistryText(HKEY root, const char* key, const char* value, const std::string& text)
{
    HKEY opened;
    if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the terminator: "abc" is stored as 4 bytes, and ReadRegistryText hands back
    // all 4.
    LONG result = RegSetValueExA(opened, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

// False also when the key or the value was not there.
bool DeleteRegistryValue(HKEY root, const char* key, const char* value)
{
    HKEY opened;
    if (RegOpenKeyExA(root, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    LONG result = RegDeleteValueA(opened, value);
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

// Wine keys this setting by the bare image name, so it holds for programs of that name in any
// folder; the shipped engine and the twin share one.
bool ReportWindows98To(const std::string& imageName)
{
    std::string key = "Software\\Wine\\AppDefaults\\" + imageName;
    return WriteRegistryText(HKEY_CURRENT_USER, key.c_str(), "Version", "win98");
}

// ---- windows ----

StandInWindow::StandInWindow(const char* name) : name_(name)
{
    // The thread sets this once window_ is stored, so the constructor normally returns with the
    // window made or known to have failed.
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Thread, this, 0, &threadId_);
    if (thread_)
        WaitForSingleObject(ready_, 10000);
}

StandInWindow::~StandInWindow()
{
    if (thread_) {
        // The thread may have ended already, through a WM_QUIT posted by someone else.
        if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) {
            PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, 5000);
        }
        CloseHandle(thread_);
    }
    if (ready_)
        CloseHandle(ready_);
}

// A window's messages go to the thread that created it, so creation, message loop and destruction
// all happen here.
DWORD WINAPI StandInWindow::Thread(void* self)
{
    StandInWindow* stand = (StandInWindow*)self;
    WNDCLASSA cls = {};
    cls.lpfnWndProc = Procedure;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.lpszClassName = stand->name_.c_str();
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, stand->name_.c_str(), stand->name_.c_str(), 0, 0, 0, 1, 1,
                                  nullptr, nullptr, cls.hInstance, nullptr);
    if (window)
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)stand);
    stand->window_ = window;
    // Signalled without a window too, or the constructor would sit out its 10 s.
    SetEvent(stand->ready_);
    if (!window)
        return 0;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    DestroyWindow(window);
    UnregisterClassA(stand->name_.c_str(), cls.hInstance);
    return 0;
}

// Counts the WM_QUIT messages that were sent. A posted one never gets here: GetMessageA returns 0
// for it and the loop in Thread ends. The count is interlocked because other threads may look at
// it.
LRESULT CALLBACK StandInWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUIT) {
        StandInWindow* stand = (StandInWindow*)GetWindowLongPtrA(window, GWLP_USERDATA);
        if (stand)
            InterlockedIncrement(&stand->sentQuits_);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The name must be both the class and the title of the window, as StandInWindow makes them.
HWND WaitForWindow(const char* name, DWORD timeoutMs)
{
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        HWND window = FindWindowA(name, name);
        if (window)
            return window;
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return nullptr;
        Sleep(kPollMs);
    }
}

bool WaitForWindowGone(HWND window, DWORD timeoutMs)
{
    DWORD deadline = GetTickCount() + timeoutMs;
    while (IsWindow(window)) {
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

DWORD WindowProcessId(HWND window)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

// ---- the recorder's log ----

std::string RecordedCall::Get(const char* key) const
{
    // The mark tells a field that was not logged from one logged with an empty value.
    auto found = fields.find(key);
    return found == fields.end() ? std::string("<absent>") : found->second;
}

std::vector<RecordedCall> ReadRecordedCalls()
{
    std::vector<RecordedCall> calls;
    // Shares writing, since a recorder that could not open the log during this read would lose its
    // line. No log yet means no calls.
    HANDLE log = CreateFileA(RECORDER_LOG_PATH, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return calls;
    std::string text;
    char chunk[4096];
    DWORD got;
    while (ReadFile(log, chunk, sizeof chunk, &got, nullptr) && got)
        text.append(chunk, got);
    CloseHandle(log);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string line = text.substr(start, end - start);
        start = end + 1;
        RecordedCall call;
        // "1234 ControlService control=1" gives processId 1234, call "ControlService" and the
        // field control with "1".
        size_t position = 0;
        int word = 0;
        while (position < line.size()) {
            size_t blank = line.find(' ', position);
            std::string item = line.substr(position, blank == std::string::npos ? std::string::npos : blank - position);
            position = blank == std::string::npos ? line.size() : blank + 1;
            if (word == 0)
                call.processId = strtoul(item.c_str(), nullptr, 10);
            else if (word == 1)
                call.call = item;
            else {
                // Split at the first equals sign, so later ones stay in the value. A word without
                // one is dropped.
                size_t equals = item.find('=');
                if (equals != std::string::npos)
                    call.fields[item.substr(0, equals)] = item.substr(equals + 1);
            }
            ++word;
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<RecordedCall> RecordedCallsNamed(const std::string& name)
{
    std::vector<RecordedCall> named;
    for (const RecordedCall& call : ReadRecordedCalls())
        if (call.call == name)
            named.push_back(call);
    return named;
}

// Reads the whole log anew at each look and counts from its start, so calls logged before this
// wait count as well.
bool WaitForRecordedCall(const std::string& call, size_t count, DWORD timeoutMs)
{
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        if (RecordedCallsNamed(call).size() >= count)
            return true;
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return false;
        Sleep(kPollMs);
    }
}

// Blanks and equals signs separate words and fields in a log line, so they are replaced: "a b=c"
// becomes "a_b~c". Different texts can thus become equal.
std::string LoggedText(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == ' ')
            c = '_';
        else if (c == '=')
            c = '~';
    }
    return out;
}

// Replaces the earlier list rather than adding to it.
bool SetRecorderFaults(const std::string& calls)
{
    return WriteRegistryText(HKEY_LOCAL_MACHINE, RECORDER_SETTINGS_KEY, RECORDER_FAIL_VALUE, calls);
}
