// Drawing checked pixel by pixel on small pixmaps: golden pictures kept in
// golden/ beside this file are compared exactly. OVCORE_WRITE_GOLDEN=1
// writes them afresh; OVCORE_README_PNG=<path> writes the larger drawing
// the README shows.
#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/graphics/GDIAutoObjects.h"
#include "ovcore/graphics/GDIGrafConImp.h"
#include "ovcore/graphics/OvColorTable.h"
#include "ovcore/graphics/OvPixMap.h"
#include "ovcore/platform/gdi/PngFile.h"
#include "ovcore/platform/gdi/SoftGdi.h"

#include "TestSupport.h"

namespace pf = ovcore::platform;

// fontconfig keeps a few blocks of its configuration parse unreachable (in
// the library, not ours): LeakSanitizer is told to pass over them.
extern "C" const char* __lsan_default_suppressions();
// The sanitizer runtime finds this function by its name. Nothing here calls it, so the attributes
// keep the symbol in the binary and visible.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
namespace OVTEST_FILE {

// Reads the whole bitmap back as 0xRRGGBB values, row by row from the top, so pixel (x, y) is at y
// * width + x whatever the depth. A failed read marks the test as failed but does not stop it.
std::vector<uint32_t> Pixels(const OvPixMap& pm) {
    pf::DibFormat f;
    std::vector<uint32_t> rgb;
    EXPECT_TRUE(pf::ReadBitmapRgb(static_cast<const pf::SoftObject*>(pm.InternalHBITMAP()), &f, &rgb));
    return rgb;
}

// Takes bitmap coordinates, not ones shifted by SetOrigin, and does not check their range. The
// full bitmap is read again on every call, which is fine for these small pictures.
uint32_t At(const OvPixMap& pm, int x, int y) { return Pixels(pm)[static_cast<size_t>(y * pm.Width() + x)]; }

// The non-white pixels' bounding box.
OvRect Inked(const OvPixMap& pm) {
    const std::vector<uint32_t> px = Pixels(pm);
    // The box starts inverted, so a picture without ink comes back as (width, height, 0, 0).
    // RegionsWithoutStorageDrawNothing compares with exactly that value.
    OvRect box(pm.Width(), pm.Height(), 0, 0);
    for (int y = 0; y < pm.Height(); ++y)
        for (int x = 0; x < pm.Width(); ++x)
            if (px[static_cast<size_t>(y * pm.Width() + x)] != 0xFFFFFF)
                box.Union(OvRect(x, y, x + 1, y + 1));
    return box;
}

// An ASSERT in here leaves this helper but not its caller, so a mismatch at one depth still lets
// the scene test go on to the next.
void ExpectGolden(const OvPixMap& pm, const std::string& name) {
    const std::string path = ovtest::Cat({OVCORE_GOLDEN_DIR, "/", name, ".png"});
    const std::vector<uint32_t> got = Pixels(pm);
    // Any value of the variable turns writing on, even 0. The file just written is then read back
    // and compared like any other, which also checks the PNG round trip.
    if (std::getenv("OVCORE_WRITE_GOLDEN")) {
        ASSERT_TRUE(pf::WritePng(path, pm.Width(), pm.Height(), got));
    }
    int32_t w = 0, h = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(pf::ReadPng(path, &w, &h, &want)) << path << " (OVCORE_WRITE_GOLDEN=1 writes it)";
    // The sizes must agree before the loop below, which indexes the wanted pixels by the count of
    // the drawn ones.
    ASSERT_EQ(w, pm.Width());
    ASSERT_EQ(h, pm.Height());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << name << ": pixel (" << i % w << ", " << i / w << ")";
}

// Every drawing operation but text, on a 24 x 16 pixmap.
void DrawScene(OvPixMap& pm) {
    pm.Erase(OvRect(0, 0, 24, 16));
    pm.SetForeColor(OvRGBColor::Blue());
    pm.Frame(OvRect(0, 0, 24, 16));
    pm.MovePenTo(2, 2);
    pm.DrawLineTo(21, 7);
    pm.DrawLineTo(OvPoint(2, 13), OvRGBColor::Green());
    pm.FillEllipse(OvRect(6, 4, 17, 13), OvRGBColor::Red());
    pm.FrameEllipse(OvRect(6, 4, 17, 13));
    // The two rectangles meet at y = 9 between x = 18 and 22, so the region is one L-shaped piece
    // and its frame has an inner corner.
    OvRgn l(OvRect(15, 9, 22, 14));
    l.Union(OvRgn(OvRect(18, 2, 22, 9)));
    pm.Frame(l, OvRGBColor::Magenta(), 1, 1);
    pm.Fill(OvRect(19, 3, 21, 5), OvRGBColor::Yellow());
    pm.PaintPixel(1, 14, OvRGBColor::Cyan());
    pm.SetOrigin(OvPoint(1, 1));
    pm.PaintPixel(0, 0);  // lands on (1, 1)
    // The origin goes back to zero so that the clip and the shapes below are in bitmap coordinates
    // again.
    pm.SetOrigin(OvPoint());
    pm.SetClip(OvRect(0, 12, 24, 16));
    // The clip starts at row 12, so of rows 10 to 15 only 12 to 15 are painted, in columns 3 to 5.
    pm.Fill(OvRect(3, 10, 6, 16), OvRGBColor(0x8000, 0x8000, 0x8000));  // cut by the clip
    pm.SetNoClip();
    // Source and target overlap: a 4 x 4 block moves by one pixel each way, so a copy in the wrong
    // order would smear it. The clip has to be off by now, or it would cut the scroll.
    pm.Scroll(OvRect(1, 1, 5, 5), 1, 1);
}

class DrawingTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// Each depth has its own picture, scene32 down to scene1, because the colours are reduced
// differently at each.
TEST_F(DrawingTest, SceneMatchesTheGoldenPictureAtEveryDepth) {
    for (int depth : {32, 24, 16, 8, 4, 1}) {
        OvPixMap pm(24, 16, depth);
        DrawScene(pm);
        ExpectGolden(pm, ovtest::Cat({"scene", std::to_string(depth)}));
    }
}

TEST_F(DrawingTest, PixmapLayoutsAndPalettes) {
    struct Case {
        // A row is rounded up to a multiple of 4 bytes: 33 pixels of 1 bit need 5 bytes and take
        // 8, 3 pixels of 24 bits need 9 and take 12. Depths up to 8 have 2^depth palette entries,
        // deeper ones none.
        int w, h, depth, rowBytes, paletteSize;
    } const cases[] = {{3, 2, 8, 4, 256}, {3, 2, 24, 12, 0}, {10, 1, 1, 4, 2}, {33, 1, 1, 8, 2},
                       {5, 5, 4, 4, 16},  {3, 1, 16, 8, 0},  {1, 1, 32, 4, 0}};
    for (const Case& c : cases) {
        OvPixMap pm(c.w, c.h, c.depth);
        EXPECT_EQ(pm.RowBytes(), c.rowBytes) << c.w << "x" << c.depth;
        EXPECT_EQ(pm.BitsPerPixel(), c.depth);
        EXPECT_EQ(pm.GetColorTable().Size(), c.paletteSize);
        EXPECT_EQ(pm.GetForeColor(), OvRGBColor::Black());
        EXPECT_EQ(pm.GetBackColor(), OvRGBColor::White());
    }
    OvPixMap gray(3, 2, 8);
    EXPECT_EQ(gray.GetColorTable().GetEntry(255), OvRGBColor::White());
    // An 8-bit level is widened to 16 bits by multiplying by 257, so 1 becomes 257 and 255 becomes
    // 65535.
    EXPECT_EQ(gray.GetColorTable().GetEntry(1), OvRGBColor(257, 257, 257));
    OvPixMap mono(10, 1, 1);
    EXPECT_EQ(mono.GetColorTable().GetEntry(0), OvRGBColor::Black());
    EXPECT_EQ(mono.GetColorTable().GetEntry(1), OvRGBColor::White());
}

TEST_F(DrawingTest, RowsAreTopDownBlueGreenRed) {
    OvPixMap pm(3, 2, 32);
    pm.Fill(OvRect(0, 0, 1, 1), OvRGBColor::White());
    // The high byte of each component is kept, giving 0x12, 0x56 and 0x9A, and memory holds them
    // with blue first.
    pm.Fill(OvRect(0, 1, 1, 2), OvRGBColor(0x1234, 0x5678, 0x9ABC));
    const auto* bytes = static_cast<const uint8_t*>(pm.BaseAddress());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{255, 255, 255}));
    const uint8_t* row1 = bytes + pm.RowBytes();
    EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 3), (std::vector<uint8_t>{0x9A, 0x56, 0x12}));
    OvPixMap p4(4, 1, 4);
    p4.Fill(OvRect(0, 0, 1, 1), OvRGBColor::White());  // the leftmost pixel in the high bits
    // White is index 15 in the default 4-bit palette. The low half of the byte is the second
    // pixel, which was never painted and is expected to be 0.
    EXPECT_EQ(static_cast<const uint8_t*>(p4.BaseAddress())[0], 0xF0);
}

