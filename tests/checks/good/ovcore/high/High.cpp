// Fixture: high uses low (and nothing of platform directly).
#include <vector>

#include "ovcore/low/Low.h"
