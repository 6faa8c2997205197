// Fixture: high uses low (and nothing of platform directly). Its comments
// name localtime_r, gmtime_r, mktime, getenv, std::time(nullptr), sleep_for,
// steady_clock::now, system_clock::now and fopen: only code counts.
#include <vector>

#include "ovcore/low/Low.h"

/* Nor does a block comment: std::fopen("a", "r"). */
inline int HighValue() { return 0; }
