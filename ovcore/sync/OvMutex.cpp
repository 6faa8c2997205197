#include "ovcore/sync/OvMutex.h"

#include <exception>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/OsLog.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/internal/KillWatch.h"

namespace {
ovcore::platform::WaitHandle H(const OvMutex_t* cell) {
    return static_cast<ovcore::platform::WaitHandle>(*cell);
}
const char* Text(const char* s) { return s ? s : ""; }

// An abandoned mutex now belongs to the caller; callers of the status
// functions read -1 as "not held", so give it back.
int32_t NotHeld(OvMutex_t* cell) {
    ovcore::platform::ReleaseMutexObject(H(cell));
    return -1;
}

uint32_t MutexHolder(const void* handle) {
    return ovcore::platform::MutexObjectOwner(
        static_cast<ovcore::platform::WaitHandle>(const_cast<void*>(handle)));
}
}  // namespace

uint32_t OvMutex_init(OvMutex_t* cell) {
    ovcore::platform::WaitHandle h = ovcore::platform::CreateMutexObject(false);
    if (!h) return ovcore::platform::GetLastError();
    *cell = h;
    return 0;
}

uint32_t OvMutex_destroy(OvMutex_t* cell) {
    ovcore::platform::CloseHandle(H(cell));
    *cell = nullptr;
    return 0;
}

int32_t OvMutex_acquire(OvMutex_t* cell) {
    switch (ovcore::platform::WaitForSingleObject(H(cell), 0)) {
        case ovcore::platform::WAIT_OBJECT_0: return 0;
        case ovcore::platform::WAIT_ABANDONED_0: return NotHeld(cell);
        default: return -1;
    }
}

uint32_t OvMutex_release(OvMutex_t* cell) {
    return ovcore::platform::ReleaseMutexObject(H(cell)) ? 0 : ovcore::platform::GetLastError();
}

int32_t OvMutex_stat(OvMutex_t* cell) {
    const uint32_t r = ovcore::platform::WaitForSingleObject(H(cell), 0);
    if (r == ovcore::platform::WAIT_OBJECT_0 || r == ovcore::platform::WAIT_ABANDONED_0) {
        ovcore::platform::ReleaseMutexObject(H(cell));
        return 0;
    }
    return 1;
}

int32_t OvMutex_spin_lock(OvMutex_t* cell) {
    const uint32_t first = ovcore::platform::WaitForSingleObject(H(cell), 0);
    if (first == ovcore::platform::WAIT_OBJECT_0 || first == ovcore::platform::WAIT_ABANDONED_0) return 0;
    OvCoreThreadServer::AboutToBlock();
    ovcore::platform::WaitForSingleObject(H(cell), ovcore::platform::INFINITE);
    OvCoreThreadServer::DoneBlocking();
    return 0;
}

int32_t OvMutex_wait(OvMutex_t* cell, uint32_t timeout) {
    const uint32_t first = ovcore::platform::WaitForSingleObject(H(cell), 0);
    if (first == ovcore::platform::WAIT_OBJECT_0) return 0;
    // Abandonment seen by the first try is final: waiting again would take
    // the mutex a second time.
    if (first == ovcore::platform::WAIT_ABANDONED_0) return NotHeld(cell);
    const auto kill = static_cast<ovcore::platform::WaitHandle>(ovcore::detail::WatchedKillWaitable());
    OvCoreThreadServer::AboutToBlock();
    uint32_t r;
    {
        // Seen by a clean-up's wait that asks whether it closes a cycle.
        const ovcore::detail::WaitingFor edge(&MutexHolder, *cell, false);
        r = ovcore::platform::WaitForSingleObjectOrAlert(H(cell), kill, timeout);
    }
    // Its thread is being deleted while an error unwinds (a wait in a
    // destructor): the kill cannot be raised, so it waits on for the holder
    // (the time-out starts again), unless the holder waits for the caller.
    if (kill && r == ovcore::platform::WAIT_OBJECT_0 + 1 && ovcore::detail::KillCannotRaise())
        r = ovcore::detail::WaitForParty(*cell, timeout, true, &MutexHolder, *cell);
    OvCoreThreadServer::DoneBlocking();
    switch (r) {
        case ovcore::platform::WAIT_OBJECT_0: return 0;
        case ovcore::platform::WAIT_TIMEOUT: return 1;
        case ovcore::platform::WAIT_ABANDONED_0: return NotHeld(cell);
        case ovcore::platform::WAIT_OBJECT_0 + 1:
            // Its thread is being deleted: the wait ends it (the section is back).
            if (kill) ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
            return -1;
        default: return -1;  // given up on the holder too
    }
}

