// The shared form of the container self-tests: a check that raises
// "TS_CONTAINER_TEST_FAILED", the guarded body with its verdict and failure
// line, the guarded loop of appends, and element access through the index
// check.
#pragma once

#include <cstdint>

#include "ovcore/lists/AObjStackBasedWrapper.h"
#include "ovcore/lists/tsArray.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/CoreAttrList.h"

namespace ovcore::detail {

using AttrListWrapper = AObjStackBasedWrapper<CoreAttrList>;

/// Raises "TS_CONTAINER_TEST_FAILED" (no parameters) unless ok.
inline void TestCheck(bool ok) {
    if (!ok) +XError("TS_CONTAINER_TEST_FAILED", 0);
}

/// Runs body under the library's catch guard (a standard exception becomes
/// "std::exception", anything else the serious-error code, each after
/// "Caught non-xraise exception!\n" to the raise log). Then, with the error
/// caught as the thread's current exception: answers false when one was
/// caught, and unless "TS_CONTAINER_TEST_FAILED" is on its stack writes
/// "\n <testName> test failed due to <code> exception\n\n" through dprintf.
/// Raises nothing.
template <class Body>
bool RunContainerTest(const char* testName, Body&& body) {
    XError caught;
    RunGuarded(body, caught);
    StSetCurrentException current(&caught);
    if (!caught.GetCode()) return true;
    if (!caught.FindCode("TS_CONTAINER_TEST_FAILED"))
        dprintf("\n %s test failed due to %s exception\n\n", testName, caught.GetCode());
    return false;
}

/// Runs append(k) for k from 1 to cycles under the catch guard; when one
/// raises an error with a code, writes "\n Loop append failed on appending
/// <k> -nth item" through dprintf and passes the error on unchanged.
template <class Append>
void RunAppendCycles(int32_t cycles, Append&& append) {
    int32_t k = 0;
    XError caught;
    auto cycle = [&] {
        for (k = 1; k <= cycles; ++k) append(k);
    };
    if (RunGuarded(cycle, caught)) return;
    StSetCurrentException current(&caught);
    if (!caught.GetCode()) return;
    dprintf("\n Loop append failed on appending %ld -nth item", static_cast<long>(k));
    xraisexerror(caught);
}

/// The element at index after the container's index check: raises
/// "TS_CONTAINER_INVALID_INDEX", then as GetObjectAtIndex.
template <class T>
T& ElementAt(tsArrayBase<T>& array, int32_t index) {
    array.VerifyIndex(index);
    return array.GetObjectAtIndex(index);
}

}  // namespace ovcore::detail
