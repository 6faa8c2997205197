// The small-block heap: size arithmetic, list order, master blocks, sweeping,
// handing memory back, the report, failure paths and concurrent use.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/AltMemLock.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/ProcessBarrier.h"
#include "ovcore/runtime/XError.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr int32_t kMblk = 131072;
constexpr int32_t kCarvable = 131044;

int32_t Gross(int32_t size) { return std::max(12, (size + 4 + 3) / 4 * 4); }
int32_t ClassOf(int32_t size) { return Gross(size) / 4 - 1; }

// The word just before the block. Read through a volatile copy of the
// pointer: the optimiser knows the block starts at p (OVCORE_ALLOCATOR) and
// would flag the read as before the object.
uint32_t Header(const void* p) {
    const char* volatile block = static_cast<const char*>(p);
    uint32_t h;
    std::memcpy(&h, block - 4, 4);
    return h;
}

std::string Code(const XError& e) { return e.GetCode() ? e.GetCode() : ""; }

struct Counters {
    int32_t freeBytes, totalBytes, numBlocks;
    bool operator==(const Counters&) const = default;
};
Counters Now() { return {AltGetFreeBytes(), AltGetTotalBytes(), AltGetNumBlocks()}; }

// Master blocks now in the table.
int32_t MasterBlocks() {
    int32_t n = 0;
    for (int32_t i = 0; i < AltGetMblkSlotsUsed(); ++i) n += AltGetMblkStats(i).present;
    return n;
}

class AltMemTest : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;  // the heap of a fresh process
    void SetUp() override { ovtest::BringUpBasics(); }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        if (DebugAllocs()) OvAllocDebugToggle();
    }
    // Tests that count master blocks from zero check that they start so.
    bool Fresh() { return AltGetMblkSlotsUsed() == 0; }
};

class AltMemBlocks : public AltMemTest {};
class AltMemMasters : public AltMemTest {};
class AltMemReport : public AltMemTest {};
class AltMemFailure : public AltMemTest {};
class AltMemThreads : public AltMemTest {};
class AltMemLock : public AltMemTest {};

#define REQUIRE_FRESH() ASSERT_TRUE(Fresh()) << "the heap of a fresh process"

// ---- blocks ----------------------------------------------------------------

TEST_F(AltMemBlocks, SizeArithmeticAndHeadersOfSmallAndLargeBlocks) {
    REQUIRE_FRESH();
    struct Case {
        int32_t size, gross, sizeClass;
        bool large;
    } const cases[] = {
        {0, 12, 2, false},         {1, 12, 2, false},           {8, 12, 2, false},
        {9, 16, 3, false},         {12, 16, 3, false},          {13, 20, 4, false},
        {4088, 4092, 1022, false}, {4092, 4096, 1023, false},   {4093, 4100, 1024, true},
        {4096, 4100, 1024, true},  {65535, 65540, 16384, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(Gross(c.size), c.gross);
        const Counters before = Now();
        const AltClassStats cls = AltGetClassStats(c.sizeClass);
        void* p = AltMalloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(AltGetBlockSize(p), c.size);
        EXPECT_EQ(AltGetNumBlocks(), before.numBlocks + 1);
        if (c.large) {
            EXPECT_EQ(Header(p), 0xFFFF0000u | uint32_t(c.size));
            EXPECT_FALSE(AltIsInAltRange(p));
            EXPECT_EQ(AltGetTotalBytes(), before.totalBytes + c.gross);
            EXPECT_EQ(AltGetFreeBytes(), before.freeBytes);
        } else {
            EXPECT_EQ(Header(p), uint32_t(c.size)) << "table index 0 in the high half";
            EXPECT_TRUE(AltIsInAltRange(p));
            EXPECT_EQ(AltGetTotalBytes(), before.totalBytes + (before.totalBytes == 0 ? kMblk : 0));
            EXPECT_EQ(AltGetFreeBytes(), before.freeBytes + (before.totalBytes == 0 ? kMblk : 0) - c.gross);
            EXPECT_EQ(AltGetClassStats(c.sizeClass).numUsed, cls.numUsed + 1);
            EXPECT_EQ(AltGetClassStats(c.sizeClass).dataSize, 4 * c.sizeClass);
        }
        std::memset(p, 0xAB, size_t(c.size));  // the whole block is writable (ASan)
        AltFree(p);
        EXPECT_EQ(AltGetNumBlocks(), before.numBlocks);
        if (c.large) {
            EXPECT_EQ(Now(), before);
        }
    }
}

TEST_F(AltMemBlocks, NegativeSizeAnswersNullAndChangesNothing) {
    void* keep = AltMalloc(20);
    const Counters before = Now();
    // Sizes the compiler cannot see: a constant negative size is a warning now.
    volatile int32_t minusOne = -1, lowest = INT32_MIN, minusFive = -5;
    EXPECT_EQ(AltMalloc(minusOne), nullptr);
    EXPECT_EQ(AltMalloc(lowest), nullptr);
    EXPECT_EQ(AltMallocClear(minusFive), nullptr);
    EXPECT_EQ(Now(), before);
    AltFree(nullptr);
    EXPECT_EQ(Now(), before);
    AltFree(keep);
}

TEST_F(AltMemBlocks, TooLargeFailsTheAssertionAndAnswersNull) {
    ovtest::RecordingFatal fatal;
    const Counters before = Now();
    EXPECT_EQ(AltMalloc(65536), nullptr);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: sz < MAX_BLK_SIZE");
    EXPECT_EQ(Now(), before);
}

TEST_F(AltMemBlocks, FreedBlocksComeBackInTheOrderTheyWereFreed) {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(AltMalloc(30));
    // Freed: 2, 0, 3; a fresh cut would go to the front but the list is not empty.
    AltFree(blocks[2]);
    AltFree(blocks[0]);
    AltFree(blocks[3]);
    EXPECT_EQ(AltMalloc(29), blocks[2]);  // same class (gross 36)
    EXPECT_EQ(AltMalloc(32), blocks[0]);
    EXPECT_EQ(AltMalloc(30), blocks[3]);
    void* cut = AltMalloc(31);  // list empty: a new block is cut
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), cut), 0);
    for (void* p : {blocks[0], blocks[1], blocks[2], blocks[3], cut}) AltFree(p);
}

