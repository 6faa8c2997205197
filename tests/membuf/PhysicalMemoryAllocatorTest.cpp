// The physical-memory allocator: whole pages, the refusals, locking within
// the working set and the lock limit, the working set given back (also after
// a failed map), the estimate in pages and within what can be locked, the
// "MEMORY LEAK" check over the address space, and the self-test.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/membuf/PhysicalMemoryAllocator.h"
#include "ovcore/platform/LockedMemory.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "Deadline.h"
#include "MembufTestHelpers.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

class PhysicalMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        allocator.reset(PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false));
        ASSERT_TRUE(allocator);
        page = static_cast<uint32_t>(pf::LockedPageSize());
    }
    std::unique_ptr<PhysicalMemoryAllocator> allocator;
    uint32_t page = 0;
};

TEST_F(PhysicalMemory, BlocksAreWholePagesAndOneAtATime) {
    EXPECT_FALSE(allocator->Lock(0));  // nothing held
    EXPECT_FALSE(allocator->Unlock());
    EXPECT_EQ(ovtest::RaisedCode([&] { allocator->Allocate(0, nullptr); }), "CORE_INVALID_VALUE");
    const struct { uint32_t request, pages; } kRows[] = {{1, 1}, {page, 1}, {page + 1, 2}, {3 * page - 1, 3}};
    for (const auto& row : kRows) {
        uint32_t size = 7;
        auto* block = static_cast<unsigned char*>(allocator->Allocate(row.request, &size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, row.pages * page);
        EXPECT_EQ(allocator->GetAllocatedSize(), row.pages * page);
        EXPECT_EQ(block[size - 1], 0);  // zero-filled and all of it ours
        block[size - 1] = 1;
        EXPECT_EQ(ovtest::RaisedCode([&] { allocator->Allocate(1, nullptr); }),
                  "APMA_ILLEGAL_ALLOCATOR_REUSE");
        EXPECT_TRUE(allocator->Unlock());  // not locked: true
        allocator->Deallocate();
        EXPECT_EQ(allocator->GetBaseAddress(), nullptr);
    }
    EXPECT_EQ(allocator->MemAvail() % page, 0u);
}

TEST_F(PhysicalMemory, LockingRaisesTheWorkingSetAndGivesItBack) {
    if (pf::LockLimit() < 4ull * page) GTEST_SKIP() << "this process may not lock memory";
    uint64_t min0 = 0, max0 = 0;
    pf::GetWorkingSetSize(&min0, &max0);
    ASSERT_NE(allocator->Allocate(2 * page, nullptr), nullptr);
    EXPECT_TRUE(allocator->GetAllocationCanLock());
    uint64_t min1 = 0, max1 = 0;
    pf::GetWorkingSetSize(&min1, &max1);
    EXPECT_EQ(min1, min0 + 2 * page);
    EXPECT_TRUE(allocator->Lock(0));
    EXPECT_TRUE(allocator->IsLocked());
    EXPECT_TRUE(allocator->Lock(0));  // already locked
    EXPECT_TRUE(allocator->Unlock());
    EXPECT_FALSE(allocator->IsLocked());
    allocator->Deallocate();
    uint64_t min2 = 0, max2 = 0;
    pf::GetWorkingSetSize(&min2, &max2);
    EXPECT_EQ(min2, min0);
    EXPECT_GE(max2, max0);
    ASSERT_NE(allocator->Allocate(page, nullptr), nullptr);  // and again
    allocator->Deallocate();
}

uint64_t OnePageLimit() { return static_cast<uint64_t>(pf::LockedMemoryProvider().Host().pageSize()); }
bool RefuseLock(void*, size_t) { return false; }
void* RefuseMap(size_t) { return nullptr; }

// A limit that falls to one page after its first reading (the estimate's):
// another thread lowered it meanwhile.
int gLimitReadings = 0;
uint64_t FallingLimit() { return gLimitReadings++ == 0 ? 16ull << 20 : OnePageLimit(); }

struct WorkingSet {
    uint64_t minimum = 0, maximum = 0;
};
WorkingSet ReadWorkingSet() {
    WorkingSet w;
    pf::GetWorkingSetSize(&w.minimum, &w.maximum);
    return w;
}
// Given back: the minimum as it was, the maximum up to one byte above.
void ExpectGivenBack(const WorkingSet& before) {
    const WorkingSet now = ReadWorkingSet();
    EXPECT_EQ(now.minimum, before.minimum);
    EXPECT_GE(now.maximum, before.maximum);
    EXPECT_LE(now.maximum, before.maximum + 1);
}

TEST_F(PhysicalMemory, ABlockPastTheLimitOrRefusedByTheSystemIsNotLocked) {
    pf::LockedMemoryCalls small = pf::LockedMemoryProvider().Host();
    small.lockLimit = &OnePageLimit;
    {
        // Past what can be locked: refused before anything is mapped.
        pf::ScopedProvider fake(pf::LockedMemoryProvider(), small);
        EXPECT_EQ(allocator->MemAvail(), page);
        const WorkingSet before = ReadWorkingSet();
        const XError e = ovtest::Caught([&] { allocator->Allocate(2 * page, nullptr); });
        EXPECT_EQ(membuftest::Described(e, "CORE_MEM_ALLOC_FAILED|memAllocID=1"),
                  "CORE_MEM_ALLOC_FAILED|memAllocID=1");
        EXPECT_EQ(allocator->GetBaseAddress(), nullptr);
        ExpectGivenBack(before);
    }
    {
        pf::LockedMemoryCalls falling = pf::LockedMemoryProvider().Host();
        falling.lockLimit = &FallingLimit;
        gLimitReadings = 0;
        pf::ScopedProvider fake(pf::LockedMemoryProvider(), falling);
        ASSERT_NE(allocator->Allocate(2 * page, nullptr), nullptr);
        EXPECT_FALSE(allocator->GetAllocationCanLock());  // the working set could not grow
        EXPECT_FALSE(allocator->Lock(0));
        allocator->Deallocate();
    }
    pf::LockedMemoryCalls refusing = pf::LockedMemoryProvider().Host();
    refusing.lock = &RefuseLock;
    refusing.lockLimit = []() -> uint64_t { return 16ull << 20; };
    pf::ScopedProvider fake(pf::LockedMemoryProvider(), refusing);
    ASSERT_NE(allocator->Allocate(page, nullptr), nullptr);
    EXPECT_TRUE(allocator->GetAllocationCanLock());
    EXPECT_FALSE(allocator->Lock(0));
    EXPECT_FALSE(allocator->IsLocked());
    allocator->Deallocate();
}

TEST_F(PhysicalMemory, AFailedMapGivesTheWorkingSetBack) {
    pf::LockedMemoryCalls refusing = pf::LockedMemoryProvider().Host();
    refusing.map = &RefuseMap;
    refusing.lockLimit = []() -> uint64_t { return 16ull << 20; };  // the raise itself succeeds
    const WorkingSet before = ReadWorkingSet();
    {
        pf::ScopedProvider fake(pf::LockedMemoryProvider(), refusing);
        const XError e = ovtest::Caught([&] { allocator->Allocate(2 * page, nullptr); });
        const std::string want =
            "CORE_MEM_ALLOC_FAILED|className=PhysicalMemoryAllocatorWin32|methodName=Allocate"
            "|bytesRequested=" +
            std::to_string(2 * page) + "|memAllocID=2";
        EXPECT_EQ(membuftest::Described(e, want), want);
        ExpectGivenBack(before);
        EXPECT_EQ(allocator->GetBaseAddress(), nullptr);
        EXPECT_EQ(allocator->GetAllocatedSize(), 0u);
        EXPECT_FALSE(allocator->GetAllocationCanLock());
    }
    ASSERT_NE(allocator->Allocate(page, nullptr), nullptr);  // and the allocator is usable again
    allocator->Deallocate();
}

TEST_F(PhysicalMemory, WhatMemAvailOffersCanBeLocked) {
    if (pf::LockLimit() < 32ull * page) GTEST_SKIP() << "this process may lock too little";
    const uint32_t avail = allocator->MemAvail();
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, pf::LockLimit());
    ASSERT_NE(allocator->Allocate(avail, nullptr), nullptr);
    EXPECT_TRUE(allocator->GetAllocationCanLock());
    EXPECT_TRUE(allocator->Lock(0));
    allocator->Deallocate();

    // A block another allocator holds leaves that much less to offer.
    std::unique_ptr<PhysicalMemoryAllocator> other(
        PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false));
    ASSERT_NE(other->Allocate(8 * page, nullptr), nullptr);
    EXPECT_LE(allocator->MemAvail(), avail - 8 * page);
    ASSERT_NE(allocator->Allocate(allocator->MemAvail(), nullptr), nullptr);
    EXPECT_TRUE(allocator->Lock(0));
    allocator->Deallocate();
    other->Deallocate();

    // So every lock of the self-test's usage part takes.
    ovtest::CapturePrintf printed;
    EXPECT_TRUE(PhysicalMemoryAllocator::Test(8192)) << printed.Text();
    const std::string text = printed.Text();
    EXPECT_EQ(text.find("\nLock FAILED"), std::string::npos);
    size_t locks = 0;
    for (size_t at = text.find("\nLock successful"); at != std::string::npos;
         at = text.find("\nLock successful", at + 1))
        ++locks;
    EXPECT_EQ(locks, 20u);
}