TEST_F(DrawingTest, ColourTablePalettes) {
    OvColorTable t(16);
    for (int i = 0; i < 16; ++i)
        t.SetEntry(i, OvRGBColor(static_cast<uint16_t>(i * 4096 + 0x00FF), 0, 0xFFFF));
    OvPixMap pm(2, 2, 4, t);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pm.GetColorTable().GetEntry(i),
                  OvRGBColor(static_cast<uint16_t>((i * 16) * 257), 0, 65535));
    // A shorter table is padded with black; of a longer one the first
    // 2^depth entries serve.
    OvPixMap few(2, 2, 8, OvColorTable(3));
    EXPECT_EQ(few.GetColorTable().Size(), 256);
    // The table is cut, not spread over the range: the 16 entries are the darkest grays, and the
    // last is 15 * 257 = 3855 instead of white.
    OvPixMap grays(2, 2, 4, OvColorTable::LinearGrayTable());
    ASSERT_EQ(grays.GetColorTable().Size(), 16);
    for (int i = 0; i < 16; ++i) {
        const auto g = static_cast<uint16_t>(i * 257);
        EXPECT_EQ(grays.GetColorTable().GetEntry(i), OvRGBColor(g, g, g)) << i;
    }
    OvColorTable three(3);
    three.SetEntry(1, OvRGBColor::White());
    three.SetEntry(2, OvRGBColor::Red());
    OvPixMap mono(2, 2, 1, three);
    ASSERT_EQ(mono.GetColorTable().Size(), 2);
    EXPECT_EQ(mono.GetColorTable().GetEntry(1), OvRGBColor::White());
}

