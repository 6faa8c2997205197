/*
 * Checks points, rectangles, colours and text styles against answers worked out by hand. The tests
 * are independent and keep their values on the stack; the rectangle tests share ExpectRect, which
 * prints the four edges of a rectangle that differs. Only the text style test brings up the memory
 * system first.
 */
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "ovcore/graphics/OvGraphicsTypes.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

struct Edges {
    int32_t l, t, r, b;
};

// The expected edges go through the four-number constructor, which does not order them, so an
// inverted rectangle can be expected as it stands.
void ExpectRect(const OvRect& r, Edges e) {
    EXPECT_EQ(r, OvRect(e.l, e.t, e.r, e.b)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

TEST(OvGraphicsTypes, RectangleConstructionEdgesAndEmptiness) {
    // The two-point constructor orders the corners: x values 10 and 2 give left 2 and right 10.
    // The four-number one below keeps 10 and 2, so the width is 2 - 10 = -8.
    ExpectRect(OvRect(OvPoint(10, 5), OvPoint(2, 8)), {2, 5, 10, 8});
    const OvRect kept(10, 5, 2, 8);
    ExpectRect(kept, {10, 5, 2, 8});
    EXPECT_TRUE(kept.IsEmpty());
    EXPECT_EQ(kept.Width(), -8);

    const OvRect r(0, 0, 10, 10);
    // ContainsPt counts the right and bottom edges as inside, while Overlaps below does not count
    // a shared edge.
    EXPECT_TRUE(r.ContainsPt(OvPoint(10, 10)));
    EXPECT_TRUE(r.ContainsPt(OvPoint(0, 0)));
    EXPECT_FALSE(r.ContainsPt(OvPoint(11, 0)));
    EXPECT_EQ(r.Width(), 10);
    EXPECT_FALSE(r.Overlaps(OvRect(10, 0, 20, 10)));
    EXPECT_TRUE(r.Overlaps(OvRect(9, 9, 20, 20)));
    EXPECT_EQ(OvRect(r.MakeRECT()), r);
}

TEST(OvGraphicsTypes, IntersectUnionInsetTable) {
    struct Case {
        Edges a, b, out;
        bool meets;
    } const cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, false},
        {{0, 0, 10, 10}, {5, 20, 8, 30}, {0, 0, 0, 0}, false},
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
        // A horizontal miss decides without looking at the vertical edges.
        {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        OvRect r(c.a.l, c.a.t, c.a.r, c.a.b);
        EXPECT_EQ(r.Intersect(OvRect(c.b.l, c.b.t, c.b.r, c.b.b)), c.meets);
        ExpectRect(r, c.out);
    }
    OvRect u(5, 5, 10, 10);
    // The empty rectangle is not skipped: its zero edges take part, so left becomes min(5, 0) = 0.
    u.Union(OvRect());
    ExpectRect(u, {0, 0, 10, 10});
    OvRect in(0, 0, 10, 10);
    in.Inset(-2, -3);
    ExpectRect(in, {-2, -3, 12, 13});
    in.Inset(OvPoint(2, 3));
    ExpectRect(in, {0, 0, 10, 10});
}

TEST(OvGraphicsTypes, AnchorsShiftTheThirtyTwoBitSum) {
    // The shift rounds down: -3 >> 1 is -2, where a division would give -1.
    EXPECT_EQ(OvRect(-3, -3, 0, 0).Center(), OvPoint(-2, -2));
    EXPECT_EQ(OvRect(0, 0, 5, 5).Center(), OvPoint(2, 2));
    // The sum wraps in 32 bits before the shift.
    EXPECT_EQ(OvRect(INT32_MAX, 0, INT32_MAX, 0).Center().x, -1);
    const OvRect r(0, 10, 4, 20);
    EXPECT_EQ(r.TopCenter(), OvPoint(2, 10));
    EXPECT_EQ(r.CenterLeft(), OvPoint(0, 15));
    EXPECT_EQ(r.BottomRight(), OvPoint(4, 20));
    EXPECT_EQ(OvFRect(0, 0, 5, 5).Center(), OvFPoint(2.5, 2.5));
    EXPECT_EQ(-OvPoint(3, -4), OvPoint(-3, 4));
    EXPECT_EQ(OvRect(0, 0, 1, 1) + OvPoint(2, 3), OvRect(2, 3, 3, 4));
}

TEST(OvGraphicsTypes, ColorRefConversions) {
    struct Case {
        COLORREF ref;
        uint16_t r, g, b;
    } const cases[] = {
        {0x00FF8000, 0, 32896, 65535},
        {0x00000000, 0, 0, 0},
        {0xFFFFFFFF, 65535, 65535, 65535},  // bits 24-31 ignored
        {0x00010203, 3 * 257, 2 * 257, 1 * 257},
    };
    for (const Case& c : cases) {
        // Red is the low byte, and a byte widens by 257: 0x80 = 128 becomes 32896.
        const OvRGBColor color(static_cast<unsigned long>(c.ref));
        EXPECT_EQ(color, OvRGBColor(c.r, c.g, c.b));
        EXPECT_EQ(color.MakeCOLORREF(), c.ref & 0xFFFFFF);
    }
    EXPECT_EQ(OvRGBColor(32896, 0, 65535).MakeCOLORREF(), 0x00FF0080u);
    EXPECT_EQ(OvRGBColor(0x1234, 0, 0).MakeCOLORREF(), 0x12u);
    EXPECT_EQ(OvRGBColor::Magenta(), OvRGBColor(65535, 0, 65535));
    EXPECT_EQ(OvRGBColor(), OvRGBColor::Black());
}

TEST(OvGraphicsTypes, TextStyles) {
    ovtest::BringUpMemory();
    const OvTextStyle def;
    EXPECT_TRUE(def.GetFont() == "arial");
    EXPECT_EQ(def.GetSize(), 12);
    EXPECT_EQ(def.GetStyle(), 0);
    OvTextStyle s("arial", 12, 1);
    EXPECT_TRUE(s.HasStyle(0));
    // Style 1 has only one of the two bits in 3, and a partial match is not enough.
    EXPECT_FALSE(s.HasStyle(3));
    EXPECT_NE(s, def);
    s.SetStyle(0);
    EXPECT_EQ(s, def);
    s.SetFont("courier");
    EXPECT_NE(s, def);
}

}  // namespace OVTEST_FILE
}  // namespace
