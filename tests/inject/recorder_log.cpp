#include "recorder_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace inject_test {

uint64_t NowMicroseconds()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The same formula as in the recorder, so the two programs' times can be compared. With
    // 10,000,000 ticks a second the divisor is 10.0, and 25 ticks give 2.
    return (uint64_t)(now.QuadPart / (frequency.QuadPart / 1000000.0));
}

double StampedMs(const RecordedEvent& from, const RecordedEvent& to)
{
    return (double)(DWORD)(to.time - from.time);
}

std::vector<double> KeyDownGaps(const std::vector<RecordedEvent>& events, unsigned vk)
{
    std::vector<double> gaps;
    const RecordedEvent* last = NULL;
    for (const RecordedEvent& e : events) {
        if (e.KeyDown() && e.vk == vk) {
            if (last)
                gaps.push_back(StampedMs(*last, e));
            last = &e;
        }
    }
    return gaps;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string GapsText(int hold, const std::vector<double>& gaps)
{
    std::string text = "\n  hold " + std::to_string(hold) + ", ms between key-downs:";
    for (double g : gaps)
        text += " " + std::to_string((int)g);
    return text;
}

// NULL means no name here, and Describe falls back to the character or the hex code. VK_LSHIFT,
// for one, would show as 0xA0.
static const char* KeyName(unsigned vk)
{
    switch (vk) {
    case VK_SHIFT: return "Shift";
    case VK_CONTROL: return "Ctrl";
    case VK_MENU: return "Alt";
    case VK_LWIN: return "LWin";
    case VK_APPS: return "Apps";
    case VK_NUMLOCK: return "NumLock";
    case VK_RETURN: return "Return";
    case VK_DELETE: return "Del";
    case VK_INSERT: return "Ins";
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_UP: return "Up";
    case VK_DOWN: return "Down";
    case VK_HOME: return "Home";
    case VK_END: return "End";
    case VK_PRIOR: return "PgUp";
    case VK_NEXT: return "PgDn";
    case VK_SPACE: return "Space";
    case VK_F5: return "F5";
    }
    return NULL;
}

std::string Describe(const RecordedEvent& e)
{
    char text[64];
    if (e.source == 'K') {
        const char* name = KeyName(e.vk);
        char own[16];
        if (name == NULL) {
            if ((e.vk >= '0' && e.vk <= '9') || (e.vk >= 'A' && e.vk <= 'Z'))
                snprintf(own, sizeof own, "%c", (char)e.vk);
            else
                snprintf(own, sizeof own, "0x%02X", e.vk);
            name = own;
        }
        snprintf(text, sizeof text, "%c%s", e.KeyDown() ? '+' : '-', name);
        return text;
    }
    if (e.source == 'M') {
        switch (e.message) {
        case WM_MOUSEWHEEL:
            snprintf(text, sizeof text, "wheel%+d", e.WheelDelta());
            return text;
        case WM_LBUTTONDOWN: return "L down";
        case WM_LBUTTONUP: return "L up";
        case WM_MBUTTONDOWN: return "M down";
        case WM_MBUTTONUP: return "M up";
        case WM_RBUTTONDOWN: return "R down";
        case WM_RBUTTONUP: return "R up";
        case WM_XBUTTONDOWN:
            // The high word of mouseData is the X button's number: 0x00020000 gives "X2 down".
            snprintf(text, sizeof text, "X%u down", e.mouseData >> 16);
            return text;
        case WM_XBUTTONUP:
            snprintf(text, sizeof text, "X%u up", e.mouseData >> 16);
            return text;
        }
        snprintf(text, sizeof text, "mouse 0x%X", e.message);
        return text;
    }
    snprintf(text, sizeof text, "window 0x%X", e.message);
    return text;
}

std::string DescribeAll(const std::vector<RecordedEvent>& events)
{
    std::string out;
    for (const RecordedEvent& e : events) {
        if (!out.empty())
            out += ' ';
        out += Describe(e);
    }
    return out;
}

KeyRecorder::KeyRecorder()
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // With 0 as its number this call also creates the file, so Poll can open it before the
    // recorder has written anything.
    GetTempFileNameW(dir, L"krc", 0, file);
    logPath_ = file;
}

KeyRecorder::~KeyRecorder()
{
    // The recorder opens the log without sharing deletion, so DeleteFileW would fail while it
    // still runs.
    Stop();
    if (log_ != INVALID_HANDLE_VALUE)
        CloseHandle(log_);
    DeleteFileW(logPath_.c_str());
}

