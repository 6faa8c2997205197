// The soft GDI: device contexts, pens, brushes, fonts and bitmaps of our own
// behind handles, drawing into memory bitmaps in the pixel formats of
// device-independent bitmaps: top-down rows padded to 32 bits, 1, 4 and 8
// bits per pixel through a palette (the most significant bits hold the
// leftmost pixel), 16 (x1r5g5b5), 24 (blue, green, red) and 32 (blue,
// green, red, 0) bits per pixel.
//
// The calls keep the shape of the Win32 services the drawing layer was
// written for: they answer a status or the previous value and raise
// nothing. Colours are COLORREF values (red in bits 0-7, green 8-15, blue
// 16-23). Coordinates are logical: the device point is the logical point
// plus the viewport origin; clip regions are kept in device coordinates.
// Regions are those of SoftRegion.h; fills, blits and stretches of direct
// formats go through pixman, text through FreeType with fontconfig.
//
// One thread at a time per device context; objects may be made and
// deleted on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/platform/gdi/SoftRegion.h"

namespace ovcore::platform {

struct SoftDC;
struct SoftObject;  // a pen, brush, font or bitmap

/// A bitmap's layout: width, height (rows, top-down), depth and, for depths
/// of 8 or less, the palette as 0x00RRGGBB values.
struct DibFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    std::vector<uint32_t> palette;
};

/// Bytes per row of a bitmap: ((width * depth + 31) / 32) * 4.
int64_t DibRowBytes(int64_t width, int64_t bitsPerPixel);

enum class StockObject { kWhiteBrush, kBlackBrush, kNullBrush, kWhitePen, kBlackPen, kNullPen };
enum class ObjectKind { kNone, kPen, kBrush, kFont, kBitmap };

/// A font: cell height in pixels, weight (700 bold), italic, underline, face.
struct FontSpec {
    int32_t height = 12;
    int32_t weight = 400;
    bool italic = false;
    bool underline = false;
    std::string face = "arial";
};

inline constexpr int kR2CopyPen = 13;
inline constexpr int kTransparent = 1;
inline constexpr int kOpaque = 2;
inline constexpr uint32_t kTaLeft = 0, kTaRight = 2, kTaCenter = 6;
inline constexpr int kBlackOnWhite = 1, kColorOnColor = 3;

// Objects ---------------------------------------------------------------------
/// A solid pen one pixel wide / a solid brush / a font; null when memory runs out.
[[nodiscard]] SoftObject* CreatePen(uint32_t colorref);
[[nodiscard]] SoftObject* CreateSolidBrush(uint32_t colorref);
[[nodiscard]] SoftObject* CreateFontObject(const FontSpec& spec);
/// The process-wide stock objects (never deleted).
SoftObject* GetStockObject(StockObject which);
/// A bitmap of the format with its bits zeroed; *bits receives the first
/// byte of row 0. Null for a depth other than 1, 4, 8, 16, 24, 32, a width
/// or height below 1, a palette longer than 2^depth, more than 2^31 bytes,
/// or no memory. A palette shorter than 2^depth is padded with black.
[[nodiscard]] SoftObject* CreateDIBSection(const DibFormat& format, uint8_t** bits);
/// A bitmap in the format of dc (its bitmap's, or the display's); null as above.
[[nodiscard]] SoftObject* CreateCompatibleBitmap(SoftDC* dc, int32_t width, int32_t height);
/// Deletes an object; false for null. Stock objects stay. A bitmap or font
/// still selected into a context is deleted when the context lets it go.
bool DeleteObject(SoftObject* object);
/// What kind of object it is (kNone for null).
ObjectKind GetObjectKind(const SoftObject* object);
/// The colour of a pen or brush (0 for others); whether it is a null pen or brush.
uint32_t GetObjectColor(const SoftObject* object);
bool IsNullObject(const SoftObject* object);

