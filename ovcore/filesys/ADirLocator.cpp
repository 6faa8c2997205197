/*
 * Keeps the process-wide manufacturer through which ADirLocator::New makes directory locators, and
 * supplies the base class's default behaviour. SetManufacturer has to run before New; the pointer
 * is atomic, so the two may run on different threads.
 */
#include "ovcore/filesys/ADirLocator.h"

#include <atomic>

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/runtime/Fatal.h"

namespace {
std::atomic<ADirLocatorManufacturer*> gDirManufacturer{nullptr};
}

ADirLocator* ADirLocator::New() {
    // Pairs with the release stores below: a thread that sees the pointer also sees the
    // manufacturer's construction.
    ADirLocatorManufacturer* manufacturer = gDirManufacturer.load(std::memory_order_acquire);
    if (!manufacturer) {
        // A fatal routine that lets the program go on gets no locator rather
        // than a call through the missing manufacturer.
        OV_FATAL("ADirLocator::New called before manufacturer initialized");
        return nullptr;
    }
    return manufacturer->New();
}

void ADirLocator::SetManufacturer(ADirLocatorManufacturer* manufacturer) {
    // Stored first so that null selects the built-in one; a New running between the two stores may
    // still get a built-in locator.
    gDirManufacturer.store(CoreWinDirLocator::BuiltInManufacturer(), std::memory_order_release);
    if (manufacturer) gDirManufacturer.store(manufacturer, std::memory_order_release);
}

void ResetDirLocatorManufacturerForTesting() { gDirManufacturer.store(nullptr, std::memory_order_release); }

// An error raised by SaveUndoState can leave this destructor instead of terminating the process.
ADirLocator::~ADirLocator() noexcept(false) { AUndoable::SaveUndoState(); }

void ADirLocator::IDirLocator() { ILocator(); }

Loc_t ADirLocator::GetLocatorType() { return kDirLocatorType; }

unsigned char ADirLocator::IsEqual(ALocator* other, unsigned char /*checkIndex*/) { return IsEqual(other); }

char* ADirLocator::MakeFileNameValid(char* name) { return name; }

void ADirLocator::Set(int16_t /*volume*/, int32_t /*directoryID*/, const char* /*name*/) {
    SubclassResponsibility();
}

void ADirLocator::Set(const char* /*directory*/, const char* /*name*/) { SubclassResponsibility(); }

void ADirLocator::SetUnique() {}
