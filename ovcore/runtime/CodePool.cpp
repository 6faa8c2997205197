#include "ovcore/runtime/CodePool.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "ovcore/ThreadAnnotations.h"

const char* OvInternCode(std::string_view text) {
    // Leaked on purpose: interned codes must stay valid during static teardown.
    static auto* const lock = new ovcore::detail::Mutex;
    static auto* const pool OV_PT_GUARDED_BY(*lock) = new std::unordered_set<std::string>;
    ovcore::detail::MutexHeld guard(*lock);
    return pool->emplace(text).first->c_str();
}
