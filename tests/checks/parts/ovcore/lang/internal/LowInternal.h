// Fixture: what the lowest part shares with the parts above it.
#pragma once

#include "ovcore/lang/Low.h"
