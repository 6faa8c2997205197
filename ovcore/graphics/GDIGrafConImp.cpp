/*
 * Draws lines, shapes, pixels and text on a soft GDI device context. The foreground brush and pen
 * stay selected for the object's lifetime, so overloads without a colour draw with them, while
 * those with a colour recolour a spare pen or brush and pass it or select it for one call.
 * SetOrigin moves the viewport, and because the clip region is held in device coordinates, the
 * clip methods shift by the origin themselves. Erasing uses a separate background brush that is
 * never selected.
 */
#include "ovcore/graphics/GDIGrafConImp.h"

#include <cstdlib>
#include <cstring>

#include "ovcore/graphics/internal/SoftHandles.h"
#include "ovcore/platform/gdi/SoftGdi.h"

namespace pf = ovcore::platform;
using ovcore::detail::SoftDc;
using ovcore::detail::SoftObj;

namespace {

pf::RgnBox Box(const OvRect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// The two selections convert foreBrush and forePen to handles, so both must be constructed first,
// which means declared earlier in the class. The same order lets the selections be undone before
// the brush and pen are deleted.
GDIGrafConImp::GDIGrafConImp(void* hdc)
    : dc(hdc), brushSelection(hdc, foreBrush), penSelection(hdc, forePen), ropSetting(hdc, pf::kR2CopyPen) {
    pf::SetViewportOrg(SoftDc(dc), 0, 0, nullptr);
    pf::SetBrushOrg(SoftDc(dc), 0, 0, nullptr);
}

// The members put the context back in reverse order: the raster operation,
// the previous pen, the previous brush; then every object made is deleted.
GDIGrafConImp::~GDIGrafConImp() noexcept = default;

// With p = (10, 20), logical (0, 0) lands on device (10, 20) and the brush origin becomes (-10,
// -20). The clip is not set again here, so a caller that wants it relative to the new origin must
// call SetClip afterwards.
void GDIGrafConImp::SetOrigin(const OvPoint& p) {
    origin = p;
    pf::SetViewportOrg(SoftDc(dc), p.x, p.y, nullptr);
    pf::SetBrushOrg(SoftDc(dc), OvPoint::Sub(0, p.x), OvPoint::Sub(0, p.y), nullptr);
}

OvRect GDIGrafConImp::GetClipBounds() const {
    // Starts empty, so a GetClipBox that writes nothing gives an empty rectangle.
    pf::RgnBox b{0, 0, 0, 0};
    pf::GetClipBox(SoftDc(dc), &b);
    return {b.left, b.top, b.right, b.bottom};
}

void GDIGrafConImp::GetClip(OvRgn& r) const {
    // GetClipRgn fills an existing region, so r needs its storage first.
    r.CreateInternalStorage();
    // The answer 1 means a clip region is set. It is in device coordinates, so the origin is taken
    // off again: with origin (10, 20), a clip set as (0, 0, 50, 50) is held as (10, 20, 60, 70)
    // and comes back as (0, 0, 50, 50).
    if (pf::GetClipRgn(SoftDc(dc), r.InternalHRGN()) == 1) r.Offset(-origin);
}

void GDIGrafConImp::SetClip(const OvRect& r) {
    pf::SoftRgn* rgn = pf::CreateRectRgn(r.left, r.top, r.right, r.bottom);
    // Selecting replaces the old clip, so the offset that follows moves only the new one. The
    // context keeps its own copy, which is why rgn can be deleted here.
    pf::SelectClipRgn(SoftDc(dc), rgn);
    pf::OffsetClipRgn(SoftDc(dc), origin.x, origin.y);
    pf::DeleteRgn(rgn);
}

void GDIGrafConImp::SetClip(const OvRgn& r) {
    if (r.HasInternalStorage()) {
        pf::SelectClipRgn(SoftDc(dc), r.InternalHRGN());
    } else {
        // A region without storage is empty and must clip everything away. Passing null instead
        // would remove the clip, as SetNoClip does.
        pf::SoftRgn* empty = pf::CreateRectRgn(0, 0, 0, 0);
        pf::SelectClipRgn(SoftDc(dc), empty);
        pf::DeleteRgn(empty);
    }
    pf::OffsetClipRgn(SoftDc(dc), origin.x, origin.y);
}

void GDIGrafConImp::SetNoClip() { pf::SelectClipRgn(SoftDc(dc), nullptr); }

void GDIGrafConImp::SetForeColor(const OvRGBColor& c) {
    foreColor = c.MakeCOLORREF();
    foreBrush.SetColor(foreColor);
    // SetColor may have deleted the old handle, so the brush has to be selected again, as does the
    // pen below. The returned objects are ignored on purpose: brushSelection and penSelection
    // still hold what the context had at construction and restore that.
    pf::SelectObject(SoftDc(dc), SoftObj(foreBrush));
    forePen.SetColor(foreColor);
    pf::SelectObject(SoftDc(dc), SoftObj(forePen));
}

void GDIGrafConImp::SetBackColor(const OvRGBColor& c) {
    backColor = c.MakeCOLORREF();
    // No selection is needed, because Erase passes this brush to each fill call.
    backBrush.SetColor(backColor);
}

void GDIGrafConImp::MovePenTo(int32_t x, int32_t y) { pf::MoveToEx(SoftDc(dc), x, y); }

void GDIGrafConImp::DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c) {
    colorPen.SetColor(c.MakeCOLORREF());
    // Puts the foreground pen back after the line, which also leaves colorPen unselected when a
    // later call recolours it and deletes its handle.
    AutoSelectGDIObject pen(dc, colorPen);
    pf::LineTo(SoftDc(dc), x, y);
}

void GDIGrafConImp::DrawLineTo(int32_t x, int32_t y) { pf::LineTo(SoftDc(dc), x, y); }

void GDIGrafConImp::PaintPixel(int32_t x, int32_t y, const OvRGBColor& c) {
    pf::SetPixel(SoftDc(dc), x, y, c.MakeCOLORREF());
}

// SetPixel takes a colour rather than the selected pen, which is why foreColor is kept beside the
// pen and brush.
void GDIGrafConImp::PaintPixel(int32_t x, int32_t y) { pf::SetPixel(SoftDc(dc), x, y, foreColor); }

// Subtracts an inset copy of r from r, leaving the border. A 10 by 10 square with width 2 and
// height 1 has the inner part (2, 1, 8, 9), so the band is 2 pixels wide at the sides and 1 high
// at top and bottom. If the inset leaves nothing, the band is all of r.
OvRgn GDIGrafConImp::Band(const OvRgn& r, int width, int height) const {
    OvRgn inner(r);
    inner.Inset(width, height);
    OvRgn band;
    band.Subtract(r, inner);
    return band;
}

void GDIGrafConImp::Frame(const OvRgn& r, const OvRGBColor& c, int width, int height) {
    Fill(Band(r, width, height), c);
}

void GDIGrafConImp::Frame(const OvRgn& r, int width, int height) { Fill(Band(r, width, height)); }

void GDIGrafConImp::Frame(const OvRect& r, const OvRGBColor& c) {
    colorBrush.SetColor(c.MakeCOLORREF());
    pf::FrameRect(SoftDc(dc), Box(r), SoftObj(colorBrush));
}

void GDIGrafConImp::Frame(const OvRect& r) { pf::FrameRect(SoftDc(dc), Box(r), SoftObj(foreBrush)); }

void GDIGrafConImp::Fill(const OvRgn& r, const OvRGBColor& c) {
    if (!r.HasInternalStorage()) return;
    colorBrush.SetColor(c.MakeCOLORREF());
    // PaintRgn uses the selected brush, so colorBrush has to be selected for the call; FillRect
    // takes its brush as an argument instead.
    AutoSelectGDIObject brush(dc, colorBrush);
    pf::PaintRgn(SoftDc(dc), r.InternalHRGN());
}

void GDIGrafConImp::Fill(const OvRgn& r) {
    if (r.HasInternalStorage()) pf::PaintRgn(SoftDc(dc), r.InternalHRGN());
}

void GDIGrafConImp::Fill(const OvRect& r, const OvRGBColor& c) {
    colorBrush.SetColor(c.MakeCOLORREF());
    pf::FillRect(SoftDc(dc), Box(r), SoftObj(colorBrush));
}

void GDIGrafConImp::Fill(const OvRect& r) { pf::FillRect(SoftDc(dc), Box(r), SoftObj(foreBrush)); }

void GDIGrafConImp::FrameEllipse(const OvRect& r, const OvRGBColor& c) {
    colorPen.SetColor(c.MakeCOLORREF());
    // Ellipse both outlines with the pen and fills with the brush, so the null brush keeps the
    // interior untouched.
    AutoSelectGDIObject brush(dc, pf::GetStockObject(pf::StockObject::kNullBrush));
    AutoSelectGDIObject pen(dc, colorPen);
    pf::Ellipse(SoftDc(dc), r.left, r.top, r.right, r.bottom);
}

void GDIGrafConImp::FrameEllipse(const OvRect& r) {
    AutoSelectGDIObject brush(dc, pf::GetStockObject(pf::StockObject::kNullBrush));
    pf::Ellipse(SoftDc(dc), r.left, r.top, r.right, r.bottom);
}

void GDIGrafConImp::FillEllipse(const OvRect& r, const OvRGBColor& c) {
    colorBrush.SetColor(c.MakeCOLORREF());
    // The null pen suppresses the outline, which would otherwise be drawn in the foreground
    // colour.
    AutoSelectGDIObject pen(dc, pf::GetStockObject(pf::StockObject::kNullPen));
    AutoSelectGDIObject brush(dc, colorBrush);
    pf::Ellipse(SoftDc(dc), r.left, r.top, r.right, r.bottom);
}

void GDIGrafConImp::FillEllipse(const OvRect& r) {
    AutoSelectGDIObject pen(dc, pf::GetStockObject(pf::StockObject::kNullPen));
    pf::Ellipse(SoftDc(dc), r.left, r.top, r.right, r.bottom);
}

void GDIGrafConImp::Erase(const OvRgn& r) {
    if (r.HasInternalStorage()) pf::FillRgn(SoftDc(dc), r.InternalHRGN(), SoftObj(backBrush));
}

void GDIGrafConImp::Erase(const OvRect& r) {
    if (dc) pf::FillRect(SoftDc(dc), Box(r), SoftObj(backBrush));
}

void GDIGrafConImp::Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered) {
    uncovered.CreateInternalStorage();
    // r is both the area scrolled and the clip, so nothing outside it changes. The part left
    // vacant by the move goes into uncovered, whose storage must exist by then.
    pf::ScrollDC(SoftDc(dc), dx, dy, Box(r), Box(r), uncovered.InternalHRGN());
}

