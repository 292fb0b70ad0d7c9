// The surface object and its handshake with the host.
#include "surface.h"

#include <string.h>

#include "action_engine.h"
#include "device_thread.h"
#include "module.h"

namespace {

// Holds a critical section for one scope.
class LockGuard {
public:
    // A critical section may be entered again by the thread that holds it. Connect depends on this
    // when it calls Disconnect with its own guard still in place.
    explicit LockGuard(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~LockGuard() { LeaveCriticalSection(lock_); }
    // A copy would leave the section a second time, so copying is ruled out.
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
private:
    CRITICAL_SECTION* lock_;
};

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
template <class T>
void ReleaseAndClear(T*& pointer)
{
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

// On failure the caller finds null in its pointer, provided it gave one. E_UNEXPECTED means the
// interface is not held, as before Connect or after Disconnect.
template <class T>
HRESULT HandOut(T* held, T** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!held)
        return E_UNEXPECTED;
    // This count belongs to the caller, who must release it.
    held->AddRef();
    *out = held;
    return S_OK;
}

}  // namespace

// ---- the device-specific part ----

CFooSurface::CFooSurface(CControlSurface* surface) : surface_(surface)
{
    InitializeCriticalSection(&lock_);
}

// Only the part that started the device thread stops it.  The action engine
// is detached whether the thread ended or not: after this no host call goes
// to this part, and a surface connected later attaches anew.
CFooSurface::~CFooSurface()
{
    if (DeviceThreadOwner() == this)
        StopDeviceThread();
    DetachSurface(this);
    // Comes after the thread and the action engine are dealt with, since both call the host
    // through these references.
    ReleaseHostReferences();
    DeleteCriticalSection(&lock_);
}

// The pointers are moved out under the lock and released after it, so no host code runs while the
// lock is held. From the moment of the swap Transport, Commands and Keyboard return null.
void CFooSurface::ReleaseHostReferences()
{
    HostTransport* transport;
    HostCommands* commands;
    HostKeyboard* keyboard;
    {
        LockGuard guard(&lock_);
        transport = transport_;
        commands = commands_;
        keyboard = keyboard_;
        transport_ = nullptr;
        commands_ = nullptr;
        keyboard_ = nullptr;
    }
    ReleaseAndClear(transport);
    ReleaseAndClear(commands);
    ReleaseAndClear(keyboard);
}

// References of an earlier Connect are dropped, not overwritten.
HRESULT CFooSurface::OnConnect()
{
    ReleaseHostReferences();
    // Null from the start, so an interface that is not reached below is stored as null.
    HostTransport* transport = nullptr;
    HostCommands* commands = nullptr;
    HostKeyboard* keyboard = nullptr;
    HRESULT result = surface_->GetHostTransport(&transport);
    if (SUCCEEDED(result))
        result = surface_->GetHostCommands(&commands);
    if (SUCCEEDED(result))
        result = surface_->GetHostKeyboard(&keyboard);
    {
        // Stored even after a failure, so that a later ReleaseHostReferences finds them. If
        // GetHostCommands fails, the transport is held and the other two fields are null.
        LockGuard guard(&lock_);
        transport_ = transport;
        commands_ = commands;
        keyboard_ = keyboard;
    }
    if (FAILED(result))
        return E_UNEXPECTED;
    // Started last, when the three references are already in place for the thread to use.
    StartDeviceThread(this);
    return S_OK;
}

void CFooSurface::GetStatusText(char* text)
{
    static const char* const names[] = {"Tracks ", "Auxes ", "Mains "};
    int type = surface_->GetStripType(0);
    // A type outside 0 to 2 falls back to the first name. If strip 0 has state value 1,
    // GetStripType gives 2 and the text is "Mains ". The copy is cut to the capacity and
    // terminated.
    lstrcpynA(text, names[type >= 0 && type <= 2 ? type : 0], STATUS_TEXT_CAPACITY);
}

HostTransport* CFooSurface::Transport()
{
    // The count is added under the lock, so ReleaseHostReferences on another thread cannot drop
    // the last one between the test and the AddRef. The return value is also read before the guard
    // leaves.
    LockGuard guard(&lock_);
    if (transport_)
        transport_->AddRef();
    return transport_;
}

HostCommands* CFooSurface::Commands()
{
    // Same pattern as Transport: a non-null result has to be released by the caller.
    LockGuard guard(&lock_);
    if (commands_)
        commands_->AddRef();
    return commands_;
}

HostKeyboard* CFooSurface::Keyboard()
{
    // Null is a normal answer here too, before the first Connect and after the references were
    // dropped.
    LockGuard guard(&lock_);
    if (keyboard_)
        keyboard_->AddRef();
    return keyboard_;
}

// ---- the surface object ----

CControlSurface::CControlSurface(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_)
{
    InitializeCriticalSection(&lock_);
    // Balanced by UnlockModule in the destructor.
    LockModule();
    midiRouter_ = new CMidiInputRouter(this);
    notifyRegistry_ = new HostNotifyRegistry(this);
    timerService_ = new TimerService(this);
    stateMgr_ = new CStateMgr(this);
    // Needs the registry as an argument, so notifyRegistry_ has to be created before it.
    hostTransportView_ = new CTransport(this, notifyRegistry_);
    lastParamChange_ = new CLastParamChange(this);
    // Created after stateMgr_, which the part reaches through GetStripType when it makes its
    // status text.
    part_ = new CFooSurface(this);
}

// Host interfaces that no Disconnect released (a host that drops the surface
// after a failed Connect) are released here, so none of their counts leak.
CControlSurface::~CControlSurface()
{
    hwndApp_ = nullptr;
    // Stopped before the first delete, while the objects made in the constructor all still exist.
    timerService_->Stop();
    // Goes before notifyRegistry_, which it was given in the constructor.
    delete hostTransportView_;
    // Goes while stateMgr_ still exists, because the part's status text reads it. This delete also
    // stops the device thread if the part owns it.
    delete part_;
    part_ = nullptr;
    delete lastParamChange_;
    delete stateMgr_;
    delete timerService_;
    delete notifyRegistry_;
    delete midiRouter_;
    ReleaseHostInterfaces();
    if (typeInfo_)
        typeInfo_->Release();
    UnlockModule();
    DeleteCriticalSection(&lock_);
}

// The constructor is private; CreateAggregatable is a friend and so can make the object.
HRESULT CControlSurface::Create(IUnknown* outer, REFIID riid, void** object)
{
    return CreateAggregatable<CControlSurface>(outer, riid, object);
}

// Each cast selects the base whose method table the caller will use; returning plain this would
// hand out the wrong table for some of them. IDispatch is answered through IControlSurface. No
// count is added here, and null means the interface is not supported.
void* CControlSurface::FindInterface(REFIID riid)
{
    if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IControlSurface))
        return static_cast<IControlSurface*>(this);
    if (IsEqualIID(riid, IID_IFoo))
        return static_cast<IFoo*>(this);
    if (IsEqualIID(riid, IID_IPersistStream))
        return static_cast<IPersistStream*>(this);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return static_cast<ISpecifyPropertyPages*>(this);
    return nullptr;
}

