// Queues: order, the full-ring policies, waiting with and without an abort
// semaphore, and producers and consumers on several threads.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/sync/OvSema.h"

#include "Deadline.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

std::atomic<int> gLive{0};
std::atomic<int> gDeleted{0};

// Counts its instances, so a test sees each drop and each leak.
class Item : public QueueItem {
public:
    explicit Item(int v) : value(v) { ++gLive; }
    ~Item() noexcept(false) override {
        --gLive;
        ++gDeleted;
    }
    int value;
};

int Value(QueueItem* q) { return static_cast<Item*>(q)->value; }

class Queues : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        gLive = 0;
        gDeleted = 0;
    }
    // Takes everything out in order, deleting each item.
    static std::vector<int> Drain(OvQueue& q) {
        std::vector<int> out;
        while (QueueItem* i = q.Dequeue()) {
            out.push_back(Value(i));
            delete i;
        }
        return out;
    }
};

TEST_F(Queues, EmptyQueuesAnswerNullAndTimeOut) {
    DynamicQueue q;
    EXPECT_EQ(q.Dequeue(), nullptr);
    EXPECT_FALSE(q.HasData());
    QueueItem* got = reinterpret_cast<QueueItem*>(uintptr_t(1));
    EXPECT_EQ(q.WaitDequeue(&got, 0), 1);  // no abort semaphore: waits for items alone
    EXPECT_EQ(got, nullptr);
    EXPECT_STREQ(q.ClassName(), "DynamicQueue");
    EXPECT_TRUE(q.IsInstanceOf("OvQueue"));
}

