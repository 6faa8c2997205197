// The command language's timecode seam (see QueltTimecode.h): a non-drop-frame
// reading and writing of timecode texts and the frame arithmetic the language
// needs, laid out as the media layer's values are.
#include "ovcore/quelt/internal/QueltTimecode.h"

#include <cstdio>
#include <cstdlib>

namespace ovcore::detail {

namespace {
constexpr uint16_t kDefaultRate = 30;

uint16_t RateOf(const qtimecode_t& tc) { return tc.desc.framesPerSec ? tc.desc.framesPerSec : kDefaultRate; }
}  // namespace

qtimecode_t QtcZero() {
    qtimecode_t tc{};
    tc.desc.framesPerSec = kDefaultRate;
    return tc;
}

bool QtcFromText(const char* text, qtimecode_t* out) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    int64_t fields[4] = {0, 0, 0, 0};
    int count = 0;
    bool digits = false;
    int64_t cur = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            cur = cur * 10 + (c - '0');
            if (cur > 100000000) return false;
            digits = true;
        } else if (c == ':' || c == ';' || c == '.' || c == '\0') {
            if (!digits) return false;
            if (count == 4) return false;
            fields[count++] = cur;
            cur = 0;
            digits = false;
            if (c == '\0') break;
        } else {
            return false;
        }
    }
    // The last field is the frames, the one before it the seconds, and so on.
    int64_t hms[4] = {0, 0, 0, 0};  // hours, minutes, seconds, frames
    for (int i = 0; i < count; ++i) hms[4 - count + i] = fields[i];
    const int64_t rate = kDefaultRate;
    const int64_t frames = ((hms[0] * 60 + hms[1]) * 60 + hms[2]) * rate + hms[3];
    if (frames > INT32_MAX) return false;
    qtimecode_t tc = QtcZero();
    tc.frames = static_cast<int32_t>(negative ? -frames : frames);
    *out = tc;
    return true;
}

std::string QtcToText(const qtimecode_t& tc) {
    const int64_t rate = RateOf(tc);
    int64_t f = tc.frames;
    const bool negative = f < 0;
    if (negative) f = -f;
    const int64_t day = 86400 * rate;
    f %= day;
    const int64_t frames = f % rate;
    const int64_t secs = (f / rate) % 60;
    const int64_t mins = (f / rate / 60) % 60;
    const int64_t hours = f / rate / 3600;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld%c%02lld", negative ? "-" : "",
                  static_cast<long long>(hours), static_cast<long long>(mins), static_cast<long long>(secs),
                  (tc.desc.flags & 1) ? ';' : ':', static_cast<long long>(frames));
    return buf;
}

bool QtcSameFormat(const qtimecode_t& a, const qtimecode_t& b) {
    return RateOf(a) == RateOf(b) && a.desc.flags == b.desc.flags;
}

int QtcCompare(const qtimecode_t& a, const qtimecode_t& b) {
    return a.frames < b.frames ? -1 : (a.frames > b.frames ? 1 : 0);
}

bool QtcAddFrames(const qtimecode_t& a, int64_t frames, qtimecode_t* out) {
    const int64_t sum = static_cast<int64_t>(a.frames) + frames;
    if (sum < INT32_MIN || sum > INT32_MAX) return false;
    *out = a;
    out->frames = static_cast<int32_t>(sum);
    return true;
}

}  // namespace ovcore::detail