TEST_F(AltMemBlocks, ClearCopyAndBlockSize) {
    auto* p = static_cast<unsigned char*>(AltMalloc(37));
    std::memset(p, 0x5A, 37);
    AltFree(p);
    auto* z = static_cast<unsigned char*>(AltMallocClear(37));
    ASSERT_EQ(z, p) << "the freed block comes back";
    EXPECT_EQ(std::count(z, z + 37, 0), 37);
    for (int i = 0; i < 37; ++i) z[i] = static_cast<unsigned char>(i);
    auto* c = static_cast<unsigned char*>(AltCopy(z));
    EXPECT_EQ(AltGetBlockSize(c), 37);
    EXPECT_EQ(std::memcmp(c, z, 37), 0);
    auto* big = static_cast<unsigned char*>(AltMallocClear(5000));
    EXPECT_EQ(std::count(big, big + 5000, 0), 5000);
    auto* bigCopy = static_cast<unsigned char*>(AltCopy(big));
    EXPECT_EQ(Header(bigCopy), 0xFFFF0000u | 5000u);
    for (void* q : {(void*)z, (void*)c, (void*)big, (void*)bigCopy}) AltFree(q);
}

TEST_F(AltMemBlocks, DebugLevelAndBogusVtableValueAreOnlyStored) {
    EXPECT_EQ(AltGetDebugLevel(), 1);
    EXPECT_EQ(AltGetBogusVtableValue(), reinterpret_cast<void*>(~uintptr_t(0)));
    for (int16_t level : {int16_t(-2), int16_t(0x7FFF), int16_t(-32768), int16_t(0)}) {
        AltSetDebugLevel(level);
        EXPECT_EQ(AltGetDebugLevel(), level);
    }
    int object = 0;
    AltSetBogusVtableValue(&object);
    EXPECT_EQ(AltGetBogusVtableValue(), &object);
}

TEST_F(AltMemBlocks, SlotsAreRecordedWhileAllocationDebuggingIsOn) {
    ovtest::CapturePrintf quiet;
    OvAllocDebugToggle();
    ASSERT_TRUE(DebugAllocs());
    void* small = AltMalloc(10);
    void* large = AltMalloc(5000);
    int32_t size = 0, serial = 0;
    void* frames[kOvSlotFrames];
    ASSERT_TRUE(OvSlotFind(small, &size, &serial, frames));
    EXPECT_EQ(size, 10);
    ASSERT_TRUE(OvSlotFind(large, &size, &serial, frames));
    EXPECT_EQ(size, 5000);
    AltFree(small);
    AltFree(large);
    EXPECT_FALSE(OvSlotFind(small, &size, &serial, frames));
    EXPECT_FALSE(OvSlotFind(large, &size, &serial, frames));
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 0);
}

// ---- master blocks ---------------------------------------------------------

