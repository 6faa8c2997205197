// The count of the object-system self-test's failed checks.
#include "ovcore/selftest/internal/SelfTestCheck.h"

namespace ovcore::detail {
namespace {

// Per thread: a test runs on the thread that called it.
thread_local int32_t tFailedChecks = 0;

}  // namespace

void NoteFailedSelfTestCheck() { ++tFailedChecks; }

int32_t FailedSelfTestChecks() { return tFailedChecks; }

}  // namespace ovcore::detail
