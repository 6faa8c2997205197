#include "ovcore/graphics/OvRgn.h"

#include <cstdlib>
#include <utility>

#include "ovcore/platform/gdi/SoftRegion.h"
#include "ovcore/runtime/Fatal.h"

namespace pf = ovcore::platform;

namespace {

constexpr int kAnd = static_cast<int>(pf::RgnOp::kAnd);
constexpr int kOr = static_cast<int>(pf::RgnOp::kOr);
constexpr int kXor = static_cast<int>(pf::RgnOp::kXor);
constexpr int kDiff = static_cast<int>(pf::RgnOp::kDiff);
constexpr int kCopy = static_cast<int>(pf::RgnOp::kCopy);
// The failure answer of the region services, by the name the assertion texts use.
constexpr int ERROR = pf::kRgnError;

}  // namespace

OvRgn::OvRgn(const OvRgn& r) { CopyFrom(r); }

OvRgn::OvRgn(const OvRect& r) { SetToRect(r); }

OvRgn::~OvRgn() { DumpInternalStorage(); }

OvRgn& OvRgn::operator=(const OvRgn& r) {
    if (this != &r) CopyFrom(r);
    return *this;
}

void OvRgn::CopyFrom(const OvRgn& r) {
    if (!r.handle) {
        DumpInternalStorage();
        return;
    }
    CreateInternalStorage();
    HRGN src = r.handle;
    HRGN dest = handle;
    OV_ASSERT(src);
    OV_ASSERT(dest);
    Combine(r, r, kCopy);
}

void OvRgn::Exchange(OvRgn& a, OvRgn& b) { std::swap(a.handle, b.handle); }

bool OvRgn::operator==(const OvRgn& r) const {
    if (handle && r.handle) return pf::EqualRgn(handle, r.handle);
    if (handle) return IsEmpty();
    if (r.handle) return r.IsEmpty();
    return true;
}

void OvRgn::SetToRect(const OvRect& r) {
    if (handle) {
        const bool success = pf::SetRectRgn(handle, r.left, r.top, r.right, r.bottom);
        OV_ASSERT(success);
        return;
    }
    HRGN iRgnHdl = pf::CreateRectRgn(r.left, r.top, r.right, r.bottom);
    OV_ASSERT(iRgnHdl);
    handle = iRgnHdl;
}

void OvRgn::Offset(int32_t dx, int32_t dy) {
    if (!handle) return;
    const int result = pf::OffsetRgn(handle, dx, dy);
    OV_ASSERT(result != ERROR);
}

void OvRgn::Combine(const OvRgn& a, const OvRgn& b, int op) {
    const int result = pf::CombineRgn(handle, a.handle, b.handle, static_cast<pf::RgnOp>(op));
    OV_ASSERT(result != ERROR);
}

// |amount| one-pixel steps on one axis are the erosion (or dilation) by the
// segment [-n, n]; an erosion by [-k, k] followed by one by [-s, s] is the
// erosion by [-(k+s), k+s], and on a region already eroded by k the step s
// (s <= k) needs only the shifts by +-s. So the amount is covered in
// doubling steps: 1, 2, 4, ... with the remainder last.
void OvRgn::InsetAxis(int64_t amount, bool vertical) {
    const int op = amount > 0 ? kAnd : kOr;
    const int64_t n = amount < 0 ? -amount : amount;
    OvRgn a;
    OvRgn b;
    for (int64_t done = 0; done < n && !IsEmpty();) {
        const int64_t step = done == 0 ? 1 : std::min(done, n - done);
        a = *this;
        b = *this;
        const int64_t dx = vertical ? 0 : step;
        const int64_t dy = vertical ? step : 0;
        int result = pf::OffsetRgn(a.handle, -dx, -dy);
        OV_ASSERT(result != ERROR);
        result = pf::OffsetRgn(b.handle, dx, dy);
        OV_ASSERT(result != ERROR);
        Combine(*this, a, op);
        Combine(*this, b, op);
        done += step;
        // Past the coordinate limit nothing further can change.
        if (done > 2 * int64_t{pf::kRgnLimit}) break;
    }
}

void OvRgn::Inset(int32_t dx, int32_t dy) {
    if (!handle || dx == 0 || dy == 0) return;
    InsetAxis(dx, false);
    InsetAxis(dy, true);
}

void OvRgn::Intersect(const OvRgn& r) {
    if (!handle) return;
    if (!r.handle) {
        DumpInternalStorage();
        return;
    }
    Combine(*this, r, kAnd);
}

void OvRgn::Intersect(const OvRgn& a, const OvRgn& b) {
    if (!a.handle || !b.handle) {
        DumpInternalStorage();
        return;
    }
    CreateInternalStorage();
    Combine(a, b, kAnd);
}

void OvRgn::Union(const OvRgn& r) {
    if (!r.handle) return;
    CreateInternalStorage();
    Combine(*this, r, kOr);
}

void OvRgn::Union(const OvRgn& a, const OvRgn& b) {
    if (!a.handle && !b.handle) {
        DumpInternalStorage();
    } else if (!a.handle || !b.handle) {
        const OvRgn& other = a.handle ? a : b;
        if (&other != this) CopyFrom(other);
    } else {
        CreateInternalStorage();
        Combine(a, b, kOr);
    }
}

void OvRgn::Subtract(const OvRgn& r) {
    if (!handle || !r.handle) return;
    Combine(*this, r, kDiff);
}

void OvRgn::Subtract(const OvRgn& a, const OvRgn& b) {
    if (!a.handle) {
        DumpInternalStorage();
    } else if (!b.handle) {
        if (&a != this) CopyFrom(a);
    } else {
        CreateInternalStorage();
        Combine(a, b, kDiff);
    }
}

