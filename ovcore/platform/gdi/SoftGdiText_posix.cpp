// Fonts and text of the soft GDI: a font's face is found through fontconfig
// (a face name the machine lacks gets fontconfig's nearest, such as DejaVu
// Sans) and drawn through FreeType in one-bit glyphs, so the same text
// always covers the same pixels.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/gdi/SoftGdi.h"
#include "ovcore/platform/gdi/internal/SoftGdiState.h"

namespace ovcore::platform {

struct FontFace {
    FT_Face face = nullptr;
    int32_t ascent = 0;
    ~FontFace() {
        if (face) FT_Done_Face(face);
    }
};

namespace {

// FreeType's library object is not thread-safe: every use of it and of the
// faces is under this lock.
ovcore::detail::Mutex& TextLock() {
    static auto* const lock = new ovcore::detail::Mutex;
    return *lock;
}

// Never closed: faces may be released at any time before the process ends.
FT_Library Library() OV_REQUIRES(TextLock()) {
    static FT_Library const library = [] {
        FT_Library lib = nullptr;
        return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
    }();
    return library;
}

std::string FindFontFile(const FontSpec& spec) {
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return file;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(spec.face.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, spec.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// The cell height asked for, kept to a drawable range (GDI reads a height
// of 0 as the default and a negative one as the character height).
int32_t CellHeight(int32_t height) {
    if (height == 0) return 12;
    const int64_t h = height < 0 ? -int64_t{height} : height;
    return static_cast<int32_t>(std::min<int64_t>(h, 2048));
}

std::shared_ptr<FontFace> LoadFace(const FontSpec& spec) OV_REQUIRES(TextLock()) {
    auto face = std::make_shared<FontFace>();
    const std::string file = FindFontFile(spec);
    if (!Library() || file.empty() || FT_New_Face(Library(), file.c_str(), 0, &face->face) != 0)
        return nullptr;
    FT_Face f = face->face;
    const int32_t cell = CellHeight(spec.height);
    const int64_t span = std::max<int64_t>(int64_t{f->ascender} - f->descender, 1);
    const auto ppem =
        static_cast<FT_UInt>(std::max<int64_t>((cell * int64_t{f->units_per_EM} + span / 2) / span, 1));
    if (FT_Set_Pixel_Sizes(f, 0, ppem) != 0) return nullptr;
    face->ascent = static_cast<int32_t>((f->size->metrics.ascender + 32) >> 6);
    return face;
}

void DrawGlyph(SoftDC& dc, const SoftRgn* area, FT_GlyphSlot slot, int32_t penX, int32_t baseline)
    OV_REQUIRES(TextLock()) {
    const FT_Bitmap& bm = slot->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row) {
        const unsigned char* bits = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
            if (!(bits[col / 8] & (0x80 >> (col % 8)))) continue;
            gdi::PlotDevice(dc, area, penX + slot->bitmap_left + static_cast<int32_t>(col),
                            baseline - slot->bitmap_top + static_cast<int32_t>(row), dc.textColor);
        }
    }
}

}  // namespace

namespace gdi {

int32_t RenderText(SoftDC& dc, int32_t x, int32_t y, std::string_view text, bool draw) {
    ovcore::detail::MutexHeld hold(TextLock());
    SoftObject& font = *dc.font;
    if (!font.face) font.face = LoadFace(font.font);
    if (!font.face) return 0;
    FT_Face f = font.face->face;
    SoftRgn* area = draw ? DrawableArea(dc) : nullptr;
    const int32_t baseline = y + font.face->ascent;
    int64_t penX = x;
    for (unsigned char c : text) {
        // The text is 8-bit: each byte is its Latin-1 character.
        if (FT_Load_Char(f, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
        if (area && penX > -kRgnLimit && penX < kRgnLimit)
            DrawGlyph(dc, area, f->glyph, static_cast<int32_t>(penX), baseline);
        penX += f->glyph->advance.x >> 6;
    }
    const auto width = static_cast<int32_t>(std::min<int64_t>(penX - x, kRgnLimit));
    if (area && font.font.underline) {
        for (int32_t i = 0; i < width; ++i) PlotDevice(dc, area, x + i, baseline + 1, dc.textColor);
    }
    DeleteRgn(area);
    return width;
}

void ReleaseFace(SoftObject& font) {
    ovcore::detail::MutexHeld hold(TextLock());
    font.face.reset();
}

}  // namespace gdi
}  // namespace ovcore::platform
