#include "ovcore/media/EdgeCodeText.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ovcore/media/Timecode.h"
#include "ovcore/media/internal/MediaTime.h"
#include "ovcore/runtime/Fatal.h"

namespace {

using ovcore::detail::Negate32;
using ovcore::detail::TextOut;
using ovcore::detail::Wrap32;

// The printers' own buffers, one per thread, so that threads printing
// without a buffer do not write over one another's text.
thread_local char tKeyText[kECTextSize];
thread_local char tFootageText[kECTextSize];

struct Position {
    int32_t footage = 0;
    int16_t frame = 0;
    int16_t phase = 0;
};

Position Decompose(const edgecode_t& ec) {
    Position p;
    if (ec.desc.filmType == kECFilm3Perf)
        ECDeconstruct3Perf(ec, &p.footage, &p.frame, &p.phase);
    else
        ECDeconstruct(ec, &p.footage, &p.frame);
    return p;
}

// The n low decimal digits of |v|, zeros in front.
void PutDigits(TextOut& out, int64_t v, int n) {
    uint64_t u = v < 0 ? uint64_t(-v) : uint64_t(v);
    char d[24];
    for (int i = n - 1; i >= 0; --i, u /= 10) d[i] = char('0' + u % 10);
    out.Put(d, size_t(n));
}

// The prefix up to eight characters or a zero byte; grouped "KJ 23 1234"
// (blanks before indices 2 and 4) when asked, from index `from`.
void PutPrefix(TextOut& out, const edgecodeDesc_t& desc, int from, int to, bool grouped) {
    for (int i = from; i < to && desc.prefix[i]; ++i) {
        if (grouped && (i == 2 || i == 4)) out.Put(' ');
        out.Put(desc.prefix[i]);
    }
}

// Copies a finished text to the caller's buffer (or the thread's own), cut
// to its size.
char* Deliver(const char* text, char* buf, int32_t bufLen, char* own) {
    char* dest = buf ? buf : own;
    const size_t size = buf ? (bufLen > 0 ? size_t(bufLen) : 0) : size_t(kECTextSize);
    TextOut out(dest, size);
    out.Put(text);
    return dest;
}

// The sign the flags ask for, if any.
void PutSign(TextOut& out, bool negative, int16_t flags) {
    if (flags & kTCSignAlways)
        out.Put(negative ? '-' : '+');
    else if (flags & kTCSignNegOnly)
        out.Put(negative ? '-' : ' ');
}

// The n footage digits, with the leading zeros blanked or stripped as the
// flags ask.
void PutFootage(TextOut& out, int32_t footage, int n, int16_t flags) {
    char digits[8];
    TextOut d(digits, sizeof digits);
    PutDigits(d, footage, n);
    int lead = 0;
    if (flags & (kTCBlankZeros | kTCStripZeros)) {
        while (lead < n - 1 && digits[lead] == '0') ++lead;  // one "0" stays before the "+"
        if (flags & kTCBlankZeros) {
            for (int i = 0; i < lead; ++i) digits[i] = ' ';
            lead = 0;
        }
    }
    out.Put(digits + lead);
}

char* FootageText(edgecode_t ec, char* buf, int32_t bufLen, int16_t flags, bool keyForm) {
    char* dest = buf ? buf : tFootageText;
    if (!buf || bufLen > 0) dest[0] = '\0';
    if ((flags & kTCZeroEmpty) && ec.frames == 0) return nullptr;

    const bool negative = ec.frames < 0;
    edgecode_t magnitude = ec;
    magnitude.frames = negative ? Negate32(ec.frames) : ec.frames;
    Position p = Decompose(magnitude);

    char text[kECTextSize];
    TextOut out(text, sizeof text);
    PutSign(out, negative, flags);

    if (ec.desc.edgeType == 3) {
        PutDigits(out, uint32_t(magnitude.frames), 6);
        return Deliver(text, buf, bufLen, tFootageText);
    }
    const filmInfo_t info = ECGetFilmInfo(ec.desc.filmType);
    if (!keyForm && ec.desc.filmType != kECFilm3Perf) {
        const int64_t t = int64_t{info.framesPerKey} * p.footage + p.frame;
        p.footage = Wrap32(t / info.framesPerFootage);
        p.frame = int16_t(t % info.framesPerFootage);
    }
    PutFootage(out, p.footage, ECFootageDigits(ec.desc.edgeType), flags);
    out.Put(keyForm && ec.desc.filmType == kECFilmAmpersand ? '&' : '+');
    PutDigits(out, int64_t{p.frame} * info.frameNumberScale, 2);
    return Deliver(text, buf, bufLen, tFootageText);
}

}  // namespace

