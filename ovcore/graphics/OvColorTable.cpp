/*
 * Holds palettes of 16-bit-per-channel colours and converts colours between RGB and the HSV and
 * HLS models. A table is a count, a pointer and an ownership flag that move together: copies
 * allocate, assignment goes through a copy and Swap, and the destructor obeys the flag. The
 * conversions to RGB scale their arguments to degrees and fractions, let a shared helper compute
 * fractional channels, and then limit and scale these to the range of the public form called.
 */
#include "ovcore/graphics/OvColorTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ovcore/runtime/Fatal.h"

// iNumEntries is declared before entries, so the limited count already sizes the array: n = -3
// allocates zero entries.
OvColorTable::OvColorTable(int n)
    : iNumEntries(std::max(n, 0)),
      entries(new OvRGBColor[static_cast<size_t>(iNumEntries)]),
      ownsEntries(1) {}

// A copy owns its array even when t only wraps one, so a copy of the shared gray table can be
// altered freely.
OvColorTable::OvColorTable(const OvColorTable& t)
    : iNumEntries(t.iNumEntries),
      entries(new OvRGBColor[static_cast<size_t>(t.iNumEntries)]),
      ownsEntries(1) {
    std::copy(t.entries, t.entries + t.iNumEntries, entries);
}

// Takes n as it is: array must hold n entries and outlive the table.
OvColorTable::OvColorTable(int n, OvRGBColor* array) : iNumEntries(n), entries(array), ownsEntries(0) {}

OvColorTable& OvColorTable::operator=(const OvColorTable& t) {
    // Allocating before anything changes leaves this table intact if memory runs out.
    OvColorTable copy(t);
    Swap(copy);
    return *this;
}

OvColorTable::~OvColorTable() {
    if (ownsEntries) delete[] entries;
}

bool OvColorTable::operator==(const OvColorTable& t) const {
    if (iNumEntries != t.iNumEntries) return false;
    return entries == t.entries || std::equal(entries, entries + iNumEntries, t.entries);
}

void OvColorTable::Swap(OvColorTable& t) {
    std::swap(iNumEntries, t.iNumEntries);
    std::swap(entries, t.entries);
    std::swap(ownsEntries, t.ownsEntries);
}

// Index -1 becomes 4294967295 as unsigned, beyond any count. The assertion's result is what
// GetEntry and SetEntry branch on.
bool OvColorTable::CheckIndex(int index) const {
    // Unsigned, so that a negative index fails the same test.
    return static_cast<unsigned>(index) < static_cast<unsigned>(iNumEntries) ||
           OV_ASSERT_FAILED("index < iNumEntries");
}

OvRGBColor OvColorTable::GetEntry(int i) const { return CheckIndex(i) ? entries[i] : OvRGBColor(); }

void OvColorTable::SetEntry(int i, const OvRGBColor& c) {
    if (CheckIndex(i)) entries[i] = c;
}

const OvColorTable& OvColorTable::LinearGrayTable() {
    static OvRGBColor grays[256];
    static const OvColorTable* const table = [] {
        for (int i = 0; i < 256; ++i) {
            // 257 spreads 0..255 over the full 16 bits: 255 * 257 = 65535.
            const auto c = static_cast<uint16_t>(i * 257);
            grays[i] = OvRGBColor(c, c, c);
        }
        // Never destroyed: the table serves static destructors too.
        return new OvColorTable(256, grays);
    }();
    return *table;
}

// The conversions ----------------------------------------------------------------

