// The host substitute: the surface's creation and calls, the host object and
// its call log, and a stream that fails on request.
#include "host_substitute.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

#include "ktestsupport.h"

namespace ksonar {

// Plays the host side of a COM control surface inside the test process, so that tests can drive
// the real plug-in and see what it does in return. Calls toward the surface go by raw vtable slot.
// Calls back arrive at hand-built vtables, whose functions find their HostSubstitute through the
// object they were called on. One mutex guards the log, query and release lists, transport states
// and times, while reference counts are interlocked. CreateSurface has to succeed before the slot
// wrappers are used, because they read the vtable through the surface pointer. The stream at the
// end stands apart from all this.
const IID HostInterfaceIids[HOST_INTERFACE_COUNT] = {
    {0x55507DE1, 0xC037, 0x4682, {0xA4, 0xEC, 0x65, 0xB1, 0xD2, 0xE8, 0x6B, 0x53}},  // HostCommands
    {0xC579794F, 0xA55E, 0x4C56, {0x8A, 0x2F, 0xFE, 0x4A, 0xE8, 0x39, 0xEA, 0x98}},  // HostAuxInterfaceA
    {0xED0C14F0, 0x40F3, 0x4459, {0x81, 0x3C, 0xCB, 0x5B, 0x5A, 0x5E, 0x49, 0x58}},  // HostAuxInterfaceB
    {0xB1B5DBD1, 0x6E24, 0x4522, {0xBE, 0xB3, 0xAE, 0x01, 0x6D, 0x1D, 0x31, 0xDF}},  // HostTransport
    {0x85F8BB17, 0x75F8, 0x497F, {0x83, 0x19, 0xEF, 0x33, 0xA6, 0x32, 0xC3, 0x80}},  // HostKeyboard
    {0xE141CA65, 0x0D23, 0x4251, {0x91, 0xE1, 0x46, 0xD2, 0xE1, 0x33, 0x22, 0xE1}},  // HostStatusRequest
};
const CLSID SurfaceClsid = {0x61DCE115, 0x3022, 0x49DF, {0xB1, 0x82, 0x5E, 0x83, 0xF6, 0xDF, 0xD0, 0x9D}};
const CLSID SurfacePageClsid = {0xCF7C2893, 0x42FA, 0x4CE3, {0x9A, 0x72, 0x06, 0x9D, 0x1D, 0x75, 0xE6, 0x5F}};
const IID ControlSurfaceIid = {0x933A0E58, 0xA8FC, 0x491E, {0x9F, 0x4A, 0xDC, 0x85, 0xB7, 0xCC, 0x1B, 0xE5}};
const IID FooIid = {0x1F588379, 0x5094, 0x48E4, {0x8D, 0x76, 0x2E, 0xDE, 0x2F, 0xC0, 0x8E, 0x9F}};
const GUID SurfaceLibid = {0x345C7AC6, 0x044E, 0x4700, {0xB5, 0x37, 0x79, 0xB8, 0x9F, 0x72, 0x9F, 0x1E}};

// The names follow the order of HostInterface. An index outside it, such as the -1 of the host
// object itself, gives "IUnknown", so log and failure texts can be built for that too.
const char* HostInterfaceName(int which)
{
    static const char* const names[] = {"HostCommands", "HostAuxInterfaceA", "HostAuxInterfaceB",
                                        "HostTransport", "HostKeyboard", "HostStatusRequest"};
    return which >= 0 && which < HOST_INTERFACE_COUNT ? names[which] : "IUnknown";
}

std::string HostCall::Describe() const
{
    // For example, interface 3, slot 3 and arguments {1, 0} give "HostTransport slot 3(1, 0)".
    std::string text = std::string(HostInterfaceName(interfaceId)) + " slot " + std::to_string(slot) + "(";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i ? ", " : "") + std::to_string(args[i]);
    return text + ")" + (forbidden ? " FORBIDDEN" : "");
}

