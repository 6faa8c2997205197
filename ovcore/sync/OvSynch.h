// The waitable synchronization objects' common base: lock with a time-out,
// unlock, and the platform object a multiple wait waits on.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OvSynch {
public:
    OvSynch() = default;
    virtual ~OvSynch() noexcept(false) = default;
    /// Waits up to timeout ms (0xFFFFFFFF: no limit): 0 acquired, 1 timed
    /// out, -1 failed or abandoned (not held).
    virtual int32_t Lock(uint32_t timeout, const char* file, int32_t line) = 0;
    virtual void Unlock(const char* file, int32_t line) = 0;
    virtual void* GetPlatformObject() const = 0;

protected:
    // Copying an OvSynch copies nothing.
    OvSynch(const OvSynch&) {}
    OvSynch& operator=(const OvSynch&) { return *this; }
};

constexpr uint32_t kOvWaitForever = 0xFFFFFFFF;

OVCORE_API_END
