// OvGrafCon: the device-independent drawing context through which the host
// draws. It owns one drawing implementation (GrafConImp, 42 virtual slots in
// a fixed order that host implementations subclass) and forwards every call
// to it. A context made without a device uses the shared null
// implementation, which accepts every call and draws nothing.
//
// Contexts and implementations are used by one thread at a time.
//
// Threads: any thread; one thread at a time per context (and its device
// context). The shared null implementation keeps no state and may serve
// contexts on several threads at once.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"
#include "ovcore/graphics/OvRgn.h"

OVCORE_API_BEGIN

class GrafConImp;

/// A drawing context. Coordinates are the caller's, moved by the origin;
/// right and bottom edges are outside what is drawn. What each drawing call
/// raises is the implementation's: the GDI one raises nothing but
/// "MEM_OUT_OF_MEMORY" from a face text, writes only into its device
/// context's bitmap, and fails silently (draws nothing) where the device
/// runs out of memory.
class OvGrafCon {
public:
    /// Horizontal alignment of PaintText: 0 left, 1 right, any other value centred.
    enum TextAlign : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };
    /// The transfer mode of CopyPixels (the GDI implementation always copies).
    enum CopyMode : int32_t { kSrcCopy = 0 };

    /// The shared null implementation. Raises nothing.
    OvGrafCon();
    /// A new GDI implementation over hdc; a null hdc is the failed assertion
    /// "dc" (after the implementation was made; it then draws nothing).
    explicit OvGrafCon(void* hdc);
    /// Takes ownership of imp; null is the failed assertion "imp" (the null
    /// implementation is used instead).
    explicit OvGrafCon(GrafConImp* imp);
    /// Deletes the implementation unless it is the shared null one.
    virtual ~OvGrafCon();
    OvGrafCon(const OvGrafCon&) = delete;
    OvGrafCon& operator=(const OvGrafCon&) = delete;

    /// Deletes the current implementation (unless shared) and takes imp;
    /// null is the failed assertion "imp != 0"; the one already held changes nothing.
    void SetImp(GrafConImp* imp);
    /// The implementation; the context keeps owning it.
    GrafConImp* GetImp() const { return imp; }
    /// The device context, or null.
    void* InternalHDC() const;
    /// Fore colour black, then back colour white.
    void ResetForeBackColors();

    // The drawing operations, forwarded to the implementation's slots.
    /// The origin: where the caller's (0, 0) lands on the device; (0, 0) at
    /// first. Setting it also moves the brush origin along.
    OvPoint GetOrigin() const;
    void SetOrigin(const OvPoint& p);
    /// The bounding rectangle of the drawable area (the clip within the
    /// bitmap) in the caller's coordinates; (0, 0, 0, 0) from the null
    /// implementation.
    OvRect GetClipBounds() const;
    /// r becomes the clip region in the caller's coordinates; without a clip
    /// r is left as it was (given empty storage when it had none).
    void GetClip(OvRgn& r) const;
    /// Clips to r (caller's coordinates, moved by the origin); an empty
    /// region clips everything away. SetNoClip removes the clip.
    void SetClip(const OvRgn& r);
    void SetClip(const OvRect& r);
    void SetNoClip();
    /// The fore colour: lines, frames, fills and pixels drawn without a
    /// colour of their own. Black at first.
    OvRGBColor GetForeColor() const;
    void SetForeColor(const OvRGBColor& c);
    /// The back colour: Erase. White at first.
    OvRGBColor GetBackColor() const;
    void SetBackColor(const OvRGBColor& c);
    /// The text colour of PaintText. Black at first.
    OvRGBColor GetTextColor() const;
    void SetTextColor(const OvRGBColor& c);
    /// The font of PaintText without a style ("arial", 12, 0 at first).
    /// Raise "MEM_OUT_OF_MEMORY" (the face text).
    OvTextStyle GetTextStyle() const;
    void SetTextStyle(const OvTextStyle& s);
    /// Moves the pen without drawing.
    void MovePenTo(int32_t x, int32_t y);
    void MovePenTo(const OvPoint& p) { MovePenTo(p.x, p.y); }
    /// A one-pixel line from the pen to (x, y), the end pixel left out, in c
    /// (the context's colours untouched); the pen moves there.
    void DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c);
    void DrawLineTo(const OvPoint& p, const OvRGBColor& c) { DrawLineTo(p.x, p.y, c); }
    /// The same in the fore colour.
    void DrawLineTo(int32_t x, int32_t y);
    void DrawLineTo(const OvPoint& p) { DrawLineTo(p.x, p.y); }
    /// Sets one pixel to c (to the fore colour).
    void PaintPixel(int32_t x, int32_t y, const OvRGBColor& c);
    void PaintPixel(const OvPoint& p, const OvRGBColor& c) { PaintPixel(p.x, p.y, c); }
    void PaintPixel(int32_t x, int32_t y);
    /// As above, at p.
    void PaintPixel(const OvPoint& p) { PaintPixel(p.x, p.y); }
    /// Fills the band of r that lies within width columns and height rows of
    /// its outline (r minus r inset by width, height), in c or the fore colour.
    void Frame(const OvRgn& r, const OvRGBColor& c, int width, int height);
    void Frame(const OvRgn& r, int width, int height);
    /// A one-pixel frame just inside r, in c or the fore colour.
    void Frame(const OvRect& r, const OvRGBColor& c);
    void Frame(const OvRect& r);
    /// Fills r in c or the fore colour; a region without storage draws nothing.
    void Fill(const OvRgn& r, const OvRGBColor& c);
    void Fill(const OvRgn& r);
    /// Fills r in c or the fore colour.
    void Fill(const OvRect& r, const OvRGBColor& c);
    void Fill(const OvRect& r);
    /// The outline of the ellipse inscribed in r, in c or the fore colour.
    void FrameEllipse(const OvRect& r, const OvRGBColor& c);
    void FrameEllipse(const OvRect& r);
    /// The inside of the ellipse inscribed in r, in c or the fore colour.
    void FillEllipse(const OvRect& r, const OvRGBColor& c);
    void FillEllipse(const OvRect& r);
    /// Fills r in the back colour (a region without storage: nothing).
    void Erase(const OvRgn& r);
    void Erase(const OvRect& r);
    /// Moves the pixels of r by (dx, dy), clipped to r; uncovered becomes
    /// the part of r left uncovered (caller's coordinates).
    void Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered);
    void Scroll(const OvRect& r, int dx, int dy);
    /// Copies sourceRect of source into destRect, stretched when the sizes
    /// differ (mode not consulted); a source without a device context copies
    /// nothing. source may be this context.
    void CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect, CopyMode mode);
    /// The same without stretching: destRect's size from sourceTopLeft.
    void CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                    CopyMode mode);
    /// One line of text in the text colour over a transparent background,
    /// aligned at r's left, right or centre and centred on r's height, in
    /// style (or the context's style); not clipped to r. Null text: nothing.
    /// Raises "MEM_OUT_OF_MEMORY" (the face text).
    void PaintText(const char* text, const OvRect& r, const OvTextStyle& style, TextAlign align);
    void PaintText(const char* text, const OvRect& r, TextAlign align);

