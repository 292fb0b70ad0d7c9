// KestrinBench.exe: the engine's speed and resource figures, each measured in
// one run against a floor measured in the same run under the same Wine, and
// printed with its floor, their ratio and the goal.  Not a test: it reports.
//
//   (a) latency from a report written by a virtual controller to the first
//       injected event seen by a low-level hook in another process, for a
//       control whose key goes down at once (a held key), against a bare
//       relay program (pipe read -> SendInput), and against the same relay
//       with the engine's shape (a reader thread posting to a window thread);
//       printed with the quartiles and with what the posted hop alone costs;
//   (b) the engine thread's cost per injected action against a bare
//       SendInput of the same event;
//   (c) 10,000 reports through one reader, counted at a report subscriber;
//   (d) wake-ups of the engine's threads while no controller moves and no
//       helper runs (context switches of its Unix threads, read from /proc);
//   (e) memory growth of the engine after 10,000 reports and 100 plug and
//       unplug cycles;
//   (f) loading a preference file of 1,000 records against a raw read of the
//       file plus the CRC-32 over the same bytes;
//   (g) latency from a report to InputEventCallback in a late-bound client
//       of the COM input control, against the same report to a plain window
//       client of KestrinSDK.dll (bench_com.cpp).
//
// Run it through tools/bench.sh (a prefix and display of its own).  With
// arguments, only the figures named by their letters are measured, e.g.
// "KestrinBench.exe a" for the latency alone.
#include <windows.h>
#include <mmsystem.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions.h"
#include "bench_figures.h"
#include "ktestsupport.h"
#include "messages.h"
#include "preferences.h"
#include "prefs.h"
#include "recorder_log.h"
#include "textutil.h"
#include "vcontroller.h"

// What the engine's own files would define; the bench links the engine's
// action and preference sources directly.
CRITICAL_SECTION EngineLock;
DWORD KeyRepeatDelay = 50;
DWORD KeyRepeatInterval = 5;

using inject_test::KeyRecorder;
using inject_test::RecordedEvent;
using inject_test::NowMicroseconds;

namespace {

const int kType = 2;

}  // namespace

// The value below which the fraction `at` of the samples lie.
double Quantile(std::vector<double> v, double at)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)(at * (double)(v.size() - 1) + 0.5)];
}

double Median(const std::vector<double>& v)
{
    return Quantile(v, 0.5);
}

struct Figure {
    std::string name, value, floor, ratio, goal, verdict;
};
std::vector<Figure> Figures;
// Lines printed under the table: what a figure's value is made of.
std::vector<std::string> Notes;

void AddRatioFigure(const char* name, double value, double floor, const char* unit, double goal)
{
    char v[32], f[32], r[32], g[32];
    snprintf(v, sizeof v, "%.3f %s", value, unit);
    snprintf(f, sizeof f, "%.3f %s", floor, unit);
    double ratio = floor > 0 ? value / floor : 0;
    snprintf(r, sizeof r, "%.2f", ratio);
    snprintf(g, sizeof g, "<= %.2f", goal);
    Figures.push_back({ name, v, f, r, g, (floor > 0 && ratio <= goal) ? "met" : "NOT MET" });
}

void AddFigure(const char* name, const std::string& value, const char* goal, bool met)
{
    Figures.push_back({ name, value, "-", "-", goal, met ? "met" : "NOT MET" });
}

void Say(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    vfprintf(stdout, format, a);
    va_end(a);
    fflush(stdout);
}

void AddNote(const char* format, ...)
{
    char line[256];
    va_list a;
    va_start(a, format);
    vsnprintf(line, sizeof line, format, a);
    va_end(a);
    Notes.push_back(line);
}

