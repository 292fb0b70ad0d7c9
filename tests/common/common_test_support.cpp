/*
 * Converts text between UTF-16 and the ANSI code page, runs child processes, waits for window
 * messages and edits one registry key for the tests. A child goes through Start, which opens the
 * process and pipe handles, then Finish, which gathers output and exit code; the destructor closes
 * the handles. RunToEnd wraps that order in one call. Both waits count down to a GetTickCount
 * deadline and return false when it passes. The registry functions share one key under
 * HKEY_LOCAL_MACHINE, so a value written by one test stays until something deletes it.
 */
#include "common_test_support.h"

#include <shlobj.h>
#include <vector>

std::wstring Widen(const std::string& text)
{
    // The API fails on a length of 0, so empty text returns early.
    if (text.empty())
        return std::wstring();
    // The first call only measures. With an explicit length no terminator is counted, so "AB"
    // gives n = 2.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // Characters the ANSI code page lacks come out as its default character, so this direction can
    // lose text.
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

tstring ToT(const std::wstring& text)
{
#ifdef UNICODE
    return text;
#else
    return Narrow(text);
#endif
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.rfind(L'\\'));
}

std::wstring SystemFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    // On failure the result is empty; callers that append to it should check that first.
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

bool CopyInto(const std::wstring& source, const std::wstring& destinationFolder,
              const std::wstring& name)
{
    // The result is ignored because an existing folder also reports an error; a folder that is
    // really absent makes the copy below fail.
    SHCreateDirectoryExW(nullptr, destinationFolder.c_str(), nullptr);
    std::wstring target = destinationFolder + L"\\" + name;
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

ChildProcess::~ChildProcess()
{
    if (process_) {
        // A zero wait only asks whether the child still runs.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 99);
            // TerminateProcess returns before the process is gone, so up to five seconds are
            // allowed for it to end.
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
    if (output_read_)
        CloseHandle(output_read_);
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments,
                         bool captureOutput)
{
    HANDLE writeEnd = nullptr;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (captureOutput) {
        SECURITY_ATTRIBUTES sa = { sizeof(sa), nullptr, TRUE };
        if (!CreatePipe(&output_read_, &writeEnd, &sa, 0))
            return false;
        // Only the write end may be inherited; the read end belongs to this process alone.
        SetHandleInformation(output_read_, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr,
                                  captureOutput ? TRUE : FALSE, 0, nullptr, nullptr, &si, &pi);
    // The parent must drop its copy of the write end, or the pipe could not break when the child
    // ends.
    if (writeEnd)
        CloseHandle(writeEnd);
    if (!started)
        return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
    return true;
}

bool ChildProcess::Finish(DWORD timeoutMs)
{
    // Unsigned subtraction read as int survives the tick counter's wrap: deadline 5 minus tick
    // 0xFFFFFFFB is 10 ms left.
    DWORD deadline = GetTickCount() + timeoutMs;
    if (output_read_) {
        // The pipe ends when the child (the only writer) ends.
        for (;;) {
            DWORD available = 0;
            // Peeking first keeps ReadFile from blocking past the deadline on an empty pipe. Peek
            // fails once all write ends are closed and the data is read.
            if (!PeekNamedPipe(output_read_, nullptr, 0, nullptr, &available, nullptr))
                break;
            if (available) {
                char chunk[512];
                DWORD got = 0;
                if (!ReadFile(output_read_, chunk, sizeof(chunk), &got, nullptr) || got == 0)
                    break;
                output_.append(chunk, got);
                continue;
            }
            if ((int)(deadline - GetTickCount()) <= 0)
                return false;
            // The child's exit also ends the loop, even if another process still holds the write
            // end open.
            if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
                // Drain what is left, then stop.
                while (PeekNamedPipe(output_read_, nullptr, 0, nullptr, &available, nullptr) && available) {
                    char chunk[512];
                    DWORD got = 0;
                    if (!ReadFile(output_read_, chunk, sizeof(chunk), &got, nullptr) || got == 0)
                        break;
                    output_.append(chunk, got);
                }
                break;
            }
        }
    }
    int left = (int)(deadline - GetTickCount());
    // With no time left this still polls once, so a child that has already ended counts as
    // finished.
    if (WaitForSingleObject(process_, left > 0 ? (DWORD)left : 0) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_, &exitCode_);
    return true;
}

bool RunToEnd(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs,
              DWORD* exitCode, std::string* output)
{
    ChildProcess child;
    // Output is captured only when the caller asks for it. If Finish times out, the destructor of
    // child ends the process.
    if (!child.Start(program, arguments, output != nullptr))
        return false;
    if (!child.Finish(timeoutMs))
        return false;
    if (exitCode)
        *exitCode = child.ExitCode();
    if (output)
        *output = child.Output();
    return true;
}

bool WaitForPostedMessage(HWND window, UINT msg, DWORD timeoutMs, MSG* received, HANDLE child)
{
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        MSG m;
        if (PeekMessageW(&m, window, msg, msg, PM_REMOVE)) {
            if (received)
                *received = m;
            return true;
        }
        // Other messages are dispatched until the queue is empty, because the wait below wakes for
        // new input, not for messages already seen by a peek.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.hwnd == window && m.message == msg) {
                if (received)
                    *received = m;
                return true;
            }
            DispatchMessageW(&m);
        }
        int left = (int)(deadline - GetTickCount());
        if (left <= 0)
            return false;
        DWORD count = child ? 1 : 0;
        DWORD woke = MsgWaitForMultipleObjects(count, child ? &child : nullptr, FALSE,
                                               (DWORD)left, QS_ALLINPUT);
        // Without a child, WAIT_OBJECT_0 means that messages arrived, hence the test of child
        // first.
        if (child && woke == WAIT_OBJECT_0) {
            // The child ended: take what it posted before it went.
            if (PeekMessageW(&m, window, msg, msg, PM_REMOVE)) {
                if (received)
                    *received = m;
                return true;
            }
            return false;
        }
    }
}

HWND CreateReceiverWindow()
{
    static ATOM atom = 0;
    // The class is registered once per process; later calls only create another window.
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KestrinCommonTestReceiver";
        atom = RegisterClassW(&wc);
    }
    return CreateWindowExW(0, L"KestrinCommonTestReceiver", L"receiver", WS_POPUP,
                           0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool WriteInstallValue(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and goes through unchecked, so tests can store unterminated text or a
    // REG_DWORD of the wrong length.
    LONG result = RegSetValueExW(key, name, 0, type, (const BYTE*)data, size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool DeleteInstallKey()
{
    // Subkeys go too, and a key that was already absent counts as deleted.
    LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design");
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool InstallKeyExists()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora Design", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
