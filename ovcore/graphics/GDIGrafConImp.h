// GDIGrafConImp: the drawing implementation over a device context of the
// soft GDI that the caller owns (a pixmap's memory context, or one the host
// hands to OvGrafCon(void*)). It keeps the colours as COLORREF values, makes
// pens, brushes and fonts on first need, keeps the fore pen and brush
// selected for its whole life, and puts the context back as it found it
// (raster operation, pen, brush) when destroyed.
//
// The operations with a colour argument draw through their own pen and
// brush and leave the context's colours alone. CopyPixels always copies
// (the mode is not consulted). PaintText leaves its text colour, background
// mode and alignment on the context.
//
// Threads: one thread at a time per implementation and device context.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/graphics/GDIAutoObjects.h"
#include "ovcore/graphics/OvGrafCon.h"

OVCORE_API_BEGIN

/// Each operation does what the OvGrafCon member of the same name says, as
/// the banner details; none raises but the font's "MEM_OUT_OF_MEMORY".
class GDIGrafConImp : public GrafConImp {
public:
    /// Selects the fore pen and brush (the stock black ones) into hdc, sets
    /// the raster operation R2_COPYPEN and the origins (0, 0). A null hdc
    /// gives an implementation that draws nothing.
    explicit GDIGrafConImp(void* hdc);
    /// Puts the context back (raster operation, pen, brush) and deletes the
    /// objects it made; the device context stays the caller's.
    ~GDIGrafConImp() noexcept override;
    GDIGrafConImp(const GDIGrafConImp&) = delete;
    GDIGrafConImp& operator=(const GDIGrafConImp&) = delete;

    OvPoint GetOrigin() const override { return origin; }
    void SetOrigin(const OvPoint& p) override;
    OvRect GetClipBounds() const override;
    void GetClip(OvRgn& r) const override;
    void SetClip(const OvRgn& r) override;
    void SetClip(const OvRect& r) override;
    void SetNoClip() override;
    OvRGBColor GetForeColor() const override { return OvRGBColor(foreColor); }
    void SetForeColor(const OvRGBColor& c) override;
    OvRGBColor GetBackColor() const override { return OvRGBColor(backColor); }
    void SetBackColor(const OvRGBColor& c) override;
    OvRGBColor GetTextColor() const override { return OvRGBColor(textColor); }
    void SetTextColor(const OvRGBColor& c) override { textColor = c.MakeCOLORREF(); }
    OvTextStyle GetTextStyle() const override { return font.GetTextStyle(); }
    void SetTextStyle(const OvTextStyle& s) override { font.SetTextStyle(s); }
    void MovePenTo(int32_t x, int32_t y) override;
    void DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c) override;
    void DrawLineTo(int32_t x, int32_t y) override;
    void PaintPixel(int32_t x, int32_t y, const OvRGBColor& c) override;
    void PaintPixel(int32_t x, int32_t y) override;
    void Frame(const OvRgn& r, const OvRGBColor& c, int width, int height) override;
    void Frame(const OvRgn& r, int width, int height) override;
    void Frame(const OvRect& r, const OvRGBColor& c) override;
    void Frame(const OvRect& r) override;
    void Fill(const OvRgn& r, const OvRGBColor& c) override;
    void Fill(const OvRgn& r) override;
    void Fill(const OvRect& r, const OvRGBColor& c) override;
    void Fill(const OvRect& r) override;
    void FrameEllipse(const OvRect& r, const OvRGBColor& c) override;
    void FrameEllipse(const OvRect& r) override;
    void FillEllipse(const OvRect& r, const OvRGBColor& c) override;
    void FillEllipse(const OvRect& r) override;
    void Erase(const OvRgn& r) override;
    void Erase(const OvRect& r) override;
    void Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered) override;
    void Scroll(const OvRect& r, int dx, int dy) override;
    void CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect,
                    OvGrafCon::CopyMode mode) override;
    void CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                    OvGrafCon::CopyMode mode) override;
    void PaintText(const char* text, const OvRect& r, const OvTextStyle& style,
                   OvGrafCon::TextAlign align) override;
    void PaintText(const char* text, const OvRect& r, OvGrafCon::TextAlign align) override;
    void* InternalHDC() const override { return dc; }

private:
    void PaintText(const char* text, const OvRect& r, const AutoFont& f, OvGrafCon::TextAlign align);
    // The band of r inside its outline, filled with the fore or given colour.
    OvRgn Band(const OvRgn& r, int width, int height) const;

    void* dc;
    OvPoint origin;
    COLORREF foreColor = 0;
    COLORREF backColor = 0x00FFFFFF;
    COLORREF textColor = 0;
    AutoBrush foreBrush{0};
    AutoPen forePen{0};
    AutoBrush backBrush{0x00FFFFFF};
    AutoFont font;
    AutoBrush colorBrush{0};
    AutoPen colorPen{0};
    AutoFont styleFont;
    AutoSelectGDIObject brushSelection;
    AutoSelectGDIObject penSelection;
    AutoSetROP2 ropSetting;
};

OVCORE_API_END
