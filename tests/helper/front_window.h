// The test program that stands for an application in front.
#ifndef KESTRIN_TESTS_FRONT_WINDOW_H
#define KESTRIN_TESTS_FRONT_WINDOW_H

#define FRONT_WINDOW_CLASS    L"KestrinTestFrontWindow"
// Sent to the window: it makes itself the foreground window with its edit
// field focused; the reply is 1 when it is the foreground window then.
#define FRONT_WINDOW_TO_FRONT L"KestrinTest.FrontWindow.ToFront"

#endif
