// 16.16 fixed-point helpers: the high 16 bits are the integer part in two's
// complement, the low 16 bits the fraction in units of 1/65536.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Splits value: *intPart gets value with the low 16 bits cleared (rounded
/// toward minus infinity, still 16.16), *fracPart the low 16 bits (0..65535).
/// Raises nothing; writes only the non-null targets.
void OvFixedTrunc16(int32_t value, int32_t* intPart, int32_t* fracPart);

/// Fixed-point remainder of a by b into *result: a itself when |a| < |b| (the
/// 32-bit magnitudes compared signed), else the fraction of the toolbox
/// quotient a / b times b, which has the sign of b and lies below |b|.
/// Raises nothing; writes only *result, nothing when result is null.
void OvFixedMod16(int32_t a, int32_t b, int32_t* result);

OVCORE_API_END
