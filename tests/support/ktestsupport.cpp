#include "ktestsupport.h"
#include "helper_standin_protocol.h"

#include <stdio.h>

#include <chrono>

namespace ktest {

// ---- folders ----

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t cut = s.find_last_of('\\');
    return cut == std::string::npos ? std::string() : s.substr(0, cut);
}

static std::string BuildFolder()
{
    // Goes one level above the executable's folder: for C:\b\testbin\t.exe, ProgramFolder gives
    // C:\b\testbin and this gives C:\b, so the twin is looked for in C:\b\twin.
    std::string testbin = ProgramFolder();
    size_t cut = testbin.find_last_of('\\');
    return cut == std::string::npos ? testbin : testbin.substr(0, cut);
}

std::string TwinFolder()      { return BuildFolder() + "\\twin"; }
std::string BinFolder()       { return BuildFolder() + "\\bin"; }
std::string TwinEnginePath()  { return TwinFolder() + "\\KestrinEngine.exe"; }
std::string TestToolPath(const std::string& name) { return ProgramFolder() + "\\" + name; }
std::string BuildToolPath(const std::string& name) { return BuildFolder() + "\\buildtools\\" + name; }

static void CreateFolderChain(const std::string& folder)
{
    // Starts at 3 to skip the drive root, so the folder must be an absolute drive path. C:\a\b
    // creates C:\a at i = 4 and C:\a\b at i = 6. Failures are ignored because the upper levels
    // usually exist already.
    for (size_t i = 3; i <= folder.size(); i++)
        if (i == folder.size() || folder[i] == '\\')
            CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
}

std::string MakeScratchFolder(const std::string& name)
{
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, temp);
    std::string base(temp, n);
    if (!base.empty() && base.back() == '\\')
        base.pop_back();
    // Starting at the process id keeps test programs running at the same time apart. With id 1200
    // the suffix is " 1200", or " 1201" if that name is taken. The folder is left for the caller
    // to remove.
    for (unsigned i = GetCurrentProcessId();; i++) {
        char suffix[32];
        snprintf(suffix, sizeof(suffix), " %u", i);
        std::string folder = base + "\\" + name + suffix;
        if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            CreateFolderChain(folder);
            return folder;
        }
    }
}

bool CopyFilesTo(const std::vector<std::string>& files, const std::string& folder)
{
    CreateFolderChain(folder);
    for (const std::string& file : files) {
        size_t cut = file.find_last_of('\\');
        std::string name = cut == std::string::npos ? file : file.substr(cut + 1);
        // FALSE lets the copy replace an existing file. The first failure ends the loop, and files
        // copied before it stay in place.
        if (!CopyFileA(file.c_str(), (folder + "\\" + name).c_str(), FALSE))
            return false;
    }
    return true;
}

// ---- waiting ----

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The condition gets one last test after the time is up, so it must tolerate being
        // called again.
        if (GetTickCount() - start >= timeoutMs)
            return condition();
        Sleep(pollMs);
    }
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool PressChord(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> events(keys.size() * 2);
    size_t i = 0;
    for (WORD vk : keys) {
        events[i].type = events[events.size() - 1 - i].type = INPUT_KEYBOARD;
        events[i].ki.wVk = events[events.size() - 1 - i].ki.wVk = vk;
        events[events.size() - 1 - i].ki.dwFlags = KEYEVENTF_KEYUP;
        i++;
    }
    bool sent = SendInput((UINT)events.size(), events.data(), sizeof(INPUT)) == events.size();
    Sleep(30);
    return sent;
}

bool PressKey(WORD vk)
{
    return PressChord({vk});
}

// Carries the criteria into MatchWindow and the result back out. A null name or title, or a zero
// process id, matches anything.
struct WindowSearch {
    const char* className;
    const char* title;
    DWORD processId;
    HWND found;
};

// Returning TRUE moves the enumeration on to the next window; FALSE ends it at the first match.
static BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    WindowSearch* s = (WindowSearch*)parameter;
    if (s->processId) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != s->processId)
            return TRUE;
    }
    char text[256];
    if (s->className && (!GetClassNameA(window, text, sizeof(text)) || strcmp(text, s->className) != 0))
        return TRUE;
    if (s->title) {
        // The buffer may still hold the class name from the test above, which must not be taken
        // for a title if no text is returned.
        text[0] = 0;
        GetWindowTextA(window, text, sizeof(text));
        if (strcmp(text, s->title) != 0)
            return TRUE;
    }
    s->found = window;
    return FALSE;
}

