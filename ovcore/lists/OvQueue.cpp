#include "ovcore/lists/OvQueue.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ovcore/base/OsLog.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"

// ---------------------------------------------------------------- OvQueue

namespace {
// What a full ring dropped, deleted when the enqueue is over: an item's
// destructor is the host's and may enqueue again or delete the queue.
struct DroppedItems {
    QueueItem* items[OvQueue::kMostDropped] = {};
    DroppedItems() = default;
    DroppedItems(const DroppedItems&) = delete;
    DroppedItems& operator=(const DroppedItems&) = delete;
    ~DroppedItems() noexcept(false) {
        for (QueueItem*& slot : items) {
            QueueItem* const item = std::exchange(slot, nullptr);
            if (!item) continue;
            if (std::uncaught_exceptions() == 0) {
                delete item;
            } else {
                ovcore::detail::RunSuppressed([item] { delete item; });  // another error is on its way
            }
        }
    }
};
}  // namespace

OvQueue::OvQueue(uint32_t maxItems) : iMutex(new OvMutex(0, "OvQueueMutex")), iSema(nullptr) {
    ovcore::ScopeExit dropMutex([this] { delete iMutex; });  // not made: the destructor never runs
    iSema = new OvSema(maxItems);
    dropMutex.Release();
}

OvQueue::~OvQueue() noexcept(false) {
    delete iMutex;
    delete iSema;
}

void OvQueue::Enqueue(QueueItem* item) {
    // A null item would be handed out later as if it were one.
    if (!item) {
        OV_ASSERT_FAILED("newItem != NULL");
        return;
    }
    DroppedItems dropped;  // declared first: deleted after the tenure has ended
    bool grew;
    {
        OvMutexTenure tenure(iMutex, kOvWaitForever, __FILE__, __LINE__);
        grew = DoEnqueue(item);
        TakeDropped(dropped.items);
        // One unit per held item: a full ring that dropped one holds as many as before.
        if (grew) iSema->Increment(__FILE__, __LINE__);
    }
}

QueueItem* OvQueue::Dequeue() {
    OvMutexTenure tenure(iMutex, kOvWaitForever, __FILE__, __LINE__);
    QueueItem* item = DoDequeue();
    if (item) (void)iSema->Decrement(0, __FILE__, __LINE__);
    return item;
}

// The mutex taken below is given back by a scope guard (also when the
// dequeue raises), which the lock analysis cannot follow.
int32_t OvQueue::WaitDequeue(QueueItem** pullMe, uint32_t timeout) OV_NO_THREAD_SAFETY_ANALYSIS {
    if (!pullMe) {
        OV_ASSERT_FAILED("pullMe");
        return -1;
    }
    *pullMe = nullptr;
    try {
        uint32_t which = 1;
        int32_t r;
        if (iAbortSema) {
            r = OvWaitForEither(iSema, iAbortSema, &which, timeout);
        } else {
            r = iSema->Lock(timeout, __FILE__, __LINE__);  // no abort semaphore: items alone
        }
        if (r != 0) return r;
        // The wait took a unit of the semaphore it reports (its count fell with it).
        if (which != 1) return -2;
        {
            // Until the mutex is had, the item stays queued: its unit goes
            // back for the next consumer, also when the lock raises (this
            // consumer's thread is deleted meanwhile).
            ovcore::ScopeExit giveBack(
                [this] { ovcore::detail::RunSuppressed([this] { iSema->Increment(__FILE__, __LINE__); }); });
            if (iMutex->Lock(timeout, __FILE__, __LINE__) != 0) return 1;
            giveBack.Release();
        }
        const ovcore::ScopeExit unlock([this] { UnlockQuietly(); });
        *pullMe = DoDequeue();
        return 0;
    } catch (const XError& e) {
        // The consumer's thread is being deleted: that is no failed wait, and
        // answering one would leave a consumer that waits again spinning.
        if (e.FindCode("KILL_THREAD_SIGNAL")) throw;
        return -1;
    } catch (...) {
        return -1;
    }
}

