/*
 * Packs a fixed number of bits eight to a byte; single-bit access is range-checked, so the last
 * byte's spare bits stay 0.
 */
#include "ovcore/utils/BitMask.h"

#include <bit>
#include <cstring>

// The sum is 64-bit because adding 7 near INT32_MAX would overflow; 10 bits give 17 / 8 = 2 bytes.
BitMask::BitMask(int32_t numBits)
    : fNumBits(numBits < 0 ? 0 : numBits), fNumBytes(static_cast<int32_t>((int64_t{fNumBits} + 7) / 8)) {
    // Done in the body because fBits is declared before fNumBytes, so its initialiser would run
    // before the size is set.
    fBits = std::make_unique<unsigned char[]>(static_cast<size_t>(fNumBytes) + 1);  // zero-filled
}

BitMask::BitMask(const BitMask& other) : BitMask(other.fNumBits) {
    std::memcpy(fBits.get(), other.fBits.get(), static_cast<size_t>(fNumBytes));
}

void BitMask::operator=(const BitMask& other) {
    if (&other == this) return;
    // Past other's end GetBit answers 0, so a longer mask has its remaining bits cleared.
    for (int32_t i = 0; i < fNumBits; ++i) SetBit(i, other.GetBit(i));
}

BitMask::~BitMask() = default;

void BitMask::ClearBits() { std::memset(fBits.get(), 0, static_cast<size_t>(fNumBytes)); }

unsigned char BitMask::SetBit(int32_t i, unsigned char on) {
    if (!on) return ClearBit(i);
    if (!InRange(i)) return 0;
    fBits[i / 8] = static_cast<unsigned char>(fBits[i / 8] | (1u << (i % 8)));
    return 1;
}

unsigned char BitMask::ClearBit(int32_t i) {
    if (!InRange(i)) return 0;
    fBits[i / 8] = static_cast<unsigned char>(fBits[i / 8] & ~(1u << (i % 8)));
    return 1;
}

unsigned char BitMask::GetBit(int32_t i, unsigned char* outOfRange) const {
    const bool in = InRange(i);
    if (outOfRange) *outOfRange = in ? 0 : 1;
    return in ? static_cast<unsigned char>((fBits[i / 8] >> (i % 8)) & 1u) : 0;
}

int32_t BitMask::GetNumBitsSet() const {
    int32_t n = 0;
    for (int32_t b = 0; b < fNumBytes; ++b) {
        unsigned bits = fBits[b];
        // Only the first fNumBits count; the last byte's spare bits are never set anyway.
        if (b == fNumBytes - 1 && fNumBits % 8) bits &= (1u << (fNumBits % 8)) - 1;
        // For 10 bits, byte 1 was masked with (1 << 2) - 1 = 3.
        n += std::popcount(bits);
    }
    return n;
}