std::string ConfigurationFilePath()
{
    char folder[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::string(folder) + "\\Velmora Design\\Kestrin Sonar Plugin\\Saved Configuration.conf";
}

std::vector<uint8_t> ReadConfigurationFile()
{
    std::vector<uint8_t> bytes;
    // Sharing for writing lets the open succeed while another handle still has the file open for
    // writing. Without it that case would return no bytes and look like a missing file.
    HANDLE file = CreateFileA(ConfigurationFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, nullptr);
    // Trims the buffer to what was really read, so a short read leaves no zero bytes at the end.
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

bool WriteConfigurationFile(const std::vector<uint8_t>& bytes)
{
    std::string path = ConfigurationFilePath();
    // The path is cut at its last backslash for the inner folder and once more for the outer one.
    // CreateDirectoryA makes a single level, so the outer folder must come first. Their results
    // are ignored because an existing folder also reports failure; the file's own creation
    // decides.
    std::string folder = path.substr(0, path.rfind('\\'));
    CreateDirectoryA(folder.substr(0, folder.rfind('\\')).c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    // A partial write counts as failure as well.
    return ok && written == bytes.size();
}

std::string PluginPath()
{
    return ktest::BinFolder() + "\\KestrinSonar.dll";
}

size_t ThreadCount()
{
    // A thread snapshot covers the whole system whatever process id is passed, so the loop has to
    // pick out this process's threads by their owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    size_t count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

int RunRegsvr32(bool unregister)
{
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    ktest::ChildProcess regsvr;
    // The quotes keep a plug-in path with spaces together as one argument.
    std::string arguments = std::string(unregister ? "/u " : "") + "/s \"" + PluginPath() + "\"";
    if (!regsvr.Start(std::string(system) + "\\regsvr32.exe", arguments))
        return -1;
    DWORD code = 0;
    // A regsvr32 that has not ended within 30 seconds gives -1, the same as one that could not be
    // started.
    if (!regsvr.WaitForExit(30000, &code))
        return -1;
    return (int)code;
}

// ---- the host object's vtables, in the host contract's method order ----

namespace {

typedef HostSubstitute::InterfaceObject Object;

// A COM caller passes the interface pointer as the first argument. Here that is the address of an
// InterfaceObject, so self leads to the host and the interface index. The query ignores the index,
// so each interface gives the same answers and the same IUnknown, as COM identity requires.
HRESULT STDMETHODCALLTYPE HostQueryInterface(Object* self, REFIID iid, void** object)
{
    return self->host->HostQuery(iid, object);
}
// References are counted per interface, so a leak or a surplus release can be traced to the
// interface it happened on.
ULONG STDMETHODCALLTYPE HostAddRef(Object* self)  { return self->host->HostAddRef(self->which); }
ULONG STDMETHODCALLTYPE HostRelease(Object* self) { return self->host->HostRelease(self->which); }

// A slot the plug-in never calls: logged as forbidden, and the test fails.
template <int Slot>
HRESULT STDMETHODCALLTYPE Forbidden(Object* self)
{
    // A vtable entry does not tell its function which slot it sits in, so the number comes from
    // the template argument. It has to equal the entry's position in the array.
    self->host->Log(self->which, Slot, {}, nullptr, true);
    return E_NOTIMPL;
}
// Kept apart from the template so that the caller's cookie gets into the log.
HRESULT STDMETHODCALLTYPE ForbiddenRequestStatus(Object* self, int cookie)
{
    self->host->Log(self->which, 5, {cookie}, nullptr, true);
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SetTransportState(Object* self, int state, int value)
{
    // Logged before it is stored: an observer that reads TransportState during this call still
    // gets the old value.
    self->host->Log(self->which, SLOT_SET_TRANSPORT_STATE, {state, value}, nullptr, false);
    self->host->SetTransportState(state, value);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetTransportState(Object* self, int state, int* value)
{
    // The logged value is what the caller's variable held on entry, not the answer. If it held 7
    // and the stored state is 1, the log shows 7 and the caller receives 1. A null pointer is
    // logged as -1.
    self->host->Log(self->which, SLOT_GET_TRANSPORT_STATE, {state, value ? *value : -1}, nullptr, false);
    if (value)
        *value = self->host->TransportState(state);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SetTime(Object* self, int which, TimeRecord* time)
{
    // Widening the format to long long keeps a format of 0xFFFFFFFF (4294967295) distinct from the
    // -1 that marks a null record.
    self->host->Log(self->which, SLOT_SET_TIME, {which, time ? (long long)time->format : -1}, time, false);
    self->host->StoreTime(which, time);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetTime(Object* self, int which, TimeRecord* time)
{
    // Filled before logging, the reverse of SetTime, because the log has to hold the record as
    // returned.
    self->host->FillTime(which, time);
    self->host->Log(self->which, SLOT_GET_TIME, {which, time ? (long long)time->format : -1}, time, false);
    return S_OK;
}
// Like the three key functions below, this records the request and reports success; no host state
// changes.
HRESULT STDMETHODCALLTYPE RunCommand(Object* self, int id)
{
    self->host->Log(self->which, SLOT_RUN_COMMAND, {id}, nullptr, false);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SendKey(Object* self, int vk, int action)
{
    self->host->Log(self->which, SLOT_SEND_KEY, {vk, action}, nullptr, false);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SendKeyValue(Object* self, int value)
{
    self->host->Log(self->which, SLOT_SEND_KEY_VALUE, {value}, nullptr, false);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SendKeyAmount(Object* self, int amount)
{
    self->host->Log(self->which, SLOT_SEND_KEY_AMOUNT, {amount}, nullptr, false);
    return S_OK;
}

// The three entries each vtable begins with, so the next one is slot 3. An entry's position is the
// slot a caller reaches: RunCommand is sixth in CommandsVtable, hence slot 5. The arrays must stay
// in step with the SLOT_ constants, which are what the log records.
#define HOST_UNKNOWN (const void*)HostQueryInterface, (const void*)HostAddRef, (const void*)HostRelease

const void* const UnknownVtable[] = {HOST_UNKNOWN};
const void* const TransportVtable[] = {HOST_UNKNOWN, (const void*)SetTransportState,
    (const void*)GetTransportState, (const void*)SetTime, (const void*)GetTime};
const void* const CommandsVtable[] = {HOST_UNKNOWN, (const void*)Forbidden<3>, (const void*)Forbidden<4>,
    (const void*)RunCommand};
const void* const KeyboardVtable[] = {HOST_UNKNOWN, (const void*)SendKey, (const void*)SendKeyValue,
    (const void*)SendKeyAmount};
const void* const StatusRequestVtable[] = {HOST_UNKNOWN, (const void*)Forbidden<3>, (const void*)Forbidden<4>,
    (const void*)ForbiddenRequestStatus, (const void*)Forbidden<6>, (const void*)Forbidden<7>};
// Nothing of the two auxiliary interfaces is called: every slot is forbidden.
const void* const AuxVtable[] = {HOST_UNKNOWN, (const void*)Forbidden<3>, (const void*)Forbidden<4>,
    (const void*)Forbidden<5>, (const void*)Forbidden<6>, (const void*)Forbidden<7>, (const void*)Forbidden<8>,
    (const void*)Forbidden<9>, (const void*)Forbidden<10>};

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// Slot n of the surface's vtable.
template <class F>
F Slot(IUnknown* surface, int slot)
{
    // A COM object starts with the address of its vtable. F must name the surface as its first
    // parameter, since the slot is called as a plain function.
    return (F)(*(void***)surface)[slot];
}

}  // namespace

HostSubstitute::HostSubstitute()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KestrinHostSubstitute";
    windowClass.hbrBackground = (HBRUSH)(COLOR_APPWORKSPACE + 1);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The class is not unregistered, so this fails for a second HostSubstitute in the same
    // process. That does no harm: the window is created by class name and finds the earlier
    // registration.
    RegisterClassA(&windowClass);
    window_ = CreateWindowA("KestrinHostSubstitute", "SONAR host substitute", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            40, 40, 640, 760, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    unknownObject_ = {UnknownVtable, this, -1};
    // Listed in HostInterface order, because the index picks the vtable and is also stored as the
    // object's identity. The two auxiliary interfaces share a vtable and are told apart by that
    // index alone.
    const void* const* vtables[HOST_INTERFACE_COUNT] = {CommandsVtable, AuxVtable, AuxVtable, TransportVtable,
                                                        KeyboardVtable, StatusRequestVtable};
    for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
        objects_[i] = {vtables[i], this, i};
    // answers_ has no initial value of its own, so it must be set before the first query.
    AnswerAll();
}

HostSubstitute::~HostSubstitute()
{
    // The surface goes first: Connect may have given it the window destroyed next, and forbidden
    // calls it makes while being released still enter the count below.
    ReleaseSurface();
    if (window_)
        DestroyWindow(window_);
    EXPECT_EQ(0u, ForbiddenCalls()) << "the plug-in called a slot it must never call";
}

bool HostSubstitute::FindSurface(const char* description, CLSID* clsid)
{
    HKEY root;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CakewalkControlSurfaces", 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    bool found = false;
    char name[128];
    for (DWORD i = 0; !found; ++i) {
        // RegEnumKeyExA replaces the length with that of the name it found, so the full buffer
        // size must be set again for each key.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        char text[256] = "";
        HKEY key;
        if (RegOpenKeyExA(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, bytes = sizeof text;
        if (RegQueryValueExA(key, "Description", nullptr, &type, (BYTE*)text, &bytes) == ERROR_SUCCESS
            && type == REG_SZ && strcmp(text, description) == 0) {
            WCHAR wide[128];
            MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 128);
            // The subkey's name is the CLSID in text form. If it does not parse, found stays false
            // and the search goes on to the next key.
            found = SUCCEEDED(CLSIDFromString(wide, clsid));
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return found;
}

HRESULT HostSubstitute::CreateSurface()
{
    // The earlier surface is let go before the new one is made, so its pointer is not overwritten
    // while a reference is held.
    ReleaseSurface();
    CLSID clsid;
    if (!FindSurface("Velmora Kestrin Devices", &clsid))
        return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ControlSurfaceIid, (void**)&surface_);
}

void HostSubstitute::ReleaseSurface()
{
    if (surface_) {
        surface_->Release();
        surface_ = nullptr;
    }
}

HRESULT HostSubstitute::Query(REFIID iid, void** object)
{
    return surface_ ? surface_->QueryInterface(iid, object) : E_UNEXPECTED;
}

HRESULT HostSubstitute::GetStatusText(char* text, DWORD* length)
{
    // The cast is the sole description of the method's signature here. The compiler cannot check
    // it against the plug-in, so the types and their order must match the slot exactly; the same
    // holds for the wrappers below.
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, char*, DWORD*)>(surface_, 7)(surface_, text, length);
}
HRESULT HostSubstitute::MidiInShortMsg(DWORD message)
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD)>(surface_, 8)(surface_, message);
}
HRESULT HostSubstitute::MidiInLongMsg(DWORD length, BYTE* data)
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD, BYTE*)>(surface_, 9)(surface_, length, data);
}
HRESULT HostSubstitute::Connect()
{
    return ConnectWith(HostObject(), window_);
}
HRESULT HostSubstitute::ConnectWith(IUnknown* host, HWND window)
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, IUnknown*, HWND)>(surface_, 10)(surface_, host, window);
}
HRESULT HostSubstitute::Disconnect()
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*)>(surface_, 11)(surface_);
}
HRESULT HostSubstitute::RefreshSurface(DWORD refresh, DWORD cookie)
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD, DWORD)>(surface_, 12)(surface_, refresh, cookie);
}
HRESULT HostSubstitute::GetNoEchoMask(WORD* mask, BOOL* noEchoSysx)
{
    return Slot<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, WORD*, BOOL*)>(surface_, 13)(surface_, mask, noEchoSysx);
}

void HostSubstitute::AnswerAll()
{
    for (bool& answer : answers_)
        answer = true;
}

void HostSubstitute::AnswerFirst(int count)
{
    // AnswerFirst(3) answers HostCommands and both auxiliary interfaces and refuses the other
    // three, which lets a test stop Connect at a chosen query. Zero refuses all six; IUnknown is
    // answered regardless.
    for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
        answers_[i] = i < count;
}

void HostSubstitute::AnswerAllBut(int which)
{
    for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
        answers_[i] = i != which;
}

IUnknown* HostSubstitute::HostObject()
{
    // The cast works because the vtable pointer is the first field of InterfaceObject. No
    // reference is added for the caller.
    return (IUnknown*)&unknownObject_;
}

// The result is cleared before any decision, so each refusal leaves a null pointer. A known
// interface that is switched off returns the configurable refusal code, while an unknown IID gets
// E_NOINTERFACE whatever that code is.
HRESULT HostSubstitute::HostQuery(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            queries_.push_back("IUnknown");
        }
        HostAddRef(-1);
        *object = &unknownObject_;
        return S_OK;
    }
    for (int i = 0; i < HOST_INTERFACE_COUNT; ++i) {
        if (!IsEqualIID(iid, HostInterfaceIids[i]))
            continue;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Recorded before the answer is decided, so Queries lists refused requests too.
            queries_.push_back(HostInterfaceName(i));
        }
        if (!answers_[i])
            return refusal_;
        HostAddRef(i);
        *object = &objects_[i];
        return S_OK;
    }
    std::lock_guard<std::mutex> hold(lock_);
    queries_.push_back("other");
    return E_NOINTERFACE;
}

