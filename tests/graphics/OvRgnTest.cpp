#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/graphics/OvRgn.h"
#include "ovcore/platform/gdi/SoftRegion.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The oracle: a region as the set of its pixels inside a small window.
using Pixels = std::set<std::pair<int, int>>;
constexpr int kLo = -4;
constexpr int kHi = 28;

Pixels Of(const OvRgn& r) {
    Pixels p;
    for (int y = kLo; y < kHi; ++y)
        for (int x = kLo; x < kHi; ++x)
            if (r.ContainsPt(OvPoint(x, y))) p.insert({x, y});
    return p;
}

// A rectangle region holds the pixels of the rectangle with its corners
// ordered (the region services order an inverted rectangle).
Pixels Of(const OvRect& r) {
    Pixels p;
    const OvRect n(OvPoint(r.left, r.top), OvPoint(r.right, r.bottom));
    for (int y = n.top; y < n.bottom; ++y)
        for (int x = n.left; x < n.right; ++x) p.insert({x, y});
    return p;
}

Pixels Apply(int op, const Pixels& a, const Pixels& b) {
    Pixels out;
    for (const auto& q : a)
        if ((op == 0 && b.count(q)) || op == 1 || (op == 2 && !b.count(q)) || (op == 3 && !b.count(q)))
            out.insert(q);
    if (op == 1 || op == 3)
        for (const auto& q : b)
            if (op == 1 || !a.count(q)) out.insert(q);
    return out;
}

void Combine(int op, OvRgn& into, const OvRgn& a, const OvRgn& b) {
    switch (op) {
        case 0: into.Intersect(a, b); break;
        case 1: into.Union(a, b); break;
        case 2: into.Subtract(a, b); break;
        default: into.Xor(a, b); break;
    }
}

void CombineInPlace(int op, OvRgn& into, const OvRgn& b) {
    switch (op) {
        case 0: into &= b; break;
        case 1: into |= b; break;
        case 2: into -= b; break;
        default: into ^= b; break;
    }
}

// Inset on the oracle, one pixel step at a time, on a grid wide enough for
// any amount the test draws: a pixel stays when it and both neighbours along
// the axis are in (shrink), or comes in when any of them is (grow).
constexpr int kMaxInset = 12;
constexpr int kGridLo = kLo - kMaxInset - 1;
constexpr int kGridSize = kHi - kLo + 2 * kMaxInset + 2;

Pixels InsetModel(const Pixels& p, int dx, int dy) {
    using Grid = std::vector<std::vector<char>>;
    Grid g(kGridSize, std::vector<char>(kGridSize, 0));
    for (const auto& [x, y] : p) g[size_t(y - kGridLo)][size_t(x - kGridLo)] = 1;
    const auto at = [&](const Grid& h, int x, int y) {
        return x >= 0 && y >= 0 && x < kGridSize && y < kGridSize && h[size_t(y)][size_t(x)];
    };
    const auto step = [&](int sx, int sy, bool shrink) {
        Grid out = g;
        for (int y = 0; y < kGridSize; ++y)
            for (int x = 0; x < kGridSize; ++x) {
                const bool c = at(g, x, y), m = at(g, x - sx, y - sy), q = at(g, x + sx, y + sy);
                out[size_t(y)][size_t(x)] = shrink ? (c && m && q) : (c || m || q);
            }
        g = std::move(out);
    };
    if (dx != 0 && dy != 0) {
        for (int i = 0; i < std::abs(dx); ++i) step(1, 0, dx > 0);
        for (int i = 0; i < std::abs(dy); ++i) step(0, 1, dy > 0);
    }
    Pixels out;
    for (int y = kLo; y < kHi; ++y)
        for (int x = kLo; x < kHi; ++x)
            if (g[size_t(y - kGridLo)][size_t(x - kGridLo)]) out.insert({x, y});
    return out;
}

