#include "ovcore/runtime/CodePool.h"

#include <mutex>
#include <string>
#include <unordered_set>

const char* OvInternCode(std::string_view text) {
    // Leaked on purpose: interned codes must stay valid during static teardown.
    static auto* const pool = new std::unordered_set<std::string>;
    static auto* const lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    return pool->emplace(text).first->c_str();
}
