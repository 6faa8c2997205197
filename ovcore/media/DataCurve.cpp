/*
 * Keeps a growable list of points and turns it into a function of x by one of four interpolations.
 * Edits to the points set the dirty flag; DataCurveCompute then derives second derivatives,
 * tangents or an exponent from the points and clears the flag. DataCurveGetValue reads those
 * results without looking at the flag, so the order is edit, compute, evaluate, and
 * DataCurveGenTable, which samples through it, needs the same order. Record and point store come
 * from the C allocator, because DataCurveExtend resizes the store with realloc and DataCurveFree
 * releases both with free.
 */
#include "ovcore/media/DataCurve.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ovcore/runtime/XError.h"

namespace {

void RaiseBadIndex(const DataCurve* c, int32_t index) {
    +XError("DATACURVE_BAD_INDEX", "long index", index, "long count", c->count, 0);
}

// The limit is exclusive: access to an existing point passes count, insertion passes count + 1 so
// that the position after the last point is accepted.
void CheckIndex(const DataCurve* c, int32_t index, int32_t limit) {
    if (index < 0 || index >= limit) RaiseBadIndex(c, index);
}

void MarkDirty(DataCurve* c) { c->flags |= kDataCurveDirty; }

// Grows a full store the way the original did: to count + 1 + 10.
void MakeRoomForOne(DataCurve* c) {
    // A full store of 10 asks for 11 and gets 21 entries, so the next ten additions need no
    // reallocation.
    if (c->count == c->capacity) DataCurveExtend(c, c->count + 1);
}

// ---- derived data ----

// Types 1 and 3 divide by the width of each segment: the x must ascend
// (strictly, for the spline), and no coordinate may be NaN.
void CheckPoints(const DataCurve* c, bool strictly) {
    for (int32_t i = 0; i < c->count; ++i) {
        const DataCurvePoint& p = c->points[i];
        // The first point has no predecessor to compare with, so only its NaN test can reject it.
        const bool ordered = i == 0 || (strictly ? p.x > c->points[i - 1].x : p.x >= c->points[i - 1].x);
        if (std::isnan(p.x) || std::isnan(p.y) || !ordered)
            +XError("DATACURVE_BAD_POINTS", "long index", i, 0);
    }
}

// Solves the tridiagonal system for the second derivatives: h holds segment widths, s slopes, d
// the diagonal and r the right-hand side. For (0,0), (1,1), (2,0) the slopes are 1 and -1, so d[1]
// = 4, r[1] = -12 and the middle second derivative is -3.
void ComputeSpline(DataCurve* c) {
    const int32_t n = c->count;
    if (n == 0) return;
    const DataCurvePoint* p = c->points;
    std::vector<double> d(size_t(n), 0.0), r(size_t(n), 0.0), h(size_t(n), 0.0), s(size_t(n), 0.0);
    // With r left at 0 in both end rows, the end second derivatives come out as 0, which is the
    // natural boundary condition. One or two points get only zeros.
    d[0] = d[n - 1] = 1;
    if (n > 2) {
        for (int32_t i = 0; i <= n - 2; ++i) {
            h[i] = p[i + 1].x - p[i].x;
            s[i] = (p[i + 1].y - p[i].y) / h[i];
        }
        d[1] = 2 * (h[0] + h[1]);
        r[1] = 6 * (s[1] - s[0]);
        // Forward elimination: each row loses its term below the diagonal by subtracting m times
        // the row above, so d and r must be updated in ascending order.
        for (int32_t k = 1; k <= n - 3; ++k) {
            const double m = h[k] / d[k];
            d[k + 1] = 2 * (h[k] + h[k + 1]) - m * h[k];
            r[k + 1] = 6 * (s[k + 1] - s[k]) - m * r[k];
        }
        // Back substitution runs downwards because row k needs the finished r[k + 1]. The division
        // by d[k] itself is left to the final loop.
        for (int32_t k = n - 3; k >= 1; --k) r[k] = r[k] - h[k] * r[k + 1] / d[k + 1];
    }
    for (int32_t i = 0; i < n; ++i) c->points[i].secondDeriv = r[i] / d[i];
}

double PowerInside(const DataCurve* c, double x) {
    const DataCurvePoint* p = c->points;
    return std::pow((x - p[0].x) / (p[2].x - p[0].x), c->exponent) * (p[2].y - p[0].y) + p[0].y;
}

// Finds the exponent that makes the curve pass through the middle point. For (0,0), (0.5,0.25),
// (1,1) it is log(0.25) / log(0.5) = 2.
void ComputePower(DataCurve* c) {
    if (c->count != 3) return;
    const DataCurvePoint* p = c->points;
    // Strict ascent puts the middle point's x and y fractions between 0 and 1, so both logarithms
    // have a usable value and the divisor is not 0. Written as a negated conjunction, the test
    // also turns away NaN.
    if (!(p[0].x < p[1].x && p[1].x < p[2].x && p[0].y < p[1].y && p[1].y < p[2].y)) return;
    c->exponent =
        std::log((p[1].y - p[0].y) / (p[2].y - p[0].y)) / std::log((p[1].x - p[0].x) / (p[2].x - p[0].x));
    // The end slopes are differences over a step of 0.001 and use the exponent just stored, so
    // they must follow it. They are capped at 200 because an exponent below 1 starts very steeply:
    // on the unit square, 0.2 gives about 251.
    const double start = 1000 * (PowerInside(c, p[0].x + 0.001) - p[0].y);
    const double end = 1000 * (p[2].y - PowerInside(c, p[2].x - 0.001));
    c->points[0].outTangent = start > 200 ? 200 : start;
    c->points[2].inTangent = end > 200 ? 200 : end;
}

// Tangents here are y changes per segment, not per unit of x, because Hermite runs its parameter
// from 0 to 1 across each segment.
void ComputeHermite(DataCurve* c) {
    const int32_t n = c->count;
    if (n < 3) return;
    DataCurvePoint* p = c->points;
    p[0].outTangent = p[1].y - p[0].y;
    p[n - 1].inTangent = p[n - 1].y - p[n - 2].y;
    for (int32_t i = 1; i <= n - 2; ++i) {
        const double dxPrev = p[i].x - p[i - 1].x, dxNext = p[i + 1].x - p[i].x;
        const double dy = (p[i].y - p[i - 1].y) + (p[i + 1].y - p[i].y);
        // Splitting dy by segment width keeps the slope in x continuous at the point. With widths
        // 1 and 3 and dy = 5, the tangents are 1.25 and 3.75, and both mean 1.25 per unit of x.
        // Three points at the same x would divide by 0, so the weight is then 0.
        const double w = dxPrev + dxNext == 0 ? 0 : dxPrev / (dxPrev + dxNext);
        p[i].inTangent = w * dy;
        p[i].outTangent = (1 - w) * dy;
    }
}

// ---- evaluation ----

// The first segment i with x <= x[i+1]; beyond the last point (only when
// extrapolating) the last segment continues.
int32_t Segment(const DataCurve* c, double x) {
    for (int32_t i = 0; i < c->count - 2; ++i) {
        if (x <= c->points[i + 1].x) return i;
    }
    return c->count - 2;
}

double Linear(const DataCurve* c, double x) {
    const DataCurvePoint* p = c->points;
    const int32_t n = c->count;
    int32_t i = Segment(c, x);
    // DataCurveCompute does not check the order of x for linear curves, so the search alone could
    // pick an inner segment for an x outside the ends. These two lines tie such an x to the first
    // or last segment.
    if (x < p[0].x) i = 0;
    if (x > p[n - 1].x) i = n - 2;
    return p[i].y - (x - p[i].x) / (p[i + 1].x - p[i].x) * (p[i].y - p[i + 1].y);
}

double Spline(const DataCurve* c, double x) {
    const int32_t i = Segment(c, x);
    const DataCurvePoint& a = c->points[i];
    const DataCurvePoint& b1 = c->points[i + 1];
    const double h = b1.x - a.x, t = x - a.x;
    const double m0 = a.secondDeriv, m1 = b1.secondDeriv;
    const double b = (b1.y - a.y) / h - (2 * m0 + m1) * h * (1.0 / 6);
    const double cc = (m1 - m0) / (6 * h);
    // The cubic in nested form: a.y + b*t + (m0/2)*t^2 + cc*t^3, with t measured from the left
    // point in x units.
    return t * (b + (cc * t + m0 * 0.5) * t) + a.y;
}

double Power(const DataCurve* c, double x) {
    // Without three points and a computed exponent there is no curve to evaluate, and the sentinel
    // 999 must not reach pow.
    if (c->count != 3 || c->exponent == kDataCurveNoExponent) return 0.0;
    const DataCurvePoint* p = c->points;
    const bool extrapolate = c->flags & kDataCurveExtrapolate;
    // Beyond the ends the curve continues as a straight line with the slope from ComputePower;
    // inside PowerInside, a negative base with a fractional exponent would give NaN.
    if (x <= p[0].x) return extrapolate ? p[0].y - p[0].outTangent * p[0].x + p[0].outTangent * x : p[0].y;
    if (x >= p[2].x) return extrapolate ? p[2].y - p[2].inTangent * p[2].x + p[2].inTangent * x : p[2].y;
    return PowerInside(c, x);
}

double Hermite(const DataCurve* c, double x) {
    const int32_t i = Segment(c, x);
    const DataCurvePoint& a = c->points[i];
    const DataCurvePoint& b = c->points[i + 1];
    const double t = (x - a.x) / (b.x - a.x), t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a.y + (t3 - 2 * t2 + t) * a.outTangent + (3 * t2 - 2 * t3) * b.y +
           (t3 - t2) * b.inTangent;
}

double ByType(const DataCurve* c, double x) {
    if (c->count < 2) return c->count == 1 ? c->points[0].y : 0.0;  // nothing to interpolate
    switch (c->type) {
        case kDataCurveLinear: return Linear(c, x);
        // Two points carry no useful derived data for types 1 and 3, so they are joined by a
        // straight line. This matches DataCurveCompute, which checks the order only above two
        // points.
        case kDataCurveSpline: return c->count < 3 ? Linear(c, x) : Spline(c, x);
        case kDataCurvePower: return Power(c, x);
        case kDataCurveHermite: return c->count < 3 ? Linear(c, x) : Hermite(c, x);
        default: return 0.0;
    }
}

}  // namespace

