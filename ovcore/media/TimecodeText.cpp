// Timecode texts: labels, their parser, digit regrouping, cadence phases and
// the 24-frame rewrites of a label's frame field.
#include <cstring>

#include "ovcore/media/Timecode.h"
#include "ovcore/media/internal/MediaTime.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/utils/CUtils.h"

namespace {

using namespace ovcore::detail;

// The frame field has two digits, more at rates above 99 (whose labels the
// parser cannot read back).
int FrameDigits(bool drop, int rate) {
    int digits = 2;
    if (!drop)
        for (int top = rate - 1; top >= 100; top /= 10) ++digits;
    return digits;
}

// The length of the label before any zeros are blanked or removed.
int FullLength(const timecode_t& tc, int16_t flags) {
    const timecodeDesc_t desc = EffectiveTCDesc(&tc.desc);
    const bool drop = (desc.flags & kTCDropFrame) && !(flags & kTCNonDrop);
    return ((flags & (kTCSignAlways | kTCSignNegOnly)) ? 1 : 0) + 9 + FrameDigits(drop, desc.framesPerSec);
}

// The sign the flags ask for at text[0]; answers its length, 0 or 1.
int WriteSign(char* text, bool negative, int16_t flags) {
    if (flags & kTCSignAlways) {
        text[0] = negative ? '-' : '+';
        return 1;
    }
    if (flags & kTCSignNegOnly) {
        text[0] = negative ? '-' : ' ';
        return 1;
    }
    return 0;
}

// The fields "hh:mm:ss:ff" (';' when drop) from text[p] on, with frameDigits
// frame digits and a terminator; answers the length written up to it.
int WriteFields(char* text, int p, const TCParts& parts, bool drop, int frameDigits) {
    const char sep = drop ? ';' : ':';
    const int32_t fields[3] = {parts.hours, parts.minutes, parts.seconds};
    int n = p;
    for (int32_t v : fields) {
        const int u = v > 0 ? v : 0;
        text[n++] = static_cast<char>('0' + u / 10);
        text[n++] = static_cast<char>('0' + u % 10);
        text[n++] = sep;
    }
    int f = parts.frames > 0 ? parts.frames : 0;
    for (int i = frameDigits - 1; i >= 0; --i, f /= 10) text[n + i] = static_cast<char>('0' + f % 10);
    n += frameDigits;
    text[n] = '\0';
    return n;
}

// Blanks the leading zeros of the fields from text[p] on, field by field:
// hours and minutes go whole (with their separator) when both digits are 0;
// in the seconds only the tens digit may go. Answers whether any went.
bool BlankLeadingZeros(char* text, int p) {
    bool blanked = false;
    int i = p;
    for (int field = 0; field < 2; ++field) {
        if (text[i] != '0') return blanked;
        text[i] = ' ';
        blanked = true;
        if (text[i + 1] != '0') return blanked;
        text[i + 1] = ' ';
        text[i + 2] = ' ';
        i += 3;
    }
    if (text[i] == '0') {
        text[i] = ' ';
        blanked = true;
    }
    return blanked;
}

// After blanking, a label of length n: with kTCBlankZeros the sign moves to
// the first digit; else the blanks are removed. Answers the new length.
int SettleBlanks(char* text, int p, int n, int16_t flags, bool negative) {
    if (flags & kTCBlankZeros) {
        int k = 1;
        while (text[k] == ' ') ++k;
        const char sign = text[0];
        text[0] = ' ';
        text[k - 1] = sign;
        return n;
    }
    int k = p;
    while (text[k] == ' ') ++k;
    const bool signShown = (flags & kTCSignAlways) || ((flags & kTCSignNegOnly) && negative);
    const int to = signShown ? 1 : 0;
    std::memmove(text + to, text + k, static_cast<size_t>(n) - static_cast<size_t>(k) + 1);
    return to + n - k;
}

// The label into text (at most 1 + 9 + 5 characters and the terminator);
// answers its length.
int FormatTC(const timecode_t& tc, int16_t flags, char* text) {
    const timecodeDesc_t desc = EffectiveTCDesc(&tc.desc);
    const bool drop = (desc.flags & kTCDropFrame) && !(flags & kTCNonDrop);
    const bool negative = tc.frames < 0;
    // The smallest count has no magnitude; it stays negative and prints as
    // zeros, since only positive parts are written.
    const TCParts parts = SplitCount(negative ? Negate32(tc.frames) : tc.frames, drop, desc.framesPerSec);

    const int p = WriteSign(text, negative, flags);
    const int n = WriteFields(text, p, parts, drop, FrameDigits(drop, desc.framesPerSec));
    if (!(flags & (kTCBlankZeros | kTCStripZeros))) return n;
    if (!BlankLeadingZeros(text, p)) return n;
    return SettleBlanks(text, p, n, flags, negative);
}

// The characters of a label read from the right: digits by position
// (frames, seconds, minutes, hours, days), stopping at a '-'.
struct LabelDigits {
    int digit[10] = {};
    bool negative = false;
};

// Reads text[0, len) into `digits`; at 30 frames a second, a ';' sets the
// drop-frame flag of desc and a ':' (with no ';' to its right) clears it.
// False at a character a label does not hold.
bool ReadLabel(const char* text, size_t len, timecodeDesc_t& desc, LabelDigits& digits) {
    int count = 0;
    bool semicolon = false;
    const bool at30 = desc.framesPerSec == 30;
    for (size_t i = len; i-- > 0;) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (count < 10) digits.digit[count++] = c - '0';
        } else if (c == '-') {
            digits.negative = true;
            break;
        } else if (c == ';') {
            if (at30) {
                desc.flags |= kTCDropFrame;
                semicolon = true;
            }
        } else if (c == ':') {
            if (at30 && !semicolon) desc.flags &= ~kTCDropFrame;
        } else if (c != ' ' && c != '.' && c != '+') {
            return false;
        }
    }
    return true;
}

}  // namespace