// Without an aggregating object outer_ points to inner_, so these three work the same way in both
// cases.
HRESULT CControlSurface::QueryInterface(REFIID riid, void** object) { return outer_->QueryInterface(riid, object); }
ULONG CControlSurface::AddRef()  { return outer_->AddRef(); }
ULONG CControlSurface::Release() { return outer_->Release(); }

// ---- IDispatch, from the type library's description of IControlSurface ----

ITypeInfo* CControlSurface::TypeInfo()
{
    // Loaded on first use and kept until the destructor. The pointer returned carries no extra
    // count, so a caller that passes it on must add one.
    if (typeInfo_)
        return typeInfo_;
    char path[MAX_PATH];
    WCHAR widePath[MAX_PATH];
    // The type library is read from the module's own file, the same one RegisterSonarServer
    // registers.
    DWORD length = GetModuleFileNameA(SonarModule(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH
        || MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0)
        return nullptr;
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(widePath, REGKIND_NONE, &library)))
        return nullptr;
    ITypeInfo* info = nullptr;
    // The result is not tested because info stays null on failure, which the next test covers.
    library->GetTypeInfoOfGuid(IID_IControlSurface, &info);
    library->Release();
    // Two threads may both load the description. The exchange stores info only while the field is
    // still null; the thread that comes second releases its copy and returns the stored one.
    if (info && InterlockedCompareExchangePointer((void**)&typeInfo_, info, nullptr) != nullptr)
        info->Release();   // another thread was first
    return typeInfo_;
}

HRESULT CControlSurface::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CControlSurface::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // The object has one description, so 0 is the only valid index.
    if (index != 0)
        return DISP_E_BADINDEX;
    ITypeInfo* found = TypeInfo();
    if (!found)
        return TYPE_E_CANTLOADLIBRARY;
    found->AddRef();
    *info = found;
    return S_OK;
}

