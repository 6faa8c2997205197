// The node array of the compact 2-3 tree: an AArray of 16-byte records
// reached by node number (index base 1), whose fields a stream read sets
// at once.
#pragma once

#include <climits>
#include <cstdint>

#include "ovcore/lists/AArray.h"
#include "ovcore/object/ObjectOwner.h"

namespace ovcore::detail {

/// The most records a compact tree's node array holds: node numbers stay
/// below 65534.
inline constexpr int32_t kA23Tree16MaxRecords = USHRT_MAX - 2;

class A23NodeArray : public AArray {
public:
    OV_DECLARE_CLASS(A23NodeArray, AArray)

    /// An empty array of 16-byte records with room for slots, growing by 20.
    static A23NodeArray* New(int32_t slots) {
        return ovcore::NewObject(new A23NodeArray,
                                 [&](A23NodeArray& a) { a.IArrayWithSlotAndBlock(16, slots, 20); });
    }
    /// An array over a block read from a stream; the array owns h.
    static A23NodeArray* Adopt(Handle h, int32_t count, int16_t block, int32_t capacity, unsigned char lock,
                               unsigned char temporary) {
        auto* a = new A23NodeArray;
        a->ICollection();
        a->hItems = h;
        a->numItems = count;
        a->blockSize = block;
        a->slots = capacity;
        a->elementSize = 16;
        a->lockChanges = lock;
        a->usingTemporary = temporary;
        a->indexBase = 1;
        return a;
    }
    /// Record n's bytes (n from 1); valid until the block moves.
    unsigned char* Record(uint16_t n) const { return ItemBytes() + (size_t{n} - 1) * 16; }

protected:
    A23NodeArray() = default;
};

}  // namespace ovcore::detail
