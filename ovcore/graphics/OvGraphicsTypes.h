// The value types the drawing services exchange: integer and double points
// and rectangles, 16-bit-per-channel colours and font descriptions, with the
// Win32 boundary values they convert to (POINT, RECT, COLORREF).
//
// Rectangles keep right and bottom one past the covered area for width,
// height and emptiness, yet ContainsPt counts all four edges as inside.
// A COLORREF holds red in bits 0-7, green in 8-15, blue in 16-23.
//
// All of them are plain values: their members raise nothing and write only
// the object (OvTextStyle's face text aside: "MEM_OUT_OF_MEMORY").
//
// Threads: any thread; a value is used by one thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/text/OvText.h"

OVCORE_API_BEGIN

/// The Win32 boundary values, with their layouts.
struct POINT {
    int32_t x, y;
};
/// Four int32 edges, right and bottom one past the area.
struct RECT {
    int32_t left, top, right, bottom;
};
/// 0x00bbggrr.
using COLORREF = uint32_t;

/// An integer point; arithmetic wraps in 32 bits.
class OvPoint {
public:
    int32_t x = 0;  ///< horizontal, growing to the right
    int32_t y = 0;  ///< vertical, growing downwards

    /// (0, 0) / the given coordinates. Raise nothing.
    OvPoint() = default;
    OvPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    /// From (to) the boundary value, coordinate for coordinate.
    explicit OvPoint(const POINT& p) : x(p.x), y(p.y) {}
    void Set(int32_t x_, int32_t y_) { x = x_, y = y_; }
    POINT MakePOINT() const { return {x, y}; }

    /// Both coordinates equal (differ).
    bool operator==(const OvPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const OvPoint& p) const { return !(*this == p); }
    /// Coordinate-wise sums and differences, wrapping in 32 bits.
    OvPoint operator+(const OvPoint& p) const { return {Add(x, p.x), Add(y, p.y)}; }
    OvPoint operator-(const OvPoint& p) const { return {Sub(x, p.x), Sub(y, p.y)}; }
    /// In place; Offset is +=; unary minus negates both (wrapping).
    OvPoint& operator+=(const OvPoint& p) { return *this = *this + p; }
    OvPoint& operator-=(const OvPoint& p) { return *this = *this - p; }
    OvPoint operator-() const { return {Sub(0, x), Sub(0, y)}; }
    /// *this += p, or += (dx, dy).
    void Offset(const OvPoint& p) { *this += p; }
    void Offset(int32_t dx, int32_t dy) { *this += OvPoint(dx, dy); }

    /// a + b and a - b, wrapping in 32 bits (as the original's registers did).
    static int32_t Add(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
    static int32_t Sub(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    }
};

/// A point of doubles; the same members as OvPoint, in double arithmetic.
class OvFPoint {
public:
    double x = 0;  ///< as OvPoint::x
    double y = 0;  ///< as OvPoint::y

    /// (0, 0) / the given coordinates.
    OvFPoint() = default;
    OvFPoint(double x_, double y_) : x(x_), y(y_) {}
    void Set(double x_, double y_) { x = x_, y = y_; }

    /// Exact comparison of both coordinates.
    bool operator==(const OvFPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const OvFPoint& p) const { return !(*this == p); }
    /// Coordinate-wise sums and differences.
    OvFPoint operator+(const OvFPoint& p) const { return {x + p.x, y + p.y}; }
    OvFPoint operator-(const OvFPoint& p) const { return {x - p.x, y - p.y}; }
    OvFPoint& operator+=(const OvFPoint& p) { return *this = *this + p; }
    /// In place; unary minus negates both.
    OvFPoint& operator-=(const OvFPoint& p) { return *this = *this - p; }
    OvFPoint operator-() const { return {-x, -y}; }
    /// *this += p, or += (dx, dy).
    void Offset(const OvFPoint& p) { *this += p; }
    void Offset(double dx, double dy) { *this += OvFPoint(dx, dy); }
};

/// An integer rectangle (see the banner for its edges).
class OvRect {
public:
    int32_t left = 0;    ///< first column
    int32_t top = 0;     ///< first row
    int32_t right = 0;   ///< one past the last column
    int32_t bottom = 0;  ///< one past the last row

    /// All zeros / the four values as given (not reordered). Raise nothing.
    OvRect() = default;
    OvRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    /// The rectangle spanned by two corners in any order.
    OvRect(const OvPoint& p1, const OvPoint& p2) { Set(p1, p2); }
    /// From the boundary value, edge for edge.
    explicit OvRect(const RECT& r) : left(r.left), top(r.top), right(r.right), bottom(r.bottom) {}
    /// As the constructors of the same arguments.
    void Set(int32_t l, int32_t t, int32_t r, int32_t b) { left = l, top = t, right = r, bottom = b; }
    void Set(const OvPoint& p1, const OvPoint& p2);
    /// To the boundary value, edge for edge.
    RECT MakeRECT() const { return {left, top, right, bottom}; }