HRESULT CControlSurface::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    // IDispatch reserves this parameter, and it has to be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = TypeInfo();
    if (!info)
        return TYPE_E_CANTLOADLIBRARY;
    return DispGetIDsOfNames(info, names, count, ids);
}

HRESULT CControlSurface::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = TypeInfo();
    if (!info)
        return TYPE_E_CANTLOADLIBRARY;
    // DispInvoke calls through the method table that info describes, so the pointer has to be the
    // IControlSurface base.
    return DispInvoke(static_cast<IControlSurface*>(this), info, id, flags, params, result,
                      exception, argumentError);
}

// ---- IControlSurface ----

HRESULT CControlSurface::GetStatusText(LPSTR pszStatus, DWORD* pdwLen)
{
    if (!pdwLen)
        return E_POINTER;
    if (!part_)
        return E_UNEXPECTED;
    char text[STATUS_TEXT_CAPACITY] = "";
    part_->GetStatusText(text);
    // Terminates the text whatever the part wrote, so strlen below stays inside the buffer.
    text[STATUS_TEXT_CAPACITY - 1] = 0;
    DWORD capacity = *pdwLen;
    DWORD needed = (DWORD)strlen(text) + 1;
    // "Tracks " needs 8 with its terminator. A caller with 64 gets 8 back; one with 5 keeps its 5
    // and receives "Track".
    if (needed < capacity)
        *pdwLen = needed;
    // A shorter text is zero-filled to the caller's length; a longer one is
    // cut there and carries no terminator.
    if (pszStatus)
        strncpy(pszStatus, text, capacity);
    return S_OK;
}

HRESULT CControlSurface::MidiInShortMsg(DWORD dwShortMsg)
{
    if (!midiRouter_)
        return E_UNEXPECTED;
    // The part sees the message before the router does, and its result does not hold the message
    // back.
    if (part_)
        part_->OnShortMsg(dwShortMsg);
    midiRouter_->OnShortMsg(dwShortMsg);
    return S_OK;
}

HRESULT CControlSurface::MidiInLongMsg(DWORD cbLongMsg, BYTE* pbLongMsg)
{
    if (!midiRouter_)
        return E_UNEXPECTED;
    // Same order as for short messages: the part first, then the router.
    if (part_)
        part_->OnLongMsg(cbLongMsg, pbLongMsg);
    midiRouter_->OnLongMsg(cbLongMsg, pbLongMsg);
    return S_OK;
}

HRESULT CControlSurface::Connect(IUnknown* pUnknown, HWND hwndApp)
{
    LockGuard guard(&lock_);
    // Kept even when the call then fails for a null pUnknown.
    hwndApp_ = hwndApp;
    if (!pUnknown)
        return E_POINTER;
    // A second Connect: the interfaces of the first, the surface's six and
    // the part's three, are released instead of being overwritten.
    connected_ = 0;
    ReleaseHostInterfaces();
    if (part_)
        part_->ReleaseHostReferences();
    struct Query { const IID* iid; void** field; };
    const Query queries[] = {
        {&IID_HostCommands,      (void**)&commands_},
        {&IID_HostAuxInterfaceA, (void**)&auxA_},
        {&IID_HostAuxInterfaceB, (void**)&auxB_},
        {&IID_HostTransport,     (void**)&transport_},
        {&IID_HostKeyboard,      (void**)&keyboard_},
        {&IID_HostStatusRequest, (void**)&statusRequest_},
    };
    // Stops at the first interface the host refuses. Those already obtained stay in their fields
    // until the next Connect, Disconnect or the destructor releases them.
    for (const Query& query : queries) {
        HRESULT result = pUnknown->QueryInterface(*query.iid, query.field);
        if (FAILED(result)) {
            *query.field = nullptr;
            return result;
        }
    }
    if (part_) {
        // The part asks for its own references through GetHostTransport and the like, so the six
        // fields must be filled by now.
        HRESULT result = part_->OnConnect();
        part_->OnConnected();
        if (FAILED(result)) {
            // Takes lock_ a second time on the same thread, which a critical section allows.
            Disconnect();
            return E_FAIL;
        }
    }
    // Set only when everything has succeeded; until then RefreshSurface returns S_FALSE.
    connected_ = 1;
    return S_OK;
}

