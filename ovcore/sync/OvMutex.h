// Mutexes: a C interface over a platform mutex cell (the memory layer's bare
// locks), the named and optionally traced OvMutex, and the scoped
// OvMutexTenure. The platform mutex is recursive; only its owner releases it.
// OvMutex and OvMutexTenure carry clang's thread-safety attributes
// (ovcore/ThreadAnnotations.h); the C interface's cells are plain pointers
// and carry none.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"
#include "ovcore/sync/OvSynch.h"

OVCORE_API_BEGIN

/// One pointer-sized cell holding the platform mutex; 0 when there is none.
using OvMutex_t = void*;

/// Creates an unowned mutex into *cell: 0, or the platform's error code (cell untouched).
uint32_t OvMutex_init(OvMutex_t* cell);
/// Closes the mutex and sets the cell to 0; answers 0.
uint32_t OvMutex_destroy(OvMutex_t* cell);
/// One try without waiting: 0 when the caller now owns the mutex, else -1
/// (an abandoned mutex is released again: -1 always means "not held").
int32_t OvMutex_acquire(OvMutex_t* cell);
/// Releases one level: 0, or the platform's error code (288: not the owner).
uint32_t OvMutex_release(OvMutex_t* cell);
/// 0 when the mutex is free or held by the caller (ownership unchanged), else 1.
int32_t OvMutex_stat(OvMutex_t* cell);
/// Tries once, then blocks (bracketed for the thread server) until it owns
/// the mutex. Answers 0 (also for an abandoned mutex, which it then owns).
int32_t OvMutex_spin_lock(OvMutex_t* cell);
/// Tries once, then waits up to timeout ms bracketed for the thread server:
/// 0 acquired, 1 timed out, -1 failed or abandoned (not held). Raises
/// "KILL_THREAD_SIGNAL" (not held) when the calling server thread's object
/// is deleted during the wait (OvCoreThreadServer::SetKillWaitable). While
/// an error unwinds (a destructor) it waits on for the holder instead (the
/// time-out starts again), and answers -1 only when the holder is the
/// thread deleting the caller or is being deleted itself.
int32_t OvMutex_wait(OvMutex_t* cell, uint32_t timeout);

class OV_CAPABILITY("mutex") OvMutex : public OvSynch {
public:
    /// Raises "OvMutex constructor cannot create mutex" ("int err").
    explicit OvMutex(unsigned char trace = 0, const char* name = nullptr);
    ~OvMutex() noexcept(false) override;
    // Copies would share, and close twice, one platform mutex.
    OvMutex(const OvMutex&) = delete;
    OvMutex& operator=(const OvMutex&) = delete;

    /// Records the locker, then OvMutex_wait. Raises only as that does
    /// ("KILL_THREAD_SIGNAL"); writes the locker record.
    int32_t Lock(uint32_t timeout, const char* file, int32_t line) override OV_TRY_ACQUIRE(0);
    /// Raises "OvMutex::Unlock cannot release mutex" ("int err",
    /// "str _dbg_locker_file_name", "int _dbg_locker_line_no") at file and line.
    void Unlock(const char* file, int32_t line) override OV_RELEASE();
    void* GetPlatformObject() const override { return cell; }
    void SetTrace(unsigned char on) { trace = on; }
    const char* GetLockerFile() const { return lockerFile.load(std::memory_order_relaxed); }
    int32_t GetLockerLine() const { return lockerLine.load(std::memory_order_relaxed); }

private:
    /// The platform mutex's lock-free take: true when the caller now owns it
    /// (free, or its own already). Raises nothing; writes nothing else.
    static bool TakeAtOnce(OvMutex_t cell);
    /// Releases one level; false (last error 288) when the caller is not
    /// the owner. Raises nothing.
    static bool GiveBack(OvMutex_t cell);
    /// The rest of Lock: traced, or not taken at once. Writes the locker record.
    int32_t LockSlowly(uint32_t timeout, const char* file, int32_t line);
    /// The rest of Unlock: traced, or refused (then raises as Unlock).
    void UnlockSlowly(bool released, const char* file, int32_t line);

    OvMutex_t cell = nullptr;
    const char* name;
    unsigned char trace;
    // Written by every Lock, without the mutex held (before it waits, or just
    // after an immediate take): each field is one whole word, so it is
    // atomic (relaxed). On a line of its own: the threads that take turns
    // write it, and every Lock reads the fields above before it takes.
    alignas(64) std::atomic<const char*> lockerFile{nullptr};
    std::atomic<int32_t> lockerLine{0};
};

// The common case inline, at the caller: untraced, and taken at once (free,
// or the caller's already). The locker record is written after the take, so
// no store waits for the take's locked instruction; nobody can tell, since
// the call that writes it has not returned yet.
OV_NO_THREAD_SAFETY_ANALYSIS inline int32_t OvMutex::Lock(uint32_t timeout, const char* file, int32_t line) {
    if (trace || !TakeAtOnce(cell)) return LockSlowly(timeout, file, line);
    lockerFile.store(file, std::memory_order_relaxed);
    lockerLine.store(line, std::memory_order_relaxed);
    return 0;
}

OV_NO_THREAD_SAFETY_ANALYSIS inline void OvMutex::Unlock(const char* file, int32_t line) {
    const bool released = GiveBack(cell);
    if (!released || trace) UnlockSlowly(released, file, line);
}

/// Holds an OvMutex locked for its lifetime.
class OV_SCOPED_CAPABILITY OvMutexTenure {
public:
    /// Raises "OvMutexTenure: could NOT LOCK mutex." at file and line when
    /// the lock fails, or the lock's "KILL_THREAD_SIGNAL" (nothing is
    /// unlocked then). Made while an error unwinds (in a destructor), where
    /// a raise would end the process, a failed lock (the time-out passed, or
    /// on a thread being deleted a holder that waits for it) raises nothing:
    /// the tenure holds nothing (Holds() is false) and unlocks nothing.
    OvMutexTenure(OvMutex* mutex, uint32_t timeout, const char* file, int32_t line) OV_ACQUIRE(mutex);
    /// Unlocks once. While another error unwinds, an unlock failure goes to
    /// the raise log instead of being raised.
    virtual ~OvMutexTenure() noexcept(false) OV_RELEASE();
    /// Whether it holds its mutex (false only after a failed lock made
    /// while an error unwinds).
    bool Holds() const { return mutex != nullptr; }
    OvMutexTenure(const OvMutexTenure&) = delete;
    OvMutexTenure& operator=(const OvMutexTenure&) = delete;

private:
    OvMutex* mutex;
    const char* file;
    int32_t line;
};

OVCORE_API_END
