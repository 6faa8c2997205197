// The allocation-failure table of calls that take a library lock: each row's
// call is run with every allocation failing in turn, of the memory layer
// (its fault hook) or of operator new (ScopedNewFault). A debug build ends
// at a raise made with a library lock held (the host's raise log would run
// under it), so a row that passes raised, if at all, with the locks given
// back; the walk also asks the raise log how many locks it saw, and the
// row's check says what the call left.
//
//     ovtest::WalkLockedCalls(kRows);
#pragma once

#include <functional>
#include <initializer_list>
#include <new>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace ovtest {

struct LockedCallRow {
    const char* call;
    std::function<void()> setUp;  // before each run, not under the fault; may be empty
    std::function<void()> run;
    std::function<void(bool failed)> check = {};  // what the call left; may be empty
    // Codes a raise may carry besides "MEM_OUT_OF_MEMORY" (a resource's own).
    std::initializer_list<const char*> otherCodes = {};
};

namespace detail {
// The library locks held when the raise log was last called (-1: not called).
inline int& LocksAtRaiseLog() {
    static int locks = -1;
    return locks;
}
inline int NoteLocksAtRaiseLog(const char*) {
    LocksAtRaiseLog() = ovcore::detail::LibraryLocksHeld();
    return 0;
}
}  // namespace detail

// Runs the row once with the nth allocation failing; answers whether the
// failure was met (false: the call made fewer than n allocations).
inline bool RunLockedCallFailing(const LockedCallRow& row, bool layerFault, int32_t n) {
    if (row.setUp) row.setUp();
    detail::LocksAtRaiseLog() = -1;
    const XLogFunc previous = xSetLogFunc(&detail::NoteLocksAtRaiseLog);
    XError raised;
    bool badAlloc = false;
    bool met = false;
    if (layerFault) {
        ovcore::platform::SetAllocFailAfterForTesting(n);
        raised = Caught(row.run);
        met = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
    } else {
        const ScopedNewFault fault(n);
        try {
            raised = Caught(row.run);
        } catch (const std::bad_alloc&) {
            badAlloc = true;
        }
        met = fault.Fired();
    }
    xSetLogFunc(previous);
    if (raised.GetCode()) {
        bool known = raised.FindCode("MEM_OUT_OF_MEMORY") != 0;
        for (const char* code : row.otherCodes) known = known || raised.FindCode(code) != 0;
        EXPECT_TRUE(known) << raised.GetCode();
    }
    EXPECT_LE(detail::LocksAtRaiseLog(), 0) << "raised with a library lock held";
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
    if (row.check) row.check(raised.GetCode() != nullptr || badAlloc);
    return met;
}

// Walks the row through both kinds of failing allocation; answers how many
// allocations were failed in all (0: the call allocates nothing).
inline int WalkLockedCall(const LockedCallRow& row) {
    int failed = 0;
    for (const bool layerFault : {true, false}) {
        SCOPED_TRACE(std::string(row.call) +
                     (layerFault ? ", the memory layer's allocation" : ", operator new"));
        for (int32_t n = 1; n < 100000; ++n) {
            SCOPED_TRACE(n);
            if (!RunLockedCallFailing(row, layerFault, n) || ::testing::Test::HasFatalFailure()) break;
            ++failed;
        }
    }
    return failed;
}

// Walks every row; a table whose calls allocate nothing tests nothing.
inline void WalkLockedCalls(std::span<const LockedCallRow> rows) {
    int failed = 0;
    for (const LockedCallRow& row : rows) failed += WalkLockedCall(row);
    EXPECT_GT(failed, 0) << "no allocation to fail";
}

}  // namespace ovtest
