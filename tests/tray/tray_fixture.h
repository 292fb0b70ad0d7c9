// The tray tests across processes: the helper's test build (its tray calls
// written to a log) in a folder with a blank in its name, beside the
// engine's test twin, which the helper starts itself; virtual controllers;
// the key recorder in front, which sees the keys the engine injects; Wine's
// own notification area, whose icon windows the tests look at and click.
#ifndef KESTRIN_TESTS_TRAY_FIXTURE_H
#define KESTRIN_TESTS_TRAY_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "helper_icons.h"
#include "helper_test_support.h"
#include "ktestsupport.h"
#include "recorder_log.h"
#include "tray_log.h"
#include "vcontroller.h"

namespace tray_test {

// ---- Wine's notification area ----
// The icon windows of the standalone tray, in their order.
std::vector<HWND> TrayIconWindows();
// Which of the helper's icons (103 to 109) the tray icon window shows, by
// comparing its pixels with each icon drawn the same way; 0 when it cannot
// be read.  *distance receives the mean difference per colour channel.
UINT IconShownIn(HWND iconWindow, const std::wstring& helperPath, double* distance = nullptr);
// A click with the right or left button in the middle of the window.
void ClickWindow(HWND window, bool right);
// The visible balloon of the notification area, or null.
HWND VisibleBalloon();

// ---- the screen ----
// A screen capture as a 24-bit BMP file; false when it could not be written.
bool SaveScreenBmp(const std::wstring& path);
// build/artifacts, created when needed.
std::wstring ArtifactFolder();

// ---- the fixture ----
class TrayFixture : public ::testing::Test {
protected:
    TrayFixture();
    void TearDown() override;

    // Writes the preference file.
    void WriteRecords(const std::vector<helper_test::RecordSpec>& records);
    // Another resource library for the helper's folder (default: the one of
    // the build).
    void UseResourceLibrary(const std::wstring& path) { resourceLibrary_ = path; }
    // Starts the key recorder (in front), then the helper, which starts the
    // engine; returns once the engine, asked through a reload, reported no
    // controller.  With iconShown false (the icon is hidden) it returns
    // once the reload was answered.
    void StartAll(bool withRecorder = true, bool iconShown = true);
    // The helper alone (the engine is left to it).
    void StartHelper();
    // Sends UM_PREFS_CHANGED to the helper as the applet does after saving;
    // the helper's reply (-1: the file could not be loaded, -2: no reply).
    LRESULT Reload();

    // A virtual controller plugged in; waits until the engine read it.
    VirtualController* Plug(uint16_t nType, const char* identity);
    void Unplug(VirtualController* controller);

    // Waits for the icon line whose icon is `icon`, from log position `from`.
    TrayEvent WaitForIcon(UINT icon, size_t from, DWORD timeoutMs = 10000);
    // Waits until the tray's icon window shows the icon.
    bool WaitTrayShows(UINT icon, DWORD timeoutMs = 10000);

    // Clicks the helper's tray icon and waits until its menu is on the
    // screen; the menu as the helper opened it.
    OpenedMenu OpenMenuByClick();
    // The same through the callback message the tray posts on a click,
    // without a click (nothing else comes to the front meanwhile).
    OpenedMenu OpenMenuByMessage();
    // Waits until no menu of the helper is on the screen.
    bool WaitMenuClosed(DWORD timeoutMs = 5000);
    // Highlights the item with the keyboard and presses Return.
    void ChooseWithKeys(const OpenedMenu& menu, const std::string& text);
    // The menu-closed line after `from`.
    TrayEvent WaitMenuClosedLine(size_t from, DWORD timeoutMs = 5000);

    // Presses and releases button `button` of the controller; the keys
    // injected for it ("+B -B"), seen behind an engine fence, so that
    // nothing it caused is still on its way.
    std::string TapButton(VirtualController* controller, int button);
    // Returns once the engine has handled everything it was asked before
    // this call: the reports sent on the controller and the actions they
    // queued, and the selections the helper made on what it had been posted
    // (a device list of a new controller, a choice in its menu, a settings
    // step); see ktest::FenceThroughHelper.
    bool EngineFence(VirtualController* controller);

    // The engine process the helper started (0 when none runs).
    DWORD EngineProcessId() const;
    // Ends the engine's process and waits for its end.
    bool KillEngine();

    helper_test::TestFolder folder;
    helper_test::Process helper;
    TrayLog log;
    inject_test::KeyRecorder recorder;
    HWND helperWindow = nullptr;
    std::vector<VirtualController*> controllers;

    std::wstring HelperPath() const { return folder.File(L"KestrinHelper.exe"); }
    // A string of the resource library the helper uses, as UTF-8.
    std::string LibraryText(UINT id) const;

private:
    OpenedMenu WaitMenuOpened(size_t from);
    // What the engine must know of a controller to tell its reports: its
    // device key, and the buttons last sent.
    struct PluggedState {
        VirtualController* controller;
        uint32_t sdkKey;
        uint16_t buttons;
    };
    PluggedState* StateOf(VirtualController* controller);
    std::vector<PluggedState> plugged_;
    std::wstring resourceLibrary_;
};

}  // namespace tray_test

#endif
