#include "ovcore/media/RRRleAlpha.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {

constexpr int32_t kMinCap = 362496;
constexpr int32_t kSlack = 4096;
constexpr int32_t kMaxRun = 127;
constexpr int32_t kMaxRaw = 126;
constexpr int32_t kMinFitted = 10;  // a segment longer than this is fitted

// One image's coder: the codes so far and the raw block still open.
class AlphaCoder {
public:
    explicit AlphaCoder(int32_t width) : line_(static_cast<size_t>(width)) {}

    std::vector<uint8_t>& Line() { return line_; }
    const std::vector<uint8_t>& Codes() const { return out_; }
    int32_t Size() const { return static_cast<int32_t>(out_.size()); }

    void BlankLine() {
        const int32_t w = Width();
        for (int32_t i = 0; i < w / 80; ++i) Emit(80, 0);
        if (w % 80) Emit(static_cast<uint8_t>(w % 80), 0);
    }

    void EncodeLine();

private:
    struct Fit {
        bool yes;
        float slope;
        int32_t split;
    };

    int32_t Width() const { return static_cast<int32_t>(line_.size()); }
    void Emit(uint8_t b0, uint8_t b1) {
        out_.push_back(b0);
        out_.push_back(b1);
    }

    Fit FitSegment(int32_t a, int32_t b) const;
    void EncodeSegment(int32_t a, int32_t b);
    void WriteRun(int32_t n, uint8_t v);
    void WriteRaw(int32_t from, int32_t n);
    void AppendToOpenRaw(int32_t& from, int32_t& n);
    void CloseRaw();
    void WriteRamp(int32_t n, uint8_t s, float slope);
    void WriteRampCode(int32_t c, int32_t start, int16_t k);

    std::vector<uint8_t> line_;
    std::vector<uint8_t> out_;
    std::optional<size_t> rawAt_;  // the count byte of the open raw block
};

void AlphaCoder::EncodeLine() {
    const std::vector<uint8_t>& line = line_;
    const int32_t w = Width();
    const uint8_t first = line[0];
    int32_t sameCount = 1, segStart = 0, d = 0;
    int32_t dPrev = line[1] - line[0];
    if (dPrev == 0) dPrev = 1;
    for (int32_t i = 1; i <= w - 1; ++i) {
        if (i < w - 1) d = line[size_t(i) + 1] - line[size_t(i)];
        if (dPrev * d < 0 || (i == w - 1 && sameCount != w - 1)) {
            // The direction reverses (or the line ends): a monotone segment.
            if (i - segStart > kMinFitted)
                EncodeSegment(segStart, i);
            else
                WriteRaw(segStart, i - segStart + 1);
            dPrev = d;
            segStart = i + 1;
        } else if (line[size_t(i)] == first) {
            ++sameCount;
        }
    }
    if (sameCount == w)
        WriteRun(w, first);
    else if (segStart <= w - 1)
        EncodeSegment(segStart, w - 1);
    CloseRaw();
}

// The line through the end points, in single precision; the worst pixel's
// distance from it must stay below half a level.
AlphaCoder::Fit AlphaCoder::FitSegment(int32_t a, int32_t b) const {
    const auto at = [&](int32_t x) { return static_cast<float>(line_[size_t(x)]); };
    if (line_[size_t(a)] == line_[size_t(b)]) return {true, 0.0f, a};
    const float A = at(a) - at(b), B = static_cast<float>(b - a);
    const float C = static_cast<float>(a) * at(b) - static_cast<float>(b) * at(a);
    float worst = 0;
    int32_t split = a;
    for (int32_t x = a + 1; x <= b - 1; ++x) {
        const float e = std::fabs(A * static_cast<float>(x) + B * at(x) + C);
        if (e > worst) {
            worst = e;
            split = x;
        }
    }
    return {worst / std::sqrt(A * A + B * B) < 0.5f, -A / B, split};
}

void AlphaCoder::EncodeSegment(int32_t a, int32_t b) {
    const Fit fit = FitSegment(a, b);
    if (fit.yes) {
        if (fit.slope == 0)
            WriteRun(b - a + 1, line_[size_t(a)]);
        else
            WriteRamp(b - a + 1, line_[size_t(a)], fit.slope);
        return;
    }
    const int32_t s = fit.split;
    if (s - a > kMinFitted) {
        EncodeSegment(a, s);
        if (b - (s + 1) > kMinFitted)
            EncodeSegment(s + 1, b);
        else
            WriteRaw(s + 1, b - s);
    } else if (b - s > kMinFitted) {
        WriteRaw(a, s - a);
        EncodeSegment(s, b);
    } else {
        WriteRaw(a, b - a + 1);
    }
}

void AlphaCoder::WriteRun(int32_t n, uint8_t v) {
    CloseRaw();
    for (; n > 0; n -= kMaxRun) Emit(static_cast<uint8_t>(std::min(n, kMaxRun)), v);
}