int16_t ECFootageDigits(edgeType_t edgeType) {
    switch (edgeType) {
        case 0:
        case 1: return 4;
        case 3: return 6;
        default: return 5;
    }
}

char* ECToStr(edgecode_t ec, char* buf, int32_t bufLen, unsigned char shortPrefix) {
    const Position p = Decompose(ec);
    char text[kECTextSize];
    TextOut out(text, sizeof text);
    if (ec.desc.edgeType == 0)
        PutPrefix(out, ec.desc, shortPrefix ? 2 : 0, 8, !shortPrefix);
    else
        PutPrefix(out, ec.desc, 0, shortPrefix ? 6 : 8, false);
    // Without a prefix a leading "-" would read back as a negative count:
    // the footage or frame count then stands alone.
    if (out.Written() > 0) out.Put('-');
    if (ec.desc.edgeType == 3) {
        PutDigits(out, ec.frames, 6);
    } else {
        PutDigits(out, p.footage, ECFootageDigits(ec.desc.edgeType));
        out.Put(ec.desc.filmType == kECFilmAmpersand ? '&' : '+');
        PutDigits(out, int64_t{p.frame} * ECGetFilmInfo(ec.desc.filmType).frameNumberScale, 2);
    }
    return Deliver(text, buf, bufLen, tKeyText);
}

char* ECToStrSansHeader(edgecode_t ec, char* buf, int32_t bufLen, int16_t flags) {
    return FootageText(ec, buf, bufLen, flags, true);
}

char* ECToFootageStr(edgecode_t ec, char* buf, int32_t bufLen, int16_t flags) {
    return FootageText(ec, buf, bufLen, flags, false);
}

char* ECToFramesStr(edgecode_t ec, char* buf, int32_t bufLen) {
    return FootageText(ec, buf, bufLen, 0, false);
}

char* ECToMetersStr(edgecode_t ec, char* buf, int32_t bufLen) {
    if (!OV_CHECK(buf != NULL)) return nullptr;
    const double metres =
        static_cast<double>(ec.frames) * ECGetFilmInfo(ec.desc.filmType).frameLengthCm * 0.01;
    char text[kECTextSize];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(metres));
    return Deliver(text, buf, bufLen, nullptr);
}

// ---- The free format.

namespace {

// Conversions padded as printf pads them: right-aligned for a positive
// width, left for a negative one, zeros after any sign with zero filling.
// Widths are capped: nothing wider than the output can hold is ever shown.
constexpr int kMaxWidth = kECPrintfSize;

void Pad(std::string& piece, const std::string& body, int width, bool zeros) {
    const size_t w = size_t(width < 0 ? -width : width);
    if (body.size() >= w) {
        piece += body;
    } else if (width < 0) {
        piece += body;
        piece.append(w - body.size(), ' ');
    } else if (zeros) {
        const bool sign = !body.empty() && body[0] == '-';
        if (sign) piece += '-';
        piece.append(w - body.size(), '0');
        piece.append(body, sign ? 1 : 0, std::string::npos);
    } else {
        piece.append(w - body.size(), ' ');
        piece += body;
    }
}

}  // namespace

