// Alpha run-length coding: the worked lines of the coder's definition, blank
// lines and fields, round trips of structured and random planes at the widths
// that matter (720, 352, 100, and above 2048), the size limit, and hostile
// input to the coder and the checker.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/media/RRRleAlpha.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;

// A plane of 4-byte pixels whose coded values are `values` (row by row).
Bytes Plane(const std::vector<Bytes>& rows) {
    Bytes plane;
    plane.reserve(rows.size() * rows[0].size() * 4);
    for (const Bytes& row : rows) {
        for (uint8_t v : row) plane.insert(plane.end(), {static_cast<uint8_t>(255 - v), 0x11, 0x22, 0x33});
    }
    return plane;
}

// The codes of a coded plane (without N).
Bytes Code(const std::vector<Bytes>& rows, bool interlaced = false, int32_t maxBytes = 0) {
    const Bytes plane = Plane(rows);
    const auto width = static_cast<int32_t>(rows[0].size());
    ovcore::HandleOwner h(
        RRRleAlpha(plane.data(), width, static_cast<int32_t>(rows.size()), width * 4, interlaced, maxBytes));
    const auto* bytes = reinterpret_cast<const uint8_t*>(*h.Get());
    const int32_t n = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    EXPECT_EQ(OvGetHandleSize(h.Get()), std::max(362496, maxBytes + 4) + 4096);
    return Bytes(bytes + 4, bytes + 4 + n);
}

// Expands codes into pixels; ramps as the player does, rounding s + j * k / 256.
Bytes Expand(const Bytes& codes) {
    Bytes pixels;
    for (size_t i = 0; i < codes.size();) {
        const uint8_t b0 = codes[i], b1 = codes[i + 1];
        if (b0 & 0x80) {
            const auto k = static_cast<int16_t>(codes[i + 2] | codes[i + 3] << 8);
            for (int j = 0; j < b0 - 0x80; ++j)
                pixels.push_back(static_cast<uint8_t>(std::lround(b1 + j * (k / 256.0))));
            i += 4;
        } else if (b0) {
            pixels.insert(pixels.end(), b0, b1);
            i += 2;
        } else {
            pixels.insert(pixels.end(), codes.begin() + long(i) + 2,
                          codes.begin() + long(i) + 2 + (b1 - 0x80));
            i += 2 + size_t(b1 - 0x80);
        }
    }
    return pixels;
}

// The codes of one line alone: a plane of one image line, blank lines cut off.
Bytes LineCodes(const Bytes& line) {
    const Bytes all = Code({line});
    const size_t blankBytes = 8 * 2 * (size_t(line.size()) / 80 + (line.size() % 80 ? 1 : 0));
    return Bytes(all.begin() + long(blankBytes), all.end());
}

class RRRleAlphaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        printed_.Clear();
    }
    ovtest::CapturePrintf printed_;
};

TEST_F(RRRleAlphaTest, TheWorkedLinesCodeAsDefined) {
    Bytes rising(128);
    for (size_t i = 1; i < 128; ++i) rising[i] = static_cast<uint8_t>(2 * (i - 1));
    const Bytes zigzag = {0, 0, 50, 0, 50, 0, 50, 0, 50, 0};
    Bytes falling(20, 200);
    for (size_t i = 2; i < 20; ++i) falling[i] = static_cast<uint8_t>(200 - 10 * (i - 1));
    struct Case {
        const char* name;
        Bytes line;
        Bytes codes;
    } const cases[] = {
        {"rising by 2", rising, {1, 0, 0x80 + 127, 0, 0x00, 0x02}},
        {"zigzag of 10", zigzag, {0, 0x8A, 0, 0, 50, 0, 50, 0, 50, 0, 50, 0}},
        {"zigzag of 9", Bytes(zigzag.begin(), zigzag.end() - 1), {0, 0x88, 0, 0, 50, 0, 50, 0, 50, 0, 1, 50}},
        {"falling by 10", falling, {0, 0x82, 200, 200, 0x80 + 18, 190, 0x00, 0xF6}},
    };
    for (const Case& c : cases) EXPECT_EQ(LineCodes(c.line), c.codes) << c.name;
}