void OvRgn::Xor(const OvRgn& r) {
    if (!r.handle) return;
    if (!handle) {
        CopyFrom(r);
        return;
    }
    Combine(*this, r, kXor);
}

void OvRgn::Xor(const OvRgn& a, const OvRgn& b) {
    if (a.handle && b.handle) {
        CreateInternalStorage();
        Combine(a, b, kXor);
    } else {
        Union(a, b);  // one or both empty: a copy of the other, or empty
    }
}

OvRect OvRgn::GetBoundingBox() const {
    if (!handle) return {};
    pf::RgnBox box{};
    const int result = pf::GetRgnBox(handle, &box);
    OV_ASSERT(result != 0);
    return {box.left, box.top, box.right, box.bottom};
}

bool OvRgn::IsEmpty() const {
    if (!handle) return true;
    pf::RgnBox box{};
    const int result = pf::GetRgnBox(handle, &box);
    OV_ASSERT(result != 0);
    return result == pf::kNullRegion;
}

bool OvRgn::ContainsPt(const OvPoint& p) const { return handle && pf::PtInRegion(handle, p.x, p.y); }

bool OvRgn::ContainsRect(const OvRect& r) const {
    if (!handle) return false;
    OvRgn both(r);
    both.Union(*this);
    return both == *this;
}

void OvRgn::CreateInternalStorage() {
    if (handle) return;
    HRGN r = pf::CreateRectRgn(0, 0, 0, 0);
    OV_ASSERT(r);
    handle = r;
}

void OvRgn::DumpInternalStorage() {
    if (!handle) return;
    const bool result = pf::DeleteRgn(handle);
    OV_ASSERT(result != 0);
    handle = nullptr;
}

// FastUnionRgn ---------------------------------------------------------------

FastUnionRgn::FastUnionRgn(const OvRgn& r) : region(r), full(true) {}

FastUnionRgn::FastUnionRgn(const FastUnionRgn& f) : full(f.full) {
    if (f.full) region = f.region;
    if (f.child) child = new FastUnionRgn(*f.child);
}

FastUnionRgn& FastUnionRgn::operator=(const FastUnionRgn& f) {
    FastUnionRgn copy(f);
    Exchange(copy, *this);
    return *this;
}

FastUnionRgn& FastUnionRgn::operator=(const OvRgn& r) {
    FastUnionRgn copy(r);
    Exchange(copy, *this);
    return *this;
}

// The whole states change places, so that a collapse always answers what
// that object was fed (swapping only the child chains when neither level 0
// is full would leave a stale level-0 region to be handed out).
void FastUnionRgn::Exchange(FastUnionRgn& a, FastUnionRgn& b) {
    OvRgn::Exchange(a.region, b.region);
    std::swap(a.full, b.full);
    std::swap(a.child, b.child);
}

FastUnionRgn::~FastUnionRgn() { delete child; }

FastUnionRgn* FastUnionRgn::MakeChild() {
    if (!child) child = new FastUnionRgn;
    return child;
}

void FastUnionRgn::Union(const OvRgn& r) {
    if (!full) {
        region = r;
        full = true;
        return;
    }
    // Every level the carry passes through is given its child before any
    // level changes: a child that cannot be made then leaves the union whole.
    for (FastUnionRgn* level = this; level->full; level = level->child) level->MakeChild();
    child->Carry(r, region);
    full = false;
}

void FastUnionRgn::ClearDownTo(const FastUnionRgn* end) {
    for (FastUnionRgn* passed = this; passed != end; passed = passed->child) passed->full = false;
}

// The flags change only once every union is made: a union that fails (a
// fatal routine that raises) leaves every level as it was.
void FastUnionRgn::Carry(const OvRgn& a, const OvRgn& b) {
    FastUnionRgn* level = this;
    const OvRgn* pa = &a;
    const OvRgn* pb = &b;
    while (level->full) {
        level->temp.Union(*pa, *pb);
        level->MakeChild();
        pa = &level->temp;
        pb = &level->region;
        level = level->child;
    }
    level->region.Union(*pa, *pb);
    ClearDownTo(level);
    level->full = true;
}

FastUnionRgn::operator OvRgn&() {
    FastUnionRgn* level = this;
    while (level->child && !level->full) level = level->child;
    if (!level->child) {
        // No carry to push down; a deepest level that is not full holds
        // nothing that counts.
        if (!level->full) level->region.SetToEmpty();
        return level->region;
    }
    // The flags above the deepest level are cleared only once the total is
    // whole: a union that fails (a fatal routine that raises) leaves them
    // full, and since a union taken twice is the same union, the collapse
    // can be asked again.
    FastUnionRgn* const top = level;
    const OvRgn* pa = &level->region;
    const OvRgn* pb = nullptr;
    for (level = level->child; level->child; level = level->child) {
        if (!level->full) continue;
        if (pb) {
            level->temp.Union(*pa, *pb);
        } else {
            level->temp = *pa;
        }
        pa = &level->region;
        pb = &level->temp;
    }
    OvRgn& deepest = level->region;
    if (!level->full) {
        deepest.SetToEmpty();
        level->full = true;
    }
    deepest.Union(*pa);
    if (pb) deepest.Union(*pb);
    top->ClearDownTo(level);
    return deepest;
}

void FastUnionRgn::SetToEmpty() {
    full = false;
    delete child;
    child = nullptr;
    region.SetToEmpty();
    temp.SetToEmpty();
}