char* TCToStr(timecode_t tc, char* buf, int32_t bufLen, int16_t flags) {
    if (!OV_CHECK(buf != NULL)) return nullptr;
    if (bufLen > 0) buf[0] = '\0';
    if (((flags & kTCZeroEmpty) && tc.frames == 0) || ((flags & kTCNullEmpty) && tc.frames == kTCNullFrames))
        return nullptr;
    // A label has at most 15 characters: a buffer with room for the whole
    // label takes it directly; a shorter one only what is left after zeros
    // are removed, when that fits.
    if (bufLen > 15 || bufLen > FullLength(tc, flags)) {
        FormatTC(tc, flags, buf);
        return buf;
    }
    char text[16];
    const int n = FormatTC(tc, flags, text);
    if (n >= bufLen) {
        if (bufLen > 0) buf[0] = '\0';
        return nullptr;
    }
    std::memcpy(buf, text, static_cast<size_t>(n) + 1);
    return buf;
}

unsigned char TCTextToTC(timecode_t* out, const char* text, size_t len, int16_t flags,
                         const timecodeDesc_t* desc) {
    if (!OV_CHECK(out != NULL)) return false;
    out->desc = EffectiveTCDesc(desc);
    out->frames = (flags & kTCNullEmpty) ? kTCNullFrames : 0;
    if (flags & kTCNonDrop) out->desc.flags &= ~kTCDropFrame;
    if (!text || len == 0) return false;

    LabelDigits read;
    if (!ReadLabel(text, len, out->desc, read)) {
        out->frames = 0;
        return false;
    }
    auto pair = [&](int at) { return static_cast<int16_t>(read.digit[at + 1] * 10 + read.digit[at]); };
    const timecodeDesc_t own = out->desc;
    *out = TCConstruct(pair(8), pair(6), pair(4), pair(2), pair(0), &own);
    if (read.negative) out->frames = Negate32(out->frames);
    return true;
}

unsigned char TCStrToTC(timecode_t* out, const char* text, int16_t flags, const timecodeDesc_t* desc) {
    return TCTextToTC(out, text, text ? std::strlen(text) : 0, flags, desc);
}

int32_t TCAdjustStrN(char* text, int32_t size, char separator, char sign) {
    if (!OV_CHECK(text != NULL)) return 0;
    // The digits are taken out first: the new text may be longer than the old.
    char digits[31];
    int n = 0;
    for (const char* s = text; *s && n < 31; ++s)
        if (*s >= '0' && *s <= '9') digits[n++] = *s;
    if (size <= 0) return 0;
    TextOut out(text, static_cast<size_t>(size));
    if (sign == '-' || sign == '+') out.Put(sign);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 2 == 0) out.Put(separator);
        out.Put(digits[i]);
    }
    return static_cast<int32_t>(out.Written());
}

int32_t TCAdjustStr(char* text, char separator, char sign) {
    return TCAdjustStrN(text, kTCAdjustStrSize, separator, sign);
}

namespace {

struct CadenceRow {
    uint32_t word;
    const char* names[6];  // ends at the first null
};

// The rows the phase functions search. 1 bits of a word line up with the
// named phases from the top bit, 0 with "X".
constexpr CadenceRow kCadences[] = {
    {0x00000000u, {nullptr}},
    {0x80000000u, {nullptr}},
    {0xD8000000u, {"A", "B", "X", "C", "D", nullptr}},
};

const CadenceRow* FindCadence(uint32_t cadence) {
    for (const CadenceRow& row : kCadences)
        if (row.word == cadence) return &row;
    return nullptr;
}

}  // namespace

