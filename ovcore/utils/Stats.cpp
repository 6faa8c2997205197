/*
 * Accumulates 32-bit values into a caller-owned stat_t, which must be cleared before the first
 * value, and prints the scaled results through the caller's routine.
 */
#include "ovcore/utils/Stats.h"

#include "ovcore/base/HostCall.h"

namespace {

constexpr const char* kStatFormat = "total=%9.0lf, cnt=%8ld, min=%7.0lf, avg=%7.0lf, max=%7.0lf\n";

void Print(double total, int32_t count, double min, double max, double scale, StatPrintRtn print) {
    // Unrounded until printed: total 10, count 4 and scale 0.5 give 1.25, shown as 1.
    const double avg = count != 0 ? total * scale / count : 0.0;
    // %8ld takes a long: widen the 32-bit count.
    ovcore::CallHost(print, kStatFormat, total * scale, static_cast<long>(count), min * scale, avg,
                     max * scale);
}

}  // namespace

void stat_clear(stat_t* s) {
    s->total = 0;
    s->count = 0;
    // No int32_t exceeds this, so the first value accumulated sets the minimum.
    s->min = 2147483647;
    s->max = 0;
}

void stat_accumulate(stat_t* s, int32_t v) {
    // Unsigned addition wraps, where signed overflow would be undefined behaviour.
    s->total = static_cast<int32_t>(static_cast<uint32_t>(s->total) + static_cast<uint32_t>(v));
    s->count = static_cast<int32_t>(static_cast<uint32_t>(s->count) + 1u);
    if (v < s->min) s->min = v;
    if (v > s->max) s->max = v;
}

void stat_print(const stat_t* s, double scale, StatPrintRtn print) {
    Print(s->total, s->count, s->min, s->max, scale, print);
}

void stat_print_ulong(const stat_t* s, double scale, StatPrintRtn print) {
    // Cast before widening to double, so a stored total of -1 prints as 4294967295 at scale 1.
    Print(static_cast<uint32_t>(s->total), s->count, static_cast<uint32_t>(s->min),
          static_cast<uint32_t>(s->max), scale, print);
}

double ToMAC_double(double d) { return d; }
