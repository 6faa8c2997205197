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
//
// Threads: the host's UI thread only; the current manager and the emulation
// flag are plain process-wide statics.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"
#include "ovcore/graphics/OvRgn.h"
#include "ovcore/graphics/ScreenGeometry.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

/// "Compute this value" for a PlaceRect argument.
inline constexpr int16_t ITP = -32768;

/// The machine without screens: every query answers null, 0 or an empty
/// rectangle, and no call raises (SetPixelSize is fatal). Derived managers
/// replace the queries; the placing operations use them.
class AScreenMan : public AObject {
public:
    /// The current screen manager, or a new AScreenMan made under the
    /// construction guard. Raises what construction raises.
    static AScreenMan* New();
    /// A flag kept for the host; nothing in the library reads it. Off at load.
    static void SetSoftwareEmulation(unsigned char on);
    static unsigned char GetSoftwareEmulation();

    /// Stops being the current manager, then AObject's.
    void Dispose() override;
    OV_DECLARE_CLASS(AScreenMan, AObject)

    /// The screen of the menu bar (base: null).
    virtual void* GetMenuScreen();
    /// As set at initialisation (the deepest screen) or by the setters below.
    virtual void* GetPrimaryScreen() { return primary; }
    virtual void* GetSecondaryScreen() { return secondary; }
    /// The screen under the mouse (base: null).
    virtual void* GetMouseScreen();
    /// The deepest screen r touches (base: null).
    virtual void* GetDeepestScreen(const OvRect& r);
    /// The screen holding p (base: null).
    virtual void* GetPtScreen(const OvPoint& p);
    /// Calls fn for each screen until it answers true; answers that screen
    /// (one screen: 1 whatever fn answers), null when none did.
    virtual void* DoForEach(unsigned char (*fn)(void* screen, int32_t refcon), int32_t refcon);
    /// Some screen (base: null).
    virtual void* GetAnyScreen();
    /// The whole area of s in global coordinates; the bitmap's bounds (base:
    /// empty rectangles).
    virtual OvRect GetScreenBounds(void* s);
    virtual OvRect GetScreenPixMapBounds(void* s);
    /// Moves a screen; nothing here (screens are the system's).
    virtual void SetScreenBounds(void* s, const OvRect& bounds, const OvRect& pixMapBounds);
    /// Whether s shows (base: false).
    virtual unsigned char IsActive(void* s);
    /// The screen drawing goes to; Set answers the previous one (base: null,
    /// nothing kept).
    virtual void* SetCurrentScreen(void* s);
    virtual void* GetCurrentScreen();
    /// Whether s shows colours (base: false).
    virtual unsigned char IsColor(void* s);
    /// Bits per pixel of s (base: 0); Set: base is the fatal error "Class
    /// AScreenMan should have implemented this method!".
    virtual int16_t PixelSize(void* s);
    virtual void SetPixelSize(void* s, int16_t depth);
    /// Asks for all of s to be repainted (base: nothing).
    virtual void InvalScreen(void* s);
    /// Shows the screen to the OS; answers whether it was active.
    virtual bool PrepareForOSDrawing(void* s);
    /// Hides s again unless it was active before PrepareForOSDrawing.
    virtual void CleanupFromOSDrawing(void* s, unsigned char wasActive);
    /// Whether s has direct (not indexed) pixels; whether s is a display
    /// device (base: false, false).
    virtual unsigned char IsDirect(void* s);
    virtual unsigned char IsDisplaySurface(void* s);
    /// The menu bar's height on s (base: 0).
    virtual int16_t GetMenuBarHeight(void* s);
    /// The mouse's screen if active, else the menu screen if active, else
    /// any screen.
    virtual void* PreferMouse();
    /// PreferMouse when the secondary screen is colour of 8 bits or more,
    /// else PreferPrimary.
    virtual void* PreferColor();
    /// The primary screen when active, else the secondary.
    virtual void* PreferPrimary();
    /// Moves *r to lie within s with margins h and v (the top and left
    /// edges win); nothing for a null s.
    virtual void PinRect(void* s, OvRect* r, int16_t h, int16_t v);
    /// A rectangle from one ITP value per axis, relative to s's top-left.
    /// Another count of ITP values is the fatal error "Exactly one of (left,
    /// right, wid) should be set to ITP" (or "... (top, bot, hei) ...").
    virtual OvRect PlaceRect(void* s, int16_t left, int16_t right, int16_t wid, int16_t top, int16_t bot,
                             int16_t hei, unsigned char belowMenuBar);
    /// r's size (cut to the area below s's menu bar) centred there, 30
    /// pixels above the centre when over 60 pixels are free above;
    /// withTitle counts a 20-pixel title bar above r.
    virtual OvRect CenterRect(void* s, OvRect r, unsigned char withTitle);
    /// r moved onto s's area below the menu bar, inset by 5 (the left and top
    /// edges win), then cut to it.
    virtual OvRect PutRectOnScreen(void* s, OvRect r);
    /// Hides (shows) s from the OS's drawing; nothing here.
    virtual void HideScreenFromOS(void* s, unsigned char);
    virtual void ShowScreenToOS(void* s, unsigned char);
    /// Sets the primary (secondary) screen, not checked.
    virtual void SetPrimaryScreen(void* s) { primary = s; }
    virtual void SetSecondaryScreen(void* s) { secondary = s; }

protected:
    AScreenMan() = default;
    ~AScreenMan() override = default;
    /// Becomes the current manager; primary and secondary: the deepest
    /// screen of the whole plane.
    virtual void IScreenMan();

