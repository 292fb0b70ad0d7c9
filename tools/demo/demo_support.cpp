#include "demo.h"

#include <stdarg.h>
#include <stdio.h>

#include "install.h"
#include "kestrin_types.h"

void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
    fflush(stdout);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        // Tested after the condition, so even a timeout of 0 checks once. The unsigned difference
        // survives the tick counter's wrap: start 0xFFFFFFF0 and now 0x10 give 0x20, 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(pollMs);
    }
}

DemoProcess::~DemoProcess()
{
    Kill();
    if (process_)
        CloseHandle(process_);
}

bool DemoProcess::Start(const std::wstring& program, const std::wstring& folder,
                        const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

bool DemoProcess::Attach(DWORD processId)
{
    process_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                           processId);
    id_ = process_ ? processId : 0;
    return process_ != nullptr;
}

DWORD DemoProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (!process_ || !GetExitCodeProcess(process_, &code))
        return STILL_ACTIVE;
    return code;
}

bool DemoProcess::Running() const
{
    return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool DemoProcess::WaitExit(DWORD timeoutMs)
{
    // No process counts as already ended, so this returns true at once when nothing was started.
    return !process_ || WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

void DemoProcess::Kill()
{
    if (Running()) {
        TerminateProcess(process_, 1);
        // TerminateProcess only begins the ending; the wait, at most 5 seconds, lets the process
        // be gone before the caller goes on.
        WaitForSingleObject(process_, 5000);
    }
}

std::wstring DemoProcess::ImagePath() const
{
    WCHAR path[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    if (!process_ || !QueryFullProcessImageNameW(process_, 0, path, &size))
        return L"";
    return path;
}

std::wstring BuildFolder(const wchar_t* name)
{
    WCHAR folder[MAX_PATH];
    if (!GetModuleFolder(nullptr, folder, MAX_PATH))
        return L"";
    std::wstring path(folder);
    size_t slash = path.find_last_of(L'\\');
    // Swaps the last path component for name: a folder ending in build\testbin with name "bin"
    // gives build\bin.
    return (slash == std::wstring::npos ? path : path.substr(0, slash)) + L"\\" + name;
}

std::string Narrow(const WCHAR* text, size_t capacity)
{
    std::string out;
    // The capacity bound lets a fixed field without a terminator be read. Each UTF-16 unit outside
    // ASCII becomes one '?', so a surrogate pair gives two.
    for (size_t i = 0; i < capacity && text[i]; i++)
        out += text[i] < 0x80 ? (char)text[i] : '?';
    return out;
}

namespace {

struct KeyName {
    uint8_t     vk;
    const char* name;
};

const KeyName KeyNames[] = {
    { VK_LEFT, "Left" }, { VK_RIGHT, "Right" }, { VK_UP, "Up" }, { VK_DOWN, "Down" },
    { VK_HOME, "Home" }, { VK_END, "End" }, { VK_PRIOR, "PageUp" }, { VK_NEXT, "PageDown" },
    { VK_INSERT, "Insert" }, { VK_DELETE, "Delete" }, { VK_BACK, "Backspace" }, { VK_TAB, "Tab" },
    { VK_RETURN, "Enter" }, { VK_ESCAPE, "Escape" }, { VK_SPACE, "Space" }, { VK_PAUSE, "Pause" },
    { VK_OEM_PLUS, "Plus" }, { VK_OEM_MINUS, "Minus" }, { VK_OEM_COMMA, "Comma" },
    { VK_OEM_PERIOD, "Period" },
};

std::string KeyText(uint8_t vk)
{
    // Virtual key codes of letters and digits equal their ASCII codes, so the code itself is the
    // text.
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return std::string(1, (char)vk);
    if (vk >= VK_F1 && vk <= VK_F24)
        return "F" + std::to_string(vk - VK_F1 + 1);
    for (const KeyName& k : KeyNames)
        if (k.vk == vk)
            return k.name;
    char code[16];
    snprintf(code, sizeof code, "key 0x%02X", vk);
    return code;
}

std::string ModifierText(uint16_t modifiers)
{
    std::string out;
    if (modifiers & MODIFIER_CTRL)
        out += "Ctrl+";
    if (modifiers & MODIFIER_SHIFT)
        out += "Shift+";
    if (modifiers & MODIFIER_ALT)
        out += "Alt+";
    if (modifiers & MODIFIER_WINDOWS)
        out += "Win+";
    if (modifiers & MODIFIER_APPLICATION)
        out += "Apps+";
    return out;
}

}  // namespace

std::string DescribeAction(const ControlRecord& control)
{
    switch (control.ActionType) {
    case ACTION_NONE:
        return "nothing";
    case ACTION_KEY:
    case ACTION_KEY_SYSTEM_REPEAT: {
        std::string out = ModifierText(control.modifiers) + KeyText(control.key);
        if (control.ActionType == ACTION_KEY_SYSTEM_REPEAT)
            out += ", system repeat";
        else if (control.repeatCount != REPEAT_COUNT_NONE)
            out += ", " + std::to_string(control.repeatCount) + " taps";
        else if (control.repeatInterval >= 1 && control.repeatInterval <= 300)
            out += ", every " + std::to_string(control.repeatInterval * 10) + " ms";
        return out;
    }
    case ACTION_CYCLE_PREFERENCE:
        return control.key == 1 ? "next settings" : "previous settings";
    default:
        return "action " + std::to_string(control.ActionType);
    }
}
