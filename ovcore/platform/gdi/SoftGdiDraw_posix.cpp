// The drawing calls of the soft GDI (SoftGdi.h): lines, pixels, rectangles,
// regions, ellipses, scrolling, block copies and text placement.
#include <algorithm>
#include <cmath>
#include <memory>

#include <pixman.h>

#include "ovcore/platform/gdi/SoftGdi.h"
#include "ovcore/platform/gdi/internal/SoftGdiState.h"

namespace ovcore::platform {
namespace {

using gdi::DrawableArea;

// An owned drawable area (null when the context cannot draw).
struct Area {
    explicit Area(const SoftDC& dc) : rgn(DrawableArea(dc)) {}
    // The region from DrawableArea belongs to this struct, so every early return in a drawing call
    // still frees it. Copying is deleted because two owners would free it twice.
    ~Area() { DeleteRgn(rgn); }
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    SoftRgn* rgn;
};

// Callers pass logical coordinates, while fills and copies work in device ones. The sum is made in
// 64 bits because a coordinate plus the viewport origin can exceed 32 bits, and is then cut to the
// region range.
RgnBox ToDevice(const SoftDC& dc, const RgnBox& r) {
    return {CutToRgnLimit(int64_t{r.left} + dc.viewportX), CutToRgnLimit(int64_t{r.top} + dc.viewportY),
            CutToRgnLimit(int64_t{r.right} + dc.viewportX), CutToRgnLimit(int64_t{r.bottom} + dc.viewportY)};
}

// Tells whether a pen or brush leaves marks. A missing object and a null stock object both count
// as drawing nothing.
bool Drawable(const SoftObject* o) { return o && !o->isNull; }

// Minor coordinate of step t of a line n steps long that moves d on the
// minor axis: the nearest pixel, halves rounded towards the start.
// Worked in 128 bits: both factors may span the whole 33-bit range.
int64_t MinorAt(int64_t t, int64_t d, int64_t n) {
    // Adding n - 1 before dividing by 2n is what sends exact halves back towards the start. With d
    // = 2 and n = 4, step 1 gives (4 + 3) / 8 = 0 although the true position is 0.5, and step 2
    // gives (8 + 3) / 8 = 1. The magnitude is worked first and the sign put back last, so a line
    // going up mirrors one going down.
    const __int128 m =
        (2 * static_cast<__int128>(t) * (d < 0 ? -d : d) + n - 1) / (2 * static_cast<__int128>(n));
    return static_cast<int64_t>(d < 0 ? -m : m);
}

// Walks one pixel per step along the longer axis and asks MinorAt for the other coordinate. The
// end point is left out: (0,0) to (4,2) plots (0,0), (1,0), (2,1) and (3,1). Joined lines
// therefore do not plot their shared corner twice, which would matter for a mix mode such as XOR.
void DrawLine(SoftDC& dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t color) {
    Area area(dc);
    if (!area.rgn) return;
    const bool xMajor = std::llabs(x1 - x0) >= std::llabs(y1 - y0);
    const int64_t n = xMajor ? std::llabs(x1 - x0) : std::llabs(y1 - y0);
    // A line to its own start has no steps and plots nothing; returning here also keeps MinorAt
    // from dividing by zero.
    if (n == 0) return;
    const int64_t m0 = xMajor ? x0 : y0, s = (xMajor ? x1 - x0 : y1 - y0) < 0 ? -1 : 1;
    const int64_t n0 = xMajor ? y0 : x0, dn = xMajor ? y1 - y0 : x1 - x0;
    const int64_t limit = xMajor ? dc.bitmap->format.width : dc.bitmap->format.height;
    // Only the steps whose major coordinate lies on the bitmap.
    int64_t first = s > 0 ? -m0 : m0 - (limit - 1);
    int64_t last = s > 0 ? limit - 1 - m0 : m0;
    // Cutting the range first keeps the loop no longer than the bitmap side, however long the line
    // is. On a bitmap 100 wide, a line going right from x = -50 starts at step 50 and stops at
    // step 149, or at n - 1 if that comes first.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, n - 1);
    for (int64_t t = first; t <= last; ++t) {
        const int64_t major = m0 + s * t, minor = n0 + MinorAt(t, dn, n);
        // Must come before the narrowing below, since a steep offset may not fit in 32 bits. Minor
        // coordinates that fit but miss the bitmap are dropped by PlotDevice.
        if (minor < -kRgnLimit || minor > kRgnLimit) continue;
        const auto x = static_cast<int32_t>(xMajor ? major : minor),
                   y = static_cast<int32_t>(xMajor ? minor : major);
        gdi::PlotDevice(dc, area.rgn, x, y, color, dc.rop2);
    }
}

// Pixels of the ellipse inscribed in the device box, whether it is inside.
struct EllipseShape {
    double cx, cy, rx, ry;
    // Takes 64-bit coordinates and tests the pixel's position against the normalised ellipse
    // equation. The radii must not be zero, which Ellipse ensures by returning early for an empty
    // box.
    bool Inside(int64_t x, int64_t y) const {
        const double u = (static_cast<double>(x) - cx) / rx, v = (static_cast<double>(y) - cy) / ry;
        return u * u + v * v <= 1.0;
    }
};

}  // namespace

bool MoveToEx(SoftDC* dc, int32_t x, int32_t y) {
    if (!dc) return false;
    dc->penX = x;
    dc->penY = y;
    return true;
}

// The current position is kept in logical coordinates and the viewport is added only when drawing,
// so moving the viewport between two calls moves the start of the next line too. The position
// advances even when there is no bitmap or the pen is null.
bool LineTo(SoftDC* dc, int32_t x, int32_t y) {
    if (!dc) return false;
    if (dc->bitmap && Drawable(dc->pen))
        DrawLine(*dc, int64_t{dc->penX} + dc->viewportX, int64_t{dc->penY} + dc->viewportY,
                 int64_t{x} + dc->viewportX, int64_t{y} + dc->viewportY, dc->pen->color);
    dc->penX = x;
    dc->penY = y;
    return true;
}

// Returns the colour as the bitmap can hold it, or 0xFFFFFFFF when the pixel is outside the bitmap
// or the clip region. The context's rop2 is not passed on, unlike in LineTo and Ellipse.
uint32_t SetPixel(SoftDC* dc, int32_t x, int32_t y, uint32_t colorref) {
    if (!dc || !dc->bitmap) return 0xFFFFFFFF;
    Area area(*dc);
    const int64_t dx = int64_t{x} + dc->viewportX, dy = int64_t{y} + dc->viewportY;
    // A coordinate that the cut changes is out of range. Without this test it would be moved to
    // the limit and tested as a different pixel.
    if (dx != CutToRgnLimit(dx) || dy != CutToRgnLimit(dy) ||
        !PtInRegion(area.rgn, CutToRgnLimit(dx), CutToRgnLimit(dy)))
        return 0xFFFFFFFF;
    gdi::PlotDevice(*dc, area.rgn, CutToRgnLimit(dx), CutToRgnLimit(dy), colorref);
    // Encoding and decoding again gives the rounded colour: on a 16-bit bitmap a component of 200
    // comes back as 206.
    return gdi::Decode(*dc->bitmap, gdi::Encode(*dc->bitmap, colorref));
}

// Checks the bitmap bounds only and ignores the clip region, so a pixel that SetPixel refuses to
// write can still be read.
uint32_t GetPixel(SoftDC* dc, int32_t x, int32_t y) {
    if (!dc || !dc->bitmap) return 0xFFFFFFFF;
    const int64_t dx = int64_t{x} + dc->viewportX, dy = int64_t{y} + dc->viewportY;
    if (dx < 0 || dy < 0 || dx >= dc->bitmap->format.width || dy >= dc->bitmap->format.height)
        return 0xFFFFFFFF;
    return gdi::Decode(*dc->bitmap,
                       gdi::GetValue(*dc->bitmap, static_cast<int32_t>(dx), static_cast<int32_t>(dy)));
}

// False means bad arguments only; a null brush or a context without a bitmap succeeds and draws
// nothing. The context's own brush and rop2 are not used.
bool FillRect(SoftDC* dc, const RgnBox& rect, SoftObject* brush) {
    if (!dc || !brush || brush->kind != ObjectKind::kBrush) return false;
    if (dc->bitmap && !brush->isNull) gdi::FillDeviceBox(*dc, ToDevice(*dc, rect), brush->color);
    return true;
}

// The one-pixel frame lies inside the rectangle, whose right and bottom are exclusive. A box {10,
// 10, 14, 13} gets rows 10 and 12 and columns 10 and 13.
bool FrameRect(SoftDC* dc, const RgnBox& rect, SoftObject* brush) {
    if (!dc || !brush || brush->kind != ObjectKind::kBrush) return false;
    const RgnBox r = ToDevice(*dc, rect);
    if (!dc->bitmap || brush->isNull || r.left >= r.right || r.top >= r.bottom) return true;
    const RgnBox edges[] = {{r.left, r.top, r.right, r.top + 1},
                            {r.left, r.bottom - 1, r.right, r.bottom},
                            {r.left, r.top, r.left + 1, r.bottom},
                            {r.right - 1, r.top, r.right, r.bottom}};
    for (const RgnBox& e : edges) gdi::FillDeviceBox(*dc, e, brush->color);
    return true;
}

bool FillRgn(SoftDC* dc, const SoftRgn* rgn, SoftObject* brush) {
    if (!dc || !rgn || !brush || brush->kind != ObjectKind::kBrush) return false;
    if (!dc->bitmap || brush->isNull) return true;
    // OffsetRgn changes the region it is given, so the shift to device coordinates is done on a
    // copy and the caller's region stays as it was.
    SoftRgn* device = CreateRectRgn(0, 0, 0, 0);
    if (!device || CombineRgn(device, rgn, nullptr, RgnOp::kCopy) == kRgnError) {
        DeleteRgn(device);
        return false;
    }
    OffsetRgn(device, dc->viewportX, dc->viewportY);
    // Here the context's rop2 does apply, unlike in FillRect and FrameRect.
    gdi::FillDeviceRgn(*dc, *device, brush->color, dc->rop2);
    DeleteRgn(device);
    return true;
}

bool PaintRgn(SoftDC* dc, const SoftRgn* rgn) { return dc && FillRgn(dc, rgn, dc->brush); }

// The corners may come in any order. Each pixel of the box that lies on the bitmap is tested
// against the shape, so the cost follows the visible area and not the size of the ellipse.
bool Ellipse(SoftDC* dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!dc) return false;
    const RgnBox r = ToDevice(
        *dc, {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
    if (!dc->bitmap || r.left >= r.right || r.top >= r.bottom) return true;
    // Pixel centres within the ellipse through the box's outer pixel centres.
    const EllipseShape e{(r.left + r.right - 1) / 2.0, (r.top + r.bottom - 1) / 2.0, (r.right - r.left) / 2.0,
                         (r.bottom - r.top) / 2.0};
    const bool pen = Drawable(dc->pen), brush = Drawable(dc->brush);
    Area area(*dc);
    const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, dc->bitmap->format.width);
    const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, dc->bitmap->format.height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            if (!e.Inside(x, y)) continue;
            // An inside pixel belongs to the outline when at least one of its four direct
            // neighbours is outside, which makes the outline one pixel thick.
            const bool edge =
                !e.Inside(x - 1, y) || !e.Inside(x + 1, y) || !e.Inside(x, y - 1) || !e.Inside(x, y + 1);
            // With a null pen the outline pixels fall through to the brush, so the fill then
            // reaches the edge of the shape.
            if (edge && pen) {
                gdi::PlotDevice(*dc, area.rgn, x, y, dc->pen->color, dc->rop2);
            } else if (brush) {
                gdi::PlotDevice(*dc, area.rgn, x, y, dc->brush->color, dc->rop2);
            }
        }
    return true;
}

