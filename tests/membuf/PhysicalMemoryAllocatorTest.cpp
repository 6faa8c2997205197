// The physical-memory allocator: whole pages, the refusals, locking within
// the working set and the lock limit, the working set given back, the
// estimate in pages, no false "MEMORY LEAK" when other code maps memory, and
// the self-test.
#include "ovcore/membuf/PhysicalMemoryAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "ovcore/platform/LockedMemory.h"

namespace {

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

TEST_F(PhysicalMemory, ABlockPastTheLimitOrRefusedByTheSystemIsNotLocked) {
    pf::LockedMemoryCalls small = pf::LockedMemoryProvider().Host();
    small.lockLimit = &OnePageLimit;
    {
        pf::ScopedProvider fake(pf::LockedMemoryProvider(), small);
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

}  // namespace
