// EngineCallRecorder.exe: see engine_recorder.h.  The engine objects call the
// system through this program's import table; the watched entries of that
// table are pointed at the recorders below before the engine's WinMain runs.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "engine_recorder.h"
#include "service.h"

// Runs the engine's WinMain with chosen system calls observed and, on request, made to fail. One
// macro list produces, for each watched call, a typed pointer to the real function and a table row
// that joins its name, its recorder and that pointer; patching the import table fills the
// pointers. A recorder may log the call, then either returns a made-up failure or passes the call
// on through its pointer. The fault list and the patched table must both be ready before WinMain
// is entered, and neither changes afterwards.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace {

// Empty when nothing is to fail. It is written once before the engine starts and only read later,
// so recorders on different threads need no lock.
std::string g_faults;   // " name name ... "

// The blanks on both sides make this a whole-word match: with " CreateServiceA DeleteService "
// both names are found, while an entry StartService would not fail StartServiceA. An entry is not
// used up, so it applies to every call of that name.
bool Fails(const char* call)
{
    return g_faults.find(std::string(" ") + call + " ") != std::string::npos;
}

// A missing value, a value of another type or a text too long for the buffer leaves the list
// empty, and then no call is made to fail.
void LoadFaults()
{
    char text[1024] = {};
    DWORD size = sizeof text - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, RECORDER_SETTINGS_KEY, RECORDER_FAIL_VALUE,
                     RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS)
        g_faults = std::string(" ") + text + " ";
}

// One line per call, appended whole (see AppendRecorderLine).
void Log(const char* format, ...)
{
    char line[2048];
    int used = snprintf(line, sizeof line, "%lu ", GetCurrentProcessId());
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, sizeof line - used - 2, format, args);
    va_end(args);
    strcat(line, "\n");
    AppendRecorderLine(line);
}

// Texts in log lines: blanks and '=' would split a field, so they are
// written as '_' and '~'.
std::string Field(const char* text)
{
    // Keeps a null pointer apart from an empty text, which leaves nothing after the '=' sign.
    if (!text)
        return "(null)";
    // Works on a copy, so the caller's text stays as it is: "My app a=b" is logged as My_app_a~b.
    std::string out = text;
    for (char& c : out) {
        if (c == ' ')
            c = '_';
        else if (c == '=')
            c = '~';
    }
    return out;
}

// The watched calls; each keeps the import-table entry it replaced.
#define WATCHED_CALLS(X) \
    X(SetServiceStatus) X(RegisterServiceCtrlHandlerA) X(StartServiceCtrlDispatcherA) \
    X(OpenSCManagerA) X(CreateServiceA) X(ChangeServiceConfig2A) X(StartServiceA) \
    X(ControlService) X(QueryServiceStatus) X(DeleteService) \
    X(RegisterEventSourceA) X(ReportEventA) X(DeregisterEventSource) X(MessageBeep) \
    X(GetModuleFileNameA) X(CreateThread) X(PostThreadMessageA) X(CreateProcessA) \
    X(RegCreateKeyExA) X(RegOpenKeyExA) X(RegSetValueExA) X(RegDeleteValueA)

// Builds the pointer's name by pasting, so ORIGINAL(CreateThread) is g_original_CreateThread.
#define ORIGINAL(name) g_original_##name
// decltype takes over the exact signature and calling convention of the system function. The
// pointers start as null, which main later uses to find calls that were not patched.
#define DECLARE_ORIGINAL(name) decltype(&::name) ORIGINAL(name);
WATCHED_CALLS(DECLARE_ORIGINAL)

// ---- the service manager ----

BOOL WINAPI RecSetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    // The real call comes first here so that its result can go into the same line.
    BOOL result = ORIGINAL(SetServiceStatus)(handle, status);
    Log("SetServiceStatus type=0x%lx state=%lu accepted=%lu exit=%lu specific=%lu checkpoint=%lu hint=%lu result=%d",
        status->dwServiceType, status->dwCurrentState, status->dwControlsAccepted,
        status->dwWin32ExitCode, status->dwServiceSpecificExitCode, status->dwCheckPoint,
        status->dwWaitHint, result);
    return result;
}

