// Operating-system thread ids (gettid values, 32-bit).
#pragma once

#include <cstdint>

namespace ovcore::platform {
uint32_t CurrentThreadId();
}
