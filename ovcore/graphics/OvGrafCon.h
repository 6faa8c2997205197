// OvGrafCon: the device-independent drawing context through which the host
// draws. It owns one drawing implementation (GrafConImp, 42 virtual slots in
// a fixed order that host implementations subclass) and forwards every call
// to it. A context made without a device uses the shared null
// implementation, which accepts every call and draws nothing.
//
// Contexts and implementations are used by one thread at a time.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"
#include "ovcore/graphics/OvRgn.h"

#include <cstdint>

OVCORE_API_BEGIN

class GrafConImp;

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
    virtual ~OvGrafCon();
    OvGrafCon(const OvGrafCon&) = delete;
    OvGrafCon& operator=(const OvGrafCon&) = delete;

    /// Deletes the current implementation (unless shared) and takes imp;
    /// null is the failed assertion "imp != 0"; the one already held changes nothing.
    void SetImp(GrafConImp* imp);
    GrafConImp* GetImp() const { return imp; }
    /// The device context, or null.
    void* InternalHDC() const;
    /// Fore colour black, then back colour white.
    void ResetForeBackColors();

    // The drawing operations, forwarded to the implementation's slots.
    OvPoint GetOrigin() const;
    void SetOrigin(const OvPoint& p);
    OvRect GetClipBounds() const;
    void GetClip(OvRgn& r) const;
    void SetClip(const OvRgn& r);
    void SetClip(const OvRect& r);
    void SetNoClip();
    OvRGBColor GetForeColor() const;
    void SetForeColor(const OvRGBColor& c);
    OvRGBColor GetBackColor() const;
    void SetBackColor(const OvRGBColor& c);
    OvRGBColor GetTextColor() const;
    void SetTextColor(const OvRGBColor& c);
    OvTextStyle GetTextStyle() const;
    void SetTextStyle(const OvTextStyle& s);
    void MovePenTo(int32_t x, int32_t y);
    void MovePenTo(const OvPoint& p) { MovePenTo(p.x, p.y); }
    void DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c);
    void DrawLineTo(const OvPoint& p, const OvRGBColor& c) { DrawLineTo(p.x, p.y, c); }
    void DrawLineTo(int32_t x, int32_t y);
    void DrawLineTo(const OvPoint& p) { DrawLineTo(p.x, p.y); }
    void PaintPixel(int32_t x, int32_t y, const OvRGBColor& c);
    void PaintPixel(const OvPoint& p, const OvRGBColor& c) { PaintPixel(p.x, p.y, c); }
    void PaintPixel(int32_t x, int32_t y);
    void PaintPixel(const OvPoint& p) { PaintPixel(p.x, p.y); }
    void Frame(const OvRgn& r, const OvRGBColor& c, int width, int height);
    void Frame(const OvRgn& r, int width, int height);
    void Frame(const OvRect& r, const OvRGBColor& c);
    void Frame(const OvRect& r);
    void Fill(const OvRgn& r, const OvRGBColor& c);
    void Fill(const OvRgn& r);
    void Fill(const OvRect& r, const OvRGBColor& c);
    void Fill(const OvRect& r);
    void FrameEllipse(const OvRect& r, const OvRGBColor& c);
    void FrameEllipse(const OvRect& r);
    void FillEllipse(const OvRect& r, const OvRGBColor& c);
    void FillEllipse(const OvRect& r);
    void Erase(const OvRgn& r);
    void Erase(const OvRect& r);
    void Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered);
    void Scroll(const OvRect& r, int dx, int dy);
    void CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect, CopyMode mode);
    void CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                    CopyMode mode);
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
    virtual ~GrafConImp() = default;
    virtual OvPoint GetOrigin() const = 0;
    virtual void SetOrigin(const OvPoint& p) = 0;
    virtual OvRect GetClipBounds() const = 0;
    virtual void GetClip(OvRgn& r) const = 0;
    virtual void SetClip(const OvRgn& r) = 0;
    virtual void SetClip(const OvRect& r) = 0;
    virtual void SetNoClip() = 0;
    virtual OvRGBColor GetForeColor() const = 0;
    virtual void SetForeColor(const OvRGBColor& c) = 0;
    virtual OvRGBColor GetBackColor() const = 0;
    virtual void SetBackColor(const OvRGBColor& c) = 0;
    virtual OvRGBColor GetTextColor() const = 0;
    virtual void SetTextColor(const OvRGBColor& c) = 0;
    virtual OvTextStyle GetTextStyle() const = 0;
    virtual void SetTextStyle(const OvTextStyle& s) = 0;
    virtual void MovePenTo(int32_t x, int32_t y) = 0;
    virtual void DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c) = 0;
    virtual void DrawLineTo(int32_t x, int32_t y) = 0;
    virtual void PaintPixel(int32_t x, int32_t y, const OvRGBColor& c) = 0;
    virtual void PaintPixel(int32_t x, int32_t y) = 0;
    virtual void Frame(const OvRgn& r, const OvRGBColor& c, int width, int height) = 0;
    virtual void Frame(const OvRgn& r, int width, int height) = 0;
    virtual void Frame(const OvRect& r, const OvRGBColor& c) = 0;
    virtual void Frame(const OvRect& r) = 0;
    virtual void Fill(const OvRgn& r, const OvRGBColor& c) = 0;
    virtual void Fill(const OvRgn& r) = 0;
    virtual void Fill(const OvRect& r, const OvRGBColor& c) = 0;
    virtual void Fill(const OvRect& r) = 0;
    virtual void FrameEllipse(const OvRect& r, const OvRGBColor& c) = 0;
    virtual void FrameEllipse(const OvRect& r) = 0;
    virtual void FillEllipse(const OvRect& r, const OvRGBColor& c) = 0;
    virtual void FillEllipse(const OvRect& r) = 0;
    virtual void Erase(const OvRgn& r) = 0;
    virtual void Erase(const OvRect& r) = 0;
    virtual void Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered) = 0;
    virtual void Scroll(const OvRect& r, int dx, int dy) = 0;
    virtual void CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect,
                            OvGrafCon::CopyMode mode) = 0;
    virtual void CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                            OvGrafCon::CopyMode mode) = 0;
    virtual void PaintText(const char* text, const OvRect& r, const OvTextStyle& style,
                           OvGrafCon::TextAlign align) = 0;
    virtual void PaintText(const char* text, const OvRect& r, OvGrafCon::TextAlign align) = 0;
    virtual void* InternalHDC() const = 0;
};

/// Accepts every call and draws nothing: origin (0, 0), clip bounds
/// (0, 0, 0, 0), GetClip empties the region, fore black, back white, text
/// black, text style "arial" 12 0, no device context.
class NullGrafConImp : public GrafConImp {
public:
    /// The one shared object (never deleted).
    static NullGrafConImp& Shared();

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
