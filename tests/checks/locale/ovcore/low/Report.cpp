/*
 * Prints a double with std::printf, whose decimal point follows LC_NUMERIC.
 */
#include <cstdio>

namespace low {

void Report(double load) { std::printf("load %6.2f\n", load); }

}  // namespace low
