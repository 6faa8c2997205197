// The value types the drawing services exchange: integer and double points
// and rectangles, 16-bit-per-channel colours and font descriptions, with the
// Win32 boundary values they convert to (POINT, RECT, COLORREF).
//
// Rectangles keep right and bottom one past the covered area for width,
// height and emptiness, yet ContainsPt counts all four edges as inside.
// A COLORREF holds red in bits 0-7, green in 8-15, blue in 16-23.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/text/OvText.h"

#include <cstdint>

OVCORE_API_BEGIN

/// The Win32 boundary values, with their layouts.
struct POINT {
    int32_t x, y;
};
struct RECT {
    int32_t left, top, right, bottom;
};
using COLORREF = uint32_t;

class OvPoint {
public:
    int32_t x = 0;
    int32_t y = 0;

    /// (0, 0) / the given coordinates. Raise nothing.
    OvPoint() = default;
    OvPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    explicit OvPoint(const POINT& p) : x(p.x), y(p.y) {}
    void Set(int32_t x_, int32_t y_) { x = x_, y = y_; }
    POINT MakePOINT() const { return {x, y}; }

    bool operator==(const OvPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const OvPoint& p) const { return !(*this == p); }
    /// Coordinate-wise sums and differences, wrapping in 32 bits.
    OvPoint operator+(const OvPoint& p) const { return {Add(x, p.x), Add(y, p.y)}; }
    OvPoint operator-(const OvPoint& p) const { return {Sub(x, p.x), Sub(y, p.y)}; }
    OvPoint& operator+=(const OvPoint& p) { return *this = *this + p; }
    OvPoint& operator-=(const OvPoint& p) { return *this = *this - p; }
    OvPoint operator-() const { return {Sub(0, x), Sub(0, y)}; }
    void Offset(const OvPoint& p) { *this += p; }
    void Offset(int32_t dx, int32_t dy) { *this += OvPoint(dx, dy); }

    // 32-bit wrapping arithmetic, as the original's registers did.
    static int32_t Add(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
    static int32_t Sub(int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    }
};

class OvFPoint {
public:
    double x = 0;
    double y = 0;

    OvFPoint() = default;
    OvFPoint(double x_, double y_) : x(x_), y(y_) {}
    void Set(double x_, double y_) { x = x_, y = y_; }

    bool operator==(const OvFPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const OvFPoint& p) const { return !(*this == p); }
    OvFPoint operator+(const OvFPoint& p) const { return {x + p.x, y + p.y}; }
    OvFPoint operator-(const OvFPoint& p) const { return {x - p.x, y - p.y}; }
    OvFPoint& operator+=(const OvFPoint& p) { return *this = *this + p; }
    OvFPoint& operator-=(const OvFPoint& p) { return *this = *this - p; }
    OvFPoint operator-() const { return {-x, -y}; }
    void Offset(const OvFPoint& p) { *this += p; }
    void Offset(double dx, double dy) { *this += OvFPoint(dx, dy); }
};

class OvRect {
public:
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    /// All zeros / the four values as given (not reordered). Raise nothing.
    OvRect() = default;
    OvRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    /// The rectangle spanned by two corners in any order.
    OvRect(const OvPoint& p1, const OvPoint& p2) { Set(p1, p2); }
    explicit OvRect(const RECT& r) : left(r.left), top(r.top), right(r.right), bottom(r.bottom) {}
    void Set(int32_t l, int32_t t, int32_t r, int32_t b) { left = l, top = t, right = r, bottom = b; }
    void Set(const OvPoint& p1, const OvPoint& p2);
    RECT MakeRECT() const { return {left, top, right, bottom}; }

