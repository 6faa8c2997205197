#include "ovcore/sync/OvWait.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "ovcore/base/HostCall.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Time.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/sync/internal/SyncTesting.h"

namespace {
// The caller now owns the abandoned mutex (wait-any), or took every object of
// the list (wait-all): a level of each mutex and an item of each semaphore.
// -1 means "nothing held", so give them all back; an item that no longer fits
// (the semaphore was filled meanwhile) is dropped, and the semaphore's count
// stays exact either way.
void GiveBackAfterAbandon(uint32_t count, OvSynch** objects, const ovcore::platform::WaitHandle* handles,
                          bool waitAll, uint32_t abandoned) {
    if (!waitAll) {
        ovcore::platform::ReleaseMutexObject(handles[abandoned]);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (dynamic_cast<OvMutex*>(objects[i])) {
            ovcore::platform::ReleaseMutexObject(handles[i]);
        } else if (dynamic_cast<OvSema*>(objects[i])) {
            ovcore::platform::ReleaseSemaphoreObject(handles[i], 1, nullptr);
        }
    }
}

// The thread an object of a multiple wait waits for: a mutex's holder, the
// giver of a semaphore's last item; none known for any other object.
uint32_t PartyOf(OvSynch* object, ovcore::platform::WaitHandle handle) {
    if (dynamic_cast<OvMutex*>(object)) return ovcore::platform::MutexObjectOwner(handle);
    if (const auto* sema = dynamic_cast<OvSema*>(object)) return sema->LastGiver();
    return 0;
}

// Whether a clean-up's multiple wait gives up on one object: nobody ever
// gave to a semaphore, or the object's party waits for the caller.
bool GivesUpOnObject(OvSynch* object, ovcore::platform::WaitHandle handle) {
    const uint32_t party = PartyOf(object, handle);
    if (party == 0) return !dynamic_cast<OvMutex*>(object);  // a free mutex is taken next
    return ovcore::detail::ClosesCycle(party);
}

// A multiple wait that the kill ended while an error unwinds (a destructor):
// it waits on for its objects (the time-out starts again), asking every few
// milliseconds whether to give up on them: wait-all on any one given up on,
// wait-any on all of them. Answers the platform's result, or kGaveUpOnParty.
uint32_t WaitOnForParties(uint32_t count, OvSynch** objects, const ovcore::platform::WaitHandle* handles,
                          bool waitAll, uint32_t timeout) {
    namespace w = ovcore::platform;
    constexpr uint32_t kSliceMs = 20;
    const int64_t start = w::MonotonicMicroseconds();
    for (;;) {
        uint32_t givingUp = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (GivesUpOnObject(objects[i], handles[i])) ++givingUp;
        if (waitAll ? givingUp > 0 : givingUp == count) return ovcore::detail::kGaveUpOnParty;
        uint32_t left = timeout;
        if (timeout != w::INFINITE) {
            const int64_t passed = (w::MonotonicMicroseconds() - start) / 1000;
            left = passed >= int64_t(timeout) ? 0 : timeout - uint32_t(passed);
        }
        const uint32_t slice = left < kSliceMs ? left : kSliceMs;
        const uint32_t r = w::WaitForMultipleObjects(count, handles, waitAll, slice);
        if (r == w::WAIT_TIMEOUT && slice < left) continue;
        return r;
    }
}
}  // namespace

