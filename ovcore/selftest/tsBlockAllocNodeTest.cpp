// The block-allocation node test: a list of nodes of 4-byte objects in
// blocks of 8 slots, grown by two nodes and cut back to its head.
#include <memory>
#include <new>

#include "ovcore/lists/tsBlockAllocation.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTests.h"

namespace {

using ovcore::detail::TestCheck;

// One node: its block is set, its back link is set and names prev (or is
// null), its forward link is set exactly when hasNext.
void CheckNode(const tsBlockAllocNode* node, const tsBlockAllocNode* prev, bool hasNext) {
    TestCheck(node->GetBlockAlloc() != nullptr);
    TestCheck((node->GetPrevNode() != nullptr) == (prev != nullptr));
    if (prev) TestCheck(node->GetPrevNode() == prev);
    TestCheck((node->GetNextNode() != nullptr) == hasNext);
}

void CheckTotals(const tsBlockAllocNode* head, int32_t slots, uint32_t bytes) {
    TestCheck(head->CountTotalNumSlots() == slots);
    TestCheck(head->CountTotalStorageSize() == bytes);
}

// The list's removal of its empty trailing nodes; the broken list keeps one.
void TrimNodes(tsBlockAllocNode* head) {
    head->DeleteEmptyTrailingNodes();
    if (ovcore::detail::IsContainerOpBroken(ovcore::detail::BrokenContainerOp::kTrimKeepsANode))
        head->AppendNewNode();
}

void RunNodeSteps() {
    // The sizes stand as given: 4-byte objects, 8 slots per block. Deleting
    // the head releases the whole list, whichever step stops the test.
    std::unique_ptr<tsBlockAllocNode> head;
    head.reset(new (std::nothrow) tsBlockAllocNode(4, 8));
    if (!head) +XError("MEM_OUT_OF_MEMORY", 0);
    CheckNode(head.get(), nullptr, false);
    CheckTotals(head.get(), 8, 32);

    head->AppendNewNode();
    CheckNode(head.get(), nullptr, true);
    const tsBlockAllocNode* second = head->GetNextNode();
    CheckNode(second, head.get(), false);
    CheckTotals(head.get(), 16, 64);

    head->AppendNewNode();
    CheckNode(head.get(), nullptr, true);
    CheckNode(second, head.get(), true);
    CheckNode(second->GetNextNode(), second, false);
    CheckTotals(head.get(), 24, 96);

    TrimNodes(head.get());
    CheckNode(head.get(), nullptr, false);
    CheckTotals(head.get(), 8, 32);
}

}  // namespace

bool tsBlockAllocNodeTest() { return ovcore::detail::RunContainerTest("tsBlockAllocNode", RunNodeSteps); }
