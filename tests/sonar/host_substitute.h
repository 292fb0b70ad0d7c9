// A stand-in for the SONAR host, for tests of KestrinSonar.dll through real
// COM: it finds the surface under "CakewalkControlSurfaces", creates it by
// its CLSID on a single-threaded apartment, calls IControlSurface through
// the raw vtable slots 7 to 13, and hands Connect a visible main window and a
// host object of its own.  The host object's six interfaces have vtables
// built here from the host contract's method order, never from the plug-in's
// headers.  Every call into the host is logged by interface and slot with
// its arguments, thread and time; a call to a slot the plug-in must never
// make fails the running test.
#ifndef KESTRIN_SONAR_HOST_SUBSTITUTE_H
#define KESTRIN_SONAR_HOST_SUBSTITUTE_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ksonar {

// The host interfaces in the order Connect asks for them.
enum HostInterface {
    HOST_COMMANDS,
    HOST_AUX_A,
    HOST_AUX_B,
    HOST_TRANSPORT,
    HOST_KEYBOARD,
    HOST_STATUS_REQUEST,
    HOST_INTERFACE_COUNT
};
const char* HostInterfaceName(int which);
extern const IID HostInterfaceIids[HOST_INTERFACE_COUNT];

extern const CLSID SurfaceClsid;        // {61DCE115-3022-49DF-B182-5E83F6DFD09D}
extern const CLSID SurfacePageClsid;    // {CF7C2893-42FA-4CE3-9A72-069D1D75E65F}
extern const IID   ControlSurfaceIid;   // {933A0E58-A8FC-491E-9F4A-DC85B7CC1BE5}
extern const IID   FooIid;              // {1F588379-5094-48E4-8D76-2EDE2FC08E9F}
extern const GUID  SurfaceLibid;        // {345C7AC6-044E-4700-B537-79B89F729F1E}

// The 16-byte time record of the host contract.
#pragma pack(push, 1)
struct TimeRecord {
    uint32_t format;
    uint8_t  hostOwned[4];
    uint8_t  value[8];
};
#pragma pack(pop)
static_assert(sizeof(TimeRecord) == 16, "a host time is 16 bytes");

// Slot numbers after IUnknown's three.
enum {
    SLOT_SET_TRANSPORT_STATE = 3, SLOT_GET_TRANSPORT_STATE, SLOT_SET_TIME, SLOT_GET_TIME,
    SLOT_RUN_COMMAND = 5,
    SLOT_SEND_KEY = 3, SLOT_SEND_KEY_VALUE, SLOT_SEND_KEY_AMOUNT
};

struct HostCall {
    int interfaceId;            // HostInterface
    int slot;                   // vtable slot (3 = first method after IUnknown)
    std::vector<long long> args;
    TimeRecord time;            // SetTime: the record given; GetTime: the record returned
    DWORD thread;
    DWORD tick;
    LONGLONG counter;           // QueryPerformanceCounter when it came
    bool forbidden;
    std::string Describe() const;
};

// "Saved Configuration.conf" of this prefix's user, its bytes (empty when
// there is none), and a file of bytes written in its place (its folders
// made first).
std::string ConfigurationFilePath();
std::vector<uint8_t> ReadConfigurationFile();
bool WriteConfigurationFile(const std::vector<uint8_t>& bytes);

// KestrinSonar.dll in the build's bin folder.
std::string PluginPath();
// regsvr32 [/u] /s with the plug-in's absolute path; the exit code, or -1.
int RunRegsvr32(bool unregister);

// The threads of this process: the host's own, the plug-in's device thread
// among them while it runs.  A thread that has ended is the one sign of a
// refused registration that cannot come before the thread got going.
size_t ThreadCount();

class HostSubstitute {
public:
    HostSubstitute();      // the main window; the caller's thread must be in an STA
    ~HostSubstitute();     // releases the surface
    HostSubstitute(const HostSubstitute&) = delete;
    HostSubstitute& operator=(const HostSubstitute&) = delete;

    // The surface registered under CakewalkControlSurfaces with that
    // description; false when none.
    static bool FindSurface(const char* description, CLSID* clsid);

    // Creates the surface registered as "Velmora Kestrin Devices".
    HRESULT CreateSurface();
    void ReleaseSurface();
    IUnknown* Surface() const { return surface_; }   // the IControlSurface pointer
    HRESULT Query(REFIID iid, void** object);

