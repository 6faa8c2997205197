// The class registry's section of the system dump.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers PClassDump as the dump section "PClass Registry" (unflagged)
/// unless it is registered already. Raises "DMP_TABLE_FULL".
void PClassRegisterDumpSection();

OVCORE_API_END
