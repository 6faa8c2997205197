// Fixture: a higher part's header uses the lowest.
#pragma once

#include "ovcore/lang/Low.h"