unsigned char TCStrToPhase(unsigned char* phase, const char* text, uint32_t cadence) {
    if (phase) *phase = 0;
    const CadenceRow* row = FindCadence(cadence);
    if (!row) return false;
    if (!text) text = "";
    const size_t textLen = std::strlen(text);
    for (int i = 0; row->names[i]; ++i) {
        const size_t nameLen = std::strlen(row->names[i]);
        if (CIstrncmp(text, row->names[i], static_cast<int32_t>(textLen < nameLen ? textLen : nameLen)) ==
            0) {
            if (phase) *phase = static_cast<unsigned char>(i);
            return true;
        }
    }
    return false;
}

void TCPrintPhase(unsigned char phase, uint32_t cadence, char* buf, int32_t bufLen) {
    if (!buf || bufLen <= 0) return;
    TextOut out(buf, static_cast<size_t>(bufLen));
    const CadenceRow* row = FindCadence(cadence);
    if (!row) return;
    for (int i = 0; row->names[i]; ++i)
        if (i == phase) {
            out.Put(row->names[i]);
            return;
        }
}

namespace {

// A label of the hh:mm:ss:ff shape: eleven characters at least.
bool LabelShape(const char* textbuf) {
    return OV_CHECK(textbuf != NULL) && OV_CHECK(strnlen(textbuf, 11) == 11);
}

// The frame field as a number; false when it is not two digits.
bool FrameField(const char* textbuf, int* f) {
    const char t = textbuf[9];
    const char u = textbuf[10];
    if (t < '0' || t > '9' || u < '0' || u > '9') return false;
    *f = (t - '0') * 10 + (u - '0');
    return true;
}

void PutFrameField(char* textbuf, int f) {
    textbuf[9] = static_cast<char>('0' + (f / 10) % 10);
    textbuf[10] = static_cast<char>('0' + f % 10);
}

// f * factor + 0.5 truncated, the factor a single-precision constant and the
// product wider (exact for two-digit fields, which are never negative).
int Scale(int f, float factor) {
    const double scaled = double{static_cast<float>(f)} * double{factor} + 0.5;
    return static_cast<int>(scaled);
}

// Rewrites the label in place, never past its own terminator.
void WriteBack(char* textbuf, timecode_t tc) {
    char text[32];
    if (TCToStr(tc, text, sizeof text, 0) && std::strlen(text) <= std::strlen(textbuf))
        std::strcpy(textbuf, text);
}

// Reads the label at {drop, rate}, relabels the count at newRate, writes it back.
void Relabel(char* textbuf, unsigned char drop, uint16_t rate, uint16_t newRate, int32_t extraFrames) {
    const timecodeDesc_t desc = TCCreateDesc(drop, rate);
    timecode_t tc;
    TCStrToTC(&tc, textbuf, 0, &desc);
    tc.frames = Wrap32(int64_t{tc.frames} + extraFrames);
    tc.desc.framesPerSec = newRate;
    WriteBack(textbuf, tc);
}

}  // namespace

void TCcvtTo24(int16_t mode, char* textbuf, unsigned char rollover) {
    if (mode < 2 || mode > 4 || !LabelShape(textbuf)) return;
    int f = 0;
    switch (mode) {
        case 2:
            if (!OV_CHECK(textbuf[8] == ':') || !FrameField(textbuf, &f)) return;
            PutFrameField(textbuf, Scale(f, 0.96f));
            return;
        case 3: {
            // Frame 24 at 25 rolls over into the next second: one frame on,
            // with every carry it brings.
            const bool roll = rollover && textbuf[9] == '2' && textbuf[10] == '4';
            Relabel(textbuf, 0, 25, 24, roll ? 1 : 0);
            return;
        }
        case 4:
            if (textbuf[8] == ';') {
                const timecodeDesc_t drop30 = TCCreateDesc(1, 30);
                timecode_t tc;
                TCStrToTC(&tc, textbuf, 0, &drop30);
                TCChangeDrop(&tc, 0);
                WriteBack(textbuf, tc);
            } else if (!OV_CHECK(textbuf[8] == ':')) {
                return;
            }
            if (!FrameField(textbuf, &f)) return;
            PutFrameField(textbuf, Scale(f, 0.8f));
            return;
        default: return;
    }
}

void TCcvtFrom24(int16_t mode, char* textbuf, unsigned char /*unused*/) {
    if (mode < 2 || mode > 4 || !LabelShape(textbuf)) return;
    if (mode == 3) {
        Relabel(textbuf, 0, 24, 25, 0);
        return;
    }
    int f = 0;
    if (!OV_CHECK(textbuf[8] == ':') || !FrameField(textbuf, &f)) return;
    const int rate = mode == 2 ? 25 : 30;
    PutFrameField(textbuf, Scale(f * rate, 0.041666668f));
}