namespace {

// What a format speaks of: the sign, the position and the perforation value.
struct PrintValues {
    const edgecodeDesc_t* desc;
    bool negative;
    int32_t footage;
    int16_t frame, perf;
};

PrintValues ValuesOf(const edgecode_t& edge) {
    PrintValues v{&edge.desc, edge.frames < 0, 0, 0, 0};
    edgecode_t magnitude = edge;
    magnitude.frames = v.negative ? Negate32(edge.frames) : edge.frames;
    const uint8_t perfFlags = edge.desc.perfFlags;
    if (perfFlags & (kECPerfWalk | kECPerfWalkBlank | kECPerfWalkNoPhase)) {
        ECDeconstruct3Perf(magnitude, &v.footage, &v.frame, &v.perf);
        if (!(perfFlags & (kECPerfWalk | kECPerfWalkBlank))) v.perf = 0;
    } else {
        ECDeconstruct(magnitude, &v.footage, &v.frame);
        v.perf = int16_t((perfFlags & kECPerfOffsetMask) >> 2);
    }
    return v;
}

// One conversion: "%", optional "-", width digits, "*", "!", a sign letter,
// then the conversion character (0 when the format ends first).
struct Conversion {
    bool zeros = false, byDefault = false, blank = false;
    int width = 0;
    char sign = 0;
    char what = 0;
};

// Reads the conversion after its "%"; answers the position after it.
const char* ReadConversion(const char* p, Conversion* c) {
    const bool negate = *p == '-';
    if (negate) ++p;
    if (*p >= '0' && *p <= '9') {
        c->zeros = *p == '0';
        for (; *p >= '0' && *p <= '9'; ++p)
            if (c->width <= kMaxWidth) c->width = c->width * 10 + (*p - '0');
        if (c->width > kMaxWidth) c->width = kMaxWidth;
        if (negate) c->width = -c->width;
    }
    if (*p == '*') {
        c->byDefault = true;
        ++p;
    }
    if (*p == '!') {
        c->blank = true;
        ++p;
    }
    if (*p == 'p' || *p == 'm' || *p == 's') c->sign = *p++;
    c->what = *p;
    return *p ? p + 1 : p;
}

// The footage, reduced modulo 10^w for a width w of 1 to 9.
std::string FootageDigits(int32_t footage, int w) {
    int64_t value = footage;
    if (w > 0 && w < 10) {
        int64_t modulus = 1;
        for (int i = 0; i < w; ++i) modulus *= 10;
        value %= modulus;
    }
    return std::to_string(value);
}

std::string Convert(const Conversion& c, const PrintValues& v) {
    std::string piece;
    if (c.sign == 'p' || c.sign == 's') piece += v.negative ? '-' : (c.sign == 'p' ? '+' : ' ');
    if (c.sign == 'm' && v.negative) piece += '-';
    const edgeType_t edgeType = v.desc->edgeType;
    switch (c.what) {
        case 'G': {
            const int w = c.byDefault ? (edgeType == 0 ? 10 : 4) : c.width;
            char text[16];
            TextOut prefix(text, sizeof text);
            PutPrefix(prefix, *v.desc, 0, 8, edgeType == 0 && w >= 10);
            Pad(piece, text, w, false);
            break;
        }
        case 'F': {
            const int w = c.byDefault ? ECFootageDigits(edgeType) : c.width;
            Pad(piece, FootageDigits(v.footage, w), w, c.zeros);
            break;
        }
        case 'O': Pad(piece, std::to_string(v.frame), c.byDefault ? 2 : c.width, c.zeros); break;
        case 'P':
        case 'Q':
            if (c.what == 'Q' && v.perf == 0) {
                piece += "  ";
            } else {
                piece += v.desc->perfFlags == kECPerfWalkBlank ? ' ' : '\xA1';
                piece += char('0' + (v.perf % 10 + 10) % 10);
            }
            break;
        case '+': piece += v.desc->filmType == kECFilmAmpersand ? '&' : '+'; break;
        case '%': piece += '%'; break;
        default: break;
    }
    if (c.blank) piece.assign(piece.size(), ' ');
    return piece;
}

}  // namespace

int ECPrintfN(char* buffer, size_t size, const char* format, const edgecode_t* edge) {
    if (!OV_CHECK(buffer) || !OV_CHECK(edge)) return 0;
    if (!format) format = "%*G-%0*F%+%0*O";
    TextOut out(buffer, size);
    const PrintValues values = ValuesOf(*edge);
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        Conversion c;
        p = ReadConversion(p + 1, &c);
        if (!c.what) break;  // a conversion cut off by the end of the format
        const std::string piece = Convert(c, values);
        out.Put(piece.data(), piece.size());
    }
    return int(out.Written());
}

int ECPrintf(char* buffer, const char* format, const edgecode_t* edge) {
    return ECPrintfN(buffer, size_t(kECPrintfSize), format, edge);
}

// ---- Parsers.

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a prefix from text[0, end): characters up to the first "-", blanks
// skipped, until eight are stored; the rest of the field is zeroed. Answers
// the position where reading stopped.
size_t ReadPrefix(const char* text, size_t end, char prefix[8]) {
    std::memset(prefix, 0, 8);
    size_t i = 0;
    int stored = 0;
    for (; i < end && stored < 8 && text[i] != '-'; ++i)
        if (text[i] != ' ') prefix[stored++] = text[i];
    return i;
}

// The decimal number at the first digit of text[from, end), wrapping at 32
// bits; false when there is no digit.
bool ReadNumber(const char* text, size_t from, size_t end, uint32_t* value, int* digits) {
    while (from < end && !IsDigit(text[from])) ++from;
    if (from == end) return false;
    uint32_t v = 0;
    int n = 0;
    for (; from < end && IsDigit(text[from]); ++from, ++n) v = v * 10u + uint32_t(text[from] - '0');
    *value = v;
    *digits = n;
    return true;
}

