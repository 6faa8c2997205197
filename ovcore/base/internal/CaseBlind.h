// Case and character classes as the C library has them in the "C" locale,
// whatever locale the host set: only the ASCII letters have a case, and bytes
// 0x80 and above belong to no class. Lookups, comparisons and the command
// language's syntax use these, so that a key stored before the host switches
// locale (to Turkish, where i and I are not one letter, or to a single-byte
// locale with letters above 0x7F) is still found after. The CTest
// "LocaleFree" (cmake/CheckLocale.cmake) fails on the C library's
// locale-dependent ctype calls anywhere else in the library.
//
// Threads: any thread; pure functions.
#pragma once

#include <string_view>

namespace ovcore::detail {

/// c in lower case when it is an ASCII capital, else c.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// c in upper case when it is an ASCII small letter, else c.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// isdigit in the "C" locale: 0 to 9.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

/// isalpha in the "C" locale: A to Z and a to z.
constexpr bool IsAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// isalnum in the "C" locale.
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

/// isxdigit in the "C" locale: 0 to 9, A to F and a to f.
constexpr bool IsAsciiXDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// isspace in the "C" locale: blank, tab, line feed, vertical tab, form feed,
/// carriage return.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
