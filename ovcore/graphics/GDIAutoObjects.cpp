/*
 * Makes pens, brushes and fonts on demand and undoes device context settings when a scope ends. A
 * brush, pen or font keeps its colour or style beside a handle that stays null until the object is
 * converted to void*; changing the description deletes the handle, and the next conversion builds
 * a new one. The scope objects keep the value their set or select call returned and hand it back
 * on destruction, so nested scopes on one context must end in reverse order.
 */
#include "ovcore/graphics/GDIAutoObjects.h"

#include "ovcore/graphics/internal/SoftHandles.h"
#include "ovcore/platform/gdi/SoftGdi.h"

namespace pf = ovcore::platform;
using ovcore::detail::SoftDc;
using ovcore::detail::SoftObj;

namespace {

// Callers delete whatever comes back without asking whether it is a stock object, which relies on
// DeleteObject leaving stock objects alone.
void* MakeSolid(COLORREF c, bool pen) {
    if (c == 0x00FFFFFF)
        return pf::GetStockObject(pen ? pf::StockObject::kWhitePen : pf::StockObject::kWhiteBrush);
    if (c == 0) return pf::GetStockObject(pen ? pf::StockObject::kBlackPen : pf::StockObject::kBlackBrush);
    return pen ? pf::CreatePen(c) : pf::CreateSolidBrush(c);
}

// A different colour drops the handle; the same keeps it.
void Recolor(void*& handle, COLORREF& color, COLORREF c) {
    // Returning early keeps the handle valid for a context that has it selected.
    if (c == color) return;
    if (handle) pf::DeleteObject(SoftObj(handle));
    handle = nullptr;
    color = c;
}

}  // namespace

AutoBrush& AutoBrush::operator=(const AutoBrush& b) {
    if (this != &b) Recolor(handle, color, b.color);
    return *this;
}

AutoBrush::~AutoBrush() {
    if (handle) pf::DeleteObject(SoftObj(handle));
}

AutoBrush::operator void*() {
    if (!handle) handle = MakeSolid(color, false);
    return handle;
}

void AutoBrush::SetColor(COLORREF c) { Recolor(handle, color, c); }

AutoPen& AutoPen::operator=(const AutoPen& p) {
    if (this != &p) Recolor(handle, color, p.color);
    return *this;
}

AutoPen::~AutoPen() {
    if (handle) pf::DeleteObject(SoftObj(handle));
}

AutoPen::operator void*() {
    if (!handle) handle = MakeSolid(color, true);
    return handle;
}

void AutoPen::SetColor(COLORREF c) { Recolor(handle, color, c); }

AutoFont::AutoFont(const OvTextStyle& s) : font(s.GetFont()), size(s.GetSize()), style(s.GetStyle()) {}

AutoFont::AutoFont(const AutoFont& f) : font(f.font), size(f.size), style(f.style) {}

AutoFont& AutoFont::operator=(const AutoFont& f) {
    if (this != &f) SetTextStyle(f.GetTextStyle());
    return *this;
}

AutoFont::~AutoFont() { Drop(); }

void AutoFont::Drop() {
    if (handle) pf::DeleteObject(SoftObj(handle));
    handle = nullptr;
}

AutoFont::operator void*() const {
    if (!handle) {
        pf::FontSpec spec;
        spec.height = size;
        spec.weight = (style & OvTextStyle::kBold) ? 700 : 400;
        spec.italic = (style & OvTextStyle::kItalic) != 0;
        spec.underline = (style & OvTextStyle::kUnderline) != 0;
        // The face text is read through a local copy, which stays alive until CreateFontObject has
        // read the spec.
        OvText face(font);
        const char* name = static_cast<char*>(face);
        spec.face = name ? name : "";
        handle = pf::CreateFontObject(spec);
    }
    return handle;
}

void AutoFont::SetTextStyle(const OvTextStyle& s) {
    // The style is compared only when a handle exists, because otherwise there is nothing to keep.
    if (handle && s.GetSize() == size && s.GetStyle() == style && s.GetFont() == font) return;
    // Dropping comes first: if copying the face text raises, no handle of the old style is left
    // beside half-changed fields.
    Drop();
    font = s.GetFont();
    size = s.GetSize();
    style = s.GetStyle();
}

OvTextStyle AutoFont::GetTextStyle() const {
    OvText face(font);
    OvTextStyle s(static_cast<char*>(face), size, style);
    return s;
}

AutoDeleteGDIObject::~AutoDeleteGDIObject() {
    if (handle) pf::DeleteObject(SoftObj(handle));
}

AutoSelectGDIObject::AutoSelectGDIObject(void* dc_, void* object)
    : dc(dc_), previous(pf::SelectObject(SoftDc(dc_), SoftObj(object))) {}

// The context must still exist here. The selected object must not be deleted before this has run,
// since the context uses it until then.
AutoSelectGDIObject::~AutoSelectGDIObject() {
    if (previous) pf::SelectObject(SoftDc(dc), SoftObj(previous));
}

AutoSetROP2::AutoSetROP2(void* dc_, int mode) : dc(dc_), previous(pf::SetROP2(SoftDc(dc_), mode)) {}
// Restores without a check, unlike the selection scope: an old mode has no null value to mean that
// nothing was set.
AutoSetROP2::~AutoSetROP2() { pf::SetROP2(SoftDc(dc), previous); }

AutoSetTextColor::AutoSetTextColor(void* dc_, COLORREF c)
    : dc(dc_), previous(pf::SetTextColor(SoftDc(dc_), c)) {}
AutoSetTextColor::~AutoSetTextColor() { pf::SetTextColor(SoftDc(dc), previous); }

AutoSetBkColor::AutoSetBkColor(void* dc_, COLORREF c) : dc(dc_), previous(pf::SetBkColor(SoftDc(dc_), c)) {}
AutoSetBkColor::~AutoSetBkColor() { pf::SetBkColor(SoftDc(dc), previous); }
