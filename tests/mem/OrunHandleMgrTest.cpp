// The master-pointer handle manager: slots, blocks, released slots caught
// twice, forced unique handles, statistics and their print.

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Mgr = OrunHandleMgr;
using Block = OrunMasterPointerBlock;
// Boundaries and totals below are written in terms of this count. One test also indexes slot 1234
// directly, so a block must hold more slots than that.
constexpr int32_t kSlots = Block::kSlotCount;

// The two codes tell a slot of the manager that is free already from an address that is no slot at
// all. Tests compare the whole text, so which of the two is raised matters.
const char* const kFreeSlot = "OrunMasterPointerBlock::Contains (can't delete a free handle)";
const char* const kNotOrun = "OrunHandleMgr::DeleteHandle (not an Orun handle)";

using ovtest::RaisedCode;

// A distinct data pointer for each handle; the manager never reads it.
void* Data(int i) { return reinterpret_cast<void*>(uintptr_t(0x100000) + uintptr_t(i) * 16); }

// What a slot holds, read past its poisoning when it is free.
char* Raw(Handle h) { return ovcore::detail::LoadUncheckedPtr(h); }

// Disarms the allocation fault when the scope ends, also when an ASSERT leaves the test early. A
// failure left armed would strike an allocation of some later test.
struct HookOff {
    ~HookOff() { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

class OrunHandleMgrTest : public ::testing::Test {
protected:
    // Built as a member, so it is in place before SetUp runs the init that makes the first block.
    ovtest::FreshMemory fresh;  // the blocks of a fresh process

    void SetUp() override {
        ovtest::BringUpBasics();
        Mgr::OrunHandleMgrInit();
    }

    // Fills every free slot of the blocks there are; answers the handles.
    static std::vector<Handle> FillFirstBlock() {
        // Pops the first block's free list until its head is null. The data index is the size
        // before the push, so on a fresh manager all[i] is slot i and holds Data(i).
        std::vector<Handle> all;
        while (Mgr::FirstBlock()->FreeHead()) all.push_back(Mgr::CreateHandle(Data(int(all.size()))));
        return all;
    }
};

// ---------------------------------------------------------------- before start-up

class OrunHandleMgrBeforeInit : public ::testing::Test {
protected:
    // No SetUp here: the tests start with the manager not initialised and call the init themselves
    // where they need it.
    ovtest::FreshMemory fresh;
};

TEST_F(OrunHandleMgrBeforeInit, EveryCallAssertsInitialisationAndTouchesNothing) {
    ovtest::BringUpBasics();
    // The recorder lets execution go on after a failed assertion, so what each call returns
    // afterwards can be checked as well.
    ovtest::RecordingFatal fatal;
    EXPECT_FALSE(Mgr::CheckInit());
    EXPECT_FALSE(Mgr::IsOrunHandle(nullptr));
    EXPECT_EQ(Mgr::CreateHandle(Data(1)), nullptr);
    // The address of a local is not null and is no slot. That the release answers null instead of
    // raising shows that the initialisation check comes first.
    int x = 0;
    EXPECT_EQ(Mgr::DeleteHandle(reinterpret_cast<Handle>(&x)), nullptr);
    EXPECT_EQ(Mgr::GetMasterBlock(&x), nullptr);
    // Five calls were made, so one assertion came from each.
    ASSERT_EQ(fatal.Count(), 5u);
    for (const auto& call : fatal.Calls()) EXPECT_EQ(call.message, "Assertion failed: cInitialized");
    EXPECT_EQ(Mgr::FirstBlock(), nullptr);
}

TEST_F(OrunHandleMgrBeforeInit, ARefusedFirstBlockLeavesTheManagerUnstartedUntilTheNextTry) {
    ovtest::BringUpBasics();
    HookOff off;
    // Makes the next allocation fail, which is the first block's. That uses the fault up, so the
    // second init below succeeds though nothing disarmed it.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([] { Mgr::OrunHandleMgrInit(); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(Mgr::FirstBlock(), nullptr);
    Mgr::OrunHandleMgrInit();
    ASSERT_NE(Mgr::FirstBlock(), nullptr);
    EXPECT_TRUE(Mgr::CheckInit());
    // The refused try has left nothing in the count.
    EXPECT_EQ(Mgr::GetStatistics().NumMasterBlocks, 1);
}

TEST_F(OrunHandleMgrBeforeInit, NobodyMakesOrDestroysAManager) {
    ovtest::BringUpBasics();
    ovtest::RecordingFatal fatal;
    { Mgr never; }
    // One report comes from the constructor and one from the destructor; the recorder returns from
    // the first, so the object lives until its scope closes.
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.Calls()[0].message, "Cannot create an instance of OrunHandleMgr.");
    EXPECT_EQ(fatal.Calls()[1].message, "There should be no OrunHandleMgr to destruct.");
}

// ---------------------------------------------------------------- slots

TEST_F(OrunHandleMgrTest, StartsWithOneBlockAndASecondInitChangesNothing) {
    Block* first = Mgr::FirstBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Next(), nullptr);
    EXPECT_EQ(first->Previous(), nullptr);
    // SetUp has run the first init. A repeat that made another block or cleared the list would
    // show in the address or the statistics below.
    Mgr::OrunHandleMgrInit();
    EXPECT_EQ(Mgr::FirstBlock(), first);
    const Mgr::Statistics s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumMasterBlocks, 1);
    EXPECT_EQ(s.NumErrors, 0);
    EXPECT_EQ(s.NumTotalHandles, 0);
    EXPECT_EQ(s.NumCurrentHandles, 0);
    EXPECT_EQ(s.MaxCurrentHandles, 0);
}