// The process's address space as the fake figures show it: the fake map and
// unmap move it, and an unmap may take more than it gives back.
uint64_t gProcessVirtual = 0;
int64_t gUnmapChange = 0;
constexpr uint64_t kAddressSpace = 1ull << 30;
void FakeFigures(pf::SystemMemoryFigures* f) {
    pf::SystemMemoryProvider().Host().read(f);
    f->addressSpaceLimit = kAddressSpace;
    f->processVirtual = gProcessVirtual;
}
void* CountedMap(size_t bytes) {
    void* block = pf::LockedMemoryProvider().Host().map(bytes);
    if (block) gProcessVirtual += bytes;
    return block;
}
bool CountedUnmap(void* block, size_t bytes) {
    gProcessVirtual += static_cast<uint64_t>(gUnmapChange);
    return pf::LockedMemoryProvider().Host().unmap(block, bytes);
}

// A leak is an address space that fell across Deallocate by more than it fell
// across Allocate.
TEST_F(PhysicalMemory, MemoryLeakComparesTheAddressSpaceAcrossBothCalls) {
    const int64_t block = 4 * int64_t{page};
    const struct {
        int64_t unmapChange;
        bool leak;
    } kRows[] = {{-block, false}, {0, false}, {block, false}, {block + page, true}};
    pf::LockedMemoryCalls counted = pf::LockedMemoryProvider().Host();
    counted.map = &CountedMap;
    counted.unmap = &CountedUnmap;
    pf::ScopedProvider fakeCalls(pf::LockedMemoryProvider(), counted);
    const pf::SystemMemoryCalls figures{&FakeFigures};
    pf::ScopedProvider fakeFigures(pf::SystemMemoryProvider(), figures);
    for (const auto& row : kRows) {
        gProcessVirtual = 100ull << 20;
        gUnmapChange = row.unmapChange;
        ASSERT_NE(allocator->Allocate(static_cast<uint32_t>(block), nullptr), nullptr);
        gProcessVirtual += 3 * page;  // other mappings while the block is held are no leak
        const uint64_t availBefore = kAddressSpace - gProcessVirtual;
        ovtest::CapturePrintf printed;
        const XError e = ovtest::Caught([&] { allocator->Deallocate(); });
        EXPECT_EQ(allocator->GetBaseAddress(), nullptr);  // given back either way
        if (!row.leak) {
            EXPECT_EQ(e.GetCode(), nullptr) << row.unmapChange;
            EXPECT_EQ(printed.Text().find("MEMORY LEAK"), std::string::npos) << row.unmapChange;
            continue;
        }
        const std::string want =
            "CORE_CONSISTENCY_CHECK_FAILURE|className=PhysicalMemoryAllocatorWin32"
            "|methodName=Deallocate|idNum=-1";
        EXPECT_EQ(membuftest::Described(e, want), want);
        const std::string lines =
            ovtest::Cat({"\n\n MEMORY LEAK\nVirtual Mem avail before dealloc : ", std::to_string(availBefore),
                         "\nNum bytes Virtual Mem decreased by after alloc : ", std::to_string(block),
                         "\nCurrent Virtual mem avail : ", std::to_string(availBefore - block - page),
                         "\nAllocation size : ", std::to_string(block)});
        EXPECT_NE(printed.Text().find(lines), std::string::npos) << printed.Text();
    }
}

