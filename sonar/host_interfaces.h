// The interfaces the SONAR host and the plug-in speak, declared from their
// documented method order: IControlSurface (the host calls it), the marker
// IFoo, and the six host interfaces the plug-in queries on Connect, with the
// HostTime record they exchange.
#ifndef KESTRIN_SONAR_HOST_INTERFACES_H
#define KESTRIN_SONAR_HOST_INTERFACES_H

#include <windows.h>
#include <ole2.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
extern const IID  IID_IControlSurface;        // {933A0E58-A8FC-491E-9F4A-DC85B7CC1BE5}
extern const IID  IID_IFoo;                   // {1F588379-5094-48E4-8D76-2EDE2FC08E9F}
extern const IID  IID_HostTransport;
extern const IID  IID_HostCommands;
extern const IID  IID_HostKeyboard;
extern const IID  IID_HostStatusRequest;
extern const IID  IID_HostAuxInterfaceA;
extern const IID  IID_HostAuxInterfaceB;
extern const CLSID CLSID_ControlSurface;       // {61DCE115-3022-49DF-B182-5E83F6DFD09D}
extern const CLSID CLSID_ControlSurfacePropPage; // {CF7C2893-42FA-4CE3-9A72-069D1D75E65F}
extern const GUID LIBID_SURFACEFRAMEWORKLib;   // {345C7AC6-044E-4700-B537-79B89F729F1E}
}

// Derived from IDispatch, not dual: the host calls these through the vtable.
struct IControlSurface : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetStatusText(LPSTR pszStatus, DWORD* pdwLen) = 0;
    virtual HRESULT STDMETHODCALLTYPE MidiInShortMsg(DWORD dwShortMsg) = 0;
    virtual HRESULT STDMETHODCALLTYPE MidiInLongMsg(DWORD cbLongMsg, BYTE* pbLongMsg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Connect(IUnknown* pUnknown, HWND hwndApp) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE RefreshSurface(DWORD fdwRefresh, DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNoEchoMask(WORD* pwMask, BOOL* pbNoEchoSysx) = 0;
};

// No methods of its own: the property page finds the surface among its
// objects by it.
struct IFoo : public IUnknown {
};

#pragma pack(push, 1)
// A time of the host.  The caller of GetTime sets the format; the host fills
// the value in that format.
struct HostTime {
    uint32_t format;      // 1 to 5
    uint8_t  hostOwned[4];// left as the host wrote them
    uint8_t  value[8];    // 1: double seconds; 2, 4: uint64; 3: uint32;
                          // 5: uint32 at byte 8 and uint16 at byte 12
};
#pragma pack(pop)
static_assert(sizeof(HostTime) == 16, "HostTime is 16 bytes");
static_assert(offsetof(HostTime, value) == 8, "the value starts at byte 8");

enum {
    TRANSPORT_PLAY  = 1,
    TRANSPORT_SCRUB = 2
};

struct HostTransport : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTransportState(int state, int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTransportState(int state, int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTime(int which, HostTime* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(int which, HostTime* time) = 0;
};

// Methods 1 and 2 are never called by this plug-in.
struct HostCommands : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE RunCommand(int id) = 0;
};

enum {
    HOST_KEY_DOWN = 1,
    HOST_KEY_UP   = 2
};

struct HostKeyboard : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SendKey(int vk, int action) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendKeyValue(int value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendKeyAmount(int amount) = 0;
};

// Held while connected; the plug-in calls none of their methods, so only
// IUnknown is declared.
struct HostStatusRequest : public IUnknown {
};
struct HostAuxInterfaceA : public IUnknown {
};
struct HostAuxInterfaceB : public IUnknown {
};

#endif
