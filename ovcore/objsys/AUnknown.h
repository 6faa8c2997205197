// AUnknown: the placeholder for an object whose class nobody registered. The
// class registry makes one when a reader meets an unknown class id; it keeps
// the id and the object's stored body unexamined, so that writing the graph
// again stores the object under its own id with exactly the bytes read.
//
// AUnknownArray is an optional tally, for the host, of the ids met this way:
// items {int32 classID, int32 count} in the order first met. The library
// never sets gUnknownArray; a host that wants the tally stores one there.
//
// Error codes:
//   "DOMAIN_BAD_STRM_DATA" ("long bagSize")  a bag size that is negative or
//       larger than what the stream still holds
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/AArray.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"

OVCORE_API_BEGIN

// PCRegister also installs the registry's placeholder routines.
class AUnknown : public AUndoable {
    OV_DECLARE_PERSISTENT(AUnknown, AUndoable, "UNKN", 1, 1)

    /// A new, initialised placeholder with a bag of bagSize unset bytes (none
    /// for 0); counts the id in gUnknownArray when set. Raises
    /// "DOMAIN_BAD_STRM_DATA" for a negative size, "MEM_OUT_OF_MEMORY"; the
    /// half-made object is disposed of.
    static AUnknown* New(int32_t origClassID, int32_t bagSize);
    /// Installs the registry's placeholder routines only. Raises nothing.
    static void InstallPlaceholderRtns();
    /// The registry's placeholder routines for this class. Raises nothing.
    static PClassPlaceholderRtns PlaceholderRtns();

    AUnknown() = default;
    // A copy must own a bag of its own: use Copy().
    AUnknown(const AUnknown&) = delete;
    AUnknown& operator=(const AUnknown&) = delete;

    /// AUndoable's copy with a separate copy of the bag. Raises
    /// "MEM_OUT_OF_MEMORY" (the half-made copy disposed of).
    AObject* Copy() override;

    /// AUndoable::Put; under an undo descriptor (kind 2) Long "BagSize"; then
    /// the bag's bytes untagged and without a length. No class mark of its own.
    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Mirrors Put; reads bagSize bytes into the bag (made when missing).
    /// Raises "DOMAIN_BAD_STRM_DATA" ("long bagSize") for a negative size or
    /// one beyond the end of a random-access stream, memory and stream errors.
    /// An existing bag of another size fails the assertion
    /// "OvGetHandleSize(Bag_o_bits) == BagSize" and is then resized.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// The id the placeholder stands for.
    virtual int32_t GetOrigClassID() const { return origClassID; }

    /// Sets bagSize (the bag follows at the next Get). Raises nothing.
    void SetBagSize(int32_t size) { bagSize = size; }
    int32_t GetBagSize() const { return bagSize; }
    /// The kept bytes (null while there is no bag).
    Handle GetBag() const { return bag; }

protected:
    /// Releases the bag, then as AUndoable.
    ~AUnknown() noexcept(false) override;

    int32_t origClassID = 0;
    int32_t bagSize = 0;
    Handle bag = nullptr;
};

class AUnknownArray : public AArray {
public:
    /// An empty, initialised tally of 8-byte items (make it with new, release
    /// it with Dispose). Raises "MEM_OUT_OF_MEMORY" (nothing left behind).
    AUnknownArray();
    /// A new, empty tally (the constructor). Raises "MEM_OUT_OF_MEMORY".
    static AUnknownArray* New();

    OV_DECLARE_CLASS(AUnknownArray, AArray)

    /// One more placeholder for classID: appends {classID, 1} or counts up.
    /// Raises "MEM_OUT_OF_MEMORY" (nothing changed then).
    virtual void Update(int32_t classID);
    /// Position from 0 of classID's item, or INT32_MIN when none.
    virtual int32_t Offset(int32_t classID);
    /// The count of classID, 0 when none.
    int32_t CountOf(int32_t classID);
};

/// The host's tally of unregistered ids; null unless the host sets it.
extern AUnknownArray* gUnknownArray;

OVCORE_API_END