TEST_F(DrawingTest, HostileSizesAndDepthsRaise) {
    // 65536 * 65536 wraps to 0 in 32 bits, so the size has to be worked out in a wider type. -3 by
    // -3 has a positive product, so the sides have to be checked one by one.
    const struct {
        int w, h, depth;
    } bad[] = {{1, 1, 0}, {1, 1, 2}, {1, 1, 33}, {0, 5, 8}, {5, -1, 8}, {65536, 65536, 32}, {-3, -3, 32}};
    for (const auto& b : bad)
        EXPECT_EQ(ovtest::RaisedCode([&] { OvPixMap(b.w, b.h, b.depth); }), "GRAF_BAD_PIXMAP") << b.depth;
    OvGrafCon noDevice;
    EXPECT_EQ(ovtest::RaisedCode([&] { OvPixMap(2, 2, noDevice); }), "GRAF_BAD_PIXMAP");
}

// Depth and palette come from the other pixmap; the size is the one given.
TEST_F(DrawingTest, PixmapLikeAnotherFollowsItsFormat) {
    OvColorTable t(4);
    t.SetEntry(1, OvRGBColor::Red());
    OvPixMap src(2, 2, 8, t);
    OvPixMap like(5, 3, src);
    EXPECT_EQ(like.BitsPerPixel(), 8);
    EXPECT_EQ(like.Width(), 5);
    EXPECT_EQ(like.GetColorTable().GetEntry(1), OvRGBColor::Red());
}

TEST_F(DrawingTest, HostileGeometryDrawsNothingOrWithinTheBitmap) {
    OvPixMap pm(8, 8, 32);
    pm.Erase(OvRect(0, 0, 8, 8));
    // The distance between these two is 2^32 - 1, so a width or height computed from them in 32
    // bits would overflow.
    const int32_t big = INT32_MAX, small = INT32_MIN;
    pm.Fill(OvRect(5, 5, 2, 2));  // inverted
    pm.FillEllipse(OvRect(small, small, big, big), OvRGBColor::Red());
    pm.FrameEllipse(OvRect(small, 0, big, 8));
    pm.MovePenTo(small, small);
    pm.DrawLineTo(big, big);
    pm.Frame(OvRect(small, small, big, big));
    pm.Scroll(OvRect(small, small, big, big), big, small);
    OvRgn huge(OvRect(small, small, big, big));
    pm.Frame(huge, OvRGBColor::Green(), big, small);
    pm.PaintText("x", OvRect(small, small, big, big), OvTextStyle("arial", small, 7), OvGrafCon::kAlignRight);
    pm.CopyPixels(pm, OvRect(small, small, big, big), OvRect(0, 0, 8, 8), OvGrafCon::kSrcCopy);
    pm.SetOrigin(OvPoint(big, big));
    pm.PaintPixel(big, big, OvRGBColor::Blue());
    SUCCEED();  // finishing at all, without a sanitizer report, is the test
}