TEST_F(OrunHandleMgrTest, FirstHandleIsTheFirstSlotAndAReleasedSlotIsReusedFirst) {
    // A fresh block's free list runs in slot order, so the first two handles are slots 0 and 1.
    Handle h = Mgr::CreateHandle(Data(1));
    EXPECT_EQ(h, Mgr::FirstBlock()->Slot(0));
    EXPECT_EQ(*h, Data(1));
    Handle g = Mgr::CreateHandle(nullptr);  // an empty handle is a slot holding null
    EXPECT_EQ(g, Mgr::FirstBlock()->Slot(1));
    EXPECT_EQ(*g, nullptr);
    EXPECT_TRUE(Mgr::IsOrunHandle(h));
    EXPECT_TRUE(Mgr::IsLiveHandle(g));
    EXPECT_EQ(Mgr::GetMasterBlock(g), Mgr::FirstBlock());

    // A release answers the data pointer the slot held and puts the slot at the head of the free
    // list, which is why the next creation gets the same address.
    EXPECT_EQ(Mgr::DeleteHandle(h), Data(1));
    EXPECT_FALSE(Mgr::IsLiveHandle(h));
    EXPECT_TRUE(Mgr::IsOrunHandle(h));  // still one of the manager's slots
    EXPECT_EQ(Mgr::CreateHandle(Data(2)), h);
    // Null is what this handle held, not a sign of failure: the slot is reused on the next line.
    EXPECT_EQ(Mgr::DeleteHandle(g), nullptr);
    EXPECT_EQ(Mgr::CreateHandle(Data(3)), g);

    const Mgr::Statistics s = Mgr::GetStatistics();
    // Four creations, h and g twice each, but no more than two live at one time.
    EXPECT_EQ(s.NumTotalHandles, 4);
    EXPECT_EQ(s.NumCurrentHandles, 2);
    EXPECT_EQ(s.MaxCurrentHandles, 2);
}