TEST_F(PhysicalMemory, OtherMappingsMeanwhileAreNoLeak) {
    ASSERT_NE(allocator->Allocate(4 * page, nullptr), nullptr);
    // Another thread maps (and keeps) memory while the block is held: the
    // address space shrinks by more than the block gives back.
    void* other = nullptr;
    std::thread mapper([&] { other = pf::MapLockableBlock(64u << 20); });
    mapper.join();
    ASSERT_NE(other, nullptr);
    ovtest::CapturePrintf printed;
    EXPECT_EQ(ovtest::RaisedCode([&] { allocator->Deallocate(); }), "");
    EXPECT_EQ(printed.Text().find("MEMORY LEAK"), std::string::npos);
    EXPECT_TRUE(pf::UnmapLockableBlock(other, 64u << 20));
}

TEST_F(PhysicalMemory, TracesAndTheSelfTest) {
    ovtest::CapturePrintf printed;
    PhysicalMemoryAllocator::SetLogDebugInfoToConsole(true);
    allocator->SetNumBytesToReserve(1024);
    (void)allocator->MemAvail();
    ASSERT_NE(allocator->Allocate(10, nullptr), nullptr);
    allocator->Deallocate();
    PhysicalMemoryAllocator::SetLogDebugInfoToConsole(false);
    for (const char* line : {"\n MemAvail : ", "\nAllocate size request : 10",
                             "\nPhysicalMemoryAllocator Allocate occurred successfully",
                             "\nPhysicalMemoryAllocator Deallocate occurred successfully"})
        EXPECT_NE(printed.Text().find(line), std::string::npos) << line;

    printed.Clear();
    EXPECT_TRUE(PhysicalMemoryAllocator::Test(8192)) << printed.Text();
    EXPECT_NE(printed.Text().find("\nBytes Allocated - "), std::string::npos);
    EXPECT_NE(printed.Text().find("\n Mem Allocated - 8192"), std::string::npos);
}

