/*
 * Gives each thread a record of its own, built on its first Find, and lets the first one built
 * claim the main role.
 */
#include "core/threads/ThreadContext.h"

#include <atomic>

#include "platform/ThreadId.h"

namespace {
// 0 until the first thread asks; that thread becomes the main thread.
std::atomic<uint32_t> gMainThreadID{0};
}  // namespace

ThreadContext::ThreadContext() : threadID(platform::CurrentThreadId()), flags(0), current(&ownError) {
    uint32_t expected = 0;
    // A failed exchange loads the holder's id into expected, so a second record on the main thread
    // would still get the flags; other threads keep 0.
    if (gMainThreadID.compare_exchange_strong(expected, threadID) || expected == threadID)
        flags = kMainThread | kMac2WinSafe | kCooperative;
}

ThreadContext* ThreadContext::Find() {
    thread_local ThreadContext context;
    return &context;
}

uint32_t GetCurrentOSThreadID() { return platform::CurrentThreadId(); }
const XError* GetCurrentThreadXError() { return ThreadContext::Find()->GetCurrentXError(); }
void SetCurrentThreadXError(const XError* e) { ThreadContext::Find()->SetCurrentXError(e); }
void ResetCurrentThreadXError() { ThreadContext::Find()->ResetCurrentXError(); }
