// The checks of the object-system self-test: a fatal assertion of the
// library whose message is the given text (the tested expression as the
// test's output quotes it), reported with this file and line.
#pragma once

#include "ovcore/runtime/Fatal.h"

// When the fatal routine lets the process go on, the test goes on with its
// next step; when it answers true, the process aborts.
#define OV_SELFTEST_CHECK(cond, text)              \
    do {                                           \
        if (!(cond)) (void)OV_ASSERT_FAILED(text); \
    } while (0)