TEST_F(DrawingTest, GdiImplementationState) {
    OvPixMap pm(20, 20, 32);
    auto* dc = static_cast<pf::SoftDC*>(pm.InternalHDC());
    // A new pixmap's context starts with the stock black pen and brush and the copy mode. The
    // checks below follow how the colour and origin setters change that context.
    EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kPen), pf::GetStockObject(pf::StockObject::kBlackPen));
    EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kBrush),
              pf::GetStockObject(pf::StockObject::kBlackBrush));
    EXPECT_EQ(pf::GetROP2(dc), pf::kR2CopyPen);
    pm.SetForeColor(OvRGBColor::White());
    EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kPen), pf::GetStockObject(pf::StockObject::kWhitePen));
    pm.SetForeColor(OvRGBColor(0x1234, 0, 0));
    // The pen is remembered so that the next check can tell a reused handle from an equal new one.
    pf::SoftObject* pen = pf::GetCurrentObject(dc, pf::ObjectKind::kPen);
    pm.SetForeColor(OvRGBColor(0x1234, 0, 0));  // the same colour makes no new objects
    EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kPen), pen);
    // The context holds 8 bits a component, so 0x1234 is read back as 0x12 widened to 0x1212.
    EXPECT_EQ(pm.GetForeColor(), OvRGBColor(0x1212, 0, 0));
    pm.SetBackColor(OvRGBColor::Red());
    EXPECT_EQ(pm.GetBackColor(), OvRGBColor::Red());
    pm.SetOrigin(OvPoint(3, 4));
    int32_t vx = 0, vy = 0, bx = 0, by = 0;
    ASSERT_TRUE(pf::GetOrigins(dc, &vx, &vy, &bx, &by));
    EXPECT_EQ((std::vector<int32_t>{vx, vy, bx, by}), (std::vector<int32_t>{3, 4, -3, -4}));
    // Drawing coordinates are bitmap coordinates less the origin: 0 to 20 becomes -3 to 17 across
    // and -4 to 16 down.
    EXPECT_EQ(pm.GetClipBounds(), OvRect(-3, -4, 17, 16));
    pm.SetClip(OvRect(0, 0, 5, 5));
    OvRgn clip;
    pm.GetClip(clip);
    EXPECT_EQ(clip, OvRgn(OvRect(0, 0, 5, 5)));
    pm.SetNoClip();
    OvRgn none;
    pm.GetClip(none);
    // With no clip set, GetClip gives a region that has storage but is empty. An empty answer
    // therefore does not mean that the bitmap's bounds are the clip.
    EXPECT_TRUE(none.HasInternalStorage());
    EXPECT_EQ(none.GetBoundingBox(), OvRect());
}

TEST_F(DrawingTest, GdiImplementationRestoresTheContext) {
    OvPixMap pm(4, 4, 32);
    auto* dc = static_cast<pf::SoftDC*>(pm.InternalHDC());
    pm.SetForeColor(OvRGBColor::Red());
    pf::SoftObject* pen = pf::GetCurrentObject(dc, pf::ObjectKind::kPen);
    // A mode other than copy is set directly on the context, so that restoring it can be told from
    // resetting it to the default.
    pf::SetROP2(dc, 7);
    {
        // A second implementation on the same context starts from the defaults, and its destructor
        // puts back the mode and pen it found. The inner scope is what makes the checks after it
        // see the restored state.
        GDIGrafConImp imp(dc);
        EXPECT_EQ(pf::GetROP2(dc), pf::kR2CopyPen);
        EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kPen),
                  pf::GetStockObject(pf::StockObject::kBlackPen));
    }
    EXPECT_EQ(pf::GetROP2(dc), 7);
    EXPECT_EQ(pf::GetCurrentObject(dc, pf::ObjectKind::kPen), pen);
}