namespace {

// The literal constants keep the rounding of the original's arithmetic.
constexpr double kHueToDegrees = 1.4117647058823528;  // 360 / 255
constexpr double kToFraction = 0.00392156862745098;   // 1 / 255
constexpr double kOneSixtieth = 0.016666666666666666;
constexpr double kFrom16Bit = 1.5259021896696422e-05;  // 1 / 65535
constexpr double kDegreesToHue = 0.7083333333333334;   // 255 / 360

// Channels as fractions, nominally 0..1; anything beyond is cut off by Limit on output.
struct Rgb {
    double r, g, b;
};

double Limit(double x) { return std::clamp(x, 0.0, 255.0); }

// x * 255 + 0.5 limited to 0..255, then * 256 and truncated (128 for zero).
uint16_t ToChannel256(double x) { return static_cast<uint16_t>(Limit(x * 255 + 0.5) * 256); }

OvRGBColor ToColor256(const Rgb& c) { return {ToChannel256(c.r), ToChannel256(c.g), ToChannel256(c.b)}; }

// Splits the hue circle into six sectors of 60 degrees. Hue 64 at full saturation and value is
// about 90.4 degrees, so q is about 1.51, i = 1, f = 0.51, and the result is about (0.49, 1, 0).
Rgb Hsv(double h, double s, double v) {
    double hue = h * kHueToDegrees;
    const double sat = s * kToFraction;
    const double val = v * kToFraction;
    if (sat == 0) return {val, val, val};
    // A full turn is the same angle as 0; left at 360 it would be sector 6 and come out black.
    if (hue == 360) hue = 0;
    const double q = hue * kOneSixtieth;
    // A hue far outside 0..255 (or NaN) gives no sector, as an out-of-range one.
    const int16_t i = (q > -32768 && q < 32768) ? static_cast<int16_t>(static_cast<int32_t>(q)) : int16_t{-1};
    const double f = q - i;
    // Within a sector p is the lowest channel, qq falls from val to p and t rises from p to val.
    const double p = val * (1 - sat), qq = val * (1 - f * sat), t = val * (1 - (1 - f) * sat);
    switch (i) {
        case 0: return {val, t, p};
        case 1: return {qq, val, p};
        case 2: return {p, val, t};
        case 3: return {p, qq, val};
        case 4: return {t, p, val};
        case 5: return {val, p, qq};
        default: return {0, 0, 0};
    }
}

// One channel's curve: up from m1 to m2 over 0..60, level to 180, down to 240, then m1. The single
// wrap each way suffices, as hues of 0..360 arrive shifted by at most 120.
double HlsValue(double m1, double m2, double hue) {
    if (hue > 360) hue -= 360;
    if (hue < 0) hue += 360;
    if (hue < 60) return m1 + (m2 - m1) * hue / 60;
    if (hue < 180) return m2;
    if (hue < 240) return m1 + (m2 - m1) * (240 - hue) / 60;
    return m1;
}

// Reads one curve at three points 120 degrees apart. Hue 0, lightness 127.5 and saturation 255
// give m2 = 1 and m1 = 0, hence (1, 0, 0).
Rgb Hls(double h, double l, double s) {
    const double hue = h * kHueToDegrees;
    const double lig = l * kToFraction;
    const double sat = s * kToFraction;
    const double m2 = lig <= 0.5 ? lig * (1 + sat) : lig + sat - lig * sat;
    const double m1 = 2 * lig - m2;
    if (sat == 0) return {lig, lig, lig};
    return {HlsValue(m1, m2, hue + 120), HlsValue(m1, m2, hue), HlsValue(m1, m2, hue - 120)};
}

}  // namespace

OvRGBColor HSV_To_RGB(int h, int s, int v) { return ToColor256(Hsv(h, s, v)); }

void HSVdouble_To_RGB(double h, double s, double v, double* r, double* g, double* b) {
    const Rgb c = Hsv(h, s, v);
    *r = Limit(c.r * 255);
    *g = Limit(c.g * 255);
    *b = Limit(c.b * 255);
}

OvRGBColor HLS_To_RGB(int h, int l, int s) { return ToColor256(Hls(h, l, s)); }

OvRGBColor HLSdouble_To_RGB(double h, double l, double s) {
    const Rgb c = Hls(h, l, s);
    // The truncation of x + 0.5 is the original's rounding (all values are non-negative).
    const auto to16 = [](double x) {
        return static_cast<uint16_t>(
            std::trunc(Limit(x * 255) * 257 + 0.5));  // NOLINT(bugprone-incorrect-roundings)
    };
    return {to16(c.r), to16(c.g), to16(c.b)};
}

// Magenta (65535, 0, 65535) has d = 1; red is tested first, so hue is -1, then -60, wrapped to 300
// and stored as 212.5, with lightness 127.5 and saturation 255.
void RGB_To_HLS(OvRGBColor c, double* h, double* l, double* s) {
    const double r = c.red * kFrom16Bit, g = c.green * kFrom16Bit, b = c.blue * kFrom16Bit;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double lig = (mx + mn) / 2;
    double sat = 0;
    double hue = 0;
    // A gray skips this, which avoids dividing by zero, and keeps hue and saturation 0.
    if (mx != mn) {
        const double d = mx - mn;
        sat = lig <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        hue = r == mx ? (g - b) / d : g == mx ? 2 + (b - r) / d : 4 + (r - g) / d;
        hue *= 60;
        if (hue < 0) hue += 360;
    }
    *h = Limit(hue * kDegreesToHue);
    *l = Limit(lig * 255);
    *s = Limit(sat * 255);
}
