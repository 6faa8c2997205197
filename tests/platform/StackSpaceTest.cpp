// The stack a position lies on: the thread's own, known from its attributes;
// a stack the host mapped itself, found in the process's mappings (in pieces
// of a list of hundreds of lines); nothing for an address no mapping holds.
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/StackSpace.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

TEST(StackSpace, AnAddressFindsTheStackOrMappingThatHoldsIt) {
    const uintptr_t here = pf::StackPosition();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* base = nullptr;
    size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&attr, &base, &size), 0);
    pthread_attr_destroy(&attr);
    const pf::StackRange own = pf::StackHolding(here);
    EXPECT_EQ(own.low, reinterpret_cast<uintptr_t>(base));
    EXPECT_EQ(own.high, own.low + size);
    const size_t left = pf::StackSpaceLeft();
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, size);

    // Many mappings of alternating protection (none merges with the next),
    // so the list runs over several reads; each is found whole. The block
    // ends in a page without access: the last one merges with nothing above.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t count = 400;
    void* block = mmap(nullptr, (2 * count + 1) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    const auto start = reinterpret_cast<uintptr_t>(block);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(start + (2 * i + 1) * page), page, PROT_READ | PROT_WRITE),
                  0);
    for (size_t i : {size_t{0}, count / 2, count - 1}) {
        SCOPED_TRACE(i);
        const uintptr_t low = start + (2 * i + 1) * page;
        const pf::StackRange found = pf::StackHolding(low + page / 2);
        EXPECT_EQ(found.low, low);
        EXPECT_EQ(found.high, low + page);
    }
    munmap(block, (2 * count + 1) * page);
    const pf::StackRange none = pf::StackHolding(start + page);
    EXPECT_EQ(none.low, 0u);
    EXPECT_FALSE(none.Holds(start + page));
}

}  // namespace OVTEST_FILE
}  // namespace
