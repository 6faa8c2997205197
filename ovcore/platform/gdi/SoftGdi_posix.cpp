/*
 * Keeps drawing contexts, the objects selected into them and the bitmap pixels in ordinary memory,
 * and supplies the pixel routines that the drawing calls end in. SelectObject swaps a context's
 * pen, brush, font or bitmap, while a selection count and a pending flag decide when a deleted
 * object is really freed. To draw, DrawableArea limits the work to bitmap and clip, Encode turns
 * the colour into a pixel value, Mix combines it with what GetValue reads, and PutValue stores the
 * result. Colours passed in have red in the low byte; palettes have blue there. The screen context
 * has no bitmap, so drawing on it leaves nothing.
 */
#include "ovcore/platform/gdi/SoftGdi.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include <pixman.h>

#include "ovcore/platform/gdi/Display.h"
#include "ovcore/platform/gdi/internal/SoftGdiState.h"

namespace ovcore::platform {

// A font's face is dropped through ReleaseFace, which takes the text lock. Left to the member's
// own destructor, it would be released outside that lock.
SoftObject::~SoftObject() {
    if (kind == ObjectKind::kFont) gdi::ReleaseFace(*this);
}

namespace {

// Swaps the first and third bytes and drops the top one: red as a colorref, 0x0000FF, becomes
// 0xFF0000. ColorrefOf is the same swap in the other direction.
uint32_t RgbOf(uint32_t colorref) {
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

uint32_t ColorrefOf(uint32_t rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }

// The stock flag makes DeleteObject leave the object alone and keeps SelectObject from counting
// it.
SoftObject* MakeStock(ObjectKind kind, uint32_t color, bool isNull) {
    auto* o = new SoftObject;
    o->kind = kind;
    o->stock = true;
    o->color = color;
    o->isNull = isNull;
    return o;
}

// Stock objects live for the whole process.
SoftObject* const* StockTable() {
    // GetStockObject uses the StockObject value as an index here, so the entries must stay in the
    // order of that enumeration.
    static SoftObject* const table[] = {
        MakeStock(ObjectKind::kBrush, 0x00FFFFFF, false),
        MakeStock(ObjectKind::kBrush, 0, false),
        MakeStock(ObjectKind::kBrush, 0, true),
        MakeStock(ObjectKind::kPen, 0x00FFFFFF, false),
        MakeStock(ObjectKind::kPen, 0, false),
        MakeStock(ObjectKind::kPen, 0, true),
    };
    return table;
}

// Kept apart from the table because GetStockObject has no entry for it; contexts get it through
// InitDC. Its face is loaded by the first RenderText that uses it.
SoftObject* StockFont() {
    static SoftObject* const font = [] {
        auto* o = new SoftObject;
        o->kind = ObjectKind::kFont;
        o->stock = true;
        return o;
    }();
    return font;
}

bool ValidDepth(int32_t d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

// Spreads the entries evenly from black to white. At depth 4 the step is 255 / 15 = 17, so entry 5
// is 85, or 0x555555. Depths above 8 get an empty palette.
std::vector<uint32_t> GrayRamp(int32_t depth) {
    std::vector<uint32_t> p;
    if (depth > 8) return p;
    const uint32_t n = 1u << depth;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = i * 255 / (n - 1);
        p.push_back((g << 16) | (g << 8) | g);
    }
    return p;
}

std::unique_ptr<SoftObject> NewBitmap(const DibFormat& format) {
    if (!ValidDepth(format.bitsPerPixel) || format.width < 1 || format.height < 1) return nullptr;
    // Direct formats have no entries, so a palette given with one is refused, as is one too long
    // for its depth. Padding a short one below means that every index the depth can hold has a
    // colour.
    const size_t entries = format.bitsPerPixel <= 8 ? size_t{1} << format.bitsPerPixel : 0;
    if (format.palette.size() > entries) return nullptr;
    const int64_t rowBytes = DibRowBytes(format.width, format.bitsPerPixel);
    if (rowBytes * format.height > std::numeric_limits<int32_t>::max()) return nullptr;
    if (detail::DrawingAllocationFails()) return nullptr;
    std::unique_ptr<SoftObject> b(new (std::nothrow) SoftObject);
    if (!b) return nullptr;
    b->kind = ObjectKind::kBitmap;
    b->format = format;
    b->format.palette.resize(entries, 0);  // a short palette is padded with black
    b->rowBytes = rowBytes;
    // The trailing parentheses clear the memory, so a new bitmap starts with value 0 everywhere:
    // black in a direct format, palette entry 0 in the others.
    b->bits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes * format.height)]());
    if (!b->bits) return nullptr;
    return b;
}

