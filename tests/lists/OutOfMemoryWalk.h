// Walks every allocation of an operation through failure with the memory
// layer's fault hook: run n makes the nth allocation fail. Every run that
// reaches its failing allocation must raise an error carrying
// "MEM_OUT_OF_MEMORY"; the first run that makes fewer than n allocations must
// complete. Each run starts from a fresh container and leaves the memory
// layer's counters where they were once the container is gone.
#pragma once

#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace ovtest {

struct OutOfMemoryWalk {
    std::function<void()> make;               // builds the container (not under the hook)
    std::function<void()> op;                 // the operation under test
    std::function<void(bool failed)> verify;  // the container's state after op
    std::function<void()> drop;               // releases everything make and op made
    const char* level = nullptr;              // the error's own code, when a level is added over the cause
    // WalkNewFaults: a std::bad_alloc the library's guard met may come out as
    // the guard's "std::exception" ("str what" its text) instead.
    bool badAllocAsStdException = false;
};

// Whether e is a std::bad_alloc as the library's guard turns it: the level
// "std::exception" with "str what" the exception's text.
inline bool IsGuardedBadAlloc(const XError& e) {
    const int32_t level = e.FindLevel("std::exception");
    char what[64] = {};
    return level > 0 && e.GetParmAsString(what, sizeof what, level, "what", nullptr) &&
           std::string(what) == std::bad_alloc().what();
}

// Answers the number of runs whose allocation failed.
inline int WalkOutOfMemory(const OutOfMemoryWalk& walk) {
    int failures = 0;
    for (int32_t n = 1; n < 100000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const MemCounts before = MemNow();
        walk.make();
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = Caught(walk.op);
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        const bool failed = e.GetCode() != nullptr;
        EXPECT_EQ(failed, reached) << (failed ? e.GetCode() : "no error");
        if (failed) {
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
            if (walk.level) {
                EXPECT_STREQ(e.GetCode(), walk.level);
            }
            ++failures;
        }
        walk.verify(failed);
        walk.drop();
        EXPECT_EQ(MemNow(), before);
        if (!reached || ::testing::Test::HasFatalFailure()) break;
    }
    return failures;
}

// The same walk with the global operator new failing instead
// (ScopedNewFault): run n fails the nth allocation the operation makes
// through any form of operator new. A run whose failed allocation the
// operation got round (a nothrow form it has a way without) may complete;
// one that raises must carry "MEM_OUT_OF_MEMORY" (or, where the walk allows
// it, the guard's "std::exception" for std::bad_alloc) and leave what verify
// checks. The walk ends with the first run that makes fewer than n
// allocations. Answers the number of runs that raised.
inline int WalkNewFaults(const OutOfMemoryWalk& walk) {
    int failures = 0;
    for (int64_t n = 1; n < 100000; ++n) {
        SCOPED_TRACE("operator new " + std::to_string(n));
        const MemCounts before = MemNow();
        walk.make();
        bool fired = false;
        const XError e = Caught([&] {
            const ScopedNewFault fault(n);
            OvCatchGuard(walk.op, [&] { fired = fault.Fired(); });
            fired = fault.Fired();
        });
        const bool failed = e.GetCode() != nullptr;
        if (failed) {
            EXPECT_TRUE(fired) << e.GetCode();
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY") ||
                        (walk.badAllocAsStdException && IsGuardedBadAlloc(e)))
                << e.GetCode();
            ++failures;
        }
        walk.verify(failed);
        walk.drop();
        EXPECT_EQ(MemNow(), before);
        if (!fired || ::testing::Test::HasFatalFailure()) break;
    }
    return failures;
}

}  // namespace ovtest
