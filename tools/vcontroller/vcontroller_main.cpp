// KestrinVirtualController.exe: plugs, drives and unplugs virtual controllers
// as a script says, one command a line (from a file, or standard input):
//
//   start <program> [arguments]       start a program (relative paths are taken
//                                     from this program's folder); it is ended
//                                     when the script ends
//   wait-window <class>               wait up to 20 s for a window of that class
//   plug <name> <type> <identity>     present a controller of device type 1 to 3
//   report <name> <ring> <jog> <buttons>
//                                     send one input report (numbers may be hex)
//   sleep <ms>                        pause the script
//   unplug <name>
//   stop-engine                       post WM_QUIT to the engine window
//   # ...                             a comment
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vcontroller.h"

// Each line goes out in one write, so that the lines of two programs on one
// terminal do not mix.
static void Say(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    // Cuts text beyond 511 characters instead of overrunning the buffer.
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    fputs(line, stdout);
    fflush(stdout);
}

#define MAX_CONTROLLERS 16
#define MAX_PROGRAMS    8
#define WINDOW_WAIT_MS  20000
#define PROGRAM_END_MS  5000

struct NamedController {
    char name[32];
    VirtualController* controller;
};

// A slot is free when its controller is null; its name is then stale and must not be compared.
static NamedController Controllers[MAX_CONTROLLERS];
static PROCESS_INFORMATION Programs[MAX_PROGRAMS];
static int ProgramCount;

static VirtualController* FindController(const char* name)
{
    for (NamedController& c : Controllers)
        if (c.controller && strcmp(c.name, name) == 0)
            return c.controller;
    Say("vc: no controller named %s\n", name);
    return nullptr;
}

// Keeps the last backslash, so a file name can be appended directly: C:\tools\vc.exe gives
// C:\tools\. Without a backslash, or when the call fails, the result is an empty string.
static void ProgramFolder(char* out, DWORD capacity)
{
    DWORD n = GetModuleFileNameA(nullptr, out, capacity);
    while (n > 0 && out[n - 1] != '\\')
        n--;
    out[n] = 0;
}

// The program name ends at the first space, so its path cannot contain one.
static int StartProgram(const char* rest)
{
    if (ProgramCount >= MAX_PROGRAMS)
        return 0;
    char program[MAX_PATH], line[2 * MAX_PATH];
    const char* arguments = strchr(rest, ' ');
    size_t length = arguments ? (size_t)(arguments - rest) : strlen(rest);
    if (length >= MAX_PATH)
        return 0;
    char folder[MAX_PATH];
    ProgramFolder(folder, MAX_PATH);
    // A drive letter with a colon, or a leading backslash, marks a path that is used as it stands.
    int relative = !(length > 1 && rest[1] == ':') && rest[0] != '\\';
    snprintf(program, sizeof(program), "%s%.*s", relative ? folder : "", (int)length, rest);
    // The arguments still carry their leading space, so they follow the closing quote directly:
    // "demo.exe -x" becomes the quoted full path, then " -x".
    snprintf(line, sizeof(line), "\"%s\"%s", program, arguments ? arguments : "");
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION* p = &Programs[ProgramCount];
    if (!CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, p)) {
        Say("vc: cannot start %s (error %lu)\n", program, GetLastError());
        return 0;
    }
    // Counted only after success, so a failed start leaves the slot for the next one and
    // EndPrograms sees only valid handles.
    ProgramCount++;
    Say("vc: started %s\n", program);
    return 1;
}

static int WaitWindow(const char* className)
{
    DWORD start = GetTickCount();
    // Matches on the class alone, whatever the window's title.
    while (!FindWindowA(className, nullptr)) {
        if (GetTickCount() - start > WINDOW_WAIT_MS) {
            Say("vc: no window \"%s\"\n", className);
            return 0;
        }
        Sleep(20);
    }
    return 1;
}

// Takes the first free slot and returns 0 when all are in use. It blocks until a reader opens the
// device or WINDOW_WAIT_MS passes, so a report on the next script line normally has someone to
// receive it.
static int Plug(const char* name, int type, const char* identity)
{
    for (NamedController& c : Controllers) {
        if (c.controller)
            continue;
        c.controller = CreateVirtualController(type, identity);
        if (!c.controller) {
            Say("vc: cannot make a type %d controller \"%s\"\n", type, identity);
            return 0;
        }
        snprintf(c.name, sizeof(c.name), "%s", name);
        PlugVirtualController(c.controller, 1);
        int opened = WaitVirtualControllerOpened(c.controller, 1, WINDOW_WAIT_MS);
        Say("vc: plugged %s (type %d, %s)%s\n", name, type, VirtualControllerPath(c.controller),
               opened ? ", opened by the engine" : ", not opened");
        // The slot stays filled even when nobody opened the device, so later commands can still
        // report on it or unplug it.
        return opened;
    }
    return 0;
}