    void* primary = nullptr;
    void* secondary = nullptr;
};

/// The screens of the display provider: 1 (the menu screen) and 2. Every
/// call given a screen checks it: anything but 1 or 2 is the fatal error
/// "Invalid screen value" (when the host lets it go on, the call goes on or
/// answers null, 0 or an empty rectangle as it says). Raises nothing.
class AScreenManOS : public AScreenMan {
public:
    /// The singleton, or a new one (disposing of any other screen manager).
    static AScreenManOS* New();
    /// The current screen manager as an AScreenManOS; asserts "sScreenMan"
    /// (null when it is missing or of another class).
    static AScreenManOS* Get();
    /// Makes man the current manager (no checks, no disposal; null: none).
    static void Set(AScreenManOS* man);

    /// Stops being the singleton, then AScreenMan's.
    void Dispose() override;
    OV_DECLARE_CLASS(AScreenManOS, AScreenMan)

    /// 1.
    void* GetMenuScreen() override;
    /// The screen under the cursor.
    void* GetMouseScreen() override;
    /// The screen holding r's top-left corner.
    void* GetDeepestScreen(const OvRect& r) override;
    /// 1 with one screen, else GetMonFromPt.
    void* GetPtScreen(const OvPoint& p) override;
    /// With one screen: fn(1) once and 1, whatever fn answers.
    void* DoForEach(unsigned char (*fn)(void* screen, int32_t refcon), int32_t refcon) override;
    /// The menu screen.
    void* GetAnyScreen() override;
    /// AGetScreenSize's area of s; null: an empty rectangle (no fatal).
    OvRect GetScreenBounds(void* s) override;
    /// The same, checking s.
    OvRect GetScreenPixMapBounds(void* s) override;
    /// Checks s; nothing more.
    void SetScreenBounds(void* s, const OvRect& bounds, const OvRect& pixMapBounds) override;
    /// True (after the check).
    unsigned char IsActive(void* s) override;
    /// Checks s, keeps it and answers the previous current screen (the
    /// primary one at first).
    void* SetCurrentScreen(void* s) override;
    void* GetCurrentScreen() override;
    /// True (after the check).
    unsigned char IsColor(void* s) override;
    /// GetPixelSize(s): null gives the smaller depth, not a fatal.
    int16_t PixelSize(void* s) override;
    /// Checks s; the depth is the system's and stays.
    void SetPixelSize(void* s, int16_t depth) override;
    /// Repaints s's bounds in the main window (ARepaintRect).
    void InvalScreen(void* s) override;
    /// False (after the check).
    unsigned char IsDirect(void* s) override;
    /// s validated; true when s is one of the display devices and the main
    /// device is among them: never for the screen values 1 and 2.
    unsigned char IsDisplaySurface(void* s) override;
    /// AGetMenuHeight() for any valid s.
    int16_t GetMenuBarHeight(void* s) override;
    /// Check s; nothing more.
    void HideScreenFromOS(void* s, unsigned char) override;
    void ShowScreenToOS(void* s, unsigned char) override;

    /// The depth of the screen holding r's top-left corner.
    int16_t GetPixelSizeAt(OvRect* r);
    /// The work area of all screens (AGetWorkArea(0)), as a rectangle or a
    /// region. The region raises nothing (its failures are assertions).
    OvRect GetGlobalBoundsRect();
    OvRgn GetGlobalBoundsRgn();
    /// 1 or 2, counted at initialisation.
    uint16_t NumScreens() const { return numScreens; }

protected:
    AScreenManOS() = default;
    ~AScreenManOS() override = default;
    /// IScreenMan, then the singleton: primary 2 when there are two screens
    /// (else 1), secondary 1, current the primary.
    virtual void IScreenManOS();

private:
    [[maybe_unused]] unsigned char copiedFlag = 0;  // kept by copies only
    void* currentScreen = nullptr;
    uint16_t numScreens = 0;
};

OVCORE_API_END