// The format of a context that has no bitmap. The 1 by 1 size is a placeholder that
// CreateCompatibleBitmap overwrites, and depth 32 is used when the monitor gives no usable one.
DibFormat DisplayFormat() {
    MonitorInfo m{};
    const int32_t depth = GetMonitor(0, &m) && ValidDepth(m.bitsPerPixel) ? m.bitsPerPixel : 32;
    DibFormat f;
    f.width = 1;
    f.height = 1;
    f.bitsPerPixel = depth;
    f.palette = GrayRamp(depth);
    return f;
}

// Undoes one selection and frees the object if DeleteObject was called while it was selected.
// Stock objects must not be passed, since their selections are never counted.
void Release(SoftObject* o) {
    if (!o) return;
    --o->selections;
    if (o->kind == ObjectKind::kBitmap) o->selectedInto = nullptr;
    if (o->deletePending && o->selections == 0) delete o;
}

// Returns a reference so that SelectObject can replace the pointer in place. Kinds other than pen,
// brush and font lead to the bitmap, which is why SelectObject turns kNone away first.
SoftObject*& Slot(SoftDC& dc, ObjectKind kind) {
    switch (kind) {
        case ObjectKind::kPen: return dc.pen;
        case ObjectKind::kBrush: return dc.brush;
        case ObjectKind::kFont: return dc.font;
        default: return dc.bitmap;
    }
}

void InitDC(SoftDC& dc) {
    dc.pen = GetStockObject(StockObject::kBlackPen);
    dc.brush = GetStockObject(StockObject::kWhiteBrush);
    dc.font = StockFont();
}

}  // namespace

// Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, giving (72 + 31) / 32 =
// 3 words, or 12 bytes. FillDeviceRgn relies on the result dividing by 4.
int64_t DibRowBytes(int64_t width, int64_t bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

// A pen is only a colour, and lines are one pixel wide. The top byte is masked off so that stored
// colours hold just the three components.
SoftObject* CreatePen(uint32_t colorref) {
    if (detail::DrawingAllocationFails()) return nullptr;
    auto* o = new (std::nothrow) SoftObject;
    if (o) o->kind = ObjectKind::kPen, o->color = colorref & 0xFFFFFF;
    return o;
}

SoftObject* CreateSolidBrush(uint32_t colorref) {
    if (detail::DrawingAllocationFails()) return nullptr;
    auto* o = new (std::nothrow) SoftObject;
    if (o) o->kind = ObjectKind::kBrush, o->color = colorref & 0xFFFFFF;
    return o;
}

// Only stores the description. A face that cannot be loaded shows up later, as a text width of 0
// from RenderText.
SoftObject* CreateFontObject(const FontSpec& spec) {
    if (detail::DrawingAllocationFails()) return nullptr;
    auto* o = new (std::nothrow) SoftObject;
    if (o) o->kind = ObjectKind::kFont, o->font = spec;
    return o;
}

SoftObject* GetStockObject(StockObject which) { return StockTable()[static_cast<int>(which)]; }

// The pointer handed out is the bitmap's own memory: the caller must not free it or use it after
// the bitmap is gone. Row 0 is the top row, and *bits is left untouched on failure.
SoftObject* CreateDIBSection(const DibFormat& format, uint8_t** bits) {
    std::unique_ptr<SoftObject> b = NewBitmap(format);
    if (!b) return nullptr;
    *bits = b->bits.get();
    return b.release();
}

// Takes depth and palette from the bitmap now selected. A fresh memory context holds a 1-bit
// bitmap, so asking it gives a monochrome result; ask the screen context for the display's depth.
SoftObject* CreateCompatibleBitmap(SoftDC* dc, int32_t width, int32_t height) {
    DibFormat f;
    if (!GetDibFormat(dc, &f)) return nullptr;
    f.width = width;
    f.height = height;
    return NewBitmap(f).release();
}

bool DeleteObject(SoftObject* object) {
    if (!object) return false;
    if (object->stock) return true;
    // A selected object is still in use by a context, so it is only marked, and Release frees it
    // when the last selection ends.
    if (object->selections > 0) {
        object->deletePending = true;
    } else {
        delete object;
    }
    return true;
}

ObjectKind GetObjectKind(const SoftObject* object) { return object ? object->kind : ObjectKind::kNone; }

uint32_t GetObjectColor(const SoftObject* object) {
    return object && (object->kind == ObjectKind::kPen || object->kind == ObjectKind::kBrush) ? object->color
                                                                                              : 0;
}

bool IsNullObject(const SoftObject* object) { return object && object->isNull; }

// All callers share this one context, so a pen, colour or origin set on it stays for the next
// caller. DeleteDC refuses it.
SoftDC* GetScreenDC() {
    static SoftDC* const screen = [] {
        auto* dc = new SoftDC;
        dc->screen = true;
        InitDC(*dc);
        return dc;
    }();
    return screen;
}

// The argument is ignored: every memory context starts with its own 1 by 1 monochrome bitmap,
// where 0 is black and 1 is white. Real drawing needs a bitmap selected first.
SoftDC* CreateCompatibleDC(SoftDC*) {
    if (detail::DrawingAllocationFails()) return nullptr;
    std::unique_ptr<SoftDC> dc(new (std::nothrow) SoftDC);
    if (!dc) return nullptr;
    DibFormat mono;
    mono.width = mono.height = 1;
    mono.bitsPerPixel = 1;
    mono.palette = {0, 0xFFFFFF};
    dc->defaultBitmap = NewBitmap(mono);
    if (!dc->defaultBitmap) return nullptr;
    InitDC(*dc);
    dc->bitmap = dc->defaultBitmap.get();
    // Marked as selected like any other bitmap, so SelectObject will not let another context take
    // it.
    dc->bitmap->selectedInto = dc.get();
    dc->bitmap->selections = 1;
    return dc.release();
}

bool DeleteDC(SoftDC* dc) {
    if (!dc || dc->screen) return false;
    // Ending each selection frees objects whose deletion was waiting on this context. The default
    // bitmap is skipped because the context owns it and the delete below frees it.
    for (ObjectKind k : {ObjectKind::kPen, ObjectKind::kBrush, ObjectKind::kFont, ObjectKind::kBitmap}) {
        SoftObject* o = Slot(*dc, k);
        if (o && !o->stock && o != dc->defaultBitmap.get()) Release(o);
    }
    DeleteRgn(dc->clip);
    delete dc;
    return true;
}

bool GetDibFormat(SoftDC* dc, DibFormat* format) {
    if (!dc) return false;
    *format = dc->bitmap ? dc->bitmap->format : DisplayFormat();
    return true;
}

int GetDeviceBitsPixel(SoftDC* dc) {
    DibFormat f;
    return GetDibFormat(dc, &f) ? f.bitsPerPixel : 0;
}

// Returns the object that was selected before, so the caller can put it back, or null if the
// selection was refused.
SoftObject* SelectObject(SoftDC* dc, SoftObject* object) {
    if (!dc || !object || object->kind == ObjectKind::kNone) return nullptr;
    const bool isBitmap = object->kind == ObjectKind::kBitmap;
    // A bitmap may be in one context at a time, and the screen context takes none.
    if (isBitmap && (dc->screen || (object->selectedInto && object->selectedInto != dc))) return nullptr;
    SoftObject*& slot = Slot(*dc, object->kind);
    SoftObject* previous = slot;
    // Selecting the same object again must not raise its count, as only one Release would follow.
    if (previous == object) return previous;
    // Stock objects are shared by every context on every thread and never
    // deleted: they are not counted (a shared count would be raced for).
    if (!object->stock) ++object->selections;
    if (isBitmap) object->selectedInto = dc;
    slot = object;
    if (previous && !previous->stock && previous != dc->defaultBitmap.get()) {
        Release(previous);
    } else if (previous && previous == dc->defaultBitmap.get()) {
        // The default bitmap is owned by the context, so it bypasses Release. Clearing both fields
        // lets it be selected again: after choosing another bitmap and then the default one, its
        // count is back at 1.
        previous->selectedInto = nullptr, previous->selections = 0;
    }
    return previous;
}

SoftObject* GetCurrentObject(SoftDC* dc, ObjectKind kind) { return dc ? Slot(*dc, kind) : nullptr; }

namespace {

template <class T>
T Exchange(SoftDC* dc, T SoftDC::*field, T value) {
    // A null context gives a zero of the field's type, which cannot be told from a previous value
    // of zero.
    if (!dc) return T{};
    T previous = dc->*field;
    dc->*field = value;
    return previous;
}

}  // namespace

// The mode is stored unchecked; Mix treats values outside 1 to 16 as a plain copy.
int SetROP2(SoftDC* dc, int mode) { return Exchange(dc, &SoftDC::rop2, mode); }
int GetROP2(SoftDC* dc) { return dc ? dc->rop2 : 0; }
uint32_t SetTextColor(SoftDC* dc, uint32_t c) { return Exchange(dc, &SoftDC::textColor, c & 0xFFFFFF); }
uint32_t SetBkColor(SoftDC* dc, uint32_t c) { return Exchange(dc, &SoftDC::bkColor, c & 0xFFFFFF); }
int SetBkMode(SoftDC* dc, int mode) { return Exchange(dc, &SoftDC::bkMode, mode); }
uint32_t SetTextAlign(SoftDC* dc, uint32_t align) { return Exchange(dc, &SoftDC::textAlign, align); }
int SetStretchBltMode(SoftDC* dc, int mode) { return Exchange(dc, &SoftDC::stretchMode, mode); }

// The origin is added to coordinates at each drawing call, so pixels already drawn do not move.
// The clip region is held in device coordinates and is not shifted either. The old origin comes
// back in left and top of *previous.
bool SetViewportOrg(SoftDC* dc, int32_t x, int32_t y, RgnBox* previous) {
    if (!dc) return false;
    if (previous) *previous = {dc->viewportX, dc->viewportY, 0, 0};
    dc->viewportX = x;
    dc->viewportY = y;
    return true;
}

// Only stored and handed back: brushes here are one solid colour, so the fills do not depend on an
// origin.
bool SetBrushOrg(SoftDC* dc, int32_t x, int32_t y, RgnBox* previous) {
    if (!dc) return false;
    if (previous) *previous = {dc->brushX, dc->brushY, 0, 0};
    dc->brushX = x;
    dc->brushY = y;
    return true;
}

bool GetOrigins(SoftDC* dc, int32_t* viewportX, int32_t* viewportY, int32_t* brushX, int32_t* brushY) {
    if (!dc) return false;
    *viewportX = dc->viewportX;
    *viewportY = dc->viewportY;
    *brushX = dc->brushX;
    *brushY = dc->brushY;
    return true;
}

// The region is copied, so the caller keeps its own and may change or delete it. Null removes
// clipping, which is different from an empty region, where nothing can be drawn.
int SelectClipRgn(SoftDC* dc, const SoftRgn* rgn) {
    if (!dc) return kRgnError;
    if (!rgn) {
        DeleteRgn(dc->clip);
        dc->clip = nullptr;
        return kSimpleRegion;
    }
    if (!dc->clip) dc->clip = CreateRectRgn(0, 0, 0, 0);
    return dc->clip ? CombineRgn(dc->clip, rgn, nullptr, RgnOp::kCopy) : kRgnError;
}

int OffsetClipRgn(SoftDC* dc, int32_t dx, int32_t dy) {
    if (!dc) return kRgnError;
    return dc->clip ? OffsetRgn(dc->clip, dx, dy) : kSimpleRegion;
}

// Returns 1 with a copy of the clip region, 0 when there is none, in which case rgn is left
// untouched, and -1 on error.
int GetClipRgn(SoftDC* dc, SoftRgn* rgn) {
    if (!dc || !rgn) return -1;
    if (!dc->clip) return 0;
    return CombineRgn(rgn, dc->clip, nullptr, RgnOp::kCopy) == kRgnError ? -1 : 1;
}

// The box is in logical coordinates. For the screen it is the whole virtual screen, whatever clip
// is set; otherwise it bounds the part of the bitmap inside the clip region.
int GetClipBox(SoftDC* dc, RgnBox* box) {
    if (!dc) return kRgnError;
    RgnBox b{0, 0, 0, 0};
    int kind = kNullRegion;
    if (dc->screen) {
        b = VirtualScreen();
        kind = kSimpleRegion;
    } else if (SoftRgn* area = gdi::DrawableArea(*dc)) {
        kind = GetRgnBox(area, &b);
        DeleteRgn(area);
    }
    // With a viewport at x = 10, a bitmap 100 wide reports -10 to 90. The box of an empty area is
    // not shifted.
    if (kind != kNullRegion)
        b = {b.left - dc->viewportX, b.top - dc->viewportY, b.right - dc->viewportX,
             b.bottom - dc->viewportY};
    *box = b;
    return kind;
}

// Empty because drawing calls write straight to the bitmap's memory and nothing is queued.
void GdiFlush() {}

// Replaces the contents of *rgb with width times height values, row by row from the top, with red
// in the high byte whatever the bitmap's depth.
bool ReadBitmapRgb(const SoftObject* bitmap, DibFormat* format, std::vector<uint32_t>* rgb) {
    if (!bitmap || bitmap->kind != ObjectKind::kBitmap) return false;
    *format = bitmap->format;
    rgb->clear();
    rgb->reserve(static_cast<size_t>(bitmap->format.width) * static_cast<size_t>(bitmap->format.height));
    for (int32_t y = 0; y < bitmap->format.height; ++y)
        for (int32_t x = 0; x < bitmap->format.width; ++x)
            rgb->push_back(RgbOf(gdi::Decode(*bitmap, gdi::GetValue(*bitmap, x, y))));
    return true;
}

// Pixels ------------------------------------------------------------------------------

namespace gdi {

uint32_t Encode(const SoftObject& bitmap, uint32_t colorref) {
    const uint32_t rgb = RgbOf(colorref);
    const int32_t depth = bitmap.format.bitsPerPixel;
    if (depth >= 24) return rgb;
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (depth == 16) return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    // The nearest palette entry, the first of equals.
    uint32_t best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < bitmap.format.palette.size(); ++i) {
        const uint32_t p = bitmap.format.palette[i];
        // The components are unsigned, so the differences are taken in 64 signed bits. In a black
        // and white palette, grey 128 is 3 * 128 * 128 = 49152 from black and 3 * 127 * 127 =
        // 48387 from white, so it becomes white.
        const int64_t dr = int64_t{(p >> 16) & 0xFF} - r, dg = int64_t{(p >> 8) & 0xFF} - g,
                      db = int64_t{p & 0xFF} - b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) best = static_cast<uint32_t>(i), bestDistance = d;
    }
    return best;
}

