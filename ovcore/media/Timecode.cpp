/*
 * Converts between frame counts and day-to-frame labels, and does arithmetic on the counts.
 * Descriptors are resolved by EffectiveTCDesc, RatesOf turns the result into frames per unit,
 * TCConstruct builds a count from a label and SplitTC takes it apart again. Changing rate or drop
 * mode splits under the old format and rebuilds under the new one, so the split has to come first.
 * The default format and the loop mode are shared atomics, and TCSetLoop must run before TCDiff.
 */
#include "ovcore/media/Timecode.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "ovcore/media/internal/MediaTesting.h"
#include "ovcore/media/internal/MediaTime.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"

namespace ovcore::detail {
namespace {

// The default format packed into one word (flags low, rate above), so that a
// reader never sees half of a change.
constexpr uint64_t Pack(uint32_t flags, uint16_t fps) { return uint64_t{flags} | (uint64_t{fps} << 32); }
constexpr uint64_t kLoadDefaultDesc = Pack(0, 30);
std::atomic<uint64_t> gDefaultDesc{kLoadDefaultDesc};

std::atomic<unsigned char> gLoop{0};
std::atomic<bool> gLoopSet{false};

}  // namespace

timecodeDesc_t DefaultTCDesc() {
    const uint64_t w = gDefaultDesc.load(std::memory_order_acquire);
    return timecodeDesc_t{static_cast<uint32_t>(w), static_cast<uint16_t>(w >> 32), 0, 0, 0};
}

timecodeDesc_t EffectiveTCDesc(const timecodeDesc_t* desc) {
    // A rate of 0 discards the whole descriptor, flags and reserved fields included. The default's
    // own rate cannot be 0, because TCSetDefaultFormat ignores a zero fps.
    return desc && desc->framesPerSec != 0 ? *desc : DefaultTCDesc();
}

TCRates RatesOf(const timecodeDesc_t& desc) {
    // Drop counting skips two frame numbers each minute except every tenth: 1800 - 2 = 1798 a
    // minute, 18000 - 9 * 2 = 17982 per ten minutes, then six and 144 times that for the hour and
    // the day.
    if (desc.flags & kTCDropFrame) return TCRates{30, 1798, 17982, 107892, 2589408};
    const int64_t r = desc.framesPerSec;
    return TCRates{r, 60 * r, 600 * r, 3600 * r, 86400 * r};
}

// Keeps the low 32 bits, so 2147483648 becomes -2147483648 without a signed overflow.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v)); }

// Subtracting unsigned keeps INT32_MIN defined: it comes back as itself.
int32_t Negate32(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

TCParts SplitTC(timecode_t tc) {
    const timecodeDesc_t desc = EffectiveTCDesc(&tc.desc);
    return SplitCount(tc.frames, (desc.flags & kTCDropFrame) != 0, desc.framesPerSec);
}

}  // namespace ovcore::detail

using namespace ovcore::detail;

timecodeDesc_t TCCreateDesc(unsigned char drop, uint16_t fps) {
    return timecodeDesc_t{(drop != 0 && fps == 30) ? kTCDropFrame : 0u, fps, 0, 0, 0};
}

void TCSetDefaultFormat(uint16_t fps, unsigned char drop) {
    uint64_t w = gDefaultDesc.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t flags = (static_cast<uint32_t>(w) & ~kTCDropFrame) | drop;
        const uint16_t rate = fps != 0 ? fps : static_cast<uint16_t>(w >> 32);
        // A failed exchange reloads w, so the next pass starts from the other thread's change and
        // an fps of 0 keeps that thread's rate.
        if (gDefaultDesc.compare_exchange_weak(w, Pack(flags, rate), std::memory_order_acq_rel)) return;
    }
}

timecodeDesc_t TCGetDefaultDesc() { return DefaultTCDesc(); }

timecode_t TCGetDefault(int32_t frames) { return timecode_t{DefaultTCDesc(), frames}; }

timecode_t TCCreateDur(int32_t frames, const timecodeDesc_t* desc) {
    return timecode_t{EffectiveTCDesc(desc), frames};
}

timecode_t TCCreateTOD(const timecodeDesc_t* desc) {
    std::tm now{};
    if (!ovcore::platform::LocalBreakdownNow(&now)) now = std::tm{};
    return TCConstruct(0, static_cast<int16_t>(now.tm_hour), static_cast<int16_t>(now.tm_min),
                       static_cast<int16_t>(now.tm_sec), 0, desc);
}

