// The stack a position lies on: the thread's own, known from its attributes
// (the first thread's without a descriptor); a stack the host mapped itself,
// found in the process's mappings (in pieces of a list of hundreds of
// lines); nothing for an address no mapping holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/StackSpace.h"

#include "ProcessLimits.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// The calling thread's stack as its attributes say; {0, 0} when they cannot be read.
pf::StackRange StackOfAttributes() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
    void* base = nullptr;
    size_t size = 0;
    const bool read = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!read) return {};
    return {reinterpret_cast<uintptr_t>(base), reinterpret_cast<uintptr_t>(base) + size};
}

TEST(StackSpace, AnAddressFindsTheStackOrMappingThatHoldsIt) {
    const uintptr_t here = pf::StackPosition();
    const pf::StackRange attributes = StackOfAttributes();
    ASSERT_NE(attributes.low, 0u);
    const auto* base = reinterpret_cast<const void*>(attributes.low);
    const size_t size = attributes.high - attributes.low;
    const pf::StackRange own = pf::StackHolding(here);
    // The first thread's stack stops a gap above a mapping its attributes stop at.
    EXPECT_GE(own.low, reinterpret_cast<uintptr_t>(base));
    EXPECT_LE(own.low, reinterpret_cast<uintptr_t>(base) + (size_t{1} << 20));
    EXPECT_EQ(own.high, reinterpret_cast<uintptr_t>(base) + size);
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

// A page mapped at a fixed address, unmapped when it goes; Mapped() false
// when the address was taken.
class PageAt {
public:
    explicit PageAt(uintptr_t address) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* block = mmap(reinterpret_cast<void*>(address), page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (block == reinterpret_cast<void*>(address)) {
            address_ = address;
        } else if (block != MAP_FAILED) {
            munmap(block, page);
        }
    }
    ~PageAt() {
        if (Mapped()) munmap(reinterpret_cast<void*>(address_), static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    PageAt(const PageAt&) = delete;
    PageAt& operator=(const PageAt&) = delete;
    [[nodiscard]] bool Mapped() const { return address_ != 0; }

private:
    uintptr_t address_ = 0;
};

// Whether the first thread's stack grows down to address: a forked child
// writes there.
bool StackGrowsTo(uintptr_t address) {
    const pid_t child = fork();
    if (child == 0) {
        *reinterpret_cast<volatile char*>(address) = 1;
        _exit(0);
    }
    int status = 0;
    if (child < 0 || ovtest::WaitForChild(child, &status) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first thread's stack measured with no free descriptor, against its
// measure with one: the same top, never wider or lower than lowest, on the
// stack.
void ExpectTheMeasureWithoutADescriptorWithinTheStack(uintptr_t here, uintptr_t lowest = 0) {
    pf::ForgetThreadStackForTesting();
    const pf::StackRange read = pf::ThreadStack();
    ASSERT_TRUE(read.Holds(here));
    pf::StackRange own;
    {
        const ovtest::NoFreeDescriptor shortage;
        ASSERT_TRUE(shortage.Active());
        pf::ForgetThreadStackForTesting();
        own = pf::ThreadStack();
        EXPECT_TRUE(own.Holds(here));
        EXPECT_EQ(pf::StackHolding(here).low, own.low);
        EXPECT_LT(pf::StackSpaceLeft(), read.high - read.low);
    }
    EXPECT_GE(own.low, read.low);
    EXPECT_GE(own.low, lowest);
    EXPECT_EQ(own.high, read.high);
    EXPECT_TRUE(StackGrowsTo(own.low)) << "the stack does not reach " << own.low;
}

// The first thread's stack is known without a descriptor (its read used to
// open the list of mappings), never wider than its attributes say, also
// above a mapping within the stack size limit below it (where it used to
// reach past that mapping); where it cannot be had (no stack size limit, no
// descriptor) it is asked again and found once descriptors are back, where
// the failure used to be kept.
TEST(StackSpace, TheFirstThreadsStackIsKnownWithoutADescriptorAndAFailureIsNotKept) {
    if (getpid() != gettid()) GTEST_SKIP() << "not on the process's first thread";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "no stack size limit: nothing bounds the stack then";
    const uintptr_t here = pf::StackPosition();
    {
        SCOPED_TRACE("the mappings as they are");
        ExpectTheMeasureWithoutADescriptorWithinTheStack(here);
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t below = (here - (uintptr_t{4} << 20)) & ~(page - 1);
    bool placed = false;
    if (StackOfAttributes().low < below) {
        SCOPED_TRACE("a page mapped 4 MB below");
        const PageAt mapping(below);
        placed = mapping.Mapped();
        if (placed) ExpectTheMeasureWithoutADescriptorWithinTheStack(here, below + page + 256 * page);
    }
    // Another thread finds no bound in the first thread's mapping: it grows.
    pf::StackRange seen{1, 1};
    std::thread other([&] { seen = pf::StackHolding(here); });
    other.join();
    EXPECT_EQ(seen.low, 0u);
    const ovtest::ProcessLimit unlimited(RLIMIT_STACK, RLIM_INFINITY);
    if (!unlimited.Active()) GTEST_SKIP() << "the stack size limit cannot be lifted";
    {
        const ovtest::NoFreeDescriptor shortage;
        ASSERT_TRUE(shortage.Active());
        pf::ForgetThreadStackForTesting();
        EXPECT_EQ(pf::ThreadStack().low, 0u);
        // Its growing mapping is no bound either.
        EXPECT_EQ(pf::StackHolding(here).low, 0u);
        EXPECT_EQ(pf::StackSpaceLeft(), SIZE_MAX);
    }
    EXPECT_TRUE(pf::ThreadStack().Holds(here));
    pf::ForgetThreadStackForTesting();
    if (!placed) GTEST_SKIP() << "no room for a page 4 MB below the stack (the limit is under 4 MB)";
}

// A mapping nearer below the first thread's stack than the stack size limit
// stops its attributes, but the system keeps its stack a gap above that
// mapping: the stack's known low end is one the stack can grow to (a line
// nesting down to it used to fault in the gap instead of being refused).
TEST(StackSpace, TheFirstThreadsStackEndsWhereItCanGrowAboveAMappingBelowIt) {
    if (getpid() != gettid()) GTEST_SKIP() << "not on the process's first thread";
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t here = pf::StackPosition();
    const uintptr_t below = (here - (uintptr_t{4} << 20)) & ~(page - 1);
    if (StackOfAttributes().low >= below) GTEST_SKIP() << "the stack size limit is under 4 MB";
    const PageAt mapping(below);
    if (!mapping.Mapped()) GTEST_SKIP() << "no room for a mapping below the stack";
    pf::ForgetThreadStackForTesting();
    const pf::StackRange own = pf::ThreadStack();
    ASSERT_EQ(StackOfAttributes().low, below + page);  // the attributes stop at the mapping
    EXPECT_TRUE(own.Holds(here));
    EXPECT_GE(own.low, below + page + 256 * page);
    EXPECT_TRUE(StackGrowsTo(own.low)) << "the stack does not reach " << own.low;
    pf::ForgetThreadStackForTesting();
}

// The low end of the first thread's stack mapping as it has grown so far.
uintptr_t StackMappingLow() {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    char line[512];
    uintptr_t low = 0;
    while (low == 0 && fgets(line, sizeof line, maps) != nullptr)
        if (strstr(line, "[stack]") != nullptr) low = strtoull(line, nullptr, 16);
    fclose(maps);
    return low;
}

// Where the first thread's stack has already grown nearer than the gap to a
// mapping below it (made after it grew there, adjacent or a page below), the
// stack is known down to where it has grown, measured with or without a
// descriptor (it ended a gap above that mapping, above the caller's frame,
// and a deep line ran on past the stack into a fault). In a child: the
// mapping there leaves the stack no room to grow. A mapping adjacent to the
// stack cannot be told from it without a descriptor; that row is left out.
TEST(StackSpace, TheFirstThreadsStackKeepsWhatItHasGrownIntoTheGapAboveAMapping) {
    if (getpid() != gettid()) GTEST_SKIP() << "not on the process's first thread";
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        uintptr_t pagesBelow;  // the mapping's end below the stack's low end
        bool shortage;
    };
    const Case cases[] = {
        {"a page below, descriptor", 1, false},
        {"a page below, no descriptor", 1, true},
        {"adjacent, descriptor", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 as asked; else the first fault: 1 placed nothing, 2 the stack
        // misses the frame, 3 it ends above where it has grown, 4 it reaches
        // into the mapping, 5 it cannot grow to its low end.
        const pid_t child = fork();
        if (child == 0) {
            const uintptr_t here = pf::StackPosition();
            const uintptr_t low = StackMappingLow();
            const uintptr_t end = low - c.pagesBelow * page;
            const PageAt mapping(end - page);
            if (low == 0 || !mapping.Mapped()) _exit(1);
            pf::ForgetThreadStackForTesting();
            pf::StackRange own;
            {
                std::optional<ovtest::NoFreeDescriptor> shortage;
                if (c.shortage) shortage.emplace();
                own = pf::ThreadStack();
            }
            if (!own.Holds(here)) _exit(2);
            if (own.low > low) _exit(3);
            if (own.low < end) _exit(4);
            _exit(StackGrowsTo(own.low) ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
