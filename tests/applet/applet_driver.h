// Driving the configuration applet from another process, as a user and as
// the other programs do: control.exe loads it by full path; the driver finds
// its dialog by title, clicks with real input, reads its controls and tabs,
// answers its message boxes by caption, writes the engine's device table and
// saves screenshots.
#ifndef KESTRIN_TESTS_APPLET_DRIVER_H
#define KESTRIN_TESTS_APPLET_DRIVER_H

#include <windows.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ktestsupport.h"

namespace applet_driver {

extern const char* const DialogTitle;

// build/bin/VelmoraKestrin.cpl (beside the resource library).
std::string ShippedApplet();
// control.exe of the prefix.
std::string ControlPanelPath();

// control.exe "<cpl>" as a child process.
bool StartControlPanel(ktest::ChildProcess& control, const std::string& cpl);

// Every visible top-level window with the dialog's title.
std::vector<HWND> DialogWindows();
// The dialog of that process once it is shown.
HWND WaitForDialog(DWORD processId, DWORD timeoutMs = 20000);

// Real input: the mouse moves to the middle of the window and clicks; true
// once the thread of the window has handled the click (see Settle).
bool ClickWindow(HWND window);
bool ClickAt(HWND top, int x, int y);
// Both clicks sent at once, so that a loaded machine cannot stretch the time
// between them past the double-click time.
bool DoubleClickAt(HWND top, int x, int y);
bool ClickDialogItem(HWND dialog, int id);
// Waits until the thread of the window (of another process) has run every
// input and posted message queued for it so far: what a click or key sent
// before started has been done, a focus change with everything the window
// gaining the focus does about it.
bool Settle(HWND window, DWORD timeoutMs = 10000);
std::wstring WindowText(HWND window);
// Real keyboard input to the window in front: a text, typed as characters,
// and one key pressed and released.
bool TypeText(const wchar_t* text);
using ktest::PressKey;
using ktest::PressChord;
// A drop-down list chosen as a user chooses with the keyboard: a click gives
// it the focus (and opens it; F4 closes it again), then the arrow keys walk
// to the position, one key at a time, since the list may step over positions
// it does not offer.
bool ChooseInList(HWND combo, int position);
// The position of the item with that text in a combo of another process, -1
// when there is none.
int ListPositionOf(HWND combo, const wchar_t* text);
// The dialog's visible child page holding control id (a device page: 1061).
HWND VisiblePageWith(HWND dialog, int id);

// Tab labels of a tab control in another process, and its selection.
std::vector<std::wstring> TabLabels(HWND tabs);
int SelectedTab(HWND tabs);
// Clicks tab index with real input.
bool ClickTab(HWND tabs, int index);
// The dialog's visible child pages (child dialogs), by their texts.
std::vector<std::wstring> VisiblePages(HWND dialog);
// The visible child dialogs of a window (a dialog's pages, a page's panels).
std::vector<HWND> VisibleChildDialogs(HWND parent);

// A message box or other dialog of that caption in that process.
HWND WaitForModal(DWORD processId, const wchar_t* caption, DWORD timeoutMs = 10000);
// A popup menu shown by that process.
HWND WaitForOpenMenu(DWORD processId, DWORD timeoutMs = 5000);
// Sends WM_QUIT to the dialog as another program would and waits up to 5 s
// for it, and for a window it had open (or null), to be gone; true when both
// went, with the time they took in elapsedMs.
bool QuitDialog(HWND dialog, HWND openWindow, DWORD* elapsedMs);

// The system's file dialog of another process: the file name typed into its
// name field; ChooseInFileDialog presses its OK too.
bool SetFileDialogName(HWND fileDialog, const std::wstring& path);
bool ChooseInFileDialog(HWND fileDialog, const std::wstring& path);

// The engine's device table entry of a controller: "Device %d Data" and
// "Device %d Path" in slot 2 x nType + unit - 1.
void WriteDeviceSlot(uint16_t nType, uint16_t unit);
void ClearDeviceTable();

// The preference file of the prefix, its bytes, a file of bytes.
std::wstring PrefsFilePath();
std::vector<uint8_t> ReadAll(const std::wstring& path);
bool WriteAll(const std::wstring& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::wstring& path);

// A copy of that area of the screen (the caller deletes it).
HBITMAP CaptureScreenArea(int x, int y, int width, int height);
// The window's area of the screen as a PNG in build/applet-screens; any
// area of the screen likewise.
bool SaveScreenshot(HWND window, const std::string& name);
bool SaveScreenArea(const RECT& box, const std::string& name);

// The texts of resource-library strings, read as the applet reads them.
std::wstring ResourceString(UINT id);

}  // namespace applet_driver

#endif