TEST_F(OrunHandleMgrTest, AddressesThatAreNoSlotAreNoHandles) {
    Block* block = Mgr::FirstBlock();
    const char* firstSlot = reinterpret_cast<const char*>(block->Slot(0));
    int local = 0;
    // A slot address must lie inside a block's slot array and on a slot boundary. Half a pointer
    // in, 4 bytes where pointers have 8, gets past a check for 4-byte alignment; one past the last
    // slot tests that the upper end is exclusive.
    const void* addresses[] = {
        nullptr,
        &local,
        firstSlot + 1,                                                  // inside the first slot
        firstSlot + sizeof(char*) / 2,                                  // inside the first slot
        block->Slot(kSlots - 1) + 1,                                    // just past the last slot
        reinterpret_cast<const char*>(block->Slot(0)) - sizeof(char*),  // the field before the slots
    };
    for (const void* a : addresses) {
        SCOPED_TRACE(a);
        EXPECT_FALSE(Mgr::IsOrunHandle(a));
        EXPECT_EQ(Mgr::GetMasterBlock(a), nullptr);
    }
    // The last slot belongs to the manager although it has not been handed out: this question is
    // about the address, not about use.
    EXPECT_TRUE(Mgr::IsOrunHandle(block->Slot(kSlots - 1)));

    // Read after the lookups, so the two refused releases below make up the whole difference.
    const int64_t errors = Mgr::GetStatistics().NumErrors;
    EXPECT_EQ(RaisedCode([&] { Mgr::DeleteHandle(reinterpret_cast<Handle>(&local)); }), kNotOrun);
    Handle h = Mgr::CreateHandle(Data(7));
    // Two bytes into a live slot: rounding the address down would release h, so the call must
    // refuse it and leave h's data and the live count alone.
    EXPECT_EQ(
        RaisedCode([&] { Mgr::DeleteHandle(reinterpret_cast<Handle>(reinterpret_cast<char*>(h) + 2)); }),
        kNotOrun);
    EXPECT_EQ(*h, Data(7));
    EXPECT_EQ(Mgr::GetStatistics().NumErrors, errors + 2);
    EXPECT_EQ(Mgr::GetStatistics().NumCurrentHandles, 1);
}

// ---------------------------------------------------------------- released twice

TEST_F(OrunHandleMgrTest, ReleasingAFreeSlotIsCaughtAndChangesNothing) {
    // h is slot 0 and g is slot 1, which leaves slot 2 next on the free list once h is taken
    // again.
    Handle h = Mgr::CreateHandle(Data(1));
    Handle g = Mgr::CreateHandle(Data(2));
    Mgr::DeleteHandle(h);
    const Mgr::Statistics before = Mgr::GetStatistics();
    EXPECT_EQ(RaisedCode([&] { Mgr::DeleteHandle(h); }), kFreeSlot);
    const Mgr::Statistics after = Mgr::GetStatistics();
    EXPECT_EQ(after.NumErrors, before.NumErrors + 1);
    EXPECT_EQ(after.NumCurrentHandles, before.NumCurrentHandles);
    // The free list is intact: h comes back once, then the slot after g.
    EXPECT_EQ(Mgr::CreateHandle(Data(3)), h);
    // Had the second release linked h in again, this creation would get h once more while it is in
    // use.
    EXPECT_EQ(Mgr::CreateHandle(Data(4)), Mgr::FirstBlock()->Slot(2));
    EXPECT_EQ(*g, Data(2));
}