OvMutex::OvMutex(unsigned char traceOn, const char* mutexName) : name(mutexName), trace(traceOn) {
    if (const uint32_t err = OvMutex_init(&cell))
        +XError("OvMutex constructor cannot create mutex", "int err", err, 0);
    if (trace) OsPrintf("OvMutex: constructed %s", Text(name));
}

OvMutex::~OvMutex() noexcept(false) {
    OvMutex_destroy(&cell);
    if (trace) OsPrintf("OvMutex: destructed %s", Text(name));
}

// Each is one jump into the platform layer, whose functions the library
// does not export.
bool OvMutex::TakeAtOnce(OvMutex_t c) { return ovcore::platform::TryTakeMutexObject(H(&c)); }

bool OvMutex::GiveBack(OvMutex_t c) { return ovcore::platform::ReleaseMutexObject(H(&c)); }

// The platform layer's locking is out of the analysis's sight.
OV_NO_THREAD_SAFETY_ANALYSIS int32_t OvMutex::LockSlowly(uint32_t timeout, const char* file, int32_t line) {
    lockerFile.store(file, std::memory_order_relaxed);
    lockerLine.store(line, std::memory_order_relaxed);
    // A traced lock tries the common case again (free, or the caller's
    // already) without the wait's checks; anything else goes through
    // OvMutex_wait, which tries again before it waits.
    const int32_t status =
        trace && ovcore::platform::TryTakeMutexObject(H(&cell)) ? 0 : OvMutex_wait(&cell, timeout);
    if (trace)
        OsPrintf("OvMutex: Locked %s, status = %ld, locker=%s, line=%ld", Text(name), long(status),
                 Text(file), long(line));
    return status;
}

OV_NO_THREAD_SAFETY_ANALYSIS void OvMutex::UnlockSlowly(bool released, const char* file, int32_t line) {
    const uint32_t err = released ? 0 : ovcore::platform::GetLastError();
    if (trace)
        OsPrintf("OvMutex: Unlocked %s, err = %ld, unlocker=%s, line=%ld", Text(name), long(err), Text(file),
                 long(line));
    if (err)
        XError::FileLine(file, line) + XError("OvMutex::Unlock cannot release mutex", "int err", err,
                                              "str _dbg_locker_file_name", Text(GetLockerFile()),
                                              "int _dbg_locker_line_no", GetLockerLine(), 0);
}

// A failed lock raises, which the analysis does not see.
OV_NO_THREAD_SAFETY_ANALYSIS OvMutexTenure::OvMutexTenure(OvMutex* m, uint32_t timeout, const char* f,
                                                          int32_t l)
    : mutex(m), file(f), line(l) {
    const int32_t status = ovcore::CallHost(&OvMutex::Lock, mutex, timeout, file, line);
    // While an error unwinds (a tenure in a destructor) a raise would end
    // the process: a lock that fails (its time-out passed, or its holder
    // waits for this thread being deleted) leaves the tenure holding nothing.
    if (status != 0 && std::uncaught_exceptions() != 0) {
        mutex = nullptr;
        return;
    }
    if (status != 0) XError::FileLine(file, line) + XError("OvMutexTenure: could NOT LOCK mutex.", 0);
}

// Whether another error is unwinding is asked only when the unlock fails, so
// a tenure costs no look at the exception state on its common path.
OV_NO_THREAD_SAFETY_ANALYSIS OvMutexTenure::~OvMutexTenure() noexcept(false) {
    if (!mutex) return;  // holds nothing (see the constructor)
    try {
        ovcore::CallHost(&OvMutex::Unlock, mutex, file, line);
    } catch (const XError& e) {
        if (std::uncaught_exceptions() == 0) throw;
        xraiseLog("[%x] xsuppressed ", e);  // another error is already on its way
    }
}