    /// All four edges equal (two empty rectangles may differ).
    bool operator==(const OvRect& r) const;
    bool operator!=(const OvRect& r) const { return !(*this == r); }
    /// The rectangle moved by p (all four edges; 32-bit wrapping).
    OvRect operator+(const OvPoint& p) const;
    /// Moved by -p; in place; Offset is +=.
    OvRect operator-(const OvPoint& p) const { return *this + -p; }
    OvRect& operator+=(const OvPoint& p) { return *this = *this + p; }
    OvRect& operator-=(const OvPoint& p) { return *this = *this - p; }
    /// *this += p, or += (dx, dy).
    void Offset(const OvPoint& p) { *this += p; }
    void Offset(int32_t dx, int32_t dy) { *this += OvPoint(dx, dy); }
    /// left += dx, top += dy, right -= dx, bottom -= dy (negative grows).
    void Inset(const OvPoint& p) { Inset(p.x, p.y); }
    void Inset(int32_t dx, int32_t dy);

    /// right - left, bottom - top (may be negative).
    int32_t Width() const { return OvPoint::Sub(right, left); }
    int32_t Height() const { return OvPoint::Sub(bottom, top); }
    /// True when left >= right or top >= bottom.
    bool IsEmpty() const { return left >= right || top >= bottom; }
    /// True when left <= x <= right and top <= y <= bottom (edges inside).
    bool ContainsPt(const OvPoint& p) const;

    /// The anchors; centres are arithmetic shifts of the 32-bit sums.
    OvPoint TopLeft() const { return {left, top}; }
    OvPoint TopCenter() const { return {CenterX(), top}; }
    OvPoint TopRight() const { return {right, top}; }
    /// The middle row's anchors.
    OvPoint CenterLeft() const { return {left, CenterY()}; }
    OvPoint Center() const { return {CenterX(), CenterY()}; }
    OvPoint CenterRight() const { return {right, CenterY()}; }
    /// The bottom row's anchors (on the bottom edge, one past the area).
    OvPoint BottomLeft() const { return {left, bottom}; }
    OvPoint BottomCenter() const { return {CenterX(), bottom}; }
    OvPoint BottomRight() const { return {right, bottom}; }

    /// This rectangle becomes the intersection; (0, 0, 0, 0) and false when
    /// it is empty (a horizontal miss decides without the vertical edges).
    bool Intersect(const OvRect& r);
    /// This rectangle becomes the bounding rectangle of both (empty ones too).
    void Union(const OvRect& r);
    /// True when the two share an area (touching is not overlapping).
    bool Overlaps(const OvRect& r) const;

private:
    int32_t CenterX() const { return OvPoint::Add(left, right) >> 1; }
    int32_t CenterY() const { return OvPoint::Add(top, bottom) >> 1; }
};

/// A rectangle of doubles; the same rules and members as OvRect, in
/// double arithmetic (centres are halves of the sums).
class OvFRect {
public:
    double left = 0;    ///< as OvRect::left
    double top = 0;     ///< as OvRect::top
    double right = 0;   ///< as OvRect::right
    double bottom = 0;  ///< as OvRect::bottom