ULONG HostSubstitute::HostAddRef(int which)
{
    // Counts start at zero and the objects are members of the substitute, so reaching zero frees
    // nothing. It means the plug-in holds no reference.
    return (ULONG)InterlockedIncrement(which < 0 ? &unknownRefs_ : &refs_[which]);
}

ULONG HostSubstitute::HostRelease(int which)
{
    LONG refs = InterlockedDecrement(which < 0 ? &unknownRefs_ : &refs_[which]);
    if (keepLog_) {
        std::lock_guard<std::mutex> hold(lock_);
        releases_.push_back(which);
    }
    // One release too many takes the count to -1 and fails the test at that moment, rather than
    // when the totals are compared later.
    if (refs < 0)
        ADD_FAILURE() << HostInterfaceName(which) << " released more often than referenced";
    return (ULONG)refs;
}

LONG HostSubstitute::References(int which) const
{
    // Exchanging 0 for 0 changes nothing and returns the current value, which makes this an atomic
    // read. The const_cast is needed because the function takes a pointer to non-const.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&refs_[which]), 0, 0);
}

LONG HostSubstitute::HostObjectReferences() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&unknownRefs_), 0, 0);
}

LONG HostSubstitute::TotalReferences() const
{
    // The counters are read one after another, so the sum is exact only while no other thread is
    // changing them.
    LONG total = HostObjectReferences();
    for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
        total += References(i);
    return total;
}

