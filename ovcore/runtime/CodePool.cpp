#include "ovcore/runtime/CodePool.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "ovcore/ThreadAnnotations.h"

const char* OvInternCode(std::string_view text) {
    // Leaked on purpose: interned codes must stay valid during static teardown.
    static auto* const pool = new std::unordered_set<std::string>;
    static auto* const lock = new ovcore::detail::Mutex;
    ovcore::detail::MutexHeld guard(*lock);
    return pool->emplace(text).first->c_str();
}
