// A byte buffer whose size is always a multiple of a fixed grow step, kept in
// one pointer of the memory layer. The buffer stream keeps its bytes in one.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

class DynamicBuffer {
public:
    /// Asserts "_growSize > 0"; with allocateNow, starts with one step
    /// (raises "MEM_OUT_OF_MEMORY" when refused). Writes no bytes.
    DynamicBuffer(int32_t growSize, Boolean allocateNow);
    ~DynamicBuffer();
    // The buffer owns its block: a copy would free it a second time.
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    /// The block's size in bytes (0 when there is no block).
    int32_t Size() const { return _size; }
    /// Sets the size to trySize raised to a multiple of the grow step (0
    /// frees the block) and answers it; contents are kept up to the smaller
    /// size. Asserts "trySize >= 0" on the rounded size; raises
    /// "MEM_OUT_OF_MEMORY" with the buffer unchanged when the block cannot
    /// be had. New bytes are not initialised.
    int32_t Size(int32_t trySize);
    /// Copies up to count bytes from source into the buffer at offset, never
    /// past its size; answers how many. Raises nothing; does not grow.
    int32_t GiveData(int32_t offset, const void* source, int32_t count);
    /// Copies up to count bytes from offset, never past the size, into
    /// destination; answers how many. Raises nothing.
    int32_t TakeData(int32_t offset, void* destination, int32_t count) const;
    /// Disposes of the block; the size becomes 0. Raises nothing.
    void Free();

private:
    /// How many of count bytes at offset lie inside the block.
    int32_t Span(int32_t offset, int32_t count) const;

    void* _bufPtr = nullptr;
    int32_t _size = 0;
    int32_t _growSize;
};

OVCORE_API_END
