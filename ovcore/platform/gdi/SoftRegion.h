// Regions of the soft GDI: areas of whole pixels kept as Y-X banded
// rectangles (pixman's 32-bit regions), behind an opaque handle. The calls
// keep the shape of the Win32 region services the drawing layer was written
// for: a combine answers the kind of the result, 0 on failure.
//
// Coordinates are limited to +-2^27 (as the Win32 services limit them): a
// rectangle reaching further is cut there, so no sum inside overflows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ovcore::platform {

struct SoftRgn;

struct RgnBox {
    int32_t left, top, right, bottom;
};

enum class RgnOp { kAnd = 1, kOr = 2, kXor = 3, kDiff = 4, kCopy = 5 };

/// What a combine, an offset and GetRgnBox answer.
inline constexpr int kRgnError = 0;
inline constexpr int kNullRegion = 1;
inline constexpr int kSimpleRegion = 2;
inline constexpr int kComplexRegion = 3;

/// The largest coordinate a region holds.
inline constexpr int32_t kRgnLimit = 1 << 27;

/// v clamped to [-kRgnLimit, kRgnLimit]. Raises nothing.
inline int32_t CutToRgnLimit(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kRgnLimit, kRgnLimit));
}

/// A new region of the rectangle (corners in any order, cut to the limit);
/// null when memory runs out. Raises nothing.
[[nodiscard]] SoftRgn* CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
/// Resets rgn to the rectangle. False for a null rgn. Raises nothing.
[[nodiscard]] bool SetRectRgn(SoftRgn* rgn, int32_t left, int32_t top, int32_t right, int32_t bottom);
/// dest = a op b (b unused for kCopy); dest may be a or b. Answers the kind
/// of dest, or kRgnError (dest unchanged) for a null operand or no memory.
[[nodiscard]] int CombineRgn(SoftRgn* dest, const SoftRgn* a, const SoftRgn* b, RgnOp op);
/// Moves rgn (coordinates cut to the limit). Answers its kind, kRgnError for null.
int OffsetRgn(SoftRgn* rgn, int64_t dx, int64_t dy);
/// True when both hold the same pixels. False when either is null.
[[nodiscard]] bool EqualRgn(const SoftRgn* a, const SoftRgn* b);
/// Writes the bounding box ((0, 0, 0, 0) when empty) and answers the kind;
/// kRgnError, nothing written, for null.
int GetRgnBox(const SoftRgn* rgn, RgnBox* box);
/// Whether pixel (x, y) is inside (right and bottom edges are outside).
[[nodiscard]] bool PtInRegion(const SoftRgn* rgn, int32_t x, int32_t y);
/// The bands' rectangles, top to bottom, left to right.
std::vector<RgnBox> RgnRects(const SoftRgn* rgn);
/// Deletes rgn; false for null. Raises nothing.
bool DeleteRgn(SoftRgn* rgn);

/// For tests of running out of memory: from now on the nth allocation of the
/// drawing stand-ins (a region made, combined or moved; a context, pen,
/// brush, font or bitmap of SoftGdi.h; 1 = the next) fails, once, as when
/// memory runs out; 0 turns it off. Counts the allocations of every thread.
void FailDrawingAllocationForTesting(int32_t n);

namespace detail {
/// Asked by every allocation of the drawing stand-ins: true means "fail this one".
bool DrawingAllocationFails();
}  // namespace detail

}  // namespace ovcore::platform