DataCurve* DataCurveCreate() {
    auto* c = static_cast<DataCurve*>(std::calloc(1, sizeof(DataCurve)));
    if (!c) return nullptr;
    c->points = static_cast<DataCurvePoint*>(std::calloc(10, sizeof(DataCurvePoint)));
    if (!c->points) {
        std::free(c);
        return nullptr;
    }
    c->capacity = 10;
    c->exponent = kDataCurveNoExponent;
    DataCurveSetType(c, kDataCurveLinear);
    return c;
}

DataCurve* DataCurveClone(const DataCurve* source) {
    // The holder frees the new curve if DataCurveCopy raises while growing the store; release
    // hands ownership to the caller.
    std::unique_ptr<DataCurve, decltype(&DataCurveFree)> c(DataCurveCreate(), DataCurveFree);
    if (c && source) DataCurveCopy(source, c.get());
    return c.release();
}

void DataCurveFree(DataCurve* curve) {
    if (!curve) return;
    std::free(curve->points);
    std::free(curve);
}

void DataCurveInit(DataCurve* curve, int32_t type) { DataCurveSetType(curve, type); }

int32_t DataCurveExtend(DataCurve* curve, int32_t n) {
    // Never below the points in use, nor past what an int32_t counts.
    if (n < 0 || n > INT32_MAX - 10 || n + 10 < curve->count) RaiseBadIndex(curve, n);
    // This can also shrink the store, as long as the points in use still fit.
    const int32_t capacity = n + 10;
    auto* grown =
        static_cast<DataCurvePoint*>(std::realloc(curve->points, size_t(capacity) * sizeof(DataCurvePoint)));
    // A failed realloc leaves the old block valid, and since no field has been changed yet the
    // curve is still usable.
    if (!grown) +XError("MEM_OUT_OF_MEMORY", 0);
    // realloc leaves added entries uninitialised. The old capacity marks where they begin, so it
    // must be updated only afterwards.
    if (capacity > curve->capacity)
        std::memset(grown + curve->capacity, 0, size_t(capacity - curve->capacity) * sizeof(DataCurvePoint));
    curve->points = grown;
    curve->capacity = capacity;
    curve->exponent = kDataCurveNoExponent;
    return capacity;
}

