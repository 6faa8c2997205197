// tsContainerTest: the entry point through which a test host runs the
// container self-tests, all six or one, and reads one verdict.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Writes "\n\n  tsContainer Tests..." through dprintf. A level outside 0 to
/// 6 (compared unsigned: every negative level too) then answers 1 without
/// running anything. Level 0 runs the six tests in order, level n only the
/// nth: tsBlockAllocNodeTest, tsIndirectDynSparseBlockArrayTest,
/// AObjSmartPtrTestAll, tsArrayTest, tsSortableArrayTest,
/// tsSearchSortableArrayTest. Each test's own output comes first, then
/// "\n\t <name> : " and "PASSED\n" or "FAILED\n". Answers 1 when every test
/// that ran passed, else 0; a failing test does not stop level 0.
/// Catches nothing: an error a test passes on (AObjSmartPtrTestAll does)
/// leaves at once, without that test's label and without the later tests.
unsigned char tsContainerTest(int32_t level);

OVCORE_API_END