TEST_F(RRRleAlphaTest, BlankLinesOpenEveryField) {
    // 720 x 486 fully transparent: 10 blank lines of nine (80, 0), then every
    // line five (127, 255) and one (85, 255).
    const Bytes all = Code(std::vector<Bytes>(486, Bytes(720, 255)));
    Bytes expected;
    for (int i = 0; i < 10 * 9; ++i) expected.insert(expected.end(), {80, 0});
    for (int y = 0; y < 486; ++y) {
        for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {127, 255});
        expected.insert(expected.end(), {85, 255});
    }
    EXPECT_EQ(all, expected);
    EXPECT_NE(printed_.Text().find("  Number of run codes:    3006\n"), std::string::npos) << printed_.Text();
    EXPECT_NE(printed_.Text().find("  Number of ramp codes:   0\n    Max Ramp Length:      0\n"
                                   "    Min Ramp Length:      0\n    Avg Ramp Length:      0\n"),
              std::string::npos);

    // Interlaced, 486 lines: 13 blank lines per field; output line 243 codes source line 1.
    std::vector<Bytes> rows(486, Bytes(720, 0));
    rows[1] = Bytes(720, 77);
    const Bytes pixels = Expand(Code(rows, true));
    ASSERT_EQ(pixels.size(), size_t(720) * (486 + 26));
    const size_t line243 = size_t(720) * (13 + 243 + 13);
    EXPECT_EQ(pixels[line243], 77);
    EXPECT_EQ(pixels[line243 - 1], 0);

    const Bytes narrow = Code({Bytes(100, 9), Bytes(100, 9)});
    EXPECT_EQ(Bytes(narrow.begin(), narrow.begin() + 4), (Bytes{80, 0, 20, 0}));
}

// Every line of structured and random planes comes back: runs and raw values
// exactly, ramps within the fit's tolerance.
TEST_F(RRRleAlphaTest, PlanesRoundTripAtEveryWidth) {
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE(ovtest::Cat({"seed ", std::to_string(seed)}));
    std::mt19937 rng(seed);
    for (const int32_t width : {2, 3, 13, 100, 352, 720, 2048, 2049, 4100}) {
        std::vector<Bytes> rows;
        for (int y = 0; y < 8; ++y) {
            Bytes line(size_t(width), 0);
            for (size_t x = 0; x < line.size(); ++x) {
                switch (y % 4) {
                    case 0: line[x] = static_cast<uint8_t>((x * (y + 1)) % 256); break;   // ramps, wrapping
                    case 1: line[x] = static_cast<uint8_t>(x / 37 % 2 ? 255 : 3); break;  // runs
                    case 2: line[x] = static_cast<uint8_t>(rng()); break;                 // noise
                    default:
                        line[x] =
                            static_cast<uint8_t>(255 - std::min<size_t>(x / 2, 255));  // falling, then flat
                }
            }
            rows.push_back(line);
        }
        const Bytes pixels = Expand(Code(rows));
        // 720 and 352 pad each field to a multiple of 8 lines: 16 blank lines here.
        const size_t blank = size_t(width) * (width == 720 || width == 352 ? 16 : 8);
        ASSERT_EQ(pixels.size(), blank + rows.size() * size_t(width)) << width;
        for (size_t y = 0; y < rows.size(); ++y) {
            Bytes want = rows[y];
            want[0] = want[1];
            for (size_t x = 0; x < want.size(); ++x) {
                const int got = pixels[blank + y * size_t(width) + x];
                ASSERT_LE(std::abs(got - want[x]), 2) << "width " << width << " line " << y << " pixel " << x;
            }
        }
    }
}