void HostSubstitute::Log(int which, int slot, std::vector<long long> args, const TimeRecord* time, bool forbidden)
{
    HostCall call;
    call.interfaceId = which;
    call.slot = slot;
    call.args = std::move(args);
    call.time = {};
    // The record is copied, so later changes to the caller's own record do not alter the log.
    if (time)
        call.time = *time;
    call.thread = GetCurrentThreadId();
    call.tick = GetTickCount();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    call.counter = counter.QuadPart;
    call.forbidden = forbidden;
    if (forbidden)
        ADD_FAILURE() << "the plug-in called " << call.Describe();
    // Called before the lock is taken, so an observer may use Calls or TransportState. The mutex
    // is not recursive and would block if it were already held here.
    if (observer_)
        observer_(call);
    // Forbidden calls are kept even with the log off, because ForbiddenCalls, which the destructor
    // checks, counts them from the log.
    if (!keepLog_ && !forbidden)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
}

void HostSubstitute::SetTransportState(int state, int value)
{
    std::lock_guard<std::mutex> hold(lock_);
    transport_[state] = value;
}

int HostSubstitute::TransportState(int state) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto found = transport_.find(state);
    // A state that was never set reads as 0.
    return found == transport_.end() ? 0 : found->second;
}

void HostSubstitute::SetTime(int which, const TimeRecord& time)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Each format has its own entry and nothing is converted. A time set in format 1 is not found
    // when the same clock is asked for in format 2.
    times_[{which, time.format}] = time;
}

