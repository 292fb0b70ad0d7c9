// The test programs that stand for an application in front: front_window
// itself, and the SDK and automation clients, which are such programs too.
#ifndef KESTRIN_TESTS_FRONT_WINDOW_H
#define KESTRIN_TESTS_FRONT_WINDOW_H

#include <windows.h>
#include <stddef.h>

#define FRONT_WINDOW_CLASS    L"KestrinTestFrontWindow"
// Sent to the window: it makes itself the foreground window with its edit
// field focused; the reply is 1 when it is the foreground window then.
#define FRONT_WINDOW_TO_FRONT L"KestrinTest.FrontWindow.ToFront"

// ---- for the programs themselves (front_window_app.cpp) ----
// Registers the class with the procedure and makes the program's main
// window (the title given, at x, y) with a focused edit field, shown and
// in front; *edit receives the field.
HWND CreateFrontWindow(HINSTANCE instance, const WCHAR* className, WNDPROC procedure, const WCHAR* title,
                       int x, int y, HWND* edit);
// The answer to FRONT_WINDOW_TO_FRONT.
LRESULT ComeToFront(HWND window, HWND edit);
// Runs the message loop until WM_QUIT.
void RunMessageLoop();
// The file of that name in the program's folder.
void PathBesideProgram(WCHAR* path, const WCHAR* name);
// Appends the text to the file, opened for this line only so that a test
// can read it meanwhile.
void AppendToFile(const WCHAR* path, const char* text, size_t length);

#endif
