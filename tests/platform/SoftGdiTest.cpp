// The soft GDI: bitmaps it refuses, block copies through pixman against the
// per-pixel conversions of SetPixel, clipping, the headless display and PNG
// files.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/gdi/Display.h"
#include "ovcore/platform/gdi/PngFile.h"
#include "ovcore/platform/gdi/SoftGdi.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// Draws into memory bitmaps and reads the pixels back, asks the display through its default and a
// substituted table of calls, and sends a small picture through a PNG file. Deleters turn raw
// context and object pointers into owners, and a surface pairs a context with the bitmap selected
// into it, so cleanup follows scope. Block copies are judged against a second surface filled pixel
// by pixel under the same clip and offset. Regions stay raw pointers and are deleted by hand.
struct DcDeleter {
    void operator()(pf::SoftDC* dc) const { pf::DeleteDC(dc); }
};
struct ObjectDeleter {
    void operator()(pf::SoftObject* o) const { pf::DeleteObject(o); }
};
using DcPtr = std::unique_ptr<pf::SoftDC, DcDeleter>;
using ObjectPtr = std::unique_ptr<pf::SoftObject, ObjectDeleter>;

// A memory context holding a new bitmap of the depth (gray palette).
struct Surface {
    // The bitmap goes first: deleted while selected, it is freed with the context.
    DcPtr dc;
    // Members are destroyed in reverse order of declaration, so this one has to stay second.
    ObjectPtr bitmap;
    Surface(int32_t w, int32_t h, int32_t depth) : dc(pf::CreateCompatibleDC(nullptr)) {
        pf::DibFormat f;
        f.width = w;
        f.height = h;
        f.bitsPerPixel = depth;
        // The depth is tested before the shift, so 1u << 32 is never evaluated and direct formats
        // keep an empty palette. The grays spread evenly from 0 to 255: depth 1 gives 0 and 255,
        // depth 8 gives every value once.
        for (uint32_t i = 0; depth <= 8 && i < (1u << depth); ++i) {
            const uint32_t g = i * 255 / ((1u << depth) - 1);
            f.palette.push_back((g << 16) | (g << 8) | g);
        }
        uint8_t* bits = nullptr;
        bitmap.reset(pf::CreateDIBSection(f, &bits));
        pf::SelectObject(dc.get(), bitmap.get());
    }
};

TEST(SoftGdi, BitmapsItRefuses) {
    // Three unsupported depths, an empty width, a negative height, three colours where one bit can
    // name two, and a size of 2^42 bytes, past what 32-bit arithmetic holds.
    struct Case {
        int32_t w, h, depth;
        size_t palette;
    } const cases[] = {{1, 1, 0, 0},
                       {1, 1, 2, 0},
                       {1, 1, 64, 0},
                       {0, 1, 8, 0},
                       {1, -1, 8, 0},
                       {1, 1, 1, 3},
                       {1 << 20, 1 << 20, 32, 0}};
    for (const Case& c : cases) {
        pf::DibFormat f;
        f.width = c.w;
        f.height = c.h;
        f.bitsPerPixel = c.depth;
        f.palette.assign(c.palette, 0);
        uint8_t* bits = nullptr;
        EXPECT_EQ(pf::CreateDIBSection(f, &bits), nullptr) << c.depth;
    }
    // Rows are padded to four bytes: 10 pixels of 1 bit need 2 bytes and take 4, 3 pixels of 24
    // bits need 9 and take 12.
    EXPECT_EQ(pf::DibRowBytes(10, 1), 4);
    EXPECT_EQ(pf::DibRowBytes(3, 24), 12);
}

// Block copies of direct formats go through pixman; each pixel must be what
// the per-pixel conversion (SetPixel of the source colour) makes of it,
// inside the destination's clip and only where the source exists.
TEST(SoftGdi, PixmanCopiesAgreeWithPerPixelConversion) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    for (int32_t srcDepth : {32, 24, 16}) {
        Surface src(13, 9, srcDepth);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 13; ++x) pf::SetPixel(src.dc.get(), x, y, rng() & 0xFFFFFF);
        for (int32_t dstDepth : {32, 24, 16}) {
            Surface dst(11, 10, dstDepth), oracle(11, 10, dstDepth);
            // Right and bottom edges are exclusive, so the clip is 8 by 7 pixels less a 2 by 2
            // hole: 52 pixels may change.
            pf::SoftRgn* clip = pf::CreateRectRgn(1, 1, 9, 8);
            pf::SoftRgn* hole = pf::CreateRectRgn(3, 3, 5, 5);
            ASSERT_NE(pf::CombineRgn(clip, clip, hole, pf::RgnOp::kDiff), pf::kRgnError);
            pf::SelectClipRgn(dst.dc.get(), clip);
            // Offsets run from -2 to 3, so the copy can overhang the source on either side: at sx
            // = -2 the columns 0 and 1 have no source. The cast comes before the subtraction
            // because unsigned 0 - 2 would wrap.
            const int32_t sx = static_cast<int32_t>(rng() % 6) - 2, sy = static_cast<int32_t>(rng() % 6) - 2;
            ASSERT_TRUE(pf::BitBlt(dst.dc.get(), 0, 0, 11, 10, src.dc.get(), sx, sy));
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 11; ++x) {
                    // Read back from the source rather than remembered, since a 16-bit surface
                    // holds a reduced form of the colour it was given.
                    const uint32_t from = pf::GetPixel(src.dc.get(), x + sx, y + sy);
                    // 0xFFFFFFFF is the answer for a point outside the bitmap; a stored colour has
                    // 24 bits and cannot equal it.
                    if (pf::PtInRegion(clip, x, y) && from != 0xFFFFFFFF)
                        pf::SetPixel(oracle.dc.get(), x, y, from);
                    // Pixels outside the clip or the source are compared too: the oracle was never
                    // written there, so a stray write by the copy shows.
                    ASSERT_EQ(pf::GetPixel(dst.dc.get(), x, y), pf::GetPixel(oracle.dc.get(), x, y))
                        << "seed " << seed << " " << srcDepth << "->" << dstDepth << " at " << x << "," << y;
                }
            pf::DeleteRgn(clip);
            pf::DeleteRgn(hole);
        }
    }
}