// The last free slot holds null, just as an empty handle does: only the
// in-use record tells them apart.
TEST_F(OrunHandleMgrTest, ReleasingTheLastSlotOfTheFreeListTwiceIsCaught) {
    // A slot never handed out, at the tail of the free list.
    EXPECT_EQ(RaisedCode([] { Mgr::DeleteHandle(Mgr::FirstBlock()->Slot(kSlots - 1)); }), kFreeSlot);

    // The refused release above must not have added to the free list, or the count of handles
    // checked next would differ.
    std::vector<Handle> all = FillFirstBlock();
    ASSERT_EQ(int32_t(all.size()), kSlots);
    // A slot from the middle of the block; with the others in use, its release makes a free list
    // of one.
    Handle h = all[1234];
    Mgr::DeleteHandle(h);  // the only free slot: head and tail, holding null
    EXPECT_EQ(Raw(h), nullptr);
    EXPECT_EQ(RaisedCode([&] { Mgr::DeleteHandle(h); }), kFreeSlot);
    // One error for the slot that was never handed out, one for the second release of h.
    EXPECT_EQ(Mgr::GetStatistics().NumErrors, 2);

    // The slot is handed out once, not twice.
    Handle a = Mgr::CreateHandle(Data(1));
    // The block is full again after a, so b has to come from a second block.
    Handle b = Mgr::CreateHandle(Data(2));
    EXPECT_EQ(a, h);
    EXPECT_NE(b, h);
    EXPECT_EQ(Mgr::GetMasterBlock(b), Mgr::FirstBlock()->Next());
    EXPECT_EQ(*a, Data(1));
}

TEST_F(OrunHandleMgrTest, ADamagedFreeListIsReportedAndCounted) {
    Handle h = Mgr::CreateHandle(Data(1));
    Mgr::DeleteHandle(h);  // h heads the free list and holds the link to slot 1
    // Kept so that the list can be mended after the damage.
    char* const link = Raw(h);
    int local = 0;
    // Three kinds of bad link: outside the blocks, off a slot boundary, and a slot that points to
    // itself, which would hand out the same address again and again.
    for (char* bad :
         {reinterpret_cast<char*>(&local), reinterpret_cast<char*>(h) + 1, reinterpret_cast<char*>(h)}) {
        ovcore::detail::StoreUncheckedPtr(h, bad);
        // Taking h would make its link the new head, so the link is checked first and the creation
        // raises with h still on the list.
        EXPECT_EQ(RaisedCode([] { Mgr::CreateHandle(Data(2)); }),
                  "OrunMasterPointerBlock::CreateHandle (consistency check failed)");
    }
    // With the good link back, the creation at the end gets h: the three failed tries took nothing
    // off the list.
    ovcore::detail::StoreUncheckedPtr(h, link);
    const Mgr::Statistics s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumErrors, 3);
    EXPECT_EQ(s.NumCurrentHandles, 0);
    EXPECT_EQ(Mgr::CreateHandle(Data(2)), h);
}

// ---------------------------------------------------------------- blocks

TEST_F(OrunHandleMgrTest, TheHandleAfterAFullBlockMakesASecondBlock) {
    std::vector<Handle> all = FillFirstBlock();
    ASSERT_EQ(int32_t(all.size()), kSlots);
    EXPECT_EQ(Mgr::GetStatistics().NumMasterBlocks, 1);
    EXPECT_EQ(all.back(), Mgr::FirstBlock()->Slot(kSlots - 1));

    // Index -1 wraps to 0xFFFF0, 16 below the base, so it differs from the pointers of the handles
    // in the first block.
    Handle extra = Mgr::CreateHandle(Data(-1));
    Block* second = Mgr::FirstBlock()->Next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Previous(), Mgr::FirstBlock());
    EXPECT_EQ(extra, second->Slot(0));
    EXPECT_TRUE(Mgr::IsOrunHandle(extra));
    Mgr::Statistics s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumMasterBlocks, 2);
    EXPECT_EQ(s.NumCurrentHandles, kSlots + 1);
    EXPECT_EQ(s.MaxCurrentHandles, kSlots + 1);

    // A slot freed in the first block is found before the second block's.
    Mgr::DeleteHandle(all[5]);
    // The search for a free slot starts at the first block, so a full first block with one gap is
    // filled before the second is used further.
    EXPECT_EQ(Mgr::CreateHandle(Data(5)), all[5]);
    // Blocks are never given back.
    for (Handle h : all) Mgr::DeleteHandle(h);
    Mgr::DeleteHandle(extra);
    s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumMasterBlocks, 2);
    EXPECT_EQ(s.NumCurrentHandles, 0);
    // The peak stays although no handle is left. The total is the full block, the extra handle and
    // the one made again in slot 5.
    EXPECT_EQ(s.MaxCurrentHandles, kSlots + 1);
    EXPECT_EQ(s.NumTotalHandles, kSlots + 2);
}