// The footage as the text's shape gives it; R is text[0, r), what stands
// before the frame digits. Sets the edge type and, as the shape says, the
// prefix. False when the footage has no digit.
bool ReadFootage(const char* s, size_t r, bool keyForm, edgecodeDesc_t* desc, int32_t* footage) {
    uint32_t value = 0;
    int digits = 0;
    desc->edgeType = 1;
    if (r > 10) {
        desc->edgeType = 0;
        const size_t after = ReadPrefix(s, r, desc->prefix);
        if (!ReadNumber(s, after, r, &value, &digits)) return false;
    } else if (r <= 5) {
        if (keyForm) std::memset(desc->prefix, 0, 8);
        if (r >= 2 && !ReadNumber(s, 0, r, &value, &digits)) return false;
    } else if (const char* dash = static_cast<const char*>(std::memchr(s, '-', r))) {
        ReadPrefix(s, size_t(dash - s), desc->prefix);
        if (!ReadNumber(s, size_t(dash - s) + 1, r, &value, &digits)) return false;
    } else {
        // The footage starts six characters from the end when that is a
        // digit, five otherwise; the prefix is what stands before it.
        const size_t k = IsDigit(s[r - 6]) ? 6 : 5;
        ReadPrefix(s, r - k, desc->prefix);
        for (size_t i = r - k; i < r && IsDigit(s[i]); ++i) value = value * 10u + uint32_t(s[i] - '0');
    }
    if (digits == 5 && r > 5) desc->edgeType = 2;  // five footage digits after a prefix
    // Whole, as printed: five-digit footages pass 65535.
    *footage = static_cast<int32_t>(value);
    return true;
}

// The phase (1..3) of foot `footage` in the run of phases that gives foot
// refFootage the phase refPhase: each foot's phase is the one before it plus 1.
int PhaseAt(int64_t footage, int64_t refFootage, int refPhase) {
    const int64_t d = ((footage - refFootage) % 3 + 3) % 3;
    return int((refPhase - 1 + d) % 3) + 1;
}

// Frames from foot 0 frame 0 to (footage, frame) when foot 0 has phase
// phase0: 64 a cycle of three feet, and 22 in a foot of phase 3, 21 in the others.
int64_t FramesFromFootZero(int64_t footage, int64_t frame, int phase0) {
    const int64_t q = footage >= 0 ? footage / 3 : -((-footage + 2) / 3);
    const int64_t m = footage - 3 * q;
    int64_t n = 64 * q + 21 * m + frame;
    for (int64_t foot = 0; foot < m; ++foot)
        if (PhaseAt(foot, 0, phase0) == 3) ++n;
    return n;
}

// The count from the descriptor's 3-perf reference to (footage, frame), in
// the phases the reference gives: the count whose walk (ECDeconstruct3Perf)
// the printers showed as this position.
int32_t CountFromReference(const edgecode_t& ec, int32_t footage, int32_t frame) {
    int32_t refFootage = 0;
    int16_t refFrame = 0, refPhase = 1;
    ECGet3PerfInfo(&ec, &refFootage, &refFrame, &refPhase);
    const int phase0 = PhaseAt(0, refFootage, refPhase);
    return Wrap32(FramesFromFootZero(footage, frame, phase0) -
                  FramesFromFootZero(refFootage, refFrame, phase0));
}

// The count of a position read from text. Printed frame numbers are scaled
// (film type 9 doubles them), so the frame read is scaled back first, in
// either form. 3-perf film counts by the walk: with a phase, from foot 0,
// the reference stored there (foot 0 frame 0 in the phase that leads to the
// phase read), so that the text prints as the position read; without one,
// from the descriptor's reference, the way the printers walked. Its
// footage texts are walk positions too, never converted.
void SetCount(edgecode_t* out, int32_t footage, int32_t frame, const char* perfText, bool footageForm) {
    const filmInfo_t info = ECGetFilmInfo(out->desc.filmType);
    if (info.frameNumberScale > 1) frame /= info.frameNumberScale;
    if (perfText) {
        const char c = perfText[0];
        if (c >= '1' && c <= '3') {
            const int16_t phase = int16_t(c - '0');
            out->frames = ECConstruct3Perf(footage, int16_t(frame), phase);
            ECSet3PerfInfo(out, 0, 0, int16_t(PhaseAt(0, footage, phase)));
        }
        return;
    }
    if (out->desc.filmType == kECFilm3Perf) {
        out->frames = CountFromReference(*out, footage, frame);
        return;
    }
    if (footageForm) {
        const int64_t t = int64_t{info.framesPerFootage} * footage + frame;
        footage = Wrap32(t / info.framesPerKey);
        frame = int32_t(t % info.framesPerKey);
    }
    const edgecodeDesc_t own = out->desc;
    out->frames = ECConstruct(footage, int16_t(frame), &own).frames;
}