private:
    GrafConImp* imp;
};

/// The operation set of a drawing context, in slot order (after the
/// deleting destructor). Each slot means what the OvGrafCon member of the
/// same name says; what each raises is the implementation's.
class GrafConImp {
public:
    /// Deleted by the OvGrafCon that owns it.
    virtual ~GrafConImp() = default;
    /// The origin, read and set.
    virtual OvPoint GetOrigin() const = 0;
    virtual void SetOrigin(const OvPoint& p) = 0;
    /// The clip: its bounds, its region (into r), and setting it.
    virtual OvRect GetClipBounds() const = 0;
    virtual void GetClip(OvRgn& r) const = 0;
    virtual void SetClip(const OvRgn& r) = 0;
    /// A rectangle as the clip; no clip.
    virtual void SetClip(const OvRect& r) = 0;
    virtual void SetNoClip() = 0;
    /// The fore and back colours, read and set.
    virtual OvRGBColor GetForeColor() const = 0;
    virtual void SetForeColor(const OvRGBColor& c) = 0;
    virtual OvRGBColor GetBackColor() const = 0;
    virtual void SetBackColor(const OvRGBColor& c) = 0;
    /// The text colour and style, read and set.
    virtual OvRGBColor GetTextColor() const = 0;
    virtual void SetTextColor(const OvRGBColor& c) = 0;
    virtual OvTextStyle GetTextStyle() const = 0;
    virtual void SetTextStyle(const OvTextStyle& s) = 0;
    /// The pen and lines; a colour argument leaves the context's colours alone.
    virtual void MovePenTo(int32_t x, int32_t y) = 0;
    virtual void DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c) = 0;
    virtual void DrawLineTo(int32_t x, int32_t y) = 0;
    /// One pixel, in c or the fore colour.
    virtual void PaintPixel(int32_t x, int32_t y, const OvRGBColor& c) = 0;
    virtual void PaintPixel(int32_t x, int32_t y) = 0;
    /// Frames of a region (a band of width and height) and of a rectangle.
    virtual void Frame(const OvRgn& r, const OvRGBColor& c, int width, int height) = 0;
    virtual void Frame(const OvRgn& r, int width, int height) = 0;
    virtual void Frame(const OvRect& r, const OvRGBColor& c) = 0;
    /// As above, in the fore colour.
    virtual void Frame(const OvRect& r) = 0;
    /// Fills of a region (one without storage draws nothing) and a rectangle.
    virtual void Fill(const OvRgn& r, const OvRGBColor& c) = 0;
    virtual void Fill(const OvRgn& r) = 0;
    virtual void Fill(const OvRect& r, const OvRGBColor& c) = 0;
    /// As above, in the fore colour.
    virtual void Fill(const OvRect& r) = 0;
    /// The ellipse inscribed in r: outline, then inside.
    virtual void FrameEllipse(const OvRect& r, const OvRGBColor& c) = 0;
    virtual void FrameEllipse(const OvRect& r) = 0;
    virtual void FillEllipse(const OvRect& r, const OvRGBColor& c) = 0;
    /// As above, in the fore colour.
    virtual void FillEllipse(const OvRect& r) = 0;
    /// Fills in the back colour.
    virtual void Erase(const OvRgn& r) = 0;
    virtual void Erase(const OvRect& r) = 0;
    /// Moves r's pixels; the first form also answers the uncovered part.
    virtual void Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered) = 0;
    virtual void Scroll(const OvRect& r, int dx, int dy) = 0;
    /// Copies from source's device context (stretched, or at its size).
    virtual void CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect,
                            OvGrafCon::CopyMode mode) = 0;
    virtual void CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                            OvGrafCon::CopyMode mode) = 0;
    /// One line of text, in style or the context's style.
    virtual void PaintText(const char* text, const OvRect& r, const OvTextStyle& style,
                           OvGrafCon::TextAlign align) = 0;
    virtual void PaintText(const char* text, const OvRect& r, OvGrafCon::TextAlign align) = 0;
    /// The device context drawn into; null when there is none.
    virtual void* InternalHDC() const = 0;
};

