// The surface framework's objects, as far as the surface relies on them.
#include "framework.h"

#include "surface.h"

namespace {

// A write of exactly size bytes, else E_UNEXPECTED (a stream's own failure
// as well: the caller cannot tell a short write from a failed one).
HRESULT WriteAll(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    stream->Write(data, size, &written);
    return written == size ? S_OK : E_UNEXPECTED;
}

HRESULT WriteValue(IStream* stream, uint32_t value)
{
    return WriteAll(stream, &value, sizeof value);
}

HRESULT ReadAll(IStream* stream, void* data, ULONG size)
{
    ULONG read = 0;
    stream->Read(data, size, &read);
    return read == size ? S_OK : E_UNEXPECTED;
}

HRESULT ReadValue(IStream* stream, uint32_t* value)
{
    return ReadAll(stream, value, sizeof *value);
}

HRESULT Position(IStream* stream, ULARGE_INTEGER* position)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return stream->Seek(zero, STREAM_SEEK_CUR, position);
}

HRESULT MoveBy(IStream* stream, LONGLONG distance)
{
    LARGE_INTEGER move;
    move.QuadPart = distance;
    return stream->Seek(move, STREAM_SEEK_CUR, nullptr);
}

const uint32_t STATE_STREAM_VERSION = 1;

}  // namespace

CStateMgr::CStateMgr(CControlSurface*)
{
}

CStateMgr::~CStateMgr()
{
    for (ULONG i = 0; i < count_; ++i)
        DeleteCriticalSection(&states_[i].lock);
    delete[] states_;
}

CStateMgr::State* CStateMgr::Find(uint32_t id) const
{
    for (ULONG i = 0; i < count_; ++i)
        if (states_[i].id == id)
            return &states_[i];
    return nullptr;
}

int CStateMgr::FindState(uint32_t id, uint32_t* value) const
{
    State* state = Find(id);
    if (!state)
        return 0;
    if (value) {
        EnterCriticalSection(&state->lock);
        *value = state->value;
        LeaveCriticalSection(&state->lock);
    }
    return 1;
}

// The length field is written last: the position is taken before it, the
// pairs are written, and the stream is moved back, written and moved forward
// again to the end of the data.
HRESULT CStateMgr::Save(IStream* stream, const CLSID* classId)
{
    if (!stream || !classId)
        return E_POINTER;
    HRESULT result = WriteAll(stream, classId, sizeof *classId);
    if (SUCCEEDED(result))
        result = WriteValue(stream, STATE_STREAM_VERSION);
    ULARGE_INTEGER lengthAt = {}, end = {}, now = {};
    if (SUCCEEDED(result))
        result = Position(stream, &lengthAt);
    if (SUCCEEDED(result))
        result = WriteValue(stream, 0);
    if (SUCCEEDED(result))
        result = WriteValue(stream, count_);
    for (ULONG i = 0; SUCCEEDED(result) && i < count_; ++i) {
        EnterCriticalSection(&states_[i].lock);
        uint32_t value = states_[i].value;
        LeaveCriticalSection(&states_[i].lock);
        result = WriteValue(stream, states_[i].id);
        if (SUCCEEDED(result))
            result = WriteValue(stream, value);
    }
    if (SUCCEEDED(result))
        result = Position(stream, &end);
    if (SUCCEEDED(result))
        result = MoveBy(stream, (LONGLONG)(lengthAt.QuadPart - end.QuadPart));
    if (SUCCEEDED(result))
        result = WriteValue(stream, (uint32_t)(end.QuadPart - lengthAt.QuadPart));
    if (SUCCEEDED(result))
        result = Position(stream, &now);
    if (SUCCEEDED(result))
        result = MoveBy(stream, (LONGLONG)(end.QuadPart - now.QuadPart));
    return SUCCEEDED(result) ? S_OK : result;
}

// Pairs are read one at a time: a count taken from the stream decides no
// allocation, and a short stream ends the load at its first short read.
HRESULT CStateMgr::Load(IStream* stream, const CLSID* classId)
{
    if (!stream || !classId)
        return E_POINTER;
    CLSID stored;
    if (FAILED(ReadAll(stream, &stored, sizeof stored)) || !IsEqualCLSID(stored, *classId))
        return E_UNEXPECTED;
    uint32_t version = 0;
    if (FAILED(ReadValue(stream, &version)) || version != STATE_STREAM_VERSION)
        return E_UNEXPECTED;
    ULARGE_INTEGER start = {}, end = {};
    HRESULT result = Position(stream, &start);
    if (FAILED(result))
        return result;
    uint32_t length = 0, count = 0;
    if (FAILED(ReadValue(stream, &length)) || FAILED(ReadValue(stream, &count)))
        return E_UNEXPECTED;
    for (int32_t i = 0; i < (int32_t)count; ++i) {
        uint32_t id = 0, value = 0;
        if (FAILED(ReadValue(stream, &id)) || FAILED(ReadValue(stream, &value)))
            return E_UNEXPECTED;
        State* state = Find(id);
        if (state && state->persistent) {
            EnterCriticalSection(&state->lock);
            state->value = value;
            LeaveCriticalSection(&state->lock);
        }
    }
    result = Position(stream, &end);
    if (FAILED(result))
        return result;
    if ((uint32_t)(end.QuadPart - start.QuadPart) != length)
        return E_UNEXPECTED;
    return S_OK;
}

HostNotifyRegistry::HostNotifyRegistry(CControlSurface*)
{
}

int HostNotifyRegistry::Add(CHostNotifyListener* listener)
{
    for (CHostNotifyListener*& slot : listeners_)
        if (!slot) {
            slot = listener;
            return 1;
        }
    return 0;
}

void HostNotifyRegistry::Remove(CHostNotifyListener* listener)
{
    for (CHostNotifyListener*& slot : listeners_)
        if (slot == listener)
            slot = nullptr;
}

void HostNotifyRegistry::Dispatch(DWORD refresh, DWORD cookie)
{
    for (CHostNotifyListener* listener : listeners_)
        if (listener && ((listener->Mask() & refresh) != 0 || (cookie != 0 && cookie == listener->Cookie())))
            listener->OnHostNotify(refresh, cookie);
}

CTransport::CTransport(CControlSurface* surface, HostNotifyRegistry* registry)
    : surface_(surface), registry_(registry), listener_(this)
{
    if (registry_)
        registry_->Add(&listener_);
}

CTransport::~CTransport()
{
    if (registry_)
        registry_->Remove(&listener_);
}

// Only a refresh for everyone (cookie 0) reads the state; the plug-in never
// asks the host for a refresh addressed to this listener.
void CTransport::Listener::OnHostNotify(DWORD refresh, DWORD cookie)
{
    if ((refresh & REFRESH_MASK) != 0 && cookie == 0)
        owner_->Refresh();
}

void CTransport::Refresh()
{
    HostTransport* transport = nullptr;
    if (!surface_ || FAILED(surface_->GetHostTransport(&transport)))
        return;
    static const int order[] = {4, 3, 1};
    lastState_ = 0;
    for (int state : order) {
        int value = 0;
        transport->GetTransportState(state, &value);
        if (value != 0) {
            lastState_ = state;
            break;
        }
    }
    transport->Release();
}