TEST_F(Queues, DynamicQueueIsFirstInFirstOut) {
    DynamicQueue q;
    for (int i = 0; i < 5; ++i) q.Enqueue(new Item(i));
    EXPECT_TRUE(q.HasData());
    EXPECT_EQ(q.HighWater(), 5);
    QueueItem* got = nullptr;
    EXPECT_EQ(q.WaitDequeue(&got, 0), 0);
    EXPECT_EQ(Value(got), 0);
    delete got;
    EXPECT_EQ(Drain(q), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(q.HasData());
    EXPECT_EQ(gLive.load(), 0);
}

TEST_F(Queues, ANullItemIsRefusedAndChangesNothing) {
    ovtest::RecordingFatal fatal;
    WrapQueue q(3, CollisionAction_DropOldest);
    q.Enqueue(nullptr);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_FALSE(q.HasData());
    EXPECT_EQ(q.NumItems(), 0);
    EXPECT_EQ(q.Dequeue(), nullptr);
}

TEST_F(Queues, AFullRingFollowsItsPolicyWithoutAnError) {
    // The fourth item into a ring of three: what is held and what was deleted.
    struct Case {
        CollisionAction action;
        std::vector<int> held;
        int deleted;  // by the queue
    } cases[] = {
        {CollisionAction_DropOldest, {1, 2, 3}, 1},
        {CollisionAction_DropNew, {0, 1, 2}, 1},
        {CollisionAction(7), {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        gDeleted = 0;
        WrapQueue q(3, c.action);
        Item* first = new Item(0);
        q.Enqueue(first);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(ovtest::RaisedCode([&] { q.Enqueue(new Item(i)); }), "") << i;
        EXPECT_EQ(q.Collisions(), 1);
        EXPECT_EQ(q.NumEnqueued(), 4);
        EXPECT_EQ(q.HighWater(), 3);
        EXPECT_EQ(gDeleted.load(), c.deleted) << c.action;
        EXPECT_EQ(Drain(q), c.held) << c.action;
        EXPECT_FALSE(q.HasData()) << c.action;  // the count followed the items
        if (c.deleted == 0) delete first;       // overwritten, not deleted: still the caller's
    }
    EXPECT_EQ(gLive.load(), 0);
}

// A dropped item's destructor is the host's: it may enqueue into the queue
// that dropped it, or delete that queue. Both happen once the enqueue is over.
class EnqueuesWhenDeleted : public Item {
public:
    EnqueuesWhenDeleted(int v, OvQueue* q) : Item(v), queue(q) {}
    ~EnqueuesWhenDeleted() noexcept(false) override { queue->Enqueue(new Item(9)); }
    OvQueue* queue;
};

class DeletesTheQueueWhenDeleted : public Item {
public:
    DeletesTheQueueWhenDeleted(int v, OvQueue* q) : Item(v), queue(q) {}
    ~DeletesTheQueueWhenDeleted() noexcept(false) override { delete queue; }
    OvQueue* queue;
};

TEST_F(Queues, ADroppedItemsDestructorMayUseOrDeleteTheQueue) {
    {
        WrapQueue q(2, CollisionAction_DropOldest);
        q.Enqueue(new EnqueuesWhenDeleted(0, &q));
        q.Enqueue(new Item(1));
        q.Enqueue(new Item(2));  // drops 0, whose destructor's 9 then drops 1
        EXPECT_EQ(Drain(q), (std::vector<int>{2, 9}));
        EXPECT_FALSE(q.HasData());  // the count followed the items
        QueueItem* got = nullptr;
        EXPECT_EQ(q.WaitDequeue(&got, 0), 1);
    }
    auto* q = new WrapQueue(1, CollisionAction_DropNew);
    Item* held = new Item(0);
    q->Enqueue(held);
    q->Enqueue(new DeletesTheQueueWhenDeleted(1, q));  // dropped: it deletes q
    delete held;                                       // a deleted queue leaves its items
    EXPECT_EQ(gLive.load(), 0);
}

TEST_F(Queues, TheFatalPolicyOverwritesWhenTheProcessGoesOn) {
    ovtest::RecordingFatal fatal;
    WrapQueue q(2, CollisionAction_Fatal);
    Item* first = new Item(0);
    for (Item* i : {first, new Item(1), new Item(2)}) q.Enqueue(i);
    EXPECT_EQ(fatal.LastMessage(), "Tail ran into Head of Fixed Sized Queue");
    EXPECT_EQ(Drain(q), (std::vector<int>{1, 2}));
    delete first;
}

TEST_F(Queues, ItemsThatWrapComeOutInOrder) {
    // Three of four places stay filled while items pass through: places 0..14
    // modulo 4, so the tail and the head each wrap three times.
    WrapQueue q(4, CollisionAction_DropNew);
    std::vector<int> out;
    int next = 0;
    for (; next < 3; ++next) q.Enqueue(new Item(next));
    for (int i = 0; i < 12; ++i) {
        QueueItem* got = q.Dequeue();
        out.push_back(Value(got));
        delete got;
        q.Enqueue(new Item(next++));
    }
    for (int v : Drain(q)) out.push_back(v);
    std::vector<int> expected(15);
    for (int i = 0; i < 15; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(q.TailWraps(), 3);
    EXPECT_EQ(q.HeadWraps(), 3);
    EXPECT_EQ(q.Collisions(), 0);
}

TEST_F(Queues, ADynamicQueueRefusesItem32768WithoutStoringIt) {
    DynamicQueue q;
    for (int i = 0; i < 32767; ++i) q.Enqueue(new Item(i));
    Item* extra = new Item(-1);
    EXPECT_EQ(ovtest::RaisedCode([&] { q.Enqueue(extra); }),
              "OvSema::Unlock: could not increment semaphore.");
    delete extra;  // still the caller's
    EXPECT_EQ(q.NumItems(), 32767);
    EXPECT_EQ(Drain(q).size(), 32767u);
    EXPECT_EQ(gLive.load(), 0);
}

TEST_F(Queues, TheAbortSemaphoreWakesAWaitingConsumer) {
    DynamicQueue q;
    OvSema abort(1);
    q.SetAbortSema(&abort);
    std::atomic<int32_t> result{99};
    QueueItem* got = reinterpret_cast<QueueItem*>(uintptr_t(1));
    std::thread consumer([&] { result = q.WaitDequeue(&got, kOvWaitForever); });
    abort.Unlock("t", 1);
    {
        ovtest::Deadline deadline("the abort semaphore ends WaitDequeue");
        consumer.join();
    }
    EXPECT_EQ(result.load(), -2);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(abort.Count(), 0u);  // the wait took the abort unit
    q.SetAbortSema(nullptr);
}

// A queue whose second store blocks until released, holding the queue's
// mutex meanwhile (Enqueue stores under it).
class BlockingQueue : public DynamicQueue {
public:
    std::atomic<bool> storing{false}, release{false};

protected:
    bool DoEnqueue(QueueItem* item) override {
        if (++stores == 2) {
            storing = true;
            while (!release.load()) std::this_thread::yield();
        }
        return DynamicQueue::DoEnqueue(item);
    }

private:
    int stores = 0;  // under the queue's mutex
};

TEST_F(Queues, AWaitDequeueWhoseMutexWaitTimesOutLeavesTheItemQueued) {
    BlockingQueue q;
    q.Enqueue(new Item(1));
    std::thread producer([&] { q.Enqueue(new Item(2)); });  // holds the mutex in its store
    EXPECT_TRUE(ovtest::WaitUntil([&] { return q.storing.load(); }));
    QueueItem* got = reinterpret_cast<QueueItem*>(uintptr_t(1));
    EXPECT_EQ(q.WaitDequeue(&got, 50), 1);  // item 1's unit taken, then the mutex timed out
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(q.HasData());  // the unit went back with the item
    q.release = true;
    {
        ovtest::Deadline deadline("the blocked producer ends");
        producer.join();
    }
    EXPECT_EQ(q.WaitDequeue(&got, 0), 0);
    EXPECT_EQ(Value(got), 1);
    delete got;
    EXPECT_EQ(Drain(q), (std::vector<int>{2}));
}

TEST_F(Queues, WaitDequeueLeavesTheMutexFreeForOtherThreads) {
    // The mutex is recursive: only another thread sees an unlock that is missing.
    for (const bool withAbort : {false, true}) {
        DynamicQueue q;
        OvSema abort(1);
        if (withAbort) q.SetAbortSema(&abort);
        q.Enqueue(new Item(1));
        q.Enqueue(new Item(2));
        QueueItem* got = nullptr;
        ASSERT_EQ(q.WaitDequeue(&got, 0), 0) << withAbort;
        delete got;
        int32_t other = 99;
        QueueItem* theirs = nullptr;
        // Seconds: a mutex left held makes this wait time out (answer 1).
        std::thread([&] { other = q.WaitDequeue(&theirs, 5000); }).join();
        EXPECT_EQ(other, 0) << withAbort;
        delete theirs;
        q.SetAbortSema(nullptr);
    }
    EXPECT_EQ(gLive.load(), 0);
}

TEST_F(Queues, DestroyingAQueueLeavesItsItems) {
    std::vector<Item*> items;
    {
        WrapQueue q(4, CollisionAction_DropNew);
        for (int i = 0; i < 3; ++i) {
            items.push_back(new Item(i));
            q.Enqueue(items.back());
        }
    }
    EXPECT_EQ(gLive.load(), 3);
    for (Item* i : items) delete i;
}

TEST_F(Queues, ProducersAndConsumersPassEveryItemOnce) {
    // Four producers and three consumers; every item is taken exactly once,
    // or, in a full ring that drops the oldest, deleted by the queue.
    const uint32_t seed = ovtest::TestSeed();
    for (int kind = 0; kind < 2; ++kind) {
        gLive = 0;
        gDeleted = 0;
        DynamicQueue dynamic;
        WrapQueue ring(8, CollisionAction_DropOldest);
        OvQueue& q = kind == 0 ? static_cast<OvQueue&>(dynamic) : ring;
        OvSema stop(3);
        q.SetAbortSema(&stop);
        constexpr int kProducers = 4, kPerProducer = 2000;
        std::atomic<int> taken{0};
        std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                std::mt19937 rng(seed + uint32_t(p));
                for (int i = 0; i < kPerProducer; ++i) {
                    q.Enqueue(new Item(p * kPerProducer + i));
                    if (rng() % 16 == 0) std::this_thread::yield();
                }
            });
        std::vector<std::thread> consumers;
        for (int c = 0; c < 3; ++c)
            consumers.emplace_back([&] {
                for (;;) {
                    QueueItem* got = nullptr;
                    const int32_t r = q.WaitDequeue(&got, kOvWaitForever);
                    if (r == -2) return;
                    EXPECT_EQ(r, 0);
                    if (got) {
                        ++seen[size_t(Value(got))];
                        ++taken;
                        delete got;
                    }
                }
            });
        for (std::thread& t : threads) t.join();
        const int total = kProducers * kPerProducer;
        // Wait until every item is accounted for, then stop the consumers.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gDeleted.load() < total && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        for (int c = 0; c < 3; ++c) stop.Unlock("t", c);
        {
            ovtest::Deadline deadline("the stop semaphore ends every consumer's WaitDequeue");
            for (std::thread& t : consumers) t.join();
        }
        for (QueueItem* rest = q.Dequeue(); rest; rest = q.Dequeue()) {
            ++seen[size_t(Value(rest))];
            ++taken;
            delete rest;
        }
        EXPECT_EQ(gLive.load(), 0) << kind;
        EXPECT_EQ(gDeleted.load(), total) << kind;  // each item deleted once
        int twice = 0;
        for (auto& s : seen) twice += s.load() > 1;
        EXPECT_EQ(twice, 0) << kind;
        if (kind == 0) {
            EXPECT_EQ(taken.load(), total);
        }
        EXPECT_FALSE(q.HasData()) << kind;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
