// Small helpers for the shared-library tests: the text form of the build
// under test, child processes that always end, waits with deadlines, files
// and registry values set up from readable data.
#ifndef KESTRIN_COMMON_TEST_SUPPORT_H
#define KESTRIN_COMMON_TEST_SUPPORT_H

#include <windows.h>
#include <string>

// The same test source runs against both builds of the shared library; the
// suite names carry the build so that the two programs' tests stay apart.
#ifdef UNICODE
#define BUILD_SUITE(name) name##Wide
#else
#define BUILD_SUITE(name) name##Narrow
#endif

typedef std::basic_string<TCHAR> tstring;

// ASCII text in the form C.
template <class C>
std::basic_string<C> Ascii(const char* text)
{
    std::basic_string<C> out;
    for (; *text; ++text)
        out.push_back((C)(unsigned char)*text);
    return out;
}

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
tstring ToT(const std::wstring& text);

// The folder of the running test program (no trailing backslash).
std::wstring ProgramFolder();

// A system folder by CSIDL, created when absent.
std::wstring SystemFolder(int csidl);

// Copies a file, creating the destination's folders.  true on success.
bool CopyInto(const std::wstring& source, const std::wstring& destinationFolder,
              const std::wstring& name);

// A process started by a test, ended by the destructor when still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts program with arguments; stdout is captured when captureOutput.
    bool Start(const std::wstring& program, const std::wstring& arguments, bool captureOutput);
    // Waits until the child ended and its output closed; false at the deadline.
    bool Finish(DWORD timeoutMs);
    DWORD ExitCode() const { return exitCode_; }
    const std::string& Output() const { return output_; }
    HANDLE Handle() const { return process_; }
    DWORD Id() const { return id_; }

private:
    HANDLE process_ = nullptr;
    HANDLE output_read_ = nullptr;
    DWORD id_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
    std::string output_;
};

// Runs program to its end; false when it did not end within timeoutMs.
bool RunToEnd(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs,
              DWORD* exitCode, std::string* output);

// Pumps this thread's messages until one with message number msg for window
// arrives (it is removed and returned), the child ends, or the deadline.
bool WaitForPostedMessage(HWND window, UINT msg, DWORD timeoutMs, MSG* received,
                          HANDLE child = nullptr);

// A hidden top-level window of this thread that other processes can post to.
HWND CreateReceiverWindow();

// Values under HKLM "Software\Velmora Design", written exactly as given.
bool WriteInstallValue(const wchar_t* name, DWORD type, const void* data, DWORD size);
bool DeleteInstallKey();
bool InstallKeyExists();

#endif
