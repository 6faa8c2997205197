// Data curves: the known values of each interpolation type, storage growth,
// lookup tables, the point functions, and hostile input (bad indexes, NaN,
// unsorted x, too few points) raising or guarded rather than read past.
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/media/DataCurve.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using CurvePtr = std::unique_ptr<DataCurve, decltype(&DataCurveFree)>;

// Points go in exactly in the order given, unsorted ones included. The type is set before
// DataCurveCompute, since the exponent, tangents or second derivatives it works out depend on it.
CurvePtr Curve(int32_t type, std::initializer_list<std::pair<double, double>> points) {
    CurvePtr c(DataCurveCreate(), DataCurveFree);
    for (const auto& [x, y] : points) DataCurveAddPointXY(c.get(), x, y);
    DataCurveSetType(c.get(), type);
    DataCurveCompute(c.get());
    return c;
}

// GoogleTest builds a new fixture for each test, so BringUpBasics runs before every test body and
// has to stand being repeated within one process.
class DataCurveTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

// Adding a point returns the new count, not the index of the point. Ten points fit the first
// store, and the eleventh makes it grow from 10 to 21.
TEST_F(DataCurveTest, ANewCurveAndItsGrowth) {
    CurvePtr c(DataCurveCreate(), DataCurveFree);
    EXPECT_EQ(c->type, 0);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->capacity, 10);
    EXPECT_EQ(c->flags, uint32_t(kDataCurveDirty));
    EXPECT_EQ(c->exponent, 999.0);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(DataCurveAddPointXY(c.get(), i, i), i);
    EXPECT_EQ(c->capacity, 10);
    EXPECT_EQ(DataCurveAddPointXY(c.get(), 11, 11), 11);
    EXPECT_EQ(c->capacity, 21);
    EXPECT_EQ(DataCurveGetPointY(c.get(), 10), 11);
}

// Known answers from the worked examples of the curve definitions.
TEST_F(DataCurveTest, EachTypeGivesItsKnownValues) {
    // The exponent comes from the middle point: 0.5 to the power 2 is 0.25, so 2.0 is expected.
    auto power = Curve(kDataCurvePower, {{0, 0}, {0.5, 0.25}, {1, 1}});
    EXPECT_DOUBLE_EQ(power->exponent, 2.0);
    EXPECT_DOUBLE_EQ(DataCurveGetValue(power.get(), 0.5), 0.25);
    // The end tangents equal chord slopes over a step of 0.001, not the exact derivatives 0 and 2:
    // 0.001² / 0.001 = 0.001 at the start, and (1 - 0.999²) / 0.001 = 1.999 at the end.
    EXPECT_NEAR(power->points[0].outTangent, 0.001, 1e-12);
    EXPECT_NEAR(power->points[2].inTangent, 1.999, 1e-9);

    // The last y (0.4) lies below the middle one (0.6), so no exponent is fitted and 999.0, the
    // value of a new curve, stays. Such a curve gives the first y up to its last x and the last y
    // beyond it.
    auto notRising = Curve(kDataCurvePower, {{0, 0}, {0.5, 0.6}, {1, 0.4}});
    EXPECT_EQ(notRising->exponent, 999.0);
    EXPECT_EQ(DataCurveGetValue(notRising.get(), 0.5), 0.0);
    EXPECT_EQ(DataCurveGetValue(notRising.get(), -1), 0.0);
    EXPECT_EQ(DataCurveGetValue(notRising.get(), 2), 0.4);

    // An end tangent is the slope of its only segment, 1 and -1 here, and the middle one is their
    // mean, 0. At 0.5 the Hermite weights are 0.125 for the first tangent and 0.5 for the second
    // y, so 0.125 + 0.5 = 0.625.
    auto hermite = Curve(kDataCurveHermite, {{0, 0}, {1, 1}, {2, 0}});
    EXPECT_EQ(hermite->points[0].outTangent, 1);
    EXPECT_EQ(hermite->points[1].inTangent, 0);
    EXPECT_EQ(hermite->points[1].outTangent, 0);
    EXPECT_EQ(hermite->points[2].inTangent, -1);
    EXPECT_DOUBLE_EQ(DataCurveGetValue(hermite.get(), 0.5), 0.625);

    // With second derivatives of 0 at both ends the middle row reads 4m = 6 * (-1 - 1), so m = -3.
    // At 0.5 the chord gives 0.5 and the cubic term (0.125 - 0.5) * -3 / 6 = 0.1875, together
    // 0.6875.
    auto spline = Curve(kDataCurveSpline, {{0, 0}, {1, 1}, {2, 0}});
    EXPECT_DOUBLE_EQ(spline->points[1].secondDeriv, -3);
    EXPECT_DOUBLE_EQ(DataCurveGetValue(spline.get(), 0.5), 0.6875);
    auto twoPoint = Curve(kDataCurveSpline, {{0, 0}, {2, 1}});
    EXPECT_DOUBLE_EQ(DataCurveGetValue(twoPoint.get(), 0.5), 0.25);  // a straight line
}