namespace {

// ---- (f) preference loading ----

std::vector<uint8_t> ReadWhole(const char* path)
{
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, NULL);
    bytes.resize(size);
    DWORD got = 0;
    ReadFile(f, bytes.data(), size, &got, NULL);
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

// One factory-stamped record per program, every control assigned.
AppRecord BenchRecord(int i)
{
    AppRecord r;
    memset(&r, 0, sizeof r);
    char name[32];
    snprintf(name, sizeof name, "Program %d", i);
    for (int k = 0; name[k] && k < 31; k++)
        r.name[k] = (WCHAR)name[k];
    snprintf(name, sizeof name, "prog%d.exe", i);
    for (int k = 0; name[k] && k < 31; k++)
        r.program[k] = (WCHAR)name[k];
    r.nType = (uint16_t)(1 + i % 3);
    for (int c = 0; c < CONTROL_COUNT; c++) {
        r.controls[c].ActionType = ACTION_KEY;
        r.controls[c].key = (uint8_t)('A' + c % 26);
        r.controls[c].repeatCount = 0xFF;
        r.controls[c].label[0] = (WCHAR)('a' + c % 26);
    }
    StampAppRecord(&r);
    return r;
}

void MeasurePreferenceLoading()
{
    char dir[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    snprintf(path, sizeof path, "%sbench-1000.pref", dir);
    FreeAppRecordList();
    for (int i = 0; i < 1000; i++) {
        int index = AppendAppRecord();
        ProcessAppRecords.records[index] = BenchRecord(i);
    }
    if (SavePrefsFile(path) != 1) {
        AddFigure("(f) load 1,000 records", "could not write the file", "-", false);
        return;
    }
    FreeAppRecordList();

    const int rounds = 15;
    std::vector<double> floor, list, engine;
    for (int round = 0; round < rounds; round++) {
        uint64_t t0 = NowMicroseconds();
        std::vector<uint8_t> bytes = ReadWhole(path);
        uint32_t crc = 0;
        Crc32Update(bytes.data(), bytes.size(), &crc, NULL);
        uint64_t t1 = NowMicroseconds();
        int listLoaded = LoadPrefsFile(path);
        uint64_t t2 = NowMicroseconds();
        int engineLoaded = LoadEnginePreferences(path);
        uint64_t t3 = NowMicroseconds();
        if (bytes.size() != PREFS_HEADER_SIZE + 1000u * APP_RECORD_SIZE || listLoaded != 1 ||
            ProcessAppRecords.count != 1000 || engineLoaded != 1 || EnginePrefsCount != 1000) {
            AddFigure("(f) load 1,000 records", "a loader failed", "-", false);
            return;
        }
        floor.push_back((t1 - t0) / 1000.0);
        list.push_back((t2 - t1) / 1000.0);
        engine.push_back((t3 - t2) / 1000.0);
    }
    AddRatioFigure("(f) load 1,000 records: list loader (checksums)", Median(list), Median(floor), "ms", 1.5);
    AddRatioFigure("(f) load 1,000 records: engine's compact loader", Median(engine), Median(floor), "ms", 1.5);
    FreeAppRecordList();
    FreeEnginePreferences();
    DeleteFileA(path);
}

// ---- (b) the engine thread's cost per action ----

LRESULT CALLBACK BenchEngineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == UM_TIMER_FIRED) {
        OnTimerFired((UINT)wParam, (DWORD)lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void DrainMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

void MeasureEngineThreadCost(KeyRecorder& recorder)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = BenchEngineProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "KestrinBenchEngine";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    if (!window || !BeginActionEngine(window)) {
        AddFigure("(b) engine thread per action", "no engine window", "-", false);
        return;
    }
    const int actions = 2000, block = 100;
    std::vector<double> engine, bare;
    ActionRecord record = {};
    record.kind = ACTION_KIND_KEY;
    record.key = 'M';
    record.repeatCount = ACTION_REPEAT_ENDLESS;
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = 'M';
    in.ki.wScan = (WORD)MapVirtualKeyA('M', MAPVK_VK_TO_VSC);
    in.ki.dwExtraInfo = 1;
    size_t seenBefore = recorder.HookCount();
    for (int done = 0; done < actions; done += block) {
        for (int i = 0; i < block; i++) {
            record.pressed = (i % 2) == 0;
            QueueAction(&record);
            uint64_t t0 = NowMicroseconds();
            OnRunNextAction();
            uint64_t t1 = NowMicroseconds();
            engine.push_back((t1 - t0) / 1000.0);
            DrainMessages();
        }
        for (int i = 0; i < block; i++) {
            in.ki.dwFlags = (i % 2) == 0 ? 0 : KEYEVENTF_KEYUP;
            in.ki.time = GetTickCount();
            uint64_t t0 = NowMicroseconds();
            SendInput(1, &in, sizeof in);
            uint64_t t1 = NowMicroseconds();
            bare.push_back((t1 - t0) / 1000.0);
        }
    }
    // Every event of both loops reached the hook in the other process.
    bool all = recorder.WaitForCount(seenBefore + 2 * actions, 20000);
    EndTimerService();
    DestroyWindow(window);
    AddRatioFigure("(b) engine thread per injected action, median", Median(engine), Median(bare), "ms", 1.1);
    if (!all)
        Say("  (b): the hook saw %u of %d events\n", (unsigned)(recorder.HookCount() - seenBefore), 2 * actions);
}

// ---- the engine's Unix process, for (d) and (e) ----

std::string ReadProcText(const std::string& path)
{
    std::string text;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, NULL) && got > 0)
        text.append(buf, got);
    CloseHandle(f);
    return text;
}