    bool operator==(const OvRect& r) const;
    bool operator!=(const OvRect& r) const { return !(*this == r); }
    /// The rectangle moved by p (all four edges; 32-bit wrapping).
    OvRect operator+(const OvPoint& p) const;
    OvRect operator-(const OvPoint& p) const { return *this + -p; }
    OvRect& operator+=(const OvPoint& p) { return *this = *this + p; }
    OvRect& operator-=(const OvPoint& p) { return *this = *this - p; }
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
    OvPoint CenterLeft() const { return {left, CenterY()}; }
    OvPoint Center() const { return {CenterX(), CenterY()}; }
    OvPoint CenterRight() const { return {right, CenterY()}; }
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

class OvFRect {
public:
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    OvFRect() = default;
    OvFRect(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    OvFRect(const OvFPoint& p1, const OvFPoint& p2) { Set(p1, p2); }
    void Set(double l, double t, double r, double b) { left = l, top = t, right = r, bottom = b; }
    void Set(const OvFPoint& p1, const OvFPoint& p2);

    bool operator==(const OvFRect& r) const;
    bool operator!=(const OvFRect& r) const { return !(*this == r); }
    OvFRect operator+(const OvFPoint& p) const { return {left + p.x, top + p.y, right + p.x, bottom + p.y}; }
    OvFRect operator-(const OvFPoint& p) const { return *this + -p; }
    OvFRect& operator+=(const OvFPoint& p) { return *this = *this + p; }
    OvFRect& operator-=(const OvFPoint& p) { return *this = *this - p; }
    void Offset(const OvFPoint& p) { *this += p; }
    void Offset(double dx, double dy) { *this += OvFPoint(dx, dy); }
    void Inset(const OvFPoint& p) { Inset(p.x, p.y); }
    void Inset(double dx, double dy) { left += dx, top += dy, right -= dx, bottom -= dy; }

    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    bool IsEmpty() const { return left >= right || top >= bottom; }
    bool ContainsPt(const OvFPoint& p) const;

    OvFPoint TopLeft() const { return {left, top}; }
    OvFPoint TopCenter() const { return {CenterX(), top}; }
    OvFPoint TopRight() const { return {right, top}; }
    OvFPoint CenterLeft() const { return {left, CenterY()}; }
    OvFPoint Center() const { return {CenterX(), CenterY()}; }
    OvFPoint CenterRight() const { return {right, CenterY()}; }
    OvFPoint BottomLeft() const { return {left, bottom}; }
    OvFPoint BottomCenter() const { return {CenterX(), bottom}; }
    OvFPoint BottomRight() const { return {right, bottom}; }

    bool Intersect(const OvFRect& r);
    void Union(const OvFRect& r);
    bool Overlaps(const OvFRect& r) const;

private:
    double CenterX() const { return (left + right) * 0.5; }
    double CenterY() const { return (top + bottom) * 0.5; }
};

class OvRGBColor {
public:
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;

    /// Black / the channels as given. Raise nothing.
    OvRGBColor() = default;
    OvRGBColor(uint16_t r, uint16_t g, uint16_t b) : red(r), green(g), blue(b) {}
    /// From a COLORREF: each 8-bit channel c becomes c * 257; bits 24-31 ignored.
    explicit OvRGBColor(unsigned long colorref);
    void SetRGB(uint16_t r, uint16_t g, uint16_t b) { red = r, green = g, blue = b; }
    /// To a COLORREF: each channel (c * 255 + 0x8000) >> 16; bits 24-31 zero.
    COLORREF MakeCOLORREF() const;

    bool operator==(const OvRGBColor& c) const { return red == c.red && green == c.green && blue == c.blue; }
    bool operator!=(const OvRGBColor& c) const { return !(*this == c); }

    static OvRGBColor Black() { return {0, 0, 0}; }
    static OvRGBColor White() { return {65535, 65535, 65535}; }
    static OvRGBColor Red() { return {65535, 0, 0}; }
    static OvRGBColor Green() { return {0, 65535, 0}; }
    static OvRGBColor Blue() { return {0, 0, 65535}; }
    static OvRGBColor Cyan() { return {0, 65535, 65535}; }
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
    int GetSize() const { return size; }
    void SetSize(int s) { size = s; }
    int GetStyle() const { return style; }
    void SetStyle(int s) { style = s; }
    /// True when every bit of `bits` is set (HasStyle(0) is always true).
    bool HasStyle(int bits) const { return (style & bits) == bits; }

    /// Equal size, style and face text. Raises nothing.
    bool operator==(const OvTextStyle& s) const;
    bool operator!=(const OvTextStyle& s) const { return !(*this == s); }

    static constexpr int kBold = 1;
    static constexpr int kItalic = 2;
    static constexpr int kUnderline = 4;

private:
    OvText font;
    int size;
    int style;
};

OVCORE_API_END
