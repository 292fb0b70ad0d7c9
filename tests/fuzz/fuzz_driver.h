// The fuzz driver every reader's fuzz program shares: a seeded generator, the
// mutations, the loop over many inputs in one process, and the findings.
//
// Input number i of a run is made from the seed and i alone, so the same seed
// gives the same inputs, and a run that ended at a fault resumes at i + 1.
#ifndef KESTRIN_TESTS_FUZZ_DRIVER_H
#define KESTRIN_TESTS_FUZZ_DRIVER_H

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

typedef std::vector<uint8_t> Bytes;

// splitmix64: small, fast and the same on every machine.
struct Rng {
    uint64_t state;
    uint64_t Next();
    uint32_t Below(uint32_t n);     // 0 .. n-1; 0 when n is 0
};
Rng RngFor(uint64_t seed, uint64_t index);

// One valid input and the offsets of its fields (where mutations of 16- and
// 32-bit fields are most worth making).
struct Seed {
    Bytes               bytes;
    std::vector<size_t> fields;
};

// What one input did.
enum { INPUT_REJECTED = 0, INPUT_ACCEPTED = 1 };

struct Reader {
    const char* name;
    void (*setUp)();                          // once per run: folders, keys
    std::vector<Seed> (*seeds)();             // the valid inputs mutations start from
    // Feeds one input to the reader; INPUT_ACCEPTED or INPUT_REJECTED, and
    // every rule the result broke appended to `broken`.
    int (*feed)(const Bytes& input, std::string* broken);
};

// The mutated input number `index` of `seed` over the valid inputs.
Bytes MakeInput(const std::vector<Seed>& seeds, uint64_t seed, uint64_t index);

// Appends a broken rule (printf-style) to `broken`.
void Broke(std::string* broken, const char* format, ...);

// Whole files in the test's own prefix.
std::wstring ScratchFolder(const wchar_t* name);     // made if missing, no trailing "\"
bool WriteWholeFile(const std::wstring& path, const Bytes& bytes);
bool ReadWholeFile(const std::wstring& path, Bytes* bytes);   // false when it does not exist
// Rule "the file is byte for byte as it was".
void CheckFileKept(const std::wstring& path, const Bytes& expected, const char* what,
                   std::string* broken);

// A file beside the input that no reader may change.  Its size and time of
// last write are compared after every input, its bytes after every 64th (a
// write changes the time; reading the whole file each time would cost more
// than the reader under test).
struct BesideFile {
    std::wstring path;
    Bytes        bytes;
    FILETIME     written;
};
BesideFile MakeBesideFile(const std::wstring& path, const Bytes& bytes);
void CheckBesideFile(const BesideFile& file, uint64_t index, std::string* broken);
uint64_t CurrentInputIndex();

// The reader program's main: parses the command line, runs the readers.
int RunFuzzProgram(const std::vector<Reader>& readers, int argc, char** argv);

}  // namespace fuzz

#endif