timecode_t TCConstruct(int16_t days, int16_t hours, int16_t minutes, int16_t seconds, int16_t frames,
                       const timecodeDesc_t* desc) {
    timecode_t tc{EffectiveTCDesc(desc), 0};
    // The drop constants in RatesOf hold for 30 frames per second only, so the flag has to go
    // before the rates are looked up.
    if (tc.desc.framesPerSec != 30) tc.desc.flags &= ~kTCDropFrame;
    const TCRates r = RatesOf(tc.desc);
    // Tens of minutes are counted apart because the tenth minute drops nothing: in drop counting
    // 00:01:00:02 is 1798 + 2 = 1800, while 00:10:00:00 is 17982, not 17980.
    const int64_t count = days * r.day + hours * r.hour + (minutes / 10) * r.tenMinutes +
                          (minutes % 10) * r.minute + seconds * r.second + frames;
    tc.frames = Wrap32(count);
    return tc;
}

void TCDeconstruct(timecode_t tc, int16_t* days, int16_t* hours, int16_t* minutes, int16_t* seconds,
                   int16_t* frames) {
    const TCParts p = SplitTC(tc);
    if (days) *days = static_cast<int16_t>(p.days);
    // The 64-bit sum cannot overflow. With a day of 2592000 frames, -1 becomes 2591999, 2592001
    // becomes 1, and 5184000 becomes 2592000 rather than 0.
    if (hours) *hours = static_cast<int16_t>(p.hours);
    if (minutes) *minutes = static_cast<int16_t>(p.minutes);
    if (seconds) *seconds = static_cast<int16_t>(p.seconds);
    if (frames) *frames = static_cast<int16_t>(p.frames);
}

unsigned char TCDescEqual(const timecodeDesc_t* a, const timecodeDesc_t* b) {
    const timecodeDesc_t x = EffectiveTCDesc(a);
    const timecodeDesc_t y = EffectiveTCDesc(b);
    return x.flags == y.flags && x.framesPerSec == y.framesPerSec;
}

unsigned char TCEqual(const timecode_t* a, const timecode_t* b) {
    if (!OV_CHECK(a) || !OV_CHECK(b)) return false;
    return TCDescEqual(&a->desc, &b->desc) && a->frames == b->frames;
}

timecode_t TCAdd(timecode_t tc, int32_t n) {
    tc.frames = Wrap32(int64_t{tc.frames} + n);
    return tc;
}

timecode_t TCAddModDay(timecode_t tc, int32_t n) {
    const int64_t day = RatesOf(EffectiveTCDesc(&tc.desc)).day;
    int64_t s = int64_t{tc.frames} + n;
    // As repeated steps of one day: negatives come up into [0, day), sums
    // above a day come down into (0, day]; a sum of exactly one day stays.
    if (s < 0)
        s = ((s % day) + day) % day;
    else if (s > day)
        s = (s - 1) % day + 1;
    tc.frames = Wrap32(s);
    return tc;
}