TEST_F(DataCurveTest, RangeExtrapolationAndClamping) {
    // Outside the points the curve holds its end values, 0 and 3, unless extrapolation is on. Then
    // the end segments continue: slope 2 gives -2 at x = -1, and slope 1 gives 4 at x = 3. Inside
    // the range the switch changes nothing.
    auto line = Curve(kDataCurveLinear, {{0, 0}, {1, 2}, {2, 3}});
    struct Case {
        double x;
        bool extrapolate;
        double y;
    } const cases[] = {
        {-1, false, 0}, {3, false, 3}, {1, false, 2},  {1.5, false, 2.5},
        {-1, true, -2}, {3, true, 4},  {0.5, true, 1},
    };
    for (const Case& c : cases) {
        DataCurveExtrapolate(line.get(), c.extrapolate);
        EXPECT_DOUBLE_EQ(DataCurveGetValue(line.get(), c.x), c.y) << c.x << " " << c.extrapolate;
    }
    // The last case left extrapolation on, so it is turned off before the NaN check.
    DataCurveExtrapolate(line.get(), false);
    EXPECT_EQ(DataCurveGetValue(line.get(), std::nan("")), 0.0);  // NaN gives y0

    // Unclamped, the line would give -0.4 at 0.2 and 1.4 at 0.8; clamping holds both to the range
    // 0 to 1. The flag is set after DataCurveCompute and works without computing again.
    auto steep = Curve(kDataCurveLinear, {{0, -1}, {1, 2}});
    steep->flags |= kDataCurveClamp;
    EXPECT_EQ(DataCurveGetValue(steep.get(), 0.2), 0.0);
    EXPECT_EQ(DataCurveGetValue(steep.get(), 0.8), 1.0);
}

// An independent solution of the natural spline's tridiagonal system, by
// dense Gaussian elimination, against the curve's own sweep.
std::vector<double> SecondDerivatives(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    // The first and last rows say only that m = 0 there, which is what makes the spline natural.
    // Their right-hand sides stay 0 from the fill.
    a[0][0] = a[n - 1][n - 1] = 1;
    for (size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        a[i][i - 1] = h0;
        a[i][i] = 2 * (h0 + h1);
        a[i][i + 1] = h1;
        // Column n holds the right-hand side: six times the change of slope at point i. For (0,0),
        // (1,1), (2,0) that is 6 * (-1 - 1) = -12.
        a[i][n] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    // No pivoting is needed as long as x strictly rises: the diagonal 2 * (h0 + h1) outweighs h0 +
    // h1, the sum of its neighbours, so no pivot becomes zero.
    for (size_t k = 0; k < n; ++k) {
        for (size_t r = k + 1; r < n; ++r) {
            const double m = a[r][k] / a[k][k];
            for (size_t c = k; c <= n; ++c) a[r][c] -= m * a[k][c];
        }
    }
    std::vector<double> m(n);
    // The index is unsigned, so it is tested before it is decremented: the body sees n - 1 down to
    // 0 and the loop ends without relying on a negative value.
    for (size_t k = n; k-- > 0;) {
        double s = a[k][n];
        for (size_t c = k + 1; c < n; ++c) s -= a[k][c] * m[c];
        m[k] = s / a[k][k];
    }
    return m;
}

TEST_F(DataCurveTest, TheSplineMatchesAnIndependentSolution) {
    // Each run draws a new seed. It goes into the test's properties and the failure trace, because
    // a failing run can be repeated only with that number.
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE(ovtest::Cat({"seed ", std::to_string(seed)}));
    std::mt19937 rng(seed);
    // Steps of at least 0.05 keep x strictly rising, which DataCurveCompute demands of a spline
    // and the reference solver needs to avoid dividing by zero.
    std::uniform_real_distribution<double> step(0.05, 1.0), value(-5, 5);
    for (int round = 0; round < 20; ++round) {
        // Sizes run from 3 to 11 points and then start again at 3, so there is at least one inner
        // row to solve.
        const int n = 3 + round % 9;
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        CurvePtr c(DataCurveCreate(), DataCurveFree);
        for (int i = 0; i < n; ++i) {
            x[size_t(i)] = (i ? x[size_t(i) - 1] : 0) + step(rng);
            y[size_t(i)] = value(rng);
            DataCurveAddPointXY(c.get(), x[size_t(i)], y[size_t(i)]);
        }
        DataCurveSetType(c.get(), kDataCurveSpline);
        DataCurveCompute(c.get());
        const std::vector<double> m = SecondDerivatives(x, y);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c->points[i].secondDeriv, m[size_t(i)], 1e-9) << i;
            EXPECT_NEAR(DataCurveGetValue(c.get(), x[size_t(i)]), y[size_t(i)], 1e-9)
                << i;  // through every point
        }
    }
}

