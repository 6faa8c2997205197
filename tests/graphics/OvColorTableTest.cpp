/*
 * Checks a color table's copying, bounds and shared gray ramp, then the conversions from HSV and
 * HLS to RGB and from RGB to HLS. Hue, saturation, lightness and value all run from 0 to 255, but
 * the results differ in scale: the integer forms reach 65280 a channel, the double HLS form 65535,
 * and the double HSV form writes doubles up to 255. The tests share no state of their own and can
 * run in any order.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "ovcore/graphics/OvColorTable.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(OvColorTable, CopiesOwnTheirEntries) {
    OvColorTable t(4);
    EXPECT_EQ(t.Size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.GetEntry(i), OvRGBColor::Black());
    OvColorTable copy(t);
    EXPECT_EQ(copy, t);
    // Changing only the copy tells a deep copy from a shared array: entry 2 turns red in copy and
    // must stay black in t.
    copy.SetEntry(2, OvRGBColor::Red());
    EXPECT_EQ(t.GetEntry(2), OvRGBColor::Black());
    EXPECT_NE(copy, t);
    t = copy;
    EXPECT_EQ(t.GetEntry(2), OvRGBColor::Red());
    const OvColorTable& itself = t;  // named apart, so that clang sees no mistake
    // Self-assignment must keep the entries; an assignment that freed its old array before copying
    // would lose them here.
    t = itself;
    EXPECT_EQ(t, copy);
    // Both tables are all black, so only their sizes can make them differ.
    EXPECT_NE(OvColorTable(3), OvColorTable(4));
    EXPECT_EQ(OvColorTable(-5).Size(), 0);
}

TEST(OvColorTable, IndexOutsideTheTableIsTheAssertion) {
    ovtest::RecordingFatal fatal;
    OvColorTable t(2);
    t.SetEntry(2, OvRGBColor::White());
    EXPECT_EQ(t.GetEntry(-1), OvRGBColor::Black());
    // One assertion comes from the write at 2, just past the end, and one from the read at -1. The
    // recorder lets execution go on, so the read must still answer, and it answers black. The last
    // message belongs to -1, so a negative index is reported with the same upper-bound text.
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: index < iNumEntries");
}

TEST(OvColorTable, LinearGrayTable) {
    const OvColorTable& g = OvColorTable::LinearGrayTable();
    EXPECT_EQ(&g, &OvColorTable::LinearGrayTable());
    EXPECT_EQ(g.Size(), 256);
    EXPECT_EQ(g.GetEntry(0), OvRGBColor::Black());
    EXPECT_EQ(g.GetEntry(255), OvRGBColor::White());
    // A gray level widens by 257, not 256: 128 * 257 = 32896, and 255 * 257 = 65535 is full white.
    EXPECT_EQ(g.GetEntry(128), OvRGBColor(32896, 32896, 32896));
    EXPECT_EQ(OvColorTable(g), g);
}

// A zero channel comes out as (0 + 0.5) * 256 = 128. A full one is 255 * 256 = 65280, not 255.5 *
// 256 = 65408, so the half does not lift a channel above 255.
TEST(ColorConversion, IntegerFormsRoundThroughTheHalfAndTimes256) {
    struct Case {
        int h, s, v;
        OvRGBColor hsv;
    } const cases[] = {
        {0, 255, 255, {65280, 128, 128}},  {0, 0, 0, {128, 128, 128}},
        {77, 0, 0, {128, 128, 128}},       {255, 255, 255, {65280, 128, 128}},  // hue 360 is 0 in HSV
        {300, 255, 255, {128, 128, 128}},                                       // no sector: black, then +0.5
        {85, 255, 255, {128, 65280, 128}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HSV_To_RGB(c.h, c.s, c.v), c.hsv) << c.h << "," << c.s << "," << c.v;
    }
    EXPECT_EQ(HLS_To_RGB(0, 0, 0), OvRGBColor(128, 128, 128));
    EXPECT_EQ(HLS_To_RGB(0, 255, 0), OvRGBColor(65280, 65280, 65280));
    EXPECT_EQ(HLS_To_RGB(0, 128, 255),
              OvRGBColor(65280, 383, 383));  // l 128/255: m1 * 255 + 0.5 just below 1.5
}

// Expected values: Python's colorsys (hsv_to_rgb, hls_to_rgb, rgb_to_hls)
// on the arguments / 255 (hue) or / 255, / 65535 (channels), times 255.
TEST(ColorConversion, DoubleFormsAgreeWithColorsys) {
    // a, b, c are the arguments and x, y, z the expected results, both in the order of the call.
    struct Triple {
        double a, b, c, x, y, z;
    };
    const Triple hsv[] = {
        {0, 255, 255, 255, 0, 0},
        {42.5, 255, 255, 255, 255, 0},
        {85, 200, 100, 21.568627450980394, 100, 21.568627450980394},
        {127.5, 128, 255, 127, 255, 255},
        {170, 50, 30, 24.117647058823529, 24.117647058823529, 30},
        {212.5, 255, 10, 10, 0, 10},
        {255, 255, 255, 255, 0, 0},
        {17, 99, 201, 201, 154.17882352941177, 122.96470588235294},
        {240, 180, 77, 77, 22.647058823529406, 41.830449826989643},
        {0, 0, 127.5, 127.5, 127.5, 127.5},
    };
    for (const Triple& t : hsv) {
        // No expected channel is negative, so starting at -1 exposes an output left unwritten. For
        // 85, 200, 100 the hue is a third of the circle, pure green: green is 100 and the others
        // 100 * (1 - 200/255) = 21.57.
        double r = -1, g = -1, b = -1;
        HSVdouble_To_RGB(t.a, t.b, t.c, &r, &g, &b);
        EXPECT_NEAR(r, t.x, 1e-9) << t.a << "," << t.b << "," << t.c;
        EXPECT_NEAR(g, t.y, 1e-9);
        EXPECT_NEAR(b, t.z, 1e-9);
    }
    const Triple hls[] = {
        {0, 255, 255, 255, 255, 255},
        {85, 200, 100, 178.43137254901958, 221.56862745098042, 178.43137254901958},
        {127.5, 128, 255, 0.99999999999999645, 254.99999999999994, 255},
        {170, 50, 30, 44.117647058823529, 44.117647058823529, 55.882352941176471},
        {17, 99, 201, 177.03529411764706, 83.392941176470586, 20.964705882352945},
        {240, 180, 77, 202.64705882352942, 157.35294117647061, 173.33910034602073},
        {0, 127.5, 255, 255, 0, 0},
    };
    // Scales 0..255 to 0..65535 and rounds to nearest: 178.431 * 257 + 0.5 is about 45857.36,
    // which truncates to 45857.
    const auto to16 = [](double x) { return static_cast<uint16_t>(x * 257 + 0.5); };
    for (const Triple& t : hls) {
        EXPECT_EQ(HLSdouble_To_RGB(t.a, t.b, t.c), OvRGBColor(to16(t.x), to16(t.y), to16(t.z)))
            << t.a << "," << t.b << "," << t.c;
    }
    EXPECT_EQ(HLSdouble_To_RGB(0, 255, 0), OvRGBColor::White());
    EXPECT_EQ(HLSdouble_To_RGB(0, 127.5, 255), OvRGBColor::Red());
    const Triple toHls[] = {
        {65535, 0, 0, 0, 127.5, 255},
        {0, 65535, 0, 85, 127.5, 255},
        {0, 0, 65535, 170, 127.5, 255},
        {1000, 20000, 65535, 157.48740993259469, 129.4455252918288, 255},
        {65535, 65535, 0, 42.5, 127.5, 255},
        {30000, 30000, 30000, 0, 116.73151750972762, 0},
        {12345, 54321, 32768, 105.67794692205068, 129.70038910505835, 166.19899385131362},
        {65535, 32768, 40000, 245.61983092745749, 191.25097276264592, 255},
    };
    // Gray has no hue or saturation, so 30000 gives 0 for both and lightness 30000 / 257 = 116.73.
    // In the last row red leads and blue exceeds green, so the hue falls below zero and wraps to
    // 245.6.
    for (const Triple& t : toHls) {
        double h = -1, l = -1, s = -1;
        RGB_To_HLS(
            OvRGBColor(static_cast<uint16_t>(t.a), static_cast<uint16_t>(t.b), static_cast<uint16_t>(t.c)),
            &h, &l, &s);
        EXPECT_NEAR(h, t.x, 1e-9) << t.a << "," << t.b << "," << t.c;
        EXPECT_NEAR(l, t.y, 1e-9);
        EXPECT_NEAR(s, t.z, 1e-9);
    }
}

TEST(ColorConversion, HostileArgumentsStayInRange) {
    double r = -1, g = -1, b = -1;
    // NaN fails every ordered comparison, so it must not slip past a range check; the result is
    // black.
    HSVdouble_To_RGB(NAN, 255, 255, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    HSVdouble_To_RGB(1e300, 1e300, 1e300, &r, &g, &b);
    EXPECT_TRUE(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255);
    const OvRGBColor c = HLS_To_RGB(-100000, 300, -7);
    EXPECT_LE(c.red, 65280);
    // -43 * 6 / 255 is about -1.01, outside sectors 0 to 5, so the channels stay black and become
    // 128 after the half.
    EXPECT_EQ(HSV_To_RGB(-43, 255, 255), OvRGBColor(128, 128, 128));  // sector -1
}

}  // namespace OVTEST_FILE
}  // namespace
