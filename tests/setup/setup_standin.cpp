// SetupStandIn.exe: what the setup utility meets, in a process of its own.
//
// Copied under another program's name (KestrinEngine.exe, control.exe) it
// appends its command line as one UTF-8 line to "standin.log" beside itself
// and ends with the exit code written in "standin-exit.txt" beside itself
// (0 when there is none).
//
// With "--window CLASS TITLE MODE" it shows a top-level window (CLASS "-":
// a class of its own) whose answer to a sent WM_QUIT is
//   ignore  answered, the window stays;
//   hang    the window stops answering for 60 s;
//   quit    the window goes and the program ends.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <string>

namespace {

std::wstring OwnFolder()
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

void AppendLine(const std::wstring& file, const std::wstring& text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string line(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &line[0], bytes, nullptr, nullptr);
    line += "\n";
    HANDLE f = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD put = 0;
    WriteFile(f, line.data(), (DWORD)line.size(), &put, nullptr);
    CloseHandle(f);
}

DWORD ExitCodeBeside()
{
    HANDLE f = CreateFileW((OwnFolder() + L"\\standin-exit.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    char text[16] = {};
    DWORD got = 0;
    ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    return (DWORD)strtoul(text, nullptr, 10);
}

enum Mode { MODE_IGNORE, MODE_HANG, MODE_QUIT };
Mode QuitMode = MODE_IGNORE;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUIT) {
        if (QuitMode == MODE_HANG)
            Sleep(60000);
        else if (QuitMode == MODE_QUIT)
            DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

int RunWindow(const std::wstring& className, const std::wstring& title, const std::wstring& mode)
{
    QuitMode = mode == L"hang" ? MODE_HANG : mode == L"quit" ? MODE_QUIT : MODE_IGNORE;
    const std::wstring ownClass = className == L"-" ? L"KestrinSetupStandInWindow" : className;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ownClass.c_str();
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, ownClass.c_str(), title.c_str(), WS_OVERLAPPED, 0, 0, 100, 100,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return 3;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments && count >= 5 && std::wstring(arguments[1]) == L"--window")
        return RunWindow(arguments[2], arguments[3], arguments[4]);
    AppendLine(OwnFolder() + L"\\standin.log", GetCommandLineW());
    return (int)ExitCodeBeside();
}
