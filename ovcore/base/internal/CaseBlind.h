// Comparisons of ASCII text without regard to case, as the C library's
// strcasecmp does in the "C" locale: bytes outside A-Z and a-z compare as
// they are.
#pragma once

#include <string_view>

namespace ovcore::detail {

/// c in lower case when it is an ASCII capital, else c.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// a and b are the same text but for the case of ASCII letters. Raises nothing.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

/// text begins with prefix but for the case of ASCII letters. Raises nothing.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace ovcore::detail
