// The per-thread record: thread id, current exception, flag bits.
// In a process where no main thread was named, the first thread that asks
// for its context becomes the main thread.
#pragma once

#include <cstdint>

#include "core/error/XError.h"

class ThreadContext {
public:
    enum : uint32_t {
        kMainThread = 0x01,
        kMac2WinSafe = 0x02,
        kCooperative = 0x04,
        kMPSafe = 0x08,
        kNoFloatingPoint = 0x10,
        kAutoCreated = 0x20,
    };

    /// The calling thread's context (never null here: every thread has one).
    static ThreadContext* Find();

    uint32_t GetThreadID() const { return threadID; }
    uint32_t GetFlags() const { return flags; }
    bool IsMainThread() const { return (flags & kMainThread) != 0; }

    const XError* GetCurrentXError() const { return current; }
    void SetCurrentXError(const XError* e) { current = e; }
    void ResetCurrentXError() { current = &ownError; }

private:
    ThreadContext();
    uint32_t threadID;
    uint32_t flags;
    XError ownError;
    const XError* current;
};

/// The calling thread's operating-system id.
uint32_t GetCurrentOSThreadID();
/// The calling thread's current exception (its own empty error when none).
const XError* GetCurrentThreadXError();
void SetCurrentThreadXError(const XError* e);
void ResetCurrentThreadXError();
