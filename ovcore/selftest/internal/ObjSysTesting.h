// The test hook of the object-system self-test: the core read routine of
// TestBlockMemStream's stream, so that a test can hand the self-test a
// faulty stream and see its checks fail. Process-wide; set by tests only.
#pragma once

#include "ovcore/stream/AStream.h"

namespace ovcore::detail {

/// From now on TestBlockMemStream's stream reads through read (null: the
/// stream's own routine). Raises nothing.
void SetBlockStreamReadForTesting(AStream::CoreIORtn read);

}  // namespace ovcore::detail
