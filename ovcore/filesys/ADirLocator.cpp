#include "ovcore/filesys/ADirLocator.h"

#include <atomic>
#include <cstring>

#include "ovcore/runtime/Fatal.h"
#include "ovcore/filesys/CoreWinDirLocator.h"

namespace {
std::atomic<ADirLocatorManufacturer*> gManufacturer{nullptr};
}

ADirLocator* ADirLocator::New() {
    ADirLocatorManufacturer* manufacturer = gManufacturer.load(std::memory_order_acquire);
    if (!manufacturer) {
        OV_FATAL("ADirLocator::New called before manufacturer initialized");
        return nullptr;
    }
    return manufacturer->New();
}

void ADirLocator::SetManufacturer(ADirLocatorManufacturer* manufacturer) {
    gManufacturer.store(manufacturer ? manufacturer : CoreWinDirLocator::BuiltInManufacturer(),
                        std::memory_order_release);
}
