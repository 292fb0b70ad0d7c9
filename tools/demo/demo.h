// The parts of the typing demo: printing, waits with deadlines, processes
// that end with the demo, the installation into the Wine prefix, the
// preference file and the picture of the screen.
#ifndef KESTRIN_DEMO_H
#define KESTRIN_DEMO_H

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "prefs.h"

// printf to stdout, flushed at once (the output is watched live).
void Say(const char* format, ...);

// Polls condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 20);

// A process started by the demo; killed when the guard goes out of scope
// while it still runs, so that no exit path leaves it behind.
class DemoProcess {
public:
    DemoProcess() = default;
    ~DemoProcess();
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;

    // program: full path (quoted on the command line), followed by arguments
    // when there are any; folder: the working folder, or empty for the demo's
    // own.
    bool Start(const std::wstring& program, const std::wstring& folder = L"",
               const std::wstring& arguments = L"");
    // Takes over a process the demo did not start (the engine the helper
    // started), known by its id.
    bool Attach(DWORD processId);
    // The exit code of a process that has ended; STILL_ACTIVE before.
    DWORD ExitCode() const;
    bool Running() const;
    bool WaitExit(DWORD timeoutMs);
    void Kill();
    DWORD Id() const { return id_; }
    std::wstring ImagePath() const;

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Folders of the build, found from the demo's own place (build/testbin).
std::wstring BuildFolder(const wchar_t* name);   // build/<name>

// "C:\Program Files\Velmora Design\Kestrin": a path with blanks, as the
// product's own setup chooses it.
std::wstring InstallFolder();
// Copies the helper, the engine (the twin, whose only difference is that it
// finds the virtual controllers), the setup utility, the resource library and
// the factory settings into folder and points "Install Path" at it.
bool InstallProduct(const std::wstring& folder);

// The preference file as a user would have it: made by the installation's
// "MaxSetup -importnewprefs" from the factory records beside it, then the
// KestrinMAX's "Notepad" record changed so that its buttons type letters.  Leaves the records in ProcessAppRecords for the
// demo to describe; the index of that record in *notepadIndex.
bool WriteDemoPreferences(const std::wstring& installFolder, uint16_t nType, int* notepadIndex);

// "Shift+H", "Ctrl+End", "Up, every 300 ms", "nothing": what a control does.
std::string DescribeAction(const ControlRecord& control);
std::string Narrow(const WCHAR* text, size_t capacity);

// A picture of the whole screen as a 24-bit BMP file and, through the
// system's GDI+, as a PNG file (either path may be empty).
bool WriteScreenPicture(const std::wstring& bmpPath, const std::wstring& pngPath,
                        bool* pngWritten);
// The same of the window's area of the screen.
bool WriteWindowPicture(HWND window, const std::wstring& bmpPath, const std::wstring& pngPath,
                        bool* pngWritten);

// A keystroke a user gives a button in the configuration dialog: the keys
// typed into the capture field (a modifier held, or 0, and the key, a
// capital letter), and the button's new label.
struct NewKeystroke {
    int            button;
    WORD           modifier;
    WORD           key;
    const wchar_t* label;
};
// Opens the configuration dialog through Control Panel (control.exe with the
// installed applet), chooses the KestrinMAX's page, the record of that name
// and the button, types the keystroke into the capture field and the label,
// writes a picture of the dialog to picture.bmp and .png (none when empty)
// and presses OK, all with real input.  Prints each step; false, with a
// "NOT AS EXPECTED" line, at the first that fails.
bool AssignKeystrokeInDialog(const std::wstring& installFolder, const wchar_t* record,
                             const NewKeystroke& change, const std::wstring& picture);

#endif