static HWND FindTopWindow(const char* className, const char* title, DWORD processId)
{
    // Without a process id the system search is enough. It ignores case, whereas MatchWindow
    // compares exactly.
    if (!processId)
        return FindWindowA(className, title);
    WindowSearch s = {className, title, processId, nullptr};
    EnumWindows(MatchWindow, (LPARAM)&s);
    return s.found;
}

HWND WaitForWindow(const char* className, const char* title, DWORD timeoutMs, DWORD processId)
{
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindTopWindow(className, title, processId)) != nullptr; }, timeoutMs);
    return found;
}

bool WaitForNoWindow(const char* className, const char* title, DWORD timeoutMs)
{
    return WaitUntil([&] { return FindWindowA(className, title) == nullptr; }, timeoutMs);
}

// ---- child processes ----

ChildProcess::~ChildProcess()
{
    Kill();
}

bool ChildProcess::Start(const std::string& program, const std::string& arguments, const std::string& folder)
{
    Kill();
    std::string line = "\"" + program + "\"";
    if (!arguments.empty())
        line += " " + arguments;
    // CreateProcessA takes a non-const command line, so it gets a writable copy with its own
    // terminator. The quotes keep a program path containing spaces together as the first argument.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    if (!CreateProcessA(program.c_str(), text.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info_)) {
        info_ = {};
        return false;
    }
    // Only the process handle is needed later, for waiting, the exit code and Kill. A null
    // hProcess means that there is no process.
    CloseHandle(info_.hThread);
    info_.hThread = nullptr;
    return true;
}

bool ChildProcess::Running() const
{
    return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (exitCode)
        GetExitCodeProcess(info_.hProcess, exitCode);
    return true;
}

void ChildProcess::Kill()
{
    if (!info_.hProcess)
        return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 0xDEAD);
        // Termination completes asynchronously, so this waits for the process to be really gone
        // before a caller reuses its files or window names.
        WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
    info_ = {};
}

HWND StartEngineTwin(ChildProcess& engine, const std::string& arguments, DWORD timeoutMs)
{
    // Null means either that the process did not start or that its window did not appear in time.
    // In the second case the process keeps running until the ChildProcess is killed or destroyed.
    if (!engine.Start(TwinEnginePath(), arguments, TwinFolder()))
        return nullptr;
    return WaitForWindow("VLQ Kestrin Engine", "VLQ Kestrin Engine", timeoutMs, engine.Id());
}

bool StopEngine(ChildProcess& engine, DWORD timeoutMs)
{
    HWND window = FindTopWindow("VLQ Kestrin Engine", "VLQ Kestrin Engine", engine.Id());
    if (window)
        PostMessageA(window, WM_QUIT, 0, 0);
    // False means the engine was still running at the timeout; it is not killed here.
    return engine.WaitForExit(timeoutMs);
}

// ---- the recorder ----

#define RECORDER_CLOSE (WM_APP + 0x2B)

MessageRecorder::MessageRecorder(const char* className, const char* title)
{
    if (className) {
        className_ = className;
    } else {
        char name[64];
        static LONG serial;
        // The interlocked counter gives each unnamed recorder its own class, even when several are
        // constructed at once on different threads.
        snprintf(name, sizeof(name), "KestrinTestRecorder%ld", InterlockedIncrement(&serial));
        className_ = name;
        ownClass_ = true;
    }
    if (title)
        title_ = title;
    // Both events are manual-reset: once set, they let every later wait through until they are
    // reset. The names above must be filled in before the thread starts, since it reads them.
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    WaitForSingleObject(ready_, 10000);
}

MessageRecorder::~MessageRecorder()
{
    Close();
    CloseHandle(ready_);
    CloseHandle(release_);
}

