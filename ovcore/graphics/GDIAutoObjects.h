// Scope classes for objects of the soft GDI, from which the GDI drawing
// implementation is built and which a host may use directly. Handles are
// opaque (void*): a device context, pen, brush, font or bitmap.
//
// Pens and brushes are made on first use: the colour 0x00FFFFFF takes the
// stock white object, 0 the stock black one, any other colour a new solid
// brush or a solid pen one pixel wide. Fonts are made on first use from a
// text style: cell height = size, weight 700 with style bit 1, italic with
// bit 2, underline with bit 4, the face name as given.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"

#include <cstdint>

OVCORE_API_BEGIN

class AutoBrush {
public:
    explicit AutoBrush(COLORREF c = 0) : color(c) {}
    /// A copy has the colour; its handle is made on its own first use (two
    /// owners of one handle would delete it twice).
    AutoBrush(const AutoBrush& b) : color(b.color) {}
    AutoBrush& operator=(const AutoBrush& b);
    ~AutoBrush();
    /// The handle, made on first use; null when the GDI has no memory.
    operator void*();
    /// A different colour deletes the handle (made again on next use).
    void SetColor(COLORREF c);
    COLORREF GetColor() const { return color; }

private:
    void* handle = nullptr;
    COLORREF color;
};

class AutoPen {
public:
    explicit AutoPen(COLORREF c = 0) : color(c) {}
    AutoPen(const AutoPen& p) : color(p.color) {}
    AutoPen& operator=(const AutoPen& p);
    ~AutoPen();
    operator void*();
    void SetColor(COLORREF c);
    COLORREF GetColor() const { return color; }

private:
    void* handle = nullptr;
    COLORREF color;
};

class AutoFont {
public:
    /// Raises "MEM_OUT_OF_MEMORY" (the face text).
    explicit AutoFont(const OvTextStyle& s = OvTextStyle());
    AutoFont(const AutoFont& f);
    AutoFont& operator=(const AutoFont& f);
    ~AutoFont();
    /// The handle, made on first use.
    operator void*() const;
    /// An equal style (size, bits, face text) keeps the handle; another
    /// deletes it.
    void SetTextStyle(const OvTextStyle& s);
    OvTextStyle GetTextStyle() const;
    /// The size cut to 16 bits.
    int16_t GetTextSize() const { return static_cast<int16_t>(size); }

private:
    void Drop();

    mutable void* handle = nullptr;
    OvText font;
    int size;
    int style;
};

/// Deletes the object when destroyed (unless detached).
class AutoDeleteGDIObject {
public:
    explicit AutoDeleteGDIObject(void* object) : handle(object) {}
    ~AutoDeleteGDIObject();
    AutoDeleteGDIObject(const AutoDeleteGDIObject&) = delete;
    AutoDeleteGDIObject& operator=(const AutoDeleteGDIObject&) = delete;
    void* Handle() const { return handle; }
    void Detach() { handle = nullptr; }

private:
    void* handle;
};

/// Selects object into dc, and the previous object back when destroyed.
class AutoSelectGDIObject {
public:
    AutoSelectGDIObject(void* dc, void* object);
    ~AutoSelectGDIObject();
    AutoSelectGDIObject(const AutoSelectGDIObject&) = delete;
    AutoSelectGDIObject& operator=(const AutoSelectGDIObject&) = delete;

private:
    void* dc;
    void* previous;
};

/// Set a raster operation / text colour / background colour, and restore it.
class AutoSetROP2 {
public:
    AutoSetROP2(void* dc, int mode);
    ~AutoSetROP2();
    AutoSetROP2(const AutoSetROP2&) = delete;
    AutoSetROP2& operator=(const AutoSetROP2&) = delete;

private:
    void* dc;
    int previous;
};

class AutoSetTextColor {
public:
    AutoSetTextColor(void* dc, COLORREF c);
    ~AutoSetTextColor();
    AutoSetTextColor(const AutoSetTextColor&) = delete;
    AutoSetTextColor& operator=(const AutoSetTextColor&) = delete;

private:
    void* dc;
    COLORREF previous;
};

class AutoSetBkColor {
public:
    AutoSetBkColor(void* dc, COLORREF c);
    ~AutoSetBkColor();
    AutoSetBkColor(const AutoSetBkColor&) = delete;
    AutoSetBkColor& operator=(const AutoSetBkColor&) = delete;

private:
    void* dc;
    COLORREF previous;
};

OVCORE_API_END