// A copy of a pen or brush holder makes its own handle: copying the handle
// would delete it twice (ASan reports that).
TEST_F(DrawingTest, AutoObjectCopiesOwnTheirHandles) {
    AutoBrush brush(0x123456);
    void* handle = brush;
    AutoBrush copy(brush);
    EXPECT_NE(static_cast<void*>(copy), handle);
    EXPECT_EQ(copy.GetColor(), 0x123456u);
    AutoPen pen(0x654321);
    AutoPen other(0);
    void* penHandle = pen;
    // Assignment is tried as well as the copy constructor: the target must end up with a handle of
    // its own, not the source's.
    other = pen;
    EXPECT_NE(static_cast<void*>(other), penHandle);
    AutoPen white(0xFFFFFF);
    // Plain white is served by the stock pen instead of a newly made one.
    EXPECT_EQ(static_cast<void*>(white), pf::GetStockObject(pf::StockObject::kWhitePen));
    AutoFont font(OvTextStyle("arial", 12, 1));
    void* fontHandle = font;
    font.SetTextStyle(OvTextStyle("arial", 12, 1));  // equal: the handle stays
    EXPECT_EQ(static_cast<void*>(font), fontHandle);
    EXPECT_EQ(font.GetTextSize(), 12);
    font.SetTextStyle(OvTextStyle("arial", 70000, 1));
    // The size is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(font.GetTextSize(), static_cast<int16_t>(70000));
}

TEST_F(DrawingTest, RegionsWithoutStorageDrawNothing) {
    OvPixMap pm(8, 8, 32);
    pm.Erase(OvRect(0, 0, 8, 8));
    const OvRgn none;
    pm.Fill(none);
    pm.Fill(none, OvRGBColor::Red());
    // With a red background an erase that did paint would show up as ink; on white it would go
    // unseen.
    pm.SetBackColor(OvRGBColor::Red());
    pm.Erase(none);
    pm.Frame(none, 1, 1);
    pm.Frame(OvRgn(OvRect(0, 0, 8, 8)), 1, 0);  // one zero amount: no band
    OvGrafCon noDevice;
    pm.CopyPixels(noDevice, OvPoint(), OvRect(0, 0, 8, 8), OvGrafCon::kSrcCopy);
    // This is the starting box of Inked, so not one pixel has changed from white.
    EXPECT_EQ(Inked(pm), OvRect(8, 8, 0, 0));
}

TEST_F(DrawingTest, TextIsPlacedByAlignmentAndCell) {
    // The expected top of 4 fits half the difference between the rectangle and a 12-pixel font:
    // (20 - 12) / 2 = 4. For the rectangle 4 high the difference is -8, and the text still has to
    // start at 4 or lower. The value 7 is not a listed alignment and is expected to centre.
    struct Case {
        OvGrafCon::TextAlign align;
        OvRect rect;
    } const cases[] = {
        {OvGrafCon::kAlignRight, {0, 0, 100, 20}},
        {OvGrafCon::kAlignRight, {0, 0, 100, 4}},  // a font taller than the rectangle starts lower too
        {OvGrafCon::kAlignLeft, {0, 0, 100, 20}},
        {static_cast<OvGrafCon::TextAlign>(7), {0, 0, 100, 20}},
    };
    for (const Case& c : cases) {
        OvPixMap pm(120, 24, 32);
        pm.Erase(OvRect(0, 0, 120, 24));
        pm.PaintText("abc", c.rect, c.align);
        const OvRect ink = Inked(pm);
        // Without a font there is no ink, and the comparisons below would run on the inverted box,
        // so this has to stop the test.
        ASSERT_FALSE(ink.IsEmpty()) << "no font found";
        EXPECT_GE(ink.top, 4);
        EXPECT_LE(ink.bottom, 4 + 12 + 1);
        if (c.align == OvGrafCon::kAlignRight) {
            EXPECT_LE(ink.right, 100);
            EXPECT_GT(ink.right, 92);
        } else if (c.align == OvGrafCon::kAlignLeft) {
            EXPECT_LT(ink.left, 4);
        } else {
            // left + right is twice the middle of the ink, so a limit of 4 allows the middle to be
            // less than 2 pixels away from 50.
            EXPECT_LT(std::abs(ink.left + ink.right - 100), 4) << "centred";
        }
    }
    OvPixMap styled(60, 24, 32);
    styled.Erase(OvRect(0, 0, 60, 24));
    styled.SetTextColor(OvRGBColor::Red());
    styled.PaintText("I", OvRect(0, 0, 60, 24), OvTextStyle("arial", 20, 5), OvGrafCon::kAlignLeft);
    EXPECT_EQ(At(styled, Inked(styled).left, Inked(styled).bottom - 1), 0xFF0000u);  // the underline
    EXPECT_EQ(styled.GetTextStyle(), OvTextStyle());  // the explicit style stays out of the context
}