TEST(OvRgn, AlgebraAgreesWithAPixelSetModel) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 24);
    std::uniform_int_distribution<int> pick(0, 9);
    auto randomRgn = [&](Pixels* model) {
        OvRgn r;
        model->clear();
        const int n = pick(rng) % 4;  // 0 rectangles: a region without storage
        for (int i = 0; i < n; ++i) {
            const OvRect rect(coord(rng), coord(rng), coord(rng), coord(rng));  // inverted ones too
            r.Union(OvRgn(rect));
            *model = Apply(1, *model, Of(rect));
        }
        if (n > 0 && pick(rng) == 0) r.CreateInternalStorage();
        return r;
    };
    for (int round = 0; round < 200; ++round) {
        Pixels ma, mb;
        OvRgn a = randomRgn(&ma);
        const OvRgn b = randomRgn(&mb);
        ASSERT_EQ(Of(a), ma) << "seed " << seed;
        const int op = round % 4;
        OvRgn out;
        Combine(op, out, a, b);
        EXPECT_EQ(Of(out), Apply(op, ma, mb)) << "seed " << seed << " op " << op;
        EXPECT_EQ(out.IsEmpty(), Apply(op, ma, mb).empty());
        // Self-aliasing: this region as the first operand, then in place.
        OvRgn alias = a;
        Combine(op, alias, alias, b);
        EXPECT_EQ(Of(alias), Apply(op, ma, mb)) << "seed " << seed;
        CombineInPlace(op, a, b);
        EXPECT_EQ(Of(a), Apply(op, ma, mb)) << "seed " << seed;
        EXPECT_EQ(a == out, true);
        // Containment, bounding box and inset.
        const OvRect probe(coord(rng), coord(rng), coord(rng), coord(rng));
        bool inside = true;
        for (const auto& q : Of(probe)) inside = inside && Of(out).count(q);
        if (!probe.IsEmpty()) {
            EXPECT_EQ(out.ContainsRect(probe), out.HasInternalStorage() && inside);
        }
        // Amounts up to 12: the doubling steps differ from single steps only
        // from 5 on, and only on regions that are not convex.
        std::uniform_int_distribution<int> amount(-kMaxInset, kMaxInset);
        const int dx = amount(rng), dy = amount(rng);
        const Pixels inset = InsetModel(Of(out), dx, dy);
        out.Inset(dx, dy);
        EXPECT_EQ(Of(out), inset) << "seed " << seed << " inset " << dx << "," << dy;
    }
}

TEST(OvRgn, EmptyRegionsAndTheirOperands) {
    const OvRgn none;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_FALSE(none.HasInternalStorage());
    EXPECT_EQ(none, OvRgn());
    EXPECT_EQ(none, OvRgn(OvRect(0, 0, 0, 0)));
    EXPECT_EQ(none.GetBoundingBox(), OvRect());
    EXPECT_FALSE(none.ContainsPt(OvPoint(0, 0)));

    OvRgn u;
    u.Union(OvRgn(OvRect(1, 2, 3, 4)));
    EXPECT_TRUE(u.HasInternalStorage());
    EXPECT_EQ(u.GetBoundingBox(), OvRect(1, 2, 3, 4));
    u.Intersect(none);
    EXPECT_FALSE(u.HasInternalStorage());

    const OvRgn a(OvRect(0, 0, 4, 4));
    OvRgn s;
    s.Subtract(a, none);
    EXPECT_EQ(s, a);
    OvRgn x;
    x.Xor(none, a);
    EXPECT_EQ(x, a);
    EXPECT_TRUE(OvRgn(OvRect(0, 0, 10, 10)).ContainsRect(OvRect(2, 2, 5, 5)));
    EXPECT_FALSE(OvRgn(OvRect(0, 0, 10, 10)).ContainsRect(OvRect(5, 5, 15, 15)));
    // Point-in-region leaves out the right and bottom edges.
    EXPECT_FALSE(a.ContainsPt(OvPoint(4, 0)));
    EXPECT_TRUE(a.ContainsPt(OvPoint(3, 3)));
}

