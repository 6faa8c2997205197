/*
 * Makes file locators through a process-wide manufacturer and builds Create and OpenStream on the
 * subclass's Open. SetManufacturer must come before New, which also initialises the locator it
 * hands out. The remaining methods are defaults that a subclass may replace.
 */
#include "ovcore/filesys/AFileLocator.h"

#include <atomic>

#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {
std::atomic<AFileLocatorManufacturer*> gFileManufacturer{nullptr};
}

AFileLocator* AFileLocator::New() {
    AFileLocatorManufacturer* manufacturer = gFileManufacturer.load(std::memory_order_acquire);
    if (!manufacturer) {
        // A fatal routine that lets the program go on gets no locator rather
        // than a call through the missing manufacturer.
        OV_FATAL("AFileLocator::New called before manufacturer initialized");
        return nullptr;
    }
    AFileLocator* locator = manufacturer->New();
    // Done here, so a manufacturer need only construct the object; a null answer is passed on
    // untouched.
    if (locator) locator->IFileLocator();
    return locator;
}

void AFileLocator::SetManufacturer(AFileLocatorManufacturer* manufacturer) {
    // A null argument leaves this one installed, so calling with null also undoes an earlier
    // custom choice.
    gFileManufacturer.store(CoreWinFileLocator::BuiltInManufacturer(), std::memory_order_release);
    if (manufacturer) gFileManufacturer.store(manufacturer, std::memory_order_release);
}

void ResetFileLocatorManufacturerForTesting() { gFileManufacturer.store(nullptr, std::memory_order_release); }

AFileLocator::~AFileLocator() noexcept(false) { AUndoable::SaveUndoState(); }

void AFileLocator::IFileLocator() { ILocator(); }

Loc_t AFileLocator::GetLocatorType() { return kFileLocatorType; }

// Copies nothing: if the fatal routine returns, the target still has its old name.
const AFileLocator& AFileLocator::operator=(const AFileLocator& /*other*/) {
    OV_FATAL("This is a pure virtual function");
    return *this;
}

void AFileLocator::Create(uint32_t flags) {
    // Opening alone makes or empties the file, so the record is closed unused; a null record
    // leaves nothing to close.
    if (fileRec_t** record = Open(kDiskPermWrite | kDiskPermCreate, flags)) OVCloseFile(record);
}

AStream* AFileLocator::OpenStream(uint16_t permission, uint32_t flags) {
    fileRec_t** record = Open(permission, flags);
    if (!record) return nullptr;
    AStream* stream = nullptr;
    // The record has no owner until the stream exists, so a failure in New closes it here.
    // Afterwards the stream closes it on disposal, because of the 1; the null means that no
    // caller's buffer is lent.
    OvCatchGuard([&] { stream = AFileStream::New(record, 1, nullptr); }, [&] { OVCloseFile(record); });
    return stream;
}

void AFileLocator::SetCreatorType(uint32_t /*creator*/) {}

uint32_t AFileLocator::GetCreatorType() { return static_cast<uint32_t>(GetDefaultFileCreator()); }

void AFileLocator::SetFileType(uint32_t /*type*/) {}

uint32_t AFileLocator::GetFileType() { return 0x4F547266; }  // 'OTrf'

void AFileLocator::Set(const char* /*directory*/, const char* /*name*/) {
    OV_FATAL("Illegal use of Factory Object AFileLocator");
}
