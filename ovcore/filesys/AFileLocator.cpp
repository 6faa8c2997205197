#include "ovcore/filesys/AFileLocator.h"

#include <atomic>
#include <cstring>

#include "ovcore/runtime/Fatal.h"
#include "ovcore/filesys/CoreWinFileLocator.h"

namespace {
std::atomic<AFileLocatorManufacturer*> gManufacturer{nullptr};
}

AFileLocator* AFileLocator::New() {
    AFileLocatorManufacturer* manufacturer = gManufacturer.load(std::memory_order_acquire);
    if (!manufacturer) {
        OV_FATAL("AFileLocator::New called before manufacturer initialized");
        return nullptr;
    }
    return manufacturer->New();
}

void AFileLocator::SetManufacturer(AFileLocatorManufacturer* manufacturer) {
    gManufacturer.store(manufacturer ? manufacturer : CoreWinFileLocator::BuiltInManufacturer(),
                        std::memory_order_release);
}
