// The input control across processes: regsvr32 registers and removes it,
// another process reads the registry back; VBScripts under Wine's cscript,
// a client no one here wrote, create it by both ProgIDs and call every method
// against the real helper; a late-bound client that ends with registrations
// left posts them away and ends at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>

#include "com_client_protocol.h"
#include "com_install.h"
#include "helper_fixture.h"
#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"

using namespace helper_test;
using namespace com_test;

namespace {

const wchar_t kClsidKey[] = L"CLSID\\{590C7F33-14CE-4E15-A33F-A60FE220060C}";
const wchar_t kLibid[] = L"{08F58420-2D87-4CFE-8FF9-203076E46655}";

// Runs a console program to its end and returns what it wrote.
std::string RunCaptured(const std::wstring& commandLine, const std::wstring& folder, DWORD timeoutMs = 30000)
{
    SECURITY_ATTRIBUTES inherit = { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return "";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start = { sizeof start };
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = writeEnd;
    start.hStdError = writeEnd;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info = {};
    std::wstring line = commandLine;
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  folder.empty() ? nullptr : folder.c_str(), &start, &info);
    CloseHandle(writeEnd);
    std::string output;
    if (!started) {
        CloseHandle(readEnd);
        return output;
    }
    DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            break;   // the program ended and its end of the pipe is closed
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr))
                break;
            output.append(buffer, got);
        } else if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0) {
            DWORD left = 0;
            if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &left, nullptr) || left == 0)
                break;
        }
        if (GetTickCount() > deadline) {
            TerminateProcess(info.hProcess, 1);
            break;
        }
    }
    CloseHandle(readEnd);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return output;
}

bool ReadClassesText(const std::wstring& key, const wchar_t* name, std::wstring* value)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    WCHAR data[1024];
    DWORD size = sizeof data, type = 0;
    LONG status = RegQueryValueExW(handle, name, nullptr, &type, (BYTE*)data, &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    *value = std::wstring(data, wcsnlen(data, size / sizeof(WCHAR)));
    return true;
}

bool ClassesKeyExists(const std::wstring& key)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

std::wstring Text(const std::wstring& key, const wchar_t* name = nullptr)
{
    std::wstring value;
    return ReadClassesText(key, name, &value) ? value : L"<missing>";
}

}  // namespace