// Can be run on a partly filled or an already empty set of fields, as after a failed Connect.
void CControlSurface::ReleaseHostInterfaces()
{
    ReleaseAndClear(commands_);
    ReleaseAndClear(auxA_);
    ReleaseAndClear(auxB_);
    ReleaseAndClear(transport_);
    ReleaseAndClear(keyboard_);
    ReleaseAndClear(statusRequest_);
}

HRESULT CControlSurface::Disconnect()
{
    LockGuard guard(&lock_);
    connected_ = 0;
    // CFooSurface does nothing here: its device thread and its three references outlast the
    // disconnect.
    if (part_)
        part_->OnDisconnect();
    ReleaseHostInterfaces();
    return S_OK;
}

HRESULT CControlSurface::RefreshSurface(DWORD fdwRefresh, DWORD dwCookie)
{
    // Held through the dispatch, so Disconnect on another thread cannot release the host
    // interfaces in the middle of it.
    LockGuard guard(&lock_);
    if (!notifyRegistry_)
        return E_UNEXPECTED;
    if (!connected_)
        return S_FALSE;
    notifyRegistry_->Dispatch(fdwRefresh, dwCookie);
    return S_OK;
}

HRESULT CControlSurface::GetNoEchoMask(WORD* pwMask, BOOL* pbNoEchoSysx)
{
    if (!pwMask || !pbNoEchoSysx)
        return E_POINTER;
    *pwMask = 1;
    *pbNoEchoSysx = FALSE;
    return S_OK;
}

// ---- IPersistStream ----

HRESULT CControlSurface::GetClassID(CLSID* classId)
{
    if (!classId)
        return E_POINTER;
    *classId = CLSID_ControlSurface;
    return S_OK;
}

HRESULT CControlSurface::IsDirty()
{
    if (!part_ || !stateMgr_)
        return E_UNEXPECTED;
    // S_OK means there is something to save. One changed side is enough: S_FALSE needs both the
    // state manager and the part to be unchanged.
    return !stateMgr_->IsDirty() && part_->IsClean() ? S_FALSE : S_OK;
}

HRESULT CControlSurface::Load(IStream* stream)
{
    if (!part_ || !stateMgr_)
        return E_UNEXPECTED;
    // The manager and the part share one stream, so they must be read in the order Save writes
    // them.
    HRESULT result = stateMgr_->Load(stream, &CLSID_ControlSurface);
    if (FAILED(result))
        return result;
    result = part_->Load(stream);
    // Any success code, S_FALSE included, becomes S_OK.
    return FAILED(result) ? result : S_OK;
}

HRESULT CControlSurface::Save(IStream* stream, BOOL clearDirty)
{
    if (!part_ || !stateMgr_)
        return E_UNEXPECTED;
    // A failure here ends the save before the part writes anything.
    HRESULT result = stateMgr_->Save(stream, &CLSID_ControlSurface);
    if (FAILED(result))
        return result;
    result = part_->Save(stream, clearDirty);
    return FAILED(result) ? result : S_OK;
}

HRESULT CControlSurface::GetSizeMax(ULARGE_INTEGER* size)
{
    if (!size)
        return E_POINTER;
    size->QuadPart = stateMgr_ ? stateMgr_->SaveSize() : 28;
    return S_OK;
}

// ---- ISpecifyPropertyPages ----

HRESULT CControlSurface::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    pages->cElems = 1;
    // The caller frees this array with CoTaskMemFree, so it has to come from the COM allocator.
    pages->pElems = (GUID*)CoTaskMemAlloc(sizeof(GUID));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_ControlSurfacePropPage;
    return S_OK;
}

// ---- accessors ----

HRESULT CControlSurface::GetHostTransport(HostTransport** out)         { return HandOut(transport_, out); }
HRESULT CControlSurface::GetHostCommands(HostCommands** out)           { return HandOut(commands_, out); }
HRESULT CControlSurface::GetHostKeyboard(HostKeyboard** out)           { return HandOut(keyboard_, out); }
HRESULT CControlSurface::GetHostStatusRequest(HostStatusRequest** out) { return HandOut(statusRequest_, out); }

int CControlSurface::GetStripType(int strip)
{
    uint32_t value = 0;
    // The key has the strip in its upper 16 bits and 1 in the lower: strip 0 gives 1, strip 2
    // gives 0x20001.
    if (!stateMgr_ || !stateMgr_->FindState(((uint32_t)strip << 16) | 1, &value))
        return 0;
    return value == 1 ? 2 : value == 2 ? 1 : 0;
}
