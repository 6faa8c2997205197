// The screen manager: which screens exist, where they lie, how deep their
// pixels are, which holds a point or the mouse, and where a window
// rectangle goes (pinned inside a screen, centred, anchored to an edge,
// pulled back onto it). AScreenMan answers as a machine without screens;
// AScreenManOS is the implementation over the display provider and the
// process-wide singleton. A screen is an opaque value: 1 or 2 (one or two
// screens), null for all of them where an operation accepts it; any other
// value is the fatal error "Invalid screen value".
//
// One platform monitor wider than twice its height counts as two screens
// side by side; with more than two monitors the first two serve, and with
// none the headless 1024 x 768 screen stands in. The free functions of
// ScreenGeometry.h give the geometry.
//
// Used by one thread at a time (the host's UI thread).
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"
#include "ovcore/graphics/OvRgn.h"
#include "ovcore/graphics/ScreenGeometry.h"
#include "ovcore/object/AObject.h"

#include <cstdint>

OVCORE_API_BEGIN

/// "Compute this value" for a PlaceRect argument.
inline constexpr int16_t ITP = -32768;

class AScreenMan : public AObject {
public:
    /// The current screen manager, or a new AScreenMan made under the
    /// construction guard. Raises what construction raises.
    static AScreenMan* New();
    static void SetSoftwareEmulation(unsigned char on);
    static unsigned char GetSoftwareEmulation();

    void Dispose() override;
    OV_DECLARE_CLASS(AScreenMan, AObject)

    virtual void* GetMenuScreen();
    virtual void* GetPrimaryScreen() { return primary; }
    virtual void* GetSecondaryScreen() { return secondary; }
    virtual void* GetMouseScreen();
    virtual void* GetDeepestScreen(const OvRect& r);
    virtual void* GetPtScreen(const OvPoint& p);
    /// Calls fn for each screen until it answers true; answers that screen
    /// (one screen: 1 whatever fn answers), null when none did.
    virtual void* DoForEach(unsigned char (*fn)(void* screen, int32_t refcon), int32_t refcon);
    virtual void* GetAnyScreen();
    virtual OvRect GetScreenBounds(void* s);
    virtual OvRect GetScreenPixMapBounds(void* s);
    virtual void SetScreenBounds(void* s, const OvRect& bounds, const OvRect& pixMapBounds);
    virtual unsigned char IsActive(void* s);
    virtual void* SetCurrentScreen(void* s);
    virtual void* GetCurrentScreen();
    virtual unsigned char IsColor(void* s);
    virtual int16_t PixelSize(void* s);
    virtual void SetPixelSize(void* s, int16_t depth);
    virtual void InvalScreen(void* s);
    /// Shows the screen to the OS; answers whether it was active.
    virtual bool PrepareForOSDrawing(void* s);
    virtual void CleanupFromOSDrawing(void* s, unsigned char wasActive);
    virtual unsigned char IsDirect(void* s);
    virtual unsigned char IsDisplaySurface(void* s);
    virtual int16_t GetMenuBarHeight(void* s);
    virtual void* PreferMouse();
    virtual void* PreferColor();
    virtual void* PreferPrimary();
    /// Moves *r to lie within s with margins h and v (the top and left
    /// edges win); nothing for a null s.
    virtual void PinRect(void* s, OvRect* r, int16_t h, int16_t v);
    /// A rectangle from one ITP value per axis, relative to s's top-left.
    /// Another count of ITP values is the fatal error "Exactly one of (left,
    /// right, wid) should be set to ITP" (or "... (top, bot, hei) ...").
    virtual OvRect PlaceRect(void* s, int16_t left, int16_t right, int16_t wid, int16_t top, int16_t bot,
                             int16_t hei, unsigned char belowMenuBar);
    virtual OvRect CenterRect(void* s, OvRect r, unsigned char withTitle);
    virtual OvRect PutRectOnScreen(void* s, OvRect r);
    virtual void HideScreenFromOS(void* s, unsigned char);
    virtual void ShowScreenToOS(void* s, unsigned char);
    virtual void SetPrimaryScreen(void* s) { primary = s; }
    virtual void SetSecondaryScreen(void* s) { secondary = s; }

protected:
    AScreenMan() = default;
    ~AScreenMan() override = default;
    virtual void IScreenMan();

    void* primary = nullptr;
    void* secondary = nullptr;
};

class AScreenManOS : public AScreenMan {
public:
    /// The singleton, or a new one (disposing of any other screen manager).
    static AScreenManOS* New();
    /// The current screen manager as an AScreenManOS; asserts "sScreenMan"
    /// (null when it is missing or of another class).
    static AScreenManOS* Get();
    static void Set(AScreenManOS* man);

    void Dispose() override;
    OV_DECLARE_CLASS(AScreenManOS, AScreenMan)

    void* GetMenuScreen() override;
    void* GetMouseScreen() override;
    void* GetDeepestScreen(const OvRect& r) override;
    void* GetPtScreen(const OvPoint& p) override;
    void* DoForEach(unsigned char (*fn)(void* screen, int32_t refcon), int32_t refcon) override;
    void* GetAnyScreen() override;
    OvRect GetScreenBounds(void* s) override;
    OvRect GetScreenPixMapBounds(void* s) override;
    void SetScreenBounds(void* s, const OvRect& bounds, const OvRect& pixMapBounds) override;
    unsigned char IsActive(void* s) override;
    void* SetCurrentScreen(void* s) override;
    void* GetCurrentScreen() override;
    unsigned char IsColor(void* s) override;
    int16_t PixelSize(void* s) override;
    void SetPixelSize(void* s, int16_t depth) override;
    void InvalScreen(void* s) override;
    unsigned char IsDirect(void* s) override;
    /// s validated; true when s is one of the display devices and the main
    /// device is among them: never for the screen values 1 and 2.
    unsigned char IsDisplaySurface(void* s) override;
    int16_t GetMenuBarHeight(void* s) override;
    void HideScreenFromOS(void* s, unsigned char) override;
    void ShowScreenToOS(void* s, unsigned char) override;

    int16_t GetPixelSizeAt(OvRect* r);
    OvRect GetGlobalBoundsRect();
    OvRgn GetGlobalBoundsRgn();
    uint16_t NumScreens() const { return numScreens; }

protected:
    AScreenManOS() = default;
    ~AScreenManOS() override = default;
    virtual void IScreenManOS();

private:
    [[maybe_unused]] unsigned char copiedFlag = 0;  // kept by copies only
    void* currentScreen = nullptr;
    uint16_t numScreens = 0;
};

OVCORE_API_END
