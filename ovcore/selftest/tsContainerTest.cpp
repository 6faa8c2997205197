// The container self-test driver.
#include "ovcore/selftest/tsContainerTest.h"

#include <iterator>

#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/selftest/internal/ContainerTests.h"

namespace {

// A test with the label printed after it. The level check and the loop both take their bound from
// the table's size, so a seventh row would become level 7 without another change.
struct ContainerTestRow {
    bool (*test)();
    const char* label;
};

// Level n runs row n - 1.
constexpr ContainerTestRow kContainerTests[] = {
    {tsBlockAllocNodeTest, "\n\t tsBlockAllocNodeTest : "},
    {tsIndirectDynSparseBlockArrayTest, "\n\t tsIndirectDynSparseBlockArrayTest : "},
    {AObjSmartPtrTestAll, "\n\t AObjSmartPtrTestAll : "},
    {tsArrayTest, "\n\t tsArrayTest : "},
    {tsSortableArrayTest, "\n\t tsSortableArrayTest : "},
    {tsSearchSortableArrayTest, "\n\t tsSearchSortableArrayTest : "},
};

}  // namespace

unsigned char tsContainerTest(int32_t level) {
    dprintf("\n\n  tsContainer Tests...");
    // As unsigned, -1 becomes 4294967295, so the one comparison below turns away negative and too
    // large levels alike.
    const auto selected = static_cast<uint32_t>(level);
    if (selected > std::size(kContainerTests)) return 1;
    unsigned char answer = 1;
    for (uint32_t n = 1; n <= std::size(kContainerTests); ++n) {
        // Level 3 passes over n = 1 and 2 and runs row 2, AObjSmartPtrTestAll.
        if (selected != 0 && selected != n) continue;
        const ContainerTestRow& row = kContainerTests[n - 1];
        const bool passed = row.test();  // its own output comes before its label
        dprintf("%s%s", row.label, passed ? "PASSED\n" : "FAILED\n");
        if (!passed) answer = 0;
    }
    return answer;
}