namespace {

// The depths whose pixels hold a colour themselves; the lower ones hold palette indexes, which the
// pixman path here does not handle.
bool Direct(int32_t depth) { return depth == 16 || depth == 24 || depth == 32; }

// Anything but 32 and 24 is taken as 16-bit 5-5-5, so callers must have checked Direct first.
pixman_format_code_t PixmanFormat(int32_t depth) {
    return depth == 32 ? PIXMAN_x8r8g8b8 : depth == 24 ? PIXMAN_r8g8b8 : PIXMAN_x1r5g5b5;
}

// The image wraps the bitmap's own memory and copies nothing, so the bitmap must outlive it. The
// stride is in bytes here, whereas pixman_fill wants it in 32-bit units.
pixman_image_t* ImageOf(const SoftObject& bm) {
    return pixman_image_create_bits(PixmanFormat(bm.format.bitsPerPixel), bm.format.width, bm.format.height,
                                    reinterpret_cast<uint32_t*>(bm.bits.get()),
                                    static_cast<int>(bm.rowBytes));
}

// A copy of a bitmap's pixels, for a source that is also the destination.
std::unique_ptr<SoftObject> Snapshot(const SoftObject& bm) {
    std::unique_ptr<SoftObject> copy(new (std::nothrow) SoftObject);
    if (!copy) return nullptr;
    const auto size = static_cast<size_t>(bm.rowBytes * bm.format.height);
    copy->kind = ObjectKind::kBitmap;
    copy->format = bm.format;
    copy->rowBytes = bm.rowBytes;
    copy->bits.reset(new (std::nothrow) uint8_t[size]);
    if (!copy->bits) return nullptr;
    std::copy(bm.bits.get(), bm.bits.get() + size, copy->bits.get());
    return copy;
}

// A block copy: dest (device) pixel (x, y) of box takes the source pixel
// (sx + (x - box.left) * sw / w, sy + ...), nearest, for the pixels whose
// source lies on the source bitmap; written only inside the drawable area
// and `clip`.
struct BlitBlock {
    RgnBox box;  // destination, device coordinates
    int64_t sx, sy, sw, sh;
    RgnBox clip;
};

// Returns a new region that the caller must delete, or null on failure. It lies within the bitmap,
// the clip region and the block, which lets the copy loops write without bounds checks.
SoftRgn* Targets(SoftDC& dest, const SoftObject& src, const BlitBlock& b) {
    SoftRgn* rgn = DrawableArea(dest);
    if (!rgn) return nullptr;
    const int64_t w = b.box.right - b.box.left, h = b.box.bottom - b.box.top;
    // Where the source exists: only worked out exactly for unstretched copies;
    // stretched ones test each pixel.
    RgnBox reach = b.box;
    if (b.sw == w && b.sh == h) {
        // Destination x reads source x - box.left + sx. With box.left = 10, sx = 5 and a source 20
        // wide, reach runs from 5 to 25, and x = 24 reads the last column, 19.
        reach = {CutToRgnLimit(b.box.left - b.sx), CutToRgnLimit(b.box.top - b.sy),
                 CutToRgnLimit(b.box.left - b.sx + src.format.width),
                 CutToRgnLimit(b.box.top - b.sy + src.format.height)};
    }
    for (const RgnBox& r : {b.box, b.clip, reach}) {
        // An inverted box is empty here (the region would order its corners).
        SoftRgn* part = r.left < r.right && r.top < r.bottom ? CreateRectRgn(r.left, r.top, r.right, r.bottom)
                                                             : CreateRectRgn(0, 0, 0, 0);
        const bool ok = part && CombineRgn(rgn, rgn, part, RgnOp::kAnd) != kRgnError;
        DeleteRgn(part);
        if (!ok) return DeleteRgn(rgn), nullptr;
    }
    return rgn;
}

// Only for unstretched copies between direct formats. False means that an image could not be made
// and nothing was written, so the caller can fall back to CopyPerPixel.
bool CopyWithPixman(SoftObject& dst, const SoftObject& src, const BlitBlock& b, SoftRgn* targets) {
    pixman_image_t* si = ImageOf(src);
    pixman_image_t* di = ImageOf(dst);
    bool ok = si && di;
    if (ok) {
        const std::vector<RgnBox> boxes = RgnRects(targets);
        pixman_region32_t clip;
        static_assert(sizeof(RgnBox) == sizeof(pixman_box32_t));
        pixman_region32_init_rects(&clip, reinterpret_cast<const pixman_box32_t*>(boxes.data()),
                                   static_cast<int>(boxes.size()));
        // The clip confines the composite to the target region, although the call names the whole
        // block. pixman keeps its own copy of the region, so the local one can be released right
        // after the composite.
        pixman_image_set_clip_region32(di, &clip);
        pixman_image_composite32(PIXMAN_OP_SRC, si, nullptr, di, static_cast<int32_t>(b.sx),
                                 static_cast<int32_t>(b.sy), 0, 0, b.box.left, b.box.top,
                                 b.box.right - b.box.left, b.box.bottom - b.box.top);
        pixman_region32_fini(&clip);
        // pixman sets the unused byte of a 32-bit pixel it converts from 24 or
        // 16 bits to 0xFF; every other path leaves 0 there (a copy from 32 bits
        // carries the source's, which drawing leaves 0).
        if (dst.format.bitsPerPixel == 32 && src.format.bitsPerPixel != 32)
            for (const RgnBox& r : boxes)
                for (int32_t y = r.top; y < r.bottom; ++y)
                    for (int32_t x = r.left; x < r.right; ++x)
                        dst.bits[static_cast<size_t>(dst.rowBytes * y + 4 * int64_t{x} + 3)] = 0;
    }
    if (si) pixman_image_unref(si);
    if (di) pixman_image_unref(di);
    return ok;
}

// The copy pixel by pixel, nearest for stretches, converting formats.
void CopyPerPixel(SoftObject& dst, const SoftObject& src, const BlitBlock& b, const SoftRgn* targets) {
    const int64_t w = b.box.right - b.box.left, h = b.box.bottom - b.box.top;
    // Equal formats copy the raw value. Going through the colour would be slower and could change
    // an index when the palette holds the same colour twice, since Encode picks the first match.
    const bool same =
        dst.format.bitsPerPixel == src.format.bitsPerPixel && dst.format.palette == src.format.palette;
    for (const RgnBox& r : RgnRects(targets))
        for (int32_t y = r.top; y < r.bottom; ++y) {
            // Offsets are never negative, as the targets lie inside the box, so the division
            // rounds down. Stretching 2 source rows over 5 reads rows 0, 0, 0, 1, 1; shrinking 4
            // to 2 reads 0 and 2.
            const int64_t v = b.sy + (y - b.box.top) * b.sh / h;
            if (v < 0 || v >= src.format.height) continue;
            for (int32_t x = r.left; x < r.right; ++x) {
                const int64_t u = b.sx + (x - b.box.left) * b.sw / w;
                if (u < 0 || u >= src.format.width) continue;
                const uint32_t value = gdi::GetValue(src, static_cast<int32_t>(u), static_cast<int32_t>(v));
                gdi::PutValue(dst, x, y, same ? value : gdi::Encode(dst, gdi::Decode(src, value)));
            }
        }
}

void CopyBlock(SoftDC& dest, const SoftObject& source, const BlitBlock& b) {
    if (!dest.bitmap || b.box.left >= b.box.right || b.box.top >= b.box.bottom || b.sw <= 0 || b.sh <= 0)
        return;
    std::unique_ptr<SoftObject> snapshot;
    const SoftObject* src = &source;
    // When a bitmap is copied onto itself the areas may overlap, and pixels already written would
    // be read again as source. Reading from a snapshot removes any dependence on the copy
    // direction.
    if (&source == dest.bitmap) {
        snapshot = Snapshot(source);
        if (!snapshot) return;
        src = snapshot.get();
    }
    SoftRgn* targets = Targets(dest, *src, b);
    if (!targets) return;
    SoftObject& dst = *dest.bitmap;
    const bool stretched = b.sw != b.box.right - b.box.left || b.sh != b.box.bottom - b.box.top;
    // pixman copies (and converts) the direct formats; the rest is ours.
    if (stretched || !Direct(dst.format.bitsPerPixel) || !Direct(src->format.bitsPerPixel) ||
        !CopyWithPixman(dst, *src, b, targets))
        CopyPerPixel(dst, *src, b, targets);
    DeleteRgn(targets);
}

// The clip for copies that have no clip rectangle of their own; the context's clip region still
// applies.
constexpr RgnBox kEverywhere{-kRgnLimit, -kRgnLimit, kRgnLimit, kRgnLimit};

}  // namespace