// Called by WaitDequeue's scope guard, which holds the mutex.
void OvQueue::UnlockQuietly() noexcept OV_NO_THREAD_SAFETY_ANALYSIS {
    try {
        iMutex->Unlock(__FILE__, __LINE__);
    } catch (const XError& e) {
        xraiseLog("[%x] xsuppressed ", e);  // the wait's answer stands
    }
}

unsigned char OvQueue::HasData() { return iSema->Count() != 0 ? 1 : 0; }

// ---------------------------------------------------------------- DynamicQueue

DynamicQueue::DynamicQueue() : OvQueue(32767) {}

bool DynamicQueue::DoEnqueue(QueueItem* newItem) {
    // Refused before it is stored: the caller still owns the item.
    if (iNumItems >= 32767) +XError("OvSema::Unlock: could not increment semaphore.", 0);
    iQueue.push_back(newItem);
    ++iNumEnqueued;
    ++iNumItems;
    iHighWater = std::max(iHighWater, iNumItems);
    return true;
}

QueueItem* DynamicQueue::DoDequeue() {
    if (iQueue.empty()) return nullptr;
    QueueItem* item = iQueue.front();
    iQueue.pop_front();
    --iNumItems;
    return item;
}

// ---------------------------------------------------------------- WrapQueue

namespace {
int32_t RingSize(int32_t size) {
    if (size > 0) return size;
    OV_ASSERT_FAILED("size > 0");
    return 1;
}
}  // namespace

WrapQueue::WrapQueue(int32_t size, CollisionAction action)
    : OvQueue(uint32_t(RingSize(size))),
      iSize(RingSize(size)),
      iItems(new QueueItem*[size_t(iSize)]()),  // cleared: no stale pointer is ever handed out
      iCollisionAction(action) {}

WrapQueue::~WrapQueue() noexcept(false) { delete[] iItems; }

bool WrapQueue::DoEnqueue(QueueItem* newItem) {
    const int32_t before = iNumItems;
    ++iNumEnqueued;
    if (!Full() || MakeRoom(newItem)) {
        if (iTail < 0) {
            iTail = 0;
            iHead = 0;
        } else if (iTail == iSize - 1) {
            iTail = 0;
            ++iTailWraps;
        } else {
            ++iTail;
        }
        iItems[iTail] = newItem;
        ++iNumItems;
    }
    iHighWater = std::max(iHighWater, iNumItems);
    return iNumItems > before;
}

bool WrapQueue::MakeRoom(QueueItem* newItem) {
    ++iCollisions;
    OsPrintf("Tail ran into Head of Fixed Sized Queue (%ld collisions)", long(iCollisions));
    CollisionAction action = iCollisionAction;
    if (action == CollisionAction_Fatal) {
        if (__FtlAbortm("Tail ran into Head of Fixed Sized Queue", __FILE__, __LINE__)) std::abort();
        action = CollisionAction(-1);  // the process goes on: overwrite
    }
    if (action == CollisionAction_DropOldest) {
        for (int i = 0; i < 5 && Full(); ++i) Drop(DoDequeue());
        if (!Full()) return true;
        Drop(newItem);  // neither stored nor handed back
        return false;
    }
    if (action == CollisionAction_DropNew) {
        Drop(newItem);
        return false;
    }
    // Overwrite: the oldest leaves the ring without being deleted.
    iHead = iHead == iSize - 1 ? 0 : iHead + 1;
    --iNumItems;
    return true;
}

void WrapQueue::Drop(QueueItem* item) {
    if (!item) return;
    for (QueueItem*& slot : iDropped)
        if (!slot) {
            slot = item;
            return;
        }
}

void WrapQueue::TakeDropped(QueueItem* (&out)[kMostDropped]) {
    for (int i = 0; i < kMostDropped; ++i) out[i] = std::exchange(iDropped[i], nullptr);
}

QueueItem* WrapQueue::DoDequeue() {
    if (iHead < 0) return nullptr;
    QueueItem* item = iItems[iHead];
    iItems[iHead] = nullptr;
    if (iHead == iTail) {
        iHead = iTail = -1;
        iNumItems = 0;
    } else {
        if (iHead == iSize - 1) {
            iHead = 0;
            ++iHeadWraps;
        } else {
            ++iHead;
        }
        --iNumItems;
    }
    return item;
}