uint32_t Decode(const SoftObject& bitmap, uint32_t value) {
    const int32_t depth = bitmap.format.bitsPerPixel;
    if (depth >= 24) return ColorrefOf(value & 0xFFFFFF);
    if (depth == 16) {
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 |
        // 7 = 255 and 25 becomes 200 | 6 = 206. A plain shift would leave white at 248.
        const auto widen = [](uint32_t v) { return (v << 3) | (v >> 2); };
        const uint32_t rgb =
            (widen((value >> 10) & 31) << 16) | (widen((value >> 5) & 31) << 8) | widen(value & 31);
        return ColorrefOf(rgb);
    }
    return value < bitmap.format.palette.size() ? ColorrefOf(bitmap.format.palette[value]) : 0;
}

// Does no bounds check. The wider formats store the low byte first, which is blue at 24 and 32
// bits. In the packed ones the left pixel has the high bits: at depth 1, x = 10 is bit 5 of byte
// 1.
uint32_t GetValue(const SoftObject& bitmap, int32_t x, int32_t y) {
    const uint8_t* row = bitmap.bits.get() + bitmap.rowBytes * y;
    const auto i = static_cast<size_t>(x);  // callers keep x on the bitmap
    switch (bitmap.format.bitsPerPixel) {
        case 32: return row[4 * i] | (row[4 * i + 1] << 8) | (row[4 * i + 2] << 16);
        case 24: return row[3 * i] | (row[3 * i + 1] << 8) | (row[3 * i + 2] << 16);
        case 16: return row[2 * i] | (row[2 * i + 1] << 8);
        case 8: return row[i];
        case 4: return (row[i / 2] >> (i % 2 ? 0 : 4)) & 0xF;
        default: return (row[i / 8] >> (7 - i % 8)) & 1;
    }
}

