// Data curves: a list of (x, y) points and an interpolation type (linear,
// natural cubic spline, power curve through three points, Hermite spline);
// evaluating at any x gives a y. Curves map the unit interval onto itself
// (optional clamping to [0, 1], an identity test) and become 16-bit lookup
// tables. Every point change marks the curve dirty; run DataCurveCompute
// before evaluating a changed curve of types 1 to 3.
//
// A curve has no lock: a caller that shares one between threads serialises
// every call on it. The curve pointer is never checked; indexes are, and a
// bad one raises "DATACURVE_BAD_INDEX" ("long index", "long count").
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// One point; the point functions copy all five fields.
struct DataCurvePoint {
    double x;            ///< abscissa, ascending from point to point
    double y;            ///< ordinate
    double secondDeriv;  ///< type 1, from DataCurveCompute
    double inTangent;    ///< types 2 and 3, from DataCurveCompute
    double outTangent;   ///< types 2 and 3, from DataCurveCompute
};

enum : int32_t {
    kDataCurveLinear = 0,
    kDataCurveSpline = 1,   ///< natural cubic spline
    kDataCurvePower = 2,    ///< exactly three points
    kDataCurveHermite = 3,  ///< Kochanek-Bartels tangents, all parameters 0
};

enum : uint32_t {
    kDataCurveClamp = 0x1,         ///< every result into [0, 1]; set by the caller
    kDataCurveExtrapolate = 0x2,   ///< beyond the end points; DataCurveExtrapolate
    kDataCurveDirty = 0x10000000,  ///< derived data must be recomputed
};

/// Exponent of a power curve not computed yet.
inline constexpr double kDataCurveNoExponent = 999.0;

/// The curve record; its fields are the caller's to read (and `flags` to set).
struct DataCurve {
    DataCurvePoint* points;  ///< `capacity` entries, owned by the curve
    int32_t count;
    int32_t capacity;
    int32_t type;
    uint32_t flags;
    double exponent;
};

/// A new curve: type 0, no points, capacity 10, dirty, exponent 999.0; null
/// when memory runs out. Raises nothing.
DataCurve* DataCurveCreate();
/// A new curve copying `source` (may be null: an empty curve); null when
/// the record cannot be allocated. Raises "MEM_OUT_OF_MEMORY" when the
/// points cannot be copied (nothing is left allocated).
DataCurve* DataCurveClone(const DataCurve* source);
/// Releases the point store and the record. Raises nothing.
void DataCurveFree(DataCurve* curve);
/// DataCurveSetType. Raises nothing.
void DataCurveInit(DataCurve* curve, int32_t type);
/// Capacity becomes n + 10 (a negative n, or one that leaves less than count,
/// raises "DATACURVE_BAD_INDEX"); the exponent becomes 999.0; dirty is left alone. Answers the new
/// capacity. Raises "MEM_OUT_OF_MEMORY" (the store left as it was).
int32_t DataCurveExtend(DataCurve* curve, int32_t n);
/// Extends when n exceeds the capacity; never shrinks. Raises as Extend.
void DataCurveSetSize(DataCurve* curve, int32_t n);
void DataCurveSetType(DataCurve* curve, int32_t type);
/// Sets or clears kDataCurveExtrapolate.
void DataCurveExtrapolate(DataCurve* curve, unsigned char on);
int32_t DataCurveGetType(const DataCurve* curve);
int32_t DataCurveGetPointCount(const DataCurve* curve);

/// Appends a copy of `point`, which may be a point of the curve's own store
/// (growing a full store by DataCurveExtend(count + 1)); answers the new
/// count. Raises "MEM_OUT_OF_MEMORY".
int32_t DataCurveAddPoint(DataCurve* curve, const DataCurvePoint* point);
/// DataCurveAddPoint of (x, y) with secondDeriv 0.
int32_t DataCurveAddPointXY(DataCurve* curve, double x, double y);
/// Inserts a copy of `point` at 0 <= index <= count. Raises as AddPoint and
/// "DATACURVE_BAD_INDEX".
int32_t DataCurveInsertPoint(DataCurve* curve, const DataCurvePoint* point, int32_t index);
/// Removes the point at index; an index at or past the last removes the last
/// point, and an empty curve stays empty. A negative index raises
/// "DATACURVE_BAD_INDEX".
void DataCurveRemovePoint(DataCurve* curve, int32_t index);

// Point access at 0 <= index < count; others raise "DATACURVE_BAD_INDEX".
void DataCurveSetPoint(DataCurve* curve, int32_t index, const DataCurvePoint* point);
void DataCurveSetPointXY(DataCurve* curve, int32_t index, double x, double y);
void DataCurveSetPointX(DataCurve* curve, int32_t index, double x);
void DataCurveSetPointY(DataCurve* curve, int32_t index, double y);
double DataCurveGetPointX(const DataCurve* curve, int32_t index);
double DataCurveGetPointY(const DataCurve* curve, int32_t index);
/// Copies the point out; answers 1.
int32_t DataCurveGetPoint(const DataCurve* curve, int32_t index, DataCurvePoint* point);

/// Index of the nearest point closer than 1.0 to the (x, y) pair `xy` (the
/// earlier on a tie), or -1.
int32_t DataCurveFindPoint(const DataCurve* curve, const double* xy);
/// Type, size, count, flags and every point of `source` into `destination`,
/// which is then dirty; the exponent is not copied. Answers 1. Raises
/// "MEM_OUT_OF_MEMORY".
int32_t DataCurveCopy(const DataCurve* source, DataCurve* destination);
/// The type's derived data, when dirty: second derivatives (type 1), the
/// exponent and end slopes (type 2: three points strictly ascending in x and
/// y, else nothing), tangents (type 3). Raises "DATACURVE_BAD_POINTS" ("long
/// index": the first bad point) for types 1 and 3 when an x or y is not a
/// number or the x are not strictly ascending (the curve stays dirty);
/// "MEM_OUT_OF_MEMORY" (the curve stays dirty too).
void DataCurveCompute(DataCurve* curve);
/// The curve's value at x, from what DataCurveCompute left. No points: 0.0;
/// one point: its y. Raises nothing.
double DataCurveGetValue(const DataCurve* curve, double x);
void DataCurveScale(DataCurve* curve, double xScale, double yScale);
void DataCurveSetConstant(DataCurve* curve, double y);
/// True when no point's y differs from y (also with no points).
unsigned char DataCurveIsConstant(const DataCurve* curve, double y);
/// 1 only for exactly the two points (0, 0) and (1.0, 1.0).
int32_t DataCurveIsLinear(const DataCurve* curve);
/// Fills n entries: table[i] = low 16 bits of trunc(GetValue(i * (1/(n-1)))
/// * (n-1) + 0.5); n = 1 writes one 0; n <= 0 nothing.
void DataCurveGenTable(const DataCurve* curve, uint16_t* table, int16_t n);

OVCORE_API_END
