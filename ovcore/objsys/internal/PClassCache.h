// A reader's memory of its last class look-up in the persistent-class
// registry. Internal to the object system; not part of the public headers.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "ovcore/objsys/PClassRegistry.h"

namespace ovcore::detail::pclass {

// The factory found for one class id: good for as long as the registry
// lives, since an entry is never removed or replaced. Belongs to one
// reader: nothing here is shared. plainType is the dynamic type of the last
// object made that is no placeholder, so that a run of objects of one class
// is asked whether it is one only once.
struct FactoryCache {
    int32_t classID = 0;
    PClassFactory factory = nullptr;
    const std::type_info* plainType = nullptr;
};

/// NewByClassID(classID, bagSize), with the registry look-up of a class id
/// met last time taken from cache (and the cache updated after a look-up).
/// Raises and substitutes exactly as NewByClassID.
APortable* NewByClassIDCached(FactoryCache& cache, int32_t classID, int32_t bagSize);

}  // namespace ovcore::detail::pclass