void PutValue(SoftObject& bitmap, int32_t x, int32_t y, uint32_t v) {
    uint8_t* row = bitmap.bits.get() + bitmap.rowBytes * y;
    const auto i = static_cast<size_t>(x);  // callers keep x on the bitmap
    const auto byte = [](uint32_t w, int shift) { return static_cast<uint8_t>(w >> shift); };
    switch (bitmap.format.bitsPerPixel) {
        // The fourth byte is kept at 0, then the case below writes the three colour bytes, with n
        // as 4 or 3 bytes per pixel.
        case 32: row[4 * i + 3] = 0; [[fallthrough]];
        case 24: {
            const auto n = static_cast<size_t>(bitmap.format.bitsPerPixel / 8);
            row[n * i] = byte(v, 0), row[n * i + 1] = byte(v, 8), row[n * i + 2] = byte(v, 16);
            break;
        }
        case 16: row[2 * i] = byte(v, 0), row[2 * i + 1] = byte(v, 8); break;
        case 8: row[i] = byte(v, 0); break;
        case 4: {
            const int shift = i % 2 ? 0 : 4;
            // Two pixels share this byte, so the other half is read and kept. For x = 5 it is the
            // low half of byte 2.
            row[i / 2] = static_cast<uint8_t>((row[i / 2] & ~(0xF << shift)) | ((v & 0xF) << shift));
            break;
        }
        default: {
            const auto shift = static_cast<int>(7 - i % 8);
            row[i / 8] = static_cast<uint8_t>((row[i / 8] & ~(1 << shift)) | ((v & 1) << shift));
            break;
        }
    }
}

