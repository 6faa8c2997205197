// An owned copy of a C string, or null for null.
#pragma once

#include <cstring>
#include <memory>

namespace ovcore::detail {

inline std::unique_ptr<char[]> CopyOf(const char* s) {
    if (!s) return nullptr;
    const size_t n = std::strlen(s) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), s, n);
    return copy;
}

}  // namespace ovcore::detail
