// The locks and signals the thread server hands out. Each gives up the
// exclusive section of a cooperative caller before it can block and takes
// it back afterwards (the resource first, then the exclusive section).
// A wait of a server thread also ends when the thread's object is deleted
// from elsewhere: it raises "KILL_THREAD_SIGNAL" then.
//
// Threads: any thread; each resource is shared between threads and keeps
// its owner and count itself. The owner's fields (count, locker file and
// line) are meant to be read by the owner.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/ThreadContext.h"

OVCORE_API_BEGIN

class OvCoreThread;

/// The base of what a server thread may own (OvCoreThread::AddThreadResource):
/// deleted with the thread.
class OvCoreThreadResource {
public:
    /// Nothing to make or copy: the base holds no state.
    OvCoreThreadResource() = default;
    OvCoreThreadResource(const OvCoreThreadResource&) {}
    OvCoreThreadResource& operator=(const OvCoreThreadResource&) { return *this; }

protected:
    friend class OvCoreThreadServerBase;  // deletes a thread's resources
    /// Frees the platform object; must not be held or waited on then.
    virtual ~OvCoreThreadResource() = default;
};

/// A mutex with an owner, recursive (kind 1) or not (any other kind).
class OvCoreThreadMutex : public OvCoreThreadResource {
public:
    /// Whether the owner may take it again (counting the levels).
    enum MutexKind : int32_t { NonRecursive = 0, Recursive = 1 };
    /// A free mutex; time-out practically without limit. Raises
    /// "CORE_OS_ERROR" ("str classname", "str methodName", "str doingWhat",
    /// "long theOSError") when its platform mutex cannot be made.
    explicit OvCoreThreadMutex(MutexKind kind = NonRecursive);
    /// Frees the platform object, held or not.
    ~OvCoreThreadMutex() override;
    OvCoreThreadMutex(const OvCoreThreadMutex&) = delete;
    OvCoreThreadMutex& operator=(const OvCoreThreadMutex&) = delete;

    /// Takes the mutex when it is free (or the caller's; counts a level)
    /// without waiting; answers whether it did. Owner: the calling server
    /// thread, else the calling system thread; records no file or line, and
    /// does not check the kind. Raises nothing.
    virtual bool TryLock();
    /// Takes the mutex for the calling server thread, waiting at most the
    /// lock time-out in slices of 1000 ms. Raises "THREAD_MUTEX_INTERNAL_ERROR"
    /// (no server thread), "THREAD_NONRECURSIVE_MUTEX_SELF_DEADLOCK",
    /// "THREAD_MUTEX_TIMEOUT" or "THREAD_WAIT_FAILED". Records file and line.
    /// A mutex abandoned by an ended owner is taken with count 1. A
    /// cooperative caller gives up the exclusive section while it waits; the
    /// wait raises "KILL_THREAD_SIGNAL" when the thread is deleted meanwhile
    /// (while an error unwinds, in a destructor, it cannot: the wait goes on
    /// for the holder and takes the mutex, unless the holder never lets go:
    /// the thread deleting this one, or one being deleted itself; then it
    /// returns, not taken).
    /// The longest
    /// time-outs are saturated, not wrapped.
    virtual void Lock(const char* file, int32_t line);
    /// Fails "0" first (the fatal routine may let it go on), then releases
    /// the mutex for a thread that is not its owner.
    virtual void Unlock(uint32_t threadID, const char* file, int32_t line);
    /// Fatal "THREAD_NOT_OWNER" when the caller is not the owner (nothing
    /// released when the fatal routine lets it go on). Leaves one level; the
    /// last clears owner, file and line and releases. Fails "currentThread"
    /// for a caller without a server thread (nothing done). Raises nothing.
    virtual void Unlock(const char* file, int32_t line);

    /// The longest Lock waits, in microseconds (rounded to ms); not locked:
    /// set it before the mutex is shared.
    void SetLockTimeout(int64_t microseconds) { mLockTimeout = microseconds; }
    int64_t GetLockTimeout() const { return mLockTimeout; }
    /// A pointer the mutex carries for its user; never dereferenced.
    void SetTheResource(void* r) { mResource = r; }
    void* GetTheResource() const { return mResource; }
    /// Whether the owner's id is threadID (0: free); a snapshot.
    bool WasLockedBy(uint32_t threadID) const { return mOwner.load() == threadID; }
    /// Whether it has an owner now; a snapshot.
    bool WasLocked() const { return mOwner.load() != 0; }
    /// Whether the calling server thread owns it; false without one.
    bool IsLockedByRunning() const;
    /// Threads blocked in Lock now (for tests).
    uint32_t Waiting() const;
    /// The owner's levels; read it as the owner.
    int32_t GetCount() const { return mCount; }
    /// Where the owner's Lock was called (null and 0 when free or taken by
    /// TryLock); read them as the owner.
    const char* GetLockerFile() const { return mLockerFile; }
    int32_t GetLockerLine() const { return mLockerLine; }

private:
    void Taken(uint32_t id, bool abandoned, const char* file, int32_t line);

    const char* mLockerFile = nullptr;
    int32_t mLockerLine = 0;
    std::atomic<uint32_t> mOwner{0};
    int64_t mLockTimeout;
    int32_t mCount = 0;
    MutexKind mKind;
    void* mResource = nullptr;
    void* mMutex;
};

