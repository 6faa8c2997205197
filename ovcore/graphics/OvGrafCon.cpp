/*
 * Forwards each drawing call to the one implementation the context holds, and manages that
 * implementation's lifetime. The constructors and SetImp keep imp non-null, so the forwarders call
 * through it without a test. The address of the shared null implementation doubles as the mark for
 * "not owned": any other implementation is deleted when replaced or when the context ends. Origin,
 * clip, colours and text style live in the implementation, so SetImp does not carry them over.
 */
#include "ovcore/graphics/OvGrafCon.h"

#include "ovcore/graphics/GDIGrafConImp.h"
#include "ovcore/runtime/Fatal.h"

NullGrafConImp& NullGrafConImp::Shared() {
    // Never destroyed: contexts may outlive the static destructors.
    static NullGrafConImp* const shared = new NullGrafConImp;
    return *shared;
}

OvGrafCon::OvGrafCon() : imp(&NullGrafConImp::Shared()) {}

// The local name makes the assertion's text read "dc". The implementation made here is owned even
// when hdc is null.
OvGrafCon::OvGrafCon(void* hdc) : imp(new GDIGrafConImp(hdc)) {
    void* dc = hdc;
    OV_ASSERT(dc);
}

// The context will delete imp_, so no other context may hold it, unless it is the shared null one.
OvGrafCon::OvGrafCon(GrafConImp* imp_) : imp(imp_) {
    if (!OV_CHECK(imp)) imp = &NullGrafConImp::Shared();
}

OvGrafCon::~OvGrafCon() {
    if (imp != &NullGrafConImp::Shared()) delete imp;
}

// A null argument keeps the current implementation, unlike the constructor, which falls back to
// the null one. Pointers got earlier from GetImp dangle once the implementation is replaced.
void OvGrafCon::SetImp(GrafConImp* newImp) {
    if (!newImp) {
        OV_ASSERT_FAILED("imp != 0");
        return;
    }
    // Without this test the delete below would free the very object about to be stored.
    if (newImp == imp) return;
    if (imp != &NullGrafConImp::Shared()) delete imp;
    imp = newImp;
}

void* OvGrafCon::InternalHDC() const { return imp->InternalHDC(); }

// The text colour stays as it is.
void OvGrafCon::ResetForeBackColors() {
    SetForeColor(OvRGBColor::Black());
    SetBackColor(OvRGBColor::White());
}

OvPoint OvGrafCon::GetOrigin() const { return imp->GetOrigin(); }
void OvGrafCon::SetOrigin(const OvPoint& p) { imp->SetOrigin(p); }
OvRect OvGrafCon::GetClipBounds() const { return imp->GetClipBounds(); }
void OvGrafCon::GetClip(OvRgn& r) const { imp->GetClip(r); }
void OvGrafCon::SetClip(const OvRgn& r) { imp->SetClip(r); }
void OvGrafCon::SetClip(const OvRect& r) { imp->SetClip(r); }
void OvGrafCon::SetNoClip() { imp->SetNoClip(); }
// Asks the implementation, so over the null one this stays black whatever SetForeColor was given.
OvRGBColor OvGrafCon::GetForeColor() const { return imp->GetForeColor(); }
void OvGrafCon::SetForeColor(const OvRGBColor& c) { imp->SetForeColor(c); }
OvRGBColor OvGrafCon::GetBackColor() const { return imp->GetBackColor(); }
void OvGrafCon::SetBackColor(const OvRGBColor& c) { imp->SetBackColor(c); }
// The GDI implementation keeps a COLORREF, with 8 bits per channel, so a 16-bit colour may not
// read back exactly.
OvRGBColor OvGrafCon::GetTextColor() const { return imp->GetTextColor(); }
void OvGrafCon::SetTextColor(const OvRGBColor& c) { imp->SetTextColor(c); }
OvTextStyle OvGrafCon::GetTextStyle() const { return imp->GetTextStyle(); }
void OvGrafCon::SetTextStyle(const OvTextStyle& s) { imp->SetTextStyle(s); }
void OvGrafCon::MovePenTo(int32_t x, int32_t y) { imp->MovePenTo(x, y); }
void OvGrafCon::DrawLineTo(int32_t x, int32_t y, const OvRGBColor& c) { imp->DrawLineTo(x, y, c); }
void OvGrafCon::DrawLineTo(int32_t x, int32_t y) { imp->DrawLineTo(x, y); }
void OvGrafCon::PaintPixel(int32_t x, int32_t y, const OvRGBColor& c) { imp->PaintPixel(x, y, c); }
void OvGrafCon::PaintPixel(int32_t x, int32_t y) { imp->PaintPixel(x, y); }
void OvGrafCon::Frame(const OvRgn& r, const OvRGBColor& c, int w, int h) { imp->Frame(r, c, w, h); }
void OvGrafCon::Frame(const OvRgn& r, int w, int h) { imp->Frame(r, w, h); }
void OvGrafCon::Frame(const OvRect& r, const OvRGBColor& c) { imp->Frame(r, c); }
void OvGrafCon::Frame(const OvRect& r) { imp->Frame(r); }
void OvGrafCon::Fill(const OvRgn& r, const OvRGBColor& c) { imp->Fill(r, c); }
void OvGrafCon::Fill(const OvRgn& r) { imp->Fill(r); }
void OvGrafCon::Fill(const OvRect& r, const OvRGBColor& c) { imp->Fill(r, c); }
void OvGrafCon::Fill(const OvRect& r) { imp->Fill(r); }
void OvGrafCon::FrameEllipse(const OvRect& r, const OvRGBColor& c) { imp->FrameEllipse(r, c); }
void OvGrafCon::FrameEllipse(const OvRect& r) { imp->FrameEllipse(r); }
void OvGrafCon::FillEllipse(const OvRect& r, const OvRGBColor& c) { imp->FillEllipse(r, c); }
void OvGrafCon::FillEllipse(const OvRect& r) { imp->FillEllipse(r); }
void OvGrafCon::Erase(const OvRgn& r) { imp->Erase(r); }
void OvGrafCon::Erase(const OvRect& r) { imp->Erase(r); }
// The null implementation leaves uncovered untouched, whereas its GetClip empties the region, so
// callers should not count on a fresh result here.
void OvGrafCon::Scroll(const OvRect& r, int dx, int dy, OvRgn& uncovered) {
    imp->Scroll(r, dx, dy, uncovered);
}
void OvGrafCon::Scroll(const OvRect& r, int dx, int dy) { imp->Scroll(r, dx, dy); }
// source is passed as a context, so the implementation can ask it for InternalHDC whatever kind of
// implementation it holds.
void OvGrafCon::CopyPixels(const OvGrafCon& source, const OvRect& sourceRect, const OvRect& destRect,
                           CopyMode mode) {
    imp->CopyPixels(source, sourceRect, destRect, mode);
}
void OvGrafCon::CopyPixels(const OvGrafCon& source, const OvPoint& sourceTopLeft, const OvRect& destRect,
                           CopyMode mode) {
    imp->CopyPixels(source, sourceTopLeft, destRect, mode);
}
// style is handed over for this call without going through SetTextStyle; the form below relies on
// the style held by the implementation.
void OvGrafCon::PaintText(const char* text, const OvRect& r, const OvTextStyle& style, TextAlign align) {
    imp->PaintText(text, r, style, align);
}
void OvGrafCon::PaintText(const char* text, const OvRect& r, TextAlign align) {
    imp->PaintText(text, r, align);
}