void DataCurveSetSize(DataCurve* curve, int32_t n) {
    if (n > curve->capacity) DataCurveExtend(curve, n);
}

// The value is stored unchecked; for an unknown type DataCurveCompute derives nothing and ByType
// answers 0.
void DataCurveSetType(DataCurve* curve, int32_t type) {
    curve->type = type;
    MarkDirty(curve);
}

// Leaves the dirty flag alone: the derived data is the same with or without extrapolation, and
// only evaluation reads this bit.
void DataCurveExtrapolate(DataCurve* curve, unsigned char on) {
    if (on)
        curve->flags |= kDataCurveExtrapolate;
    else
        curve->flags &= ~uint32_t(kDataCurveExtrapolate);
}

int32_t DataCurveGetType(const DataCurve* curve) { return curve->type; }

int32_t DataCurveGetPointCount(const DataCurve* curve) { return curve->count; }

int32_t DataCurveAddPoint(DataCurve* curve, const DataCurvePoint* point) {
    const DataCurvePoint copy = *point;  // the point may live in the store that moves
    MakeRoomForOne(curve);
    curve->points[curve->count++] = copy;
    MarkDirty(curve);
    return curve->count;
}

int32_t DataCurveAddPointXY(DataCurve* curve, double x, double y) {
    const DataCurvePoint point{x, y, 0, 0, 0};
    return DataCurveAddPoint(curve, &point);
}

