// Installing the control for a test as a setup program would: the library
// copied into a folder and registered there with regsvr32.
#ifndef KESTRIN_TESTS_COM_INSTALL_H
#define KESTRIN_TESTS_COM_INSTALL_H

#include <windows.h>

#include <string>

#include "helper_test_support.h"

namespace com_test {

// A program of the Windows system folder (regsvr32.exe, cscript.exe).
std::wstring SystemProgram(const wchar_t* name);
// Runs a program to its end (within the deadline); its exit code, or -1.
long RunToEnd(const std::wstring& commandLine, const std::wstring& folder = L"", DWORD timeoutMs = 30000);
// Copies VelmoraClient.dll into folder and registers it there ("regsvr32 /s").
bool InstallControl(const helper_test::TestFolder& folder);

}  // namespace com_test

#endif
