// The test hook of the container self-tests: one container operation that
// a self-test calls can be broken for a test, so that the driver's FAILED
// (or, for the smart-pointer test, its passed-on error) can be shown for
// exactly that test. A broken operation does nothing where its test calls it:
//   kAppendNewNode           tsBlockAllocNodeTest            (fails at step 3)
//   kDestructObjectAtIndex   tsIndirectDynSparseBlockArrayTest (step 16)
//   kSmartPtrAssign          AObjSmartPtrTestAll: "WHAT?" is raised on
//   kFreeAllResources        tsArrayTest                     (phase 3)
//   kAppendObject            tsSortableArrayTest             (the append check)
//   kSearch                  tsSearchSortableArrayTest: Search answers false
// Process-wide; set by tests only.
#pragma once

#include <cstdint>

namespace ovcore::detail {

enum class BrokenContainerOp : int32_t {
    kNone,
    kAppendNewNode,
    kDestructObjectAtIndex,
    kSmartPtrAssign,
    kFreeAllResources,
    kAppendObject,
    kSearch,
};

/// Breaks op from now on (kNone: nothing broken). Raises nothing.
void BreakContainerOpForTesting(BrokenContainerOp op);
/// Whether op is the broken one. Raises nothing.
bool IsContainerOpBroken(BrokenContainerOp op);

}  // namespace ovcore::detail
