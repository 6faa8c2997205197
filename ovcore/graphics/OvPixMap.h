// OvPixMap: an off-screen image that is also a drawing context: an
// OvGrafCon whose implementation is the GDI one over a memory context
// holding a device-independent bitmap. Rows are top-down, each padded to 32
// bits: RowBytes = ((width * depth + 31) / 32) * 4. Pixels of depths 1, 4
// and 8 are palette indexes (the leftmost pixel in the most significant
// bits); 16 is x1r5g5b5 little-endian, 24 blue, green, red; 32 blue, green,
// red, 0.
//
// Threads: any thread; one thread at a time per pixmap (as OvGrafCon). The
// display's context they are made like is obtained once, thread-safely.
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvColorTable.h"
#include "ovcore/graphics/OvGrafCon.h"

OVCORE_API_BEGIN

/// An image in memory to draw into and read from; it owns its bitmap and
/// memory context.
class OvPixMap : public OvGrafCon {
public:
    /// A pixmap of the depth (1, 4, 8, 16, 24 or 32), its pixels zero; depths
    /// up to 8 get a gray ramp (entry i = (i * 255) / (2^depth - 1)). Raises
    /// "GRAF_BAD_PIXMAP" ("long width", "long height", "long depth") for
    /// another depth, a size below 1 x 1 or more than 2^31 bytes; asserts
    /// "iMemDC" and "iPM" when the GDI has no memory, and when the process
    /// goes on the pixmap is empty: size 0 x 0, no bits, and it draws nothing.
    /// Raises std::bad_alloc when its drawing implementation cannot be had,
    /// and what the fatal routine raises on those assertions; the context
    /// and the bitmap made by then are freed.
    OvPixMap(int width, int height, int depth);
    /// The palette is the high bytes of the table's first 2^depth entries (a
    /// shorter table is padded with black). Raises and asserts as above.
    OvPixMap(int width, int height, int depth, const OvColorTable& table);
    /// Depth and palette follow like's device context. Raises
    /// "GRAF_BAD_PIXMAP" as above, and when like has no device context.
    OvPixMap(int width, int height, const OvGrafCon& like);
    /// Lets the implementation go, then frees the bitmap and the memory
    /// context; pointers from BaseAddress die with it.
    ~OvPixMap() override;

    /// The size in pixels (0 x 0 for an empty pixmap).
    int Width() const { return width; }
    int Height() const { return height; }
    /// Bytes per row (padded to 32 bits) and bits per pixel; 0 when empty.
    int RowBytes() const { return rowBytes; }
    int BitsPerPixel() const { return bitsPerPixel; }
    /// The first byte of row 0 (drawing is finished first); null for an
    /// empty pixmap.
    /// RowBytes() * Height() bytes the caller may read and write; the
    /// pixmap keeps owning them.
    void* BaseAddress();
    /// The bitmap object; the pixmap owns it. Null for an empty pixmap.
    void* InternalHBITMAP() const { return bitmap; }
    /// The palette (empty for depths above 8), each channel widened by 257.
    /// Empty also for an empty pixmap. Raises std::bad_alloc when the table
    /// cannot be had.
    OvColorTable GetColorTable() const;

    /// Writes the pixels as an 8-bit RGB PNG file at the host path; false
    /// when it cannot be written. Raises nothing.
    bool WritePNG(const std::string& hostPath) const;

private:
    void Build(void* screen, int depth, const void* format);

    void* bitmap = nullptr;
    void* bits = nullptr;
    void* memDC = nullptr;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int rowBytes = 0;
    void* oldBitmap = nullptr;
};

OVCORE_API_END
