// The counted root of the collection classes: the number of items and
// nothing else.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class ACollection : public AObject {
public:
    int32_t GetNumItems() const { return numItems; }
    virtual unsigned char IsEmpty() { return numItems == 0; }
    OV_DECLARE_CLASS(ACollection, AObject)

    // Callers read the item count directly.
    int32_t numItems = 0;

protected:
    ACollection() = default;
    // A collection owns what it holds: copies go through Copy().
    ACollection(const ACollection&) = delete;
    ACollection& operator=(const ACollection&) = delete;
    /// Sets the count to 0, then IObject. Raises nothing.
    void ICollection();
};

OVCORE_API_END
