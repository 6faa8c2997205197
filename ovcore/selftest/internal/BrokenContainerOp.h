// The test hook of the container self-tests: one container operation, as a
// self-test builds its containers, misbehaves, so that a test can show that
// the self-test's checks catch a faulty container. The faults, and the test
// (and step) that catches each:
//   kTrimKeepsANode            tsBlockAllocNode::DeleteEmptyTrailingNodes
//                              keeps one empty trailing node: tsBlockAllocNodeTest (step 5)
//   kCopyConstructMakesDefault the sparse block array's CopyConstructObjectAtIndex
//                              makes a default object, not a copy:
//                              tsIndirectDynSparseBlockArrayTest (step 8)
//   kSmartPtrAssignKeepsOwner  AObjSmartPtr's assignment copies the pointee
//                              but not the owns flag: AObjSmartPtrTestAll
//                              raises "WHAT?" (step 5) and passes it on
//   kFreeAllKeepsStorage       tsArray's FreeAllResources destroys the
//                              objects but keeps their storage: tsArrayTest (phase 3)
//   kAppendWrongValue          tsSortableArray<long>::AppendObject appends
//                              the value plus one: tsSortableArrayTest (the
//                              append check's value, its count being right)
//   kFindSkipsLast             the searchable array's FindIndex never looks at
//                              the last index: tsSearchSortableArrayTest (the
//                              search for 1 from index 5)
// Process-wide; set by tests only.
#pragma once

#include <cstdint>

namespace ovcore::detail {

enum class BrokenContainerOp : int32_t {
    kNone,
    kTrimKeepsANode,
    kCopyConstructMakesDefault,
    kSmartPtrAssignKeepsOwner,
    kFreeAllKeepsStorage,
    kAppendWrongValue,
    kFindSkipsLast,
};

/// Breaks op from now on (kNone: nothing broken). Raises nothing.
void BreakContainerOpForTesting(BrokenContainerOp op);
/// Whether op is the broken one. Raises nothing.
bool IsContainerOpBroken(BrokenContainerOp op);

}  // namespace ovcore::detail