// When nothing is stored the caller's record is left untouched, unlike FillTime, which zeroes the
// value.
bool HostSubstitute::StoredTime(int which, uint32_t format, TimeRecord* time) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto found = times_.find({which, format});
    if (found == times_.end())
        return false;
    *time = found->second;
    return true;
}

// The caller chose the format; the host fills the value kept for it (zero
// when none was kept).
void HostSubstitute::FillTime(int which, TimeRecord* time)
{
    if (!time)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // Only the value bytes are written in either case; format and hostOwned stay as the caller
    // passed them.
    auto found = times_.find({which, time->format});
    if (found == times_.end())
        memset(time->value, 0, sizeof time->value);
    else
        memcpy(time->value, found->second.value, sizeof time->value);
}

void HostSubstitute::StoreTime(int which, const TimeRecord* time)
{
    if (!time)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // The whole record is kept, hostOwned included, so StoredTime can show exactly what the
    // plug-in sent.
    times_[{which, time->format}] = *time;
}

std::vector<HostCall> HostSubstitute::Calls() const
{
    // The copy is made under the lock, so a test can walk through it while other threads go on
    // logging.
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<HostCall> HostSubstitute::Calls(int interfaceId) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<HostCall> selected;
    for (const HostCall& call : calls_)
        if (call.interfaceId == interfaceId)
            selected.push_back(call);
    return selected;
}