TEST(SoftGdi, ObjectsSelectedAndDeleted) {
    Surface s(4, 4, 8);
    pf::SoftObject* pen = pf::CreatePen(0x0000FF);
    // The replaced pen is kept so that it can be selected again below, which lets go of the
    // deleted one.
    pf::SoftObject* previous = pf::SelectObject(s.dc.get(), pen);
    EXPECT_EQ(previous, pf::GetStockObject(pf::StockObject::kBlackPen));
    EXPECT_TRUE(pf::DeleteObject(pen));  // still selected: it lives until let go
    ASSERT_TRUE(pf::MoveToEx(s.dc.get(), 0, 1));
    ASSERT_TRUE(pf::LineTo(s.dc.get(), 4, 1));
    // The line stops before its end point, so x = 3 is its last pixel. Gray g lies (255 - g)^2 +
    // 2g^2 from red, least at g = 85, which is 0x55.
    EXPECT_EQ(pf::GetPixel(s.dc.get(), 3, 1), 0x555555u);  // the nearest gray to pure red
    pf::SelectObject(s.dc.get(), previous);
    EXPECT_TRUE(pf::DeleteObject(pf::GetStockObject(pf::StockObject::kNullPen)));  // stock: stays
    // A bitmap selected into one context is refused by another.
    DcPtr other(pf::CreateCompatibleDC(nullptr));
    EXPECT_EQ(pf::SelectObject(other.get(), s.bitmap.get()), nullptr);
    EXPECT_EQ(pf::GetDeviceBitsPixel(pf::GetScreenDC()), 32);
}

TEST(SoftGdi, HeadlessDisplayAndAFakeOne) {
    EXPECT_EQ(pf::MonitorCount(), 1);
    pf::MonitorInfo m{};
    ASSERT_TRUE(pf::GetMonitor(0, &m));
    EXPECT_EQ(m.monitor.right, 1024);
    EXPECT_EQ(m.monitor.bottom, 768);
    EXPECT_EQ(m.bitsPerPixel, 32);
    EXPECT_FALSE(pf::GetMonitor(1, &m));
    // Two monitors side by side, each 100 wide and 50 high: number 1 spans x from 100 to 200. The
    // three calls not under test are taken over from the host's table.
    static const pf::DisplayCalls kTwo{
        [] { return int32_t{2}; },
        [](int32_t i, pf::MonitorInfo* out) {
            if (i > 1) return false;
            *out = {{i * 100, 0, i * 100 + 100, 50}, {i * 100, 0, i * 100 + 100, 40}, 16};
            return true;
        },
        pf::DisplayProvider().Host().cursorPos, pf::DisplayProvider().Host().menuHeight,
        pf::DisplayProvider().Host().invalidate};
    // Installed only after the checks above, which need the default single monitor.
    pf::ScopedProvider<pf::DisplayCalls> fake(pf::DisplayProvider(), kTwo);
    EXPECT_EQ(pf::MonitorFromPoint(150, 10), 1);
    // Points on no monitor go to the nearest one: far left to 0, far right to 1.
    EXPECT_EQ(pf::MonitorFromPoint(-500, 10), 0);
    EXPECT_EQ(pf::MonitorFromPoint(5000, 5000), 1);
    const pf::RgnBox v = pf::VirtualScreen();
    EXPECT_EQ(v.right, 200);
    EXPECT_EQ(pf::GetDeviceBitsPixel(pf::GetScreenDC()), 16);
}

TEST(SoftGdi, PngFilesRoundTrip) {
    // Six different values, row by row, so a swapped channel or a misplaced pixel changes the
    // result.
    const std::vector<uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0};
    const std::string path = ovtest::Cat({ovtest::TestDir(), "/p.png"});
    ASSERT_TRUE(pf::WritePng(path, 3, 2, rgb));
    int32_t w = 0, h = 0;
    std::vector<uint32_t> back;
    ASSERT_TRUE(pf::ReadPng(path, &w, &h, &back));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, rgb);
    // Six pixels do not fill 2 by 2, so the count mismatch is refused.
    EXPECT_FALSE(pf::WritePng(path, 2, 2, rgb));
    EXPECT_FALSE(pf::ReadPng(ovtest::Cat({ovtest::TestDir(), "/none.png"}), &w, &h, &back));
}

}  // namespace OVTEST_FILE
}  // namespace
