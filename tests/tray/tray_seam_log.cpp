// The tray's shell seam in the helper's test build: every call is made as in
// the shipped helper and written down, one line each, to the file named by
// the environment variable KESTRIN_TRAY_LOG, so that a test in another
// process sees what the tray was given (Wine lets no other process read the
// tray's tooltips or the helper's menu).
//
// Lines: an event name, then tab-separated name=value fields; a text field
// is always the last one.
//   icon     action= flags= icon= result= [tip=]
//   balloon  flags= infoflags= timeout= result= title= text=
//   menu-open count= x= y= flags=
//   item     pos= id= kind=string|owner|separator state= font=none|bold|regular icon= text=
//   menu-closed chosen= intact=        (intact: the menu and its items as they were opened)
//   start    result= command=
//   open     file= folder=
#include "tray_seam.h"

#include <stdio.h>

#include <string>

#include "helper_icons.h"
#include "tray.h"

namespace {

std::string Utf8(const WCHAR* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return out;
    out.resize(size - 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Appends whole lines in one write.
void WriteText(const std::string& whole)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KESTRIN_TRAY_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, whole.data(), (DWORD)whole.size(), &written, nullptr);
    CloseHandle(file);
}

void WriteLine(const std::string& line)
{
    WriteText(line + "\n");
}

std::string Number(unsigned long value)
{
    char text[16];
    snprintf(text, sizeof text, "%lu", value);
    return text;
}

std::string Hex(unsigned long value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// The id of one of the helper's icons, 0 for none or another icon.
UINT IconId(HICON icon)
{
    if (icon == nullptr)
        return 0;
    for (UINT id = IDI_TRAY_ONE_CONTROLLER; id <= IDI_MENU_CONFIGURE; id++)
        if (LoadTrayIcon(id) == icon)
            return id;
    return 0xFFFF;
}

const char* ActionName(DWORD action)
{
    switch (action) {
    case NIM_ADD:    return "add";
    case NIM_MODIFY: return "modify";
    case NIM_DELETE: return "delete";
    default:         return "other";
    }
}

std::string FontName(HFONT font)
{
    if (font == nullptr)
        return "none";
    LOGFONTW description = {};
    if (GetObjectW(font, sizeof(description), &description) == 0)
        return "invalid";
    return description.lfWeight >= FW_BOLD ? "bold" : "regular";
}

// One line per item of the menu, in menu order.  The highlight is left out:
// it follows the mouse.
std::string DescribeMenu(HMENU menu)
{
    std::string lines;
    int count = GetMenuItemCount(menu);
    for (int pos = 0; pos < count; pos++) {
        WCHAR text[256] = L"";
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = ARRAYSIZE(text);
        if (!GetMenuItemInfoW(menu, (UINT)pos, TRUE, &info)) {
            lines += "item\tpos=" + Number(pos) + "\tkind=unreadable\n";
            continue;
        }
        std::string kind = "string";
        std::string font = "none";
        UINT icon = 0;
        std::string itemText = Utf8(text);
        if (info.fType & MFT_SEPARATOR) {
            kind = "separator";
        } else if (info.fType & MFT_OWNERDRAW) {
            kind = "owner";
            const OwnerDrawItem* item = (const OwnerDrawItem*)info.dwItemData;
            if (item != nullptr) {
                itemText = Utf8(item->text);
                font = FontName(item->font);
                icon = IconId(item->icon);
            }
        }
        lines += "item\tpos=" + Number(pos) + "\tid=" + Number(info.wID) + "\tkind=" + kind +
                 "\tstate=" + Hex(info.fState & ~MFS_HILITE) + "\tfont=" + font + "\ticon=" + Number(icon) +
                 "\ttext=" + itemText + "\n";
    }
    return lines;
}

}  // namespace

BOOL TrayNotifyIcon(DWORD action, NOTIFYICONDATAW* data)
{
    BOOL result = Shell_NotifyIconW(action, data);
    if (data->uFlags & NIF_INFO) {
        WriteLine("balloon\tflags=" + Hex(data->uFlags) + "\tinfoflags=" + Hex(data->dwInfoFlags) +
                  "\ttimeout=" + Number(data->uTimeout) + "\tresult=" + Number(result) +
                  "\ttitle=" + Utf8(data->szInfoTitle) + "\ttext=" + Utf8(data->szInfo));
        return result;
    }
    std::string line = std::string("icon\taction=") + ActionName(action) + "\tflags=" + Hex(data->uFlags) +
                       "\tcallback=" + Hex(data->uCallbackMessage) +
                       "\ticon=" + Number((data->uFlags & NIF_ICON) ? IconId(data->hIcon) : 0) +
                       "\tresult=" + Number(result);
    if (data->uFlags & NIF_TIP)
        line += "\ttip=" + Utf8(data->szTip);
    WriteLine(line);
    return result;
}

UINT TrayTrackMenu(HMENU menu, UINT flags, int x, int y, HWND owner)
{
    std::string opened = DescribeMenu(menu);
    WriteText("menu-open\tcount=" + Number(GetMenuItemCount(menu)) + "\tx=" + Number(x) + "\ty=" +
              Number(y) + "\tflags=" + Hex(flags) + "\n" + opened);
    UINT chosen = (UINT)TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
    bool intact = IsMenu(menu) && DescribeMenu(menu) == opened;
    WriteLine("menu-closed\tchosen=" + Number(chosen) + "\tintact=" + Number(intact ? 1 : 0));
    return chosen;
}

BOOL TrayStartProcess(WCHAR* commandLine)
{
    std::string command = Utf8(commandLine);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    WriteLine("start\tresult=" + Number(started ? 1 : 0) + "\tpid=" + Number(started ? process.dwProcessId : 0) +
              "\tcommand=" + command);
    return started;
}

void TrayOpenDocument(HWND owner, const WCHAR* file, const WCHAR* folder)
{
    ShellExecuteW(owner, nullptr, file, nullptr, folder, SW_RESTORE);
    WriteLine("open\tfile=" + Utf8(file) + "\tfolder=" + Utf8(folder));
}