// The copy works in device coordinates, but update is built from the untranslated rectangles and
// so comes back in logical ones. It is worked out even when the context has no bitmap.
bool ScrollDC(SoftDC* dc, int32_t dx, int32_t dy, const RgnBox& scroll, const RgnBox& clip, SoftRgn* update) {
    if (!dc) return false;
    const RgnBox s = ToDevice(*dc, scroll);
    if (dc->bitmap) {
        const BlitBlock b{{CutToRgnLimit(int64_t{s.left} + dx), CutToRgnLimit(int64_t{s.top} + dy),
                           CutToRgnLimit(int64_t{s.right} + dx), CutToRgnLimit(int64_t{s.bottom} + dy)},
                          s.left,
                          s.top,
                          s.right - s.left,
                          s.bottom - s.top,
                          ToDevice(*dc, clip)};
        CopyBlock(*dc, *dc->bitmap, b);
    }
    if (!update) return true;
    // The part of the clip rectangle the moved pixels do not cover.
    SoftRgn* moved =
        CreateRectRgn(CutToRgnLimit(int64_t{scroll.left} + dx), CutToRgnLimit(int64_t{scroll.top} + dy),
                      CutToRgnLimit(int64_t{scroll.right} + dx), CutToRgnLimit(int64_t{scroll.bottom} + dy));
    // Scrolling {0, 0, 100, 100} by dy = -10 moves it to {0, -10, 100, 90}; with the same clip
    // rectangle, the strip {0, 90, 100, 100} is left to repaint.
    const bool ok = moved && SetRectRgn(update, clip.left, clip.top, clip.right, clip.bottom) &&
                    CombineRgn(update, update, moved, RgnOp::kDiff) != kRgnError;
    DeleteRgn(moved);
    return ok;
}

