#include "registration_set.h"

#include "input_control.h"
#include "kestrin_sdk.h"

RegistrationSet Registrations;

namespace {

// The set's order: pair first (unsigned), then the object's address.
int Compare(const InputRegistration& a, const InputRegistration& b)
{
    if (a.nType != b.nType)
        return a.nType < b.nType ? -1 : 1;
    if (a.nDeviceNumber != b.nDeviceNumber)
        return a.nDeviceNumber < b.nDeviceNumber ? -1 : 1;
    if (a.control != b.control)
        return (uintptr_t)a.control < (uintptr_t)b.control ? -1 : 1;
    return 0;
}

}  // namespace

RegistrationSet::RegistrationSet()
{
    InitializeCriticalSection(&lock_);
}

RegistrationSet::~RegistrationSet()
{
    {
        SectionLock hold(&lock_);
        elements_.Free();
    }
    DeleteCriticalSection(&lock_);
}

size_t RegistrationSet::Find(const InputRegistration& element, bool* found) const
{
    size_t low = 0, high = elements_.Size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (Compare(elements_[mid], element) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    *found = low < elements_.Size() && Compare(elements_[low], element) == 0;
    return low;
}

bool RegistrationSet::Add(const InputRegistration& element)
{
    SectionLock hold(&lock_);
    bool found;
    size_t at = Find(element, &found);
    return !found && elements_.Insert(at, element);
}

bool RegistrationSet::Remove(const InputRegistration& element)
{
    SectionLock hold(&lock_);
    bool found;
    size_t at = Find(element, &found);
    if (found)
        elements_.Erase(at);
    return found;
}

bool RegistrationSet::Contains(const InputRegistration& element)
{
    SectionLock hold(&lock_);
    bool found;
    Find(element, &found);
    return found;
}

bool RegistrationSet::PairHeldByOther(uint16_t nType, uint16_t nDeviceNumber,
                                      KestrinInputControl* control) const
{
    for (size_t i = 0; i < elements_.Size(); i++) {
        const InputRegistration& e = elements_[i];
        if (e.nType == nType && e.nDeviceNumber == nDeviceNumber && e.control != control)
            return true;
    }
    return false;
}

// The sinks may change the set under the walk (register, unregister, release
// their own object): they are fired from a copy of the matching objects, each
// held by a reference until the walk ends.
HRESULT RegistrationSet::Dispatch(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber)
{
    SectionLock hold(&lock_);
    HeapArray<KestrinInputControl*> targets;
    for (size_t i = 0; i < elements_.Size(); i++) {
        const InputRegistration& e = elements_[i];
        if (e.nType != nType || e.nDeviceNumber != nDeviceNumber || !e.control->TryAddRefInner())
            continue;
        if (!targets.Append(e.control)) {
            e.control->Inner()->Release();
            for (size_t t = 0; t < targets.Size(); t++)
                targets[t]->Inner()->Release();
            return E_FAIL;
        }
    }
    for (size_t t = 0; t < targets.Size(); t++)
        targets[t]->FireInputEventCallback(event, (int16_t)status, (int16_t)nType, (int16_t)nDeviceNumber);
    for (size_t t = 0; t < targets.Size(); t++)
        targets[t]->Inner()->Release();
    return 0;
}

bool RegistrationSet::RemoveControl(KestrinInputControl* control)
{
    SectionLock hold(&lock_);
    bool allTakenBack = true;
    for (;;) {
        size_t i = 0;
        while (i < elements_.Size() && elements_[i].control != control)
            i++;
        if (i == elements_.Size())
            break;
        InputRegistration element = elements_[i];
        if (PairHeldByOther(element.nType, element.nDeviceNumber, control)) {
            elements_.Erase(i);
            continue;
        }
        // Unregister takes the element out of the set, also when it fails.
        if (control->Unregister((short)element.nType, (short)element.nDeviceNumber) != S_OK)
            allTakenBack = false;
    }
    return allTakenBack;
}

void __cdecl SdkEventCallback(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber)
{
    Registrations.Dispatch(event, status & 0xFF, nType, nDeviceNumber);
}