TEST_F(AltMemMasters, FirstSmallBlockMakesOneMasterBlock) {
    REQUIRE_FRESH();
    AltMemInit();
    EXPECT_EQ(AltGetTotalBytes(), 0) << "starting makes no master block";
    const int32_t ptrs = OvGetNumPtrs();
    void* p = AltMalloc(100);
    EXPECT_EQ(AltGetTotalBytes(), kMblk);
    EXPECT_EQ(AltGetFreeBytes(), kMblk - 104);
    EXPECT_EQ(AltGetNumBlocks(), 1);
    EXPECT_EQ(AltGetMblkSlotsUsed(), 1);
    EXPECT_EQ(OvGetNumPtrs(), ptrs + 1) << "the master block is one pointer";
    const AltMblkStats m = AltGetMblkStats(0);
    ASSERT_TRUE(m.present);
    EXPECT_TRUE(m.current);
    EXPECT_EQ(m.numUsed, 1);
    EXPECT_EQ(m.numCarved, 1);
    EXPECT_EQ(m.bytesAvail, kCarvable - 104);
    EXPECT_EQ(static_cast<const char*>(p) - static_cast<const char*>(m.start), 32)
        << "behind 28 head bytes and a header";
    AltFree(p);
    EXPECT_EQ(AltGetFreeBytes(), kMblk);
    EXPECT_EQ(AltGetNumDeadMblks(), 1);
    EXPECT_EQ(AltReturnMemToMac(1), 0) << "the current master block stays";
}

// Fills master block 0 with 31 blocks of 4,092 bytes; the 32nd does not fit
// (4,068 bytes are left) and is cut from master block 1.
struct TwoMasters {
    std::vector<void*> first;
    void* second;
    TwoMasters() {
        for (int i = 0; i < 31; ++i) first.push_back(AltMalloc(4092));
        second = AltMalloc(4092);
    }
};

TEST_F(AltMemMasters, EmptyMasterBlockIsSweptAndHandedBack) {
    REQUIRE_FRESH();
    TwoMasters heap;
    ASSERT_EQ(AltGetMblkStats(0).bytesAvail, kCarvable - 31 * 4096);
    ASSERT_EQ(MasterBlocks(), 2);
    EXPECT_TRUE(AltGetMblkStats(1).current);
    EXPECT_EQ(AltGetTotalBytes(), 2 * kMblk);
    EXPECT_EQ(AltReturnMemToMac(1), 0) << "no master block has fallen empty";
    void* old = heap.first[7];
    for (void* p : heap.first) AltFree(p);
    EXPECT_EQ(AltGetNumDeadMblks(), 1);
    EXPECT_TRUE(AltIsInAltRange(old));

    EXPECT_EQ(AltReturnMemToMac(1), kMblk);
    EXPECT_FALSE(AltGetMblkStats(0).present);
    EXPECT_EQ(AltGetMblkSlotsUsed(), 2) << "the table does not shrink";
    EXPECT_FALSE(AltIsInAltRange(old));
    EXPECT_EQ(AltGetNumDeadMblks(), 0);
    EXPECT_EQ(AltGetTotalBytes(), kMblk);
    EXPECT_EQ(AltGetFreeBytes(), kMblk - 4096);
    EXPECT_EQ(AltGetClassStats(1023).numFree, 0) << "the swept blocks left the free list";
    EXPECT_EQ(AltReturnMemToMac(1), 0);

    // The next master block takes the first null entry.
    std::vector<void*> more;
    for (int i = 0; i < 31; ++i) more.push_back(AltMalloc(4092));
    EXPECT_TRUE(AltGetMblkStats(0).present);
    EXPECT_TRUE(AltGetMblkStats(0).current);
    EXPECT_EQ(Header(more.back()) >> 16, 0u);
    EXPECT_EQ(AltGetMblkSlotsUsed(), 2);
    for (void* p : more) AltFree(p);
    AltFree(heap.second);
}

TEST_F(AltMemMasters, EmptyMasterBlockIsReusedBeforeANewOneIsMade) {
    REQUIRE_FRESH();
    TwoMasters heap;
    for (void* p : heap.first) AltFree(p);
    // Master block 1 fills up; the next refill sweeps master block 0 and cuts from it.
    std::vector<void*> more;
    do more.push_back(AltMalloc(4092));
    while (Header(more.back()) >> 16 == 1);
    EXPECT_EQ(more.size(), 31u);
    EXPECT_TRUE(AltGetMblkStats(0).current);
    EXPECT_EQ(MasterBlocks(), 2);
    EXPECT_EQ(AltGetTotalBytes(), 2 * kMblk);
    EXPECT_EQ(AltGetMblkStats(0).numCarved, 1);
    EXPECT_EQ(AltGetClassStats(1023).numFree, 0) << "purged and swept blocks leave the count once";
    for (void* p : more) AltFree(p);
    AltFree(heap.second);
}