std::vector<std::string> HostSubstitute::Queries() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return queries_;
}

std::vector<int> HostSubstitute::Releases() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return releases_;
}

// Transport states, times and reference counts survive. Forbidden calls leave the count, but the
// failures they raised in Log stand.
void HostSubstitute::ClearCalls()
{
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    queries_.clear();
    releases_.clear();
}

size_t HostSubstitute::ForbiddenCalls() const
{
    std::lock_guard<std::mutex> hold(lock_);
    size_t count = 0;
    for (const HostCall& call : calls_)
        count += call.forbidden;
    return count;
}

// ---- the stream ----

TestStream::TestStream()
{
}

HRESULT TestStream::QueryInterface(REFIID riid, void** object)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream)
        || IsEqualIID(riid, IID_ISequentialStream)) {
        *object = static_cast<IStream*>(this);
        // The count starts at 1 for the test's own reference, and Release only lowers it, so an
        // unbalanced count never destroys the stream.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TestStream::Read(void* data, ULONG size, ULONG* read)
{
    // The limit covers all reads since the stream was made, not one call, and must not be set
    // below the bytes already read because the subtraction is unsigned. With a limit of 10 and 8
    // bytes read, a request for 4 delivers 2 and returns S_FALSE.
    ULONG allowed = readLimit_ - bytesRead_;
    // A position at or past the end leaves nothing to read.
    ULONG available = position_ < (long long)bytes_.size() ? (ULONG)(bytes_.size() - position_) : 0;
    ULONG count = size;
    if (count > allowed)
        count = allowed;
    if (count > available)
        count = available;
    if (count)
        memcpy(data, bytes_.data() + position_, count);
    position_ += count;
    bytesRead_ += count;
    if (read)
        *read = count;
    return count == size ? S_OK : S_FALSE;
}

HRESULT TestStream::Write(const void* data, ULONG size, ULONG* written)
{
    ULONG allowed = writeLimit_ - bytesWritten_;
    ULONG count = size < allowed ? size : allowed;
    // The stream grows but never shrinks here: overwriting the middle keeps the tail, and writing
    // past the end fills the gap with zeros.
    if (bytes_.size() < position_ + count)
        bytes_.resize(position_ + count);
    if (count)
        memcpy(bytes_.data() + position_, data, count);
    position_ += count;
    bytesWritten_ += count;
    if (written)
        *written = count;
    // On a short write the bytes that fitted stay in the stream and the position has moved past
    // them.
    return count == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT TestStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    ++seeks_;
    // Each seek is counted, rejected ones included, and the chosen one fails before the position
    // moves. The default of 0 matches none, since the first seek is number 1.
    if (seeks_ == failSeek_)
        return seekFailure_;
    // With 10 bytes stored, a move of -4 from the end gives 10 - 4 = 6. A target past the end is
    // accepted; one below zero is refused and leaves the position as it was.
    long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position_ : (long long)bytes_.size();
    long long target = base + move.QuadPart;
    if (target < 0)
        return STG_E_INVALIDFUNCTION;
    position_ = target;
    if (position)
        position->QuadPart = (ULONGLONG)position_;
    return S_OK;
}

}  // namespace ksonar
