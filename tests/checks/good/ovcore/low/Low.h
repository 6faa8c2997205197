// Fixture: low uses platform (also a folder of it) and a standard header.
#pragma once
#include <cstdint>

#include "ovcore/platform/Os.h"
#include "ovcore/platform/gdi/Draw.h"
