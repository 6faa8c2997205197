// A counting semaphore over a platform semaphore (initial 0, maximum
// maxItems), with its own record of how many items it holds. The platform
// layer changes that record in the same step as the semaphore itself, for
// every release and every wait (single or multiple) that takes an item, so
// the two never differ, whatever the threads do.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"
#include "ovcore/sync/OvSynch.h"

OVCORE_API_BEGIN

class OvSema : public OvSynch {
public:
    /// Raises "CORE_OS_ERROR" ("str classname" "OvSema", "long theOSError")
    /// when the platform semaphore cannot be made (maxItems 0 included).
    explicit OvSema(uint32_t maxItems = 1);
    ~OvSema() noexcept(false) override;
    // Copies would share, and close twice, one platform semaphore.
    OvSema(const OvSema&) = delete;
    OvSema& operator=(const OvSema&) = delete;

    /// Waits up to timeout ms: 0 (one item taken), 1 timed out, -1 failed.
    /// Raises "KILL_THREAD_SIGNAL" (nothing taken) when the calling server
    /// thread's object is deleted during the wait. While an error unwinds (a
    /// destructor) it waits on for an item instead (the time-out starts
    /// again), and answers -1 only when the thread that gave the last item
    /// (none: none is given up on) is the one deleting the caller or is
    /// being deleted itself.
    int32_t Lock(uint32_t timeout, const char* file, int32_t line) override;
    /// Adds one item; raises "OvSema::Unlock: could not increment semaphore."
    /// (file and line set on it) when the semaphore is full or the release fails.
    void Unlock(const char* file, int32_t line) override;
    void* GetPlatformObject() const override { return handle; }
    /// Takes every item (2000 ms each); raises "OvSema::Reset: error"
    /// ("long status") when one does not come.
    /// A Decrement of a derived class that deletes the semaphore ends the
    /// drain (nothing of it is touched again).
    virtual void Reset();
    virtual void Increment(const char* file, int32_t line) { Unlock(file, line); }
    virtual int32_t Decrement(uint32_t timeout, const char* file, int32_t line) {
        return Lock(timeout, file, line);
    }
    /// Increment when empty; nothing otherwise (also when several threads
    /// set at once: one item, no error). Raises "OvSema::Unlock: could not
    /// increment semaphore." only when the platform refuses for another reason.
    virtual void Set(const char* file, int32_t line);
    virtual unsigned char IsSet() { return iCount.load() != 0; }
    uint32_t Count() const { return iCount.load(); }
    /// The system id of the thread that gave the last item (0: none yet).
    uint32_t LastGiver() const { return giver.load(); }

private:
    /// Releases one item (the count rises with it); false when refused.
    bool IncrementCount();

    void* handle;
    uint32_t iMaxItems;
    // Reset's flag, set by the destructor: a Decrement (a host's) that
    // deleted the semaphore ends the drain without another look at it.
    bool* iResetGone = nullptr;
    // Written only by the platform layer (tied), by every give and take: a
    // line of its own, away from the fields every call reads.
    alignas(64) std::atomic<uint32_t> iCount{0};
    ovcore::detail::Mutex setLock;  // one Set's test-and-increment at a time
    // The system id of the thread that gave the last item: the one a wait
    // while the kill unwinds waits for.
    std::atomic<uint32_t> giver{0};
};

OVCORE_API_END