bool KeyRecorder::Start(DWORD timeoutMs, bool hookOnly)
{
    char log[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, logPath_.c_str(), -1, log, sizeof log, NULL, NULL);
    // The option must come first, because the recorder looks for it only at the start of its
    // command line; it strips the quotes round the path.
    std::string arguments = std::string(hookOnly ? "--hook-only " : "") + "\"" + log + "\"";
    if (!process_.Start(ktest::TestToolPath("KeyRecorder.exe"), arguments))
        return false;
    // The ready line is written after both hooks are installed, so they are in place once this
    // returns true. On a timeout the comma expression kills the process and yields false.
    return ktest::WaitUntil([&] {
        for (const RecordedEvent& e : Events()) {
            if (e.source == 'R') {
                window_ = (HWND)(ULONG_PTR)e.wParam;
                return true;
            }
        }
        return false;
    }, timeoutMs, 5) || (process_.Kill(), false);
}

void KeyRecorder::Stop()
{
    if (!process_.Running())
        return;
    // WM_CLOSE destroys the window, which ends the recorder's message loop, so it removes its
    // hooks and exits by itself.
    if (window_ != NULL)
        PostMessageW(window_, WM_CLOSE, 0, 0);
    if (!process_.WaitForExit(5000))
        process_.Kill();
    window_ = NULL;
}

void KeyRecorder::Poll()
{
    if (log_ == INVALID_HANDLE_VALUE) {
        log_ = CreateFileW(logPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
        if (log_ == INVALID_HANDLE_VALUE)
            return;
    }
    // Reads on from where the last poll stopped.
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(log_, buf, sizeof buf, &got, NULL) && got > 0)
        partial_.append(buf, got);
    size_t nl;
    // A read can end in the middle of a line; the rest stays in partial_ until a later poll brings
    // its newline.
    while ((nl = partial_.find('\n')) != std::string::npos) {
        std::string line = partial_.substr(0, nl);
        partial_.erase(0, nl + 1);
        RecordedEvent e;
        e.source = line.empty() ? 0 : line[0];
        const char* p = line.c_str() + 1;
        switch (e.source) {
        case 'R':
            sscanf(p, "%llu %lx", &e.us, &e.wParam);
            break;
        case 'K':
            sscanf(p, "%u %u %u %u %u %u %llu", &e.message, &e.vk, &e.scan, &e.flags, &e.time,
                   &e.extra, &e.us);
            break;
        case 'M':
            sscanf(p, "%u %u %u %u %u %llu", &e.message, &e.mouseData, &e.flags, &e.time,
                   &e.extra, &e.us);
            break;
        case 'W':
            sscanf(p, "%u %lx %lx %llu", &e.message, &e.wParam, &e.lParam, &e.us);
            break;
        default:
            continue;
        }
        // Counts the same two kinds that HookEvents keeps, so a HookCount value can serve as its
        // `from`.
        if (e.source == 'K' || e.source == 'M')
            hookCount_++;
        events_.push_back(e);
    }
}

const std::vector<RecordedEvent>& KeyRecorder::Events()
{
    Poll();
    return events_;
}

std::vector<RecordedEvent> KeyRecorder::HookEvents(size_t from)
{
    Poll();
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : events_) {
        if (e.source == 'K' || e.source == 'M')
            out.push_back(e);
    }
    if (from >= out.size())
        return {};
    return std::vector<RecordedEvent>(out.begin() + from, out.end());
}

size_t KeyRecorder::HookCount()
{
    Poll();
    return hookCount_;
}

bool KeyRecorder::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (done(HookEvents()))
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The condition is tested before the timeout, so once even with a timeout of 0.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(2);
    }
}

bool KeyRecorder::WaitForCount(size_t n, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (HookCount() >= n)
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(2);
    }
}

// Quiet is measured from entry when nothing arrives, and each new hook event seen starts it
// afresh. A return does not tell whether quiet or the timeout ended the wait.
void KeyRecorder::WaitQuiet(DWORD quietMs, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    size_t seen = HookCount();
    DWORD lastChange = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        Sleep(5);
        size_t now = HookCount();
        if (now != seen) {
            seen = now;
            lastChange = GetTickCount();
        } else if (GetTickCount() - lastChange >= quietMs) {
            return;
        }
    }
}

}  // namespace inject_test
