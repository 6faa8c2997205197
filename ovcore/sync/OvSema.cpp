#include "ovcore/sync/OvSema.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/internal/KillWatch.h"

namespace {
ovcore::platform::WaitHandle SemaHandle(void* h) { return static_cast<ovcore::platform::WaitHandle>(h); }
}  // namespace

OvSema::OvSema(uint32_t maxItems)
    : handle(
          ovcore::platform::CreateSemaphoreObject(0, int32_t(maxItems > 0x7FFFFFFF ? 0x7FFFFFFF : maxItems))),
      iMaxItems(maxItems) {
    // Without its semaphore it would give and take nothing (an item "stored"
    // beside a failed give): it is not made, as the other thread objects.
    if (!handle)
        +XError("CORE_OS_ERROR", "str classname", "OvSema", "str methodName", "OvSema(maxItems)",
                "str doingWhat", "calling CreateSemaphore", "long theOSError",
                ovcore::platform::GetLastError(), 0);
    // A count kept beside the semaphore, changed before or after it, drifts
    // as soon as a taker and a giver overlap; tied, it changes with it.
    ovcore::platform::TieSemaphoreCount(SemaHandle(handle), &iCount);
}

OvSema::~OvSema() noexcept(false) {
    if (iResetGone) *iResetGone = true;
    ovcore::platform::TieSemaphoreCount(SemaHandle(handle), nullptr);
    ovcore::platform::CloseHandle(SemaHandle(handle));
}

bool OvSema::IncrementCount() {
    giver.store(ovcore::platform::CurrentThreadId());
    if (!ovcore::platform::ReleaseSemaphoreObject(SemaHandle(handle), 1, nullptr)) return false;
    OV_ASSERT(iCount <= iMaxItems);
    return true;
}

int32_t OvSema::Lock(uint32_t timeout, const char*, int32_t) {
    void* const kill = timeout != 0 ? ovcore::detail::WatchedKillWaitable() : nullptr;
    uint32_t r = ovcore::platform::WaitForSingleObjectOrAlert(SemaHandle(handle), SemaHandle(kill), timeout);
    // Its thread is being deleted while an error unwinds (a destructor): it
    // waits on for an item, unless nobody ever gave one or its giver waits
    // for the caller.
    if (kill && r == ovcore::platform::WAIT_OBJECT_0 + 1 && ovcore::detail::KillCannotRaise())
        r = ovcore::detail::WaitForParty(
            handle, timeout, false,
            [](const void* g) { return static_cast<const std::atomic<uint32_t>*>(g)->load(); }, &giver);
    switch (r) {
        case ovcore::platform::WAIT_OBJECT_0: return 0;  // the count fell with the take
        case ovcore::platform::WAIT_TIMEOUT: return 1;
        case ovcore::platform::WAIT_OBJECT_0 + 1:
            if (kill) ovcore::detail::EndWaitForKill(__FILE__, __LINE__);  // its thread is being deleted
            return -1;
        default: return -1;
    }
}

namespace {
[[noreturn]] void RaiseCannotIncrement(const char* file, int32_t line) {
    XError err("OvSema::Unlock: could not increment semaphore.", 0);
    err.SetFileAndLine(XError::FileLine(file, line));
    xraisexerror(err);
    std::abort();  // not reached: an error with a code always raises
}
}  // namespace

void OvSema::Unlock(const char* file, int32_t line) {
    if (iCount.load() < iMaxItems && IncrementCount()) return;
    RaiseCannotIncrement(file, line);
}

void OvSema::Set(const char* file, int32_t line) {
    // Test and increment are one step for setters; an Unlock by someone else
    // in between fills the semaphore, which is what Set wanted anyway. A
    // failure is raised once the lock is given back.
    bool failed = false;
    {
        ovcore::detail::MutexHeld lock(setLock);
        if (iCount.load() != 0) return;
        giver.store(ovcore::platform::CurrentThreadId());
        failed = !ovcore::platform::ReleaseSemaphoreObject(SemaHandle(handle), 1, nullptr) &&
                 ovcore::platform::GetLastError() != ovcore::platform::ERROR_TOO_MANY_POSTS;
    }
    if (failed) RaiseCannotIncrement(file, line);
}

void OvSema::Reset() {
    // Set by the destructor when a Decrement (a derived class's) deletes the
    // semaphore: nothing of it is touched again, and an outer Reset of it
    // (one that Decrement called) learns of it too.
    bool gone = false;
    bool* const outer = std::exchange(iResetGone, &gone);
    const ovcore::ScopeExit restore([&] {
        if (!gone) {
            iResetGone = outer;
        } else if (outer) {
            *outer = true;
        }
    });
    while (iCount.load() != 0) {
        const int32_t status = ovcore::CallHost(&OvSema::Decrement, this, 2000u, __FILE__, int32_t(__LINE__));
        if (gone) return;
        if (status) +XError("OvSema::Reset: error", "long status", status, 0);
    }
}
