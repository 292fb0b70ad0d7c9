// Macro playback across real processes: a preference file and macro files
// written by the test, the engine's twin and the shipped helper copied into a
// folder of their own, a virtual controller whose buttons are pressed, a real
// program in front that receives what is played (Wine's notepad, or the key
// recorder's own window), and the key recorder's low-level hook in a process
// of its own that sees every injected key.
#ifndef KESTRIN_TESTS_PLAYBACK_FIXTURE_H
#define KESTRIN_TESTS_PLAYBACK_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "helper_test_support.h"
#include "macro_fixture.h"
#include "recorder_log.h"
#include "vcontroller.h"

namespace playback_test {

// Group marks of a step (the values of the macro file).
const uint32_t kGroupFirst = 1;
const uint32_t kGroupLast = 2;
const uint32_t kGroupSingle = 3;
const uint32_t kGroupInside = 4;

// Step modifier bits.
const uint16_t kShift = 0x01;
const uint16_t kApps = 0x02;
const uint16_t kCtrl = 0x04;
const uint16_t kAlt = 0x10;
const uint16_t kWin = 0x40;

// The button whose macro types the marker key: what it plays is the sign
// that the helper has handled every press before it.
const int kMarkerButton = 14;
const uint8_t kMarkerKey = VK_F24;

// Writes a macro file of that name into the macro folder (created when
// missing); status 3 is a saved macro, 4 one marked new and never saved.
bool WriteMacro(const wchar_t* name, const std::vector<macrofixture::StepRow>& steps, uint8_t status = 3);
std::wstring MacroPath(const wchar_t* name);

// One key tapped as the key recorder describes it: the modifiers go down in
// the order given, then the key; the key comes up, then the modifiers in the
// same order.
std::string Tap(const std::string& key, const std::vector<std::string>& modifiers = {});
// The number of events a description names.
size_t TokenCount(const std::string& described);
// Joins described events with blanks, leaving out empty parts.
std::string Seq(const std::vector<std::string>& parts);

struct MacroButton {
    int            button;      // 0 to 13
    const wchar_t* macro;       // file name in the macro folder
    uint16_t       restartMs;   // 0: no restart time
};

enum class Front { Notepad, Recorder };

class PlaybackTest : public ::testing::Test {
protected:
    static const uint16_t kType = 3;   // 15 buttons

    // Writes the preference file (one default record of kType whose buttons
    // play the macros, the marker button included), starts every process,
    // waits until the helper's selection is in force in the engine and
    // checks that one press of the marker button plays its macro.
    void StartAll(const std::vector<MacroButton>& buttons, Front front = Front::Notepad);
    void TearDown() override;

    // One press and release of a button.
    void Press(int button);
    // Position in the hook's events.
    size_t Mark() { return recorder.HookCount(); }
    // The hook's events from mark on, described, once at least `count` have
    // arrived (or the deadline passed), behind a helper fence.
    std::string PlayedSince(size_t mark, size_t count, DWORD timeoutMs = 10000);
    std::vector<inject_test::RecordedEvent> EventsSince(size_t mark, size_t count, DWORD timeoutMs = 10000);
    // Presses the button; what it played, once as many events as expected
    // names have arrived.
    std::string PressAndWait(int button, const std::string& expected);
    // Presses the button, then the marker button; everything played until
    // the marker's key came up.
    std::string PressThenMarker(int button);
    // Returns once the helper has handled (played) everything the presses
    // so far asked of it and the engine what it was asked: the helper
    // passes a report subscription on only after them
    // (ktest::FenceThroughHelper).
    bool HelperFence();

    // The text of notepad's edit field; waits until it equals expected.
    std::wstring FrontText();
    bool WaitForFrontText(const std::wstring& expected, DWORD timeoutMs = 5000);

    helper_test::TestFolder folder{ L"Kestrin Playback" };
    inject_test::KeyRecorder recorder;
    helper_test::Process engine;
    helper_test::Process helper;
    helper_test::Process notepad;
    HWND engineWindow = nullptr;
    HWND helperWindow = nullptr;
    HWND notepadWindow = nullptr;
    HWND notepadEdit = nullptr;
    VirtualController* controller = nullptr;

private:
    // The buttons last sent: the unread bit a fence toggled stays as it is.
    uint16_t buttons_ = 0;
};

}  // namespace playback_test

#endif