static void Unplug(const char* name)
{
    // Goes through all slots, so controllers that share a name are all unplugged, while
    // FindController returns just the first.
    for (NamedController& c : Controllers) {
        if (c.controller && strcmp(c.name, name) == 0) {
            DestroyVirtualController(c.controller);
            c.controller = nullptr;
            Say("vc: unplugged %s\n", name);
        }
    }
}

static void RunCommand(char* line)
{
    line[strcspn(line, "\r\n")] = 0;
    char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p || *p == '#')
        return;
    // Zeroed so that missing arguments read as empty strings, which the number conversions below
    // turn into 0. The widths in the format leave one byte in each array for the terminator.
    char command[32] = {}, a[64] = {}, b[64] = {}, c[64] = {}, d[64] = {};
    sscanf(p, "%31s %63s %63s %63s %63s", command, a, b, c, d);
    if (strcmp(command, "start") == 0) {
        // Passes the original text rather than the split words, because a command line may hold
        // more words than were scanned. One separator after the command is skipped.
        StartProgram(p + strlen("start") + 1);
    } else if (strcmp(command, "wait-window") == 0) {
        WaitWindow(p + strlen("wait-window") + 1);
    } else if (strcmp(command, "plug") == 0) {
        Plug(a, atoi(b), c);
    } else if (strcmp(command, "report") == 0) {
        VirtualController* vc = FindController(a);
        if (vc) {
            // Base 0 picks the base from the prefix: 0x10 is 16, 10 is ten, and 010 is octal 8.
            int ring = (int)strtol(b, nullptr, 0);
            unsigned jog = (unsigned)strtoul(c, nullptr, 0);
            unsigned buttons = (unsigned)strtoul(d, nullptr, 0);
            // The masks show what the casts below will send: a jog of 300 is printed and sent as
            // 44.
            Say("vc: %s sends ring %+d, jog counter %u, buttons 0x%04x\n", a, ring, jog & 0xFF,
                   buttons & 0xFFFF);
                    SendVirtualState(vc, ring, (uint8_t)jog, (uint16_t)buttons);
        }
    } else if (strcmp(command, "sleep") == 0) {
        Sleep((DWORD)atoi(a));
    } else if (strcmp(command, "unplug") == 0) {
        Unplug(a);
    } else if (strcmp(command, "stop-engine") == 0) {
        HWND engine = FindWindowA("VLQ Kestrin Engine", "VLQ Kestrin Engine");
        if (engine)
            PostMessageA(engine, WM_QUIT, 0, 0);
    } else {
        Say("vc: unknown command %s\n", command);
    }
}

// Ends programs in reverse order of starting. Each gets up to PROGRAM_END_MS to leave by itself
// before it is terminated.
static void EndPrograms()
{
    for (int i = ProgramCount - 1; i >= 0; i--) {
        if (WaitForSingleObject(Programs[i].hProcess, PROGRAM_END_MS) != WAIT_OBJECT_0)
            TerminateProcess(Programs[i].hProcess, 1);
        CloseHandle(Programs[i].hProcess);
        CloseHandle(Programs[i].hThread);
    }
    ProgramCount = 0;
}

int main(int argc, char** argv)
{
    // Full buffering holds a line back until Say flushes it, which is what makes it a single
    // write.
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    FILE* script = stdin;
    if (argc >= 3 && strcmp(argv[1], "--script") == 0) {
        script = fopen(argv[2], "r");
        if (!script) {
            Say("vc: cannot read %s\n", argv[2]);
            return 2;
        }
    }
    char line[512];
    while (fgets(line, sizeof(line), script))
        RunCommand(line);
    if (script != stdin)
        fclose(script);
    // Controllers go before the engine is told to quit, so its windows can still receive the
    // removal messages. The quit comes before EndPrograms, so an engine started by the script can
    // exit within the grace period instead of being terminated.
    for (NamedController& c : Controllers) {
        if (c.controller) {
            DestroyVirtualController(c.controller);
            c.controller = nullptr;
        }
    }
    HWND engine = FindWindowA("VLQ Kestrin Engine", "VLQ Kestrin Engine");
    if (engine)
        PostMessageA(engine, WM_QUIT, 0, 0);
    EndPrograms();
    return 0;
}