TEST_F(DrawingTest, CopyAndStretchBetweenDepths) {
    OvPixMap src(4, 4, 32);
    src.Fill(OvRect(0, 0, 2, 2), OvRGBColor::Red());
    src.Fill(OvRect(2, 0, 4, 2), OvRGBColor::Green());
    src.Fill(OvRect(0, 2, 4, 4), OvRGBColor::Blue());
    for (int depth : {32, 24, 16, 8}) {
        OvPixMap dst(8, 8, depth);
        dst.Erase(OvRect(0, 0, 8, 8));
        // The copy starts at source pixel (1, 1), so target (0, 0) is red, (1, 0) is source (2, 1)
        // and green, and column 3 stays white.
        dst.CopyPixels(src, OvPoint(1, 1), OvRect(0, 0, 3, 3), OvGrafCon::kSrcCopy);
        // The width doubles while the 4 rows stay 4 rows. Target column 3 comes from source column
        // 1, which is red, and column 4 from source column 2, which is green.
        dst.CopyPixels(src, OvRect(0, 0, 4, 4), OvRect(0, 4, 8, 8), OvGrafCon::kSrcCopy);  // twice the size
        // The default 8-bit palette is gray and has no red, so at that depth the pixel found is
        // its own reference, and the later checks compare the plain copy with the stretched one.
        const uint32_t red = depth == 8 ? At(dst, 0, 0) : 0xFF0000u;
        EXPECT_EQ(At(dst, 0, 0), red) << depth;
        EXPECT_EQ(At(dst, 3, 0), 0xFFFFFFu) << depth;
        EXPECT_EQ(At(dst, 3, 5), At(dst, 0, 4)) << depth;
        EXPECT_EQ(At(dst, 4, 5), At(dst, 2, 0)) << depth;
        if (depth > 8) {
            EXPECT_EQ(At(dst, 1, 0), 0x00FF00u) << depth;
            EXPECT_EQ(At(dst, 7, 7), 0x0000FFu) << depth;
        }
    }
}

// The unused fourth byte of a 32-bit pixel is 0 after every path: fills,
// and plain and stretched copies from every direct depth.
TEST_F(DrawingTest, TheFourthByteOfA32BitPixelIsAlwaysZero) {
    // Reads the raw bytes, because the 0xRRGGBB values from Pixels have no place for the fourth
    // one. It fits 32-bit pixmaps alone, as it steps 4 bytes a pixel.
    const auto fourthBytes = [](OvPixMap& pm) {
        std::vector<uint8_t> out;
        const auto* bytes = static_cast<const uint8_t*>(pm.BaseAddress());
        for (int y = 0; y < pm.Height(); ++y)
            for (int x = 0; x < pm.Width(); ++x) out.push_back(bytes[y * pm.RowBytes() + 4 * x + 3]);
        return out;
    };
    const std::vector<uint8_t> zeros(16, 0);
    for (int depth : {32, 24, 16}) {
        OvPixMap src(4, 4, depth);
        src.Fill(OvRect(0, 0, 4, 4), OvRGBColor::Red());
        OvPixMap plain(4, 4, 32), stretched(4, 4, 32);
        plain.CopyPixels(src, OvPoint(0, 0), OvRect(0, 0, 4, 4), OvGrafCon::kSrcCopy);
        EXPECT_EQ(fourthBytes(plain), zeros) << depth;
        // Equal rectangles go through the rectangle overload without a change of size; the next
        // copy really stretches, from 2 x 2 to 4 x 4.
        plain.CopyPixels(src, OvRect(0, 0, 4, 4), OvRect(0, 0, 4, 4), OvGrafCon::kSrcCopy);
        EXPECT_EQ(fourthBytes(plain), zeros) << depth;
        stretched.CopyPixels(src, OvRect(0, 0, 2, 2), OvRect(0, 0, 4, 4), OvGrafCon::kSrcCopy);
        EXPECT_EQ(fourthBytes(stretched), zeros) << depth;
        EXPECT_EQ(At(plain, 3, 3), 0xFF0000u) << depth;
        // Scrolling moves pixels inside the source, so this copy checks that a scrolled source
        // brings no stray byte along.
        src.Scroll(OvRect(0, 0, 4, 4), 1, 1);
        plain.CopyPixels(src, OvPoint(0, 0), OvRect(0, 0, 4, 4), OvGrafCon::kSrcCopy);
        EXPECT_EQ(fourthBytes(plain), zeros) << depth;
    }
}

