// A stable sort that stays inside its array whatever the comparison answers:
// a host's comparison may be no ordering at all (answers that contradict
// each other, or keys that change while it runs), and the standard library's
// sorts then read and write outside the range they were given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>

#include "ovcore/lists/internal/Scratch.h"

namespace ovcore::detail {

// Bottom-up merges through a scratch array of the same size, every index
// bounded by the run it merges (the libraries' insertion steps trust the
// answers and may run off the front). The scratch comes from the memory
// layer: running out raises "MEM_OUT_OF_MEMORY" before anything moves.
template <class T, class Less>
void BoundedMergeSort(std::span<T> items, Less less) {
    const size_t n = items.size();
    if (n < 2) return;
    const auto scratch = NewScratch<T>(n);
    T* const out = scratch.get();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo + width < n; lo += 2 * width) {
            const size_t mid = lo + width;
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) out[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
            while (i < mid) out[k++] = items[i++];
            while (j < hi) out[k++] = items[j++];
            std::copy(out + lo, out + hi, items.begin() + static_cast<std::ptrdiff_t>(lo));
        }
    }
}

}  // namespace ovcore::detail
