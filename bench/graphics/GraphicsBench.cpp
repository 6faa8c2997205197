// Regions and pixmaps against pixman called directly: the union and the
// intersection of 10,000 rectangles (one by one, and through FastUnionRgn),
// and filling and copying a 1920 x 1080 pixmap of 32 bits.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "ovcore/graphics/OvPixMap.h"
#include "ovcore/graphics/OvRgn.h"
#include "ovcore/mem/OvMemory.h"

namespace {

// Times region and pixmap operations in pairs, the library's version next to the same work done by
// direct pixman calls. Rects supplies seeded rectangles, so the variants of a region benchmark
// work on equal input, and UnionOf turns such a list into an operand for the intersection.
// Operands and pixel buffers are made before the timed loop, while result regions are made afresh
// inside it. The region results are kept alive through their bounding boxes, the pixel writes
// through ClobberMemory.
constexpr int kRects = 10000;

// Sizes start at 1, so no rectangle is empty, and coordinates run from 0 to at most 4000 + 60 =
// 4060. The range is narrow enough for many of the rectangles to overlap.
std::vector<OvRect> Rects(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(0, 4000), size(1, 60);
    std::vector<OvRect> out;
    for (int i = 0; i < kRects; ++i) {
        const int x = pos(rng), y = pos(rng);
        out.emplace_back(x, y, x + size(rng), y + size(rng));
    }
    return out;
}

void BM_RegionUnion_OvRgn(benchmark::State& state) {
    const std::vector<OvRect> rects = Rects(1);
    for (auto _ : state) {
        OvRgn all;
        // Each rectangle becomes a temporary region of its own, and the accumulated region is an
        // operand of every union.
        for (const OvRect& r : rects) all.Union(OvRgn(r));
        benchmark::DoNotOptimize(all.GetBoundingBox());
    }
}
BENCHMARK(BM_RegionUnion_OvRgn)->Unit(benchmark::kMillisecond);

void BM_RegionUnion_FastUnionRgn(benchmark::State& state) {
    const std::vector<OvRect> rects = Rects(1);
    for (auto _ : state) {
        FastUnionRgn all;
        for (const OvRect& r : rects) all.Union(OvRgn(r));
        // The result is taken as an OvRgn inside the loop, so whatever that step costs is counted.
        benchmark::DoNotOptimize(static_cast<OvRgn&>(all).GetBoundingBox());
    }
}
BENCHMARK(BM_RegionUnion_FastUnionRgn)->Unit(benchmark::kMillisecond);

void BM_RegionUnion_Pixman(benchmark::State& state) {
    const std::vector<OvRect> rects = Rects(1);
    for (auto _ : state) {
        pixman_region32_t all;
        pixman_region32_init(&all);
        for (const OvRect& r : rects) {
            pixman_region32_t one;
            // A one-rectangle region per step mirrors the OvRgn(r) temporary above. Width and
            // height are at least 1, so the casts to unsigned cannot wrap.
            pixman_region32_init_rect(&one, r.left, r.top, static_cast<unsigned>(r.Width()),
                                      static_cast<unsigned>(r.Height()));
            pixman_region32_union(&all, &all, &one);
            pixman_region32_fini(&one);
        }
        // The extents are a pointer into the region, so they are used before fini releases it.
        benchmark::DoNotOptimize(pixman_region32_extents(&all));
        pixman_region32_fini(&all);
    }
}
BENCHMARK(BM_RegionUnion_Pixman)->Unit(benchmark::kMillisecond);

// Returns a copy, because the accumulator it is read from ends with this function.
OvRgn UnionOf(const std::vector<OvRect>& rects) {
    FastUnionRgn all;
    for (const OvRect& r : rects) all.Union(OvRgn(r));
    return static_cast<OvRgn&>(all);
}

void BM_RegionIntersect_OvRgn(benchmark::State& state) {
    // Seeds 1 and 2 give two different regions, the same pair that the pixman variant builds.
    const OvRgn a = UnionOf(Rects(1)), b = UnionOf(Rects(2));
    for (auto _ : state) {
        OvRgn c;
        c.Intersect(a, b);
        benchmark::DoNotOptimize(c.GetBoundingBox());
    }
}
BENCHMARK(BM_RegionIntersect_OvRgn)->Unit(benchmark::kMicrosecond);

void BM_RegionIntersect_Pixman(benchmark::State& state) {
    pixman_region32_t a, b;
    pixman_region32_init(&a);
    pixman_region32_init(&b);
    for (const OvRect& r : Rects(1))
        pixman_region32_union_rect(&a, &a, r.left, r.top, static_cast<unsigned>(r.Width()),
                                   static_cast<unsigned>(r.Height()));
    for (const OvRect& r : Rects(2))
        pixman_region32_union_rect(&b, &b, r.left, r.top, static_cast<unsigned>(r.Width()),
                                   static_cast<unsigned>(r.Height()));
    for (auto _ : state) {
        pixman_region32_t c;
        pixman_region32_init(&c);
        // The operands are left unchanged, so every iteration intersects the same two regions.
        pixman_region32_intersect(&c, &a, &b);
        benchmark::DoNotOptimize(pixman_region32_extents(&c));
        pixman_region32_fini(&c);
    }
    pixman_region32_fini(&a);
    pixman_region32_fini(&b);
}
BENCHMARK(BM_RegionIntersect_Pixman)->Unit(benchmark::kMicrosecond);

constexpr int kW = 1920, kH = 1080;

void BM_Fill1080p_OvPixMap(benchmark::State& state) {
    OvMemInit();
    OvPixMap pm(kW, kH, 32);
    for (auto _ : state) {
        // The high bytes of the three 16-bit channels are 0x10, 0x80 and 0xF0, matching the
        // 0x1080F0 given to pixman_fill.
        pm.Fill(OvRect(0, 0, kW, kH), OvRGBColor(0x1000, 0x8000, 0xF000));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Fill1080p_OvPixMap)->Unit(benchmark::kMicrosecond);

void BM_Fill1080p_Pixman(benchmark::State& state) {
    std::vector<uint32_t> bits(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        // pixman_fill counts its stride in 32-bit words, hence kW; pixman_image_create_bits below
        // counts in bytes, hence kW * 4 = 7680.
        pixman_fill(bits.data(), kW, 32, 0, 0, kW, kH, 0x1080F0u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Fill1080p_Pixman)->Unit(benchmark::kMicrosecond);

void BM_Blit1080p_OvPixMap(benchmark::State& state) {
    OvMemInit();
    OvPixMap src(kW, kH, 32), dst(kW, kH, 32);
    src.Fill(OvRect(0, 0, kW / 2, kH), OvRGBColor::Red());
    for (auto _ : state) {
        dst.CopyPixels(src, OvPoint(0, 0), OvRect(0, 0, kW, kH), OvGrafCon::kSrcCopy);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Blit1080p_OvPixMap)->Unit(benchmark::kMicrosecond);

void BM_Blit1080p_Pixman(benchmark::State& state) {
    std::vector<uint32_t> a(static_cast<size_t>(kW) * kH, 0xFF0000), b(a.size());
    // The images borrow the vectors' memory and do not free it, so the vectors must outlive them;
    // both images are released before the function returns.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, a.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, b.data(), kW * 4);
    for (auto _ : state) {
        // With the source operator, no mask and equal formats, compositing amounts to a plain copy
        // of the pixels.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_Blit1080p_Pixman)->Unit(benchmark::kMicrosecond);

}  // namespace