// The raster mode a host sets (AutoSetROP2 on the context) mixes lines,
// ellipses and region fills with what is there; rectangle fills ignore it.
TEST_F(DrawingTest, TheRasterModeMixesPensAndRegionFills) {
    // The expected values follow from combining the two colours bit by bit: XOR of 0x3366CC and
    // 0xFF0000 is 0xCC66CC, AND is 0x330000, OR is 0xFF66CC.
    struct Case {
        int mode;
        const char* name;
        uint32_t line;  // a red pen over the 0x3366CC background
    } const cases[] = {
        {1, "R2_BLACK", 0x000000},     {6, "R2_NOT", 0xCC9933},    {7, "R2_XORPEN", 0xCC66CC},
        {9, "R2_MASKPEN", 0x330000},   {11, "R2_NOP", 0x3366CC},   {13, "R2_COPYPEN", 0xFF0000},
        {15, "R2_MERGEPEN", 0xFF66CC}, {16, "R2_WHITE", 0xFFFFFF}, {4, "R2_NOTCOPYPEN", 0x00FFFF},
    };
    const OvRGBColor background(0x3333, 0x6666, 0xCCCC);
    for (const Case& c : cases) {
        OvPixMap pm(8, 8, 32);
        pm.Fill(OvRect(0, 0, 8, 8), background);
        {
            // The holder sets the mode and puts the old one back at the end of the scope, which
            // the check after the block relies on.
            AutoSetROP2 mode(pm.InternalHDC(), c.mode);
            pm.MovePenTo(0, 0);
            pm.DrawLineTo(8, 0, OvRGBColor::Red());
            OvRgn twice(OvRect(0, 2, 8, 4));
            pm.Fill(twice, OvRGBColor::Red());
            // The same region is filled a second time so that XOR can be seen to undo itself.
            pm.Fill(twice, OvRGBColor::Red());
            pm.Fill(OvRect(0, 6, 8, 8), OvRGBColor::Red());
        }
        EXPECT_EQ(At(pm, 3, 0), c.line) << c.name;
        pf::SoftDC* dc = static_cast<pf::SoftDC*>(pm.InternalHDC());
        EXPECT_EQ(pf::GetROP2(dc), pf::kR2CopyPen) << c.name;
        EXPECT_EQ(At(pm, 5, 7), 0xFF0000u) << c.name << ": rectangle fills copy";
        if (c.mode == 7) {
            EXPECT_EQ(At(pm, 5, 3), 0x3366CCu) << "XOR twice gives the background back";
        }
    }
    OvPixMap gray(4, 1, 8);  // indexes mix: XOR of white (255) with black (0) is white
    {
        AutoSetROP2 mode(gray.InternalHDC(), 7);
        gray.MovePenTo(0, 0);
        gray.DrawLineTo(4, 0, OvRGBColor::White());
    }
    EXPECT_EQ(At(gray, 2, 0), 0xFFFFFFu);
}

// When memory runs out for a size the checks accept and the host lets the
// process go on past the assertion, the pixmap is empty: no size, no bits,
// and drawing into it does nothing.
TEST_F(DrawingTest, APixmapWithoutMemoryIsEmpty) {
    ovtest::RecordingFatal fatal;
    // Switches the forced failure off when the test ends, even when an ASSERT leaves early;
    // otherwise later tests would run into it.
    struct Off {
        ~Off() { pf::FailDrawingAllocationForTesting(0); }
    } off;
    std::vector<std::string> asserted;
    // The n-th allocation is made to fail, with n rising until the constructor gets through. Every
    // earlier step of the construction has then failed once.
    for (int32_t n = 1; n < 10; ++n) {
        pf::FailDrawingAllocationForTesting(n);
        const size_t before = fatal.Count();
        OvPixMap pm(64, 32, 24);
        // Switched off before anything is checked, so that the failure can hit the constructor
        // alone.
        pf::FailDrawingAllocationForTesting(0);
        // No new fatal message means that the constructor made fewer than n allocations and
        // succeeded, which ends the search.
        if (fatal.Count() == before) {
            EXPECT_EQ(pm.Width(), 64);
            EXPECT_GE(n, 3) << "a context and its bitmap are made first";
            break;
        }
        asserted.push_back(fatal.LastMessage());
        EXPECT_EQ(pm.Width(), 0) << n;
        EXPECT_EQ(pm.Height(), 0) << n;
        EXPECT_EQ(pm.RowBytes(), 0) << n;
        EXPECT_EQ(pm.BaseAddress(), nullptr) << n;
        EXPECT_EQ(pm.InternalHDC(), nullptr) << n;
        pm.Fill(OvRect(0, 0, 64, 32), OvRGBColor::Red());
        EXPECT_EQ(pm.GetColorTable().Size(), 0);
    }
    // Has to come first: front and back on an empty vector are undefined.
    ASSERT_FALSE(asserted.empty());
    // The first failure hits the context and the last one a later step, so the two messages show
    // that both assertions are reached.
    EXPECT_EQ(asserted.front(), "Assertion failed: iMemDC");
    EXPECT_EQ(asserted.back(), "Assertion failed: iPM");
}

