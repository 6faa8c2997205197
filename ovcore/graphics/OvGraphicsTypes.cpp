/*
 * Implements the out-of-line members of the point-based value types. The integer and double
 * rectangles forward to shared templates, so changing a template changes both classes. Moving and
 * insetting an OvRect stay outside them because they need the wrapping arithmetic of OvPoint.
 */
#include "ovcore/graphics/OvGraphicsTypes.h"

#include <algorithm>

namespace {

// The integer and the double rectangle share their rules.
template <class R, class P>
void SpanCorners(R& r, const P& p1, const P& p2) {
    r.left = std::min(p1.x, p2.x);
    r.right = std::max(p1.x, p2.x);
    r.top = std::min(p1.y, p2.y);
    r.bottom = std::max(p1.y, p2.y);
}

template <class R>
bool SameEdges(const R& a, const R& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Inclusive on all four edges, so a rectangle at (3, 3, 3, 3) contains the point (3, 3) although
// IsEmpty is true for it.
template <class R, class P>
bool Contains(const R& r, const P& p) {
    return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

// A horizontal miss decides without looking at the vertical edges.
template <class R>
bool IntersectInPlace(R& a, const R& b) {
    a.left = std::max(a.left, b.left);
    a.right = std::min(a.right, b.right);
    // Equal edges count as a miss: spans 0..10 and 10..20 give left 10 and right 10.
    if (a.left >= a.right) {
        // The horizontal edges are already overwritten here, so the whole rectangle is reset
        // rather than left half clipped.
        a = R();
        return false;
    }
    a.top = std::max(a.top, b.top);
    a.bottom = std::min(a.bottom, b.bottom);
    if (a.top < a.bottom) return true;
    a = R();
    return false;
}

// Empty rectangles are not skipped: (0, 0, 0, 0) joined with (10, 10, 20, 20) gives (0, 0, 20,
// 20), so an accumulation has to start from its first real rectangle.
template <class R>
void Bound(R& a, const R& b) {
    a.left = std::min(a.left, b.left);
    a.top = std::min(a.top, b.top);
    a.right = std::max(a.right, b.right);
    a.bottom = std::max(a.bottom, b.bottom);
}

template <class R>
bool Overlap(const R& a, const R& b) {
    // The strict comparisons match IntersectInPlace, so an empty rectangle overlaps nothing.
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

}  // namespace

void OvRect::Set(const OvPoint& p1, const OvPoint& p2) { SpanCorners(*this, p1, p2); }
bool OvRect::operator==(const OvRect& r) const { return SameEdges(*this, r); }

OvRect OvRect::operator+(const OvPoint& p) const {
    return {OvPoint::Add(left, p.x), OvPoint::Add(top, p.y), OvPoint::Add(right, p.x),
            OvPoint::Add(bottom, p.y)};
}

void OvRect::Inset(int32_t dx, int32_t dy) {
    left = OvPoint::Add(left, dx);
    top = OvPoint::Add(top, dy);
    // Edges may cross: a width of 10 inset by 6 leaves left 6 and right 4, which IsEmpty reports
    // as empty.
    right = OvPoint::Sub(right, dx);
    bottom = OvPoint::Sub(bottom, dy);
}

bool OvRect::ContainsPt(const OvPoint& p) const { return Contains(*this, p); }
bool OvRect::Intersect(const OvRect& r) { return IntersectInPlace(*this, r); }
void OvRect::Union(const OvRect& r) { Bound(*this, r); }
bool OvRect::Overlaps(const OvRect& r) const { return Overlap(*this, r); }

void OvFRect::Set(const OvFPoint& p1, const OvFPoint& p2) { SpanCorners(*this, p1, p2); }
bool OvFRect::operator==(const OvFRect& r) const { return SameEdges(*this, r); }
bool OvFRect::ContainsPt(const OvFPoint& p) const { return Contains(*this, p); }
bool OvFRect::Intersect(const OvFRect& r) { return IntersectInPlace(*this, r); }
void OvFRect::Union(const OvFRect& r) { Bound(*this, r); }
bool OvFRect::Overlaps(const OvFRect& r) const { return Overlap(*this, r); }

// Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xFF reaches the
// full 0xFFFF.
OvRGBColor::OvRGBColor(unsigned long colorref)
    : red(static_cast<uint16_t>((colorref & 0xFF) * 257)),
      green(static_cast<uint16_t>(((colorref >> 8) & 0xFF) * 257)),
      blue(static_cast<uint16_t>(((colorref >> 16) & 0xFF) * 257)) {}

COLORREF OvRGBColor::MakeCOLORREF() const {
    // Adding 0x8000 rounds to nearest, which returns every widened byte unchanged: 0x8080 gives
    // 128. The largest result is 255, so no channel spills into its neighbour.
    const auto to8 = [](uint32_t c) { return (c * 255 + 0x8000) >> 16; };
    return to8(red) | (to8(green) << 8) | (to8(blue) << 16);
}

OvTextStyle::OvTextStyle() : OvTextStyle("arial", 12, 0) {}

OvTextStyle::OvTextStyle(const char* font_, int size_, int style_)
    : font(font_), size(size_), style(style_) {}

void OvTextStyle::SetFont(const char* f) { font = OvText(f); }

bool OvTextStyle::operator==(const OvTextStyle& s) const {
    return size == s.size && style == s.style && font == s.font;
}
