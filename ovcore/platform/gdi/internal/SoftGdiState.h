// What the parts of the soft GDI share (SoftGdi_posix.cpp: objects, contexts
// and clipping; SoftGdiDraw_posix.cpp: drawing; SoftGdiText_posix.cpp:
// fonts and text). Only those files include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovcore/platform/gdi/SoftGdi.h"

namespace ovcore::platform {

struct FontFace;  // the FreeType face of a font, made on first use

struct SoftObject {
    ObjectKind kind = ObjectKind::kNone;
    bool stock = false;
    bool isNull = false;             // the null pen or brush
    uint32_t color = 0;              // COLORREF of a pen or brush
    bool deletePending = false;      // deleted while selected: freed when let go
    int32_t selections = 0;          // contexts holding it
    SoftDC* selectedInto = nullptr;  // a bitmap's context
    // A bitmap.
    DibFormat format;
    int64_t rowBytes = 0;
    std::unique_ptr<uint8_t[]> bits;
    // A font.
    FontSpec font;
    std::shared_ptr<FontFace> face;

    ~SoftObject();
};

struct SoftDC {
    bool screen = false;
    std::unique_ptr<SoftObject> defaultBitmap;  // a memory context's 1 x 1 monochrome bitmap
    SoftObject* bitmap = nullptr;               // null for the screen
    SoftObject* pen = nullptr;
    SoftObject* brush = nullptr;
    SoftObject* font = nullptr;
    int rop2 = kR2CopyPen;
    uint32_t textColor = 0;
    uint32_t bkColor = 0x00FFFFFF;
    int bkMode = kOpaque;
    uint32_t textAlign = kTaLeft;
    int stretchMode = kBlackOnWhite;
    int32_t viewportX = 0, viewportY = 0;
    int32_t brushX = 0, brushY = 0;
    int32_t penX = 0, penY = 0;
    SoftRgn* clip = nullptr;  // device coordinates; null for none
};

namespace gdi {

/// The pixel value a colour becomes in bitmap (the nearest palette entry
/// for indexed formats) and the colour a pixel value stands for.
uint32_t Encode(const SoftObject& bitmap, uint32_t colorref);
uint32_t Decode(const SoftObject& bitmap, uint32_t value);
uint32_t GetValue(const SoftObject& bitmap, int32_t x, int32_t y);
void PutValue(SoftObject& bitmap, int32_t x, int32_t y, uint32_t value);

/// The area dc may draw on, in device coordinates (bitmap bounds and clip);
/// null when there is none (no bitmap, or no memory).
SoftRgn* DrawableArea(const SoftDC& dc);
/// The pixel value of `pen` drawn over `dest` in the raster mode rop2 (1 to
/// 16, the bits of the bitmap's pixel format); any other mode copies.
uint32_t Mix(const SoftObject& bitmap, int rop2, uint32_t pen, uint32_t dest);
/// Fills the device box, cut to the drawable area, with a colour.
void FillDeviceBox(SoftDC& dc, const RgnBox& box, uint32_t colorref);
/// Fills a region (device coordinates) cut to the drawable area, mixing in
/// the raster mode rop2.
void FillDeviceRgn(SoftDC& dc, const SoftRgn& rgn, uint32_t colorref, int rop2 = kR2CopyPen);
/// Sets one device pixel when it lies in the drawable area `area`, mixing
/// in the raster mode rop2.
void PlotDevice(SoftDC& dc, const SoftRgn* area, int32_t x, int32_t y, uint32_t colorref,
                int rop2 = kR2CopyPen);

/// Renders text with dc's font at the device point (the cell's top-left),
/// calling plot for every covered pixel; answers the advance width.
int32_t RenderText(SoftDC& dc, int32_t x, int32_t y, std::string_view text, bool draw);
/// Frees a font's face (the text part keeps the library).
void ReleaseFace(SoftObject& font);

}  // namespace gdi
}  // namespace ovcore::platform