int32_t DataCurveInsertPoint(DataCurve* curve, const DataCurvePoint* point, int32_t index) {
    CheckIndex(curve, index, curve->count + 1);
    const DataCurvePoint copy = *point;  // the point may live in the store that moves
    MakeRoomForOne(curve);
    // The ranges overlap, hence memmove. Inserting at count moves nothing and acts as an append.
    std::memmove(curve->points + index + 1, curve->points + index,
                 size_t(curve->count - index) * sizeof(DataCurvePoint));
    curve->points[index] = copy;
    ++curve->count;
    MarkDirty(curve);
    return curve->count;
}

void DataCurveRemovePoint(DataCurve* curve, int32_t index) {
    // Tested before the empty case, so a negative index raises even on an empty curve.
    if (index < 0) RaiseBadIndex(curve, index);
    if (curve->count == 0) return;
    if (index >= curve->count) index = curve->count - 1;
    std::memmove(curve->points + index, curve->points + index + 1,
                 size_t(curve->count - index - 1) * sizeof(DataCurvePoint));
    --curve->count;
    MarkDirty(curve);
}

void DataCurveSetPoint(DataCurve* curve, int32_t index, const DataCurvePoint* point) {
    CheckIndex(curve, index, curve->count);
    curve->points[index] = *point;
    MarkDirty(curve);
}

void DataCurveSetPointXY(DataCurve* curve, int32_t index, double x, double y) {
    CheckIndex(curve, index, curve->count);
    curve->points[index].x = x;
    curve->points[index].y = y;
    MarkDirty(curve);
}

void DataCurveSetPointX(DataCurve* curve, int32_t index, double x) {
    CheckIndex(curve, index, curve->count);
    curve->points[index].x = x;
    MarkDirty(curve);
}

void DataCurveSetPointY(DataCurve* curve, int32_t index, double y) {
    CheckIndex(curve, index, curve->count);
    curve->points[index].y = y;
    MarkDirty(curve);
}

double DataCurveGetPointX(const DataCurve* curve, int32_t index) {
    CheckIndex(curve, index, curve->count);
    return curve->points[index].x;
}

double DataCurveGetPointY(const DataCurve* curve, int32_t index) {
    CheckIndex(curve, index, curve->count);
    return curve->points[index].y;
}

int32_t DataCurveGetPoint(const DataCurve* curve, int32_t index, DataCurvePoint* point) {
    CheckIndex(curve, index, curve->count);
    *point = curve->points[index];
    return 1;
}