// Blocks of an empty master block are moved to the dead list when they reach
// the head of their class's list; the sweep takes them off either list, and
// each leaves its class's free count exactly once.
TEST_F(AltMemMasters, SweepCountsBlocksOnTheDeadListOnce) {
    REQUIRE_FRESH();
    TwoMasters heap;
    void* extra = AltMalloc(4092);
    ASSERT_EQ(Header(extra) >> 16, 1u);
    AltFree(heap.second);
    for (int i = 0; i < 10; ++i) AltFree(heap.first[i]);
    AltFree(extra);
    for (int i = 10; i < 31; ++i) AltFree(heap.first[i]);
    // List: second, A0..A9, extra, A10..A30; master block 0 is empty.
    EXPECT_EQ(AltGetClassStats(1023).numFree, 33);
    EXPECT_EQ(AltMalloc(4092), heap.second) << "the current master block's blocks are not purged";
    EXPECT_EQ(AltMalloc(4092), extra) << "A0..A9 went to the dead list";
    EXPECT_EQ(AltGetClassStats(1023).numFree, 21);
    AltFreshen();
    EXPECT_EQ(AltGetClassStats(1023).numFree, 0);
    EXPECT_EQ(AltGetMblkStats(0).numCarved, 0);
    EXPECT_EQ(AltReturnMemToMac(kMblk), kMblk);
    EXPECT_EQ(MasterBlocks(), 1);
    AltFree(heap.second);
    AltFree(extra);
    EXPECT_EQ(AltGetClassStats(1023).numFree, 2);
}

// Random churn against a map of live blocks: contents survive, and the
// counters and class counts match what the map implies.
TEST_F(AltMemMasters, RandomChurnAgreesWithAnOracle) {
    REQUIRE_FRESH();
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::map<unsigned char*, int32_t> live;
    std::vector<unsigned char*> order;
    std::uniform_int_distribution<int> pick(0, 99);
    auto check = [&] {
        int64_t largeBytes = 0, smallBytes = 0;
        std::vector<int32_t> used(1024, 0);
        for (auto [p, size] : live) {
            ASSERT_EQ(AltGetBlockSize(p), size);
            ASSERT_EQ(p[0], static_cast<unsigned char>(size));
            if (size > 1) {
                ASSERT_EQ(p[size - 1], static_cast<unsigned char>(size * 7));
            }
            if (Gross(size) > 4096) {
                largeBytes += Gross(size);
                ASSERT_FALSE(AltIsInAltRange(p));
            } else {
                smallBytes += Gross(size);
                ++used[ClassOf(size)];
            }
        }
        EXPECT_EQ(AltGetNumBlocks(), int32_t(live.size()));
        EXPECT_EQ(AltGetTotalBytes(), int64_t(MasterBlocks()) * kMblk + largeBytes);
        EXPECT_EQ(AltGetFreeBytes(), int64_t(MasterBlocks()) * kMblk - smallBytes);
        for (int c = 0; c < 1024; ++c) {
            ASSERT_EQ(AltGetClassStats(c).numUsed, used[c]) << c;
            ASSERT_GE(AltGetClassStats(c).numFree, 0) << c;
        }
        // After a freshen no dead-list block is left: every cut block not in
        // use is on its class's list.
        AltFreshen();
        int32_t cutFree = 0;
        for (int32_t i = 0; i < AltGetMblkSlotsUsed(); ++i)
            if (AltGetMblkStats(i).present)
                cutFree += AltGetMblkStats(i).numCarved - AltGetMblkStats(i).numUsed;
        int32_t listed = 0;
        for (int c = 0; c < 1024; ++c) listed += AltGetClassStats(c).numFree;
        EXPECT_EQ(listed, cutFree);
    };
    for (int round = 0; round < 40; ++round) {
        for (int step = 0; step < 500; ++step) {
            if (live.empty() || pick(rng) < 55) {
                // Mostly small sizes in a few classes, some large ones.
                const int r = pick(rng);
                const int32_t size =
                    r < 5 ? 4093 + int32_t(rng() % 20000) : 1 + int32_t(rng() % (r < 50 ? 64 : 4092));
                auto* p = static_cast<unsigned char*>(AltMalloc(size));
                ASSERT_EQ(live.count(p), 0u);
                p[0] = static_cast<unsigned char>(size);
                if (size > 1) p[size - 1] = static_cast<unsigned char>(size * 7);
                live[p] = size;
                order.push_back(p);
            } else {
                const size_t i = rng() % order.size();
                unsigned char* p = order[i];
                order[i] = order.back();
                order.pop_back();
                live.erase(p);
                AltFree(p);
            }
        }
        check();
        if (round % 8 == 7) AltReturnMemToMac(rng() % 4 * kMblk);
        if (HasFatalFailure()) return;
    }
    for (unsigned char* p : order) AltFree(p);
    live.clear();
    check();
    const int32_t spare = MasterBlocks() - 1;
    EXPECT_EQ(AltReturnMemToMac(INT32_MAX), spare * kMblk);
    EXPECT_EQ(MasterBlocks(), 1);
    EXPECT_EQ(AltGetFreeBytes(), kMblk);
    EXPECT_EQ(AltGetTotalBytes(), kMblk);
}

