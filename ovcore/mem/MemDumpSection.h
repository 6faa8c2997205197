// The memory layer's section of the system dump.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers OvMemDumpSection as the flagged dump section "Memory" unless it
/// is registered already (so OvMemInit after OvMemCleanup adds no second
/// one). Raises "DMP_TABLE_FULL".
void OvMemRegisterDumpSection();

OVCORE_API_END
