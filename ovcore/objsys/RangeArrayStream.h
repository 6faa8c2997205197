// The stream form of a range array (ovcore/lists/RangeArray.h), as values
// of the tagged stream encoding, little-endian unless the stream swaps:
//
//   "numRanges"  int16  the number of runs n; 0 for a missing array
//   "initial"    int32  only when n > 0: the value of the first run (its
//                       start, INT32_MIN, is not written)
//   then n - 1 times:
//   "value"      int32  the run's value
//   "from"       int32  the run's start
//
// The count is 16 bits, so at most 32767 runs are written. It lives here,
// above the streams, because the range array itself sits below them.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class AIODesc;
class AStream;
class RangeArray;

/// Writes the array (null: a count of 0 only) as laid out above; desc is not
/// consulted. Raises "RANGE_ARRAY_TOO_MANY_RUNS" ("long numRanges") for more
/// than 32767 runs before writing anything, and what the stream raises.
void WriteRangeArray(RangeArray* array, AStream* stream, AIODesc* desc);

/// Reads an array written as above (room for exactly its n runs); a count of
/// 0 or less answers null. A run with the value of the run before it is
/// merged into that run, so neighbouring runs never carry the same value.
/// desc is not consulted. Raises
/// "RANGE_ARRAY_BAD_ORDER" ("long from") for a start not above the one
/// before, and what the stream raises ("STRM_EOF"); nothing is left then.
RangeArray* ReadRangeArray(AStream* stream, AIODesc* desc);

OVCORE_API_END