/// Accepts every call and draws nothing: origin (0, 0), clip bounds
/// (0, 0, 0, 0), GetClip empties the region, fore black, back white, text
/// black, text style "arial" 12 0, no device context.
class NullGrafConImp : public GrafConImp {
public:
    /// The one shared object (never deleted).
    static NullGrafConImp& Shared();

    // Each override below does nothing or answers the value named above.

    OvPoint GetOrigin() const override { return {}; }
    void SetOrigin(const OvPoint&) override {}
    OvRect GetClipBounds() const override { return {}; }
    void GetClip(OvRgn& r) const override { r.SetToEmpty(); }
    void SetClip(const OvRgn&) override {}
    void SetClip(const OvRect&) override {}
    void SetNoClip() override {}
    OvRGBColor GetForeColor() const override { return OvRGBColor::Black(); }
    void SetForeColor(const OvRGBColor&) override {}
    OvRGBColor GetBackColor() const override { return OvRGBColor::White(); }
    void SetBackColor(const OvRGBColor&) override {}
    OvRGBColor GetTextColor() const override { return OvRGBColor::Black(); }
    void SetTextColor(const OvRGBColor&) override {}
    OvTextStyle GetTextStyle() const override { return {}; }
    void SetTextStyle(const OvTextStyle&) override {}
    void MovePenTo(int32_t, int32_t) override {}
    void DrawLineTo(int32_t, int32_t, const OvRGBColor&) override {}
    void DrawLineTo(int32_t, int32_t) override {}
    void PaintPixel(int32_t, int32_t, const OvRGBColor&) override {}
    void PaintPixel(int32_t, int32_t) override {}
    void Frame(const OvRgn&, const OvRGBColor&, int, int) override {}
    void Frame(const OvRgn&, int, int) override {}
    void Frame(const OvRect&, const OvRGBColor&) override {}
    void Frame(const OvRect&) override {}
    void Fill(const OvRgn&, const OvRGBColor&) override {}
    void Fill(const OvRgn&) override {}
    void Fill(const OvRect&, const OvRGBColor&) override {}
    void Fill(const OvRect&) override {}
    void FrameEllipse(const OvRect&, const OvRGBColor&) override {}
    void FrameEllipse(const OvRect&) override {}
    void FillEllipse(const OvRect&, const OvRGBColor&) override {}
    void FillEllipse(const OvRect&) override {}
    void Erase(const OvRgn&) override {}
    void Erase(const OvRect&) override {}
    void Scroll(const OvRect&, int, int, OvRgn&) override {}
    void Scroll(const OvRect&, int, int) override {}
    void CopyPixels(const OvGrafCon&, const OvRect&, const OvRect&, OvGrafCon::CopyMode) override {}
    void CopyPixels(const OvGrafCon&, const OvPoint&, const OvRect&, OvGrafCon::CopyMode) override {}
    void PaintText(const char*, const OvRect&, const OvTextStyle&, OvGrafCon::TextAlign) override {}
    void PaintText(const char*, const OvRect&, OvGrafCon::TextAlign) override {}
    void* InternalHDC() const override { return nullptr; }
};

OVCORE_API_END
