/*
 * Counts items with a platform semaphore that starts at zero, and follows its value in iCount.
 * Unlock releases one item and raises the count; a satisfied Lock takes one and lowers it. Set and
 * Reset look only at the count to decide whether there is work to do.
 */
#include "core/threads/OvSema.h"

#include "core/error/Fatal.h"
#include "core/error/XError.h"
#include "platform/Waitable.h"

namespace {
platform::WaitHandle H(void* h) { return static_cast<platform::WaitHandle>(h); }
}

OvSema::OvSema(uint32_t maxItems)
    : handle(platform::CreateSemaphoreObject(0, int32_t(maxItems > 0x7FFFFFFF ? 0x7FFFFFFF : maxItems))),
      iMaxItems(maxItems) {}

OvSema::~OvSema() noexcept(false) { platform::CloseHandle(H(handle)); }

void OvSema::IncrementCount() {
    const uint32_t iCountNow = ++iCount;
    OV_ASSERT(iCountNow <= iMaxItems);
}

void OvSema::DecrementCount() { --iCount; }

// Answers 0 when an item was taken, 1 on timeout and -1 on any other result; only the first
// changes the count.
int32_t OvSema::Lock(uint32_t timeout, const char*, int32_t) {
    switch (platform::WaitForSingleObject(H(handle), timeout)) {
        case platform::WAIT_OBJECT_0: DecrementCount(); return 0;
        case platform::WAIT_TIMEOUT: return 1;
        default: return -1;
    }
}

void OvSema::Unlock(const char* file, int32_t line) {
    // A full count skips the release and falls through to the error, which carries the caller's
    // file and line.
    if (iCount.load() < iMaxItems && platform::ReleaseSemaphoreObject(H(handle), 1, nullptr)) {
        IncrementCount();
        return;
    }
    XError err("OvSema::Unlock: could not increment semaphore.", 0);
    err.SetFileAndLine(XError::FileLine(file, line));
    xraisexerror(err);
}

void OvSema::Set(const char* file, int32_t line) {
    if (iCount.load() == 0) Increment(file, line);
}

void OvSema::Reset() {
    while (iCount.load() != 0) {
        if (const int32_t status = Decrement(2000, __FILE__, __LINE__))
            +XError("OvSema::Reset: error", "long status", status, 0);
    }
}
