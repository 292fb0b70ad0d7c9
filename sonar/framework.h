// What the surface needs of the host maker's surface framework: the state
// store whole (states, the stream it saves and loads), the registry of
// refresh listeners with the transport's listener, and empty stand-ins for
// the MIDI input router, the timer service and the last-parameter-change
// throttle, which the surface creates in their place but asks nothing of.
#ifndef KESTRIN_SONAR_FRAMEWORK_H
#define KESTRIN_SONAR_FRAMEWORK_H

#include <windows.h>
#include <ole2.h>
#include <stdint.h>

class CControlSurface;

// The surface's persistent states, kept in ascending id order.  This plug-in
// adds none, so the table stays empty and the store is never dirty; a loaded
// stream's pairs that name no state are skipped.
class CStateMgr {
public:
    explicit CStateMgr(CControlSurface* surface);
    ~CStateMgr();

    // 1 with *value when a state of that id exists, else 0.
    int FindState(uint32_t id, uint32_t* value) const;
    bool IsDirty() const { return dirty_; }
    // Bytes that Save writes.
    ULONG SaveSize() const { return 28 + 8 * count_; }

    HRESULT Save(IStream* stream, const CLSID* classId);
    HRESULT Load(IStream* stream, const CLSID* classId);

private:
    struct State {
        uint32_t id;
        uint32_t value;
        bool persistent;
        CRITICAL_SECTION lock;
    };
    State* Find(uint32_t id) const;

    State* states_ = nullptr;
    ULONG count_ = 0;
    bool dirty_ = false;
};

// A party told about the host's refreshes whose mask shares a bit with the
// refresh, or which the refresh's cookie names.
class CHostNotifyListener {
public:
    explicit CHostNotifyListener(DWORD mask) : mask_(mask) {}
    virtual ~CHostNotifyListener() {}
    DWORD Mask() const { return mask_; }
    // The cookie that names this listener.
    DWORD Cookie() const { return (DWORD)(uintptr_t)this; }
    virtual void OnHostNotify(DWORD refresh, DWORD cookie) = 0;

private:
    DWORD mask_;
};

class HostNotifyRegistry {
public:
    explicit HostNotifyRegistry(CControlSurface* surface);
    int Add(CHostNotifyListener* listener);
    void Remove(CHostNotifyListener* listener);
    void Dispatch(DWORD refresh, DWORD cookie);

private:
    enum { LISTENER_CAPACITY = 8 };
    CHostNotifyListener* listeners_[LISTENER_CAPACITY] = {};
};

// The transport's view of the host: on a refresh of its mask it reads which
// of recording (4), looping (3) and playback (1) is on.
class CTransport {
public:
    enum { REFRESH_MASK = 2 };
    CTransport(CControlSurface* surface, HostNotifyRegistry* registry);
    ~CTransport();
    // The first of 4, 3 and 1 found on at the last refresh, 0 for none.
    int LastState() const { return lastState_; }

private:
    class Listener : public CHostNotifyListener {
    public:
        explicit Listener(CTransport* owner) : CHostNotifyListener(REFRESH_MASK), owner_(owner) {}
        void OnHostNotify(DWORD refresh, DWORD cookie) override;
    private:
        CTransport* owner_;
    };
    void Refresh();

    CControlSurface* surface_;
    HostNotifyRegistry* registry_;
    Listener listener_;
    int lastState_ = 0;
};

// Given the host's MIDI input; this plug-in defines no MIDI messages.
class CMidiInputRouter {
public:
    explicit CMidiInputRouter(CControlSurface*) {}
    void OnShortMsg(DWORD) {}
    void OnLongMsg(DWORD, const BYTE*) {}
};

// No timer client registers in this plug-in, so nothing is ever started.
class TimerService {
public:
    explicit TimerService(CControlSurface*) {}
    void Stop() {}
};

class CLastParamChange {
public:
    explicit CLastParamChange(CControlSurface*) {}
};

#endif
