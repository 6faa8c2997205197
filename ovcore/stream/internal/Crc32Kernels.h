// The CRC-32 kernels behind crcUpdate: a portable one (eight bytes a step
// through eight tables) and, where the processor multiplies without carry,
// one that folds 64 bytes a step. Both work on the running register (no
// complement on either side) and give the same result for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovcore::detail {

/// Portable: any processor, any length.
uint32_t Crc32Portable(uint32_t reg, const unsigned char* bytes, size_t count);
/// True when Crc32Folded may be called on this processor.
bool Crc32HasFolding();
/// Carry-less-multiply folding; only when Crc32HasFolding() answers true.
uint32_t Crc32Folded(uint32_t reg, const unsigned char* bytes, size_t count);

}  // namespace ovcore::detail