TEST_F(DataCurveTest, TablesFindingAndIdentity) {
    auto identity = Curve(kDataCurveLinear, {{0, 0}, {1, 1}});
    // The fill is a value the identity never yields here, so an entry left unwritten fails the
    // check. Entry i of 256 must come out as i.
    std::vector<uint16_t> table(256, 0xFFFF);
    DataCurveGenTable(identity.get(), table.data(), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[size_t(i)], i);
    table[0] = 7;
    // A single entry leaves no span to divide the range by, yet it must still be written: 7
    // becomes 0. A count of zero or below writes nothing, so the 7 put back afterwards stays.
    DataCurveGenTable(identity.get(), table.data(), 1);
    EXPECT_EQ(table[0], 0);
    table[0] = 7;
    DataCurveGenTable(identity.get(), table.data(), 0);
    DataCurveGenTable(identity.get(), table.data(), -3);
    EXPECT_EQ(table[0], 7);

    EXPECT_EQ(DataCurveIsLinear(identity.get()), 1);
    // The check compares values, not bits or types: -0.0 equals 0.0, and a spline through the two
    // identity points counts. Three points on the same line do not.
    auto negZero = Curve(kDataCurveSpline, {{-0.0, -0.0}, {1, 1}});
    EXPECT_EQ(DataCurveIsLinear(negZero.get()), 1);
    EXPECT_EQ(DataCurveIsLinear(Curve(0, {{0, 0}, {0.5, 0.5}, {1, 1}}).get()), 0);

    // Both points of the first curve are more than 2.5 away from (0.5, 0.5), too far to count as
    // found. In the last curve the second point, only 0.1 away, beats the first.
    const double near[] = {0.5, 0.5};
    EXPECT_EQ(DataCurveFindPoint(Curve(0, {{3, 3}, {-2, 0}}).get(), near), -1);
    EXPECT_EQ(DataCurveFindPoint(Curve(0, {{0.5, 0.0}, {0.5, 1.0}}).get(), near), 0);  // a tie: the earlier
    EXPECT_EQ(DataCurveFindPoint(Curve(0, {{0.9, 0.9}, {0.6, 0.5}}).get(), near), 1);
}

// A point of the curve's own store, handed back while the store is full:
// growing moves the store, so the point must be read before it grows.
TEST_F(DataCurveTest, APointOfTheStoreItselfIsAddedOrInsertedAsTheStoreGrows) {
    for (const bool insert : {false, true}) {
        CurvePtr c(DataCurveCreate(), DataCurveFree);
        for (int i = 0; i < c->capacity; ++i) DataCurveAddPointXY(c.get(), i, i * 10);
        ASSERT_EQ(c->count, c->capacity);
        // This address points into the store that the next call may replace, so it must not be
        // used after that call. The expected values, 3 and 30, are written out for that reason.
        const DataCurvePoint* own = &c->points[3];
        EXPECT_EQ(insert ? DataCurveInsertPoint(c.get(), own, 0) : DataCurveAddPoint(c.get(), own), 11);
        EXPECT_EQ(c->capacity, 21);
        const int32_t at = insert ? 0 : 10;
        EXPECT_EQ(DataCurveGetPointX(c.get(), at), 3.0) << insert;
        EXPECT_EQ(DataCurveGetPointY(c.get(), at), 30.0) << insert;
    }
}

TEST_F(DataCurveTest, PointsMoveAndCopiesKeepEverythingButTheExponent) {
    auto c = Curve(kDataCurvePower, {{0, 0}, {0.5, 0.25}, {1, 1}});
    const DataCurvePoint p{0.25, 0.1, 0, 0, 0};
    // The edits trace back to the start: a copy of the first point goes in at 0 and p at index 4,
    // which equals the count and so appends. Removing index 0 and then the last point leaves the
    // three original points.
    EXPECT_EQ(DataCurveInsertPoint(c.get(), &c->points[0], 0), 4);  // a point of the store itself
    EXPECT_EQ(DataCurveInsertPoint(c.get(), &p, 4), 5);
    EXPECT_EQ(DataCurveGetPointX(c.get(), 4), 0.25);
    DataCurveRemovePoint(c.get(), 0);
    DataCurveRemovePoint(c.get(), 99);  // past the end: the last
    EXPECT_EQ(c->count, 3);
    EXPECT_TRUE(c->flags & kDataCurveDirty);
    // The clone is taken from a computed curve, yet it starts dirty with exponent 999.0, so a
    // clone needs its own DataCurveCompute before its values are used.
    DataCurveCompute(c.get());
    CurvePtr copy(DataCurveClone(c.get()), DataCurveFree);
    EXPECT_EQ(copy->count, 3);
    EXPECT_EQ(copy->type, kDataCurvePower);
    EXPECT_EQ(copy->exponent, 999.0);
    EXPECT_TRUE(copy->flags & kDataCurveDirty);
    EXPECT_EQ(DataCurveGetPointY(copy.get(), 2), 1.0);
    DataCurveSetConstant(copy.get(), 0.5);
    EXPECT_TRUE(DataCurveIsConstant(copy.get(), 0.5));
    // x is multiplied by 2 and y by 4, so the last point goes from (1, 0.5) to (2, 2).
    DataCurveScale(copy.get(), 2, 4);
    EXPECT_EQ(DataCurveGetPointX(copy.get(), 2), 2.0);
    EXPECT_EQ(DataCurveGetPointY(copy.get(), 2), 2.0);
    CurvePtr empty(DataCurveCreate(), DataCurveFree);
    DataCurveRemovePoint(empty.get(), 0);
    EXPECT_EQ(empty->count, 0);
}