void AlphaCoder::AppendToOpenRaw(int32_t& from, int32_t& n) {
    uint8_t& countByte = out_[*rawAt_ + 1];
    const int32_t count = countByte - 0x80;
    const int32_t take = std::min(kMaxRaw - count, n);
    out_.insert(out_.end(), line_.begin() + from, line_.begin() + from + take);
    out_[*rawAt_ + 1] = static_cast<uint8_t>(0x80 + count + take);
    if (count + take == kMaxRaw) rawAt_.reset();  // full, and even: closed as it is
    from += take;
    n -= take;
}

void AlphaCoder::WriteRaw(int32_t from, int32_t n) {
    while (n > 0) {
        if (rawAt_) {
            AppendToOpenRaw(from, n);
        } else if (n >= 2) {
            const int32_t m = std::min(n, kMaxRaw);
            const size_t at = out_.size();
            Emit(0, static_cast<uint8_t>(0x80 + m));
            out_.insert(out_.end(), line_.begin() + from, line_.begin() + from + m);
            if (m < kMaxRaw) rawAt_ = at;
            from += m;
            n -= m;
        } else {
            Emit(1, line_[size_t(from)]);
            ++from;
            --n;
        }
    }
}

// A block of odd length gives its last value back as a run of one, so the
// stream stays in whole 16-bit words.
void AlphaCoder::CloseRaw() {
    if (!rawAt_) return;
    const int32_t count = out_[*rawAt_ + 1] - 0x80;
    rawAt_.reset();
    if (count % 2 == 0) return;
    out_[out_.size() - size_t(count) - 1] = static_cast<uint8_t>(0x80 + count - 1);
    const uint8_t last = out_.back();
    out_.pop_back();
    Emit(1, last);
}

void AlphaCoder::WriteRampCode(int32_t c, int32_t start, int16_t k) {
    const auto bits = static_cast<uint16_t>(k);
    // A start beyond a byte (a fit rounding past 255) is held at the edge.
    Emit(static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(std::clamp(start, 0, 255)));
    Emit(static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>(bits >> 8));
}

void AlphaCoder::WriteRamp(int32_t n, uint8_t s, float slope) {
    CloseRaw();
    const auto k = static_cast<int16_t>(std::clamp(slope, -127.0f, 127.0f) * 256);
    const float q = static_cast<float>(k) / 256;
    // Every chunk starts on the fitted line. Starting where the truncated
    // slope led would add up the truncation chunk after chunk: a gentle ramp
    // (k of 1 or 0) would never leave its first value.
    const auto onLine = [&](int32_t offset) {
        return std::clamp(static_cast<int32_t>(std::lround(s + static_cast<double>(slope) * offset)), 0, 255);
    };
    WriteRampCode(std::min(n, kMaxRun), s, k);
    for (int32_t done = kMaxRun; done < n; done += kMaxRun) {
        const int32_t c = std::min(n - done, kMaxRun);
        const int32_t cur = onLine(done);
        const float v = static_cast<float>(c) * q + static_cast<float>(cur);
        if (v >= 0 && v <= 255) {
            WriteRampCode(c, cur, k);
            continue;
        }
        // The ramp leaves the value range in this chunk: the pixels still on
        // it, then the rest (and all of the segment after it) at the edge.
        const int32_t t = k > 0 ? 255 : 0;
        const int32_t onRamp = (t - cur) * 256 / k;
        const int32_t atEdge = n - done - onRamp;
        if (onRamp > 0) WriteRampCode(onRamp, cur, k);
        WriteRun(atEdge, static_cast<uint8_t>(t));
        return;
    }
}

// Counted and summed in 64 bits: a long stream's pixel total passes 32 bits.
struct KindStats {
    int64_t count = 0, max = 0, min = 99999999, total = 0;
    void Add(int64_t length) {
        ++count;
        max = std::max(max, length);
        min = std::min(min, length);
        total += length;
    }
};

// The four lines of one kind: number, max, min, average.
struct KindLines {
    const char* number;
    const char* max;
    const char* min;
    const char* avg;
};

constexpr KindLines kRampLines = {"  Number of ramp codes:   %ld\n", "    Max Ramp Length:      %ld\n",
                                  "    Min Ramp Length:      %ld\n", "    Avg Ramp Length:      %ld\n"};
constexpr KindLines kRunLines = {"  Number of run codes:    %ld\n", "    Max Run Length:       %ld\n",
                                 "    Min Run Length:       %ld\n", "    Avg Run Length:       %ld\n"};
constexpr KindLines kRawLines = {"  Number of raw codes:    %ld\n", "    Max Raw Length:       %ld\n",
                                 "    Min Raw Length:       %ld\n", "    Avg Raw Length:       %ld\n"};

