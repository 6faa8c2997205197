// Scope classes for objects of the soft GDI, from which the GDI drawing
// implementation is built and which a host may use directly. Handles are
// opaque (void*): a device context, pen, brush, font or bitmap.
//
// Pens and brushes are made on first use: the colour 0x00FFFFFF takes the
// stock white object, 0 the stock black one, any other colour a new solid
// brush or a solid pen one pixel wide. Fonts are made on first use from a
// text style: cell height = size, weight 700 with style bit 1, italic with
// bit 2, underline with bit 4, the face name as given.
//
// None of them raises (AutoFont's face text aside: "MEM_OUT_OF_MEMORY"); a
// handle the soft GDI cannot make is null, and drawing with it does nothing.
//
// Threads: any thread; each object is used by one thread at a time, and the
// device-context scopes by the thread that uses the context.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"

OVCORE_API_BEGIN

/// A solid brush of one colour; owns the handle it makes.
class AutoBrush {
public:
    /// No handle yet.
    explicit AutoBrush(COLORREF c = 0) : color(c) {}
    /// A copy has the colour; its handle is made on its own first use (two
    /// owners of one handle would delete it twice).
    AutoBrush(const AutoBrush& b) : color(b.color) {}
    /// Takes b's colour as SetColor does.
    AutoBrush& operator=(const AutoBrush& b);
    /// Deletes the handle it made (stock objects stay). It must not be
    /// selected into a context then.
    ~AutoBrush();
    /// The handle, made on first use; null when the GDI has no memory.
    operator void*();
    /// A different colour deletes the handle (made again on next use).
    void SetColor(COLORREF c);
    /// The colour.
    COLORREF GetColor() const { return color; }

private:
    void* handle = nullptr;
    COLORREF color;
};

/// A solid pen one pixel wide; the same contract as AutoBrush.
class AutoPen {
public:
    /// No handle yet.
    explicit AutoPen(COLORREF c = 0) : color(c) {}
    /// The colour, not the handle (made on the copy's own first use).
    AutoPen(const AutoPen& p) : color(p.color) {}
    /// Takes p's colour as SetColor does.
    AutoPen& operator=(const AutoPen& p);
    /// Deletes the handle it made (stock objects stay).
    ~AutoPen();
    /// The handle, made on first use; null when the GDI has no memory.
    operator void*();
    /// A different colour deletes the handle (made again on next use).
    void SetColor(COLORREF c);
    /// The colour.
    COLORREF GetColor() const { return color; }

private:
    void* handle = nullptr;
    COLORREF color;
};

/// A font made from a text style; owns the handle it makes.
class AutoFont {
public:
    /// Raises "MEM_OUT_OF_MEMORY" (the face text).
    explicit AutoFont(const OvTextStyle& s = OvTextStyle());
    /// The style, not the handle; raises as the constructor.
    AutoFont(const AutoFont& f);
    /// SetTextStyle(f's style); raises as the constructor.
    AutoFont& operator=(const AutoFont& f);
    /// Deletes the handle it made.
    ~AutoFont();
    /// The handle, made on first use; null when the GDI cannot make it.
    operator void*() const;
    /// An equal style (size, bits, face text) keeps the handle; another
    /// deletes it.
    void SetTextStyle(const OvTextStyle& s);
    /// A copy of the style. Raises "MEM_OUT_OF_MEMORY".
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
    /// Takes object (null: nothing to delete).
    explicit AutoDeleteGDIObject(void* object) : handle(object) {}
    /// Deletes the object it still holds.
    ~AutoDeleteGDIObject();
    AutoDeleteGDIObject(const AutoDeleteGDIObject&) = delete;
    AutoDeleteGDIObject& operator=(const AutoDeleteGDIObject&) = delete;
    /// The object held; null once detached.
    void* Handle() const { return handle; }
    /// Gives the object up: the caller owns it again.
    void Detach() { handle = nullptr; }

private:
    void* handle;
};

/// Selects object into dc, and the previous object back when destroyed.
class AutoSelectGDIObject {
public:
    /// Selects object into dc (a null dc or object selects nothing).
    AutoSelectGDIObject(void* dc, void* object);
    /// Selects the previous object back, when there was one.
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
    /// Sets dc's raster operation to mode, keeping the old one.
    AutoSetROP2(void* dc, int mode);
    /// Sets the old raster operation back.
    ~AutoSetROP2();
    AutoSetROP2(const AutoSetROP2&) = delete;
    AutoSetROP2& operator=(const AutoSetROP2&) = delete;

private:
    void* dc;
    int previous;
};

/// The text colour of dc for a scope.
class AutoSetTextColor {
public:
    /// Sets dc's text colour to c, keeping the old one.
    AutoSetTextColor(void* dc, COLORREF c);
    /// Sets the old one back.
    ~AutoSetTextColor();
    AutoSetTextColor(const AutoSetTextColor&) = delete;
    AutoSetTextColor& operator=(const AutoSetTextColor&) = delete;

private:
    void* dc;
    COLORREF previous;
};

/// The background colour of dc for a scope.
class AutoSetBkColor {
public:
    /// Sets dc's background colour to c, keeping the old one.
    AutoSetBkColor(void* dc, COLORREF c);
    /// Sets the old one back.
    ~AutoSetBkColor();
    AutoSetBkColor(const AutoSetBkColor&) = delete;
    AutoSetBkColor& operator=(const AutoSetBkColor&) = delete;

private:
    void* dc;
    COLORREF previous;
};

OVCORE_API_END