    // IControlSurface through raw vtable slots 7 to 13.
    HRESULT GetStatusText(char* text, DWORD* length);          // 7
    HRESULT MidiInShortMsg(DWORD message);                     // 8
    HRESULT MidiInLongMsg(DWORD length, BYTE* data);           // 9
    HRESULT Connect();                                         // 10, with the host object and main window
    HRESULT ConnectWith(IUnknown* host, HWND window);          // 10
    HRESULT Disconnect();                                      // 11
    HRESULT RefreshSurface(DWORD refresh, DWORD cookie);       // 12
    HRESULT GetNoEchoMask(WORD* mask, BOOL* noEchoSysx);       // 13

    // What the host object answers in QueryInterface.
    void AnswerAll();
    void AnswerFirst(int count);           // in Connect's query order
    void AnswerAllBut(int which);
    void SetRefusal(HRESULT refusal) { refusal_ = refusal; }
    IUnknown* HostObject();
    HWND MainWindow() const { return window_; }

    // References the plug-in holds on each interface (the host's own not
    // counted), and on the host object's IUnknown.
    LONG References(int which) const;
    LONG HostObjectReferences() const;
    LONG TotalReferences() const;

    // The host's state.
    void SetTransportState(int state, int value);
    int TransportState(int state) const;
    void SetTime(int which, const TimeRecord& time);  // kept per (which, format)
    bool StoredTime(int which, uint32_t format, TimeRecord* time) const;

    std::vector<HostCall> Calls() const;
    std::vector<HostCall> Calls(int interfaceId) const;
    std::vector<std::string> Queries() const;   // names of the IIDs asked for, in order
    std::vector<int> Releases() const;          // interfaces released, in order
    void ClearCalls();
    size_t ForbiddenCalls() const;
    // Called with every host call as it is made, on the caller's thread
    // (a benchmark's clock); null for none.  Without keepLog the calls and
    // releases are not kept, so that the substitute's own bookkeeping adds
    // nothing to what a benchmark measures.
    void SetObserver(void (*observer)(const HostCall& call), bool keepLog = true)
    {
        keepLog_ = keepLog || !observer;
        observer_ = observer;
    }

    // For the vtable functions.
    struct InterfaceObject {
        const void* const* vtable;
        HostSubstitute* host;
        int which;             // HostInterface, or -1 for the host object's IUnknown
    };
    HRESULT HostQuery(REFIID iid, void** object);
    ULONG HostAddRef(int which);
    ULONG HostRelease(int which);
    void Log(int which, int slot, std::vector<long long> args, const TimeRecord* time, bool forbidden);
    void FillTime(int which, TimeRecord* time);
    void StoreTime(int which, const TimeRecord* time);

private:
    HWND window_ = nullptr;
    IUnknown* surface_ = nullptr;
    InterfaceObject unknownObject_;
    InterfaceObject objects_[HOST_INTERFACE_COUNT];
    volatile LONG refs_[HOST_INTERFACE_COUNT] = {};
    volatile LONG unknownRefs_ = 0;
    bool answers_[HOST_INTERFACE_COUNT];
    HRESULT refusal_ = E_NOINTERFACE;
    void (*volatile observer_)(const HostCall&) = nullptr;
    volatile bool keepLog_ = true;
    mutable std::mutex lock_;
    std::vector<HostCall> calls_;
    std::vector<std::string> queries_;
    std::vector<int> releases_;
    std::map<int, int> transport_;
    std::map<std::pair<int, uint32_t>, TimeRecord> times_;
};

// A stream in memory that fails on request: reads stop short after a number
// of bytes, writes stop short after a number of bytes, and a chosen seek
// (counted from 1) fails with a chosen code.
class TestStream : public IStream {
public:
    TestStream();
    std::vector<uint8_t>& Bytes() { return bytes_; }
    ULONG Position() const { return (ULONG)position_; }
    void SetPosition(ULONG position) { position_ = position; }
    void LimitReads(ULONG bytes) { readLimit_ = bytes; }
    void LimitWrites(ULONG bytes) { writeLimit_ = bytes; }
    void FailSeek(int number, HRESULT code) { failSeek_ = number; seekFailure_ = code; }
    ULONG BytesRead() const { return bytesRead_; }
    int Seeks() const { return seeks_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }   // lives on the test's stack
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<uint8_t> bytes_;
    long long position_ = 0;
    ULONG readLimit_ = 0xFFFFFFFF, writeLimit_ = 0xFFFFFFFF;
    ULONG bytesRead_ = 0, bytesWritten_ = 0;
    int failSeek_ = 0, seeks_ = 0;
    HRESULT seekFailure_ = S_OK;
    ULONG refs_ = 1;
};

// Joins the calling thread to a single-threaded apartment for one scope.
class ApartmentScope {
public:
    ApartmentScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ApartmentScope() { if (SUCCEEDED(result_)) CoUninitialize(); }
    HRESULT Result() const { return result_; }
private:
    HRESULT result_;
};

}  // namespace ksonar

#endif