/// A recursive lock with an owner and a count.
class OvCoreThreadCriticalSection : public OvCoreThreadResource {
public:
    /// A free section. Raises "CORE_OS_ERROR" (as the mutex) when its
    /// platform lock cannot be made.
    OvCoreThreadCriticalSection();
    /// Fails "mCount==0" when still locked.
    ~OvCoreThreadCriticalSection() override;
    OvCoreThreadCriticalSection(const OvCoreThreadCriticalSection&) = delete;
    OvCoreThreadCriticalSection& operator=(const OvCoreThreadCriticalSection&) = delete;
    /// Enters, waiting without limit (exclusive section given up meanwhile);
    /// again by the owner: one more level. file and line are not used. Raises
    /// "KILL_THREAD_SIGNAL" when the waiting thread is deleted from elsewhere;
    /// while an error unwinds (in a destructor) it waits on for the holder
    /// and enters, unless the holder is the thread deleting this one or is
    /// being deleted itself (then it returns, not entered).
    virtual void Lock(const char* file, int32_t line);
    /// Clears owner and count and leaves once.
    virtual void Unlock(uint32_t threadID, const char* file, int32_t line);
    /// Fails "currentThread->GetID() == mOwner" for a server thread that is
    /// not the owner; an unlock at count 0 changes nothing.
    virtual void Unlock(const char* file, int32_t line);
    /// The owner's id (0 free; a snapshot) and its levels (read as the owner).
    uint32_t GetOwner() const { return mOwner.load(); }
    int32_t GetCount() const { return mCount; }
    /// Threads blocked in Lock now (for tests).
    uint32_t Waiting() const;

private:
    std::atomic<uint32_t> mOwner{0};
    int32_t mCount = 0;
    void* mSection;
};

/// An auto-reset event that cooperative threads wait on without blocking the others.
class OvCoreThreadEvent : public OvCoreThreadResource {
public:
    /// Not signalled. Raises "CORE_OS_ERROR" (as the mutex) when its
    /// platform event cannot be made. The destructor must find no waiter.
    OvCoreThreadEvent();
    ~OvCoreThreadEvent() override;
    OvCoreThreadEvent(const OvCoreThreadEvent&) = delete;
    OvCoreThreadEvent& operator=(const OvCoreThreadEvent&) = delete;
    /// Waits without limit (the time-out is not used). thread is the calling
    /// thread's server thread (null: a plain wait); its exclusive section is
    /// given up meanwhile. Raises "KILL_THREAD_SIGNAL" when thread is
    /// deleted from elsewhere. While an error unwinds (a destructor) it waits
    /// on for the event instead, and returns without it only when the thread
    /// that signalled it last (none: none is given up on) is the one deleting
    /// the caller or is being deleted itself.
    virtual void AddSubscriber(OvCoreThread* thread, int64_t* timeout);
    /// Nothing: waiters are not recorded.
    virtual void RemoveSubscriber(OvCoreThread*) {}
    /// Releases one thread waiting now; never latches.
    virtual void SignalSubscriber();
    /// Releases one waiting thread, or the next one to wait.
    virtual void BroadcastSubscribers();
    /// Threads waiting now (for tests).
    uint32_t Waiting() const;

private:
    void* mEvent;
    std::atomic<uint32_t> mSignaller{0};  // system id of the thread that signalled last
};

/// A timer resource; derived classes give it meaning.
class OvCoreThreadTimer : public OvCoreThreadResource {
public:
    /// Starts the timer with its period in microseconds.
    virtual void Start(int64_t periodMicroseconds) = 0;
    /// Stops it; the derived class says what a stopped timer does.
    virtual void Stop() = 0;
};

/// Holds a critical section locked (taken at construction).
class OvAutoLockCS {
public:
    /// Locks cs (null: holds nothing); raises as Lock. Holds nothing when
    /// the lock returned without entering.
    explicit OvAutoLockCS(OvCoreThreadCriticalSection* cs);
    /// Unlocks it once (on the same thread).
    virtual ~OvAutoLockCS();
    OvAutoLockCS(const OvAutoLockCS&) = delete;
    OvAutoLockCS& operator=(const OvAutoLockCS&) = delete;

private:
    OvCoreThreadCriticalSection* mCS;
};

/// Holds a thread mutex locked (taken at construction; raises as Lock).
class OvAutoLockThreadMutex {
public:
    /// Locks mutex (null: holds nothing). Holds nothing when the lock
    /// returned without taking it.
    explicit OvAutoLockThreadMutex(OvCoreThreadMutex* mutex);
    /// Unlocks it once (on the same thread); fatal "THREAD_NOT_OWNER" otherwise.
    virtual ~OvAutoLockThreadMutex();
    OvAutoLockThreadMutex(const OvAutoLockThreadMutex&) = delete;
    OvAutoLockThreadMutex& operator=(const OvAutoLockThreadMutex&) = delete;

private:
    OvCoreThreadMutex* mMutex;
};

/// mutex->IsLockedByRunning(); mutex not null.
bool IsLockedOnThisThread(OvCoreThreadMutex* mutex);
/// mutex->Lock(nullptr, 0): raises as Lock.
void ShouldOwnAndLock(OvCoreThreadMutex* mutex);

OVCORE_API_END