// A host's printf that hands each trace to another thread, which asks an
// allocator of its own for the memory available (the books' section), and
// waits for it.
struct WaitingTracePrintf {
    static inline int lines = 0;
    static inline int stuck = 0;  // traces whose helper did not finish in time
    static inline int locksHeld = 0;
    static inline std::string text;
    __attribute__((format(printf, 1, 0))) static int Print(const char* format, va_list args) {
        ++lines;
        locksHeld += ovcore::detail::LibraryLocksHeld();
        ovtest::AppendFormattedV(text, format, args);
        if (stuck != 0) return 0;  // one trace held up tells it
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread helper([done] {
            std::unique_ptr<PhysicalMemoryAllocator> own(
                PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false));
            (void)own->MemAvail();
            done->set_value();
        });
        // Long enough that a loaded machine is not the cause; the helper of an
        // allocator that kept its section across this call is let go.
        if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) ++stuck;
        helper.detach();
        return 0;
    }
};

TEST_F(PhysicalMemory, TracesArePrintedAfterTheBooksAreReleased) {
    WaitingTracePrintf::lines = WaitingTracePrintf::stuck = WaitingTracePrintf::locksHeld = 0;
    WaitingTracePrintf::text.clear();
    const PrintfProc previous = dbgInstallPrintf(&WaitingTracePrintf::Print);
    PhysicalMemoryAllocator::SetLogDebugInfoToConsole(true);
    (void)allocator->MemAvail();
    ASSERT_NE(allocator->Allocate(10, nullptr), nullptr);
    allocator->Deallocate();
    PhysicalMemoryAllocator::SetLogDebugInfoToConsole(false);
    dbgInstallPrintf(previous);
    EXPECT_GE(WaitingTracePrintf::lines, 5);
    EXPECT_EQ(WaitingTracePrintf::stuck, 0);
    EXPECT_EQ(WaitingTracePrintf::locksHeld, 0);
    // The traces keep their order.
    const std::string& t = WaitingTracePrintf::text;
    const size_t avail = t.find("\n MemAvail : "), request = t.find("\nAllocate size request : 10"),
                 made = t.find("\nPhysicalMemoryAllocator Allocate occurred successfully"),
                 freed = t.find("\nPhysicalMemoryAllocator Deallocate occurred successfully");
    ASSERT_NE(freed, std::string::npos) << t;
    EXPECT_LT(avail, request) << t;
    EXPECT_LT(request, made) << t;
    EXPECT_LT(made, freed) << t;
}