TEST_F(OrunHandleMgrTest, ARefusedBlockIsAFailedAssertionThenOutOfMemory) {
    // With the first block full, the next creation has to allocate a block, and that is the
    // allocation made to fail.
    std::vector<Handle> all = FillFirstBlock();
    HookOff off;
    {
        // The recorder covers just the refused call. Because it returns from the assertion, the
        // raise that follows can be seen too.
        ovtest::RecordingFatal fatal;
        ovcore::platform::SetAllocFailAfterForTesting(1);
        EXPECT_EQ(RaisedCode([] { Mgr::CreateHandle(Data(1)); }), "MEM_OUT_OF_MEMORY");
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: currentBlock != NULL");
    }
    Mgr::Statistics s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumMasterBlocks, 1);
    // The assertion and the raise count as one error together.
    EXPECT_EQ(s.NumErrors, 1);
    EXPECT_EQ(s.NumCurrentHandles, kSlots);
    EXPECT_NE(Mgr::CreateHandle(Data(2)), nullptr);
    EXPECT_EQ(Mgr::GetStatistics().NumMasterBlocks, 2);
}

// ---------------------------------------------------------------- unique handles

TEST_F(OrunHandleMgrTest, ForcedUniqueHandlesNeverHandOutAnAddressAgain) {
    EXPECT_EQ(Mgr::GetForceUniqueHandles(), 0);
    Mgr::SetForceUniqueHandles(1);
    EXPECT_EQ(Mgr::GetForceUniqueHandles(), 1);
    Handle h = Mgr::CreateHandle(Data(1));
    Mgr::DeleteHandle(h);
    // The slot is not linked into the free list, so it holds null rather than the address of a
    // next slot.
    EXPECT_EQ(Raw(h), nullptr);
    Handle g = Mgr::CreateHandle(Data(2));
    EXPECT_NE(g, h);
    // Off the free list and not in use: a second release is still caught.
    EXPECT_EQ(RaisedCode([&] { Mgr::DeleteHandle(h); }), kFreeSlot);

    Mgr::SetForceUniqueHandles(0);
    // The switch is looked at when a handle is released: g, made while it was on, goes back to the
    // free list now that it is off.
    Mgr::DeleteHandle(g);
    EXPECT_EQ(Mgr::CreateHandle(Data(3)), g);
}

TEST_F(OrunHandleMgrTest, WithUniqueHandlesForcedTheListGrowsBlockByBlock) {
    Mgr::SetForceUniqueHandles(1);
    std::set<Handle> seen;
    // A creation uses its slot up for good, so kSlots rounds exhaust the first block and the last
    // ten open a second, though just one handle is live at a time.
    for (int i = 0; i < kSlots + 10; ++i) {
        Handle h = Mgr::CreateHandle(Data(i));
        ASSERT_TRUE(seen.insert(h).second) << i;
        Mgr::DeleteHandle(h);
    }
    EXPECT_EQ(Mgr::GetStatistics().NumMasterBlocks, 2);
    EXPECT_EQ(Mgr::GetStatistics().NumCurrentHandles, 0);
}

// ---------------------------------------------------------------- statistics

