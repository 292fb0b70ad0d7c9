// The test side of KeyRecorder: starts it in its own process, waits until its
// hooks are in place and its window is in front, and reads the events it logs
// (waiting for them with a deadline).
#ifndef KESTRIN_TESTS_RECORDER_LOG_H
#define KESTRIN_TESTS_RECORDER_LOG_H

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "ktestsupport.h"

namespace inject_test {

struct RecordedEvent {
    char     source = 0;        // 'K' keyboard hook, 'M' mouse hook, 'W' window message
    unsigned message = 0;       // WM_KEYDOWN, WM_MOUSEWHEEL, ...
    unsigned vk = 0, scan = 0, flags = 0, time = 0, extra = 0;   // keyboard hook
    unsigned mouseData = 0;     // mouse hook
    unsigned long wParam = 0, lParam = 0;                        // window messages
    unsigned long long us = 0;  // shared performance counter, microseconds

    bool IsKey() const { return source == 'K'; }
    bool KeyDown() const { return source == 'K' && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN); }
    bool KeyUp() const { return source == 'K' && (message == WM_KEYUP || message == WM_SYSKEYUP); }
    bool Injected() const { return (flags & LLKHF_INJECTED) != 0; }
    bool Extended() const { return (flags & LLKHF_EXTENDED) != 0; }
    short WheelDelta() const { return (short)(mouseData >> 16); }
};

// A compact text form of key and mouse hook events for comparisons:
// "+A" key down, "-A" key up (named keys: Shift, Ctrl, Alt, LWin, Apps,
// NumLock, Return, Del, Left ...; others 0xNN), "wheel+120", "X1 down".
std::string Describe(const RecordedEvent& e);
std::string DescribeAll(const std::vector<RecordedEvent>& events);

uint64_t NowMicroseconds();

// Milliseconds between two hook events by the stamps they carry (the engine
// gives every key it injects its GetTickCount, and Wine stamps a mouse event
// when SendInput hands it over, on the same clock): the recorder's
// hook may see an event late on a loaded machine, which would shorten the
// gap after it and lengthen the one before.
double StampedMs(const RecordedEvent& from, const RecordedEvent& to);

// Milliseconds between successive key-downs of one key, by their stamps, and
// the median of such figures (0 for none).
std::vector<double> KeyDownGaps(const std::vector<RecordedEvent>& events, unsigned vk);
double Median(std::vector<double> values);

// A loaded machine makes the engine's one-shot repeat timer, and the engine
// thread's wake-up, late, and each repeat is timed from the one before: a
// whole hold's gaps can stretch.  Load never makes a repeat early or loses
// one, so every hold's events are checked as they come, and the times are
// taken from the first hold, of up to kTimedHolds, whose gaps all fit (the
// last one's when none does, with the others' gaps, as GapsText gives them,
// beside the failure).
const int kTimedHolds = 5;
std::string GapsText(int hold, const std::vector<double>& gaps);

class KeyRecorder {
public:
    KeyRecorder();
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    // Starts the recorder and waits for its ready line; hookOnly: no window
    // of its own in front, the hooks alone.
    bool Start(DWORD timeoutMs = 20000, bool hookOnly = false);
    void Stop();
    HWND Window() const { return window_; }

    // Events read so far (hook events and window messages).
    const std::vector<RecordedEvent>& Events();
    // Keyboard and mouse hook events only, optionally from a position on.
    std::vector<RecordedEvent> HookEvents(size_t from = 0);
    // Waits until the predicate holds for the hook events; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done, DWORD timeoutMs);
    // Waits until at least n hook events have arrived.
    bool WaitForCount(size_t n, DWORD timeoutMs);
    // Waits until no new hook event arrived for quietMs (at most timeoutMs in all).
    void WaitQuiet(DWORD quietMs, DWORD timeoutMs);
    size_t HookCount();

private:
    void Poll();
    std::wstring logPath_;
    // Kept open between polls: opening the file again for every poll would
    // be several requests to the Wine server, every 2 ms, beside the
    // programs being watched.
    HANDLE log_ = INVALID_HANDLE_VALUE;
    size_t hookCount_ = 0;
    ktest::ChildProcess process_;
    HWND window_ = NULL;
    std::string partial_;
    std::vector<RecordedEvent> events_;
};

}  // namespace inject_test

#endif