void MessageRecorder::Close()
{
    if (!thread_)
        return;
    // Comes first because the recorder thread may be sitting in a hang inside Receive and could
    // not reach the close message until that ended.
    SetEvent(release_);
    // A window can be destroyed only by the thread that created it, so the request is posted. If
    // creation failed, the thread's message loop is ended directly. Recorded messages stay
    // readable afterwards.
    if (window_)
        PostMessageA(window_, RECORDER_CLOSE, 0, 0);
    else
        PostThreadMessageA(GetThreadId(thread_), WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    thread_ = nullptr;
    window_ = nullptr;
}

DWORD WINAPI MessageRecorder::ThreadMain(LPVOID parameter)
{
    MessageRecorder* self = (MessageRecorder*)parameter;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = self->className_.c_str();
    RegisterClassA(&wc);
    // Created on this thread so that its messages are dispatched by the loop below. It is never
    // shown, but as a top-level window it can still be found by class and title.
    self->window_ = CreateWindowExA(0, self->className_.c_str(), self->title_.c_str(), WS_POPUP, 0, 0, 1, 1,
                                    nullptr, nullptr, wc.hInstance, self);
    // Set even if creation failed, so the constructor does not sit out its full wait.
    SetEvent(self->ready_);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    UnregisterClassA(self->className_.c_str(), wc.hInstance);
    return 0;
}

LRESULT CALLBACK MessageRecorder::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Ties the window to its recorder. Messages arriving before this find no recorder and get
    // default handling.
    if (message == WM_NCCREATE) {
        CREATESTRUCTA* create = (CREATESTRUCTA*)lParam;
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)create->lpCreateParams);
    }
    MessageRecorder* self = (MessageRecorder*)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (self) {
        // Must be tested before the WM_USER range below, which would otherwise record it as
        // ordinary traffic.
        if (message == RECORDER_CLOSE) {
            DestroyWindow(window);
            PostQuitMessage(0);
            return 0;
        }
        if (message == WM_COPYDATA) {
            const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lParam;
            // The tag and size are checked before the cast. A forwarded message is recorded under
            // its own number and skips the configured replies, delays and hangs.
            if (data && data->dwData == STANDIN_FORWARD && data->cbData == sizeof(StandInForward)) {
                const StandInForward* f = (const StandInForward*)data->lpData;
                self->Record(f->message, f->wParam, f->lParam);
                return 1;
            }
        }
        if (message >= WM_USER)
            return self->Receive(message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void MessageRecorder::Record(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back({message, wParam, lParam, GetTickCount()});
    changed_.notify_all();
}

LRESULT MessageRecorder::Receive(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before any hang or delay, so a test can see the message arrive while its sender is
    // still blocked.
    Record(message, wParam, lParam);
    LRESULT reply = 0;
    DWORD delay = 0, hang = 0;
    {
        // The loops do not stop at a match, so the latest setting wins: replies 5 and then 7 for
        // one message give 7. The lock is dropped before waiting, or Release could not get in to
        // end a hang.
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& r : replies_)
            if (r.first == message)
                reply = r.second;
        for (auto& d : delays_)
            if (d.first == message)
                delay = d.second;
        for (auto& h : hangs_)
            if (h.first == message)
                hang = h.second;
    }
    // Only a sender in another thread waits for the answer; posted messages are never held up.
    if (InSendMessage()) {
        if (hang)
            WaitForSingleObject(release_, hang);
        if (delay)
            Sleep(delay);   // a slow window, on purpose
    }
    return reply;
}

void MessageRecorder::SetReply(UINT message, LRESULT reply)
{
    std::lock_guard<std::mutex> hold(lock_);
    replies_.push_back({message, reply});
}

void MessageRecorder::SetReplyDelay(UINT message, DWORD delayMs)
{
    std::lock_guard<std::mutex> hold(lock_);
    delays_.push_back({message, delayMs});
}

void MessageRecorder::HangOn(UINT message, DWORD maxMs)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Arms the event again after an earlier Release; otherwise the new hang would end at once.
    ResetEvent(release_);
    hangs_.push_back({message, maxMs});
}

void MessageRecorder::Release()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        hangs_.clear();
    }
    // Wakes a hang in progress, while the cleared list keeps later messages from hanging. Replies
    // and delays remain set.
    SetEvent(release_);
}

std::vector<RecordedMessage> MessageRecorder::Messages() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

std::vector<RecordedMessage> MessageRecorder::Messages(UINT message) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<RecordedMessage> out;
    for (const RecordedMessage& m : messages_)
        if (m.message == message)
            out.push_back(m);
    return out;
}

size_t MessageRecorder::Count(UINT message) const
{
    return Messages(message).size();
}

void MessageRecorder::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
}

bool MessageRecorder::WaitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& predicate,
                              DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate is tested at once and again after each Record, with the lock held. It must use
    // the list it is given: calling Messages or Count on this recorder would lock the same mutex
    // twice.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return predicate(messages_); });
}

bool MessageRecorder::WaitForCount(UINT message, size_t count, DWORD timeoutMs) const
{
    return WaitFor(
        [&](const std::vector<RecordedMessage>& all) {
            size_t n = 0;
            for (const RecordedMessage& m : all)
                n += m.message == message;
            return n >= count;
        },
        timeoutMs);
}