// A plain frame count (edge type 3) after its prefix; false when it has no
// digit. A count printed without prefix holds no "-": its digits are the
// count, and the prefix is empty (key form) or the descriptor's (footage form).
bool ReadFrameCount(const char* s, size_t n, bool negative, bool footageForm, const edgecodeDesc_t& desc,
                    edgecode_t* out) {
    uint32_t value = 0;
    int digits = 0;
    const size_t after = ReadPrefix(s, n, out->desc.prefix);
    if (!ReadNumber(s, after, n, &value, &digits)) {
        if (std::memchr(s, '-', n) || !ReadNumber(s, 0, n, &value, &digits)) return false;
        if (footageForm)
            std::memcpy(out->desc.prefix, desc.prefix, 8);
        else
            std::memset(out->desc.prefix, 0, 8);
    }
    out->frames = negative ? Negate32(int32_t(value)) : int32_t(value);
    return true;
}

// A position, footage and frame, read from s[0, n) into out's count (not yet
// negated); false when the footage has no digit.
bool ReadPosition(const char* s, size_t n, const char* perfText, bool footageForm, edgecode_t* out) {
    // The frame: the last one or two digits. R is what stands before them.
    size_t r = n;
    while (r > 0 && n - r < 2 && IsDigit(s[r - 1])) --r;
    int32_t frame = 0;
    for (size_t i = r; i < n; ++i) frame = frame * 10 + (s[i] - '0');
    int32_t footage = 0;
    if (!ReadFootage(s, r, !footageForm, &out->desc, &footage)) return false;
    SetCount(out, footage, frame, perfText, footageForm);
    return true;
}

// ParseText on arguments that are there.
bool ParseLabel(edgecode_t* out, const char* text, unsigned char* positive, const edgecodeDesc_t* desc,
                const char* perfText, bool footageForm) {
    char buf[32];
    const size_t len = strnlen(text, 31);
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    if (len == 0) return false;

    if (positive) *positive = 1;
    const bool negative = buf[0] == '-';
    if (negative && positive) *positive = 0;
    const size_t at = (negative || buf[0] == '+') ? 1 : 0;
    if (at >= len) return false;
    const char* s = buf + at;
    const size_t n = len - at;
    *out = edgecode_t{*desc, 0};

    if (desc->edgeType == 3) return ReadFrameCount(s, n, negative, footageForm, *desc, out);
    if (!ReadPosition(s, n, perfText, footageForm, out)) return false;
    if (negative) out->frames = Negate32(out->frames);
    return true;
}

unsigned char ParseText(edgecode_t* out, const char* text, unsigned char* positive,
                        const edgecodeDesc_t* desc, const char* perfText, bool footageForm) {
    if (!out) return OV_ASSERT_FAILED("aEC");
    if (!text) return OV_ASSERT_FAILED("EC");
    if (!desc) return OV_ASSERT_FAILED("ecDesc");
    return ParseLabel(out, text, positive, desc, perfText, footageForm);
}

}  // namespace

unsigned char ECStrToEC(edgecode_t* aEC, const char* EC, unsigned char* positive,
                        const edgecodeDesc_t* ecDesc) {
    return ParseText(aEC, EC, positive, ecDesc, nullptr, false);
}

unsigned char ECStrToEC3Perf(edgecode_t* aEC, const char* EC, const char* perfText, unsigned char* positive,
                             const edgecodeDesc_t* ecDesc) {
    return ParseText(aEC, EC, positive, ecDesc, perfText, false);
}

unsigned char ECFootageStrToEC(edgecode_t* aEC, const char* EC, unsigned char* positive,
                               const edgecodeDesc_t* ecDesc) {
    return ParseText(aEC, EC, positive, ecDesc, nullptr, true);
}

int32_t ECAdjustStrN(char* cstr, int32_t size, char separator, char sign) {
    if (!OV_CHECK(cstr)) return 0;
    char digits[31];
    int n = 0;
    for (const char* s = cstr; *s && n < 31; ++s)
        if (IsDigit(*s)) digits[n++] = *s;
    if (size <= 0) return 0;
    TextOut out(cstr, size_t(size));
    if (sign == '-' || sign == '+') out.Put(sign);
    for (int i = 0; i < n; ++i) {
        if (separator != '+' && n >= 3 && i == n - 2) out.Put('+');
        out.Put(digits[i]);
    }
    if (separator == '+') out.Put('+');
    return int32_t(out.Written());
}

int32_t ECAdjustStr(char* cstr, char separator, char sign) {
    return ECAdjustStrN(cstr, kECAdjustStrSize, separator, sign);
}
