// Where the resource library is found: beside the loading module first, then
// in "Velmora Design" under the common program-files folder.  The copy placed
// there by the tests carries texts of its own (marker_text.h), so the string
// that comes back tells which copy was loaded.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "common_test_support.h"
#include "install.h"
#include "marker_text.h"
#include "resource_ids.h"

namespace {

const wchar_t kLibrary[] = L"VelmoraKestrinResources.dll";

std::wstring CommonProgramCopyFolder()
{
    return SystemFolder(CSIDL_PROGRAM_FILES_COMMON) + L"\\Velmora Design";
}

bool PlaceMarkerCopy()
{
    return CopyInto(ProgramFolder() + L"\\marker\\" + kLibrary, CommonProgramCopyFolder(), kLibrary);
}

std::wstring ServiceNameOf(HMODULE library)
{
    wchar_t text[128] = {};
    LoadStringW(library, IDS_SERVICE_NAME, text, 128);
    return text;
}

// String 175 of the real library beside this program, read directly.
std::wstring RealServiceName()
{
    HMODULE real = LoadLibraryExW((ProgramFolder() + L"\\" + kLibrary).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    if (!real)
        return std::wstring();
    std::wstring name = ServiceNameOf(real);
    FreeLibrary(real);
    return name;
}

const std::wstring kMarker = Widen(MARKER_SERVICE_NAME);

// A probe program copied into a folder of its own, without the library.
std::wstring ProbeElsewhere()
{
    std::wstring folder = L"C:\\kestrin elsewhere";
    if (!CopyInto(ProgramFolder() + L"\\kcommon_probe.exe", folder, L"kcommon_probe.exe"))
        return std::wstring();
    return folder + L"\\kcommon_probe.exe";
}

TEST(ResourceLibrary, the_copy_beside_the_program_comes_first_even_with_one_under_common_files)
{
    ASSERT_FALSE(RealServiceName().empty());
    ASSERT_NE(RealServiceName(), kMarker);
    ASSERT_TRUE(PlaceMarkerCopy());

    HMODULE library = LoadResourceLibrary(nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(ServiceNameOf(library), RealServiceName());
    FreeResourceLibrary(library);

    // The same for the narrow build, in a program of its own.
    DWORD exitCode = 1;
    std::string output;
    ASSERT_TRUE(RunToEnd(ProgramFolder() + L"\\kcommon_probe.exe", L"resources", 20000, &exitCode, &output));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Widen(output), RealServiceName());
}

TEST(ResourceLibrary, a_program_without_a_copy_beside_it_loads_the_one_under_common_files)
{
    ASSERT_TRUE(PlaceMarkerCopy());
    std::wstring probe = ProbeElsewhere();
    ASSERT_FALSE(probe.empty());
    DWORD exitCode = 1;
    std::string output;
    ASSERT_TRUE(RunToEnd(probe, L"resources", 20000, &exitCode, &output));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Widen(output), kMarker);
}

TEST(ResourceLibrary, without_a_copy_in_either_place_there_is_none)
{
    DeleteFileW((CommonProgramCopyFolder() + L"\\" + kLibrary).c_str());
    std::wstring probe = ProbeElsewhere();
    ASSERT_FALSE(probe.empty());
    DWORD exitCode = 0;
    std::string output;
    ASSERT_TRUE(RunToEnd(probe, L"resources", 20000, &exitCode, &output));
    EXPECT_EQ(exitCode, 3u);
    EXPECT_EQ(output, "<none>");
}

TEST(ResourceLibrary, a_library_module_looks_beside_itself_not_beside_the_program)
{
    ASSERT_TRUE(PlaceMarkerCopy());
    std::wstring folder = L"C:\\kestrin module";
    ASSERT_TRUE(CopyInto(ProgramFolder() + L"\\kcommon_probe_module.dll", folder, L"kcommon_probe_module.dll"));
    HMODULE module = LoadLibraryW((folder + L"\\kcommon_probe_module.dll").c_str());
    ASSERT_NE(module, nullptr);
    typedef int (*TextProbe)(WCHAR*, int);
    TextProbe probeText = (TextProbe)GetProcAddress(module, "ProbeResourceText");
    TextProbe probeFolder = (TextProbe)GetProcAddress(module, "ProbeModuleFolder");
    ASSERT_NE(probeText, nullptr);
    ASSERT_NE(probeFolder, nullptr);

    WCHAR text[128];
    ASSERT_EQ(probeFolder(text, 128), 1);
    EXPECT_EQ(lstrcmpiW(text, folder.c_str()), 0);

    // The program's folder has the real copy, the module's folder none.
    ASSERT_EQ(probeText(text, 128), 1);
    EXPECT_EQ(std::wstring(text), kMarker);

    // With a copy beside the module, that one is taken.
    ASSERT_TRUE(CopyInto(ProgramFolder() + L"\\" + kLibrary, folder, kLibrary));
    ASSERT_EQ(probeText(text, 128), 1);
    EXPECT_EQ(std::wstring(text), RealServiceName());
    FreeLibrary(module);
}

TEST(ResourceLibrary, the_library_loaded_as_data_gives_the_engine_strings)
{
    HMODULE library = LoadResourceLibrary(nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(ServiceNameOf(library).empty());
    wchar_t display[128] = {};
    EXPECT_GT(LoadStringW(library, IDS_SERVICE_DISPLAY_NAME, display, 128), 0);
    FreeResourceLibrary(library);
    FreeResourceLibrary(nullptr);
}

} // namespace