TEST(ComRegistration, regsvr32_writes_the_class_progids_and_type_library_and_its_u_removes_them)
{
    TestFolder folder(L"Velmora Design Kestrin");
    ASSERT_TRUE(InstallControl(folder));
    const std::wstring dll = folder.File(L"VelmoraClient.dll");

    // Read back in this process, not the one that wrote it.
    EXPECT_EQ(Text(kClsidKey), L"KestrinInputControl Class");
    EXPECT_EQ(Text(std::wstring(kClsidKey) + L"\\ProgID"), L"VelmoraClient.KestrinInputControl.1");
    EXPECT_EQ(Text(std::wstring(kClsidKey) + L"\\VersionIndependentProgID"), L"VelmoraClient.KestrinInputControl");
    EXPECT_EQ(_wcsicmp(Text(std::wstring(kClsidKey) + L"\\InprocServer32").c_str(), dll.c_str()), 0)
        << Text(std::wstring(kClsidKey) + L"\\InprocServer32");
    EXPECT_EQ(Text(std::wstring(kClsidKey) + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(ClassesKeyExists(std::wstring(kClsidKey) + L"\\Programmable"));
    EXPECT_EQ(Text(std::wstring(kClsidKey) + L"\\TypeLib"), kLibid);
    EXPECT_EQ(Text(L"VelmoraClient.KestrinInputControl.1"), L"KestrinInputControl Class");
    EXPECT_EQ(Text(L"VelmoraClient.KestrinInputControl.1\\CLSID"), L"{590C7F33-14CE-4E15-A33F-A60FE220060C}");
    EXPECT_EQ(Text(L"VelmoraClient.KestrinInputControl"), L"KestrinInputControl Class");
    EXPECT_EQ(Text(L"VelmoraClient.KestrinInputControl\\CLSID"), L"{590C7F33-14CE-4E15-A33F-A60FE220060C}");
    EXPECT_EQ(Text(L"VelmoraClient.KestrinInputControl\\CurVer"), L"VelmoraClient.KestrinInputControl.1");
    const std::wstring typeLib = std::wstring(L"TypeLib\\") + kLibid + L"\\1.0";
    EXPECT_EQ(Text(typeLib), L"VelmoraClient 1.0 Type Library");
    EXPECT_EQ(_wcsicmp(Text(typeLib + L"\\0\\win32").c_str(), dll.c_str()), 0) << Text(typeLib + L"\\0\\win32");
    // The interfaces of the type library, marshalled by the automation marshaller.
    EXPECT_EQ(Text(L"Interface\\{92E4F084-03E4-4E0D-BBB5-AC6E6CD180C1}"), L"IKestrinInputControl");
    EXPECT_EQ(Text(L"Interface\\{B9398E5E-6CCE-454D-B10E-4EE2E16300E8}"), L"IKestrinInputEvents");

    // Registering twice is harmless; removing takes every key away.
    EXPECT_EQ(RunToEnd(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s \"" + dll + L"\""), 0);
    EXPECT_EQ(RunToEnd(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s /u \"" + dll + L"\""), 0);
    EXPECT_FALSE(ClassesKeyExists(kClsidKey));
    EXPECT_FALSE(ClassesKeyExists(L"VelmoraClient.KestrinInputControl.1"));
    EXPECT_FALSE(ClassesKeyExists(L"VelmoraClient.KestrinInputControl"));
    EXPECT_FALSE(ClassesKeyExists(std::wstring(L"TypeLib\\") + kLibid));
    EXPECT_FALSE(ClassesKeyExists(L"Interface\\{92E4F084-03E4-4E0D-BBB5-AC6E6CD180C1}"));
    EXPECT_FALSE(ClassesKeyExists(L"Interface\\{B9398E5E-6CCE-454D-B10E-4EE2E16300E8}"));
    // Removing what is not there is no failure either.
    EXPECT_EQ(RunToEnd(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s /u \"" + dll + L"\""), 0);
}

// ---- VBScript under cscript ----

namespace {

// One call of a script and what it must give: the error number (hex, as
// VBScript's Hex prints it) and LastError afterwards.
struct ScriptStep {
    const char* call;
    const char* object;
    const char* error;
    long lastError;
};

// A script that makes a and b by the two ProgIDs, runs the steps and prints
// one line per step: "<n> <Hex(Err.Number)> <LastError>".
std::string BuildScript(const std::vector<ScriptStep>& steps)
{
    std::ostringstream s;
    s << "On Error Resume Next\r\n"
      << "Set a = CreateObject(\"VelmoraClient.KestrinInputControl\")\r\n"
      << "WScript.Echo \"made-a \" & Hex(Err.Number) & \" \" & TypeName(a)\r\n"
      << "Err.Clear\r\n"
      << "Set b = CreateObject(\"VelmoraClient.KestrinInputControl.1\")\r\n"
      << "WScript.Echo \"made-b \" & Hex(Err.Number) & \" \" & TypeName(b)\r\n"
      << "Err.Clear\r\n";
    for (size_t i = 0; i < steps.size(); i++) {
        s << steps[i].call << "\r\n"
          << "e = Err.Number\r\nErr.Clear\r\n"
          << "WScript.Echo \"" << i << " \" & Hex(e) & \" \" & " << steps[i].object << ".LastError\r\n";
    }
    s << "WScript.Echo \"end\"\r\n";
    return s.str();
}

class ComScripts : public HelperFixture {
protected:
    // Runs the script with cscript and checks every line it printed.
    void RunSteps(const std::vector<ScriptStep>& steps)
    {
        ASSERT_TRUE(setup.folder.WriteText(L"steps.vbs", BuildScript(steps)));
        std::string out = RunCaptured(L"\"" + SystemProgram(L"cscript.exe") + L"\" //nologo \"" +
                                          setup.folder.File(L"steps.vbs") + L"\"",
                                      setup.folder.Path());
        std::istringstream lines(out);
        std::string line;
        std::vector<std::string> got;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            got.push_back(line);
        }
        ASSERT_EQ(got.size(), steps.size() + 3) << out;
        EXPECT_EQ(got[0], "made-a 0 IKestrinInputControl");
        EXPECT_EQ(got[1], "made-b 0 IKestrinInputControl");
        for (size_t i = 0; i < steps.size(); i++) {
            std::ostringstream want;
            want << i << " " << steps[i].error << " " << steps[i].lastError;
            EXPECT_EQ(got[i + 2], want.str()) << steps[i].call;
        }
        EXPECT_EQ(got.back(), "end");
    }
};

}  // namespace

TEST_F(ComScripts, every_method_from_vbscript_gives_the_sdk_results_of_the_real_helper)
{
    InitMessages();
    ASSERT_TRUE(WritePrefs({ { 2, 0, L"Default", L"*" } }));
    ASSERT_TRUE(InstallControl(setup.folder));
    StartAll("devices=2:1");
    RunSteps({
        { "a.Unregister 2, 1", "a", "80004005", SDK_BAD_ARGUMENT },        // this process never registered
        { "a.Register 2, 1", "a", "0", SDK_OK },
        { "a.Register 2, 1", "a", "80004005", SDK_ALREADY_REGISTERED },
        { "a.Register 4, 1", "a", "80004005", SDK_BAD_ARGUMENT },
        { "a.Register 2, 0", "a", "80004005", SDK_BAD_ARGUMENT },
        { "a.Register 2, 3", "a", "80004005", SDK_BAD_ARGUMENT },
        { "a.RegisterGlobal 0, 2", "a", "80004005", SDK_BAD_ARGUMENT },
        { "a.Unregister -1, 1", "a", "80004005", SDK_BAD_ARGUMENT },
        { "b.Unregister 2, 1", "b", "80004005", SDK_NOT_REGISTERED_HERE },  // ends a's pair as well
        { "a.Unregister 2, 1", "a", "80004005", SDK_NOT_REGISTERED },       // the helper has nothing left
        { "b.RegisterGlobal 3, 2", "b", "0", SDK_OK },
        { "b.Unregister 3, 2", "b", "0", SDK_OK },
        // Arguments of the wrong type or size: the script engine's standard
        // errors, and LastError as it was.
        { "a.Register \"two\", 1", "a", "D", SDK_NOT_REGISTERED },
        { "a.Register 70000, 1", "a", "6", SDK_NOT_REGISTERED },
        { "a.Register 2", "a", "1C2", SDK_NOT_REGISTERED },
        { "a.Explode 2, 1", "a", "1B6", SDK_NOT_REGISTERED },
        { "a.Register 1, 2", "a", "0", SDK_OK },
        { "a.Unregister 1, 2", "a", "0", SDK_OK },
    });
}

TEST_F(ComScripts, without_a_helper_every_registration_from_vbscript_gives_2)
{
    ASSERT_TRUE(InstallControl(setup.folder));
    RunSteps({
        { "a.Register 2, 1", "a", "80004005", SDK_NO_HELPER },
        { "a.RegisterGlobal 3, 2", "a", "80004005", SDK_NO_HELPER },
        { "b.Register 1, 1", "b", "80004005", SDK_NO_HELPER },
        { "a.Unregister 2, 1", "a", "80004005", SDK_NO_HELPER },
    });
}

// ---- a client that ends with registrations left ----

namespace {

DWORD WINAPI SendBusy(LPVOID window)
{
    DWORD_PTR reply;
    SendMessageTimeoutW((HWND)window, RegisterWindowMessageW(L"KestrinTest.ComExit.Busy"), 0, 0, SMTO_NORMAL, 30000,
                        &reply);
    return 0;
}

}  // namespace

TEST(ComExit, a_process_ending_with_registrations_posts_them_away_and_ends_while_the_helper_is_busy)
{
    TestFolder folder(L"Kestrin Com Exit");
    ASSERT_TRUE(InstallControl(folder));
    Kestrin_Register_Messages();
    ktest::MessageRecorder helper("VLQ Kestrin Helper", "VLQ Kestrin Helper");   // replies SDK_OK
    FrontProgram client;
    ASSERT_TRUE(client.Start(folder, L"ComClientApp.exe", L"com client", L"com_automation_client.exe",
                             COM_CLIENT_CLASS));
    UINT create = RegisterWindowMessageW(COM_CLIENT_CREATE), call = RegisterWindowMessageW(COM_CLIENT_CALL);
    ASSERT_EQ(SendMessageW(client.window, create, 0, 0), 0);
    ASSERT_EQ(SendMessageW(client.window, create, 1, 0), 1);
    ASSERT_EQ(SendMessageW(client.window, call, (0 << 16) | COM_CLIENT_REGISTER, (2 << 16) | 1), S_OK);
    ASSERT_EQ(SendMessageW(client.window, call, (1 << 16) | COM_CLIENT_REGISTER, (2 << 16) | 1), S_OK);
    ASSERT_EQ(SendMessageW(client.window, call, (1 << 16) | COM_CLIENT_REGISTER_GLOBAL, (3 << 16) | 2), S_OK);
    ASSERT_EQ(helper.Count(SdkRegisterMsg()), 3u);
    HWND receiver = (HWND)helper.Messages(SdkRegisterMsg())[0].lParam;

    // The helper is busy: a message sent to it now waits until released.
    UINT busy = RegisterWindowMessageW(L"KestrinTest.ComExit.Busy");
    helper.HangOn(busy, 30000);
    HANDLE sender = CreateThread(nullptr, 0, SendBusy, (LPVOID)helper.Window(), 0, nullptr);
    ASSERT_TRUE(helper.WaitForCount(busy, 1, 5000));
    helper.Clear();

    ASSERT_TRUE(PostMessageW(client.window, RegisterWindowMessageW(COM_CLIENT_EXIT), 7, 0));
    DWORD code = 0;
    EXPECT_TRUE(client.process.WaitExit(5000, &code)) << "the client waited for the busy helper";
    EXPECT_EQ(code, 7u);

    helper.Release();
    WaitForSingleObject(sender, 10000);
    CloseHandle(sender);
    // Every pair the process held was posted away for its receiver window.
    ASSERT_TRUE(helper.WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        bool first = false, global = false;
        for (const ktest::RecordedMessage& r : m) {
            if (r.message != SdkUnregisterMsg() || (HWND)r.lParam != receiver)
                continue;
            first = first || r.wParam == ((1u << 16) | 2u);
            global = global || r.wParam == ((2u << 16) | 3u);
        }
        return first && global;
    }, 5000));
    for (const ktest::RecordedMessage& r : helper.Messages())
        EXPECT_EQ(r.message, SdkUnregisterMsg());
}
