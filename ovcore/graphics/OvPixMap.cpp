#include "ovcore/graphics/OvPixMap.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/graphics/GDIGrafConImp.h"
#include "ovcore/platform/gdi/PngFile.h"
#include "ovcore/platform/gdi/SoftGdi.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {

constexpr const char* kBadPixmap = "GRAF_BAD_PIXMAP";

[[noreturn]] void RaiseBad(int width, int height, int depth) {
    +XError(kBadPixmap, "long width", int32_t{width}, "long height", int32_t{height}, "long depth",
            int32_t{depth}, 0);
    std::abort();  // not reached: the operator raises
}

bool ValidDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

pf::DibFormat Checked(int width, int height, int depth) {
    if (!ValidDepth(depth) || width < 1 || height < 1 ||
        pf::DibRowBytes(width, depth) * height > int64_t{INT32_MAX})
        RaiseBad(width, height, depth);
    pf::DibFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = depth;
    return f;
}

// The display's context, obtained on the first construction and kept.
void* ScreenDC() {
    static void* const screen = pf::GetScreenDC();
    return screen;
}

uint32_t HighBytes(const OvRGBColor& c) {
    const uint32_t r = c.red >> 8u, g = c.green >> 8u, b = c.blue >> 8u;
    return (r << 16) | (g << 8) | b;
}

}  // namespace

OvPixMap::OvPixMap(int width_, int height_, int depth) {
    pf::DibFormat f = Checked(width_, height_, depth);
    if (depth <= 8) {
        const uint32_t n = 1u << depth;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t g = i * 255 / (n - 1);
            f.palette.push_back((g << 16) | (g << 8) | g);
        }
    }
    Build(ScreenDC(), depth, &f);
}

OvPixMap::OvPixMap(int width_, int height_, int depth, const OvColorTable& table) {
    pf::DibFormat f = Checked(width_, height_, depth);
    if (depth <= 8) {
        // The first 2^depth entries serve, as the platform reads them; a
        // shorter table is padded with black (the bitmap never reads past
        // its palette).
        const int n = std::min(table.Size(), 1 << depth);
        for (int i = 0; i < n; ++i) f.palette.push_back(HighBytes(table.GetEntry(i)));
    }
    Build(ScreenDC(), depth, &f);
}

OvPixMap::OvPixMap(int width_, int height_, const OvGrafCon& like) {
    void* dc = like.InternalHDC();
    pf::DibFormat f;
    // A context without a device has no format to follow.
    if (!dc || !pf::GetDibFormat(static_cast<pf::SoftDC*>(dc), &f)) RaiseBad(width_, height_, 0);
    const std::vector<uint32_t> palette = f.palette;
    f = Checked(width_, height_, f.bitsPerPixel);
    f.palette = palette;
    Build(dc, f.bitsPerPixel, &f);
}

void OvPixMap::Build(void* screen, int depth, const void* format) {
    const auto& f = *static_cast<const pf::DibFormat*>(format);
    pf::SoftDC* iMemDC = pf::CreateCompatibleDC(static_cast<pf::SoftDC*>(screen));
    uint8_t* firstRow = nullptr;
    pf::SoftObject* iPM = nullptr;
    pf::SoftObject* previous = nullptr;
    // Until the pixmap holds them, the context and the bitmap go here: a
    // fatal routine that raises leaves by an assertion, and a drawing
    // implementation that cannot be had raises out of the constructor,
    // where no destructor runs.
    ovcore::ScopeExit release([&] {
        if (previous) pf::SelectObject(iMemDC, previous);
        pf::DeleteObject(iPM);
        pf::DeleteDC(iMemDC);
    });
    OV_ASSERT(iMemDC);
    iPM = pf::CreateDIBSection(f, &firstRow);
    OV_ASSERT(iPM);
    // Out of memory, and the host let the process go on: an empty pixmap
    // (no size, no bits) over the null implementation, which draws nothing.
    if (!iMemDC || !iPM) return;
    previous = pf::SelectObject(iMemDC, iPM);
    pf::GdiFlush();
    auto imp = std::make_unique<GDIGrafConImp>(iMemDC);
    release.Release();
    memDC = iMemDC;
    bitmap = iPM;
    bits = firstRow;
    oldBitmap = previous;
    width = f.width;
    height = f.height;
    bitsPerPixel = depth;
    rowBytes = static_cast<int>(pf::DibRowBytes(f.width, depth));
    SetImp(imp.release());
    ResetForeBackColors();
}

OvPixMap::~OvPixMap() {
    // The implementation lets the context go before the context goes.
    SetImp(&NullGrafConImp::Shared());
    auto* dc = static_cast<pf::SoftDC*>(memDC);
    if (dc && oldBitmap) pf::SelectObject(dc, static_cast<pf::SoftObject*>(oldBitmap));
    pf::DeleteObject(static_cast<pf::SoftObject*>(bitmap));
    pf::DeleteDC(dc);
}

void* OvPixMap::BaseAddress() {
    pf::GdiFlush();
    return bits;
}

OvColorTable OvPixMap::GetColorTable() const {
    pf::DibFormat f;
    std::vector<uint32_t> rgb;
    if (!pf::ReadBitmapRgb(static_cast<const pf::SoftObject*>(bitmap), &f, &rgb)) return OvColorTable(0);
    OvColorTable t(static_cast<int>(f.palette.size()));
    for (size_t i = 0; i < f.palette.size(); ++i) {
        const uint32_t p = f.palette[i];
        t.SetEntry(static_cast<int>(i), OvRGBColor(static_cast<uint16_t>(((p >> 16) & 0xFF) * 257),
                                                   static_cast<uint16_t>(((p >> 8) & 0xFF) * 257),
                                                   static_cast<uint16_t>((p & 0xFF) * 257)));
    }
    return t;
}

bool OvPixMap::WritePNG(const std::string& hostPath) const {
    pf::DibFormat f;
    std::vector<uint32_t> rgb;
    return pf::ReadBitmapRgb(static_cast<const pf::SoftObject*>(bitmap), &f, &rgb) &&
           pf::WritePng(hostPath, f.width, f.height, rgb);
}
