// Fixture: low uses platform and a standard header.
#pragma once
#include <cstdint>

#include "ovcore/platform/Os.h"
