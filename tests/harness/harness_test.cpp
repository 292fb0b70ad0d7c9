// The test environment itself: every test run has a display and a private
// prefix whose user folders stay inside the build tree.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>
#include <stdlib.h>

TEST(Harness, a_window_can_be_created_because_a_display_exists)
{
    HWND w = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 10, 10,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    DestroyWindow(w);
}

TEST(Harness, the_desktop_folder_does_not_lead_into_the_real_home)
{
    // A file made on the prefix's desktop must not appear in the home folder
    // of whoever ran the tests (Z: is the Unix root).
    char desktop[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, TRUE));
    const char* realHome = getenv("KESTRIN_REAL_HOME");
    ASSERT_NE(realHome, nullptr);
    std::string home = std::string("Z:") + realHome;
    for (char& c : home)
        if (c == '/') c = '\\';

    char name[64];
    wsprintfA(name, "kestrin-probe-%lu.txt", GetCurrentProcessId() ^ GetTickCount());
    std::string onDesktop = std::string(desktop) + "\\" + name;
    HANDLE f = CreateFileA(onDesktop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << onDesktop;
    CloseHandle(f);
    EXPECT_NE(GetFileAttributesA(onDesktop.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string inHome = home + "\\" + name;
    EXPECT_EQ(GetFileAttributesA(inHome.c_str()), INVALID_FILE_ATTRIBUTES) << inHome;
    std::string inHomeDesktop = home + "\\Desktop\\" + name;
    EXPECT_EQ(GetFileAttributesA(inHomeDesktop.c_str()), INVALID_FILE_ATTRIBUTES) << inHomeDesktop;
    DeleteFileA(onDesktop.c_str());
}

TEST(Harness, each_run_starts_with_an_empty_registry_key_of_ours)
{
    // A key written by one run must never be seen by another run.
    HKEY k;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\KestrinHarnessProbe", 0, KEY_READ, &k);
    EXPECT_NE(r, ERROR_SUCCESS);
    if (r == ERROR_SUCCESS) RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\KestrinHarnessProbe", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST(Harness, the_registry_key_written_by_another_run_is_not_here)
{
    HKEY k;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\KestrinHarnessProbe", 0, KEY_READ, &k);
    EXPECT_NE(r, ERROR_SUCCESS);
    if (r == ERROR_SUCCESS) RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\KestrinHarnessProbe", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
}
