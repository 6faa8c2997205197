// The test hook of the container self-tests.
#include "ovcore/selftest/internal/BrokenContainerOp.h"

#include <atomic>

namespace ovcore::detail {
namespace {

constinit std::atomic<BrokenContainerOp> gBroken{BrokenContainerOp::kNone};

}  // namespace

void BreakContainerOpForTesting(BrokenContainerOp op) { gBroken.store(op, std::memory_order_relaxed); }

bool IsContainerOpBroken(BrokenContainerOp op) { return gBroken.load(std::memory_order_relaxed) == op; }

}  // namespace ovcore::detail
