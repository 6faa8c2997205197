#include "ovcore/lists/ACollection.h"

#include <cstring>

bool ACollection::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "ACollection") == 0) || AObject::IsInstanceOf(name);
}

void ACollection::ICollection() {
    numItems = 0;
    IObject();
}
