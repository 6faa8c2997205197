// The file layer's changes raise the library's memory error, never the
// std::bad_alloc of a path or listing the platform made on the way.
#pragma once

#include <new>
#include <utility>

#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

/// Runs `work` and answers what it answers; operator new failing under it
/// raises "MEM_OUT_OF_MEMORY" instead. Raises what work raises.
template <class Work>
decltype(auto) RaisingOutOfMemory(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        +XError("MEM_OUT_OF_MEMORY", 0);
        throw;  // not reached: the line above raises
    }
}

}  // namespace ovcore::detail
