// Operating-system thread ids (gettid values, 32-bit).
#pragma once

#include <cstdint>

namespace platform {
uint32_t CurrentThreadId();
}
