// Lock annotations for clang's thread-safety analysis (-Wthread-safety, on in
// the clang build): which lock guards which data, and which functions take,
// give up or need which lock. They expand to nothing elsewhere (g++), so they
// cost nothing. With them the library's own lock, ovcore::detail::Mutex, and
// its guard: a std::mutex that the analysis knows (the standard library's
// carries no annotations). Below every component (it includes only standard
// headers), so the operating-system layer's locks can use it as well as the
// public headers.
//
// Threads: a Mutex is shared by the threads it guards against; a MutexHeld
// belongs to the one thread that took it.
//
// The analysis follows a lock taken and given up in one function or by an
// OV_SCOPED_CAPABILITY object; a function that locks conditionally or through
// callbacks it cannot follow says so with OV_NO_THREAD_SAFETY_ANALYSIS and a
// comment giving the reason.
#pragma once

#include <mutex>

#if defined(__clang__)
#define OV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OV_THREAD_ANNOTATION(x)
#endif

// A lock type (`kind` names it in the messages: "mutex").
#define OV_CAPABILITY(kind) OV_THREAD_ANNOTATION(capability(kind))
// An object that holds a lock for its lifetime (a guard).
#define OV_SCOPED_CAPABILITY OV_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only with the lock held; through the pointer: the data pointed to.
#define OV_GUARDED_BY(lock) OV_THREAD_ANNOTATION(guarded_by(lock))
#define OV_PT_GUARDED_BY(lock) OV_THREAD_ANNOTATION(pt_guarded_by(lock))
// Functions that take or give up the lock (none named: the object itself).
#define OV_ACQUIRE(...) OV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OV_RELEASE(...) OV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it answers `success` (its first argument).
#define OV_TRY_ACQUIRE(...) OV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// Functions called only with the lock held, or only without it.
#define OV_REQUIRES(...) OV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OV_EXCLUDES(...) OV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function answering the lock it names (an accessor of a global lock).
#define OV_RETURN_CAPABILITY(lock) OV_THREAD_ANNOTATION(lock_returned(lock))
// The escape: the function's body is not checked (say why beside it).
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace ovcore::detail {

/// How many library locks (Mutex) this thread holds; counted in debug builds
/// only (always 0 with NDEBUG), so the host-call door can assert that none is
/// held across a call into host code. A condition wait's release is not
/// counted: the waiting thread runs no host code meanwhile. Raises nothing.
inline int& LibraryLocksHeld() noexcept {
    static thread_local int held = 0;
    return held;
}

/// The library's lock over shared data: a std::mutex the annotations know,
/// costing nothing over it. Not copied or moved. Raises nothing.
class OV_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() OV_ACQUIRE() {
        mutex_.lock();
        Count(1);
    }
    bool try_lock() OV_TRY_ACQUIRE(true) {
        if (!mutex_.try_lock()) return false;
        Count(1);
        return true;
    }
    void unlock() OV_RELEASE() {
        Count(-1);
        mutex_.unlock();
    }
    /// The standard mutex, for a condition wait through MutexHeld::Native().
    std::mutex& native() { return mutex_; }

    /// Adds step to this thread's count of held locks (debug builds only).
    static void Count([[maybe_unused]] int step) noexcept {
#ifndef NDEBUG
        LibraryLocksHeld() += step;
#endif
    }

private:
    std::mutex mutex_;
};

/// Any other lock the library takes (a std::recursive_mutex, a lock of the
/// memory layer), wrapped so that the door counts it as it counts Mutex:
/// each take adds one, each release takes one off, a nested take included.
/// Not annotated: use it where the analysis cannot follow the lock (see
/// docs/style.md, "Locks"). Raises what the wrapped lock raises.
template <class Lock>
class CountedLock {
public:
    CountedLock() = default;
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

    void lock() {
        lock_.lock();
        Mutex::Count(1);
    }
    bool try_lock() {
        if (!lock_.try_lock()) return false;
        Mutex::Count(1);
        return true;
    }
    void unlock() {
        Mutex::Count(-1);
        lock_.unlock();
    }
    /// The wrapped lock, for a condition wait only (its release is not counted).
    Lock& native() { return lock_; }

private:
    Lock lock_;
};

/// Marks, for its lifetime, that a lock this thread holds (`holds` times, a
/// recursive lock's depth) stays held across the call-outs made meanwhile by
/// design (docs/callouts.md names each such lock and its reason): the door
/// does not count it. Made after the lock is taken, gone before it is
/// released. Raises nothing.
class [[nodiscard]] HeldAcrossCallOuts {
public:
    explicit HeldAcrossCallOuts(int holds = 1) noexcept : holds_(holds) { Mutex::Count(-holds_); }
    ~HeldAcrossCallOuts() { Mutex::Count(holds_); }
    HeldAcrossCallOuts(const HeldAcrossCallOuts&) = delete;
    HeldAcrossCallOuts& operator=(const HeldAcrossCallOuts&) = delete;

private:
    const int holds_;
};

/// Holds a Mutex for a scope: taken now, or adopted once a try_lock took it.
/// A condition wait (std::condition_variable) gives it up through Native()
/// meanwhile; the analysis sees it held throughout. Raises nothing.
class OV_SCOPED_CAPABILITY MutexHeld {
public:
    explicit MutexHeld(Mutex& lock) OV_ACQUIRE(lock) : lock_(Take(lock)) {}
    MutexHeld(Mutex& lock, std::adopt_lock_t) OV_REQUIRES(lock) : lock_(lock.native(), std::adopt_lock) {}
    ~MutexHeld() OV_RELEASE() {
        if (lock_.owns_lock()) Mutex::Count(-1);
    }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;
    /// For a condition wait only: the guard must own the lock again when it ends.
    std::unique_lock<std::mutex>& Native() { return lock_; }

private:
    static std::unique_lock<std::mutex> Take(Mutex& lock) OV_ACQUIRE(lock) {
        lock.lock();
        return std::unique_lock<std::mutex>(lock.native(), std::adopt_lock);
    }
    std::unique_lock<std::mutex> lock_;
};

}  // namespace ovcore::detail