TEST_F(OrunHandleMgrTest, DumpStatisticsPrintsWholeNumbersInFifteenColumns) {
    // Two creations, one release and one refused release give the figures printed: 1 error, 2 in
    // total, 1 current and a peak of 2.
    Handle a = Mgr::CreateHandle(Data(1));
    Handle b = Mgr::CreateHandle(Data(2));
    Mgr::DeleteHandle(a);
    (void)RaisedCode([&] { Mgr::DeleteHandle(a); });
    (void)b;
    // The recorded text is shared and grows with each print, so it is emptied before the one
    // compared.
    ovtest::RecordedPrintfText().clear();
    Mgr::DumpStatistics(&ovtest::RecordingPrintfRtn);
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              "OrunHandleMgr statistics:\n"
              "\tNumMasterBlocks\t\t=               1\n"
              "\tNumErrors\t\t\t=               1\n"
              "\tNumTotalHandles\t\t=               2\n"
              "\tNumCurrentHandles\t=               1\n"
              "\tMaxCurrentHandles\t=               2\n");
}

// Random creations and releases against a set of live handles.
TEST_F(OrunHandleMgrTest, AgreesWithASetOfLiveHandles) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<Handle> live;
    std::set<Handle> liveSet;
    int64_t total = 0, maxLive = 0;
    for (int step = 0; step < 20000; ++step) {
        // Two steps in three create, so the live set grows by about a third of a handle per step,
        // to some 6,700 after 20,000 steps.
        if (live.empty() || rng() % 3 != 0) {
            Handle h = Mgr::CreateHandle(Data(step));
            // The insertion fails if the manager hands out a slot that is still live.
            ASSERT_TRUE(liveSet.insert(h).second) << "step " << step;
            live.push_back(h);
            ++total;
            maxLive = std::max<int64_t>(maxLive, int64_t(live.size()));
        } else {
            const size_t i = rng() % live.size();
            Handle h = live[i];
            // The last entry fills the gap, so removal costs the same at any size; h was copied
            // out before this overwrites it.
            live[i] = live.back();
            live.pop_back();
            liveSet.erase(h);
            ASSERT_TRUE(Mgr::IsLiveHandle(h)) << "step " << step;
            Mgr::DeleteHandle(h);
        }
    }
    for (Handle h : live) EXPECT_TRUE(Mgr::IsLiveHandle(h));
    const Mgr::Statistics s = Mgr::GetStatistics();
    EXPECT_EQ(s.NumCurrentHandles, int64_t(live.size()));
    EXPECT_EQ(s.NumTotalHandles, total);
    EXPECT_EQ(s.MaxCurrentHandles, maxLive);
    EXPECT_EQ(s.NumErrors, 0);
}

TEST_F(OrunHandleMgrTest, ThreadsShareTheManagerSafely) {
    constexpr int kThreads = 8, kEach = 3000;
    // Sized before the threads start, and each thread touches just its own inner vector, so the
    // test needs no lock of its own.
    std::vector<std::vector<Handle>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kEach; ++i) {
                Handle h = Mgr::CreateHandle(Data(t * kEach + i));
                made[t].push_back(h);
                if (i % 2) {
                    // Getting its own pointer back shows that no other thread was given the same
                    // slot in between.
                    EXPECT_EQ(Mgr::DeleteHandle(h), Data(t * kEach + i));
                    made[t].pop_back();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<Handle> all;
    for (int t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < made[t].size(); ++i) {
            EXPECT_TRUE(all.insert(made[t][i]).second);
            // Odd rounds were released, so entry i comes from round 2 * i: thread 1's entry 3
            // holds Data(3006).
            EXPECT_EQ(*made[t][i], Data(t * kEach + int(i) * 2));
        }
    }
    const Mgr::Statistics s = Mgr::GetStatistics();
    // Half of the creations stay live: 8 threads with 1,500 handles each make 12,000 of 24,000.
    EXPECT_EQ(s.NumCurrentHandles, int64_t(all.size()));
    EXPECT_EQ(s.NumTotalHandles, int64_t(kThreads) * kEach);
    EXPECT_EQ(s.NumErrors, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
