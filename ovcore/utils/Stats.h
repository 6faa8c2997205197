// Running statistics of a series of 32-bit values (total, count, minimum,
// maximum) printed with their average through a printf-like routine, and the
// platform double conversion.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

struct stat_t {
    int32_t total;  // wraps around in 32 bits
    int32_t count;
    int32_t min;  // 2147483647 after stat_clear
    int32_t max;  // 0 after stat_clear, so negative series leave it 0
};

using StatPrintRtn = int (*)(const char* format, ...);

/// total 0, count 0, min 2147483647, max 0. Writes 16 bytes.
void stat_clear(stat_t* s);
/// total += v (wrapping), count += 1, min and max follow v. Raises nothing.
void stat_accumulate(stat_t* s, int32_t v);
/// print("total=%9.0lf, cnt=%8ld, min=%7.0lf, avg=%7.0lf, max=%7.0lf\n",
/// total*scale, count, min*scale, avg, max*scale); avg = total*scale/count,
/// 0 when count is 0. Raises what print raises.
void stat_print(const stat_t* s, double scale, StatPrintRtn print);
/// The same with total, min and max read as unsigned 32-bit values.
void stat_print_ulong(const stat_t* s, double scale, StatPrintRtn print);

/// The platform's double form of d, which here is d itself.
double ToMAC_double(double d);

OVCORE_API_END
