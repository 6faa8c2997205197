// Clean: numbers through the one place, classes as the "C" locale has them,
// a scan format without a floating conversion.
#include <cstdio>

namespace low {

double Read(const char* text) { return ovcore::detail::CTextToDouble(text, nullptr); }

int Print(char* buf, double v) { return ovcore::detail::CFormat(buf, 32, "%g", v); }

int Version(const char* text, int* major, int* minor) { return std::sscanf(text, "%d.%d", major, minor); }

bool Upper(char c) { return ovcore::detail::AsciiUpper(c) == c; }

// A member named like a C library function is not it.
int Width(const Box& box) { return box.isspace() + box->tolower(); }

}  // namespace low