TEST_F(DataCurveTest, HostileInputRaisesOrIsGuarded) {
    auto c = Curve(kDataCurveLinear, {{0, 0}, {1, 1}});
    DataCurvePoint out{};
    // With two points, reads and writes accept indexes 0 and 1, and an insertion also accepts 2,
    // the count. Removal takes an index past the end as the last point, but a negative one raises.
    const std::vector<std::function<void()>> badIndexes = {
        [&] { DataCurveGetPointX(c.get(), 2); },         [&] { DataCurveGetPointY(c.get(), -1); },
        [&] { DataCurveSetPointXY(c.get(), 2, 0, 0); },  [&] { DataCurveGetPoint(c.get(), 5, &out); },
        [&] { DataCurveInsertPoint(c.get(), &out, 3); }, [&] { DataCurveRemovePoint(c.get(), -1); },
        [&] { DataCurveExtend(c.get(), -11); },
    };
    for (const auto& call : badIndexes) EXPECT_EQ(ovtest::RaisedCode(call), "DATACURVE_BAD_INDEX");
    EXPECT_EQ(c->count, 2);

    // Comparisons such as < and > are false for NaN, so a check that looks only for a falling x
    // would let it through. A NaN in y is refused as well, as the first Hermite row shows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t type;
        std::vector<std::pair<double, double>> points;
    } const unsorted[] = {
        {kDataCurveSpline, {{0, 0}, {2, 1}, {1, 0}}},
        {kDataCurveSpline, {{0, 0}, {1, 1}, {1, 0}}},  // a zero-width segment
        {kDataCurveSpline, {{0, 0}, {nan, 1}, {2, 0}}},
        {kDataCurveHermite, {{0, 0}, {1, nan}, {2, 0}}},
        {kDataCurveHermite, {{3, 0}, {1, 1}, {2, 0}}},
    };
    for (const Case& k : unsorted) {
        CurvePtr bad(DataCurveCreate(), DataCurveFree);
        // These curves are built by hand rather than with Curve, so that only DataCurveCompute
        // runs under RaisedCode. The dirty flag must survive the failure, or the curve would pass
        // for a computed one.
        for (const auto& [x, y] : k.points) DataCurveAddPointXY(bad.get(), x, y);
        DataCurveSetType(bad.get(), k.type);
        EXPECT_EQ(ovtest::RaisedCode([&] { DataCurveCompute(bad.get()); }), "DATACURVE_BAD_POINTS");
        EXPECT_TRUE(bad->flags & kDataCurveDirty);
    }

    // Too few points read nothing past the store, with or without extrapolation.
    for (int32_t type = 0; type <= 4; ++type) {
        CurvePtr few(DataCurveCreate(), DataCurveFree);
        DataCurveSetType(few.get(), type);
        DataCurveExtrapolate(few.get(), true);
        // An empty curve answers 0.0 even before it is computed. With one point there is no
        // segment to take a slope from, so its y is the answer on both sides although
        // extrapolation is on.
        EXPECT_EQ(DataCurveGetValue(few.get(), 0.5), 0.0);
        DataCurveAddPointXY(few.get(), 0.25, 0.75);
        DataCurveCompute(few.get());
        EXPECT_EQ(DataCurveGetValue(few.get(), 0.5), 0.75) << type;
        EXPECT_EQ(DataCurveGetValue(few.get(), 0.0), 0.75) << type;
    }
    auto spline = Curve(kDataCurveSpline, {{0, 0}, {1, 1}, {2, 0}});
    DataCurveExtrapolate(spline.get(), true);
    EXPECT_TRUE(std::isfinite(DataCurveGetValue(spline.get(), 5)));  // the last segment continues
}

}  // namespace OVTEST_FILE
}  // namespace