// ---- report ----------------------------------------------------------------

std::string Report(const char* options) {
    ovtest::RecordedPrintfText().clear();
    AltPrintStats(ovtest::RecordingPrintfRtn, options);
    return ovtest::RecordedPrintfText();
}

const std::string kRule = std::string(78, '\xC5') + "\n";
const std::string kHeader =
    "\xC5     n   numUsed   numFree  usedBytes   freeBytes\n"
    "\xC5     -   -------   -------  ---------   ---------\n";
std::string Threshold(int n) {
    return "\xC5   \n\xC5   Only printing slots for which more than " + std::to_string(n) +
           " blocks exist\n\xC5   \n";
}

// An address as the report's column prints it: at least seven wide, so that
// a six-digit address (a heap low in memory) gets its blank.
std::string Hex(const void* p, uintptr_t plus = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%7lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) + plus));
    return buf;
}

TEST_F(AltMemReport, KnownReportWithEveryClassAndTheMasterBlocks) {
    REQUIRE_FRESH();
    void* used = AltMalloc(0);    // class 2: 8 data bytes in use
    void* freed = AltMalloc(53);  // class 14: 56 data bytes free
    AltFree(freed);
    const std::string totals =
        "\xC5\n"
        "\xC5\n"
        "\xC5            Blocks       Bytes\n"
        "\xC5            ------      -------\n"
        "\xC5   Used         1               8 (13%)\n"  // 12.5% counts up
        "\xC5   Free         1              56 (88%)\n"  // 87.5% too
        "\xC5   Total        2              64\n"
        "\xC5\n";
    const std::string classes =
        "\xC5      8       1         0           8            0\n"
        "\xC5     56       0         1           0           56\n";
    EXPECT_EQ(Report("f"), kRule + kHeader + classes + totals + kRule);
    EXPECT_EQ(Report("fb"), kRule + kHeader + classes + totals + kRule) << "\"f\" wins over \"b\"";
    EXPECT_EQ(Report(nullptr), kRule + Threshold(99) + kHeader + totals + kRule);
    EXPECT_EQ(Report(""), kRule + Threshold(99) + kHeader + totals + kRule);
    EXPECT_EQ(Report("b"), kRule + Threshold(999) + kHeader + totals + kRule);

    const void* start = AltGetMblkStats(0).start;
    const std::string masters =
        "\xC5  Master Blocks\n"
        "\xC5   \n"
        "\xC5         numUsed      numFree        Start          End\n"
        "\xC5         -------      -------        -----          ---\n"
        "\xC5 *   0        1            1      " +
        Hex(start) + "      " + Hex(start, 0x20000) +
        "\n"
        "\xC5\n"
        "\xC5               1            1\n"
        "\xC5\n";
    EXPECT_EQ(Report("fm"), kRule + kHeader + classes + totals + masters + kRule);
    AltFree(used);
}

TEST_F(AltMemReport, ThresholdAndNullEntries) {
    REQUIRE_FRESH();
    // An entry emptied by AltReturnMemToMac prints its index alone.
    TwoMasters heap;
    for (void* p : heap.first) AltFree(p);
    ASSERT_EQ(AltReturnMemToMac(1), kMblk);
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) blocks.push_back(AltMalloc(4));  // class 2: more than 99 blocks
    for (int i = 0; i < 99; ++i) blocks.push_back(AltMalloc(32));  // class 8: not listed
    std::string text = Report(nullptr);
    EXPECT_NE(text.find("\xC5      8     100         0         800            0\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\xC5     32 "), std::string::npos) << text;
    EXPECT_NE(text.find("\xC5   Used       200            8060 (100%)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC5   Free         0               0 (0%)\n"), std::string::npos) << text;
    text = Report("m");
    EXPECT_NE(text.find("\xC5     0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC5 *   1      200            0      "), std::string::npos) << text;
    for (void* p : blocks) AltFree(p);
    AltFree(heap.second);
}

TEST_F(AltMemReport, EmptyHeapReportsZeroPercent) {
    REQUIRE_FRESH();
    const std::string text = Report("m");
    EXPECT_EQ(text.substr(0, 79), kRule);
    EXPECT_NE(text.find("\xC5   Used         0               0 (0%)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC5   Free         0               0 (0%)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC5         numUsed"), std::string::npos) << text;
}

