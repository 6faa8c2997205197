/*
 * Wraps pixman's 32-bit regions behind the SoftRgn handle, cutting coordinates to the limit before
 * pixman gets them. Changes to an existing region by a combine or an offset are built in a
 * separate region and swapped in only on success, so a failure leaves the old pixels. Creating,
 * combining and moving also ask a shared countdown first, which lets a test make one of them fail.
 */
#include "ovcore/platform/gdi/SoftRegion.h"

#include <algorithm>
#include <atomic>
#include <new>

#include <pixman.h>

namespace ovcore::platform {

// Has no destructor: whoever replaces or deletes a region must call pixman_region32_fini on r
// first, or its box data leaks.
struct SoftRgn {
    pixman_region32_t r;
};

namespace {

std::atomic<int32_t> gFailCountdown{0};  // tests only: allocations until one fails

pixman_box32_t Box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {CutToRgnLimit(std::min(left, right)), CutToRgnLimit(std::min(top, bottom)),
            CutToRgnLimit(std::max(left, right)), CutToRgnLimit(std::max(top, bottom))};
}

// Counts the banded boxes, so an L shape, which needs two, is kComplexRegion.
int Kind(const SoftRgn* rgn) {
    const int n = pixman_region32_n_rects(&rgn->r);
    return n == 0 ? kNullRegion : n == 1 ? kSimpleRegion : kComplexRegion;
}

// A box without area becomes the empty region. Cutting can cause this: edges at kRgnLimit + 5 and
// kRgnLimit + 9 both land on kRgnLimit.
void InitRect(pixman_region32_t* r, const pixman_box32_t& b) {
    if (b.x1 >= b.x2 || b.y1 >= b.y2) {
        pixman_region32_init(r);
    } else {
        pixman_region32_init_rects(r, &b, 1);
    }
}

}  // namespace

void FailDrawingAllocationForTesting(int32_t n) { gFailCountdown.store(std::max(n, 0)); }

bool detail::DrawingAllocationFails() {
    int32_t n = gFailCountdown.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so each caller leaves with the value it took down itself. Set
    // to 3, callers get 3, 2 and 1; only the one with 1 fails, and the count then rests at 0.
    while (n > 0 && !gFailCountdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

SoftRgn* CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (detail::DrawingAllocationFails()) return nullptr;
    auto* rgn = new (std::nothrow) SoftRgn;
    if (rgn) InitRect(&rgn->r, Box(left, top, right, bottom));
    return rgn;
}

bool SetRectRgn(SoftRgn* rgn, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!rgn) return false;
    pixman_region32_fini(&rgn->r);
    InitRect(&rgn->r, Box(left, top, right, bottom));
    return true;
}

int CombineRgn(SoftRgn* dest, const SoftRgn* a, const SoftRgn* b, RgnOp op) {
    // The countdown is asked last, so a call refused for a null operand uses up no count.
    if (!dest || !a || (op != RgnOp::kCopy && !b) || detail::DrawingAllocationFails()) return kRgnError;
    // Into a scratch region first, so that dest may be an operand and a
    // failure leaves it as it was.
    pixman_region32_t out;
    pixman_region32_init(&out);
    auto* pa = const_cast<pixman_region32_t*>(&a->r);
    auto* pb = b ? const_cast<pixman_region32_t*>(&b->r) : nullptr;
    pixman_bool_t ok = 1;
    switch (op) {
        case RgnOp::kAnd: ok = pixman_region32_intersect(&out, pa, pb); break;
        case RgnOp::kOr: ok = pixman_region32_union(&out, pa, pb); break;
        case RgnOp::kDiff: ok = pixman_region32_subtract(&out, pa, pb); break;
        case RgnOp::kCopy: ok = pixman_region32_copy(&out, pa); break;
        // Xor is (a - b) joined with (b - a): spans 0-10 and 5-15 leave 0-5 and 10-15. Both parts
        // are initialised before the chain, so they can be released even when it stops early.
        case RgnOp::kXor: {
            pixman_region32_t ab, ba;
            pixman_region32_init(&ab);
            pixman_region32_init(&ba);
            ok = pixman_region32_subtract(&ab, pa, pb) && pixman_region32_subtract(&ba, pb, pa) &&
                 pixman_region32_union(&out, &ab, &ba);
            pixman_region32_fini(&ab);
            pixman_region32_fini(&ba);
            break;
        }
    }
    if (!ok) {
        pixman_region32_fini(&out);
        return kRgnError;
    }
    // Only now may the old data go, as a or b may be dest. Afterwards dest owns out's data, so out
    // must not be released.
    pixman_region32_fini(&dest->r);
    dest->r = out;  // pixman regions move by value: the data pointer travels
    return Kind(dest);
}

int OffsetRgn(SoftRgn* rgn, int64_t dx, int64_t dy) {
    if (!rgn) return kRgnError;
    // An empty region has nothing to move and uses up no count.
    if (!pixman_region32_not_empty(&rgn->r)) return kNullRegion;
    if (detail::DrawingAllocationFails()) return kRgnError;
    // Rebuilt from its boxes, each cut to the limit, so no sum overflows.
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&rgn->r, &n);
    std::vector<pixman_box32_t> moved;
    moved.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const pixman_box32_t m{CutToRgnLimit(boxes[i].x1 + dx), CutToRgnLimit(boxes[i].y1 + dy),
                               CutToRgnLimit(boxes[i].x2 + dx), CutToRgnLimit(boxes[i].y2 + dy)};
        // A box pushed wholly past the limit is dropped, and one partly past it shrinks: 0-10
        // moved by kRgnLimit - 4 keeps a width of 4. Moving back does not restore what was cut.
        if (m.x1 < m.x2 && m.y1 < m.y2) moved.push_back(m);
    }
    pixman_region32_t out;
    if (!pixman_region32_init_rects(&out, moved.data(), static_cast<int>(moved.size()))) return kRgnError;
    pixman_region32_fini(&rgn->r);
    rgn->r = out;
    return Kind(rgn);
}

bool EqualRgn(const SoftRgn* a, const SoftRgn* b) {
    if (!a || !b) return false;
    // Comparing boxes is enough, because pixman's banding gives equal areas equal boxes.
    return pixman_region32_equal(const_cast<pixman_region32_t*>(&a->r),
                                 const_cast<pixman_region32_t*>(&b->r));
}

int GetRgnBox(const SoftRgn* rgn, RgnBox* box) {
    if (!rgn) return kRgnError;
    const int kind = Kind(rgn);
    // Zeros are written out instead of pixman's extents, so the answer does not depend on how the
    // region became empty.
    if (kind == kNullRegion) {
        *box = {0, 0, 0, 0};
    } else {
        const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(&rgn->r));
        *box = {e->x1, e->y1, e->x2, e->y2};
    }
    return kind;
}

bool PtInRegion(const SoftRgn* rgn, int32_t x, int32_t y) {
    return rgn && pixman_region32_contains_point(const_cast<pixman_region32_t*>(&rgn->r), x, y, nullptr);
}

std::vector<RgnBox> RgnRects(const SoftRgn* rgn) {
    std::vector<RgnBox> out;
    if (!rgn) return out;
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&rgn->r), &n);
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    return out;
}

bool DeleteRgn(SoftRgn* rgn) {
    if (!rgn) return false;
    pixman_region32_fini(&rgn->r);
    delete rgn;
    return true;
}

}  // namespace ovcore::platform
