/*
 * Starts a collection empty, zeroing the count before IObject runs.
 */
#include "ovcore/lists/ACollection.h"

#include <cstring>

void ACollection::ICollection() {
    numItems = 0;
    IObject();
}