int32_t DataCurveFindPoint(const DataCurve* curve, const double* xy) {
    // Starting at 1.0 makes this the search radius: a point exactly 1.0 away is not found. The
    // strict comparison below keeps the earlier point on a tie and skips NaN distances.
    double best = 1.0;
    int32_t found = -1;
    for (int32_t i = 0; i < curve->count; ++i) {
        const double distance =
            std::sqrt(std::pow(xy[0] - curve->points[i].x, 2) + std::pow(xy[1] - curve->points[i].y, 2));
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

int32_t DataCurveCopy(const DataCurve* source, DataCurve* destination) {
    DataCurveSetType(destination, source->type);
    // May raise; the destination then has the new type but still its own points and count.
    DataCurveSetSize(destination, source->count);
    destination->count = source->count;
    destination->flags = source->flags;
    if (source->count)
        std::memcpy(destination->points, source->points, size_t(source->count) * sizeof(DataCurvePoint));
    // Taking over the source's flags may have erased the dirty bit set by DataCurveSetType. It is
    // needed because the exponent is not copied.
    MarkDirty(destination);
    return 1;
}

void DataCurveCompute(DataCurve* curve) {
    if (!(curve->flags & kDataCurveDirty)) return;
    // The checks raise before any derived field is written, and the dirty flag survives, so the
    // call can be repeated once the points are corrected.
    if (curve->type == kDataCurveSpline && curve->count > 2) CheckPoints(curve, true);
    if (curve->type == kDataCurveHermite && curve->count > 2) CheckPoints(curve, false);
    // The curve stays dirty until its data is made: a computation that ran
    // out of memory is made again by the next call.
    try {
        switch (curve->type) {
            case kDataCurveSpline: ComputeSpline(curve); break;
            case kDataCurvePower: ComputePower(curve); break;
            case kDataCurveHermite: ComputeHermite(curve); break;
            default: break;
        }
    } catch (const std::bad_alloc&) {
        +XError("MEM_OUT_OF_MEMORY", 0);
    }
    curve->flags &= ~uint32_t(kDataCurveDirty);
}

double DataCurveGetValue(const DataCurve* curve, double x) {
    if (curve->count == 0) return 0.0;
    const DataCurvePoint& first = curve->points[0];
    const DataCurvePoint& last = curve->points[curve->count - 1];
    double y;
    // Without extrapolation the end values hold outside the points, and NaN takes the first one.
    // With it, NaN goes on into the interpolation.
    if (!(curve->flags & kDataCurveExtrapolate) && (x < first.x || std::isnan(x)))
        y = first.y;
    else if (!(curve->flags & kDataCurveExtrapolate) && x > last.x)
        y = last.y;
    else
        y = ByType(curve, x);
    if (curve->flags & kDataCurveClamp) {
        if (!(y >= 0)) y = 0.0;  // NaN too
        if (y > 1) y = 1.0;
    }
    return y;
}

// A negative xScale reverses the order of x, which DataCurveCompute then rejects for types 1 and 3
// with more than two points.
void DataCurveScale(DataCurve* curve, double xScale, double yScale) {
    for (int32_t i = 0; i < curve->count; ++i) {
        curve->points[i].x *= xScale;
        curve->points[i].y *= yScale;
    }
    MarkDirty(curve);
}

void DataCurveSetConstant(DataCurve* curve, double y) {
    for (int32_t i = 0; i < curve->count; ++i) curve->points[i].y = y;
    MarkDirty(curve);
}

// Compares exactly, with no tolerance; a NaN on either side counts as different.
unsigned char DataCurveIsConstant(const DataCurve* curve, double y) {
    for (int32_t i = 0; i < curve->count; ++i) {
        if (curve->points[i].y != y) return false;
    }
    return true;
}

// Looks at the points alone; type and flags play no part.
int32_t DataCurveIsLinear(const DataCurve* curve) {
    if (curve->count != 2) return 0;
    const DataCurvePoint& a = curve->points[0];
    const DataCurvePoint& b = curve->points[1];
    // The far end compares by bit pattern, as the original did.
    const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    const bool identityEnd = bits(b.x) == bits(1.0) && bits(b.y) == bits(1.0);
    return a.x == 0 && a.y == 0 && identityEnd ? 1 : 0;
}

void DataCurveGenTable(const DataCurve* curve, uint16_t* table, int16_t n) {
    if (n <= 0) return;
    // One entry has no step: the division below would be by 0.
    if (n == 1) {
        table[0] = 0;
        return;
    }
    const double step = 1.0 / (n - 1);
    for (int32_t i = 0; i < n; ++i) {
        // Adding 0.5 before truncation rounds non-negative values to the nearest entry. With n =
        // 256, a value of 0.5 gives 128. An unclamped negative wraps: with n = 5, -0.5 gives -1.5,
        // then -1, stored as 65535.
        const double v = DataCurveGetValue(curve, i * step) * (n - 1) + 0.5;
        // Truncation toward zero, kept to the low 16 bits; values beyond the
        // 64-bit range (or NaN) would be undefined, so they give 0.
        const int64_t whole = std::isfinite(v) && std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0;
        table[i] = static_cast<uint16_t>(whole);
    }
}