// ---- the stand-in helper ----

StandInHelper::~StandInHelper()
{
    Stop();
}

bool StandInHelper::Start(DWORD timeoutMs)
{
    char arguments[32];
    // Window handles carry only 32 significant bits, even in 64-bit programs, so eight hex digits
    // suffice: 0x1a2b becomes 00001a2b.
    snprintf(arguments, sizeof(arguments), "%08lx", (unsigned long)(ULONG_PTR)recorder_.Window());
    if (!process_.Start(TestToolPath("StandInHelper.exe"), arguments, ProgramFolder()))
        return false;
    window_ = WaitForWindow("VLQ Kestrin Helper", "VLQ Kestrin Helper", timeoutMs, process_.Id());
    return window_ != nullptr;
}

void StandInHelper::Stop()
{
    process_.Kill();
    window_ = nullptr;
}

bool StandInHelper::Command(uint32_t command, uint32_t a, uint32_t b, uint32_t c, LRESULT* reply)
{
    if (!window_)
        return false;
    StandInCommand data = {command, a, b, c};
    COPYDATASTRUCT copy = {STANDIN_COMMAND, sizeof(data), &data};
    DWORD_PTR result = 0;
    // The send is synchronous, which lets the data live on the stack. On failure the caller's
    // reply is left untouched.
    if (!SendMessageTimeoutA(window_, WM_COPYDATA, 0, (LPARAM)&copy, SMTO_ABORTIFHUNG, 10000, &result))
        return false;
    if (reply)
        *reply = (LRESULT)result;
    return true;
}

bool StandInHelper::SelectPreference(uint32_t selection, uint32_t deviceKey)
{
    LRESULT posted = 0;
    // True needs both a delivered command and a nonzero answer from the helper.
    return Command(STANDIN_SELECT_PREFERENCE, selection, deviceKey, 0, &posted) && posted;
}

bool StandInHelper::HandToSdkClient(HWND client, uint32_t deviceKey)
{
    LRESULT posted = 0;
    return Command(STANDIN_HAND_TO_CLIENT, (uint32_t)(ULONG_PTR)client, deviceKey, 0, &posted) && posted;
}

bool StandInHelper::PostToEngine(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT posted = 0;
    // Both parameters are cut to 32 bits, the width of the fields in StandInCommand.
    return Command(STANDIN_POST, message, (uint32_t)wParam, (uint32_t)lParam, &posted) && posted;
}

bool StandInHelper::SendToEngine(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* reply)
{
    // The result tells only whether the command was delivered; the answer itself goes to reply.
    return Command(STANDIN_SEND, message, (uint32_t)wParam, (uint32_t)lParam, reply);
}

bool StandInHelper::Stall(DWORD ms)
{
    LRESULT posted = 0;
    return Command(STANDIN_STALL, ms, 0, 0, &posted) && posted;
}

bool StandInHelper::Sync(DWORD timeoutMs)
{
    if (!window_)
        return false;
    // A fresh number for each call keeps a marker recorded earlier from satisfying this wait.
    // Being posted, the marker queues behind messages already posted to the helper's window.
    uint32_t marker = nextMarker_++;
    if (!PostMessageA(window_, STANDIN_MARKER, marker, 0))
        return false;
    return recorder_.WaitFor(
        [&](const std::vector<RecordedMessage>& all) {
            for (const RecordedMessage& m : all)
                if (m.message == STANDIN_MARKER && m.wParam == marker)
                    return true;
            return false;
        },
        timeoutMs);
}

// ---- registry ----

bool ReadMachineText(const char* key, const char* value, std::string* out)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    char text[1024] = {};
    // One byte is held back because registry text may be stored without a terminator. Values over
    // 1023 bytes make the query fail, and out is then unchanged.
    DWORD type = 0, size = sizeof(text) - 1;
    LONG r = RegQueryValueExA(k, value, nullptr, &type, (BYTE*)text, &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return false;
    text[size < sizeof(text) ? size : sizeof(text) - 1] = 0;
    *out = text;
    return true;
}

void DeleteMachineKey(const char* key)
{
    // The tree goes first because RegDeleteKeyA refuses a key that still has subkeys. Results are
    // ignored, so a missing key is no error.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

INPUT KeyEvent(WORD vk, bool up)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (vk >= VK_PRIOR && vk <= VK_DOWN)
        in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return in;
}

}  // namespace ktest
