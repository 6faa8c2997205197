#include "ovcore/filesys/ErrorReportDirectory.h"

#include <atomic>
#include <cstddef>

#include "ovcore/runtime/Fatal.h"

namespace {
// Set once at bring-up, read from any thread that writes a report.
std::atomic<ADirLocator*> sErrorDir{nullptr};
}  // namespace

void SetErrorReportDirectory(ADirLocator* directory) { sErrorDir.store(directory); }

ADirLocator* GetErrorReportDirectory() {
    OV_ASSERT(sErrorDir != NULL);
    return sErrorDir.load();
}
