// What the library's own allocators tell the sanitizers. Under
// AddressSanitizer a free block of the small-block heap and a free
// master-pointer slot are poisoned, so a use after release is reported
// ("use-after-poison") instead of reading the allocator's links; the
// allocator itself reads and writes those links through the unchecked
// accessors below. In other builds everything here is a plain access or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/platform/internal/SanitizerBuild.h"  // OVCORE_ASAN, OVCORE_TSAN

#if OVCORE_ASAN
#include <sanitizer/asan_interface.h>
#define OVCORE_NO_SANITIZE_ADDRESS inline __attribute__((no_sanitize_address, noinline))
#else
#define OVCORE_NO_SANITIZE_ADDRESS inline
#endif

namespace ovcore::detail {

/// Marks [p, p + n) as not to be touched (ASan only; bytes that share an
/// 8-byte granule with addressable neighbours may stay addressable).
inline void PoisonRegion([[maybe_unused]] const volatile void* p, [[maybe_unused]] size_t n) {
#if OVCORE_ASAN
    if (n) __asan_poison_memory_region(p, n);
#endif
}
/// Makes [p, p + n) addressable again (ASan only).
inline void UnpoisonRegion([[maybe_unused]] const volatile void* p, [[maybe_unused]] size_t n) {
#if OVCORE_ASAN
    if (n) __asan_unpoison_memory_region(p, n);
#endif
}

// An unaligned 32-bit word that may alias anything.
typedef uint32_t __attribute__((may_alias, aligned(1))) UnalignedWord32;

/// Reads or writes an allocator's own word in memory that may be poisoned.
OVCORE_NO_SANITIZE_ADDRESS uint32_t LoadUnchecked32(const void* p) {
    return *static_cast<const UnalignedWord32*>(p);
}
OVCORE_NO_SANITIZE_ADDRESS void StoreUnchecked32(void* p, uint32_t v) {
    *static_cast<UnalignedWord32*>(p) = v;
}
OVCORE_NO_SANITIZE_ADDRESS char* LoadUncheckedPtr(char* const* p) { return *p; }
OVCORE_NO_SANITIZE_ADDRESS void StoreUncheckedPtr(char** p, char* v) { *p = v; }

}  // namespace ovcore::detail
