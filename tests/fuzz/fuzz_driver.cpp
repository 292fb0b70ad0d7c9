// The loop, the mutations and the findings of every fuzz program.
#include "fuzz_driver.h"

#include "../macros/macro_fixture.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fuzz {

// Each call adds an odd constant to the state, so the state takes all 2^64 values before it
// repeats; the shifts and multiplications only scramble what is returned. Overflow wraps and is
// intended.
uint64_t Rng::Next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Asking for 0 returns 0 without dividing and without using up a draw. The order and number of
// draws decide every later one, so an added or moved call gives other inputs for the same seed and
// index.
uint32_t Rng::Below(uint32_t n)
{
    return n ? (uint32_t)(Next() % n) : 0;
}

Rng RngFor(uint64_t seed, uint64_t index)
{
    // The products are formed before the XOR. Using index + 1 keeps the second product from being
    // 0 at index 0, so seed 0 with index 0 still starts from a nonzero state.
    Rng rng{ seed * 0xD1B54A32D192ED03ull ^ (index + 1) * 0x8CB92BA72F3D8DD7ull };
    rng.Next();
    return rng;
}

namespace {

// An offset to change: a field of the seed half of the time, else anywhere.
size_t PickOffset(Rng& rng, const Bytes& bytes, const std::vector<size_t>& fields)
{
    // The offsets describe the unchanged seed, and an earlier step may have shortened the bytes.
    // An offset now past the end falls through to a random one below. Callers that index with the
    // result must pass bytes that are not empty.
    if (!fields.empty() && rng.Below(2) == 0) {
        size_t at = fields[rng.Below((uint32_t)fields.size())];
        if (at < bytes.size())
            return at;
    }
    return rng.Below((uint32_t)bytes.size());
}

// `all` is the field's mask, 0xFFFF or 0xFFFFFFFF. For 0xFFFF the edge values are 0x7FFF and
// 0x8000, and the huge ones run from 0xFFC0 to 0xFFFF. A size wider than the field is cut when the
// caller stores its low bytes.
uint32_t PickValue(Rng& rng, size_t size, uint32_t all)
{
    switch (rng.Below(9)) {
    case 0:  return 0;
    case 1:  return 1;
    case 2:  return all;                      // -1
    case 3:  return (uint32_t)size;           // the input's size
    case 4:  return (uint32_t)size - 1;
    case 5:  return all >> 1;                 // largest positive
    case 6:  return (all >> 1) + 1;           // most negative
    case 7:  return all - rng.Below(64);      // huge
    default: return (uint32_t)rng.Next() & all;
    }
}

void Mutate(Rng& rng, Bytes& bytes, const std::vector<size_t>& fields,
            const std::vector<Seed>& seeds)
{
    static const uint8_t SpecialBytes[] = { 0x00, 0x7F, 0x80, 0xFF };
    uint32_t kind = rng.Below(9);
    // Kinds 0 to 5 change a byte that must exist, so an empty input is made longer instead.
    if (bytes.empty() && kind < 6)
        kind = 7;
    switch (kind) {
    case 0: {                                 // one bit
        size_t at = PickOffset(rng, bytes, fields);
        bytes[at] ^= (uint8_t)(1u << rng.Below(8));
        break;
    }
    case 1: {                                 // a byte set to 0, 0x7F, 0x80 or 0xFF
        size_t at = PickOffset(rng, bytes, fields);
        bytes[at] = SpecialBytes[rng.Below(4)];
        break;
    }
    case 2: {                                 // a 16-bit field
        size_t at = PickOffset(rng, bytes, fields);
        // A field that would run past the end is left alone. The step is then spent without a
        // change, so an input can come out equal to its seed.
        if (at + 2 > bytes.size())
            break;
        uint32_t v = PickValue(rng, bytes.size(), 0xFFFF);
        bytes[at] = (uint8_t)v;
        bytes[at + 1] = (uint8_t)(v >> 8);
        break;
    }
    case 3: case 4: {                         // a 32-bit field
        size_t at = PickOffset(rng, bytes, fields);
        if (at + 4 > bytes.size())
            break;
        uint32_t v = PickValue(rng, bytes.size(), 0xFFFFFFFFu);
        // Stored lowest byte first: 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = (uint8_t)(v >> (8 * i));
        break;
    }
    case 5: {                                 // any byte
        size_t at = PickOffset(rng, bytes, fields);
        bytes[at] = (uint8_t)rng.Next();
        break;
    }
    case 6: {                                 // cut short, often at a field
        size_t at = rng.Below(2) ? PickOffset(rng, bytes, fields) : rng.Below((uint32_t)bytes.size() + 1);
        bytes.resize(at + rng.Below(3) > bytes.size() ? bytes.size() : at + rng.Below(3));
        break;
    }
    case 7: {                                 // made longer
        uint32_t more = rng.Below(4) == 0 ? 1 + rng.Below(16384) : 1 + rng.Below(64);
        uint32_t fill = rng.Below(3);
        // The third fill repeats the input from its start. The size grows with i, so i % size is i
        // itself: "abc" made longer by 5 becomes "abcabcab". An empty input gets a first 0 and
        // then copies it.
        for (uint32_t i = 0; i < more; ++i)
            bytes.push_back(fill == 0 ? 0 : fill == 1 ? (uint8_t)rng.Next()
                                               : (bytes.empty() ? 0 : bytes[i % bytes.size()]));
        break;
    }
    default: {                                // two inputs spliced
        const Bytes& other = seeds[rng.Below((uint32_t)seeds.size())].bytes;
        size_t cut = rng.Below((uint32_t)bytes.size() + 1);
        // Half of the time the tail starts at the offset where the head was cut, which keeps its
        // fields where they were. Otherwise it starts anywhere and the fields shift. The cut can
        // lie beyond a shorter second input, hence the clamp, which leaves an empty tail.
        size_t from = rng.Below(2) ? cut : rng.Below((uint32_t)other.size() + 1);
        if (from > other.size())
            from = other.size();
        bytes.resize(cut);
        bytes.insert(bytes.end(), other.begin() + from, other.end());
        break;
    }
    }
}

// ---- the state a fault or a hang writes out ----
struct Current {
    const char*   reader = "";
    uint64_t      seed = 0;
    uint64_t      index = 0;
    const Bytes*  input = nullptr;
    std::wstring  out;
    volatile LONG busy = 0;
    volatile DWORD started = 0;
    DWORD         hangMs = 60000;
};
// Filled by the loop and read by the fault filter and the watchdog thread. `input` is borrowed: it
// points at a seed or at the loop's local input, so it must be set anew for each input before
// `busy` is raised.
Current Now;

std::wstring Widen(const char* text)
{
    std::wstring w;
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (; *text; ++text)
        w += (wchar_t)(unsigned char)*text;
    return w;
}

// Reader, seed and index in the name are what it takes to make the input again, as in
// "\prefs-s19-i42-rule.bin". The leading backslash joins it to the output folder.
std::wstring FindingPath(const char* kind, const wchar_t* ext)
{
    wchar_t name[160];
    _snwprintf(name, 160, L"\\%ls-s%llu-i%llu-%ls%ls", Widen(Now.reader).c_str(),
               (unsigned long long)Now.seed, (unsigned long long)Now.index,
               Widen(kind).c_str(), ext);
    // _snwprintf writes no terminator when the text fills the buffer.
    name[159] = 0;
    return Now.out + name;
}

void WriteFinding(const char* kind, const std::string& note)
{
    // Without --out, or before the first input is set, nothing is written and the finding is only
    // printed.
    if (Now.out.empty() || !Now.input)
        return;
    CreateDirectoryW(Now.out.c_str(), nullptr);
    WriteWholeFile(FindingPath(kind, L".bin"), *Now.input);
    if (!note.empty())
        WriteWholeFile(FindingPath(kind, L".txt"), Bytes(note.begin(), note.end()));
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* info)
{
    DWORD code = info->ExceptionRecord->ExceptionCode;
    char note[128];
    _snprintf(note, sizeof note, "exception 0x%08lX at %p", code,
              info->ExceptionRecord->ExceptionAddress);
    note[sizeof note - 1] = 0;
    WriteFinding("fault", note);
    printf("fuzz %s: FAULT AT %llu: %s\n", Now.reader, (unsigned long long)Now.index, note);
    // TerminateProcess does not flush the C library's buffers, so without this the line could be
    // lost when the output goes to a file or a pipe. The exception code becomes the exit code.
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The loop's thread is held still while a hang is judged and written, so that
// the input written and the index named are the one that took too long (a
// loaded machine can stall a process for seconds, after which it goes on).
HANDLE LoopThread;

DWORD WINAPI Watchdog(LPVOID)
{
    for (;;) {
        Sleep(250);
        // The unsigned difference stays right when the tick count wraps to 0. With a poll every
        // 250 ms, a hang is seen somewhat after the limit, not exactly at it.
        if (!Now.busy || GetTickCount() - Now.started <= Now.hangMs)
            continue;
        SuspendThread(LoopThread);
        // Asked again with the loop held: the input may have finished between the first test and
        // the suspension, and then the thread is simply let go on.
        if (Now.busy && GetTickCount() - Now.started > Now.hangMs) {
            WriteFinding("hang", "no result within the time limit");
            printf("fuzz %s: HANG AT %llu\n", Now.reader, (unsigned long long)Now.index);
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        ResumeThread(LoopThread);
    }
}

const char* Argument(int argc, char** argv, const char* name, const char* fallback)
{
    // The first match wins. A name that stands last, with no value after it, is not looked at and
    // gives the fallback.
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

}  // namespace

// Needs at least one seed, since an index is drawn even for an empty list. One to four mutations
// are applied in turn, each to the result of the one before. Adding or reordering seeds changes
// what an index stands for.
Bytes MakeInput(const std::vector<Seed>& seeds, uint64_t seed, uint64_t index)
{
    Rng rng = RngFor(seed, index);
    const Seed& base = seeds[rng.Below((uint32_t)seeds.size())];
    Bytes bytes = base.bytes;
    uint32_t steps = 1 + rng.Below(4);
    for (uint32_t i = 0; i < steps; ++i)
        Mutate(rng, bytes, base.fields, seeds);
    return bytes;
}

void Broke(std::string* broken, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    _vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // _vsnprintf leaves out the terminator when the text is too long; a rule is then cut at 511
    // characters.
    line[sizeof line - 1] = 0;
    if (!broken->empty())
        *broken += "\n";
    *broken += line;
}

std::wstring ScratchFolder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the name follows directly. Both folders
    // usually exist from an earlier run, and that failure is ignored.
    std::wstring folder = std::wstring(temp) + L"kestrin-fuzz";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\";
    folder += name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

bool WriteWholeFile(const std::wstring& path, const Bytes& bytes)
{
    return macrofixture::WriteBytes(path, bytes);
}

bool ReadWholeFile(const std::wstring& path, Bytes* bytes)
{
    *bytes = macrofixture::ReadBytes(path);
    // The answer is about existence, so an empty file that exists still gives true.
    return macrofixture::FileExists(path);
}

void CheckFileKept(const std::wstring& path, const Bytes& expected, const char* what,
                   std::string* broken)
{
    Bytes now;
    if (!ReadWholeFile(path, &now))
        Broke(broken, "%s is gone", what);
    else if (now != expected)
        Broke(broken, "%s changed (%u bytes before, %u after)", what,
              (unsigned)expected.size(), (unsigned)now.size());
}

BesideFile MakeBesideFile(const std::wstring& path, const Bytes& bytes)
{
    BesideFile file{ path, bytes, {} };
    WriteWholeFile(path, bytes);
    // The time is read back from the file system after the write, because that stored value is
    // what later checks compare with.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    file.written = data.ftLastWriteTime;
    return file;
}

void CheckBesideFile(const BesideFile& file, uint64_t index, std::string* broken)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(file.path.c_str(), GetFileExInfoStandard, &data))
        Broke(broken, "a file beside the input is gone");
    else if (data.nFileSizeLow != file.bytes.size() || data.nFileSizeHigh
             || CompareFileTime(&data.ftLastWriteTime, &file.written) != 0)
        Broke(broken, "a file beside the input was written");
    else if (index % 64 == 0)
        CheckFileKept(file.path, file.bytes, "a file beside the input", broken);
}

uint64_t CurrentInputIndex()
{
    return Now.index;
}

// fuzz_*.exe --reader NAME [--seed N] [--first I] [--count C] [--seconds S]
//            [--out FOLDER] [--hang-ms MS]
// Feeds inputs first .. first+count-1 (or until S seconds have passed) to the
// reader; every input that broke a rule, faulted or hung is written to FOLDER.
int RunFuzzProgram(const std::vector<Reader>& readers, int argc, char** argv)
{
    const char* name = Argument(argc, argv, "--reader", "");
    const Reader* reader = nullptr;
    for (const Reader& r : readers)
        if (strcmp(r.name, name) == 0)
            reader = &r;
    if (!reader) {
        printf("readers:");
        for (const Reader& r : readers)
            printf(" %s", r.name);
        printf("\n");
        return 2;
    }
    uint64_t seed = _strtoui64(Argument(argc, argv, "--seed", "19"), nullptr, 0);
    uint64_t first = _strtoui64(Argument(argc, argv, "--first", "0"), nullptr, 0);
    // With a count of 0 the time limit alone ends the run. With neither, only the valid inputs are
    // fed. Base 0 lets these numbers also be given in hexadecimal, as 0x13 for 19.
    uint64_t count = _strtoui64(Argument(argc, argv, "--count", "0"), nullptr, 0);
    double seconds = atof(Argument(argc, argv, "--seconds", "0"));
    Now.out = Widen(Argument(argc, argv, "--out", ""));
    Now.hangMs = (DWORD)atoi(Argument(argc, argv, "--hang-ms", "60000"));
    Now.reader = reader->name;
    Now.seed = seed;

    // No error box may wait for a click in an unattended run; the filter set next reports the
    // fault instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnFault);
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The watchdog
    // needs a real handle to this thread, and needs it before it starts.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &LoopThread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));

    reader->setUp();
    std::vector<Seed> seeds = reader->seeds();

    // The valid inputs must break no rule before mutations of them mean much.
    uint64_t broken = 0, accepted = 0, rejected = 0, written = 0;
    // `busy` stays 0 here, so the time limit covers the mutated inputs only.
    for (size_t s = 0; s < seeds.size(); ++s) {
        std::string why;
        Now.input = &seeds[s].bytes;
        reader->feed(seeds[s].bytes, &why);
        if (!why.empty()) {
            printf("fuzz %s: valid input %u broke a rule: %s\n", reader->name, (unsigned)s, why.c_str());
            return 1;
        }
    }

    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    uint64_t index = first;
    for (; count == 0 || index < first + count; ++index) {
        if (seconds > 0 && (index - first) % 64 == 0) {
            QueryPerformanceCounter(&now);
            if ((double)(now.QuadPart - start.QuadPart) / frequency.QuadPart >= seconds)
                break;
        }
        if (count == 0 && seconds <= 0)
            break;
        if (index > first && (index - first) % 100000 == 0) {
            printf("fuzz %s: %llu inputs fed\n", reader->name, (unsigned long long)(index - first));
            fflush(stdout);
        }
        Bytes input = MakeInput(seeds, seed, index);
        std::string why;
        Now.index = index;
        Now.input = &input;
        // The start time is set before `busy`; the other way round the watchdog could measure this
        // input from the start of the last one.
        Now.started = GetTickCount();
        Now.busy = 1;
        int result = reader->feed(input, &why);
        Now.busy = 0;
        (result == INPUT_ACCEPTED ? accepted : rejected)++;
        if (!why.empty()) {
            ++broken;
            // Each broken input is counted, but only the first 50 are written and the first 5
            // printed, so one common fault does not flood the folder.
            if (written++ < 50)
                WriteFinding("rule", why);
            if (broken <= 5)
                printf("fuzz %s: input %llu broke a rule: %s\n", reader->name,
                       (unsigned long long)index, why.c_str());
        }
    }
    QueryPerformanceCounter(&now);
    // `index` is one past the last input fed, hence the minus 1. A run from 10 that fed nothing
    // prints "10 to 9 (0)".
    printf("fuzz %s: seed %llu, inputs %llu to %llu (%llu), accepted %llu, rejected %llu, "
           "broke a rule %llu, %.1f s\n",
           reader->name, (unsigned long long)seed, (unsigned long long)first,
           (unsigned long long)(index ? index - 1 : 0), (unsigned long long)(index - first),
           (unsigned long long)accepted, (unsigned long long)rejected, (unsigned long long)broken,
           (double)(now.QuadPart - start.QuadPart) / frequency.QuadPart);
    fflush(stdout);
    return broken ? 1 : 0;
}

}  // namespace fuzz