    /// All zeros / the four values as given (not reordered).
    OvFRect() = default;
    OvFRect(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    /// The rectangle spanned by two corners in any order.
    OvFRect(const OvFPoint& p1, const OvFPoint& p2) { Set(p1, p2); }
    /// As the constructors of the same arguments.
    void Set(double l, double t, double r, double b) { left = l, top = t, right = r, bottom = b; }
    void Set(const OvFPoint& p1, const OvFPoint& p2);

    /// All four edges equal (exactly).
    bool operator==(const OvFRect& r) const;
    bool operator!=(const OvFRect& r) const { return !(*this == r); }
    /// The rectangle moved by p (by -p); in place.
    OvFRect operator+(const OvFPoint& p) const { return {left + p.x, top + p.y, right + p.x, bottom + p.y}; }
    OvFRect operator-(const OvFPoint& p) const { return *this + -p; }
    OvFRect& operator+=(const OvFPoint& p) { return *this = *this + p; }
    /// In place; Offset is +=.
    OvFRect& operator-=(const OvFPoint& p) { return *this = *this - p; }
    void Offset(const OvFPoint& p) { *this += p; }
    void Offset(double dx, double dy) { *this += OvFPoint(dx, dy); }
    /// left += dx, top += dy, right -= dx, bottom -= dy (negative grows).
    void Inset(const OvFPoint& p) { Inset(p.x, p.y); }
    void Inset(double dx, double dy) { left += dx, top += dy, right -= dx, bottom -= dy; }

    /// right - left, bottom - top (may be negative).
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    /// True when left >= right or top >= bottom.
    bool IsEmpty() const { return left >= right || top >= bottom; }
    /// True when left <= x <= right and top <= y <= bottom (edges inside).
    bool ContainsPt(const OvFPoint& p) const;

    /// The top row's anchors.
    OvFPoint TopLeft() const { return {left, top}; }
    OvFPoint TopCenter() const { return {CenterX(), top}; }
    OvFPoint TopRight() const { return {right, top}; }
    /// The middle row's anchors.
    OvFPoint CenterLeft() const { return {left, CenterY()}; }
    OvFPoint Center() const { return {CenterX(), CenterY()}; }
    OvFPoint CenterRight() const { return {right, CenterY()}; }
    /// The bottom row's anchors.
    OvFPoint BottomLeft() const { return {left, bottom}; }
    OvFPoint BottomCenter() const { return {CenterX(), bottom}; }
    OvFPoint BottomRight() const { return {right, bottom}; }

    /// As OvRect's: the intersection in place ((0, 0, 0, 0) and false when
    /// empty), the bounding rectangle in place, sharing an area.
    bool Intersect(const OvFRect& r);
    void Union(const OvFRect& r);
    bool Overlaps(const OvFRect& r) const;

private:
    double CenterX() const { return (left + right) * 0.5; }
    double CenterY() const { return (top + bottom) * 0.5; }
};

/// A colour of three 16-bit channels (0..65535).
class OvRGBColor {
public:
    uint16_t red = 0;    ///< 0..65535
    uint16_t green = 0;  ///< 0..65535
    uint16_t blue = 0;   ///< 0..65535

    /// Black / the channels as given. Raise nothing.
    OvRGBColor() = default;
    OvRGBColor(uint16_t r, uint16_t g, uint16_t b) : red(r), green(g), blue(b) {}
    /// From a COLORREF: each 8-bit channel c becomes c * 257; bits 24-31 ignored.
    explicit OvRGBColor(unsigned long colorref);
    /// The channels as given.
    void SetRGB(uint16_t r, uint16_t g, uint16_t b) { red = r, green = g, blue = b; }
    /// To a COLORREF: each channel (c * 255 + 0x8000) >> 16; bits 24-31 zero.
    COLORREF MakeCOLORREF() const;

    /// All three channels equal (differ).
    bool operator==(const OvRGBColor& c) const { return red == c.red && green == c.green && blue == c.blue; }
    bool operator!=(const OvRGBColor& c) const { return !(*this == c); }

    /// The pure colours, each channel 0 or 65535.
    static OvRGBColor Black() { return {0, 0, 0}; }
    static OvRGBColor White() { return {65535, 65535, 65535}; }
    static OvRGBColor Red() { return {65535, 0, 0}; }
    /// As above.
    static OvRGBColor Green() { return {0, 65535, 0}; }
    static OvRGBColor Blue() { return {0, 0, 65535}; }
    static OvRGBColor Cyan() { return {0, 65535, 65535}; }
    /// As above.
    static OvRGBColor Magenta() { return {65535, 0, 65535}; }
    static OvRGBColor Yellow() { return {65535, 65535, 0}; }
};

/// A font: face name, size (cell height in pixels) and style bits.
class OvTextStyle {
public:
    /// "arial", 12, 0. Raises "MEM_OUT_OF_MEMORY".
    OvTextStyle();
    /// The given values (the face as an 'SYST' text). Raises "MEM_OUT_OF_MEMORY".
    OvTextStyle(const char* font, int size, int style);

    /// Replaces the face name. Raises "MEM_OUT_OF_MEMORY".
    void SetFont(const char* font);
    /// A copy of the face name. Raises "MEM_OUT_OF_MEMORY".
    OvText GetFont() const { return font; }
    /// The cell height in pixels, as given (not checked).
    int GetSize() const { return size; }
    void SetSize(int s) { size = s; }
    /// The style bits (kBold, kItalic, kUnderline; others carried).
    int GetStyle() const { return style; }
    void SetStyle(int s) { style = s; }
    /// True when every bit of `bits` is set (HasStyle(0) is always true).
    bool HasStyle(int bits) const { return (style & bits) == bits; }

    /// Equal size, style and face text. Raises nothing.
    bool operator==(const OvTextStyle& s) const;
    bool operator!=(const OvTextStyle& s) const { return !(*this == s); }

    /// The style bits.
    static constexpr int kBold = 1;
    static constexpr int kItalic = 2;
    static constexpr int kUnderline = 4;

private:
    OvText font;
    int size;
    int style;
};

OVCORE_API_END