// ---- failure ---------------------------------------------------------------

// Every path of AltMalloc fails when the fault hook says so, changing nothing.
TEST_F(AltMemFailure, EveryPathRaisesOutOfMemoryAndChangesNothing) {
    REQUIRE_FRESH();
    struct Path {
        const char* name;
        int32_t size;
    } const paths[] = {
        {"new master block", 20},
        {"cut from the current master block", 40},
        {"taken from a class list", 20},
        {"large block", 5000},
    };
    AltMemInit();  // a failed start is another test's
    void* keep = nullptr;
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        if (std::string(path.name) == "taken from a class list") {
            AltFree(AltMalloc(20));
            ASSERT_EQ(AltGetClassStats(ClassOf(20)).numFree, 1);
        }
        for (int32_t n = 1;; ++n) {
            const Counters before = Now();
            const AltClassStats cls = AltGetClassStats(ClassOf(path.size));
            const int32_t slots = AltGetMblkSlotsUsed();
            const int32_t ptrs = OvGetNumPtrs();
            ovcore::platform::SetAllocFailAfterForTesting(n);
            void* p = nullptr;
            try {
                p = AltMalloc(path.size);
            } catch (const XError& e) {
                EXPECT_EQ(Code(e), "MEM_OUT_OF_MEMORY");
                EXPECT_EQ(Now(), before);
                EXPECT_EQ(AltGetClassStats(ClassOf(path.size)).numUsed, cls.numUsed);
                EXPECT_EQ(AltGetClassStats(ClassOf(path.size)).numFree, cls.numFree);
                EXPECT_EQ(AltGetMblkSlotsUsed(), slots);
                EXPECT_EQ(OvGetNumPtrs(), ptrs);
                continue;
            }
            ovcore::platform::SetAllocFailAfterForTesting(0);
            EXPECT_GT(n, 1) << "the first allocation must fail";
            ASSERT_NE(p, nullptr);
            if (path.size == 20 && !keep)
                keep = p;
            else
                AltFree(p);
            break;
        }
    }
    EXPECT_TRUE(AltGetMblkStats(0).current);
    AltFree(keep);
}

// A failed start leaves the heap unstarted; the next call starts it.
TEST_F(AltMemFailure, FailedStartIsRetried) {
    REQUIRE_FRESH();
    for (int32_t n = 1; n <= 2; ++n) {
        ovcore::platform::SetAllocFailAfterForTesting(n);
        EXPECT_THROW(AltMemInit(), XError) << n;
    }
    ovcore::platform::SetAllocFailAfterForTesting(0);
    void* p = AltMalloc(10);
    EXPECT_EQ(AltGetNumBlocks(), 1);
    AltFree(p);
}

// ---- threads ---------------------------------------------------------------

TEST_F(AltMemThreads, ConcurrentChurnKeepsTheCountersExact) {
    const Counters before = Now();
    constexpr int kThreads = 4, kOps = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::mt19937 rng{uint32_t(t)};
            std::vector<unsigned char*> mine;
            for (int i = 0; i < kOps; ++i) {
                if (mine.size() < 64 && (mine.empty() || rng() % 2)) {
                    const int32_t size = int32_t(rng() % (i % 100 == 0 ? 6000 : 257));
                    auto* p = static_cast<unsigned char*>(AltMalloc(size));
                    std::memset(p, t, size_t(size));
                    mine.push_back(p);
                } else {
                    const size_t k = rng() % mine.size();
                    unsigned char* p = mine[k];
                    const int32_t size = AltGetBlockSize(p);
                    if (std::count(p, p + size, static_cast<unsigned char>(t)) != size) std::abort();
                    mine[k] = mine.back();
                    mine.pop_back();
                    AltFree(p);
                }
            }
            for (unsigned char* p : mine) AltFree(p);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(AltGetNumBlocks(), before.numBlocks);
    EXPECT_EQ(AltGetTotalBytes() - AltGetFreeBytes(), before.totalBytes - before.freeBytes);
    for (int c = 0; c < 1024; ++c) EXPECT_GE(AltGetClassStats(c).numFree, 0);
}

// ---- the heap's lock -------------------------------------------------------

// Many uncontended takes by one thread bias the lock to it.
void Churn(int ops) {
    for (int i = 0; i < ops; ++i) AltFree(AltMalloc(i % 200));
}