TEST(OvRgn, InsetKnownAnswersAndHugeAmounts) {
    struct Case {
        int32_t dx, dy;
        OvRect out;
    } const cases[] = {
        {1, 1, {1, 1, 9, 9}},       {-1, -1, {-1, -1, 11, 11}},
        {1, 0, {0, 0, 10, 10}},  // one zero amount: nothing at all
        {0, -5, {0, 0, 10, 10}},    {3, -2, {3, -2, 7, 12}},
        {-7, -9, {-7, -9, 17, 19}},
    };
    for (const Case& c : cases) {
        OvRgn r(OvRect(0, 0, 10, 10));
        r.Inset(c.dx, c.dy);
        EXPECT_EQ(r.GetBoundingBox(), c.out) << c.dx << "," << c.dy;
        EXPECT_EQ(r, OvRgn(c.out));
    }
    OvRgn gone(OvRect(0, 0, 10, 10));
    gone.Inset(INT32_MAX, INT32_MIN);
    EXPECT_TRUE(gone.IsEmpty());
    OvRgn grown(OvRect(0, 0, 10, 10));
    grown.Inset(INT32_MIN, INT32_MIN);  // finishes at once, cut at the coordinate limit
    EXPECT_TRUE(grown.ContainsPt(OvPoint(100000000, -100000000)));
    OvRgn huge(OvRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
    EXPECT_TRUE(huge.ContainsPt(OvPoint(0, 0)));
    huge.Offset(1000, -1000);
    EXPECT_TRUE(huge.ContainsPt(OvPoint(0, 0)));
    huge.Offset(INT32_MAX, INT32_MAX);  // moved wholly past the coordinate limit
    EXPECT_TRUE(huge.IsEmpty());
}

// A region service that fails (no memory) is a failed assertion in the
// original's words: every combine, copy and move says "result != ERROR".
TEST(OvRgn, FailedRegionServicesAssertInTheOriginalsWords) {
    ovtest::RecordingFatal fatal;
    struct Off {
        ~Off() { ovcore::platform::FailDrawingAllocationForTesting(0); }
    } off;
    const std::set<std::string> texts = {"Assertion failed: r", "Assertion failed: iRgnHdl",
                                         "Assertion failed: dest", "Assertion failed: result != ERROR"};
    std::set<std::string> seen;
    for (int32_t n = 1; n <= 24; ++n) {
        const size_t before = fatal.Count();
        ovcore::platform::FailDrawingAllocationForTesting(n);
        OvRgn l(OvRect(0, 0, 10, 10));
        l.Union(OvRgn(OvRect(0, 10, 4, 20)));
        l.Offset(1, 1);
        l.Inset(2, 3);
        ovcore::platform::FailDrawingAllocationForTesting(0);
        for (size_t i = before; i < fatal.Count(); ++i) seen.insert(fatal.Calls()[i].message);
    }
    EXPECT_TRUE(seen.count("Assertion failed: result != ERROR"));
    for (const std::string& t : seen) EXPECT_TRUE(texts.count(t)) << t;
}

TEST(FastUnionRgn, AccumulatesLikeOneUnion) {
    FastUnionRgn f;
    for (int i = 0; i < 100; ++i) f.Union(OvRgn(OvRect(i, 0, i + 1, 1)));
    EXPECT_EQ(static_cast<OvRgn&>(f), OvRgn(OvRect(0, 0, 100, 1)));
    f.Union(OvRgn(OvRect(0, 5, 1, 6)));
    OvRgn expected(OvRect(0, 0, 100, 1));
    expected.Union(OvRgn(OvRect(0, 5, 1, 6)));
    EXPECT_EQ(static_cast<OvRgn&>(f), expected);
    // Assignment to itself keeps the content; a copy is deep.
    const FastUnionRgn& itself = f;  // named apart, so that clang sees no mistake
    f = itself;
    EXPECT_EQ(static_cast<OvRgn&>(f), expected);
    FastUnionRgn copy(f);
    f.SetToEmpty();
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(static_cast<OvRgn&>(copy), expected);
    EXPECT_TRUE(FastUnionRgn().IsEmpty());
}

TEST(FastUnionRgn, AgreesWithPlainUnionForEveryCount) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 24);
    for (int n = 0; n < 40; ++n) {
        FastUnionRgn f;
        OvRgn plain;
        for (int i = 0; i < n; ++i) {
            const OvRgn r(OvRect(coord(rng), coord(rng), coord(rng), coord(rng)));
            f.Union(r);
            plain.Union(r);
            if (i == n / 2) {
                EXPECT_EQ(static_cast<OvRgn&>(f), plain);  // a collapse midway
            }
        }
        EXPECT_EQ(static_cast<OvRgn&>(f), plain) << "seed " << seed << " n " << n;
    }
}

// Exchanging two chains whose level 0 is not full hands each the whole state
// of the other: the one left without input collapses to empty, not to the
// stale level-0 region it once held.
TEST(FastUnionRgn, ExchangeAndAssignmentMoveWholeStates) {
    FastUnionRgn fed;
    fed.Union(OvRgn(OvRect(0, 0, 5, 5)));
    fed.Union(OvRgn(OvRect(10, 10, 15, 15)));
    FastUnionRgn fresh;
    FastUnionRgn::Exchange(fed, fresh);
    EXPECT_TRUE(fed.IsEmpty());
    OvRgn both(OvRect(0, 0, 5, 5));
    both.Union(OvRgn(OvRect(10, 10, 15, 15)));
    EXPECT_EQ(static_cast<OvRgn&>(fresh), both);

    FastUnionRgn target;
    target.Union(OvRgn(OvRect(0, 0, 5, 5)));
    target.Union(OvRgn(OvRect(10, 10, 15, 15)));
    target = FastUnionRgn();
    EXPECT_TRUE(target.IsEmpty());
    target = OvRgn(OvRect(1, 1, 2, 2));
    EXPECT_EQ(static_cast<OvRgn&>(target), OvRgn(OvRect(1, 1, 2, 2)));
}

}  // namespace OVTEST_FILE
}  // namespace
