// The checks that the self-tests of GuardedBuffer and GuardedShadowBuffer
// share: invalid sizes refused, bands intact after construction, effective
// sizes, bytes read back, and overruns of either band found.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "ovcore/membuf/GuardedBuffer.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

/// Prints message and raises "UNIT_TEST_FAILURE" unless ok.
inline void Expect(bool ok, const char* message) {
    if (ok) return;
    dprintf("%s", message);
    +XError("UNIT_TEST_FAILURE", 0);
}

/// True when work raised an XError.
inline bool Raises(const std::function<void()>& work) {
    try {
        work();
    } catch (const XError& e) {
        if (ovcore::detail::IsThreadKill(e)) throw;
        return true;
    }
    return false;
}

/// A size below 1 becomes 256, with the two lines that say so.
inline int32_t SelfTestSize(int32_t size) {
    if (size >= 1) return size;
    dprintf("\nBad value passed as allocation size");
    dprintf("\nUsing 256 instead");
    return 256;
}

/// Every byte of the buffer set one by one, then all at once, must read back.
inline void CheckBytes(unsigned char* bytes, int32_t size) {
    if (size <= 0) return;  // nothing to check (and no negative size reaches memset)
    for (int32_t i = 0; i < size; ++i) bytes[i] = 0x13;
    for (int32_t i = 0; i < size; ++i) {
        if (bytes[i] == 0x13) continue;
        dprintf("\nFailed at byte %d of the buffer. Value was %d", i, bytes[i]);
        Expect(false, "\nFailure reading correct byte value after being set via looping on each byte");
    }
    std::memset(bytes, 0x13, static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i)
        Expect(bytes[i] == 0x13, "\nFailure reading correct byte value after being set via MEMSET");
}

/// The shared checks on buffers made by make(bufferLen, guardbandSize);
/// answers the buffer of `size` bytes with its bands written again.
template <class B>
std::unique_ptr<B> CheckGuardedApi(int32_t size,
                                   const std::function<std::unique_ptr<B>(int32_t, int32_t)>& make) {
    Expect(Raises([&] { make(-1, 16); }) && Raises([&] { make(0, 16); }),
           "\nFailed to detect invalid allocation size");
    Expect(Raises([&] { make(size, 0); }) && Raises([&] { make(size, -1); }),
           "\nFailed to detect invalid guardband size");
    std::unique_ptr<B> buffer = make(size, 16);
    Expect(buffer->AreGuardbandsIntact(), "\nGuardbands are not intact after construction");
    Expect(buffer->IsLowerGuardbandIntact(),
           "\nLower Guardband not intact after construction\nNOT detected by AreGuardbandsIntact()");
    Expect(buffer->IsUpperGuardbandIntact(),
           "\nUpper Guardband not intact after construction\nNOT detected by AreGuardbandsIntact()");

    const int32_t half = size / 2 > 0 ? size / 2 : 1;
    Expect(
        !Raises([&] { buffer->SetEffectiveBufferSize(half); }) && buffer->GetGuardbandedBufferSize() == half,
        "\nUnable to properly set effective buffer size");
    Expect(Raises([&] { buffer->SetEffectiveBufferSize(0); }),
           "\nFailed to detect bad effective buffer size of 0 bytes");
    if (!Raises([&] { buffer->SetEffectiveBufferSize(size + 1); })) {
        dprintf("\nFailed to detect bad effective buffer size of %d bytes", size + 1);
        Expect(false, "");
    }
    buffer->SetEffectiveBufferSize(size);

    auto* bytes = static_cast<unsigned char*>(buffer->GetGuardbandedBuffer());
    CheckBytes(bytes, size);
    const unsigned char below = bytes[-1];
    bytes[-1] = 0xBC;
    Expect(!buffer->AreGuardbandsIntact(), "\nFailed to detect overwriting of lower guardband");
    bytes[-1] = below;
    const unsigned char above = bytes[size];
    std::memset(bytes, 0xBC, static_cast<size_t>(size) + 1);
    Expect(!buffer->AreGuardbandsIntact(), "\nFailed to detect overwriting of upper guardband");
    bytes[size] = above;  // the bands are whole again
    return buffer;
}

}  // namespace ovcore::detail