// Each context's own viewport is applied to its own side. A source without a bitmap, such as the
// screen context, and a width or height below 1 succeed without drawing.
bool StretchBlt(SoftDC* dest, int32_t x, int32_t y, int32_t w, int32_t h, SoftDC* src, int32_t sx, int32_t sy,
                int32_t sw, int32_t sh) {
    if (!dest || !src) return false;
    if (!src->bitmap || w <= 0 || h <= 0) return true;
    const RgnBox box = ToDevice(*dest, {x, y, CutToRgnLimit(int64_t{x} + w), CutToRgnLimit(int64_t{y} + h)});
    CopyBlock(*dest, *src->bitmap,
              {box, int64_t{sx} + src->viewportX, int64_t{sy} + src->viewportY, sw, sh, kEverywhere});
    return true;
}

bool BitBlt(SoftDC* dest, int32_t x, int32_t y, int32_t w, int32_t h, SoftDC* src, int32_t sx, int32_t sy) {
    return StretchBlt(dest, x, y, w, h, src, sx, sy, w, h);
}

bool TextOut(SoftDC* dc, int32_t x, int32_t y, std::string_view text) {
    if (!dc) return false;
    if (!dc->bitmap || text.empty()) return true;
    // A first pass without drawing gives the width, which alignment and background need before any
    // glyph is placed.
    const int32_t width = gdi::RenderText(*dc, 0, 0, text, false);
    int64_t left = int64_t{x} + dc->viewportX;
    // The masked bits are compared as a whole with each constant; any other value leaves x as the
    // left edge. A centred text 51 pixels wide moves left by 25.
    const uint32_t align = dc->textAlign & kTaCenter;
    if (align == kTaRight) left -= width;
    if (align == kTaCenter) left -= width / 2;
    const int64_t top = int64_t{y} + dc->viewportY;
    if (left != CutToRgnLimit(left) || top != CutToRgnLimit(top)) return true;  // far outside every bitmap
    // The background has to be filled before the glyphs are drawn, or it would cover them.
    if (dc->bkMode == kOpaque) {
        gdi::FillDeviceBox(*dc,
                           {CutToRgnLimit(left), CutToRgnLimit(top), CutToRgnLimit(left + width),
                            CutToRgnLimit(top + dc->font->font.height)},
                           dc->bkColor);
    }
    gdi::RenderText(*dc, CutToRgnLimit(left), CutToRgnLimit(top), text, true);
    return true;
}

// Measures with the same routine that draws, so the result agrees with what TextOut uses for
// alignment. A null context gives 0.
int32_t TextWidth(SoftDC* dc, std::string_view text) {
    return dc ? gdi::RenderText(*dc, 0, 0, text, false) : 0;
}

}  // namespace ovcore::platform