OVTEST_LOCK_ANALYSIS_OFF  // the heap lock taken twice
TEST_F(AltMemLock, RecursiveHoldExcludesOtherThreadsUntilTheLastRelease) {
    AltMemInit();
    for (int biasFirst : {0, 1}) {
        SCOPED_TRACE(biasFirst ? "held by the bias" : "held through the mutex");
        if (biasFirst) Churn(100000);
        HeapLock& lock = AltHeapLock();
        lock.Lock();
        lock.Lock();
        std::atomic<bool> done{false};
        std::thread other([&] {
            AltFree(AltMalloc(24));
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done);
        lock.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done) << "still held once";
        lock.Unlock();
        other.join();
        EXPECT_TRUE(done);
    }
}
OVTEST_LOCK_ANALYSIS_ON

TEST_F(AltMemLock, BiasGoesToABusyThreadAndIsWithdrawnByAnother) {
    AltMemInit();
    const HeapLock::Stats before = AltHeapLock().GetStats();
    Churn(100000);
    const HeapLock::Stats biased = AltHeapLock().GetStats();
    if (biased.biases == before.biases) GTEST_SKIP() << "no membarrier here: the lock is the plain mutex";
    std::thread([] { Churn(10); }).join();
    EXPECT_EQ(AltHeapLock().GetStats().withdrawals, biased.withdrawals + 1);
}

// Without a process-wide barrier the bias could not be withdrawn safely: the
// lock stays the plain mutex, however long one thread keeps it to itself.
int gBarriers = 0;
TEST_F(AltMemLock, WithoutProcessBarriersTheLockIsNeverBiased) {
    REQUIRE_FRESH();
    {
        constexpr ovcore::platform::ProcessBarrierCalls kNone{[] { return false; }, [] { ++gBarriers; }};
        ovcore::platform::ScopedProvider barrier(ovcore::platform::ProcessBarrierProvider(), kNone);
        AltMemInit();  // asks for the barrier now
    }
    const HeapLock::Stats before = AltHeapLock().GetStats();  // counts since load
    Churn(100000);
    std::thread([] { Churn(10); }).join();
    const HeapLock::Stats stats = AltHeapLock().GetStats();
    EXPECT_EQ(stats.biases, before.biases);
    EXPECT_EQ(stats.withdrawals, before.withdrawals);
    EXPECT_EQ(gBarriers, 0);
}

TEST_F(AltMemLock, EndingThreadGivesUpItsBias) {
    AltMemInit();
    const HeapLock::Stats before = AltHeapLock().GetStats();
    std::thread([] { Churn(100000); }).join();
    const HeapLock::Stats after = AltHeapLock().GetStats();
    if (after.biases == before.biases) GTEST_SKIP() << "no membarrier here: the lock is the plain mutex";
    Churn(10);
    EXPECT_EQ(AltHeapLock().GetStats().withdrawals, after.withdrawals) << "nothing left to withdraw";
}

// One thread's blocks, each filled with the thread's mark: a step makes a
// block or checks and frees one; Release frees the rest.
class MarkedBlocks {
public:
    MarkedBlocks(int me, std::atomic<bool>& broken)
        : mark(static_cast<unsigned char>(me + 1)), rng(uint32_t(me + 7)), broken(broken) {}
    void Step() {
        if (mine.size() < 200 && (mine.empty() || rng() % 2)) {
            const int32_t size = 1 + int32_t(rng() % 300);
            auto* p = static_cast<unsigned char*>(AltMalloc(size));
            std::memset(p, mark, size_t(size));
            mine.push_back(p);
        } else {
            const size_t k = rng() % mine.size();
            unsigned char* p = mine[k];
            const int32_t size = AltGetBlockSize(p);
            if (std::count(p, p + size, mark) != size) broken = true;
            mine[k] = mine.back();
            mine.pop_back();
            AltFree(p);
        }
    }
    void Release() {
        for (unsigned char* p : mine) AltFree(p);
        mine.clear();
    }

private:
    const unsigned char mark;
    std::mt19937 rng;
    std::atomic<bool>& broken;
    std::vector<unsigned char*> mine;
};

// The heap after the threads above: counters back where they were, and a
// sweep finds every free block on a list.
void ExpectHeapConsistent(const Counters& before, const ovtest::RecordingFatal& fatal) {
    EXPECT_EQ(AltGetNumBlocks(), before.numBlocks);
    EXPECT_EQ(AltGetTotalBytes() - AltGetFreeBytes(), before.totalBytes - before.freeBytes);
    AltFreshen();
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    int32_t listed = 0, cutFree = 0;
    for (int c = 0; c < 1024; ++c) listed += AltGetClassStats(c).numFree;
    for (int32_t i = 0; i < AltGetMblkSlotsUsed(); ++i)
        if (AltGetMblkStats(i).present) cutFree += AltGetMblkStats(i).numCarved - AltGetMblkStats(i).numUsed;
    EXPECT_EQ(listed, cutFree);
}

