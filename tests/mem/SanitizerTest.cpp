// Under AddressSanitizer the small-block heap and the master-pointer slots
// poison what is free, so a use after release is reported; elsewhere these
// tests are skipped.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvMemory.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

#if OVCORE_ASAN
bool Poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }
bool RegionClear(const void* p, size_t n) {
    return n == 0 || __asan_region_is_poisoned(const_cast<void*>(p), n) == nullptr;
}
#endif

class AsanTest : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;
    void SetUp() override {
#if !OVCORE_ASAN
        GTEST_SKIP() << "needs the AddressSanitizer build";
#endif
        ovtest::BringUpBasics();
        OrunHandleMgr::OrunHandleMgrInit();
    }
};

#if OVCORE_ASAN

// Every size class the heap cuts: the caller's bytes are usable while the
// block is out, and its first byte is poisoned once it is back.
TEST_F(AsanTest, SmallBlocksArePoisonedWhileFreeAndUsableWhileOut) {
    for (int32_t size : {0, 1, 3, 4, 8, 9, 12, 31, 100, 1000, 4092}) {
        std::vector<char*> blocks;
        for (int i = 0; i < 3; ++i) {
            char* p = static_cast<char*>(AltMalloc(size));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(RegionClear(p, size_t(size))) << size;
            std::memset(p, 0xAB, size_t(size));
            blocks.push_back(p);
        }
        for (char* p : blocks) AltFree(p);
        // The first byte's 8-byte granule holds nothing of a live neighbour.
        for (char* p : blocks) EXPECT_TRUE(Poisoned(p)) << size;
        // Handed out again: usable again.
        char* again = static_cast<char*>(AltMallocClear(size));
        EXPECT_TRUE(RegionClear(again, size_t(size))) << size;
        AltFree(again);
    }
}

TEST_F(AsanTest, UseOfAFreedSmallBlockIsReported) {
    char* p = static_cast<char*>(AltMalloc(40));
    std::memset(p, 1, 40);
    AltFree(p);
    EXPECT_DEATH(
        {
            volatile char* v = p;
            v[0] = 2;
        },
        "use-after-poison");
}

TEST_F(AsanTest, FreeMasterPointerSlotsArePoisoned) {
    void* data = reinterpret_cast<void*>(uintptr_t(0x100000));
    Handle h = OrunHandleMgr::CreateHandle(data);
    EXPECT_FALSE(Poisoned(h));
    EXPECT_EQ(*h, data);
    EXPECT_TRUE(Poisoned(OrunHandleMgr::FirstBlock()->FreeHead()));
    OrunHandleMgr::DeleteHandle(h);
    EXPECT_TRUE(Poisoned(h));
    Handle again = OrunHandleMgr::CreateHandle(data);
    EXPECT_EQ(again, h);  // the head of the free list
    EXPECT_FALSE(Poisoned(again));
    OrunHandleMgr::DeleteHandle(again);
}

TEST_F(AsanTest, UseOfAFreedMasterPointerSlotIsReported) {
    Handle h = OrunHandleMgr::CreateHandle(reinterpret_cast<void*>(uintptr_t(0x100000)));
    OrunHandleMgr::DeleteHandle(h);
    EXPECT_DEATH(
        {
            char* volatile* slot = h;
            char* volatile data = *slot;
            (void)data;
        },
        "use-after-poison");
}

#endif  // OVCORE_ASAN

}  // namespace OVTEST_FILE
}  // namespace