// Device contexts -----------------------------------------------------------------
/// The display's context, one per process, never deleted. It has no
/// bitmap: drawing into it draws nothing.
SoftDC* GetScreenDC();
/// A memory context like dc (or the display's for null) holding a 1 x 1
/// monochrome bitmap; null when memory runs out.
[[nodiscard]] SoftDC* CreateCompatibleDC(SoftDC* dc);
/// Deletes a memory context (the screen's stays); false for null.
bool DeleteDC(SoftDC* dc);
/// The layout of dc's bitmap (the display's for the screen context).
[[nodiscard]] bool GetDibFormat(SoftDC* dc, DibFormat* format);
/// The bits per pixel of dc; 0 for null.
int GetDeviceBitsPixel(SoftDC* dc);
/// Selects a pen, brush, font or bitmap and answers the object of that kind
/// it replaces; null (nothing selected) for a null dc or object, or a
/// bitmap already selected into another context.
SoftObject* SelectObject(SoftDC* dc, SoftObject* object);
SoftObject* GetCurrentObject(SoftDC* dc, ObjectKind kind);
/// Each answers the previous value (0 for a null dc). The raster mode (1 to
/// 16 as R2_BLACK to R2_WHITE; another value copies) mixes the pen of lines
/// and ellipse outlines and the brush of ellipses, PaintRgn and FillRgn with
/// the destination's pixel values (palette indexes in indexed formats);
/// FillRect, FrameRect, SetPixel, text and block copies ignore it.
int SetROP2(SoftDC* dc, int mode);
int GetROP2(SoftDC* dc);
uint32_t SetTextColor(SoftDC* dc, uint32_t colorref);
uint32_t SetBkColor(SoftDC* dc, uint32_t colorref);
int SetBkMode(SoftDC* dc, int mode);
uint32_t SetTextAlign(SoftDC* dc, uint32_t align);
int SetStretchBltMode(SoftDC* dc, int mode);
/// The origins; the previous one to *previous when it is not null.
bool SetViewportOrg(SoftDC* dc, int32_t x, int32_t y, RgnBox* previous);
bool SetBrushOrg(SoftDC* dc, int32_t x, int32_t y, RgnBox* previous);
/// The viewport origin (x in left, y in top) and the brush origin.
[[nodiscard]] bool GetOrigins(SoftDC* dc, int32_t* viewportX, int32_t* viewportY, int32_t* brushX,
                              int32_t* brushY);

// Clipping (device coordinates) -----------------------------------------------------
/// A copy of rgn becomes the clip region; null removes it. Answers the kind, 0 on failure.
int SelectClipRgn(SoftDC* dc, const SoftRgn* rgn);
int OffsetClipRgn(SoftDC* dc, int32_t dx, int32_t dy);
/// Copies the clip region into rgn: 1, or 0 when there is none (rgn
/// unchanged), -1 on failure.
int GetClipRgn(SoftDC* dc, SoftRgn* rgn);
/// The drawable area (clip and bitmap) in logical coordinates; its kind.
int GetClipBox(SoftDC* dc, RgnBox* box);

// Drawing (logical coordinates, clipped) -----------------------------------------------
bool MoveToEx(SoftDC* dc, int32_t x, int32_t y);
/// A line from the current position up to (not including) (x, y) with the pen.
bool LineTo(SoftDC* dc, int32_t x, int32_t y);
/// Answers the colour set, or 0xFFFFFFFF when the pixel lies outside.
uint32_t SetPixel(SoftDC* dc, int32_t x, int32_t y, uint32_t colorref);
/// The colour at (x, y), or 0xFFFFFFFF outside the bitmap.
uint32_t GetPixel(SoftDC* dc, int32_t x, int32_t y);
bool FillRect(SoftDC* dc, const RgnBox& rect, SoftObject* brush);
/// A border one pixel wide inside rect.
bool FrameRect(SoftDC* dc, const RgnBox& rect, SoftObject* brush);
/// The region with the selected brush / with brush.
bool PaintRgn(SoftDC* dc, const SoftRgn* rgn);
bool FillRgn(SoftDC* dc, const SoftRgn* rgn, SoftObject* brush);
/// The ellipse inside the rectangle: outline with the pen, inside with the brush.
bool Ellipse(SoftDC* dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
/// Moves the pixels of scroll by (dx, dy), writing only inside clip; the
/// area of clip left uncovered goes to update (logical) when it is not null.
bool ScrollDC(SoftDC* dc, int32_t dx, int32_t dy, const RgnBox& scroll, const RgnBox& clip, SoftRgn* update);
/// Copies a w x h block (the source's (sx, sy) to (x, y)), converting formats.
bool BitBlt(SoftDC* dest, int32_t x, int32_t y, int32_t w, int32_t h, SoftDC* src, int32_t sx, int32_t sy);
/// Stretches the source block onto the destination block (nearest pixel).
bool StretchBlt(SoftDC* dest, int32_t x, int32_t y, int32_t w, int32_t h, SoftDC* src, int32_t sx, int32_t sy,
                int32_t sw, int32_t sh);
/// Draws text with the selected font, text colour and alignment; (x, y) is
/// the top of the cell at the aligned end.
bool TextOut(SoftDC* dc, int32_t x, int32_t y, std::string_view text);
/// The advance width of text in the selected font; 0 on failure.
int32_t TextWidth(SoftDC* dc, std::string_view text);
/// Finishes pending drawing (nothing is pending: drawing is immediate).
void GdiFlush();

/// The bits of a bitmap as 0x00RRGGBB values, row by row; false when object
/// is not a bitmap.
[[nodiscard]] bool ReadBitmapRgb(const SoftObject* bitmap, DibFormat* format, std::vector<uint32_t>* rgb);

}  // namespace ovcore::platform
