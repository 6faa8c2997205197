// The calling thread's stack and the symbols of code addresses (glibc's
// backtrace() and dladdr()). Tests may replace the provider.
#pragma once

#include <cstdint>

namespace ovcore::platform {

/// The symbol a code address lies in.
struct CodeSymbol {
    const char* name = nullptr;  ///< as the object file has it (mangled), valid while the object stays loaded
    const void* start = nullptr;  ///< the symbol's first byte
};

/// What the two calls below use.
struct StackProvider {
    /// Stores up to max return addresses of the calling thread, innermost
    /// first (the first lies in the caller of CaptureStack, or in a frame in
    /// front of it that a sanitizer adds); answers the count.
    int32_t (*captureStack)(void** out, int32_t max);
    /// Fills *out for a code address; false when it has no symbol.
    bool (*findSymbol)(const void* address, CodeSymbol* out);
};

/// The calling thread's return addresses through the provider. Raises nothing.
int32_t CaptureStack(void** out, int32_t max);
/// The symbol of address (false, *out cleared, for none or a null address).
[[nodiscard]] bool FindCodeSymbol(const void* address, CodeSymbol* out);

/// Replaces the provider (a null field keeps the system's); answers the previous one.
StackProvider SetStackProviderForTesting(const StackProvider& provider);

}  // namespace ovcore::platform