// Threads drawing into pixmaps of their own share only the stock pens and
// brushes, which nothing counts: ThreadSanitizer finds no race (a shared
// selection count was raised by every context).
TEST_F(DrawingTest, ThreadsDrawingIntoTheirOwnPixmapsShareNothingThatChanges) {
    std::barrier start(2);
    const auto draw = [&start] {
        OvPixMap pm(8, 8, 32);
        // Both threads make their pixmap first and then wait here, so that their drawing loops
        // overlap.
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
            // Black and white both select stock objects, the ones that the two threads have in
            // common.
            pm.SetForeColor(i % 2 ? OvRGBColor::White() : OvRGBColor::Black());
            pm.FillEllipse(OvRect(0, 0, 8, 8));
        }
    };
    std::thread other(draw);
    draw();
    other.join();
    auto* stock = pf::GetStockObject(pf::StockObject::kBlackPen);
    OvPixMap pm(2, 2, 32);
    EXPECT_EQ(pf::GetCurrentObject(static_cast<pf::SoftDC*>(pm.InternalHDC()), pf::ObjectKind::kPen), stock);
}

TEST_F(DrawingTest, ScrollReportsTheUncoveredArea) {
    OvPixMap pm(10, 10, 8);
    pm.Erase(OvRect(0, 0, 10, 10));
    pm.Fill(OvRect(2, 2, 3, 3));
    OvRgn uncovered;
    pm.Scroll(OvRect(0, 0, 10, 10), 3, -1, uncovered);
    OvRgn expected(OvRect(0, 0, 10, 10));
    // The old area moves by (3, -1) to (3, -1, 13, 9). What it no longer covers is columns 0 to 2
    // and row 9.
    expected.Subtract(OvRgn(OvRect(3, -1, 13, 9)));
    EXPECT_EQ(uncovered, expected);
    // The black pixel has moved from (2, 2) to (2 + 3, 2 - 1).
    EXPECT_EQ(At(pm, 5, 1), 0u);
    EXPECT_EQ(At(pm, 2, 2), 0u);  // uncovered: left as it was
}

TEST_F(DrawingTest, ReadmeDrawing) {
    OvPixMap pm(320, 120, 32);
    pm.Erase(OvRect(0, 0, 320, 120));
    // One column for each hue: x * 255 / 320 runs from 0 to 254.
    for (int x = 0; x < 320; ++x) pm.Fill(OvRect(x, 0, x + 1, 14), HSV_To_RGB(x * 255 / 320, 200, 255));
    FastUnionRgn stars;
    for (int i = 0; i < 12; ++i)
        stars.Union(OvRgn(OvRect(20 + i * 8, 30 + (i % 3) * 10, 34 + i * 8, 44 + (i % 3) * 10)));
    pm.Fill(static_cast<OvRgn&>(stars), OvRGBColor(0x3333, 0x6666, 0xCCCC));
    pm.Frame(static_cast<OvRgn&>(stars), OvRGBColor::Black(), 2, 2);
    pm.FillEllipse(OvRect(150, 24, 230, 84), OvRGBColor(0xFFFF, 0xAAAA, 0));
    pm.FrameEllipse(OvRect(150, 24, 230, 84), OvRGBColor::Red());
    pm.MovePenTo(240, 24);
    // Draws a zigzag: x alternates between 240 and 310 while y goes down by 8 a step, each stroke
    // starting where the last one ended.
    for (int i = 0; i < 8; ++i) pm.DrawLineTo(240 + (i % 2) * 70, 28 + i * 8, HLS_To_RGB(i * 32, 100, 255));
    pm.SetTextColor(OvRGBColor(0x2000, 0x2000, 0x6000));
    pm.PaintText("ovcore graphics", OvRect(0, 90, 320, 114), OvTextStyle("arial", 18, 1),
                 OvGrafCon::kAlignCenter);
    // No golden picture is compared here, as the text depends on the fonts installed; some ink is
    // enough.
    EXPECT_FALSE(Inked(pm).IsEmpty());
    if (const char* path = std::getenv("OVCORE_README_PNG")) {
        EXPECT_TRUE(pm.WritePNG(path));
    }
}

}  // namespace OVTEST_FILE
}  // namespace
