// OvColorTable: a counted table of OvRGBColor entries, the palette of an
// indexed pixmap, with a shared linear gray table of 256 entries.
//
// Threads: any thread; a table is used by one thread at a time. The shared
// gray table is read-only once built and may be read from any thread.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"

OVCORE_API_BEGIN

/// A counted array of colours, owned by the table (the shared gray table
/// wraps an array it does not own).
class OvColorTable {
public:
    /// n entries, all black, owned (a negative n makes an empty table).
    /// Raises std::bad_alloc when memory runs out.
    explicit OvColorTable(int n);
    /// The same count and a copy of the entries, owned.
    OvColorTable(const OvColorTable& t);
    /// Copies t, swaps the copy in, destroys the old content (safe on itself).
    OvColorTable& operator=(const OvColorTable& t);
    /// Frees the entries when it owns them.
    ~OvColorTable();

    /// Equal counts and either one shared array or every entry equal.
    bool operator==(const OvColorTable& t) const;
    bool operator!=(const OvColorTable& t) const { return !(*this == t); }
    /// Exchanges all three fields.
    void Swap(OvColorTable& t);

    /// The number of entries (0 or more).
    int Size() const { return iNumEntries; }
    /// A copy of entry i. Asserts "index < iNumEntries" (also for a negative
    /// index) and then answers black.
    OvRGBColor GetEntry(int i) const;
    /// Stores c at i. Asserts as GetEntry and then writes nothing.
    void SetEntry(int i, const OvRGBColor& c);

    /// The shared table of 256 grays (entry i has every channel i * 257),
    /// built on the first call (thread-safe) and never freed.
    static const OvColorTable& LinearGrayTable();

private:
    // Wraps array without owning it.
    OvColorTable(int n, OvRGBColor* array);
    bool CheckIndex(int index) const;

    int iNumEntries;
    OvRGBColor* entries;
    uint32_t ownsEntries;
};

/// The colour models: hue, saturation, value and lightness arguments use
/// 0..255 (hue 255 is a full turn). The integer forms answer channels
/// (x * 255 + 0.5 limited to 0..255) * 256, so zero gives 128 and full
/// intensity 65280. All raise nothing and write only their outputs.
/// Hue, saturation, value 0..255 to a colour (as said above).
OvRGBColor HSV_To_RGB(int h, int s, int v);
/// Channels 0..255 to *r, *g, *b.
void HSVdouble_To_RGB(double h, double s, double v, double* r, double* g, double* b);
/// Hue, lightness, saturation 0..255 to a colour (as said above).
OvRGBColor HLS_To_RGB(int h, int l, int s);
/// Channels x * 255 limited to 0..255, then * 257 + 0.5 (0 and 65535 at the ends).
OvRGBColor HLSdouble_To_RGB(double h, double l, double s);
/// Hue, lightness and saturation 0..255 to *h, *l, *s.
void RGB_To_HLS(OvRGBColor c, double* h, double* l, double* s);

OVCORE_API_END
