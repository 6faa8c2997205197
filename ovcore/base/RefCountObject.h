// Intrusive reference count with a shareable flag; the body of a shared
// value (the error stack) derives from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class RefCountObject {
public:
    /// Count plus one (atomic: bodies are shared across threads).
    void AddReference() { refCount.fetch_add(1, std::memory_order_relaxed); }
    /// Count minus one; at 0 the object deletes itself through its virtual destructor.
    void RemoveReference() {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    bool IsShared() const { return refCount.load(std::memory_order_acquire) > 1; }
    bool IsShareable() const { return shareable; }
    /// For good: a holder that acquires this body takes a private copy instead.
    void MarkUnshareable() { shareable = false; }
    int32_t GetRefCount() const { return refCount.load(std::memory_order_acquire); }

protected:
    RefCountObject() = default;
    // A copy never inherits a count: it starts at 0 and shareable.
    RefCountObject(const RefCountObject&) : refCount(0), shareable(true) {}
    // Assignment leaves the target's count and flag as they were.
    RefCountObject& operator=(const RefCountObject&) { return *this; }
    virtual ~RefCountObject() = default;

private:
    std::atomic<int32_t> refCount{0};
    bool shareable = true;
};

OVCORE_API_END
