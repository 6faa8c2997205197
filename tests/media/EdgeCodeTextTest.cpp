/*
 * Checks the texts of film edge codes in both directions: printing as key number, footage, metres
 * or by a format string, and parsing them back to a frame count. The small helpers turn each call
 * into a string, so that most tests are tables of input and expected text. The round-trip tests
 * then print random counts, parse the result and compare the counts, with the seed in most failure
 * messages. Further tests hold the printers to their buffer length and feed the parsers damaged
 * text. Null arguments are tried under a RecordingFatal, which keeps the report for checking.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/media/EdgeCodeText.h"

#include "MediaTestHelpers.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using mediatest::AdjustCase;
using mediatest::CheckAdjust;
using mediatest::Contains;

// The default prefix is a full eight characters, the form that edge type 0 prints in groups.
edgecodeDesc_t Film(filmType_t type, edgeType_t edge = 0, const char* prefix = "KJ231234") {
    return ECCreateDesc(prefix, type, edge);
}

std::string KeyStr(const edgecode_t& ec, unsigned char shortPrefix = 0) {
    char buf[64];
    return ECToStr(ec, buf, sizeof buf, shortPrefix);
}

// Picks the key form or the footage form of the text without prefix. The printer may return null
// (flag 0x10 with a count of zero does), and a std::string can't be built from that, so null
// becomes a visible marker.
std::string Footage(const edgecode_t& ec, int16_t flags, bool keyForm = false) {
    char buf[64];
    const char* s =
        keyForm ? ECToStrSansHeader(ec, buf, sizeof buf, flags) : ECToFootageStr(ec, buf, sizeof buf, flags);
    return s ? std::string(s) : std::string("<null>");
}

// Besides returning the text, this checks in every use that ECPrintf reports exactly the number of
// characters before the terminator.
std::string Printf(const char* format, const edgecode_t& ec) {
    char buf[kECPrintfSize];
    const int n = ECPrintf(buf, format, &ec);
    EXPECT_EQ(size_t(n), std::strlen(buf)) << (format ? format : "(null)");
    return buf;
}

// KJ 23 1234, footage 5678, frame 12 (the example of the key-number text).
edgecode_t Sample(filmType_t type = 0, edgeType_t edge = 0) {
    // On film type 0 the count is 5678 * 16 + 12 = 90860, a number the parser tests below expect
    // again. On type 1 it is 5678 * 20 + 12 = 113572.
    const edgecodeDesc_t d = Film(type, edge);
    return ECConstruct(5678, 12, &d);
}

// ---- Key-number and footage texts -----------------------------------------

TEST(EdgeCodeText, KeyNumberTexts) {
    struct Case {
        edgecode_t ec;
        unsigned char shortPrefix;
        const char* text;
    };
    // The edge type sets the grouping and the number of footage digits, and film type 1 puts "&"
    // before the frame. The short prefix drops the first two characters for edge type 0 but the
    // last two for edge type 1.
    const Case cases[] = {
        {Sample(0, 0), 0, "KJ 23 1234-5678+12"},
        {Sample(0, 0), 1, "231234-5678+12"},
        {Sample(0, 1), 0, "KJ231234-5678+12"},
        {Sample(0, 1), 1, "KJ2312-5678+12"},
        {Sample(0, 2), 0, "KJ231234-05678+12"},
        {Sample(0, 5), 0, "KJ231234-05678+12"},  // any other edge type: five digits
        {Sample(1, 0), 0, "KJ 23 1234-5678&12"},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyStr(c.ec, c.shortPrefix), c.text);
    // Edge type 3 prints a plain count in six digits, with no separate frame.
    const edgecodeDesc_t count = Film(0, 3);
    EXPECT_EQ(KeyStr(ECCreateDur(123, &count)), "KJ231234-000123");
    EXPECT_EQ(KeyStr(ECCreateDur(12345678, &count)), "KJ231234-345678");  // higher digits dropped
    const edgecodeDesc_t shortOne = Film(0, 0, "AB");
    // A prefix of two characters is not grouped, although edge type 0 groups a full one.
    EXPECT_EQ(KeyStr(ECConstruct(7, 1, &shortOne)), "AB-0007+01");
    const edgecodeDesc_t wide = Film(0, 1);
    // The footage is cut to its four digits: 123456 prints as 3456, so such a text can't be read
    // back to its count.
    EXPECT_EQ(KeyStr(ECConstruct(123456, 1, &wide)), "KJ231234-3456+01");
    // 3-perf film prints the walk from its reference: 85 frames from
    // (0, 0, phase 1) is one 64-frame cycle of three feet and a 21-frame foot.
    const edgecodeDesc_t threePerf = Film(7, 1);
    EXPECT_EQ(KeyStr(ECCreateDur(85, &threePerf)), "KJ231234-0004+00");
    EXPECT_EQ(Footage(ECCreateDur(85, &threePerf), 0x20), "4+00");  // no footage-unit conversion
    // The sign is printed apart and the size of the count is walked: 84 is 64 frames (three feet)
    // and 20 more, hence 3+20. Walking backwards from the reference would end at another frame.
    EXPECT_EQ(Footage(ECCreateDur(-84, &threePerf), 0x01), "-0003+20");
    const edgecodeDesc_t scaled = Film(9, 1);
    EXPECT_EQ(KeyStr(ECConstruct(7, 3, &scaled)), "KJ231234-0007+06");  // frame 3 shows as 6
}

TEST(EdgeCodeText, FootageTexts) {
    const edgecodeDesc_t e1 = Film(0, 1);
    const edgecode_t zero5 = ECConstruct(0, 5, &e1);
    const edgecode_t neg = ECCreateDur(-(16 * 42 + 3), &e1);
    const edgecodeDesc_t f1 = Film(1, 1);
    const edgecodeDesc_t count = Film(0, 3);
    const edgecodeDesc_t e2 = Film(0, 2);
    struct Case {
        edgecode_t ec;
        // Flag 0x01 writes a sign in all cases and 0x02 a space in place of the plus; without
        // either, a negative count prints like a positive one. 0x04 pads the footage with spaces
        // and 0x20 drops the padding, but 0x04 wins when both are set. 0x10 gives null for a count
        // of zero.
        int16_t flags;
        bool keyForm;
        const char* text;
    };
    const Case cases[] = {
        {zero5, 0, false, "0000+05"},
        {zero5, 0x04, false, "   0+05"},
        {zero5, 0x20, false, "0+05"},
        {zero5, 0x24, false, "   0+05"},
        {ECCreateDur(0, &e1), 0x10, false, "<null>"},
        {ECCreateDur(0, &e1), 0, false, "0000+00"},
        {neg, 0, false, "0042+03"},
        {neg, 0x01, false, "-0042+03"},
        {neg, 0x02, false, "-0042+03"},
        {zero5, 0x01, false, "+0000+05"},
        {zero5, 0x02, false, " 0000+05"},
        {neg, 0x21, false, "-42+03"},
        {neg, 0x05, false, "-  42+03"},
        {ECCreateDur(45, &f1), 0, false, "0001+05"},  // footage form: 40 frames a foot
        {ECCreateDur(45, &f1), 0, true, "0002&05"},   // key form: 20 frames a count
        {ECCreateDur(45, &f1), 0x20, true, "2&05"},
        {ECCreateDur(123, &count), 0, false, "000123"},
        {ECCreateDur(-123, &count), 0x01, false, "-000123"},
        {ECCreateDur(123, &count), 0x01, false, "+000123"},
        {ECCreateDur(-123, &count), 0x02, false, "-000123"},
        {ECCreateDur(123, &count), 0x02, false, " 000123"},
        {ECConstruct(7, 1, &e2), 0x20, false, "7+01"},
        {ECConstruct(0, 0, &e2), 0x04, false, "    0+00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Footage(c.ec, c.flags, c.keyForm), c.text) << c.text << " flags " << c.flags;
    }
    char buf[16];
    // The frames text is the footage form without flags: 45 frames at 40 to the foot are 1+05.
    EXPECT_STREQ(ECToFramesStr(ECCreateDur(45, &f1), buf, sizeof buf), "0001+05");
}

TEST(EdgeCodeText, Metres) {
    // On type 0 a frame is 1.9 cm, so 52 frames are 0.988 m and print 0, while 53 are 1.007 m and
    // print 1. A single negative frame gives "0", without a minus, and INT32_MIN must come through
    // without its sign being flipped in 32 bits.
    struct Case {
        filmType_t type;
        int32_t frames;
        const char* text;
    };
    // frames * frameLengthCm * 0.01 in double, truncated toward zero.
    const Case cases[] = {
        {0, 0, "0"},
        {0, 52, "0"},
        {0, 53, "1"},
        {0, 1000, "19"},
        {0, 100000, "1900"},
        {5, 1000, "71"},
        {1, 1000000, "7620"},
        {7, 1000, "14"},
        {0, -53, "-1"},
        {0, -1, "0"},
        {0, INT32_MIN, "-40802189"},
    };
    for (const Case& c : cases) {
        const edgecodeDesc_t d = Film(c.type);
        char buf[32];
        EXPECT_STREQ(ECToMetersStr(ECCreateDur(c.frames, &d), buf, sizeof buf), c.text) << c.frames;
    }
    ovtest::RecordingFatal fatal;
    // Unlike ECToStr, the metres printer has no buffer of its own to fall back on: a null buffer
    // is reported and null comes back.
    EXPECT_EQ(ECToMetersStr(ECGetDefault(5), nullptr, 10), nullptr);
    EXPECT_EQ(fatal.Count(), 1u);
}

// The printers honour the length they are given: the text is cut, nothing
// is written past bufLen.
TEST(EdgeCodeText, PrintersNeverWritePastBufLen) {
    const edgecode_t ec = Sample();
    using Printer = char* (*)(const edgecode_t&, char*, int32_t);
    // The five printers differ in their arguments, so small lambdas bring them to one signature.
    // The sign flag 0x01 adds one more leading character that has to be cut correctly.
    const Printer printers[] = {
        [](const edgecode_t& e, char* b, int32_t n) { return ECToStr(e, b, n, 0); },
        [](const edgecode_t& e, char* b, int32_t n) { return ECToStrSansHeader(e, b, n, 0x01); },
        [](const edgecode_t& e, char* b, int32_t n) { return ECToFootageStr(e, b, n, 0x01); },
        [](const edgecode_t& e, char* b, int32_t n) { return ECToFramesStr(e, b, n); },
        [](const edgecode_t& e, char* b, int32_t n) { return ECToMetersStr(e, b, n); },
    };
    for (size_t p = 0; p < std::size(printers); ++p) {
        char full[64];
        const std::string whole = printers[p](ec, full, sizeof full);
        // Runs from no room at all up to the first length that holds the whole text with its
        // terminator.
        for (int32_t len = 0; len <= int32_t(whole.size()) + 1; ++len) {
            char buf[64];
            std::memset(buf, 0x7F, sizeof buf);
            printers[p](ec, buf, len);
            if (len > 0) {
                // A length of n leaves room for n - 1 characters and the terminator, so the key
                // text cut at 5 is "KJ 2". With length 0 not even a terminator may be written,
                // which only the check of the fill below can show.
                EXPECT_EQ(std::string(buf), whole.substr(0, size_t(len - 1))) << p << " len " << len;
            }
            for (int32_t i = std::max(len, 0); i < 64; ++i) ASSERT_EQ(buf[i], 0x7F) << p << " len " << len;
        }
    }
}

TEST(EdgeCodeText, OwnBuffersArePerThread) {
    const edgecode_t a = Sample();
    // A null buffer makes the printer use storage that belongs to the calling thread.
    const char* mine = ECToStr(a, nullptr, 0, 0);
    EXPECT_STREQ(mine, "KJ 23 1234-5678+12");
    std::string other;
    const char* theirs = nullptr;
    std::thread t([&] {
        theirs = ECToStr(ECCreateDur(0, &a.desc), nullptr, 0, 0);
        // The text is copied while the thread still runs, because its storage ends with it.
        // Afterwards the pointer is only compared, not read.
        other = theirs;
    });
    t.join();
    EXPECT_NE(mine, theirs);
    // The first thread's text must still be intact after the other thread has printed a different
    // one.
    EXPECT_STREQ(mine, "KJ 23 1234-5678+12");
    EXPECT_EQ(other, "KJ 23 1234-0000+00");
    EXPECT_STREQ(ECToFootageStr(a, nullptr, 0, 0x20), "5678+12");
}

// ---- The free format -------------------------------------------------------

TEST(EdgeCodeText, PrintfEveryConversionAndModifier) {
    const edgecode_t ec = Sample();
    edgecode_t neg = ec;
    neg.frames = -ec.frames;
    const edgecode_t amp = Sample(1, 1);
    const edgecode_t e2 = Sample(0, 2);
    struct Case {
        const char* format;
        edgecode_t ec;
        const char* text;
    };
    // G is the prefix, F the footage, O the frame and "+" the separator of the film type. "*"
    // takes the default width, "p", "m" and "s" choose the sign, and "!" prints blanks as wide as
    // the text would be. An unknown letter or an unfinished conversion prints nothing. The "\xA1"
    // literals are split because a hex escape would otherwise take the digit after it as its own.
    const Case cases[] = {
        {nullptr, ec, "KJ 23 1234-5678+12"},
        {nullptr, amp, "KJ231234-5678&12"},
        {nullptr, e2, "KJ231234-05678+12"},
        {"%G", ec, "KJ231234"},
        {"%*G", ec, "KJ 23 1234"},
        {"%*G", e2, "KJ231234"},  // default 4: eight characters
        {"%12G", ec, "  KJ 23 1234"},
        {"%-12G|", ec, "KJ231234    |"},  // -12 is below 10: not grouped
        {"%-*G", ec, "KJ 23 1234"},       // "-" negates only a written width
        {"%F", ec, "5678"},
        {"%*F", ec, "5678"},
        {"%*F", e2, " 5678"},  // zeros only with a written "0"
        {"%0*F", e2, "05678"},
        {"%2F", ec, "78"},  // a width w reduces modulo 10^w
        {"%3F", ec, "678"},
        {"%06F", ec, "005678"},
        {"%-6F|", ec, "5678  |"},
        {"%-06F|", ec, "5678  |"},
        {"%O", ec, "12"},
        {"%4O", ec, "  12"},
        {"%04O", ec, "0012"},
        {"%-4O|", ec, "12  |"},
        {"%*O", Sample(0, 0), "12"},
        {"%+", ec, "+"},
        {"%+", amp, "&"},
        {"%%F", ec, "%F"},
        {"%%", ec, "%"},
        {"a%xb", ec, "ab"},
        {"abc%", ec, "abc"},
        {"abc%-0", ec, "abc"},
        {"%pF", ec, "+5678"},
        {"%mF", ec, "5678"},
        {"%sF", ec, " 5678"},
        {"%pF", neg, "-5678"},
        {"%mF", neg, "-5678"},
        {"%sF", neg, "-5678"},
        {"%!O|", ec, "  |"},
        {"%!pF|", ec, "     |"},
        {"%*!sO|", neg, "   |"},
        {"%p+", neg, "-+"},
        {"%P", ec,
         "\xA1"
         "0"},
        {"%Q|", ec, "  |"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printf(c.format, c.ec), c.text) << (c.format ? c.format : "(null)");
    }
}

TEST(EdgeCodeText, PrintfPerforations) {
    edgecode_t ec = Sample();
    struct Case {
        // The flags decide here, not the film type, which is 0. In the rows below, bits 0x0C give
        // the digit directly (0x08 is 2, 0x0C is 3), while 0x20 and 0x40 take the phase of the
        // walked position, 3. 0x40 alone prints a space in place of the mark, and 0x20 brings the
        // mark back when both are set.
        uint8_t perfFlags;
        const char* p;
        const char* q;
    };
    // Walked from reference footage 0 frame 0 phase 1, 90860 frames is
    // 1419 cycles (4257 feet) and 44 more: (4259, 2, 3).
    const Case cases[] = {
        {0x00,
         "\xA1"
         "0",
         "  "},
        {0x08,
         "\xA1"
         "2",
         "\xA1"
         "2"},
        {0x0C,
         "\xA1"
         "3",
         "\xA1"
         "3"},
        {0x20,
         "\xA1"
         "3",
         "\xA1"
         "3"},
        {0x40, " 3", " 3"},
        {0x60,
         "\xA1"
         "3",
         "\xA1"
         "3"},
        {0x10,
         "\xA1"
         "0",
         "  "},
    };
    for (const Case& c : cases) {
        ec.desc.perfFlags = c.perfFlags;
        EXPECT_EQ(Printf("%P", ec), c.p) << int(c.perfFlags);
        EXPECT_EQ(Printf("%Q", ec), c.q) << int(c.perfFlags);
    }
    ec.desc.perfFlags = 0x20;
    // With 0x20 set, the footage and frame come from the 3-perforation walk too: the same count
    // that prints as 5678+12 without the flag is now 4259+02.
    EXPECT_EQ(Printf("%0*F+%0*O", ec), "4259+02");
}

TEST(EdgeCodeText, PrintfStaysInItsBuffer) {
    const edgecode_t ec = Sample();
    char buf[300];
    std::memset(buf, 0x7F, sizeof buf);
    // The result is the number of characters that fit, not the length of the full text: five bytes
    // hold four characters and the terminator.
    EXPECT_EQ(ECPrintfN(buf, 5, nullptr, &ec), 4);
    EXPECT_STREQ(buf, "KJ 2");
    EXPECT_EQ(buf[5], 0x7F);
    // Widths far beyond the buffer: the exported form writes kECPrintfSize at most.
    std::memset(buf, 0x7F, sizeof buf);
    // The first width is larger than a 32-bit integer can hold, so reading it must not overflow,
    // and the output must still stop one byte short of the buffer for the terminator.
    EXPECT_EQ(ECPrintf(buf, "%999999999999F%99999O", &ec), kECPrintfSize - 1);
    EXPECT_EQ(buf[kECPrintfSize - 1], '\0');
    EXPECT_EQ(buf[kECPrintfSize], 0x7F);
    // With no room at all the answer is 0; the two null cases after it also give 0, but with a
    // report that names the argument.
    EXPECT_EQ(ECPrintfN(buf, 0, "%F", &ec), 0);
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(ECPrintf(nullptr, "%F", &ec), 0);
    EXPECT_TRUE(Contains(fatal.LastMessage(), "buffer")) << fatal.LastMessage();
    EXPECT_EQ(ECPrintf(buf, "%F", nullptr), 0);
    EXPECT_TRUE(Contains(fatal.LastMessage(), "edge")) << fatal.LastMessage();
}

// ---- Parsers ---------------------------------------------------------------

struct Parsed {
    bool ok;
    unsigned char positive;
    edgecode_t ec;
};

Parsed ParseKey(const char* text, const edgecodeDesc_t& desc) {
    Parsed p{};
    // Starts from a value the parser has no reason to store, so a sign flag left unset shows up as
    // 9 rather than passing for a real answer.
    p.positive = 9;
    p.ok = ECStrToEC(&p.ec, text, &p.positive, &desc);
    return p;
}

TEST(EdgeCodeText, ParserShapes) {
    const edgecodeDesc_t d = Film(0, 0, "ZZ");
    struct Case {
        const char* text;
        bool ok;
        int32_t frames;
        edgeType_t edge;
        const char* prefix;
    };
    // The text, not the descriptor, decides the prefix and edge type: the descriptor brings "ZZ",
    // yet "5678+12" comes back with no prefix and edge type 1. After a grouped prefix or a dash,
    // five footage digits give edge type 2. The count is footage * 16 + frame, so 5678+12 is
    // 90860.
    const Case cases[] = {
        {"KJ 23 1234 5678+12", true, 90860, 0, "KJ231234"},
        {"KJ 23 1234 56789+12", true, 16 * 56789 + 12, 2, "KJ231234"},
        {"KJ231234-5678+12", true, 90860, 0, "KJ231234"},  // longer than 10 before the frame: edge type 0
        {"AB1234-5678+12", true, 90860, 0, "AB1234"},
        {"KJ 23 1234 99999999+12", true, 16 * 99999999 + 12, 0, "KJ231234"},  // no longer modulo 65536
        {"5678+12", true, 90860, 1, ""},
        {"12", true, 12, 1, ""},
        {"+12", true, 12, 1, ""},
        {"123", true, 23, 1, ""},  // the last two digits are the frame
        {"7+1", true, 16 * 7 + 1, 1, ""},
        {"AB-5678+12", true, 90860, 1, "AB"},
        {"AB-56789+12", true, 16 * 56789 + 12, 2, "AB"},
        {"AB 5678+12", true, 90860, 1, "AB"},
        {"A12345+12", true, 16 * 12345 + 12, 1, "A"},
        {"abcdefghij", true, 0, 1, "abcde"},
        {"KJ 23 1234 +12", false, 0, 0, "KJ231234"},
        {"AB-+12", false, 0, 1, ""},
        {"", false, 0, 0, "ZZ"},
        {"-", false, 0, 0, "ZZ"},
        {"+", false, 0, 0, "ZZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = ParseKey(c.text, d);
        EXPECT_EQ(p.ok, c.ok);
        // For a refused text only the refusal is checked; the other columns of such a row are not
        // compared.
        if (!p.ok) continue;
        EXPECT_EQ(p.positive, 1);
        EXPECT_EQ(p.ec.frames, c.frames);
        EXPECT_EQ(p.ec.desc.edgeType, c.edge);
        // An eight-character prefix has no terminator in its field, so the length is limited to 8
        // before the string is built.
        EXPECT_EQ(std::string(p.ec.desc.prefix, strnlen(p.ec.desc.prefix, 8)), c.prefix);
    }
    const Parsed negative = ParseKey("-12+05", d);
    EXPECT_TRUE(negative.ok);
    // The sign is given twice: the flag becomes 0 and the count itself is negative, -(16 * 12 + 5)
    // = -197.
    EXPECT_EQ(negative.positive, 0);
    EXPECT_EQ(negative.ec.frames, -(16 * 12 + 5));
    // Only 31 characters are read: the frame digits past them are not seen.
    // "KJ 23 1234 " and 18 zeros leave "56" as the last two characters read.
    const std::string longText = "KJ 23 1234 " + std::string(18, '0') + "5678+12";
    const Parsed cut = ParseKey(longText.c_str(), d);
    EXPECT_TRUE(cut.ok);
    // The footage read is zero and 56 is taken as the frame as it stands, although a foot of this
    // film type has only 16 frames.
    EXPECT_EQ(cut.ec.frames, 56);
}

TEST(EdgeCodeText, ParserCountsAndOtherForms) {
    // With edge type 3 the digits are a plain count, with no footage or frame. A leading dash is
    // the sign, the one after the prefix is a separator, and a text without digits is refused.
    const edgecodeDesc_t count = Film(0, 3, "ZZ");
    Parsed p = ParseKey("AB-123456", count);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.ec.frames, 123456);
    EXPECT_EQ(std::string(p.ec.desc.prefix), "AB");
    p = ParseKey("-AB-12", count);
    EXPECT_EQ(p.ec.frames, -12);
    EXPECT_EQ(p.positive, 0);
    EXPECT_FALSE(ParseKey("AB", count).ok);

    // Footage form: through framesPerFootage, then framesPerKey.
    const edgecodeDesc_t f1 = Film(1, 1);
    edgecode_t ec{};
    // The same 45 frames in two forms: 1 * 40 + 5 in feet and 2 * 20 + 5 in key numbers.
    EXPECT_TRUE(ECFootageStrToEC(&ec, "0001+05", nullptr, &f1));
    EXPECT_EQ(ec.frames, 45);
    EXPECT_EQ(std::string(ec.desc.prefix, 8), "KJ231234");  // the footage form keeps the prefix
    EXPECT_TRUE(ECStrToEC(&ec, "0002&05", nullptr, &f1));   // "&" ends the footage like "+"
    EXPECT_EQ(ec.frames, 45);
    // The key parser replaces the prefix with the one in the text, which has none here, so the
    // prefix left by the footage parse is gone.
    EXPECT_EQ(ec.desc.prefix[0], '\0');
    // Three-perforation reference and absolute count.
    const edgecodeDesc_t d7 = Film(7, 1);
    // The reference is foot 0 frame 0, in the phase that leads to phase 3 at
    // foot 2, where the count starts: the edge code prints as the text read.
    EXPECT_TRUE(ECStrToEC3Perf(&ec, "AB-0002+00", "3", nullptr, &d7));
    // Foot 2 in phase 3 means that feet 0 and 1 were in phases 1 and 2, 21 frames each, so the
    // count is 42 and the reference phase is 1.
    EXPECT_EQ(ec.frames, 42);
    int32_t footage;
    int16_t frame, phase;
    ECGet3PerfInfo(&ec, &footage, &frame, &phase);
    EXPECT_EQ(footage, 0);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(KeyStr(ec), "AB-0002+00");
    EXPECT_TRUE(ECStrToEC3Perf(&ec, "AB-0002+07", "2", nullptr, &d7));
    EXPECT_EQ(ec.frames, 2 * 21 + 1 + 7);  // feet of phases 3 and 1 before it
    EXPECT_EQ(KeyStr(ec), "AB-0002+07");
    ECDeconstruct3Perf(ec, &footage, &frame, &phase);
    EXPECT_EQ(phase, 2);
    // A phase text that is not a digit is still accepted, but the footage is then not counted and
    // the result is 0.
    EXPECT_TRUE(ECStrToEC3Perf(&ec, "AB-0002+00", "x", nullptr, &d7));
    EXPECT_EQ(ec.frames, 0);
    EXPECT_TRUE(ECStrToEC3Perf(&ec, "AB-0001+00", "1", nullptr, &d7));
    // Foot 1 in phase 1 follows a foot in phase 3, the long one, hence 22 rather than 21.
    EXPECT_EQ(ec.frames, 22);

    ovtest::RecordingFatal fatal;
    // Each of the three required pointers is tried as null in turn, and each time the parser
    // answers false. The sign output is optional: it is null in many calls above.
    EXPECT_FALSE(ECStrToEC(nullptr, "1", nullptr, &d7));
    EXPECT_TRUE(Contains(fatal.LastMessage(), "aEC")) << fatal.LastMessage();
    EXPECT_FALSE(ECStrToEC(&ec, nullptr, nullptr, &d7));
    EXPECT_FALSE(ECStrToEC(&ec, "1", nullptr, nullptr));
    EXPECT_TRUE(Contains(fatal.LastMessage(), "ecDesc")) << fatal.LastMessage();
}

// Print, parse, print: the key form for every film type with a row of
// whole-number frames, and the footage form for all of them (every film
// and edge type: EveryTextPrintedReadsBackForEveryFilmAndEdgeType).
TEST(EdgeCodeText, RoundTrips) {
    std::mt19937 rng(ovtest::TestSeed());
    for (filmType_t type : {0, 1, 2, 3, 4, 5, 6, 10, 11}) {
        for (edgeType_t edge : {0, 1, 2}) {
            const edgecodeDesc_t d = Film(type, edge);
            const int32_t perKey = ECGetFilmInfo(type).framesPerKey;
            // The footage field holds four digits, or five for edge type 2, so larger counts would
            // lose digits in print. For type 0 the limit is 160000, which makes 9999+15 the
            // highest text.
            const int32_t limit = perKey * (edge == 2 ? 100000 : 10000);
            for (int i = 0; i < 300; ++i) {
                const edgecode_t ec = ECCreateDur(int32_t(rng() % uint32_t(limit)), &d);
                char text[64];
                ECToStr(ec, text, sizeof text, 0);
                edgecode_t back{};
                ASSERT_TRUE(ECStrToEC(&back, text, nullptr, &d)) << text;
                ASSERT_EQ(back.frames, ec.frames) << text;
                char footage[64];
                ECToFootageStr(ec, footage, sizeof footage, 0x01);
                ASSERT_TRUE(ECFootageStrToEC(&back, footage, nullptr, &d)) << footage;
                // The footage form has the same number of digits, so a count beyond them could not
                // come back. For the types listed a foot has at least as many frames as a key
                // number, so the condition holds for each count drawn here.
                if (ECGetFilmInfo(type).framesPerFootage * 10000 > ec.frames || edge == 2) {
                    ASSERT_EQ(back.frames, ec.frames) << footage;
                }
                char formatted[kECPrintfSize];
                // A null format must give the same text as ECToStr with the full prefix.
                ECPrintf(formatted, nullptr, &ec);
                ASSERT_STREQ(formatted, text);
            }
        }
    }
}

// Differential: every key-number text ECToStr prints (full and short
// prefix, prefixes of 0 to 8 characters, every footage its digits hold) reads
// back to the count printed. Five-digit footages from 65536 once came back
// modulo 65536, and a text without prefix ("-0012+05") came back negated.
TEST(EdgeCodeText, WhatIsPrintedReadsBackToTheSameCount) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (filmType_t type : {0, 1, 2, 3, 4, 5, 6, 10, 11}) {
        for (edgeType_t edge : {0, 1, 2}) {
            const int32_t perKey = ECGetFilmInfo(type).framesPerKey;
            const int32_t limit = perKey * (edge == 2 ? 100000 : 10000);
            for (int i = 0; i < 200; ++i) {
                std::string prefix(rng() % 9, ' ');
                // The array's size includes its terminator, so one is taken off to keep a zero
                // byte out of the prefix.
                for (char& c : prefix) c = kChars[rng() % (sizeof kChars - 1)];
                const edgecodeDesc_t d = Film(type, edge, prefix.c_str());
                // Near the top of the footages half of the time.
                const uint32_t span = uint32_t(limit) - (i % 2 ? uint32_t(limit) / 4 : 0u);
                // The count is drawn downwards from the highest one. In odd rounds the lowest
                // quarter is left out: for type 0 and edge type 2 they cover 400000 to 1599999,
                // which is footage 25000 and up.
                const int32_t frames = int32_t(uint32_t(limit) - 1 - rng() % span);
                const edgecode_t ec = ECCreateDur(frames, &d);
                for (unsigned char shortPrefix : {0, 1}) {
                    const std::string text = KeyStr(ec, shortPrefix);
                    edgecode_t back{};
                    unsigned char positive = 9;
                    ASSERT_TRUE(ECStrToEC(&back, text.c_str(), &positive, &d)) << text << " seed " << seed;
                    EXPECT_EQ(positive, 1) << text;
                    ASSERT_EQ(back.frames, ec.frames) << text << " seed " << seed;
                }
            }
        }
    }
    // The two texts of the report.
    const edgecodeDesc_t key = Film(0, 0);
    edgecode_t ec{};
    // 65548 is 65536 + 12, so a footage kept in 16 bits would come back as 12. The expected count
    // is 16 * 65548 + 8 = 1048776.
    ASSERT_TRUE(ECStrToEC(&ec, "KJ231234-65548+08", nullptr, &key));
    EXPECT_EQ(ec.frames, 16 * 65548 + 8);
    EXPECT_EQ(KeyStr(ec), "KJ231234-65548+08");  // five digits: edge type 2, ungrouped
    ASSERT_TRUE(ECStrToEC(&ec, "12+05", nullptr, &key));
    const std::string printed = KeyStr(ec);
    // Without a prefix no dash is printed, because a leading dash would be read back as a minus
    // sign.
    EXPECT_EQ(printed, "0012+05");
    edgecode_t back{};
    ASSERT_TRUE(ECStrToEC(&back, printed.c_str(), nullptr, &key));
    EXPECT_EQ(back.frames, ec.frames);
}

// Every text the library prints reads back to the count printed, for every
// film type with a row, every edge type and prefixes of 0, 2 and 8
// characters: the key text (for 3-perf film also with its phase, which
// then prints as the position read), and the key-form and footage-form
// texts with their sign. Film type 9 prints its frame numbers doubled and
// once read them back doubled; a 3-perf text read with its phase printed as
// another position, and without it came back as another count; edge type 3
// without prefix printed a "-" and a count its parser refused.
TEST(EdgeCodeText, EveryTextPrintedReadsBackForEveryFilmAndEdgeType) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    // Takes the parser as an argument, so that the key and footage forms share one check. It uses
    // EXPECT because ASSERT needs a function that returns nothing; after a failed parse the caller
    // gets whatever the parser left.
    auto readBack = [&](auto parse, const std::string& text, const edgecodeDesc_t& d) {
        edgecode_t back{};
        EXPECT_TRUE(parse(&back, text.c_str(), nullptr, &d)) << text << " seed " << seed;
        return back;
    };
    for (filmType_t type : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}) {
        const filmInfo_t info = ECGetFilmInfo(type);
        for (edgeType_t edge : {0, 1, 2, 3}) {
            // The smaller of the two frame counts is used, so that both the key form and the
            // footage form hold the number without losing digits: type 7 with edge type 1 gives 16
            // * 10000 = 160000. Edge type 3 has six digits, hence one million.
            int64_t limit = edge == 3 ? 1000000 : std::min(info.framesPerKey, info.framesPerFootage);
            for (int i = 0; edge != 3 && i < ECFootageDigits(edge); ++i) limit *= 10;
            for (const char* prefix : {"", "AB", "KJ231234"}) {
                for (int i = 0; i < 60; ++i) {
                    edgecode_t ec = ECCreateDur(int32_t(rng() % uint64_t(limit)), nullptr);
                    ec.desc = Film(type, edge, prefix);
                    // Only 3-perforation film has a reference to vary: its odd rounds get a random
                    // one, while even rounds and all other films keep the one from the new
                    // descriptor.
                    const bool atZero = type != kECFilm3Perf || i % 2 == 0;
                    if (!atZero)
                        ECSet3PerfInfo(&ec, int32_t(rng() % 100), int16_t(rng() % 21),
                                       int16_t(1 + rng() % 3));
                    // Copied after the reference has been set, so the parser measures from the
                    // same reference as the printer did.
                    const edgecodeDesc_t d = ec.desc;
                    SCOPED_TRACE("film " + std::to_string(type) + " edge " + std::to_string(edge) +
                                 " prefix \"" + prefix + "\" count " + std::to_string(ec.frames) + " seed " +
                                 std::to_string(seed));
                    const std::string key = KeyStr(ec);
                    ASSERT_EQ(readBack(ECStrToEC, key, d).frames, ec.frames) << key;
                    if (type == kECFilm3Perf) {
                        int32_t footage;
                        int16_t frame, phase;
                        ECDeconstruct3Perf(ec, &footage, &frame, &phase);
                        // The phase as a text of one digit, the form in which ECStrToEC3Perf
                        // expects it.
                        const char perf[2] = {char('0' + phase), 0};
                        edgecode_t back{};
                        ASSERT_TRUE(ECStrToEC3Perf(&back, key.c_str(), perf, nullptr, &d)) << key;
                        int32_t backFootage;
                        int16_t backFrame, backPhase;
                        ECDeconstruct3Perf(back, &backFootage, &backFrame, &backPhase);
                        // With its phase given, the text must lead back to the same position,
                        // wherever the original reference was.
                        EXPECT_EQ(backFootage, footage) << key;
                        EXPECT_EQ(backFrame, frame) << key;
                        EXPECT_EQ(backPhase, phase) << key;
                        // The parser places its reference at foot 0, so the count can be expected
                        // to match only if the original was measured from there as well. Otherwise
                        // the same position lies a different number of frames away.
                        if (atZero) {
                            EXPECT_EQ(back.frames, ec.frames) << key;
                        }
                    }
                    for (const int32_t sign : {1, -1}) {
                        edgecode_t signed_ = ec;
                        signed_.frames = sign * ec.frames;
                        // The sign has to be requested, as a negative count would otherwise print
                        // like a positive one and come back with the wrong sign.
                        const std::string sans = Footage(signed_, kTCSignAlways, true);
                        EXPECT_EQ(readBack(ECStrToEC, sans, d).frames, signed_.frames) << sans;
                        const std::string footage = Footage(signed_, kTCSignAlways);
                        EXPECT_EQ(readBack(ECFootageStrToEC, footage, d).frames, signed_.frames) << footage;
                    }
                }
            }
        }
    }
}

// Hostile texts: never a read past the terminator (the copies below end
// exactly at it) and always an answer.
TEST(EdgeCodeText, ParsersOnHostileTexts) {
    std::mt19937 rng(ovtest::TestSeed());
    const std::vector<std::string> seeds = {"KJ 23 1234 5678+12", "AB-56789+12",        "-12+05",
                                            "AB-123456",          std::string(40, '9'), std::string(40, '-'),
                                            "\xff\xfe+-"};
    const char alphabet[] = "0123456789+-& KJAB";
    std::vector<std::string> texts;
    for (const std::string& s : seeds)
        for (size_t n = 0; n <= s.size(); ++n) texts.push_back(s.substr(0, n));
    for (int i = 0; i < 5000; ++i) {
        std::string t(rng() % 40, ' ');
        // Every third text uses bytes from 1 to 255, leaving out 0, which would end it early. The
        // others use only characters the parsers know, so they get further into the parsing.
        for (char& c : t) c = (i % 3 == 0) ? char(1 + rng() % 255) : alphabet[rng() % (sizeof alphabet - 1)];
        texts.push_back(t);
    }
    for (edgeType_t edge : {0, 3}) {
        for (filmType_t type : {0, 1, 7, 9}) {
            const edgecodeDesc_t d = Film(type, edge);
            for (const std::string& t : texts) {
                // The block is exactly as long as the text and its terminator, so a memory checker
                // such as AddressSanitizer can see a read that goes even one byte too far.
                std::unique_ptr<char[]> exact(new char[t.size() + 1]);
                std::memcpy(exact.get(), t.c_str(), t.size() + 1);
                edgecode_t ec{};
                unsigned char positive = 0;
                (void)ECStrToEC(&ec, exact.get(), &positive, &d);
                (void)ECStrToEC3Perf(&ec, exact.get(), exact.get(), &positive, &d);
                (void)ECFootageStrToEC(&ec, exact.get(), &positive, &d);
                char buf[kECPrintfSize];
                // The same text now serves as a format, applied to whatever the parsers left in
                // the value. The output isn't compared; the call only has to return within a
                // buffer of kECPrintfSize, as ECPrintf isn't told the size.
                ECPrintf(buf, exact.get(), &ec);
            }
        }
    }
}

// ---- Typed digits ----------------------------------------------------------

TEST(EdgeCodeText, AdjustTypedDigits) {
    // Each row gives the typed text, the last key, the sign and the result. Characters that are
    // not digits are dropped, and with ':' or a space a "+" goes before the last two digits if
    // there are more than two. The key '+' puts the "+" at the end instead, even after an empty
    // text.
    const AdjustCase cases[] = {
        {"12345", ':', 0, "123+45"}, {"12345", '+', 0, "12345+"},  {"12345", ':', '-', "-123+45"},
        {"12", ':', 0, "12"},        {"1a2b3", ' ', '+', "+1+23"}, {"", '+', 0, "+"},
        {"x", ':', '-', "-"},
    };
    CheckAdjust(cases, ECAdjustStr, kECAdjustStrSize);
    std::unique_ptr<char[]> big(new char[kECAdjustStrSize]);
    // 33 digits are more than the result keeps: with the sign and the closing "+" it stops at 31
    // digits, 33 characters in all.
    std::memset(big.get(), '5', 33);
    big[33] = '\0';
    EXPECT_EQ(ECAdjustStr(big.get(), '+', '-'), 33);  // sign, 31 digits, "+"
    char small[10];
    std::memset(small, 0x7F, sizeof small);
    std::strcpy(small, "123");
    // The text is changed in place, and the size counts the terminator: four bytes hold "-1+" and
    // leave the fifth as it was.
    EXPECT_EQ(ECAdjustStrN(small, 4, ':', '-'), 3);
    EXPECT_STREQ(small, "-1+");  // "-1+23" cut
    EXPECT_EQ(small[4], 0x7F);
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(ECAdjustStr(nullptr, ':', 0), 0);
    EXPECT_TRUE(Contains(fatal.LastMessage(), "cstr")) << fatal.LastMessage();
}

}  // namespace OVTEST_FILE
}  // namespace
