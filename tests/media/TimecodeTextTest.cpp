#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/media/Timecode.h"

#include "MediaTestHelpers.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace mediatest;

// ---- Printing --------------------------------------------------------------

TEST(TimecodeText, FlagsOfThePrinter) {
    const timecode_t t512 = TCConstruct(0, 0, 0, 5, 12, &kND30);
    const timecode_t neg512 = TCCreateDur(-t512.frames, &kND30);
    struct Case {
        timecode_t tc;
        int16_t flags;
        const char* text;
    };
    const Case cases[] = {
        {t512, 0, "00:00:05:12"},
        {neg512, 0, "00:00:05:12"},  // no sign flag: the sign is lost
        {neg512, 0x01, "-00:00:05:12"},
        {t512, 0x01, "+00:00:05:12"},
        {t512, 0x02, " 00:00:05:12"},
        {neg512, 0x03, "-00:00:05:12"},
        {t512, 0x03, "+00:00:05:12"},  // 0x01 wins
        {t512, 0x20, "5:12"},
        {neg512, 0x22, "-5:12"},
        {t512, 0x22, "5:12"},  // the blank sign goes too
        {t512, 0x21, "+5:12"},
        {neg512, 0x06, "       -5:12"},
        {t512, 0x04, "       5:12"},
        {t512, 0x05, "       +5:12"},
        {t512, 0x24, "       5:12"},  // 0x04 wins
        {TCCreateDur(0, &kND30), 0x20, "0:00"},
        {TCCreateDur(0, &kND30), 0x04, "       0:00"},
        {TCConstruct(0, 1, 0, 0, 0, &kND30), 0x20, "1:00:00:00"},
        {TCConstruct(0, 0, 10, 0, 0, &kND30), 0x20, "10:00:00"},
        {TCConstruct(0, 0, 1, 0, 0, &kND30), 0x22, "1:00:00"},
        {TCConstruct(0, 12, 0, 0, 0, &kND30), 0x20, "12:00:00:00"},  // nothing blanked
        {TCConstruct(0, 0, 0, 15, 0, &kND30), 0x20, "15:00"},
        {TCConstruct(0, 25, 0, 0, 0, &kND30), 0, "01:00:00:00"},  // days are not printed
        {TCCreateDur(1800, &kDF30), 0, "00;01;00;02"},
        {TCCreateDur(1800, &kDF30), 0x08, "00:01:00:00"},  // read as non-drop
        {TCCreateDur(1800, &kDF30), 0x20, "1;00;02"},
        {TCCreateDur(-1800, &kDF30), 0x01, "-00;01;00;02"},
        {TCCreateDur(kTCNullFrames, &kND30), 0, "00:00:00:00"},  // no magnitude: prints zeros
        {TCCreateDur(0, &kND30), 0x10, "<null>"},
        {TCCreateDur(kTCNullFrames, &kND30), 0x40, "<null>"},
        {TCCreateDur(1, &kND30), 0x10, "00:00:00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(Str(c.tc, c.flags), c.text);
    }
}

TEST(TimecodeText, RatesAboveNinetyNineWidenTheFrameField) {
    const timecodeDesc_t d120 = TCCreateDesc(0, 120);
    EXPECT_EQ(Str(TCCreateDur(119, &d120)), "00:00:00:119");
    EXPECT_EQ(Str(TCCreateDur(120 * 61 + 5, &d120)), "00:01:01:005");
    const timecodeDesc_t dmax = TCCreateDesc(0, 65535);
    char buf[32];
    EXPECT_STREQ(TCToStr(TCCreateDur(65534, &dmax), buf, sizeof buf, 0x01), "+00:00:00:65534");
    EXPECT_EQ(TCToStr(TCCreateDur(65534, &dmax), buf, 13, 0), nullptr);  // 15 characters do not fit in 13
}

// The printer honours the length it is given: nothing past bufLen, and no
// text when the label does not fit.
TEST(TimecodeText, PrinterNeverWritesPastBufLen) {
    // Every length up to two past the label's: the label's own length (no
    // room for the terminator) and one more (just enough) are the limits; the
    // 15-character label is the longest there is.
    const timecodeDesc_t dmax = TCCreateDesc(0, 65535);
    const struct Label {
        timecode_t tc;
        const char* text;
    } labels[] = {
        {TCConstruct(0, 1, 2, 3, 4, &kND30), "+01:02:03:04"},
        {TCCreateDur(65534, &dmax), "+00:00:00:65534"},
    };
    for (const Label& label : labels) {
        const int32_t n = int32_t(std::strlen(label.text));
        for (int32_t len = 0; len <= n + 2; ++len) {
            SCOPED_TRACE(std::string(label.text) + " in " + std::to_string(len) + " bytes");
            char buf[24];
            std::memset(buf, 0x7F, sizeof buf);
            const char* r = TCToStr(label.tc, buf, len, 0x01);
            const bool fits = len > n;
            if (fits) {
                EXPECT_EQ(r, buf);
                EXPECT_STREQ(buf, label.text);
            } else {
                EXPECT_EQ(r, nullptr);
                if (len > 0) {
                    EXPECT_EQ(buf[0], '\0');
                }
            }
            for (int32_t i = std::max(len, 1); i < int32_t(sizeof buf); ++i) {
                if (!(fits && i <= n)) {
                    EXPECT_EQ(buf[i], 0x7F) << i;
                }
            }
            if (len == 0) {
                EXPECT_EQ(buf[0], 0x7F);
            }
        }
    }
}

// ---- Parsing ---------------------------------------------------------------

TEST(TimecodeText, ParserKnownAnswers) {
    struct Case {
        const char* text;
        const timecodeDesc_t* desc;
        int16_t flags;
        bool ok;
        int32_t frames;
        uint32_t descFlags;
    };
    const Case cases[] = {
        {"00;01;00;02", &kDF30, 0, true, 1800, 1},
        {"00:01:00:02", &kDF30, 0, true, 1802, 0},  // ":" clears drop
        {"00:00:01;00", &kND30, 0, true, 30, 1},    // any ";" at 30 is drop
        {"00;00;01:00", &kND30, 0, true, 30, 1},    // ";" left of the last ":" sets it again
        {"00;00;01;00", &kND25, 0, true, 25, 0},    // other rates skip both
        {"0100:00:00:00", &kND30, 0, true, 2592000, 0},
        {"1:2:3:4", &kND30, 0, true, 12 * 30 + 34, 0},
        {"12345", &kND30, 0, true, 1800 + 23 * 30 + 45, 0},
        {"123456789012", &kND30, 0, true, 34 * 2592000 + 56 * 108000 + 7 * 18000 + 8 * 1800 + 90 * 30 + 12,
         0},
        {" 1.2+3", &kND30, 0, true, 53, 0},
        {"-00:00:01:00", &kND30, 0, true, -30, 0},
        {"zz-01", &kND30, 0, true, -1, 0},  // "-" ends the scan; what is left of it is not read
        {"--5", &kND30, 0, true, -5, 0},
        {"-", &kND30, 0, true, 0, 0},
        {"", &kND30, 0, false, 0, 0},
        {"", &kND30, 0x40, false, kTCNullFrames, 0},
        {"12a", &kND30, 0, false, 0, 0},
        {"12a", &kND30, 0x40, false, 0, 0},
        {"a12", &kND30, 0, false, 0, 0},
        {"00;00;01;00", &kDF30, 0x08, true, 30, 1},  // 0x08 clears drop, ";" sets it again
        {"00:00:01:00", &kDF30, 0x08, true, 30, 0},
        {"5", nullptr, 0, true, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' flags " + std::to_string(c.flags));
        bool ok = false;
        const timecode_t tc = Parse(c.text, c.desc, c.flags, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(tc.frames, c.frames);
        EXPECT_EQ(tc.desc.flags, c.descFlags);
    }
    timecode_t tc{};
    EXPECT_FALSE(TCStrToTC(&tc, nullptr, 0x40, &kND30));
    EXPECT_EQ(tc.frames, kTCNullFrames);
    ovtest::RecordingFatal fatal;
    EXPECT_FALSE(TCStrToTC(nullptr, "1", 0, &kND30));
    EXPECT_EQ(fatal.Count(), 1u);
}

// Every frame of a day prints to a label and reads back to the same count.
// The expected label comes from a counter that ticks like a clock, skipping
// frames 00 and 01 at each minute not divisible by ten in drop-frame.
void RoundTripADay(int rate, bool drop) {
    const timecodeDesc_t desc = TCCreateDesc(drop, uint16_t(rate));
    const char sep = drop ? ';' : ':';
    int h = 0, m = 0, s = 0, f = 0;
    const int32_t day = drop ? 2589408 : 86400 * rate;
    char expect[12] = "00:00:00:00";
    expect[2] = expect[5] = expect[8] = sep;
    char buf[16];
    for (int32_t c = 0; c < day; ++c) {
        const int parts[4] = {h, m, s, f};
        for (int i = 0; i < 4; ++i) {
            expect[3 * i] = char('0' + parts[i] / 10);
            expect[3 * i + 1] = char('0' + parts[i] % 10);
        }
        const char* text = TCToStr(TCCreateDur(c, &desc), buf, sizeof buf, 0);
        ASSERT_NE(text, nullptr) << c;
        ASSERT_STREQ(text, expect) << c;
        timecode_t back{};
        ASSERT_TRUE(TCStrToTC(&back, text, 0, &desc)) << text;
        ASSERT_EQ(back.frames, c) << text;
        ASSERT_EQ(back.desc.flags, desc.flags) << text;
        if (++f == rate) {
            f = 0;
            if (++s == 60) {
                s = 0;
                if (++m == 60) {
                    m = 0;
                    ++h;
                }
                if (drop && m % 10 != 0) f = 2;
            }
        }
    }
}

TEST(TimecodeDay, DropFrame2997) { RoundTripADay(30, true); }
TEST(TimecodeDay, NonDrop24) { RoundTripADay(24, false); }
TEST(TimecodeDay, NonDrop25) { RoundTripADay(25, false); }
TEST(TimecodeDay, NonDrop30) { RoundTripADay(30, false); }
TEST(TimecodeDay, NonDrop50) { RoundTripADay(50, false); }
TEST(TimecodeDay, NonDrop60) { RoundTripADay(60, false); }

// Other rates, on a stride through the day, both signs.
TEST(TimecodeText, OtherRatesRoundTripOnAStride) {
    std::mt19937 rng(ovtest::TestSeed());
    for (int rate : {1, 2, 23, 29, 48, 59, 75, 99}) {
        const timecodeDesc_t desc = TCCreateDesc(0, uint16_t(rate));
        const int32_t day = 86400 * rate;
        for (int i = 0; i < 20000; ++i) {
            const int32_t c = int32_t(rng() % uint32_t(day)) * (i % 2 ? -1 : 1);
            char buf[16];
            const char* text = TCToStr(TCCreateDur(c, &desc), buf, sizeof buf, 0x01);
            ASSERT_NE(text, nullptr);
            timecode_t back{};
            ASSERT_TRUE(TCStrToTC(&back, text, 0, &desc));
            ASSERT_EQ(back.frames, c) << rate << " " << text;
        }
    }
}

// Hostile texts never read past their end (the buffers below hold exactly
// the text, without a terminator) and answer false or a value.
TEST(TimecodeText, ParserOnHostileTexts) {
    const std::vector<std::string> texts = {
        "",
        "-",
        ";",
        ":",
        "+",
        ".",
        " ",
        "\xff",
        std::string(1, '\0'),
        "9999999999999999999999999999",
        "99:99:99:99:99:99",
        "-99;99;99;99",
        "01:00:00:00\n",
        "\x80\x81",
        "1\0002",
        "%s%n",
        "00;59;59;29",
    };
    for (const std::string& t : texts) {
        for (size_t len = 0; len <= t.size(); ++len) {
            std::unique_ptr<char[]> exact(new char[len ? len : 1]);
            std::memcpy(exact.get(), t.data(), len);
            timecode_t tc{};
            (void)TCTextToTC(&tc, exact.get(), len, 0, &kDF30);
            (void)TCTextToTC(&tc, exact.get(), len, 0x48, nullptr);
        }
    }
    std::mt19937 rng(ovtest::TestSeed());
    const char alphabet[] = "0123456789:;-+. x\0";
    for (int i = 0; i < 20000; ++i) {
        const size_t len = rng() % 24;
        std::unique_ptr<char[]> exact(new char[len ? len : 1]);
        for (size_t k = 0; k < len; ++k)
            exact[k] = (i % 4 == 0) ? char(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
        timecode_t tc{};
        const bool ok = TCTextToTC(&tc, exact.get(), len, 0, &kND30);
        if (!ok) {
            EXPECT_EQ(tc.frames, 0);
        }
    }
    // "12\0" read with its terminator inside the length is an unexpected character.
    timecode_t tc{};
    EXPECT_FALSE(TCTextToTC(&tc, "12", 3, 0, &kND30));
    EXPECT_TRUE(TCTextToTC(&tc, "12", 2, 0, &kND30));
    EXPECT_EQ(tc.frames, 12);
}

// ---- Regrouping ------------------------------------------------------------

TEST(TimecodeText, AdjustRegroupsDigitsWithinItsBuffer) {
    const AdjustCase cases[] = {
        {"1234567", ':', '-', "-1:23:45:67"},
        {"12:34", ';', 0, "12;34"},
        {"1", ':', '+', "+1"},
        {"abc", ':', '-', "-"},
        {"", ':', 0, ""},
        {"1a2b3", '.', 'x', "1.23"},
    };
    CheckAdjust(cases, TCAdjustStr, kTCAdjustStrSize);
    // Forty digits: only 31 are taken; sign + 31 digits + 15 separators fill 47 bytes.
    std::unique_ptr<char[]> big(new char[kTCAdjustStrSize]);
    std::memset(big.get(), '7', 40);
    big[40] = '\0';
    EXPECT_EQ(TCAdjustStr(big.get(), ':', '-'), 47);
    EXPECT_EQ(std::strlen(big.get()), 47u);
    // The sized form cuts; nothing past size is touched.
    char small[12];
    std::memset(small, 0x7F, sizeof small);
    std::strcpy(small, "1234567");
    EXPECT_EQ(TCAdjustStrN(small, 5, ':', '-'), 4);
    EXPECT_STREQ(small, "-1:2");
    EXPECT_EQ(std::string(small + 5, 3), std::string("67\0", 3));  // the old text's tail, untouched
    for (int i = 8; i < 12; ++i) EXPECT_EQ(small[i], 0x7F) << i;
}

// ---- Phases ----------------------------------------------------------------

TEST(TimecodeText, CadencePhases) {
    struct Case {
        const char* text;
        uint32_t cadence;
        bool found;
        unsigned char phase;
    };
    const Case cases[] = {
        {"c", 0xD8000000u, true, 3},  {"", 0xD8000000u, true, 0},   {"X", 0xD8000000u, true, 2},
        {"d", 0xD8000000u, true, 4},  {"ab", 0xD8000000u, true, 0}, {"E", 0xD8000000u, false, 0},
        {"A", 0x80000000u, false, 0}, {"A", 0x00000000u, false, 0}, {"A", 0xFFF7FF80u, false, 0},
    };
    for (const Case& c : cases) {
        unsigned char phase = 99;
        EXPECT_EQ(TCStrToPhase(&phase, c.text, c.cadence) != 0, c.found) << c.text;
        EXPECT_EQ(phase, c.phase) << c.text;
    }
    char buf[8];
    TCPrintPhase(3, 0xD8000000u, buf, sizeof buf);
    EXPECT_STREQ(buf, "C");
    TCPrintPhase(5, 0xD8000000u, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    TCPrintPhase(0, 0x12345678u, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    std::memset(buf, 0x7F, sizeof buf);
    TCPrintPhase(0, 0xD8000000u, buf, 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 0x7F);
}

// ---- 24-frame rewrites -----------------------------------------------------

std::string To24(int16_t mode, const char* text, unsigned char rollover = 0) {
    char buf[16];
    std::strcpy(buf, text);
    TCcvtTo24(mode, buf, rollover);
    return buf;
}

std::string From24(int16_t mode, const char* text) {
    char buf[16];
    std::strcpy(buf, text);
    TCcvtFrom24(mode, buf, 0);
    return buf;
}

// The single-precision factors reproduce exact rounding half up: f * 0.96 and
// f * 0.8 never land on a half, and 0.041666668f lies just above 1/24, so the
// halves of f * R / 24 go up as they would exactly. Every two-digit field.
TEST(TimecodeText, FrameFieldScalingTables) {
    for (int f = 0; f < 100; ++f) {
        char label[32];
        std::snprintf(label, sizeof label, "01:02:03:%02d", f);
        char expect[32];
        std::snprintf(expect, sizeof expect, "01:02:03:%02d", ((96 * f + 50) / 100) % 100);
        EXPECT_EQ(To24(2, label), expect) << f;
        std::snprintf(expect, sizeof expect, "01:02:03:%02d", ((8 * f + 5) / 10) % 100);
        EXPECT_EQ(To24(4, label), expect) << f;
        std::snprintf(expect, sizeof expect, "01:02:03:%02d", ((50 * f + 24) / 48) % 100);
        EXPECT_EQ(From24(2, label), expect) << f;
        std::snprintf(expect, sizeof expect, "01:02:03:%02d", ((60 * f + 24) / 48) % 100);
        EXPECT_EQ(From24(4, label), expect) << f;
    }
    // The boundaries by name.
    EXPECT_EQ(To24(2, "00:00:01:24"), "00:00:01:23");
    EXPECT_EQ(To24(2, "00:00:01:13"), "00:00:01:12");  // 12.98
    EXPECT_EQ(To24(4, "00:00:01:15"), "00:00:01:12");  // 12.5 exactly in reals, 12.49999 in single
    EXPECT_EQ(From24(4, "00:00:01:12"), "00:00:01:15");
    EXPECT_EQ(From24(2, "00:00:01:12"), "00:00:01:13");  // 12.5 -> 13
    EXPECT_EQ(From24(4, "00:00:01:02"), "00:00:01:03");  // 2.5 -> 3
}

TEST(TimecodeText, RelabelBetween24And25) {
    EXPECT_EQ(To24(3, "00:00:09:24"), "00:00:10:09");     // 249 frames
    EXPECT_EQ(To24(3, "00:00:09:24", 1), "00:00:10:10");  // rolled into 10:00 at 25: 250 frames
    EXPECT_EQ(To24(3, "00:00:59:24", 1), "00:01:02:12");  // 1500 frames: the carry crosses the minute
    EXPECT_EQ(To24(3, "00:59:59:24", 1), "01:02:30:00");  // 90000 frames
    EXPECT_EQ(To24(3, "00:00:09:23", 1), "00:00:10:08");  // no rollover below 24
    EXPECT_EQ(From24(3, "00:00:01:00"), "00:00:00:24");
    EXPECT_EQ(From24(3, "00:00:10:10"), "00:00:10:00");
    // A drop-frame label is made non-drop (label kept) before its field is scaled.
    EXPECT_EQ(To24(4, "00:01:00;02"), "00:01:00:02");
    EXPECT_EQ(To24(4, "00:01:00;29"), "00:01:00:23");
    EXPECT_EQ(To24(7, "00:01:00;29"), "00:01:00;29");  // other modes change nothing
}

TEST(TimecodeText, RewritesCheckTheirLabel) {
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(To24(2, "00:00:01;24"), "00:00:01;24");
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "textbuf[8] == ':'")) << fatal.LastMessage();
    }
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(From24(4, "00:00:01;12"), "00:00:01;12");
        EXPECT_EQ(fatal.Count(), 1u);
    }
    // Short texts: no byte past the terminator is read or written.
    for (const char* t : {"", "1", "00:00:01:2", "0:0"}) {
        for (int16_t mode = 2; mode <= 4; ++mode) {
            ovtest::RecordingFatal fatal;
            const size_t n = std::strlen(t) + 1;
            std::unique_ptr<char[]> exact(new char[n]);
            std::memcpy(exact.get(), t, n);
            TCcvtTo24(mode, exact.get(), 1);
            EXPECT_STREQ(exact.get(), t);
            TCcvtFrom24(mode, exact.get(), 0);
            EXPECT_STREQ(exact.get(), t);
            EXPECT_EQ(fatal.Count(), 2u);
        }
    }
    // Frame fields that are not two digits are left as they are.
    EXPECT_EQ(To24(2, "00:00:01:x4"), "00:00:01:x4");
}

}  // namespace OVTEST_FILE
}  // namespace
