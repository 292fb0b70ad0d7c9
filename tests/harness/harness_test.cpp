// The test environment itself: every test run has a display and a private
// prefix whose user folders stay inside the build tree.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>

TEST(Harness, a_window_can_be_created_because_a_display_exists)
{
    HWND w = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 10, 10,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    DestroyWindow(w);
}

TEST(Harness, the_desktop_folder_does_not_lead_into_the_real_home)
{
    char desktop[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
    // Z: maps the Unix root; a desktop folder there would be the user's home.
    std::string d = desktop;
    EXPECT_EQ(d.find("Z:\\root"), std::string::npos) << d;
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
