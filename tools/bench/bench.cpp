// KestrinBench.exe: the engine's speed and resource figures, each measured in
// one run against a floor measured in the same run under the same Wine, and
// printed with its floor, their ratio and the goal.  Not a test: it reports.
//
//   (a) latency from the moment a virtual controller writes a report (right
//       before its WriteFile) to the first injected event seen by a
//       low-level hook in another process, for a control whose key goes down
//       at once (a held key), against a relay with the engine's shape (a
//       reader thread posting to a window thread, the one hop between
//       threads the design requires), with a bare relay (pipe read ->
//       SendInput) beside it; printed with the quartiles and with what the
//       posted hop alone costs;
//   (b) the whole process CPU per injected event (every thread, from the
//       scheduler's figures in /proc) of the engine, of the relay with the
//       posted hop and of the bare relay, driven alike in the same run;
//   (c) the action queue loaded: presses of a button whose key is held while
//       it is, at one report per ms and at the pipe's full rate, with the
//       presses sent, the key-downs seen and the keys left down;
//   (d) wake-ups of the engine's threads while no controller moves and no
//       helper runs (context switches of its Unix threads, read from /proc);
//   (e) memory growth of the engine after 10,000 reports (counted at a report
//       subscriber) and 100 plug and unplug cycles, committed private memory
//       with the resident memory and the handle count beside it;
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
#include "prefs_fixture.h"
#include "recorder_log.h"
#include "textutil.h"
#include "vcontroller.h"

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

// ---- the Unix processes, for (b), (d) and (e) ----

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