// A raise log that hands its line to a thread using another allocator and
// waits for it: a raise made inside the books' section would keep that
// thread out for good.
struct HandingOnLog {
    static inline int lines = 0;
    static inline int locksHeld = 0;
    static int Log(const char*) {
        ++lines;
        locksHeld += ovcore::detail::LibraryLocksHeld();
        const ovtest::Deadline deadline("the raise log's helper, which asks an allocator, ends");
        std::thread helper([] {
            std::unique_ptr<PhysicalMemoryAllocator> other(
                PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false));
            (void)other->MemAvail();
        });
        helper.join();
        return 0;
    }
};
bool RefuseUnmap(void*, size_t) { return false; }
bool RefuseUnlock(void*, size_t) { return false; }
bool AcceptLock(void*, size_t) { return true; }

TEST_F(PhysicalMemory, EachErrorIsRaisedWithTheBooksReleased) {
    using Calls = pf::LockedMemoryCalls;
    using Alloc = PhysicalMemoryAllocator;
    struct Case {
        const char* name;
        const char* code;  // the start of the error's code
        std::function<void(Calls&)> fake;
        std::function<void(Alloc&)> prepare;
        std::function<void(Alloc&)> raise;
    };
    const uint32_t onePage = page;
    const Case kCases[] = {
        {"more than MemAvail offers", "CORE_MEM_ALLOC_FAILED", [](Calls&) {}, [](Alloc&) {},
         [](Alloc& a) { a.Allocate(0xFFFFF000u, nullptr); }},
        {"a map the system refuses", "CORE_MEM_ALLOC_FAILED", [](Calls& calls) { calls.map = &RefuseMap; },
         [](Alloc&) {}, [onePage](Alloc& a) { a.Allocate(onePage, nullptr); }},
        {"an unmap the system refuses", "System error:", [](Calls& calls) { calls.unmap = &RefuseUnmap; },
         [onePage](Alloc& a) { ASSERT_NE(a.Allocate(onePage, nullptr), nullptr); },
         [](Alloc& a) { a.Deallocate(); }},
        {"an unlock the system refuses", "System error:",
         [](Calls& calls) {
             calls.lock = &AcceptLock;
             calls.unlock = &RefuseUnlock;
             calls.lockLimit = []() -> uint64_t { return 16ull << 20; };
         },
         [onePage](Alloc& a) {
             ASSERT_NE(a.Allocate(onePage, nullptr), nullptr);
             ASSERT_TRUE(a.Lock(0));
         },
         [](Alloc& a) { a.Unlock(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandingOnLog::lines = HandingOnLog::locksHeld = 0;
        std::unique_ptr<Alloc> mine(Alloc::InstantiatePlatformSpecificAllocator(false));
        Calls calls = pf::LockedMemoryProvider().Host();
        c.fake(calls);
        XError e;
        {
            pf::ScopedProvider fake(pf::LockedMemoryProvider(), calls);
            c.prepare(*mine);
            const XLogFunc previous = xSetLogFunc(&HandingOnLog::Log);
            e = ovtest::Caught([&] { c.raise(*mine); });
            xSetLogFunc(previous);
        }
        ASSERT_NE(e.GetCode(), nullptr);
        EXPECT_EQ(std::string(e.GetCode()).rfind(c.code, 0), 0u) << e.GetCode();
        EXPECT_GE(HandingOnLog::lines, 1);
        EXPECT_EQ(HandingOnLog::locksHeld, 0);
        // The block goes back with the system's own calls (an unlock of a
        // block the fake "locked" finds nothing to unlock).
        (void)ovtest::Caught([&] { mine->Deallocate(); });
    }
}

TEST_F(PhysicalMemory, AnAllocatorTheHeapRefusesIsNull) {
    const ovtest::ScopedNewFault fault(1);
    EXPECT_EQ(PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false), nullptr);
    EXPECT_TRUE(fault.Fired());
}

}  // namespace OVTEST_FILE
}  // namespace