SERVICE_STATUS_HANDLE WINAPI RecRegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler)
{
    // A made-up failure looks like a real one to the engine, with a null result and a last error,
    // but the system is never asked.
    if (Fails("RegisterServiceCtrlHandlerA")) {
        Log("RegisterServiceCtrlHandlerA name=%s failed=1", Field(name).c_str());
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    SERVICE_STATUS_HANDLE result = ORIGINAL(RegisterServiceCtrlHandlerA)(name, handler);
    // The handler is logged as 1 or 0 for being ServiceControlHandler, because its address would
    // say nothing to a reader of the log.
    Log("RegisterServiceCtrlHandlerA name=%s handler=%d result=%d", Field(name).c_str(),
        handler == ServiceControlHandler, result != nullptr);
    return result;
}

BOOL WINAPI RecStartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table)
{
    // The table ends at the entry with a null name. An empty table gives entries=0 and the name
    // (null).
    int entries = 0;
    while (table[entries].lpServiceName)
        ++entries;
    // Two lines are needed because the real call returns only when the services have stopped or
    // the connection failed. What the service does in between is logged between them. Started
    // outside the service manager, the second line shows result=0 error=1063.
    Log("StartServiceCtrlDispatcherA name=%s main=%d entries=%d", Field(table[0].lpServiceName).c_str(),
        table[0].lpServiceProc == ServiceMain, entries);
    BOOL result = ORIGINAL(StartServiceCtrlDispatcherA)(table);
    Log("StartServiceCtrlDispatcherA.returned result=%d error=%lu", result, result ? 0 : GetLastError());
    return result;
}

SC_HANDLE WINAPI RecOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access)
{
    // Logged before the fault check, so an attempt that is made to fail still leaves its line.
    Log("OpenSCManagerA access=0x%lx", access);
    if (Fails("OpenSCManagerA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return ORIGINAL(OpenSCManagerA)(machine, database, access);
}

SC_HANDLE WINAPI RecCreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access,
                                   DWORD type, DWORD start, DWORD errorControl, LPCSTR path,
                                   LPCSTR group, LPDWORD tag, LPCSTR dependencies, LPCSTR account,
                                   LPCSTR password)
{
    // The path appears only as its length, 0 for null, and the tag only as whether a pointer was
    // passed.
    Log("CreateServiceA name=%s access=0x%lx tag=%d password=%s pathLength=%u", Field(name).c_str(),
        access, tag != nullptr, Field(password).c_str(), path ? (unsigned)strlen(path) : 0);
    if (Fails("CreateServiceA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return ORIGINAL(CreateServiceA)(manager, name, display, access, type, start, errorControl,
                                    path, group, tag, dependencies, account, password);
}

BOOL WINAPI RecChangeServiceConfig2A(SC_HANDLE service, DWORD level, LPVOID info)
{
    // Only this level has its structure read; info points to a different structure for other
    // levels, so those log the level alone.
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS && info) {
        const SERVICE_FAILURE_ACTIONSA* actions = (const SERVICE_FAILURE_ACTIONSA*)info;
        std::string list;
        // Each action is written as type/delay, joined by commas: a restart after 5000 ms followed
        // by no action gives 1/5000,0/0. With a null array the list stays empty, whatever the
        // count says.
        for (DWORD i = 0; i < actions->cActions && actions->lpsaActions; ++i) {
            char one[64];
            snprintf(one, sizeof one, "%s%d/%lu", i ? "," : "", (int)actions->lpsaActions[i].Type,
                     actions->lpsaActions[i].Delay);
            list += one;
        }
        Log("ChangeServiceConfig2A level=%lu reset=%lu reboot=%s command=%s count=%lu actions=%s",
            level, actions->dwResetPeriod, Field(actions->lpRebootMsg).c_str(),
            Field(actions->lpCommand).c_str(), actions->cActions, list.c_str());
    } else {
        Log("ChangeServiceConfig2A level=%lu", level);
    }
    return ORIGINAL(ChangeServiceConfig2A)(service, level, info);
}

BOOL WINAPI RecStartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments)
{
    Log("StartServiceA count=%lu", count);
    if (Fails("StartServiceA")) {
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return FALSE;
    }
    return ORIGINAL(StartServiceA)(service, count, arguments);
}

BOOL WINAPI RecControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    BOOL result = ORIGINAL(ControlService)(service, control, status);
    // The last error means something only after a failure, so success is logged as error=0.
    Log("ControlService control=%lu result=%d error=%lu", control, result, result ? 0 : GetLastError());
    return result;
}

BOOL WINAPI RecQueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    BOOL result = ORIGINAL(QueryServiceStatus)(service, status);
    // The structure is read only on success, as a failed query need not have filled it. The 0
    // logged instead is no real state, since service states begin at 1.
    Log("QueryServiceStatus result=%d state=%lu", result, result ? status->dwCurrentState : 0);
    return result;
}

