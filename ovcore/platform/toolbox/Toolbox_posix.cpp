/*
 * Counts notices in process-wide atomics and rewrites a four-character code from native integer
 * order into text order. Each notice call adds to its counter, and the getters read the totals
 * back.
 */
#include "ovcore/platform/toolbox/Toolbox.h"

#include <atomic>
#include <cstring>

namespace ovcore::platform::toolbox {
namespace {
std::atomic<uint32_t> gShutdownNotices{0};
std::atomic<uint32_t> gSlotTableFullNotices{0};
std::atomic<int32_t> gSlotTableFullLastValue{0};
}  // namespace

void ShutdownNotice() { gShutdownNotices.fetch_add(1, std::memory_order_relaxed); }

uint32_t ShutdownNoticeCount() { return gShutdownNotices.load(std::memory_order_relaxed); }

void SlotTableFullNotice(int32_t value) {
    // Only the latest value is kept, while the count covers every call; the two atomics are
    // updated separately, not as one step.
    gSlotTableFullLastValue.store(value, std::memory_order_relaxed);
    gSlotTableFullNotices.fetch_add(1, std::memory_order_relaxed);
}

uint32_t SlotTableFullNoticeCount() { return gSlotTableFullNotices.load(std::memory_order_relaxed); }

int32_t SlotTableFullNoticeLastValue() { return gSlotTableFullLastValue.load(std::memory_order_relaxed); }

void ResetNoticeCountersForTesting() {
    gShutdownNotices.store(0, std::memory_order_relaxed);
    gSlotTableFullNotices.store(0, std::memory_order_relaxed);
    gSlotTableFullLastValue.store(0, std::memory_order_relaxed);
}

void FourCharToReadingOrder(void* fourBytes) {
    if (!fourBytes) return;
    // The bytes may sit at any alignment inside a text buffer: go through memcpy.
    uint32_t code = 0;
    std::memcpy(&code, fourBytes, sizeof code);
    // Shifting takes the most significant byte first on any host. On a little-endian one, bytes 20
    // 52 54 53 load as 0x53545220 and go back as 53 54 52 20, "STR "; a second call would reverse
    // them again.
    const unsigned char text[4] = {static_cast<unsigned char>(code >> 24),
                                   static_cast<unsigned char>(code >> 16),
                                   static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    std::memcpy(fourBytes, text, sizeof text);
}

}  // namespace ovcore::platform::toolbox
