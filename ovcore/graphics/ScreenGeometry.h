// The geometry of the screens over the display provider, the cursor, the
// menu-bar height and repaints (of the host's main window, kept in utils). A screen is 1 or
// 2; 0 (or null) stands for all screens.
//
// One platform monitor wider than twice its height counts as two screens
// side by side; with more than two monitors the first two serve, and with
// none the headless 1024 x 768 monitor stands in.
//
// Nothing here raises; the answers are measured at each call but for the
// depths.
//
// Threads: any thread, but GetPixelSize keeps the depths it measures in
// plain statics: make its first call from one thread (the main thread)
// before others use it.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/graphics/OvGraphicsTypes.h"
#include "ovcore/utils/VersionInfo.h"  // the host's main window

OVCORE_API_BEGIN

/// The work area (without task bars) / the whole area of screen s (0: all
/// screens) to the four out-parameters.
void AGetWorkArea(int s, int* top, int* bottom, int* left, int* right);
void AGetScreenSize(int s, int* top, int* bottom, int* left, int* right);
/// The cursor position in screen coordinates ((0, 0) when unknown).
void AGetCursorLocation(int32_t* x, int32_t* y);
/// The menu bar's height in pixels (the display provider's answer).
int16_t AGetMenuHeight();
/// Asks the display provider to repaint r (null: all) of the main window
/// (GetMainWindow(), null when the host set none). Writes nothing.
void ARepaintRect(OvRect* r);
/// The number of screens: the monitor count, one wide monitor counting as two.
int16_t GetNumMonitors();
/// Screen 1 or 2 at a point, as a pointer-sized number ((void*)1 or
/// (void*)2); a point off every monitor counts as on its nearest.
void* GetMonFromPt(int x, int y);
/// Bits per pixel of screen 1, of screen 2, or the smaller for null;
/// measured once per process. Another value is the failed assertion "0" (0).
int16_t GetPixelSize(void* s);

OVCORE_API_END
