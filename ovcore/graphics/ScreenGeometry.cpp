#include "ovcore/graphics/ScreenGeometry.h"

#include <algorithm>
#include <cstdint>

#include "ovcore/graphics/internal/GraphicsTesting.h"
#include "ovcore/platform/gdi/Display.h"
#include "ovcore/runtime/Fatal.h"

namespace pf = ovcore::platform;

namespace {

// The depths of screens 1 and 2, 0xFFFF until measured.
constinit uint16_t sDepths[2] = {0xFFFF, 0xFFFF};

constexpr pf::MonitorInfo kStandIn{{0, 0, 1024, 768}, {0, 0, 1024, 768}, 32};

int32_t PlatformCount() { return pf::MonitorCount(); }

pf::MonitorInfo MonitorAt(int32_t index) {
    pf::MonitorInfo m{};
    return index >= 0 && pf::GetMonitor(index, &m) ? m : kStandIn;
}

pf::RgnBox Virtual() { return PlatformCount() > 0 ? pf::VirtualScreen() : kStandIn.monitor; }

int32_t Nearest(int32_t x, int32_t y) { return PlatformCount() > 0 ? pf::MonitorFromPoint(x, y) : 0; }

struct Edges {
    int top, bottom, left, right;
};

// The area of screen s from the monitor (work) rectangles.
Edges ScreenArea(int s, bool work) {
    const auto rectOf = [work](const pf::MonitorInfo& m) { return work ? m.work : m.monitor; };
    const pf::RgnBox v = Virtual();
    if (PlatformCount() <= 1) {
        // An undivided monitor is the whole of screen 1 and of screen 2, so both become 0 and skip
        // the halving.
        if (GetNumMonitors() == 1 && (s == 1 || s == 2)) s = 0;
        const pf::RgnBox r = rectOf(MonitorAt(Nearest(v.left, v.top)));
        // A 3840 x 1080 monitor at (0, 0) splits at 1920: screen 1 spans 0 to 1920, screen 2 spans
        // 1920 to 3840.
        const int mid = r.left + (r.right - r.left) / 2;
        return {r.top, r.bottom, s == 2 ? mid : r.left, s == 1 ? mid : r.right};
    }
    const pf::RgnBox m1 = rectOf(MonitorAt(Nearest(v.left, v.top)));
    const pf::RgnBox m2 = rectOf(MonitorAt(Nearest(v.right - v.left, v.bottom - v.top)));
    // Only the rows both monitors share count: spans 0 to 1080 and 100 to 1124 give 100 to 1080,
    // for s = 0 too.
    const int top = std::max(m1.top, m2.top), bottom = std::min(m1.bottom, m2.bottom);
    if (s == 1) return {top, bottom, m1.left, m1.right};
    if (s == 2) return {top, bottom, m2.left, m2.right};
    return {top, bottom, m1.left, m2.right};
}

void Answer(const Edges& e, int* top, int* bottom, int* left, int* right) {
    *top = e.top;
    *bottom = e.bottom;
    *left = e.left;
    *right = e.right;
}

void MeasureDepths() {
    if (PlatformCount() <= 1) {
        const auto depth = static_cast<uint16_t>(MonitorAt(0).bitsPerPixel);
        sDepths[0] = sDepths[1] = depth;
        return;
    }
    const pf::RgnBox v = Virtual();
    const int32_t first = Nearest(v.left, v.top);
    for (int32_t i = 0; i < PlatformCount(); ++i)
        sDepths[i == first ? 0 : 1] = static_cast<uint16_t>(MonitorAt(i).bitsPerPixel);
}

}  // namespace

void AGetWorkArea(int s, int* top, int* bottom, int* left, int* right) {
    Answer(ScreenArea(s, true), top, bottom, left, right);
}

void AGetScreenSize(int s, int* top, int* bottom, int* left, int* right) {
    Answer(ScreenArea(s, false), top, bottom, left, right);
}

void AGetCursorLocation(int32_t* x, int32_t* y) {
    if (!pf::CursorPos(x, y)) *x = *y = 0;
}

int16_t AGetMenuHeight() { return static_cast<int16_t>(pf::MenuHeight()); }

void ARepaintRect(OvRect* r) {
    if (!r) {
        pf::InvalidateWindow(GetMainWindow(), nullptr);
        return;
    }
    const pf::RgnBox box{r->left, r->top, r->right, r->bottom};
    pf::InvalidateWindow(GetMainWindow(), &box);
}

int16_t GetNumMonitors() {
    const int32_t count = PlatformCount();
    if (count >= 2) return 2;  // the first two serve
    const pf::RgnBox v = Virtual();
    const pf::RgnBox m = MonitorAt(Nearest(v.left, v.top)).monitor;
    // The widths are taken in 64 bits so extreme coordinates cannot overflow. The test is strict:
    // 2160 x 1080 stays one screen, 2161 x 1080 makes two.
    return int64_t{m.right} - m.left > 2 * (int64_t{m.bottom} - m.top) ? 2 : 1;
}

void* GetMonFromPt(int x, int y) {
    int top = 0, bottom = 0, left = 0, right = 0;
    AGetWorkArea(1, &top, &bottom, &left, &right);
    const int32_t reference = Nearest(left, top);
    if (Nearest(x, y) != reference) return reinterpret_cast<void*>(2);
    if (PlatformCount() > 1 || GetNumMonitors() != 2) return reinterpret_cast<void*>(1);
    // On a split monitor, right is the midpoint of the work area, and a point exactly on it
    // belongs to screen 2.
    return reinterpret_cast<void*>(x >= right ? 2 : 1);
}

int16_t GetPixelSize(void* s) {
    // Either slot still at 0xFFFF triggers a fresh measurement of both.
    if (sDepths[0] == 0xFFFF || sDepths[1] == 0xFFFF) MeasureDepths();
    switch (reinterpret_cast<intptr_t>(s)) {
        case 0: return static_cast<int16_t>(std::min(sDepths[0], sDepths[1]));
        case 1: return static_cast<int16_t>(sDepths[0]);
        case 2: return static_cast<int16_t>(sDepths[1]);
        default: OV_ASSERT_FAILED("0"); return 0;
    }
}

void ResetScreenDepthsForTesting() { sDepths[0] = sDepths[1] = 0xFFFF; }
