// Queues that hand objects from one thread to another in first-in,
// first-out order: a mutex serialises every change, a counting semaphore
// counts the items so that a consumer can sleep until one arrives, and an
// optional abort semaphore (the owner's) wakes a sleeping consumer without
// an item. DynamicQueue stores the items in a double-ended queue, WrapQueue
// in a ring of fixed size with a policy for the moment it is full.
#pragma once

#include <cstdint>
#include <deque>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class OvMutex;
class OvSema;

/// The base class of queued objects; a queue that drops one deletes it.
class QueueItem : public AObject {
public:
    ~QueueItem() override = default;  // noexcept(false) as AObject's
    OV_DECLARE_CLASS(QueueItem, AObject)
};

class OvQueue : public AObject {
public:
    /// Raises what making the mutex or the semaphore raises.
    explicit OvQueue(uint32_t maxItems = 100);
    /// Destroys the mutex and the count semaphore; neither the abort
    /// semaphore nor any held item.
    ~OvQueue() noexcept(false) override;
    // Copies would share, and free twice, the mutex and the storage.
    OvQueue(const OvQueue&) = delete;
    OvQueue& operator=(const OvQueue&) = delete;

    /// Most items one enqueue drops (a full ring's policy).
    static constexpr int kMostDropped = 6;

    /// Adds an item (a null item is a failed assertion "newItem != NULL"
    /// and changes nothing). Raises "OvMutexTenure: could NOT LOCK mutex."
    /// and what the storage raises (DynamicQueue: "OvSema::Unlock: could not
    /// increment semaphore." when full, the item not stored). Items a full
    /// ring drops are deleted last, with the queue unlocked and consistent
    /// (their destructors may enqueue again or delete the queue); raises what
    /// those destructors raise.
    void Enqueue(QueueItem* item);
    /// The oldest item without waiting; null when empty. Raises
    /// "OvMutexTenure: could NOT LOCK mutex.".
    QueueItem* Dequeue();
    /// Waits up to timeout ms (0xFFFFFFFF: no limit) for an item or the abort
    /// semaphore: 0 (*pullMe = the item, null if another consumer took it
    /// first), 1 timed out, -1 failed, -2 aborted. Without an abort semaphore
    /// it waits for an item alone. Writes *pullMe (null unless 0). Raises
    /// only "KILL_THREAD_SIGNAL", when the calling server thread is deleted
    /// during the wait, also while it waits for the mutex (nothing taken: the
    /// unit the wait took is given back); any other error answers -1.
    int32_t WaitDequeue(QueueItem** pullMe, uint32_t timeout);
    /// Whether the count is not 0 (a hint: no lock). Raises nothing.
    unsigned char HasData();
    /// Installs the abort semaphore (null: none); the queue does not own it.
    void SetAbortSema(OvSema* abortSema) { iAbortSema = abortSema; }

    OV_DECLARE_CLASS(OvQueue, AObject)

protected:
    /// Stores the item (the mutex is held); answers whether the number of
    /// held items grew (false when a full ring dropped one).
    virtual bool DoEnqueue(QueueItem* newItem) = 0;
    virtual QueueItem* DoDequeue() = 0;
    /// Hands over (and forgets) the items the last DoEnqueue dropped, the
    /// mutex held; Enqueue deletes them once it has let the queue go, since
    /// an item's destructor may use the queue again or delete it. Base: none.
    virtual void TakeDropped(QueueItem* (&)[kMostDropped]) {}

private:
    void UnlockQuietly() noexcept;

    OvMutex* iMutex;
    OvSema* iSema;
    OvSema* iAbortSema = nullptr;
};

/// An unbounded queue (at most 32767 items held).
class DynamicQueue : public OvQueue {
public:
    DynamicQueue();
    /// Held items are not destroyed.
    ~DynamicQueue() override = default;  // noexcept(false) as AObject's
    int32_t NumEnqueued() const { return iNumEnqueued; }
    int32_t NumItems() const { return iNumItems; }
    int32_t HighWater() const { return iHighWater; }
    OV_DECLARE_CLASS(DynamicQueue, OvQueue)

protected:
    bool DoEnqueue(QueueItem* newItem) override;
    QueueItem* DoDequeue() override;

private:
    std::deque<QueueItem*> iQueue;
    int32_t iNumEnqueued = 0;
    int32_t iNumItems = 0;
    int32_t iHighWater = 0;
};

/// What a full WrapQueue does with a new item.
enum CollisionAction : int32_t {
    CollisionAction_Fatal = 0,       // fatal error; overwrite if the process goes on
    CollisionAction_DropOldest = 1,  // the oldest is deleted, the new one stored
    CollisionAction_DropNew = 2,     // the new one is deleted
    // (deleted when Enqueue has let the queue go)
    // any other value: the oldest is dropped without being deleted
};

/// A queue in a ring of fixed size.
class WrapQueue : public OvQueue {
public:
    /// A size below 1 fails "size > 0" and makes a ring of 1.
    WrapQueue(int32_t size, CollisionAction action);
    /// Frees the ring; held items are not destroyed.
    ~WrapQueue() noexcept(false) override;
    int32_t NumEnqueued() const { return iNumEnqueued; }
    int32_t NumItems() const { return iNumItems; }
    int32_t HighWater() const { return iHighWater; }
    int32_t TailWraps() const { return iTailWraps; }
    int32_t HeadWraps() const { return iHeadWraps; }
    int32_t Collisions() const { return iCollisions; }
    OV_DECLARE_CLASS(WrapQueue, OvQueue)

protected:
    bool DoEnqueue(QueueItem* newItem) override;
    QueueItem* DoDequeue() override;
    void TakeDropped(QueueItem* (&out)[kMostDropped]) override;

private:
    bool Full() const { return iHead >= 0 && (iTail + 1) % iSize == iHead; }
    // A full ring met by DoEnqueue: counts and reports the collision, then
    // acts as iCollisionAction says. Answers whether newItem is to be
    // stored; when not, newItem is dropped. Dropped items wait in iDropped.
    [[gnu::cold, gnu::noinline]] bool MakeRoom(QueueItem* newItem);
    void Drop(QueueItem* item);

    int32_t iSize;
    int32_t iHead = -1;
    int32_t iTail = -1;
    QueueItem** iItems;
    CollisionAction iCollisionAction;
    int32_t iNumEnqueued = 0;
    int32_t iNumItems = 0;
    int32_t iHighWater = 0;
    int32_t iTailWraps = 0;
    int32_t iHeadWraps = 0;
    int32_t iCollisions = 0;
    QueueItem* iDropped[kMostDropped] = {};  // under the mutex, until Enqueue takes them
};

OVCORE_API_END