void GDIGrafConImp::Scroll(const OvRect& r, int dx, int dy) {
    pf::ScrollDC(SoftDc(dc), dx, dy, Box(r), Box(r), nullptr);
}

void GDIGrafConImp::CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect,
                               OvGrafCon::CopyMode) {
    void* sourceDC = source.InternalHDC();
    if (!sourceDC) return;
    // The stretch mode matters only when the sizes differ, for example 10 by 10 copied to 20 by
    // 10, so it is set and restored just then.
    const bool stretched = sourceRect.Width() != destRect.Width() || sourceRect.Height() != destRect.Height();
    const int previous = stretched ? pf::SetStretchBltMode(SoftDc(dc), pf::kColorOnColor) : 0;
    pf::StretchBlt(SoftDc(dc), destRect.left, destRect.top, destRect.Width(), destRect.Height(),
                   SoftDc(sourceDC), sourceRect.left, sourceRect.top, sourceRect.Width(),
                   sourceRect.Height());
    if (stretched) pf::SetStretchBltMode(SoftDc(dc), previous);
}

void GDIGrafConImp::CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                               OvGrafCon::CopyMode) {
    void* sourceDC = source.InternalHDC();
    if (!sourceDC) return;
    // The size comes from destRect alone, so this overload never scales.
    pf::BitBlt(SoftDc(dc), destRect.left, destRect.top, destRect.Width(), destRect.Height(), SoftDc(sourceDC),
               sourceTopLeft.x, sourceTopLeft.y);
}

