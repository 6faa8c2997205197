// OvRgn: an area of any shape in integer device coordinates, over one region
// of the soft GDI made only when the area first needs storage (a region
// without storage is the empty region). FastUnionRgn accumulates the union of
// many regions in a chain of levels, combining regions of similar complexity
// pairwise like the carries of a binary counter.
//
// A failing region call is the failed assertion the Win32 form had: "r",
// "success", "iRgnHdl", "result != ERROR", "result != 0", "src", "dest".
// Nothing here raises, but FastUnionRgn's levels are allocated
// (std::bad_alloc).
//
// Threads: any thread; a region (and a FastUnionRgn) is used by one thread
// at a time.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"

namespace ovcore::platform {
struct SoftRgn;
}

OVCORE_API_BEGIN

/// The handle of a soft-GDI region.
using HRGN = ovcore::platform::SoftRgn*;

/// An area owning its soft-GDI region (made on demand).
class OvRgn {
public:
    /// Empty (no storage). Raises nothing.
    OvRgn() = default;
    /// A copy with storage of its own (none when r is empty).
    OvRgn(const OvRgn& r);
    /// The rectangle (SetToRect).
    explicit OvRgn(const OvRect& r);
    /// Deletes the storage.
    ~OvRgn();
    /// r empty: this becomes empty; else a copy. Safe on itself.
    OvRgn& operator=(const OvRgn& r);
    /// Swaps the two handles.
    static void Exchange(OvRgn& a, OvRgn& b);

    /// Same pixels; a region without storage equals any empty region.
    bool operator==(const OvRgn& r) const;
    bool operator!=(const OvRgn& r) const { return !(*this == r); }

    /// The rectangle (in place when the region has storage).
    void SetToRect(const OvRect& r);
    /// Deletes the storage.
    void SetToEmpty() { DumpInternalStorage(); }
    /// Moves the region; nothing for an empty one.
    void Offset(int32_t dx, int32_t dy);
    void Offset(const OvPoint& p) { Offset(p.x, p.y); }
    /// Shrinks (positive) or grows (negative) by whole pixels on both sides;
    /// nothing unless both amounts are non-zero. Finishes in about
    /// log2|amount| combines however large the amounts.
    void Inset(int32_t dx, int32_t dy);
    void Inset(const OvPoint& p) { Inset(p.x, p.y); }

    /// The boolean algebra; the two-operand forms may name this region.
    void Intersect(const OvRgn& r);
    void Intersect(const OvRgn& a, const OvRgn& b);
    void Union(const OvRgn& r);
    void Union(const OvRgn& a, const OvRgn& b);
    /// this minus r; this = a minus b.
    void Subtract(const OvRgn& r);
    void Subtract(const OvRgn& a, const OvRgn& b);
    /// The pixels in exactly one of the two.
    void Xor(const OvRgn& r);
    void Xor(const OvRgn& a, const OvRgn& b);
    /// Union (+= and |=) and Subtract in place.
    OvRgn& operator+=(const OvRgn& r) { return Union(r), *this; }
    OvRgn& operator|=(const OvRgn& r) { return Union(r), *this; }
    OvRgn& operator-=(const OvRgn& r) { return Subtract(r), *this; }
    /// Intersect and Xor in place.
    OvRgn& operator&=(const OvRgn& r) { return Intersect(r), *this; }
    OvRgn& operator^=(const OvRgn& r) { return Xor(r), *this; }

    /// The bounding rectangle; (0, 0, 0, 0) when empty.
    OvRect GetBoundingBox() const;
    /// No pixel inside (also without storage).
    bool IsEmpty() const;
    /// The pixel at p is inside (right and bottom edges are outside).
    bool ContainsPt(const OvPoint& p) const;
    /// The rectangle's pixels all lie inside (false without storage).
    bool ContainsRect(const OvRect& r) const;

    /// Whether a soft-GDI region is held (an empty one may be).
    bool HasInternalStorage() const { return handle != nullptr; }
    /// Gives the region an empty rectangle region when it has none.
    void CreateInternalStorage();
    /// Deletes the storage (the region becomes empty); none: nothing.
    void DumpInternalStorage();
    /// The handle, null without storage; the region keeps owning it. The
    /// reference lets a caller replace it (and then owns the old one).
    HRGN& InternalHRGN() { return handle; }
    HRGN InternalHRGN() const { return handle; }

private:
    // this = a op b through the platform, asserting "result != ERROR"
    // (a region's own types only: the platform's stay out of the exports).
    void Combine(const OvRgn& a, const OvRgn& b, int op);
    void CopyFrom(const OvRgn& r);
    void InsetAxis(int64_t amount, bool vertical);

    HRGN handle = nullptr;
};

/// The union of many regions, in about log2(n) combines per region added
/// (amortised).
class FastUnionRgn {
public:
    /// Nothing accumulated.
    FastUnionRgn() = default;
    /// Level 0 holds a copy of r and is full.
    explicit FastUnionRgn(const OvRgn& r);
    /// A deep copy of the whole chain.
    FastUnionRgn(const FastUnionRgn& f);
    /// Builds a temporary from the argument and exchanges it in (safe on itself).
    FastUnionRgn& operator=(const FastUnionRgn& f);
    /// As FastUnionRgn(r), exchanged in.
    FastUnionRgn& operator=(const OvRgn& r);
    /// Swaps the whole states: level-0 regions, flags and child chains
    /// (the scratch regions stay).
    static void Exchange(FastUnionRgn& a, FastUnionRgn& b);
    /// Releases the chain.
    ~FastUnionRgn();

    /// Adds r. Raises std::bad_alloc when the chain cannot grow, and what the
    /// fatal routine raises when a region cannot be combined; either way
    /// what was added before is kept.
    void Union(const OvRgn& r);
    /// Collapses the chain and answers the level holding the union of
    /// everything added. Raises what the fatal routine raises when a region
    /// cannot be combined, with the chain kept as it was.
    operator OvRgn&();
    /// Whether the union is empty (collapses the chain).
    bool IsEmpty() { return static_cast<OvRgn&>(*this).IsEmpty(); }
    /// Forgets everything; the chain is released.
    void SetToEmpty();

private:
    FastUnionRgn* MakeChild();
    void Carry(const OvRgn& a, const OvRgn& b);
    // Clears the flag of this level and of each one below it, down to (not
    // including) end: once a carry or a collapse has made its unions.
    void ClearDownTo(const FastUnionRgn* end);

    OvRgn region;
    OvRgn temp;
    bool full = false;
    FastUnionRgn* child = nullptr;
};

OVCORE_API_END
