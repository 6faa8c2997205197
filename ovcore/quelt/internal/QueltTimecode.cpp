// The command language's timecode seam (see QueltTimecode.h) over the media
// layer's timecode family.
#include "ovcore/quelt/internal/QueltTimecode.h"

namespace ovcore::detail {

qtimecode_t QtcZero() { return TCCreateDur(0, nullptr); }

bool QtcFromText(const char* text, qtimecode_t* out) {
    if (!text || !out) return false;
    timecode_t tc{};
    if (!TCStrToTC(&tc, text, 0, nullptr)) return false;
    *out = tc;
    return true;
}

std::string QtcToText(const qtimecode_t& tc) {
    // Rates above 99 widen the frame field to five digits: room for them all.
    char buf[kTCStrSize + 8] = {};
    // A sign always, then "+" dropped: only a negative timecode shows one.
    if (!TCToStr(tc, buf, static_cast<int32_t>(sizeof buf), kTCSignAlways)) return std::string();
    return buf[0] == '+' ? buf + 1 : buf;
}

bool QtcSameFormat(const qtimecode_t& a, const qtimecode_t& b) { return TCDescEqual(&a.desc, &b.desc) != 0; }

int QtcCompare(const qtimecode_t& a, const qtimecode_t& b) {
    return a.frames < b.frames ? -1 : (a.frames > b.frames ? 1 : 0);
}

bool QtcAddFrames(const qtimecode_t& a, int64_t frames, qtimecode_t* out) {
    const int64_t sum = static_cast<int64_t>(a.frames) + frames;
    if (sum < INT32_MIN || sum > INT32_MAX) return false;
    // TCAdd wraps at 32 bits, so a step cut to 32 bits still lands on the exact sum.
    *out = TCAdd(a, static_cast<int32_t>(sum - a.frames));
    return true;
}

}  // namespace ovcore::detail