void GDIGrafConImp::PaintText(const char* text, const OvRect& r, const OvTextStyle& style,
                              OvGrafCon::TextAlign align) {
    // styleFont lasts between calls, so repeated text in one style reuses its handle.
    styleFont.SetTextStyle(style);
    PaintText(text, r, styleFont, align);
}

void GDIGrafConImp::PaintText(const char* text, const OvRect& r, OvGrafCon::TextAlign align) {
    PaintText(text, r, font, align);
}

void GDIGrafConImp::PaintText(const char* text, const OvRect& r, const AutoFont& f,
                              OvGrafCon::TextAlign align) {
    if (!text) return;
    // x is the point that the text alignment set below refers to: left edge, right edge or middle.
    // For a rectangle from 10 to 31 the middle is 41 >> 1 = 20.
    const int32_t x = align == OvGrafCon::kAlignLeft    ? r.left
                      : align == OvGrafCon::kAlignRight ? r.right
                                                        : OvPoint::Add(r.left, r.right) >> 1;
    pf::SetTextColor(SoftDc(dc), textColor);
    pf::SetBkMode(SoftDc(dc), pf::kTransparent);
    pf::SetTextAlign(SoftDc(dc), align == OvGrafCon::kAlignLeft    ? pf::kTaLeft
                                 : align == OvGrafCon::kAlignRight ? pf::kTaRight
                                                                   : pf::kTaCenter);
    // Worked out in 64 bits so that the difference and the sum with top cannot overflow. A height
    // of 20 with text size 12 leaves 8, so the text starts 4 below the top.
    const int64_t excess = int64_t{r.Height()} - f.GetTextSize();
    const auto y = static_cast<int32_t>(r.top + (excess < 0 ? -excess : excess) / 2);
    // The cast makes the font handle if there is none yet; the font stays selected until TextOut
    // has drawn.
    AutoSelectGDIObject selected(dc, static_cast<void*>(f));
    pf::TextOut(SoftDc(dc), x, y, text);
}
