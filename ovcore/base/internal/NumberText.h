// Number text that is read again (scripts, expressions, typed values, stored
// text, files, tables): "." is the decimal mark and nothing is grouped,
// whatever locale the host set. Every such conversion of the library goes
// through here; the CTest "LocaleFree" (cmake/CheckLocale.cmake) fails on a
// locale-dependent conversion anywhere else. Text for people that is never
// read back may follow the host's locale.
//
// Threads: any thread. Each call reads through the "C" locale object for the
// calling thread only and restores the thread's locale before it returns.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace ovcore::detail {

/// strtod as the "C" locale reads text: leading blanks, a sign, decimal or
/// "0x" digits with "." as the mark, an exponent, "inf" and "nan"; *end (when
/// end is not null) receives the first character not read, text when
/// nothing converts. errno as strtod leaves it. Raises nothing.
double CTextToDouble(const char* text, char** end);

/// strtof as the "C" locale reads text, as CTextToDouble. Raises nothing.
float CTextToFloat(const char* text, char** end);

/// vsnprintf as the "C" locale prints: answers what vsnprintf answers.
/// Writes at most size bytes to dest, always terminated when size > 0.
/// Raises nothing.
__attribute__((format(printf, 3, 0))) int CVFormat(char* dest, size_t size, const char* format, va_list args);

/// snprintf as the "C" locale prints, as CVFormat. Raises nothing.
__attribute__((format(printf, 3, 4))) int CFormat(char* dest, size_t size, const char* format, ...);

/// sscanf as the "C" locale reads text: answers what sscanf answers.
/// Writes the converted values to the arguments. Raises nothing.
__attribute__((format(scanf, 2, 3))) int CScan(const char* text, const char* format, ...);

}  // namespace ovcore::detail
