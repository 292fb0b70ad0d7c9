// The process-wide set of (device pair, control object) registrations that
// one SDK callback per pair fans its events out to.
#ifndef KESTRIN_REGISTRATION_SET_H
#define KESTRIN_REGISTRATION_SET_H

#include <windows.h>
#include <stdint.h>

#include "com_module.h"

class KestrinInputControl;

struct InputRegistration {
    uint16_t nType;
    uint16_t nDeviceNumber;
    KestrinInputControl* control;
};

// Ordered by nType, nDeviceNumber, then the object's address, each triple at
// most once.  One critical section guards every operation; it may be entered
// again by its owner, so a sink may register or unregister during an event.
class RegistrationSet {
public:
    RegistrationSet();
    // Drops whatever is left without calling the SDK: by then the module's
    // unload has posted every registration of the process away.
    ~RegistrationSet();
    RegistrationSet(const RegistrationSet&) = delete;
    RegistrationSet& operator=(const RegistrationSet&) = delete;

    // true when inserted; false when present or when no memory was left.
    bool Add(const InputRegistration& element);
    // true when an element was erased.
    bool Remove(const InputRegistration& element);
    bool Contains(const InputRegistration& element);
    // Fires InputEventCallback on every object registered for the pair, in
    // set order.  0, or E_FAIL when the walk could not be made.
    HRESULT Dispatch(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber);
    // Takes every registration of a control that is being destroyed out of
    // the set.  The SDK registration of a pair is taken back only when no
    // other object holds that pair, so releasing one object never ends
    // another's events.  true when every take-back succeeded.
    bool RemoveControl(KestrinInputControl* control);

private:
    // The place of element, or where it would go; *found when it is there.
    size_t Find(const InputRegistration& element, bool* found) const;
    bool PairHeldByOther(uint16_t nType, uint16_t nDeviceNumber, KestrinInputControl* control) const;

    CRITICAL_SECTION lock_;
    HeapArray<InputRegistration> elements_;
};

extern RegistrationSet Registrations;

// The callback every object registers with the SDK client for its pairs.
void __cdecl SdkEventCallback(int32_t event, int32_t status, uint16_t nType, uint16_t nDeviceNumber);

#endif
