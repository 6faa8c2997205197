// BitMask: a fixed-size set of bits whose accessors refuse indexes outside
// it. Bit i is the bit of value 1 << (i mod 8) in byte i / 8.
#pragma once

#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class BitMask {
public:
    /// numBits bits, all clear (a negative count makes an empty mask).
    /// Raises nothing of its own; std::bad_alloc when memory runs out.
    explicit BitMask(int32_t numBits = 32);
    /// A mask of other's size with other's bits.
    BitMask(const BitMask& other);
    /// Keeps this mask's size; each bit takes other's bit of the same index,
    /// 0 where other has none. Writes only this mask's bytes.
    void operator=(const BitMask& other);
    ~BitMask();

    /// Every bit 0.
    void ClearBits();
    /// False (nothing changed) for i outside [0, GetNumBitsInMask()); else
    /// sets (on) or clears bit i and answers true.
    unsigned char SetBit(int32_t i, unsigned char on);
    /// False out of range; else clears bit i, true.
    unsigned char ClearBit(int32_t i);
    /// The bit, with *outOfRange 0; out of range false, with *outOfRange 1
    /// (outOfRange may be null).
    unsigned char GetBit(int32_t i, unsigned char* outOfRange = nullptr) const;
    /// The number of set bits.
    int32_t GetNumBitsSet() const;
    int32_t GetNumBitsInMask() const { return fNumBits; }
    int32_t GetNumBytes() const { return fNumBytes; }
    /// The byte array (GetNumBytes() bytes).
    const unsigned char* GetBytes() const { return fBits.get(); }

private:
    bool InRange(int32_t i) const { return i >= 0 && i < fNumBits; }

    std::unique_ptr<unsigned char[]> fBits;
    int32_t fNumBits = 0;
    int32_t fNumBytes = 0;
};

OVCORE_API_END