// The Unix process id of the engine of this Wine prefix (0 when not found).
unsigned FindEngineUnixPid()
{
    char prefix[MAX_PATH] = "";
    GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    std::string mark = std::string("WINEPREFIX=") + prefix;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &fd);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    unsigned found = 0;
    do {
        unsigned pid = (unsigned)strtoul(fd.cFileName, NULL, 10);
        if (pid == 0)
            continue;
        std::string base = std::string("Z:\\proc\\") + fd.cFileName;
        std::string comm = ReadProcText(base + "\\comm");
        if (comm.compare(0, 15, "KestrinEngine.e") != 0)
            continue;
        std::string envText = ReadProcText(base + "\\environ");
        for (size_t at = 0; at < envText.size(); at += strlen(envText.c_str() + at) + 1) {
            if (prefix[0] && strcmp(envText.c_str() + at, mark.c_str()) == 0) {
                found = pid;
                break;
            }
        }
    } while (!found && FindNextFileA(find, &fd));
    FindClose(find);
    return found;
}

// Sum of the context switches of every thread of the process.
long long ContextSwitches(unsigned pid, int* threads)
{
    long long total = 0;
    *threads = 0;
    std::string dir = "Z:\\proc\\" + std::to_string(pid) + "\\task";
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    do {
        if (fd.cFileName[0] < '0' || fd.cFileName[0] > '9')
            continue;
        std::string status = ReadProcText(dir + "\\" + fd.cFileName + "\\status");
        const char* keys[] = { "voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:" };
        for (const char* key : keys) {
            size_t at = status.find(std::string("\n") + key);
            if (at != std::string::npos)
                total += atoll(status.c_str() + at + 1 + strlen(key));
        }
        (*threads)++;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return total;
}

long long ProcStatusKb(unsigned pid, const char* key)
{
    std::string status = ReadProcText("Z:\\proc\\" + std::to_string(pid) + "\\status");
    size_t at = status.find(std::string("\n") + key);
    if (at == std::string::npos)
        return -1;
    return atoll(status.c_str() + at + 1 + strlen(key));
}

struct EngineMemory {
    long long committedKb, rssKb;
};

// Committed private memory of another process: its heaps, thread stacks and
// every other allocation of its own, page by page.
long long CommittedPrivateKb(HANDLE process)
{
    long long total = 0;
    MEMORY_BASIC_INFORMATION info;
    uint8_t* at = NULL;
    while (VirtualQueryEx(process, at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            total += (long long)info.RegionSize;
        uint8_t* next = (uint8_t*)info.BaseAddress + info.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total / 1024;
}

EngineMemory MeasureEngineMemory(HANDLE process, unsigned pid)
{
    EngineMemory m = { CommittedPrivateKb(process), -1 };
    if (pid)
        m.rssKb = ProcStatusKb(pid, "VmRSS:");
    return m;
}

// ---- (a) latency ----

// Sends press and release reports and measures from each report to the
// hook's sight of its key event; the key-down latencies in ms.
std::vector<double> MeasureLatency(KeyRecorder& recorder, VirtualController* controller, int presses)
{
    std::vector<double> latencies;
    for (int i = 0; i < presses; i++) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            size_t before = recorder.HookCount();
            uint64_t sent = NowMicroseconds();
            if (SendVirtualState(controller, 0, 0, (uint16_t)pressed) < 1)
                return latencies;
            if (!recorder.WaitForCount(before + 1, 3000))
                return latencies;
            std::vector<RecordedEvent> ev = recorder.HookEvents(before);
            if (pressed)
                latencies.push_back(((double)ev[0].us - (double)sent) / 1000.0);
        }
    }
    return latencies;
}

bool WaitForDeviceList(ktest::StandInHelper& helper, uint32_t key, uint32_t selection, int lists)
{
    return helper.Received().WaitFor([&](const std::vector<ktest::RecordedMessage>& m) {
        int n = 0;
        for (const ktest::RecordedMessage& r : m)
            if (r.message == UM_DEVICE_LIST && (uint32_t)r.lParam == key && (r.wParam & 0xFFFF) == (selection & 0xFFFF))
                n++;
        return n >= lists;
    }, 10000);
}

bool WritePrefs()
{
    if (!BuildPrefsPath())
        return false;
    FreeAppRecordList();
    int index = AppendAppRecord();
    if (index < 0)
        return false;
    AppRecord& r = ProcessAppRecords.records[index];
    memset(&r, 0, sizeof r);
    r.program[0] = L'*';
    r.nType = kType;
    // Button 0: a key held while the button is (it goes down at once).
    r.controls[60].ActionType = ACTION_KEY;
    r.controls[60].key = 'L';
    r.controls[60].repeatCount = 0xFF;
    r.controls[60].repeatInterval = 0xFFFF;
    // Button 1: no action; the reports of (c) toggle it.
    int saved = SavePrefsFile(PrefsPath);
    FreeAppRecordList();
    return saved == 1;
}

void MeasureIdleWakeUps(unsigned pid)
{
    Say("(d) idle wake-ups ...\n");
    if (pid) {
        Sleep(1000);   // let start-up settle
        int threads = 0;
        long long before = ContextSwitches(pid, &threads);
        Sleep(5000);   // the idle period being measured
        long long after = ContextSwitches(pid, &threads);
        char value[64];
        snprintf(value, sizeof value, "%lld in 5 s (%d threads)", after - before, threads);
        AddFigure("(d) engine wake-ups, no helper, controller still", value, "0", after - before == 0);
    } else {
        AddFigure("(d) engine wake-ups, no helper, controller still", "engine process not found in /proc", "0", false);
    }
}

void MeasureReportsAndMemory(ktest::ChildProcess& engine, HWND engineWindow, VirtualController* controller,
                             unsigned pid)
{
    Say("(c, e) 10,000 reports and 100 plug cycles ...\n");
    ktest::MessageRecorder subscriber;
    subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    DWORD_PTR reply = 0;
    SendMessageTimeoutA(engineWindow, g_msgReportRequest, 1, (LPARAM)subscriber.Window(), SMTO_ABORTIFHUNG, 5000, &reply);
    // Warm-up: the paths of a report and of a plug cycle taken once each.
    for (int i = 0; i < 200; i++)
        SendVirtualState(controller, 0, 0, (uint16_t)((i % 2) ? 2 : 0));
    for (int i = 0; i < 5; i++) {
        UnplugVirtualController(controller);
        PlugVirtualController(controller, 1);
        WaitVirtualControllerOpened(controller, 1, 10000);
        SendVirtualState(controller, 0, 0, 0);
    }
    ktest::WaitUntil([&] { return subscriber.Count(g_msgReportNotify) >= 200; }, 10000);
    Sleep(500);
    EngineMemory m0 = MeasureEngineMemory(engine.Handle(), pid);

    subscriber.Clear();
    uint64_t t0 = NowMicroseconds();
    for (int i = 0; i < 10000; i++)
        SendVirtualState(controller, 0, 0, (uint16_t)((i % 2) ? 0 : 2));
    ktest::WaitUntil([&] { return subscriber.Count(g_msgReportNotify) >= 10000; }, 60000);
    uint64_t t1 = NowMicroseconds();
    size_t received = subscriber.Count(g_msgReportNotify);
    char value[128];
    snprintf(value, sizeof value, "%u of 10000 (%.0f reports/s)", (unsigned)received,
             received * 1e6 / (double)(t1 - t0));
    AddFigure("(c) reports through one reader", value, "no loss", received == 10000);
    SendMessageTimeoutA(engineWindow, g_msgReportRequest, 2, 0, SMTO_ABORTIFHUNG, 5000, &reply);
    subscriber.Clear();
    EngineMemory mReports = MeasureEngineMemory(engine.Handle(), pid);

    for (int i = 0; i < 100; i++) {
        UnplugVirtualController(controller);
        if (!PlugVirtualController(controller, 1) || !WaitVirtualControllerOpened(controller, 1, 10000)) {
            Say("plug cycle %d failed\n", i);
            break;
        }
        SendVirtualState(controller, 0, 0, 0);
    }
    Sleep(500);
    EngineMemory m1 = MeasureEngineMemory(engine.Handle(), pid);
    snprintf(value, sizeof value, "%+lld KB committed (%+lld after the reports; of %lld KB)",
             m1.committedKb - m0.committedKb, mReports.committedKb - m0.committedKb, m0.committedKb);
    AddFigure("(e) engine memory growth", value, "< 64 KB",
              m0.committedKb > 0 && m1.committedKb - m0.committedKb < 64);
}

void MeasureLatencyFigure(KeyRecorder& recorder, VirtualController* controller)
{
    Say("(a) latency ...\n");
    ktest::StandInHelper helper;
    VirtualController* relayed = CreateVirtualController(kType, "bench-relay");
    VirtualController* hopped = CreateVirtualController(kType, "bench-hop");
    ktest::ChildProcess relay, hop;
    bool ready = helper.Start() && relayed && hopped && PlugVirtualController(relayed, 0) &&
                 PlugVirtualController(hopped, 0);
    if (ready) {
        // A new reader looks the helper up; then the record is selected.
        UnplugVirtualController(controller);
        PlugVirtualController(controller, 1);
        ready = WaitVirtualControllerOpened(controller, 1, 10000) &&
                WaitForDeviceList(helper, ((uint32_t)kType << 16) | 1, PREF_NONE, 1);
        SendVirtualState(controller, 0, 0, 0);
        helper.SelectPreference(0, ((uint32_t)kType << 16) | 1);
        ready = ready && WaitForDeviceList(helper, ((uint32_t)kType << 16) | 1, 0, 2);
        // The relays open controllers the engine was never told of.
        ready = ready && relay.Start(ktest::TestToolPath("BenchRelay.exe"),
                                     std::string("\"") + VirtualControllerPath(relayed) + "\"") &&
                WaitVirtualControllerOpened(relayed, 1, 10000);
        ready = ready && hop.Start(ktest::TestToolPath("BenchRelay.exe"),
                                   std::string("--posted \"") + VirtualControllerPath(hopped) + "\"") &&
                WaitVirtualControllerOpened(hopped, 1, 10000);
    }
    if (!ready) {
        AddFigure("(a) report -> hook latency", "set-up failed", "<= 1.2 x", false);
    } else {
        std::vector<double> viaEngine, viaRelay, viaHop;
        for (int block = 0; block < 10; block++) {
            std::vector<double> e = MeasureLatency(recorder, controller, 20);
            std::vector<double> r = MeasureLatency(recorder, relayed, 20);
            std::vector<double> h = MeasureLatency(recorder, hopped, 20);
            viaEngine.insert(viaEngine.end(), e.begin(), e.end());
            viaRelay.insert(viaRelay.end(), r.begin(), r.end());
            viaHop.insert(viaHop.end(), h.begin(), h.end());
        }
        if (viaEngine.size() == 200 && viaRelay.size() == 200 && viaHop.size() == 200) {
            AddRatioFigure("(a) report -> hook latency, median", Median(viaEngine), Median(viaRelay), "ms", 1.2);
            AddRatioFigure("(a) the same against a relay with a posted hop", Median(viaEngine), Median(viaHop), "ms", 1.2);
            AddNote("(a) quartiles (ms): engine %.3f-%.3f, bare relay %.3f-%.3f, relay with a posted hop %.3f-%.3f",
                    Quantile(viaEngine, 0.25), Quantile(viaEngine, 0.75), Quantile(viaRelay, 0.25),
                    Quantile(viaRelay, 0.75), Quantile(viaHop, 0.25), Quantile(viaHop, 0.75));
            AddNote("(a) one posted hop between two threads costs %.3f ms here (the two relays' medians); "
                    "1.2 x the bare relay leaves %.3f ms for all the engine adds",
                    Median(viaHop) - Median(viaRelay), 0.2 * Median(viaRelay));
        } else {
            AddFigure("(a) report -> hook latency", "events missing", "<= 1.2 x", false);
        }
    }
    hop.Kill();
    if (hopped)
        DestroyVirtualController(hopped);
    relay.Kill();
    if (relayed)
        DestroyVirtualController(relayed);
    helper.Stop();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string wanted = argc > 1 ? argv[1] : "abcdefgh";
    auto Wanted = [&](const char* letters) { return wanted.find_first_of(letters) != std::string::npos; };
    InitializeCriticalSection(&EngineLock);
    InitPrivateMessageNumbers();
    RegisterReportMessages();
    timeBeginPeriod(1);
    Say("Kestrin engine benchmark (one run, floors measured alongside)\n");

    if (Wanted("f")) {
        Say("(f) preference loading ...\n");
        MeasurePreferenceLoading();
    }

    if (!WritePrefs()) {
        Say("cannot write the preference file\n");
        return 1;
    }
    KeyRecorder recorder;
    // The hooks alone: no window in front whose work on every key would be
    // counted against whichever injector happens to leave it time.
    if (!recorder.Start(20000, true)) {
        Say("KeyRecorder did not start\n");
        return 1;
    }
    if (Wanted("b")) {
        Say("(b) engine thread cost ...\n");
        MeasureEngineThreadCost(recorder);
    }

    // The engine without a helper, one controller that does not move.
    ktest::ChildProcess engine;
    HWND engineWindow = ktest::StartEngineTwin(engine);
    VirtualController* controller = CreateVirtualController(kType, "bench-1");
    if (!engineWindow || !controller || !PlugVirtualController(controller, 1) ||
        !WaitVirtualControllerOpened(controller, 1, 10000)) {
        Say("the engine twin or the virtual controller did not start\n");
        return 1;
    }
    SendVirtualState(controller, 0, 0, 0);   // the baseline
    unsigned pid = FindEngineUnixPid();

    if (Wanted("d"))
        MeasureIdleWakeUps(pid);
    if (Wanted("ce"))
        MeasureReportsAndMemory(engine, engineWindow, controller, pid);
    if (Wanted("a"))
        MeasureLatencyFigure(recorder, controller);
    if (Wanted("g"))
        MeasureComControlFigure(controller, kType);
    if (Wanted("h"))
        MeasureSonarPluginFigure(controller, kType);
    DestroyVirtualController(controller);
    ktest::StopEngine(engine);
    recorder.Stop();

    std::stable_sort(Figures.begin(), Figures.end(),
                     [](const Figure& a, const Figure& b) { return a.name.compare(0, 3, b.name, 0, 3) < 0; });
    Say("\n%-52s %-40s %-12s %-6s %-8s %s\n", "figure", "value", "floor", "ratio", "goal", "");
    for (const Figure& f : Figures)
        Say("%-52s %-40s %-12s %-6s %-8s %s\n", f.name.c_str(), f.value.c_str(), f.floor.c_str(),
            f.ratio.c_str(), f.goal.c_str(), f.verdict.c_str());
    if (!Notes.empty())
        Say("\n");
    for (const std::string& note : Notes)
        Say("%s\n", note.c_str());
    timeEndPeriod(1);
    return 0;
}
