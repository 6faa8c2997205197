// The quiesce table: ids in order of registration, calls from the last
// registered to the first, a refusal stopping the walk, removal by id.
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/events/QuiesceBusMasters.h"
#include "ovcore/events/internal/QuiesceTesting.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

struct Driver {
    int name;
    bool stops = true;
    std::vector<int>* calls;
};

unsigned char Quiesce(void* data) {
    auto* d = static_cast<Driver*>(data);
    d->calls->push_back(d->name);
    return d->stops;
}

void Restore(unsigned char flag, void* data) {
    auto* d = static_cast<Driver*>(data);
    d->calls->push_back(flag ? -1000 : -d->name);
}

TEST(Quiesce, TheLastRegisteredIsCalledFirstAndARefusalEndsTheWalk) {
    EXPECT_TRUE(QuiesceBusMasters());  // nothing registered (by this test)
    std::vector<int> calls;
    Driver d1{1, true, &calls}, d2{2, false, &calls}, d3{3, true, &calls};
    const uint32_t id1 = RegisterQuiesceCallbacks(Quiesce, Restore, &d1);
    const uint32_t id2 = RegisterQuiesceCallbacks(Quiesce, Restore, &d2);
    const uint32_t id3 = RegisterQuiesceCallbacks(Quiesce, Restore, &d3);
    EXPECT_EQ(id2, id1 + 1);
    EXPECT_EQ(id3, id1 + 2);

    EXPECT_FALSE(QuiesceBusMasters());
    EXPECT_EQ(calls, (std::vector<int>{3, 2}));  // 1 is not asked after 2 refused

    calls.clear();
    RestoreBusMasters(true);
    EXPECT_TRUE(calls.empty());
    RestoreBusMasters(false);
    EXPECT_EQ(calls, (std::vector<int>{-3, -2, -1}));

    calls.clear();
    RemoveQuiesceCallback(id2);
    RemoveQuiesceCallback(id2);      // gone: nothing changes
    RemoveQuiesceCallback(id3 + 7);  // never given
    EXPECT_TRUE(QuiesceBusMasters());
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));
    RemoveQuiesceCallback(id1);
    RemoveQuiesceCallback(id3);
    calls.clear();
    EXPECT_TRUE(QuiesceBusMasters());
    EXPECT_TRUE(calls.empty());
}

// A callback that removes its own entry and the one below it: the walk
// re-checks each index against the shortened table, so the removed entry is
// not called from the slot it left behind.
struct Remover {
    std::vector<int>* calls;
    uint32_t own = 0, below = 0;
};

unsigned char QuiesceAndRemove(void* data) {
    auto* r = static_cast<Remover*>(data);
    r->calls->push_back(0);
    RemoveQuiesceCallback(r->own);
    RemoveQuiesceCallback(r->below);
    return true;
}

void RestoreAndRemove(unsigned char, void* data) { QuiesceAndRemove(data); }

TEST(Quiesce, ACallbackThatRemovesItselfAndTheEntryBelowEndsNoWalkEarlyOrTwice) {
    std::vector<int> calls;
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "quiesce");
        calls.clear();
        Driver first{1, true, &calls}, below{2, true, &calls};
        Remover remover{&calls};
        const uint32_t firstId = RegisterQuiesceCallbacks(Quiesce, Restore, &first);
        remover.below = RegisterQuiesceCallbacks(Quiesce, Restore, &below);
        remover.own = restore ? RegisterQuiesceCallbacks(Quiesce, RestoreAndRemove, &remover)
                              : RegisterQuiesceCallbacks(QuiesceAndRemove, Restore, &remover);
        if (restore) {
            RestoreBusMasters(false);
            EXPECT_EQ(calls, (std::vector<int>{0, -1}));
        } else {
            EXPECT_TRUE(QuiesceBusMasters());
            EXPECT_EQ(calls, (std::vector<int>{0, 1}));
        }
        RemoveQuiesceCallback(firstId);
    }
}

// A callback that removes an entry two places below its own (A, B, C
// registered, C removing A): every entry left is called once, C then B. The
// walk by index used to meet C again where B had been.
struct FarRemover {
    std::vector<int>* calls;
    uint32_t target = 0;
};

unsigned char QuiesceAndRemoveFar(void* data) {
    auto* r = static_cast<FarRemover*>(data);
    r->calls->push_back(3);
    RemoveQuiesceCallback(r->target);
    r->target = 0;
    return true;
}

void RestoreAndRemoveFar(unsigned char, void* data) {
    auto* r = static_cast<FarRemover*>(data);
    r->calls->push_back(-3);
    RemoveQuiesceCallback(r->target);
    r->target = 0;
}

TEST(Quiesce, ACallbackThatRemovesAnEntryFurtherDownLeavesEachOtherCalledOnce) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "quiesce");
        std::vector<int> calls;
        Driver a{1, true, &calls}, b{2, true, &calls};
        FarRemover c{&calls};
        c.target = RegisterQuiesceCallbacks(Quiesce, Restore, &a);
        const uint32_t idB = RegisterQuiesceCallbacks(Quiesce, Restore, &b);
        const uint32_t idC = restore ? RegisterQuiesceCallbacks(Quiesce, RestoreAndRemoveFar, &c)
                                     : RegisterQuiesceCallbacks(QuiesceAndRemoveFar, Restore, &c);
        if (restore) {
            RestoreBusMasters(false);
            EXPECT_EQ(calls, (std::vector<int>{-3, -2}));
        } else {
            EXPECT_TRUE(QuiesceBusMasters());
            EXPECT_EQ(calls, (std::vector<int>{3, 2}));
        }
        RemoveQuiesceCallback(idB);
        RemoveQuiesceCallback(idC);
    }
}

// The 32-bit id counter wraps: the id after the last is never 0 (the answer
// of a refusal) nor one still in use.
TEST(Quiesce, IdsPastTheCounterWrapAreNeitherZeroNorInUse) {
    std::vector<int> calls;
    Driver d1{1, true, &calls}, d2{2, true, &calls}, d3{3, true, &calls};
    SetLastQuiesceIdForTesting(0);
    const uint32_t one = RegisterQuiesceCallbacks(Quiesce, Restore, &d1);
    ASSERT_EQ(one, 1u);
    SetLastQuiesceIdForTesting(UINT32_MAX - 1);
    const uint32_t last = RegisterQuiesceCallbacks(Quiesce, Restore, &d2);
    EXPECT_EQ(last, UINT32_MAX);
    const uint32_t wrapped = RegisterQuiesceCallbacks(Quiesce, Restore, &d3);
    EXPECT_EQ(wrapped, 2u);  // past 0 and 1, which is in use
    RemoveQuiesceCallback(wrapped);
    EXPECT_TRUE(QuiesceBusMasters());
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));  // the entry of id 1 stayed
    RemoveQuiesceCallback(one);
    RemoveQuiesceCallback(last);
}

TEST(Quiesce, NullCallbacksAreAnAssertion) {
    ovtest::BringUpBasics();
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(RegisterQuiesceCallbacks(nullptr, Restore, nullptr), 0u);
    EXPECT_EQ(RegisterQuiesceCallbacks(Quiesce, nullptr, nullptr), 0u);
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_NE(fatal.LastMessage().find("QCallback != NULL && RCallback != NULL"), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