// Gentle ramps need many codes of 127 pixels whose slope, truncated to
// 1/256, falls short of the fitted one: each code must start on the fitted
// line, or the shortfall adds up (0 to 31 over 4096 pixels stayed at 0).
// Every slope from 0 to 1 level per pixel, rising from 0, falling from 255
// and rising into 255, comes back within one level of every pixel.
TEST_F(RRRleAlphaTest, GentleRampsOfEverySlopeComeBackWithinOneLevel) {
    for (const int32_t width : {128, 300, 720, 1920, 4096}) {
        std::vector<Bytes> rows;
        // Wide lines take every few rises (31 over 4096 and 29 over 1920 among them).
        for (int rise = 1; rise <= std::min(255, width - 1); rise += std::max(1, width / 720)) {
            const auto w = static_cast<size_t>(width);
            Bytes up(w), down(w), top(w);
            for (size_t x = 0; x < up.size(); ++x) {
                const auto v = static_cast<uint8_t>(std::lround(double(rise) * double(x) / (width - 1)));
                up[x] = v;
                down[x] = static_cast<uint8_t>(255 - v);
                top[x] = static_cast<uint8_t>(255 - rise + v);
            }
            rows.insert(rows.end(), {up, down, top});
        }
        const Bytes pixels = Expand(Code(rows));
        const size_t blank = size_t(width) * (width == 720 ? 16 - rows.size() % 8 : 8);
        ASSERT_EQ(pixels.size(), blank + rows.size() * size_t(width)) << width;
        for (size_t y = 0; y < rows.size(); ++y) {
            Bytes want = rows[y];
            want[0] = want[1];
            int worst = 0;
            for (size_t x = 0; x < want.size(); ++x)
                worst = std::max(worst, std::abs(pixels[blank + y * size_t(width) + x] - want[x]));
            ASSERT_LE(worst, 1) << "width " << width << " ramp " << y / 3 << " family " << y % 3;
        }
    }
}

TEST_F(RRRleAlphaTest, APlaneBeyondTheCapIsRefusedAfterItsCheck) {
    std::mt19937 rng(7);
    std::vector<Bytes> rows(400, Bytes(1000));
    for (Bytes& row : rows)
        for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
    EXPECT_EQ(ovtest::RaisedCode([&] { Code(rows); }), "RRRLE Alpha Too Big");
    EXPECT_NE(printed_.Text().find("RRRLE Stats:"), std::string::npos);
    EXPECT_EQ(Expand(Code(rows, false, 1000000)).size(), size_t(1000) * 408);  // a larger bound holds it
}

// The checker's figures are 64-bit: 17,000,000 run codes of 127 pixels make
// 2,159,000,000 pixels (past 32 bits) and 34,000,000 bytes. A negative word
// count is refused by the assertion, with nothing printed.
TEST_F(RRRleAlphaTest, TheCheckersTotalsPassThirtyTwoBits) {
    constexpr int32_t kCodes = 17'000'000;
    Bytes runs(size_t(kCodes) * 2);
    for (size_t i = 0; i < runs.size(); i += 2) runs[i] = 127;
    RRRleAlphaDecode(runs.data(), kCodes);
    const std::string text = printed_.Text();
    EXPECT_NE(text.find("  Number of run codes:    17000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Total number of bytes:  34000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Total number of pixels: 2159000000\n"), std::string::npos) << text;

    printed_.Clear();
    ovtest::RecordingFatal fatal;
    RRRleAlphaDecode(runs.data(), -1);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("words >= 0"), std::string::npos) << fatal.LastMessage();
    EXPECT_EQ(printed_.Text(), "");
}

TEST_F(RRRleAlphaTest, HostileInputRaisesAndNeverReadsPast) {
    const Bytes plane = Plane({Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)});
    struct Case {
        const unsigned char* alpha;
        int32_t width, height, rowBytes;
        bool interlaced;
    } const planes[] = {
        {nullptr, 4, 3, 16, false},
        {plane.data(), 1, 3, 16, false},
        {plane.data(), 40000, 1, 160000, false},
        {plane.data(), 4, -1, 16, false},
        {plane.data(), 4, 3, 16, true},
        {plane.data(), 4, 3, 15, false},
    };
    for (const Case& c : planes) {
        EXPECT_EQ(
            ovtest::RaisedCode([&] { RRRleAlpha(c.alpha, c.width, c.height, c.rowBytes, c.interlaced, 0); }),
            "RRRLE Bad Plane")
            << c.width << "x" << c.height;
    }

    struct Stream {
        Bytes codes;
        const char* raised;
    } const streams[] = {
        {{0, 0x83, 1, 2, 3, 0}, "Odd pixel count"},
        {{5, 1, 0, 0x10}, "Invalid code"},
        {{0x85, 9}, ""},        // a ramp cut short: the walk stops at the end
        {{0, 0xFE, 1, 2}, ""},  // a raw block longer than the stream
        {{}, ""},
    };
    for (const Stream& s : streams) {
        EXPECT_EQ(ovtest::RaisedCode(
                      [&] { RRRleAlphaDecode(s.codes.data(), static_cast<int32_t>(s.codes.size() / 2)); }),
                  s.raised);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
