/*
 * Makes, tests and compares ids of two 32-bit words, a wall-clock second and a tick. Only MakeUid
 * touches shared state, the atomic tick word; the other functions work on the ids passed to them.
 */
#include "ovcore/utils/UniqueId.h"

#include <atomic>

#include "ovcore/platform/Time.h"

namespace ovcore {

namespace {
// The tick word of the last id made.
std::atomic<int32_t> sLastUidTick{0};
}  // namespace

void MakeUid(uid_t* id) {
    const uint32_t seconds = uint32_t(ovcore::platform::WallClockSeconds());
    const int32_t now = int32_t(ovcore::platform::TickCountMs());
    int32_t last = sLastUidTick.load(std::memory_order_relaxed);
    int32_t tick;
    // A failed exchange loads the value another thread stored into last, so the tick is chosen
    // afresh from it. With last at 500, a now of 500 gives 501 and a now of 900 gives 900.
    do {
        // Wrap in unsigned arithmetic: the signed word may sit at its maximum.
        tick = last < now ? now : int32_t(uint32_t(last) + 1u);
    } while (!sLastUidTick.compare_exchange_weak(last, tick, std::memory_order_relaxed));
    id->seconds = seconds;
    id->ticks = uint32_t(tick);
}

void MakeNilUid(uid_t* id) {
    id->seconds = 0;
    id->ticks = 0;
}

unsigned char IsNilUid(const uid_t* id) { return id->seconds == 0 && id->ticks == 0; }

unsigned char EqualUid(const uid_t* a, const uid_t* b) {
    return a->seconds == b->seconds && a->ticks == b->ticks;
}

int32_t CompareUid(const uid_t* a, const uid_t* b) {
    if (a->seconds != b->seconds) return int32_t(a->seconds - b->seconds);
    return int32_t(a->ticks - b->ticks);
}

void CvtUidToDateTime(const uid_t* id, int32_t* dateTime) { *dateTime = int32_t(id->seconds); }

}  // namespace ovcore