// The caller must delete the region returned. It never reaches beyond the bitmap, which is what
// lets GetValue and PutValue go without checks. A context without a clip region gets the whole
// bitmap.
SoftRgn* DrawableArea(const SoftDC& dc) {
    if (!dc.bitmap) return nullptr;
    SoftRgn* area = CreateRectRgn(0, 0, dc.bitmap->format.width, dc.bitmap->format.height);
    if (area && dc.clip && CombineRgn(area, area, dc.clip, RgnOp::kAnd) == kRgnError) {
        DeleteRgn(area);
        return nullptr;
    }
    return area;
}

// Works on pixel values, so in a palette format it combines indexes and not colours. A rop2 of 7
// gives table 6, which sets the bits where pen and destination differ: an XOR. The mask removes
// the high bits that the complements set beyond the depth.
uint32_t Mix(const SoftObject& bitmap, int rop2, uint32_t pen, uint32_t dest) {
    if (rop2 < 1 || rop2 > 16) return pen;
    const int32_t depth = bitmap.format.bitsPerPixel;
    const uint32_t mask = depth >= 24 ? 0xFFFFFF : depth == 16 ? 0x7FFF : (1u << depth) - 1;
    // rop2 - 1 is the truth table: bit (2 * pen bit + destination bit).
    const auto table = static_cast<uint32_t>(rop2 - 1);
    uint32_t out = 0;
    if (table & 1) out |= ~pen & ~dest;
    if (table & 2) out |= ~pen & dest;
    if (table & 4) out |= pen & ~dest;
    if (table & 8) out |= pen & dest;
    return out & mask;
}

