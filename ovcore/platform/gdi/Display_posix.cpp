/*
 * Forwards questions about monitors, cursor and windows to the installed table, whose default
 * describes one headless screen. The nearest-monitor search and the bounding box both go through
 * MonitorCount and GetMonitor, which absorb a negative count and report unreadable monitors to be
 * skipped. Device handles are addresses in a constant table, checked against the current monitor
 * count on each lookup.
 */
#include "ovcore/platform/gdi/Display.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ovcore::platform {
namespace {

constexpr MonitorInfo kHeadless{{0, 0, 1024, 768}, {0, 0, 1024, 768}, 32};

int32_t HeadlessCount() { return 1; }

bool HeadlessMonitor(int32_t index, MonitorInfo* out) {
    if (index != 0) return false;
    *out = kHeadless;
    return true;
}

bool HeadlessCursor(int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    return true;
}

int32_t HeadlessMenuHeight() { return 20; }

void HeadlessInvalidate(void*, const RgnBox*) {}

constexpr DisplayCalls kHostDisplay{&HeadlessCount, &HeadlessMonitor, &HeadlessCursor, &HeadlessMenuHeight,
                                    &HeadlessInvalidate};
constinit Provider<DisplayCalls> gDisplay{&kHostDisplay};

// The distance of a point from a rectangle (0 inside), squared, in 64 bits.
int64_t Distance2(const RgnBox& r, int32_t x, int32_t y) {
    // The right edge is exclusive, so the + 1 measures from the last pixel inside: with right =
    // 1024, x = 1023 gives 0 and x = 1024 gives 1.
    const int64_t dx = x < r.left ? int64_t{r.left} - x : x >= r.right ? int64_t{x} - r.right + 1 : 0;
    const int64_t dy = y < r.top ? int64_t{r.top} - y : y >= r.bottom ? int64_t{y} - r.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

}  // namespace

// A device is the address of its monitor's entry here.
struct DisplayDevice {
    int32_t monitor;
};

namespace {

constexpr auto kDevices = [] {
    std::array<DisplayDevice, kMaxDisplayDevices> d{};
    for (int32_t i = 0; i < kMaxDisplayDevices; ++i) d[static_cast<size_t>(i)].monitor = i;
    return d;
}();

const DisplayDevice* DeviceOf(int32_t monitor) {
    // The count is asked anew each time, so stepping past a list that has shrunk gives null. With
    // 20 monitors the walk ends after index 15.
    return monitor >= 0 && monitor < std::min(MonitorCount(), kMaxDisplayDevices)
               ? &kDevices[static_cast<size_t>(monitor)]
               : nullptr;
}

}  // namespace

Provider<DisplayCalls>& DisplayProvider() { return gDisplay; }

const DisplayDevice* MainDevice() { return DeviceOf(0); }
const DisplayDevice* FirstDevice() { return DeviceOf(0); }
const DisplayDevice* NextDevice(const DisplayDevice* device) {
    return device ? DeviceOf(device->monitor + 1) : nullptr;
}

int32_t MonitorCount() { return std::max(gDisplay.Get().monitorCount(), 0); }

bool GetMonitor(int32_t index, MonitorInfo* out) {
    // The provider fills a local, so one that writes and then fails leaves *out untouched.
    MonitorInfo m{};
    if (!gDisplay.Get().monitor(index, &m)) return false;
    *out = m;
    return true;
}

int32_t MonitorFromPoint(int32_t x, int32_t y) {
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (int32_t i = 0, n = MonitorCount(); i < n; ++i) {
        MonitorInfo m{};
        if (!GetMonitor(i, &m)) continue;
        const int64_t d = Distance2(m.monitor, x, y);
        // The strict comparison keeps the lower index on a tie; best < 0 accepts the first
        // readable monitor at any distance.
        if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

RgnBox VirtualScreen() {
    RgnBox box{0, 0, 0, 0};
    bool any = false;
    for (int32_t i = 0, n = MonitorCount(); i < n; ++i) {
        MonitorInfo m{};
        if (!GetMonitor(i, &m)) continue;
        // The first readable monitor replaces the zero box instead of joining it; otherwise a lone
        // monitor with left = 1024 would give a box starting at 0.
        if (!any) {
            box = m.monitor;
            any = true;
            continue;
        }
        box = {std::min(box.left, m.monitor.left), std::min(box.top, m.monitor.top),
               std::max(box.right, m.monitor.right), std::max(box.bottom, m.monitor.bottom)};
    }
    return box;
}

bool CursorPos(int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    int32_t px = 0, py = 0;
    if (!gDisplay.Get().cursorPos(&px, &py)) return false;
    *x = px;
    *y = py;
    return true;
}

int32_t MenuHeight() { return gDisplay.Get().menuHeight(); }

void InvalidateWindow(void* window, const RgnBox* rect) { gDisplay.Get().invalidate(window, rect); }

}  // namespace ovcore::platform
