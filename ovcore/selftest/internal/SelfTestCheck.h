// The checks of the object-system self-test: a fatal assertion of the
// library whose message is the given text (the tested expression as the
// test's output quotes it), reported with this file and line; and, for
// when the fatal routine lets the process go on, the count of the checks
// that failed, from which the test fails once its last step is done.
#pragma once

#include <cstdint>

#include "ovcore/runtime/Fatal.h"

namespace ovcore::detail {

/// Counts one failed check on the calling thread. Raises nothing.
void NoteFailedSelfTestCheck();
/// The checks failed on the calling thread so far. Raises nothing.
int32_t FailedSelfTestChecks();

}  // namespace ovcore::detail

// When the fatal routine lets the process go on, the test goes on with its
// next step (the failure counted); when it answers true, the process aborts.
#define OV_SELFTEST_CHECK(cond, text)                  \
    do {                                               \
        if (!(cond)) {                                 \
            (void)OV_ASSERT_FAILED(text);              \
            ovcore::detail::NoteFailedSelfTestCheck(); \
        }                                              \
    } while (0)