void FillDeviceRgn(SoftDC& dc, const SoftRgn& rgn, uint32_t colorref, int rop2) {
    SoftRgn* area = DrawableArea(dc);
    if (!area) return;
    if (CombineRgn(area, area, &rgn, RgnOp::kAnd) != kRgnError) {
        SoftObject& bm = *dc.bitmap;
        // The colour is encoded once for the whole region, which saves a palette search for each
        // pixel.
        const uint32_t v = Encode(bm, colorref);
        const int32_t depth = bm.format.bitsPerPixel;
        const bool aligned = depth == 8 || depth == 16 || depth == 32;
        // Uses the same test as Mix for what counts as a plain copy, so the quick fill and the
        // pixel loop give the same result. If pixman_fill declines a box, the loop below does it.
        const bool copy = rop2 == kR2CopyPen || rop2 < 1 || rop2 > 16;
        for (const RgnBox& b : RgnRects(area)) {
            // pixman fills the 8, 16 and 32-bit rows; the others, and mixes, are ours.
            if (copy && aligned &&
                pixman_fill(reinterpret_cast<uint32_t*>(bm.bits.get()), static_cast<int>(bm.rowBytes / 4),
                            depth, b.left, b.top, b.right - b.left, b.bottom - b.top, v))
                continue;
            for (int32_t y = b.top; y < b.bottom; ++y)
                for (int32_t x = b.left; x < b.right; ++x)
                    PutValue(bm, x, y, Mix(bm, rop2, v, GetValue(bm, x, y)));
        }
    }
    DeleteRgn(area);
}

void FillDeviceBox(SoftDC& dc, const RgnBox& box, uint32_t colorref) {
    // An inverted box must stop here, because CreateRectRgn would order its corners and the fill
    // would cover an area nobody asked for.
    if (box.left >= box.right || box.top >= box.bottom) return;
    SoftRgn* r = CreateRectRgn(box.left, box.top, box.right, box.bottom);
    if (r) FillDeviceRgn(dc, *r, colorref);
    DeleteRgn(r);
}

// The caller builds the area once and passes it for each pixel. It must come from DrawableArea for
// the same context, since being inside it is the only proof that x and y are on the bitmap.
void PlotDevice(SoftDC& dc, const SoftRgn* area, int32_t x, int32_t y, uint32_t colorref, int rop2) {
    if (!dc.bitmap || !PtInRegion(area, x, y)) return;
    SoftObject& bm = *dc.bitmap;
    PutValue(bm, x, y, Mix(bm, rop2, Encode(bm, colorref), GetValue(bm, x, y)));
}

}  // namespace gdi
}  // namespace ovcore::platform