BOOL WINAPI RecDeleteService(SC_HANDLE service)
{
    Log("DeleteService");
    if (Fails("DeleteService")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ORIGINAL(DeleteService)(service);
}

// ---- the event log ----

HANDLE WINAPI RecRegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    Log("RegisterEventSourceA server=%s source=%s", Field(server).c_str(), Field(source).c_str());
    if (Fails("RegisterEventSourceA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return ORIGINAL(RegisterEventSourceA)(server, source);
}

BOOL WINAPI RecReportEventA(HANDLE source, WORD type, WORD category, DWORD id, PSID user,
                            WORD count, DWORD dataSize, LPCSTR* strings, LPVOID data)
{
    // Every string becomes a field of its own: "My service" and "stopped" give string0=My_service
    // string1=stopped.
    std::string texts;
    for (WORD i = 0; i < count; ++i)
        texts += std::string(" string") + std::to_string(i) + "=" + Field(strings[i]);
    Log("ReportEventA type=%u category=%u id=%lu user=%d count=%u data=%lu%s", type, category, id,
        user != nullptr, count, dataSize, texts.c_str());
    return ORIGINAL(ReportEventA)(source, type, category, id, user, count, dataSize, strings, data);
}

BOOL WINAPI RecDeregisterEventSource(HANDLE source)
{
    Log("DeregisterEventSource");
    return ORIGINAL(DeregisterEventSource)(source);
}

BOOL WINAPI RecMessageBeep(UINT type)
{
    Log("MessageBeep type=%u", type);
    return ORIGINAL(MessageBeep)(type);
}

// ---- threads, processes, the registry ----

// "ModulePathLength:<n>" in the fault list: the program's path is a made-up
// one of n characters, cut to the buffer as the system cuts it.
DWORD FakeModulePathLength()
{
    size_t at = g_faults.find(" ModulePathLength:");
    // The 18 steps over the searched text, including its leading blank and colon, and strtoul
    // stops at the next blank: " ModulePathLength:300 " gives 300. A result of 0 means the real
    // path is used.
    return at == std::string::npos ? 0 : strtoul(g_faults.c_str() + at + 18, nullptr, 10);
}

DWORD WINAPI RecGetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    // A null module asks for the program's own path; requests about other modules go to the system
    // untouched.
    if (!module && Fails("GetModuleFileNameA")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DWORD fake = module ? 0 : FakeModulePathLength();
    // The drive part and the extension take 7 characters, so 8 is the shortest made-up path. A
    // length of 20 gives 13 times 'p' between them.
    if (fake > 7 && size > 0) {
        std::string path = "C:\\" + std::string(fake - 7, 'p') + ".exe";
        // The path fits only with room for its terminator. In a buffer of 260, length 259 is
        // copied whole and returns 259, while length 260 is cut to 259 characters plus the
        // terminator and returns 260 with an error set.
        if (fake < size) {
            memcpy(buffer, path.c_str(), fake + 1);
            return fake;
        }
        memcpy(buffer, path.c_str(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return ORIGINAL(GetModuleFileNameA)(module, buffer, size);
}

HANDLE WINAPI RecCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                              LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                              LPDWORD id)
{
    // Threads with another start routine also pass through this entry; they are neither logged nor
    // made to fail.
    bool worker = start == ServiceWorkerThread;
    if (worker)
        Log("CreateThread worker=1");
    if (worker && Fails("CreateThread")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return ORIGINAL(CreateThread)(security, stack, start, parameter, flags, id);
}

// Logged before it is made: what the receiving thread does next comes after
// this line in the log.
BOOL WINAPI RecPostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)
{
    Log("PostThreadMessageA message=0x%x wParam=%lu lParam=%ld", message, (unsigned long)wParam,
        (long)lParam);
    return ORIGINAL(PostThreadMessageA)(thread, message, wParam, lParam);
}

BOOL WINAPI RecCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                              LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID env,
                              LPCSTR folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info)
{
    Log("CreateProcessA application=%s line=%s inherit=%d flags=0x%lx env=%d folder=%s",
        Field(application).c_str(), Field(commandLine).c_str(), inherit, flags, env != nullptr,
        Field(folder).c_str());
    // The failure leaves info unwritten, so the caller gets no process or thread handles from it.
    if (Fails("CreateProcessA")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return ORIGINAL(CreateProcessA)(application, commandLine, process, thread, inherit, flags, env,
                                    folder, startup, info);
}

// Registry key names ignore case, so the comparison does too. A null subkey, which stands for the
// key itself, does not match, and the root key is not looked at.
bool IsRunServicesKey(LPCSTR subKey)
{
    return subKey && lstrcmpiA(subKey, RUN_SERVICES_KEY) == 0;
}

LSTATUS WINAPI RecRegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options,
                                  REGSAM access, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                  LPDWORD disposition)
{
    if (IsRunServicesKey(subKey)) {
        Log("RegCreateKeyExA key=%s", Field(subKey).c_str());
        // Registry functions return their error code directly, so the last error is not set here.
        // Other keys never reach this check, which confines the fault to the one key.
        if (Fails("RegCreateKeyExA"))
            return ERROR_ACCESS_DENIED;
    }
    return ORIGINAL(RegCreateKeyExA)(key, subKey, reserved, cls, options, access, security, result,
                                     disposition);
}

LSTATUS WINAPI RecRegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (IsRunServicesKey(subKey)) {
        Log("RegOpenKeyExA key=%s", Field(subKey).c_str());
        if (Fails("RegOpenKeyExA"))
            return ERROR_ACCESS_DENIED;
    }
    return ORIGINAL(RegOpenKeyExA)(key, subKey, options, access, result);
}

LSTATUS WINAPI RecRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD size)
{
    // The value's name alone decides; the key handle is not traced back to a path. A null name,
    // meaning the key's default value, passes straight on.
    if (name && strcmp(name, RUN_SERVICES_VALUE) == 0) {
        Log("RegSetValueExA name=%s type=%lu size=%lu", Field(name).c_str(), type, size);
        if (Fails("RegSetValueExA"))
            return ERROR_ACCESS_DENIED;
    }
    return ORIGINAL(RegSetValueExA)(key, name, reserved, type, data, size);
}

LSTATUS WINAPI RecRegDeleteValueA(HKEY key, LPCSTR name)
{
    if (name && strcmp(name, RUN_SERVICES_VALUE) == 0) {
        Log("RegDeleteValueA name=%s", Field(name).c_str());
        if (Fails("RegDeleteValueA"))
            return ERROR_ACCESS_DENIED;
    }
    return ORIGINAL(RegDeleteValueA)(key, name);
}

// original points to the typed pointer of the call, so one loop can fill pointers of many
// different function types.
struct Watch {
    const char* name;
    void* recorder;
    void** original;
};

// The casts drop all type checking, so a recorder's parameters, result and WINAPI convention must
// be matched to the system function by hand. A call added to the list also needs a function named
// Rec plus its name.
#define WATCH(name) { #name, (void*)&Rec##name, (void**)&ORIGINAL(name) },

Watch g_watches[] = {
    WATCHED_CALLS(WATCH)
};

// Points the watched entries of this program's import table at the
// recorders; the entries' previous values are the calls passed on to.
void WatchImports()
{
    // The offsets in the headers count from the module's load address. Only the program's own
    // table is walked, so calls that DLLs make through their own tables are not recorded.
    BYTE* base = (BYTE*)GetModuleHandleA(nullptr);
    IMAGE_NT_HEADERS* headers = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* import = (IMAGE_IMPORT_DESCRIPTOR*)(base + directory.VirtualAddress);
         import->Name; ++import) {
        // The loader has already overwritten the FirstThunk array with function addresses, so the
        // names are read from the parallel OriginalFirstThunk array where there is one.
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (import->OriginalFirstThunk
                                                              ? import->OriginalFirstThunk
                                                              : import->FirstThunk));
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + import->FirstThunk);
        // Both arrays advance together, so slots always holds the address for the name being
        // looked at; a zero entry ends them.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by number carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char* name = (const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
            for (Watch& watch : g_watches) {
                if (strcmp(name, watch.name) != 0)
                    continue;
                DWORD protection;
                // The table may lie in read-only memory after loading, where the write below would
                // crash the program.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
                *watch.original = (void*)slots->u1.Function;
                // The old address had to be saved first; otherwise the recorder would pass calls
                // on to itself.
                slots->u1.Function = (DWORD_PTR)watch.recorder;
                // VirtualProtect fails without a place for the previous protection, so the same
                // variable serves as input and output.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            }
        }
    }
}

// The command line without the program's name, as WinMain receives it.
char* CommandTail(char* line)
{
    // Blanks inside quotes belong to the program's name: "C:\My App\rec.exe" -x gives -x. The
    // result points into the given line, and at its terminator when there are no arguments.
    bool quoted = false;
    for (; *line; ++line) {
        if (*line == '"')
            quoted = !quoted;
        else if (!quoted && (*line == ' ' || *line == '\t'))
            break;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    return line;
}

}  // namespace

int main()
{
    OpenRecorderLog();
    LoadFaults();
    WatchImports();
    for (const Watch& watch : g_watches)
        if (!*watch.original)
            Log("recorder.unwatched call=%s", watch.name);
    char* tail = CommandTail(GetCommandLineA());
    Log("recorder.start line=%s", Field(tail).c_str());
    int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, tail, SW_SHOWDEFAULT);
    Log("recorder.exit code=%d", exitCode);
    return exitCode;
}
