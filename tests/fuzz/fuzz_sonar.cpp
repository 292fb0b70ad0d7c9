// The fuzz program of the plug-in's readers: the surface's state stream, read
// from memory as the host hands it over, and "Saved Configuration.conf",
// read from the file in the test's own prefix.  The plug-in's own objects
// come from the guard-page heap here, as they come from the process heap in
// the DLL.
#include <windows.h>
#include <ole2.h>
#include <new>
#include <string.h>

#include "config.h"
#include "framework.h"
#include "host_interfaces.h"

#include "fuzz_driver.h"
#include "heap.h"

void* operator new(size_t size)   { return AllocZeroed(size); }
void* operator new[](size_t size) { return AllocZeroed(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept   { return AllocZeroed(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocZeroed(size); }
void operator delete(void* block) noexcept           { ReleaseBlock(block); }
void operator delete[](void* block) noexcept         { ReleaseBlock(block); }
void operator delete(void* block, size_t) noexcept   { ReleaseBlock(block); }
void operator delete[](void* block, size_t) noexcept { ReleaseBlock(block); }

namespace fuzz {
namespace {

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t Get32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (uint32_t)(at + i < b.size() ? b[at + i] : 0) << (8 * i);
    return v;
}

// ---- the state stream ----
// The surface's class id, version 1, the length of what follows it, the
// count of (id, value) pairs and the pairs.
Bytes StateStream(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, const Bytes& after)
{
    Bytes b((const uint8_t*)&CLSID_ControlSurface, (const uint8_t*)&CLSID_ControlSurface + 16);
    Put32(b, 1);
    Put32(b, (uint32_t)(8 + 8 * pairs.size()));
    Put32(b, (uint32_t)pairs.size());
    for (const auto& p : pairs) {
        Put32(b, p.first);
        Put32(b, p.second);
    }
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

std::vector<Seed> StateSeeds()
{
    std::vector<Seed> seeds;
    for (const Bytes& b : { StateStream({}, {}), StateStream({ { 1, 2 }, { 7, 0xFFFFFFFF } }, {}),
                            StateStream({ { 3, 4 } }, Bytes(12, 0xEE)) })
        seeds.push_back(Seed{ b, { 0, 12, 16, 20, 24, 28, 32 } });
    return seeds;
}

void NoSetUp() {}

// What the format gives: S_OK when class, version, length and count read,
// every pair the count names is there, and the length is the bytes from the
// length field to the end of the pairs.
bool StateLoads(const Bytes& input)
{
    if (input.size() < 28 || memcmp(input.data(), &CLSID_ControlSurface, 16) != 0 || Get32(input, 16) != 1)
        return false;
    int32_t count = (int32_t)Get32(input, 24);
    uint64_t pairs = count > 0 ? (uint64_t)count : 0;
    if (input.size() < 28 + 8 * pairs)
        return false;
    return Get32(input, 20) == (uint32_t)(8 + 8 * pairs);
}

int FeedState(const Bytes& input, std::string* broken)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, input.size() ? input.size() : 1);
    if (!input.empty())
        memcpy(GlobalLock(memory), input.data(), input.size()), GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        Broke(broken, "the test cannot make a stream");
        return INPUT_REJECTED;
    }
    ULARGE_INTEGER size;
    size.QuadPart = input.size();
    stream->SetSize(size);
    CStateMgr* states = new CStateMgr(nullptr);
    HRESULT result = states->Load(stream, &CLSID_ControlSurface);
    bool expected = StateLoads(input);
    if (result != S_OK && result != E_UNEXPECTED)
        Broke(broken, "Load gave 0x%08lX", (unsigned long)result);
    else if ((result == S_OK) != expected)
        Broke(broken, "Load gave 0x%08lX for a stream the format %s", (unsigned long)result,
              expected ? "loads" : "refuses");
    if (states->IsDirty())
        Broke(broken, "a load made the states dirty");
    delete states;
    stream->Release();
    return result == S_OK ? INPUT_ACCEPTED : INPUT_REJECTED;
}

// ---- the saved configuration ----
std::wstring ConfigPath;

std::vector<Seed> ConfigSeeds()
{
    std::vector<Seed> seeds;
    for (uint16_t type : { 3, 2, 1 }) {
        ResetConfigurationHeader();
        SetModel(type, type == 2 ? 2 : 1);
        SavedConfiguration image;
        CopyConfiguration(&image);
        Bytes b((const uint8_t*)&image, (const uint8_t*)&image + sizeof image);
        Seed s{ b, { 0, 4, 6, 8, 172 } };
        for (size_t r = 60; r < BUTTON_RECORD_COUNT; r += 7)
            for (size_t f : { 0, 98, 112 })
                s.fields.push_back(176 + 120 * r + f);
        seeds.push_back(s);
    }
    return seeds;
}

void ConfigSetUp()
{
    char path[MAX_PATH];
    GetConfigurationPath(path, sizeof path);
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    ConfigPath = wide;
}

int FeedConfig(const Bytes& input, std::string* broken)
{
    SavedConfiguration before;
    CopyConfiguration(&before);
    WriteWholeFile(ConfigPath, input);
    int result = LoadConfiguration();
    SavedConfiguration after;
    CopyConfiguration(&after);
    int expected = input.size() == sizeof(SavedConfiguration) ? CONFIG_OK : CONFIG_WRONG_SIZE;
    if (result != expected)
        Broke(broken, "LoadConfiguration gave %d for a file the format gives %d", result, expected);
    if (result == CONFIG_OK && memcmp(&after, input.data(), sizeof after) != 0)
        Broke(broken, "the image is not the file");
    if (result != CONFIG_OK && memcmp(&after, &before, sizeof after) != 0)
        Broke(broken, "a refused file changed the image");
    CheckFileKept(ConfigPath, input, "the configuration file", broken);
    return result == CONFIG_OK ? INPUT_ACCEPTED : INPUT_REJECTED;
}

}  // namespace
}  // namespace fuzz

int main(int argc, char** argv)
{
    using namespace fuzz;
    std::vector<Reader> readers = {
        { "sonarstate", NoSetUp, StateSeeds, FeedState },
        { "sonarconfig", ConfigSetUp, ConfigSeeds, FeedConfig },
    };
    return RunFuzzProgram(readers, argc, argv);
}