// The formats are the constants above, each with one %ld.
void PrintLine(const char* format, int64_t value) {
    static_assert(sizeof(long) >= sizeof(int64_t), "the %ld lines print 64-bit figures");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    dprintf(format, static_cast<long>(value));
#pragma GCC diagnostic pop
}

void PrintKind(const KindLines& lines, const KindStats& k) {
    PrintLine(lines.number, k.count);
    PrintLine(lines.max, k.max);
    PrintLine(lines.min, k.count ? k.min : 0);  // a kind without codes prints 0, not its start value
    PrintLine(lines.avg, k.count ? k.total / k.count : 0);
}

void CheckPlane(const unsigned char* alpha, int32_t width, int32_t height, int32_t rowBytes,
                bool interlaced) {
    const bool bad = !alpha || width < 2 || width > 32767 || height < 0 || height > 32767 ||
                     (interlaced && height % 2) || int64_t{rowBytes} < int64_t{width} * 4;
    if (bad)
        +XError("RRRLE Bad Plane", "long width", width, "long height", height, "long rowBytes", rowBytes, 0);
}

void CodePlane(AlphaCoder& coder, const unsigned char* alpha, int32_t height, int32_t rowBytes,
               bool interlaced, int32_t cap) {
    const int32_t width = static_cast<int32_t>(coder.Line().size());
    const int32_t half = height >> 1;
    for (int32_t y = 0; y < height && coder.Size() <= cap; ++y) {
        if (y == 0 || (interlaced && y == half)) {
            int32_t blank = 8;
            if (width == 720 || width == 352) blank += 8 - ((height / (interlaced ? 2 : 1)) % 8);
            for (int32_t i = 0; i < blank; ++i) coder.BlankLine();
        }
        const int32_t source = !interlaced ? y : y < half ? 2 * y : 2 * (y - half) + 1;
        const unsigned char* row = alpha + int64_t{source} * rowBytes;
        std::vector<uint8_t>& line = coder.Line();
        for (int32_t x = 0; x < width; ++x) line[size_t(x)] = static_cast<uint8_t>(255 - row[size_t(x) * 4]);
        line[0] = line[1];
        coder.EncodeLine();
    }
}

}  // namespace

void RRRleAlphaDecode(const unsigned char* codes, int32_t words) {
    if (!OV_CHECK(words >= 0)) return;
    KindStats ramps, runs, raws;
    for (int32_t i = 0; i < words;) {
        const uint8_t b0 = codes[size_t(i) * 2], b1 = codes[size_t(i) * 2 + 1];
        if (b0 & 0x80) {
            ramps.Add(b0 - 0x80);
            i += 2;
        } else if (b0) {
            runs.Add(b0);
            i += 1;
        } else if (b1 & 0x80) {
            const int32_t m = b1 - 0x80;
            if (m % 2) +XError("Odd pixel count", 0);
            raws.Add(m);
            i += 1 + m / 2;
        } else {
            +XError("Invalid code", 0);
        }
    }
    const int64_t total = ramps.total + runs.total + raws.total;
    dprintf("\nRRRLE Stats:\n");
    PrintKind(kRampLines, ramps);
    PrintKind(kRunLines, runs);
    PrintKind(kRawLines, raws);
    const int64_t codeCount = ramps.count + runs.count + raws.count;
    dprintf("  Total number of codes:  %ld\n", static_cast<long>(codeCount));
    dprintf("  Total number of bytes:  %ld\n", static_cast<long>(int64_t{words} * 2));
    dprintf("  Total number of pixels: %ld\n\n", static_cast<long>(total));
}

char** RRRleAlpha(const unsigned char* alpha, int32_t width, int32_t height, int32_t rowBytes,
                  unsigned char interlaced, int32_t maxBytes) {
    CheckPlane(alpha, width, height, rowBytes, interlaced);
    const int64_t wanted = std::max<int64_t>(kMinCap, int64_t{maxBytes} + 4);
    if (wanted > INT32_MAX - kSlack) +XError("MEM_OUT_OF_MEMORY", 0);
    const auto cap = static_cast<int32_t>(wanted);
    ovcore::HandleOwner out(OvNewHandle(cap + kSlack));
    if (!out.Get()) +XError("MEM_OUT_OF_MEMORY", 0);
    // The codes grow in a buffer of their own and are copied once they fit,
    // so no width can write past the handle. Errors of the standard library
    // become XErrors; the owners free the buffers on every path.
    OvCatchGuard(
        [&] {
            AlphaCoder coder(width);
            CodePlane(coder, alpha, height, rowBytes, interlaced, cap);
            const int32_t n = coder.Size();
            RRRleAlphaDecode(coder.Codes().data(), n / 2);
            if (n > cap) +XError("RRRLE Alpha Too Big", 0);
            char* bytes = *out.Get();
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
            std::memcpy(bytes + 4, coder.Codes().data(), size_t(n));
        },
        [] {});
    return out.Release();
}
