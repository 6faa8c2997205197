// A sort's scratch array from the memory layer: running out of memory raises
// "MEM_OUT_OF_MEMORY" (as every other allocation of the containers does)
// before anything is sorted, never a standard-library exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

struct FreeScratch {
    void operator()(void* p) const { OvDisposePtr(p); }
};

/// Room for count items of a trivial type, not initialised. Raises
/// "MEM_OUT_OF_MEMORY" (also for a size past INT32_MAX bytes).
template <class T>
std::unique_ptr<T[], FreeScratch> NewScratch(size_t count) {
    static_assert(std::is_trivial_v<T>);
    const uint64_t bytes = uint64_t{count} * sizeof(T);
    if (bytes > uint64_t{INT32_MAX}) +XError("MEM_OUT_OF_MEMORY", 0);
    return std::unique_ptr<T[], FreeScratch>(static_cast<T*>(OvNewPtr(static_cast<int32_t>(bytes))));
}

}  // namespace ovcore::detail