// Threads that take turns in long runs (each long enough to be biased) and
// then overlap: the bias moves between them many times. Every block keeps
// its owner's pattern, the counters come out exact, and a final sweep finds
// every free block on a list.
TEST_F(AltMemLock, BiasMovingBetweenThreadsKeepsTheHeapConsistent) {
    ovtest::RecordingFatal fatal;
    AltMemInit();
    const Counters before = Now();
    const HeapLock::Stats lockBefore = AltHeapLock().GetStats();
    constexpr int kThreads = 3, kTurns = 12;
    std::atomic<int> turn{0};
    std::atomic<bool> broken{false};
    auto work = [&](int me) {
        MarkedBlocks blocks(me, broken);
        for (int t = 0; t < kTurns; ++t) {
            while (turn.load() % kThreads != me) std::this_thread::yield();
            for (int i = 0; i < 3000; ++i) blocks.Step();
            turn.fetch_add(1);
        }
        for (int i = 0; i < 20000; ++i) blocks.Step();  // all at once
        blocks.Release();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& th : threads) th.join();
    const HeapLock::Stats lockAfter = AltHeapLock().GetStats();
    if (lockAfter.biases > lockBefore.biases) {
        EXPECT_GE(lockAfter.withdrawals - lockBefore.withdrawals, 3) << "the bias moved";
    }
    EXPECT_FALSE(broken);
    ExpectHeapConsistent(before, fatal);
}

// Biases the lock to this thread and has a short thread withdraw it, so
// that only the holder's counts matter; then runs the holder's steps on a
// thread of its own and asks it for the bias up to `attempts` times. Answers
// whether a hand-off came (nothing when the lock is never biased here), and
// checks the holder's blocks and the heap afterwards.
std::optional<bool> AskABusyHolderForItsBias(int attempts, void (*step)(MarkedBlocks&)) {
    ovtest::RecordingFatal fatal;
    AltMemInit();
    const HeapLock::Stats lockBefore = AltHeapLock().GetStats();
    Churn(100000);
    if (AltHeapLock().GetStats().biases == lockBefore.biases) return std::nullopt;
    std::thread([] { Churn(10); }).join();  // withdraws this thread's bias: only the holder's counts
    const Counters before = Now();
    std::atomic<bool> stop{false}, broken{false};
    std::thread holder([&] {
        MarkedBlocks blocks(0, broken);
        while (!stop) step(blocks);
        blocks.Release();
    });
    bool handedOver = false;
    for (int attempt = 0; attempt < attempts && !handedOver; ++attempt) {
        while (!HeapLockTestPeer::IsBiased(AltHeapLock())) std::this_thread::yield();
        AltFree(AltMalloc(8));  // asks the holder for the bias
        handedOver = AltHeapLock().GetStats().handOffs > lockBefore.handOffs;
    }
    stop = true;
    holder.join();
    EXPECT_FALSE(broken);
    ExpectHeapConsistent(before, fatal);
    return handedOver;
}

// A thread that asks for the bias of a busy thread gets it by a hand-off:
// the busy thread gives it up itself after a run, with no barrier. (A busy
// thread kept off the processor past the wait has its bias withdrawn
// instead; the next try waits until the busy thread has a bias again.)
TEST_F(AltMemLock, ABusyHolderHandsItsBiasToAThreadThatAsks) {
    const std::optional<bool> handedOver =
        AskABusyHolderForItsBias(200, [](MarkedBlocks& blocks) { blocks.Step(); });
    if (!handedOver) GTEST_SKIP() << "no membarrier here: the lock is the plain mutex";
    EXPECT_TRUE(*handedOver);
}

// A slow holder (its own work inside the lock, or a loaded machine) still
// releases the lock again and again: the thread that asks waits on while it
// does, and gets the bias by a hand-off instead of withdrawing it after a
// fixed wait. The slow holder needs far longer than that wait for its run,
// so a taker that only counted time would withdraw on every attempt. A
// holder the machine keeps off the processor past the wait is withdrawn
// from, rightly: on a loaded machine that may happen on a few attempts, so
// the test makes twenty.
TEST_F(AltMemLock, ASlowButBusyHolderIsWaitedForNotWithdrawn) {
    const std::optional<bool> handedOver = AskABusyHolderForItsBias(20, [](MarkedBlocks& blocks) {
        // About 10 us of work inside the lock per call (a host's own nested
        // use of the heap): a run of the holder's releases takes milliseconds.
        HeapLock::Held held(AltHeapLock());
        blocks.Step();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    if (!handedOver) GTEST_SKIP() << "no membarrier here: the lock is the plain mutex";
    EXPECT_TRUE(*handedOver);
}

}  // namespace OVTEST_FILE
}  // namespace
