// Raising an operating-system error code as an XError.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Raises an XError whose code is "System error:\n<text of the code>" (the
/// text cut to 511 characters, "" when the system has none), with no
/// parameters. The code text is interned, so it outlives every copy of the
/// error. Writes nothing. Never returns.
[[noreturn]] void SysNTerrorRaise(uint32_t errorCode);

OVCORE_API_END
