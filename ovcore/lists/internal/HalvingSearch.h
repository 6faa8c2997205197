// The halving search the sorted look-ups of the lists share. Internal to the
// lists; not part of the public headers.
#pragma once

#include <cstdint>

namespace ovcore::detail {

// Searches the positions lo .. hi-1; probe(mid) answers below, at or above 0
// as the key lies before, at or after mid. Answers whether it hit; *at is the
// hit, or else where the key would be inserted. The midpoint is taken from lo
// so that a negative lo cannot round it onto hi and stall the search.
template <class Probe>
bool HalvingSearch(int64_t lo, int64_t hi, Probe&& probe, int64_t* at) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int32_t r = probe(mid);
        if (r == 0) {
            *at = mid;
            return true;
        }
        if (r < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    *at = lo;
    return false;
}

}  // namespace ovcore::detail