// The Unix process id of this Wine prefix's program of that file name (0 when
// not found); the kernel keeps the first 15 characters of the name.
unsigned FindUnixPid(const char* exeName)
{
    const std::string wantedComm = std::string(exeName).substr(0, 15);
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
        comm.erase(comm.find_last_not_of('\n') + 1);
        if (comm != wantedComm)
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

// The text of one file of every thread of the process (/proc/<pid>/task/*/name),
// one string per thread; empty when the process cannot be read.
std::vector<std::string> ThreadFiles(unsigned pid, const char* name)
{
    std::vector<std::string> texts;
    std::string dir = "Z:\\proc\\" + std::to_string(pid) + "\\task";
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return texts;
    do {
        if (fd.cFileName[0] >= '0' && fd.cFileName[0] <= '9')
            texts.push_back(ReadProcText(dir + "\\" + fd.cFileName + "\\" + name));
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return texts;
}

// Sum of the context switches of every thread of the process.
long long ContextSwitches(unsigned pid, int* threads)
{
    std::vector<std::string> statuses = ThreadFiles(pid, "status");
    *threads = (int)statuses.size();
    if (statuses.empty())
        return -1;
    long long total = 0;
    for (const std::string& status : statuses) {
        const char* keys[] = { "voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:" };
        for (const char* key : keys) {
            size_t at = status.find(std::string("\n") + key);
            if (at != std::string::npos)
                total += atoll(status.c_str() + at + 1 + strlen(key));
        }
    }
    return total;
}

// CPU time of every thread of the process so far, in microseconds, from the
// scheduler's figures (nanoseconds); -1 when they cannot be read.
long long ProcessCpuMicroseconds(unsigned pid)
{
    std::vector<std::string> schedstats = ThreadFiles(pid, "schedstat");
    if (schedstats.empty())
        return -1;
    long long total = 0;
    for (const std::string& schedstat : schedstats) {
        if (schedstat.empty())
            return -1;
        total += atoll(schedstat.c_str()) / 1000;
    }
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
    long handles;     // as GetProcessHandleCount gives it (Wine 8 gives 0)
    long unixFiles;   // open file descriptors of the Unix process
};

// The entries of /proc/<pid>/fd: what the Unix process holds open (its files,
// pipes and sockets; handles of other kinds live in the wineserver).
long OpenUnixFiles(unsigned pid)
{
    long count = 0;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(("Z:\\proc\\" + std::to_string(pid) + "\\fd\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    do {
        if (fd.cFileName[0] >= '0' && fd.cFileName[0] <= '9')
            count++;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return count;
}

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
    EngineMemory m = { CommittedPrivateKb(process), -1, -1, -1 };
    if (pid) {
        m.rssKb = ProcStatusKb(pid, "VmRSS:");
        m.unixFiles = OpenUnixFiles(pid);
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles))
        m.handles = (long)handles;
    return m;
}

// ---- (a) latency ----

// A performance-counter reading in the microseconds of NowMicroseconds.
uint64_t CounterMicroseconds(LONGLONG counts)
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    return (uint64_t)(counts / (frequency.QuadPart / 1000000.0));
}

// Sends press and release reports and measures from the write of each report
// to the hook's sight of its key event; the key-down latencies in ms.
std::vector<double> MeasureLatency(KeyRecorder& recorder, VirtualController* controller, int presses)
{
    std::vector<double> latencies;
    for (int i = 0; i < presses; i++) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            size_t before = recorder.HookCount();
            if (SendVirtualState(controller, 0, 0, (uint16_t)pressed) < 1)
                return latencies;
            uint64_t sent = CounterMicroseconds(VirtualWriteStartedAt(controller));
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
    AppRecord r;
    memset(&r, 0, sizeof r);
    r.program[0] = L'*';
    r.nType = kType;
    // Button 0: a key held while the button is (it goes down at once).
    r.controls[60].ActionType = ACTION_KEY;
    r.controls[60].key = 'L';
    r.controls[60].repeatCount = REPEAT_COUNT_NONE;
    r.controls[60].repeatInterval = REPEAT_INTERVAL_HOLD;
    // Button 1: no action; the reports of (e) toggle it.
    // Button 2: another held key, the marker that ends a load of (c).
    r.controls[62] = r.controls[60];
    r.controls[62].key = 'M';
    return prefs_fixture::WritePreferenceFile(std::vector<AppRecord>{ r });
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
    Say("(e) 10,000 reports and 100 plug cycles ...\n");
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
    AddFigure("(e) reports through one reader", value, "no loss", received == 10000);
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
    snprintf(value, sizeof value, "%+lld KB resident (of %lld KB)", m1.rssKb - m0.rssKb, m0.rssKb);
    AddFigure("(e) engine resident memory, same cycles", value, "-", m0.rssKb > 0);
    if (m0.handles > 0) {
        snprintf(value, sizeof value, "%+ld handles (%+ld after the reports; of %ld)", m1.handles - m0.handles,
                 mReports.handles - m0.handles, m0.handles);
        AddFigure("(e) engine handle count, same cycles", value, "no growth", m1.handles <= m0.handles);
    } else {
        AddFigure("(e) engine handle count, same cycles", "not given (GetProcessHandleCount: 0)", "-", false);
    }
    snprintf(value, sizeof value, "%+ld (%+ld after the reports; of %ld)", m1.unixFiles - m0.unixFiles,
             mReports.unixFiles - m0.unixFiles, m0.unixFiles);
    AddFigure("(e) engine's open Unix files, same cycles", value, "no growth",
              m0.unixFiles > 0 && m1.unixFiles <= m0.unixFiles);
}

// ---- (a), (b), (c): the engine beside its two floors ----

// The engine's controller with its record selected through a stand-in
// helper, and the two relays, each reading a controller of its own that the
// engine was never told of.
struct Subject {
    const char* name;
    VirtualController* controller;
    unsigned unixPid;
};

struct Rig {
    ktest::StandInHelper helper;
    VirtualController* relayed = nullptr;
    VirtualController* hopped = nullptr;
    ktest::ChildProcess relay, hop;
    Subject engine{ "engine", nullptr, 0 }, bare{ "bare relay", nullptr, 0 }, posted{ "relay with a posted hop", nullptr, 0 };

    bool Start(VirtualController* engineController, unsigned engineUnixPid)
    {
        relayed = CreateVirtualController(kType, "bench-relay");
        hopped = CreateVirtualController(kType, "bench-hop");
        if (!helper.Start() || !relayed || !hopped || !PlugVirtualController(relayed, 0) ||
            !PlugVirtualController(hopped, 0))
            return false;
        // A new reader looks the helper up; then the record is selected.
        UnplugVirtualController(engineController);
        PlugVirtualController(engineController, 1);
        bool ready = WaitVirtualControllerOpened(engineController, 1, 10000) &&
                     WaitForDeviceList(helper, ((uint32_t)kType << 16) | 1, PREF_NONE, 1);
        SendVirtualState(engineController, 0, 0, 0);
        helper.SelectPreference(0, ((uint32_t)kType << 16) | 1);
        ready = ready && WaitForDeviceList(helper, ((uint32_t)kType << 16) | 1, 0, 2);
        ready = ready && relay.Start(ktest::TestToolPath("BenchRelay.exe"),
                                     std::string("\"") + VirtualControllerPath(relayed) + "\"") &&
                WaitVirtualControllerOpened(relayed, 1, 10000);
        ready = ready && hop.Start(ktest::TestToolPath("BenchPostedRelay.exe"),
                                   std::string("\"") + VirtualControllerPath(hopped) + "\"") &&
                WaitVirtualControllerOpened(hopped, 1, 10000);
        engine = { "engine", engineController, engineUnixPid };
        bare = { "bare relay", relayed, FindUnixPid("BenchRelay.exe") };
        posted = { "relay with a posted hop", hopped, FindUnixPid("BenchPostedRelay.exe") };
        return ready;
    }

    void Stop()
    {
        hop.Kill();
        if (hopped)
            DestroyVirtualController(hopped);
        relay.Kill();
        if (relayed)
            DestroyVirtualController(relayed);
        helper.Stop();
    }
};

// A figure against the relay with the posted hop (its goal), with the bare
// relay's ratio beside it.
void AddFloorFigures(const char* name, double engine, double posted, double bare, const char* unit, double goal)
{
    AddRatioFigure((std::string(name) + " vs posted-hop relay").c_str(), engine, posted, unit, goal);
    char v[32], f[32], r[32];
    snprintf(v, sizeof v, "%.3f %s", engine, unit);
    snprintf(f, sizeof f, "%.3f %s", bare, unit);
    snprintf(r, sizeof r, "%.2f", bare > 0 ? engine / bare : 0);
    Figures.push_back({ std::string(name) + " vs bare relay", v, f, r, "-", "" });
}

void MeasureLatencyFigure(KeyRecorder& recorder, Rig& rig)
{
    Say("(a) latency ...\n");
    std::vector<double> viaEngine, viaRelay, viaHop;
    for (int block = 0; block < 10; block++) {
        std::vector<double> e = MeasureLatency(recorder, rig.engine.controller, 20);
        std::vector<double> r = MeasureLatency(recorder, rig.bare.controller, 20);
        std::vector<double> h = MeasureLatency(recorder, rig.posted.controller, 20);
        viaEngine.insert(viaEngine.end(), e.begin(), e.end());
        viaRelay.insert(viaRelay.end(), r.begin(), r.end());
        viaHop.insert(viaHop.end(), h.begin(), h.end());
    }
    if (viaEngine.size() != 200 || viaRelay.size() != 200 || viaHop.size() != 200) {
        AddFigure("(a) report -> hook latency", "events missing", "<= 1.1 x", false);
        return;
    }
    AddFloorFigures("(a) report->hook latency, median", Median(viaEngine), Median(viaHop), Median(viaRelay), "ms", 1.1);
    AddNote("(a) quartiles (ms): engine %.3f-%.3f, bare relay %.3f-%.3f, relay with a posted hop %.3f-%.3f",
            Quantile(viaEngine, 0.25), Quantile(viaEngine, 0.75), Quantile(viaRelay, 0.25),
            Quantile(viaRelay, 0.75), Quantile(viaHop, 0.25), Quantile(viaHop, 0.75));
    AddNote("(a) one posted hop between two threads costs %.3f ms here (the two relays' medians)",
            Median(viaHop) - Median(viaRelay));
}

// The CPU its process spent per injected event while presses went through
// it one at a time (each waited for at the hook), in blocks taken in turn
// with the other subjects so that all three meet the same machine.
void MeasureProcessCpu(KeyRecorder& recorder, Rig& rig)
{
    Say("(b) process CPU per injected event ...\n");
    Subject* subjects[] = { &rig.engine, &rig.posted, &rig.bare };
    long long cpu[3] = {}, events[3] = {};
    for (Subject* s : subjects) {
        if (!s->unixPid || ProcessCpuMicroseconds(s->unixPid) < 0) {
            AddFigure("(b) process CPU per injected event", std::string(s->name) + ": no figures in /proc", "<= 1.1 x",
                      false);
            return;
        }
    }
    for (int block = 0; block < 10; block++) {
        for (int k = 0; k < 3; k++) {
            long long before = ProcessCpuMicroseconds(subjects[k]->unixPid);
            std::vector<double> seen = MeasureLatency(recorder, subjects[k]->controller, 100);
            long long after = ProcessCpuMicroseconds(subjects[k]->unixPid);
            if (seen.size() != 100) {
                AddFigure("(b) process CPU per injected event", std::string(subjects[k]->name) + ": events missing",
                          "<= 1.1 x", false);
                return;
            }
            cpu[k] += after - before;
            events[k] += 2 * 100;   // every press and every release injects one event
        }
    }
    double per[3];
    for (int k = 0; k < 3; k++)
        per[k] = (double)cpu[k] / 1000.0 / (double)events[k];
    AddFloorFigures("(b) process CPU per event", per[0], per[1], per[2], "ms", 1.1);
    AddNote("(b) %lld events per process; CPU of every thread of each process, not of the wineserver",
            events[0]);
}

// Presses of button 0 (its key held while it is): at one report per ms every
// press must come out as a key-down, and at the pipe's full rate none may be
// left down.  A last press of button 2 ends each load: its key comes after
// every key of the load, so its release marks that all of them are out.
void LoadActionQueue(KeyRecorder& recorder, VirtualController* controller, bool paced, int presses)
{
    size_t from = recorder.HookCount();
    uint64_t next = NowMicroseconds();
    int sent = 0;
    for (int i = 0; i < presses; i++) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            if (paced) {
                next += 1000;
                while (NowMicroseconds() < next)
                    Sleep(0);
            }
            if (SendVirtualState(controller, 0, 0, (uint16_t)pressed) >= 1 && pressed)
                sent++;
        }
    }
    SendVirtualState(controller, 0, 0, 4);
    SendVirtualState(controller, 0, 0, 0);
    bool ended = recorder.WaitFor([&](const std::vector<RecordedEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].KeyUp() && events[i].vk == 'M')
                return true;
        return false;
    }, 30000);
    int downs = 0, ups = 0;
    for (const RecordedEvent& e : recorder.HookEvents(from)) {
        if (e.vk != 'L' || !e.Injected())
            continue;
        downs += e.KeyDown() ? 1 : 0;
        ups += e.KeyUp() ? 1 : 0;
    }
    char value[96];
    snprintf(value, sizeof value, "%d presses sent, %d key-downs seen, %d left down%s", sent, downs,
             downs > ups ? downs - ups : 0, ended ? "" : " (no end marker)");
    if (paced)
        AddFigure("(c) action queue at 1 report per ms", value, "none lost", ended && downs == presses && ups == downs);
    else
        AddFigure("(c) action queue at the pipe's full rate", value, "none left down", ended && ups == downs);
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
    unsigned pid = FindUnixPid("KestrinEngine.exe");

    if (Wanted("d"))
        MeasureIdleWakeUps(pid);
    if (Wanted("e"))
        MeasureReportsAndMemory(engine, engineWindow, controller, pid);
    if (Wanted("abc")) {
        Rig rig;
        if (!rig.Start(controller, pid)) {
            AddFigure("(a, b, c) the engine beside its floors", "set-up failed", "-", false);
        } else {
            if (Wanted("a"))
                MeasureLatencyFigure(recorder, rig);
            if (Wanted("b"))
                MeasureProcessCpu(recorder, rig);
            if (Wanted("c")) {
                Say("(c) action queue load ...\n");
                LoadActionQueue(recorder, controller, true, 1000);
                LoadActionQueue(recorder, controller, false, 1000);
            }
        }
        rig.Stop();
    }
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
