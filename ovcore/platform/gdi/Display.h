// The display: the monitors, their work areas and depths, the cursor, the
// menu-bar height and window repaints. The host's provider is headless: one
// 1024 x 768 monitor at (0, 0), 32 bits per pixel, its work area the whole
// monitor. Tests install a provider that describes any set of monitors.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"
#include "ovcore/platform/gdi/SoftRegion.h"

namespace ovcore::platform {

struct MonitorInfo {
    RgnBox monitor;  // the whole monitor, in virtual-desktop coordinates
    RgnBox work;     // without task bars
    int32_t bitsPerPixel;
};

/// What the calls below use.
struct DisplayCalls {
    /// The number of monitors (0 or more).
    int32_t (*monitorCount)();
    /// Monitor i (0-based) to *out; false when there is none.
    bool (*monitor)(int32_t index, MonitorInfo* out);
    /// The cursor position to *x, *y; false when unknown.
    bool (*cursorPos)(int32_t* x, int32_t* y);
    /// The height of a menu bar in pixels.
    int32_t (*menuHeight)();
    /// Asks window to repaint rect (null: all of it); nothing when headless.
    void (*invalidate)(void* window, const RgnBox* rect);
};

/// The number of monitors. Raises nothing.
int32_t MonitorCount();
/// Monitor i to *out; false (nothing written) when there is none.
[[nodiscard]] bool GetMonitor(int32_t index, MonitorInfo* out);
/// The index of the monitor nearest (x, y) (distance to its rectangle, the
/// first on a tie); -1 without monitors.
int32_t MonitorFromPoint(int32_t x, int32_t y);
/// The bounding rectangle of every monitor; (0, 0, 0, 0) without monitors.
RgnBox VirtualScreen();
/// The cursor position; false, and (0, 0), when unknown.
[[nodiscard]] bool CursorPos(int32_t* x, int32_t* y);
int32_t MenuHeight();
void InvalidateWindow(void* window, const RgnBox* rect);

/// The display devices, one for each of the first kMaxDisplayDevices
/// monitors, as the toolbox runtime lists them: the main device (that of
/// monitor 0), the first device, and the device after `device`; null when
/// there is none. A device is an opaque address, never a small number such
/// as a screen value. Raises nothing.
inline constexpr int32_t kMaxDisplayDevices = 16;
struct DisplayDevice;
const DisplayDevice* MainDevice();
const DisplayDevice* FirstDevice();
const DisplayDevice* NextDevice(const DisplayDevice* device);

/// The provider of the display (the headless one).
Provider<DisplayCalls>& DisplayProvider();

}  // namespace ovcore::platform
