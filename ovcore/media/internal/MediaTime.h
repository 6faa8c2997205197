// What the timecode and edge-code files share: the effective format, the
// rate table, the split of a count, 32-bit wrapping, and a bounded text
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovcore/media/Timecode.h"

namespace ovcore::detail {

/// The counts of one format: frames per second, minute, ten minutes, hour
/// and day. In 64 bits, so no rate's day wraps.
struct TCRates {
    int64_t second, minute, tenMinutes, hour, day;
};

// The parts of a count; 32 bits, so that a frame field above 32767 (rates
// beyond the short of the original interfaces) still prints.
struct TCParts {
    int32_t days = 0, hours = 0, minutes = 0, seconds = 0, frames = 0;
};

timecodeDesc_t DefaultTCDesc();
/// *desc, or the default when desc is null or its rate is 0.
timecodeDesc_t EffectiveTCDesc(const timecodeDesc_t* desc);
/// The drop-frame row whenever bit 0 is set, whatever the rate.
TCRates RatesOf(const timecodeDesc_t& desc);
TCParts SplitTC(timecode_t tc);

/// The parts of count c on the drop-frame row or at rate (> 0). Inline: the
/// printer's hot path.
inline TCParts SplitCount(int32_t c, bool drop, int32_t rate) {
    TCParts p;
    if (drop) {
        // Constant divisors; the first minute of each ten holds 1800 frames,
        // the others 1798: the 2 is taken off the division only.
        p.days = c / 2589408;
        c -= p.days * 2589408;
        p.hours = c / 107892;
        c -= p.hours * 107892;
        const int32_t tens = c / 17982;
        c -= tens * 17982;
        const int32_t units = (c - 2) / 1798;
        c -= units * 1798;
        p.minutes = tens * 10 + units;
        p.seconds = c / 30;
        p.frames = c - p.seconds * 30;
        return p;
    }
    // Non-drop: every count of the rate table is a multiple of the rate, and
    // truncating divisions compose, so one division by the rate gives whole
    // seconds and the frame, and the rest divides by constants.
    int32_t s = c / rate;
    p.frames = c - s * rate;
    p.days = s / 86400;
    s -= p.days * 86400;
    p.hours = s / 3600;
    s -= p.hours * 3600;
    const int32_t tens = s / 600;
    s -= tens * 600;
    const int32_t units = s / 60;
    p.minutes = tens * 10 + units;
    p.seconds = s - units * 60;
    return p;
}
/// The low 32 bits as a signed count (the original's long arithmetic).
int32_t Wrap32(int64_t v);
/// -v wrapping at 32 bits (the smallest count stays itself).
int32_t Negate32(int32_t v);

/// Appends to a caller's buffer and never writes past its size: what does
/// not fit is cut, and the text is always terminated when size > 0.
class TextOut {
public:
    TextOut(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }
    void Put(char c) {
        if (len_ + 1 < size_) {
            buf_[len_] = c;
            buf_[len_ + 1] = '\0';
        }
        ++len_;
    }
    void Put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(s[i]);
    }
    void Put(const char* s) { Put(s, std::strlen(s)); }
    /// Characters written (without the terminator).
    size_t Written() const { return len_ < size_ ? len_ : (size_ > 0 ? size_ - 1 : 0); }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

}  // namespace ovcore::detail
