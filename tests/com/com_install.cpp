#include "com_install.h"

namespace com_test {

std::wstring SystemProgram(const wchar_t* name)
{
    WCHAR folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

long RunToEnd(const std::wstring& commandLine, const std::wstring& folder, DWORD timeoutMs)
{
    helper_test::Process process;
    if (!process.Start(commandLine, folder))
        return -1;
    DWORD code = 0;
    if (!process.WaitExit(timeoutMs, &code))
        return -1;
    return (long)code;
}

bool InstallControl(const helper_test::TestFolder& folder)
{
    return folder.Copy(helper_test::ShippedBinFolder() + L"\\VelmoraClient.dll", L"VelmoraClient.dll") &&
           RunToEnd(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s \"" + folder.File(L"VelmoraClient.dll") +
                    L"\"") == 0;
}

}  // namespace com_test