namespace {

// Rebuilds a label's parts in desc (parts of a real label fit in 16 bits).
timecode_t Rebuild(const TCParts& p, const timecodeDesc_t& desc) {
    // TCConstruct clears the drop flag when desc is not at 30, so a drop label moved to 25 comes
    // out non-drop.
    return TCConstruct(static_cast<int16_t>(p.days), static_cast<int16_t>(p.hours),
                       static_cast<int16_t>(p.minutes), static_cast<int16_t>(p.seconds),
                       static_cast<int16_t>(p.frames), &desc);
}

// a relabelled at b's rate when the rates differ (the label stays).
timecode_t AtRateOf(timecode_t a, const timecode_t& b) {
    // Only the rate is matched. A drop and a non-drop timecode, both at 30, keep their counts and
    // are subtracted as they stand.
    const uint16_t rate = EffectiveTCDesc(&b.desc).framesPerSec;
    TCChangeFramesSec(&a, rate);
    return a;
}

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

int32_t TCDiff(timecode_t a, timecode_t b) {
    if (TCGetLoop()) return TCDiffModDay(a, b);
    a = AtRateOf(a, b);
    return Wrap32(int64_t{b.frames} - a.frames);
}

int32_t TCDiffModDay(timecode_t a, timecode_t b) {
    a = AtRateOf(a, b);
    const int64_t day = RatesOf(EffectiveTCDesc(&b.desc)).day;
    const int64_t d = int64_t{b.frames} - a.frames;
    if (d >= 0) return Wrap32(d);
    const int64_t up = d + day;
    const int64_t down = d - day;
    // Here d is negative, and it stays unless adding a day brings it nearer to zero. With a day of
    // 2592000, -1000 stays, -2000000 becomes 592000, and exactly half a day, -1296000, stays
    // negative.
    if (Abs64(up) >= Abs64(d) && Abs64(d) <= Abs64(down)) return Wrap32(d);
    if (Abs64(up) > Abs64(d)) return Wrap32(down);
    return Wrap32(Abs64(up) <= Abs64(down) ? up : down);
}

int32_t TCDiffModDayForward(timecode_t a, timecode_t b) {
    a = AtRateOf(a, b);
    const int64_t day = RatesOf(EffectiveTCDesc(&b.desc)).day;
    if (b.frames >= a.frames) return Wrap32(int64_t{b.frames} - a.frames);
    // One day is added once: from 2591999 to 0 in a day of 2592000 the answer is 1.
    return Wrap32(day - a.frames + b.frames);
}

void TCChangeDrop(timecode_t* tc, unsigned char drop) {
    if (!OV_CHECK(tc)) return;
    if (((tc->desc.flags & kTCDropFrame) != 0) == (drop != 0)) return;
    // Splitting and rebuilding would treat the null marker as a real count and could turn it into
    // another number, so it is left alone.
    if (tc->frames == kTCNullFrames) {
        tc->desc.flags = (tc->desc.flags & ~kTCDropFrame) | drop;
        return;
    }
    // The label is read under the old flag: 00:01:00:02 at 30 goes from count 1802 to 1800 when
    // drop is switched on.
    const TCParts p = SplitTC(*tc);
    timecodeDesc_t desc = EffectiveTCDesc(&tc->desc);
    desc.flags = (desc.flags & ~kTCDropFrame) | drop;
    *tc = Rebuild(p, desc);
}

void TCChangeFramesSec(timecode_t* tc, uint16_t fps) {
    if (!OV_CHECK(tc)) return;
    timecodeDesc_t desc = EffectiveTCDesc(&tc->desc);
    if (desc.framesPerSec == fps) return;
    // Must run while tc still has its old rate: 00:00:01:00 is count 24 at 24 and becomes 25 at
    // 25.
    const TCParts p = SplitTC(*tc);
    desc.framesPerSec = fps;
    *tc = Rebuild(p, desc);
}

void TCConvertFPS(timecode_t* tc, uint16_t fps) {
    if (!OV_CHECK(tc)) return;
    timecodeDesc_t desc = EffectiveTCDesc(&tc->desc);
    const float oldRate = desc.framesPerSec;
    const float newRate = fps;
    if (oldRate == newRate) return;
    TCParts p = SplitTC(*tc);
    // Single-precision operands in wider arithmetic: every rate and frame
    // field is an exact float, and the double quotient rounds the same way
    // as the exact one (a half is exact, anything else is at least 1/(2*old)
    // away from it).
    const double scaled = double{static_cast<float>(p.frames)} * double{newRate} / double{oldRate} + 0.5;
    desc.framesPerSec = fps;
    // Rounding may reach the new rate itself: frame 59 going from 60 to 30 gives 29.5 + 0.5 = 30,
    // which TCConstruct, having no range check, counts as the first frame of the next second.
    p.frames = static_cast<int32_t>(scaled);
    *tc = Rebuild(p, desc);
}

int32_t TCGetMaxDuration(const timecodeDesc_t* desc) { return TCConstruct(5, 0, 0, 0, 0, desc).frames; }

timecode_t TCGetMaxTC(const timecodeDesc_t* desc) {
    timecode_t tc = TCConstruct(5, 0, 0, 0, 0, desc);
    // At 30 non-drop this is 5 * 2592000 - 1 = 12959999.
    tc.frames = Wrap32(int64_t{tc.frames} - 1);
    return tc;
}

unsigned char TCIsMaxTC(timecode_t tc) {
    const timecode_t max = TCGetMaxTC(&tc.desc);
    return TCEqual(&tc, &max);
}

void TCSetLoop(unsigned char loop) {
    if (gLoopSet.load(std::memory_order_acquire)) OV_ASSERT_FAILED("!sTCLoopsIsSet");
    // The value goes in before the flag is released, so a thread that sees gLoopSet true in
    // TCGetLoop also sees the value stored here.
    gLoop.store(loop, std::memory_order_relaxed);
    gLoopSet.store(true, std::memory_order_release);
}

void TCResetForTesting() {
    gDefaultDesc.store(kLoadDefaultDesc, std::memory_order_release);
    gLoopSet.store(false, std::memory_order_release);
    gLoop.store(0, std::memory_order_relaxed);
}

unsigned char TCGetLoop() {
    if (!gLoopSet.load(std::memory_order_acquire)) OV_ASSERT_FAILED("sTCLoopsIsSet");
    return gLoop.load(std::memory_order_relaxed);
}
