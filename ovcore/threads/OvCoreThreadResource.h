// The locks and signals the thread server hands out. Each gives up the
// exclusive section of a cooperative caller before it can block and takes
// it back afterwards (the resource first, then the exclusive section).
#pragma once

#include "ovcore/base/Export.h"

#include <atomic>
#include <cstdint>

#include "ovcore/runtime/ThreadContext.h"

OVCORE_API_BEGIN

class OvCoreThread;

class OvCoreThreadResource {
public:
    OvCoreThreadResource() = default;
    OvCoreThreadResource(const OvCoreThreadResource&) {}
    OvCoreThreadResource& operator=(const OvCoreThreadResource&) { return *this; }

protected:
    friend class OvCoreThreadServerBase;  // deletes a thread's resources
    virtual ~OvCoreThreadResource() = default;
};

/// A mutex with an owner, recursive (kind 1) or not (any other kind).
class OvCoreThreadMutex : public OvCoreThreadResource {
public:
    enum MutexKind : int32_t { NonRecursive = 0, Recursive = 1 };
    explicit OvCoreThreadMutex(MutexKind kind = NonRecursive);
    ~OvCoreThreadMutex() override;
    OvCoreThreadMutex(const OvCoreThreadMutex&) = delete;
    OvCoreThreadMutex& operator=(const OvCoreThreadMutex&) = delete;

    /// Takes the mutex for the calling server thread, waiting at most the
    /// lock time-out in slices of 1000 ms. Raises "THREAD_MUTEX_INTERNAL_ERROR"
    /// (no server thread), "THREAD_NONRECURSIVE_MUTEX_SELF_DEADLOCK",
    /// "THREAD_MUTEX_TIMEOUT" or "THREAD_WAIT_FAILED". Records file and line.
    virtual bool TryLock();
    virtual void Lock(const char* file, int32_t line);
    /// Fails "0" first (the fatal routine may let it go on), then releases
    /// the mutex for a thread that is not its owner.
    virtual void Unlock(uint32_t threadID, const char* file, int32_t line);
    /// Fatal "THREAD_NOT_OWNER" when the caller is not the owner.
    virtual void Unlock(const char* file, int32_t line);

    void SetLockTimeout(int64_t microseconds) { mLockTimeout = microseconds; }
    int64_t GetLockTimeout() const { return mLockTimeout; }
    void SetTheResource(void* r) { mResource = r; }
    void* GetTheResource() const { return mResource; }
    bool WasLockedBy(uint32_t threadID) const { return mOwner.load() == threadID; }
    bool WasLocked() const { return mOwner.load() != 0; }
    bool IsLockedByRunning() const;
    int32_t GetCount() const { return mCount; }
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
    OvCoreThreadCriticalSection();
    /// Fails "mCount==0" when still locked.
    ~OvCoreThreadCriticalSection() override;
    OvCoreThreadCriticalSection(const OvCoreThreadCriticalSection&) = delete;
    OvCoreThreadCriticalSection& operator=(const OvCoreThreadCriticalSection&) = delete;
    virtual void Lock(const char* file, int32_t line);
    /// Clears owner and count and leaves once.
    virtual void Unlock(uint32_t threadID, const char* file, int32_t line);
    /// Fails "currentThread->GetID() == mOwner" for a server thread that is
    /// not the owner; an unlock at count 0 changes nothing.
    virtual void Unlock(const char* file, int32_t line);
    uint32_t GetOwner() const { return mOwner.load(); }
    int32_t GetCount() const { return mCount; }

private:
    std::atomic<uint32_t> mOwner{0};
    int32_t mCount = 0;
    void* mSection;
};

/// An auto-reset event that cooperative threads wait on without blocking the others.
class OvCoreThreadEvent : public OvCoreThreadResource {
public:
    OvCoreThreadEvent();
    ~OvCoreThreadEvent() override;
    OvCoreThreadEvent(const OvCoreThreadEvent&) = delete;
    OvCoreThreadEvent& operator=(const OvCoreThreadEvent&) = delete;
    /// Waits without limit (the time-out is not used).
    virtual void AddSubscriber(OvCoreThread* thread, int64_t* timeout);
    virtual void RemoveSubscriber(OvCoreThread*) {}
    /// Releases one thread waiting now; never latches.
    virtual void SignalSubscriber();
    /// Releases one waiting thread, or the next one to wait.
    virtual void BroadcastSubscribers();
    /// Threads waiting now (for tests).
    uint32_t Waiting() const;

private:
    void* mEvent;
};

/// A timer resource; derived classes give it meaning.
class OvCoreThreadTimer : public OvCoreThreadResource {
public:
    /// Starts the timer with its period in microseconds.
    virtual void Start(int64_t periodMicroseconds) = 0;
    virtual void Stop() = 0;
};

/// Holds a critical section locked (taken at construction).
class OvAutoLockCS {
public:
    explicit OvAutoLockCS(OvCoreThreadCriticalSection* cs);
    virtual ~OvAutoLockCS();
    OvAutoLockCS(const OvAutoLockCS&) = delete;
    OvAutoLockCS& operator=(const OvAutoLockCS&) = delete;

private:
    OvCoreThreadCriticalSection* mCS;
};

/// Holds a thread mutex locked (taken at construction; raises as Lock).
class OvAutoLockThreadMutex {
public:
    explicit OvAutoLockThreadMutex(OvCoreThreadMutex* mutex);
    virtual ~OvAutoLockThreadMutex();
    OvAutoLockThreadMutex(const OvAutoLockThreadMutex&) = delete;
    OvAutoLockThreadMutex& operator=(const OvAutoLockThreadMutex&) = delete;

private:
    OvCoreThreadMutex* mMutex;
};

bool IsLockedOnThisThread(OvCoreThreadMutex* mutex);
void ShouldOwnAndLock(OvCoreThreadMutex* mutex);

OVCORE_API_END
