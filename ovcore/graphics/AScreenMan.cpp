/*
 * Chooses screens and fits rectangles onto them. AScreenMan holds the placement arithmetic and the
 * order of preference, built on virtual queries that mostly answer null, zero or empty;
 * AScreenManOS overrides them with the platform's monitor data. There a screen is the number 1 or
 * 2 carried in a pointer. The managers register themselves in file-level pointers while
 * initializing, New answers a registered manager instead of making a second, and Dispose takes the
 * registration back.
 */
#include "ovcore/graphics/AScreenMan.h"

#include <cstdint>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/gdi/Display.h"
#include "ovcore/runtime/Fatal.h"

namespace pf = ovcore::platform;

namespace {

constinit AScreenMan* sScreenMan = nullptr;
constinit AScreenManOS* sScreenManOS = nullptr;
constinit unsigned char sSoftwareEmulation = 0;

// The result is a number in pointer form and must not be dereferenced.
void* Screen(intptr_t n) { return reinterpret_cast<void*>(n); }

// The screen value must be 1 or 2; answers whether the call may go on.
bool Validate(void* s) {
    // Null counts as invalid here, so a caller that accepts null has to test for it first, as
    // GetScreenBounds does.
    const intptr_t n = reinterpret_cast<intptr_t>(s);
    return n == 1 || n == 2 || OV_FATAL("Invalid screen value");
}

void* Validated(void* s) {
    Validate(s);
    return s;
}

// Keeps the low 16 bits, so large values wrap: 40000 becomes -25536 and 65536 becomes 0.
int16_t Cut16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// AScreenMan ------------------------------------------------------------------

AScreenMan* AScreenMan::New() {
    // The manager found may be an AScreenManOS, as both classes register in this pointer.
    if (sScreenMan) return sScreenMan;
    return ovcore::NewObject(new AScreenMan, [](AScreenMan& m) { m.IScreenMan(); });
}

void AScreenMan::SetSoftwareEmulation(unsigned char on) { sSoftwareEmulation = on; }
unsigned char AScreenMan::GetSoftwareEmulation() { return sSoftwareEmulation; }

void AScreenMan::IScreenMan() {
    sScreenMan = this;
    // A virtual call: for an AScreenManOS it runs before that class has counted its monitors, and
    // IScreenManOS chooses both screens again afterwards.
    primary = secondary = GetDeepestScreen(OvRect(-32767, -32767, 32767, 32767));
    IObject();
}

void AScreenMan::Dispose() {
    // The test keeps another manager, put in place through Set, registered when this one goes.
    if (sScreenMan == this) sScreenMan = nullptr;
    AObject::Dispose();
}

void* AScreenMan::GetMenuScreen() { return nullptr; }
void* AScreenMan::GetMouseScreen() { return nullptr; }
void* AScreenMan::GetDeepestScreen(const OvRect&) { return nullptr; }
void* AScreenMan::GetPtScreen(const OvPoint&) { return nullptr; }
void* AScreenMan::DoForEach(unsigned char (*)(void*, int32_t), int32_t) { return nullptr; }
void* AScreenMan::GetAnyScreen() { return nullptr; }
OvRect AScreenMan::GetScreenBounds(void*) { return {}; }
OvRect AScreenMan::GetScreenPixMapBounds(void*) { return {}; }
void AScreenMan::SetScreenBounds(void*, const OvRect&, const OvRect&) {}
unsigned char AScreenMan::IsActive(void*) { return 0; }
void* AScreenMan::SetCurrentScreen(void*) { return nullptr; }
void* AScreenMan::GetCurrentScreen() { return nullptr; }
unsigned char AScreenMan::IsColor(void*) { return 0; }
int16_t AScreenMan::PixelSize(void*) { return 0; }
void AScreenMan::SetPixelSize(void*, int16_t) { SubclassResponsibility(); }
void AScreenMan::InvalScreen(void*) {}
unsigned char AScreenMan::IsDirect(void*) { return 0; }
unsigned char AScreenMan::IsDisplaySurface(void*) { return 0; }
int16_t AScreenMan::GetMenuBarHeight(void*) { return 0; }
void AScreenMan::HideScreenFromOS(void*, unsigned char) {}
void AScreenMan::ShowScreenToOS(void*, unsigned char) {}

// The answer belongs in the matching CleanupFromOSDrawing call, which hides only a screen that was
// inactive before. It is read first because showing the screen may change it.
bool AScreenMan::PrepareForOSDrawing(void* s) {
    const bool wasActive = IsActive(s);
    ShowScreenToOS(s, 1);
    return wasActive;
}

void AScreenMan::CleanupFromOSDrawing(void* s, unsigned char wasActive) {
    if (!wasActive) HideScreenFromOS(s, 1);
}

// Tries the mouse's screen, then the menu's, and takes any screen when neither is active.
void* AScreenMan::PreferMouse() {
    void* s = GetMouseScreen();
    if (!s || !IsActive(s)) s = GetMenuScreen();
    if (!s || !IsActive(s)) return GetAnyScreen();
    return s;
}

void* AScreenMan::PreferColor() {
    // The secondary screen only selects the rule here; the screen answered comes from PreferMouse
    // or PreferPrimary.
    if (IsColor(secondary) && PixelSize(secondary) >= 8) return PreferMouse();
    return PreferPrimary();
}

void* AScreenMan::PreferPrimary() { return IsActive(primary) ? primary : secondary; }

// Moves the rectangle without resizing it, and leaves it alone for a null screen. If the inset
// area ends at 600, a rectangle from 580 to 640 moves by -40 to 540 to 600.
void AScreenMan::PinRect(void* s, OvRect* r, int16_t h, int16_t v) {
    if (!s) return;
    OvRect area = GetScreenBounds(s);
    // Only the menu screen loses the menu bar's height here, whereas CenterRect and
    // PutRectOnScreen deduct it on whichever screen they are given.
    if (s == GetMenuScreen()) area.top += GetMenuBarHeight(s);
    area.Inset(h, v);
    int64_t dy = 0, dx = 0;
    if (r->bottom > area.bottom) dy = int64_t{area.bottom} - r->bottom;
    if (r->top < area.top) dy = int64_t{area.top} - r->top;  // the top edge wins
    if (r->right > area.right) dx = int64_t{area.right} - r->right;
    if (r->left < area.left) dx = int64_t{area.left} - r->left;
    if (Cut16(dx) != 0 || Cut16(dy) != 0) r->Offset(Cut16(dx), Cut16(dy));
}

OvRect AScreenMan::PlaceRect(void* s, int16_t left, int16_t right, int16_t wid, int16_t top, int16_t bot,
                             int16_t hei, unsigned char belowMenuBar) {
    // Noted before the menu bar's height is added to top, which would make an ITP there
    // unrecognizable.
    const bool leftITP = left == ITP, widITP = wid == ITP, topITP = top == ITP, heiITP = hei == ITP;
    if (leftITP + (right == ITP) + widITP != 1)
        OV_FATAL("Exactly one of (left, right, wid) should be set to ITP");
    if (topITP + (bot == ITP) + heiITP != 1) OV_FATAL("Exactly one of (top, bot, hei) should be set to ITP");
    if (!s) s = GetMenuScreen();
    OvRect b = GetScreenBounds(s);
    const int64_t W = int64_t{b.right} - b.left;
    if (belowMenuBar) {
        const int16_t m = GetMenuBarHeight(s);
        b.top += m;
        top = Cut16(int64_t{top} + m);
    }
    const int64_t H = int64_t{b.bottom} - b.top;
    // right is an offset from the screen's right edge, negative inwards. On a width of 800, left
    // 10 and right -10 give wid 780; with left as ITP, wid 200 and right -10 give left 590.
    if (widITP) wid = Cut16(W - left + right);
    if (heiITP) hei = Cut16(H - top + bot);
    if (leftITP) left = Cut16(W - wid + right);
    if (topITP) top = Cut16(H - hei + bot);
    return {left, top, left + wid, top + hei};
}

// The 20 pixels for a title count while centring and are taken off again at the end. On an 800 by
// 600 screen at the origin with a 20-pixel menu bar, a 300 by 200 rectangle without a title has y
// = 190, so its top is 20 + 190 - 30 = 180 and its left 250. With a title y is 180 and the final
// top 190.
OvRect AScreenMan::CenterRect(void* s, OvRect r, unsigned char withTitle) {
    if (withTitle) r.top -= 20;
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    const OvRect b = GetScreenBounds(s);
    const int32_t areaTop = b.top + GetMenuBarHeight(s);
    const int32_t W = b.right - b.left, H = b.bottom - areaTop;
    // An oversized rectangle is cut to the area, and its offset then comes out as 0.
    if (Cut16(w) > Cut16(W)) w = W;
    if (Cut16(h) > Cut16(H)) h = H;
    const int32_t y = (H - h) >> 1, x = (W - w) >> 1;
    OvRect out;
    out.top = areaTop + y;
    out.left = b.left + x;
    if (y > 60) out.top -= 30;  // a tall free space: 30 pixels above the centre
    out.right = out.left + w;
    out.bottom = out.top + h;
    if (withTitle) out.top += 20;
    return out;
}

OvRect AScreenMan::PutRectOnScreen(void* s, OvRect r) {
    OvRect area = GetScreenBounds(s);
    area.top += GetMenuBarHeight(s);
    area.Inset(5, 5);
    // The low edge is tested first. In an area from 5 to 795, 700 to 900 moves by -105 to 595 to
    // 795, while -10 to 900 moves by 15 to 5 to 915.
    const auto shift = [](int32_t lo, int32_t hi, int32_t areaLo, int32_t areaHi) -> int64_t {
        if (lo < areaLo) return int64_t{areaLo} - lo;
        if (hi > areaHi) return int64_t{areaHi} - hi;
        return 0;
    };
    r.Offset(Cut16(shift(r.left, r.right, area.left, area.right)),
             Cut16(shift(r.top, r.bottom, area.top, area.bottom)));
    // A shift cannot make an oversized rectangle fit, so the rest is clipped: 5 to 915 ends as 5
    // to 795.
    r.Intersect(area);
    return r;
}

// AScreenManOS ----------------------------------------------------------------

AScreenManOS* AScreenManOS::New() {
    if (sScreenManOS) return sScreenManOS;
    // A manager of the other class makes way first, so its Dispose clears the pointer before the
    // new one registers.
    if (sScreenMan) sScreenMan->Dispose();
    return ovcore::NewObject(new AScreenManOS, [](AScreenManOS& m) { m.IScreenManOS(); });
}

AScreenManOS* AScreenManOS::Get() {
    // The cast gives null both for no manager and for a plain AScreenMan, and either one fails the
    // assertion.
    auto* man = dynamic_cast<AScreenManOS*>(sScreenMan);
    if (!man) OV_ASSERT_FAILED("sScreenMan");
    return man;
}

// Neither disposes of the manager it replaces nor changes sScreenManOS, which New consults.
void AScreenManOS::Set(AScreenManOS* man) { sScreenMan = man; }

void AScreenManOS::IScreenManOS() {
    IScreenMan();
    sScreenManOS = this;
    numScreens = static_cast<uint16_t>(GetNumMonitors());
    // With exactly two monitors the primary is 2 and the secondary 1; with any other count both
    // are 1.
    SetPrimaryScreen(Screen(numScreens == 2 ? 2 : 1));
    SetSecondaryScreen(Screen(1));
    currentScreen = GetPrimaryScreen();
}

void AScreenManOS::Dispose() {
    if (sScreenManOS == this) sScreenManOS = nullptr;
    AScreenMan::Dispose();
}

void* AScreenManOS::GetMenuScreen() { return Screen(1); }

void* AScreenManOS::GetMouseScreen() {
    int32_t x = 0, y = 0;
    AGetCursorLocation(&x, &y);
    return Validated(GetPtScreen(OvPoint(x, y)));
}

// The rectangle's top-left corner alone decides; no depths are compared.
void* AScreenManOS::GetDeepestScreen(const OvRect& r) { return Validated(GetPtScreen(r.TopLeft())); }

void* AScreenManOS::GetPtScreen(const OvPoint& p) {
    return numScreens == 1 ? Screen(1) : GetMonFromPt(p.x, p.y);
}

void* AScreenManOS::DoForEach(unsigned char (*fn)(void*, int32_t), int32_t refcon) {
    if (numScreens <= 1) {
        // With a single screen the callback's answer is ignored and screen 1 is returned. With
        // two, the first nonzero answer ends the walk, and null means there was none.
        ovcore::CallHost(fn, Screen(1), refcon);
        return Screen(1);
    }
    // Nothing of the manager is read after fn: it may dispose of it.
    for (intptr_t n = 1; n <= 2; ++n)
        if (ovcore::CallHost(fn, Screen(n), refcon)) return Screen(n);
    return nullptr;
}

void* AScreenManOS::GetAnyScreen() { return Validated(GetMenuScreen()); }

OvRect AScreenManOS::GetScreenBounds(void* s) {
    if (!s || !Validate(s)) return {};
    int top = 0, bottom = 0, left = 0, right = 0;
    // The edges come back as top, bottom, left, right, but OvRect takes left, top, right, bottom.
    AGetScreenSize(static_cast<int>(reinterpret_cast<intptr_t>(s)), &top, &bottom, &left, &right);
    return {left, top, right, bottom};
}

OvRect AScreenManOS::GetScreenPixMapBounds(void* s) {
    Validate(s);
    return GetScreenBounds(s);
}

void AScreenManOS::SetScreenBounds(void* s, const OvRect&, const OvRect&) { Validate(s); }
unsigned char AScreenManOS::IsActive(void* s) {
    Validate(s);
    return 1;
}

void* AScreenManOS::SetCurrentScreen(void* s) {
    Validate(s);
    // The previous screen is returned so that the caller can put it back later.
    void* previous = currentScreen;
    currentScreen = s;
    return Validated(previous);
}

void* AScreenManOS::GetCurrentScreen() { return Validated(currentScreen); }
unsigned char AScreenManOS::IsColor(void* s) {
    Validate(s);
    return 1;
}
int16_t AScreenManOS::PixelSize(void* s) { return GetPixelSize(s); }
void AScreenManOS::SetPixelSize(void* s, int16_t) { Validate(s); }

void AScreenManOS::InvalScreen(void* s) {
    Validate(s);
    OvRect r = GetScreenBounds(s);
    ARepaintRect(&r);
}

unsigned char AScreenManOS::IsDirect(void* s) {
    Validate(s);
    return 0;
}

// Walks the display devices: s must be one of them, and the main device
// among them. The screen values 1 and 2 are no device's.
unsigned char AScreenManOS::IsDisplaySurface(void* s) {
    if (!Validate(s)) return 0;
    const pf::DisplayDevice* const main = pf::MainDevice();
    bool found = false, mainListed = false;
    for (const pf::DisplayDevice* d = pf::FirstDevice(); d; d = pf::NextDevice(d)) {
        // The walk goes on after a match, because the main device may come later in the list.
        found = found || static_cast<const void*>(d) == s;
        mainListed = mainListed || d == main;
    }
    return found && mainListed;
}

int16_t AScreenManOS::GetMenuBarHeight(void* s) {
    Validate(s);
    // The height is the same for both screens, so placement on screen 2 leaves room for a menu bar
    // too.
    return AGetMenuHeight();
}

void AScreenManOS::HideScreenFromOS(void* s, unsigned char) { Validate(s); }
void AScreenManOS::ShowScreenToOS(void* s, unsigned char) { Validate(s); }

int16_t AScreenManOS::GetPixelSizeAt(OvRect* r) { return PixelSize(Validated(GetDeepestScreen(*r))); }

OvRect AScreenManOS::GetGlobalBoundsRect() {
    int top = 0, bottom = 0, left = 0, right = 0;
    // Uses the work area, not the screen size that GetScreenBounds reports.
    AGetWorkArea(0, &top, &bottom, &left, &right);
    return {left, top, right, bottom};
}

OvRgn AScreenManOS::GetGlobalBoundsRgn() { return OvRgn(GetGlobalBoundsRect()); }