int32_t OvWaitMultiple(uint32_t count, OvSynch** objects, unsigned char waitAll, uint64_t* signalled,
                       uint32_t timeout) {
    const uint32_t nCount = count;
    constexpr uint32_t MAXIMUM_WAIT_OBJECTS = ovcore::platform::MAXIMUM_WAIT_OBJECTS;
    if (!OV_CHECK(nCount <= MAXIMUM_WAIT_OBJECTS)) return -1;
    ovcore::platform::WaitHandle handles[ovcore::platform::MAXIMUM_WAIT_OBJECTS] = {};
    for (uint32_t i = 0; i < count; ++i)
        handles[i] = static_cast<ovcore::platform::WaitHandle>(
            ovcore::CallHost(&OvSynch::GetPlatformObject, objects[i]));
    const auto kill = static_cast<ovcore::platform::WaitHandle>(
        timeout != 0 ? ovcore::detail::WatchedKillWaitable() : nullptr);
    uint32_t r = ovcore::platform::WaitForMultipleObjectsOrAlert(count, handles, waitAll != 0, kill, timeout);
    if (kill && r == ovcore::platform::WAIT_OBJECT_0 + count && ovcore::detail::KillCannotRaise())
        r = WaitOnForParties(count, objects, handles, waitAll != 0, timeout);
    if (r == ovcore::detail::kGaveUpOnParty) return -1;  // nothing taken
    // Its thread is being deleted; nothing was taken.
    if (kill && r == ovcore::platform::WAIT_OBJECT_0 + count) {
        ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
        return -1;
    }
    if (r < ovcore::platform::WAIT_OBJECT_0 + count) {
        // An OvSema's own count fell with its semaphore, in the platform layer.
        const uint32_t first = waitAll ? 0 : r - ovcore::platform::WAIT_OBJECT_0;
        if (signalled)
            *signalled =
                waitAll ? (count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1) : uint64_t(1) << first;
        return 0;
    }
    if (r >= ovcore::platform::WAIT_ABANDONED_0 && r < ovcore::platform::WAIT_ABANDONED_0 + count) {
        GiveBackAfterAbandon(count, objects, handles, waitAll != 0, r - ovcore::platform::WAIT_ABANDONED_0);
        return -1;
    }
    if (r == ovcore::platform::WAIT_TIMEOUT) return 1;
    +XError("OvWaitMultiple: unexpected return from WaitForMultipleObjects", 0);
    return -1;
}

int32_t OvWaitForBoth(OvSynch* a, OvSynch* b, uint32_t timeout) {
    OvSynch* objects[2] = {a, b};
    return OvWaitMultiple(2, objects, true, nullptr, timeout);
}

int32_t OvWaitForEither(OvSynch* a, OvSynch* b, uint32_t* which, uint32_t timeout) {
    OvSynch* objects[2] = {a, b};
    uint64_t mask = 0;
    const int32_t r = OvWaitMultiple(2, objects, false, &mask, timeout);
    if (which) *which = r == 0 ? uint32_t(mask) : 0;
    return r;
}

namespace {
// A recursive platform mutex, made once, living until the process ends: the
// host's lock (the library never takes it), waited for as the other locks
// of this layer are, so that deleting a server thread ends the wait. Null
// until a start succeeds: one that fails leaves the next free to try.
std::atomic<ovcore::platform::WaitHandle> gInterrupts{nullptr};
}  // namespace

void InterruptsInit() {
    namespace w = ovcore::platform;
    if (gInterrupts.load(std::memory_order_acquire)) return;
    w::WaitHandle made = w::CreateMutexObject(false);
    if (!made) +XError("OvMutex constructor cannot create mutex", "int err", int32_t(w::GetLastError()), 0);
    // Threads starting together: the first mutex published is the section.
    w::WaitHandle none = nullptr;
    if (!gInterrupts.compare_exchange_strong(none, made, std::memory_order_acq_rel)) w::CloseHandle(made);
}

void ovcore::detail::ForgetInterruptsForTesting() {
    if (ovcore::platform::WaitHandle h = gInterrupts.exchange(nullptr)) ovcore::platform::CloseHandle(h);
}

uint32_t InterruptsOff() {
    InterruptsInit();
    namespace w = ovcore::platform;
    uint32_t r = w::WaitForSingleObjectOrAlert(
        gInterrupts, static_cast<w::WaitHandle>(ovcore::detail::WatchedKillWaitable()), w::INFINITE);
    if (r != w::WAIT_OBJECT_0 + 1) return 0;  // entered (an abandoned section too)
    ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
    // While an error unwinds (a destructor) it waits on for the holder; only
    // one that never lets go (the deleting thread, or one being deleted
    // itself) leaves it not entered.
    r = ovcore::detail::WaitForParty(
        gInterrupts, w::INFINITE, true, [](const void*) { return w::MutexObjectOwner(gInterrupts); },
        nullptr);
    return r == ovcore::detail::kGaveUpOnParty || r == w::WAIT_FAILED ? 1 : 0;
}

void InterruptsOn(int32_t) {
    InterruptsInit();
    (void)ovcore::platform::ReleaseMutexObject(gInterrupts);
}

uint32_t ovcore::detail::InterruptsWaitingForTesting() {
    InterruptsInit();
    return ovcore::platform::BlockedWaitCount(gInterrupts);
}
