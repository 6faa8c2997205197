// Version information of the host application and the library's build time
// stamp. The host records its product name and version numbers here (there
// is no version block to read); until it does, the version calls answer that
// nothing is known.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Records the host's version: product name (cut to 63 characters; null or
/// empty gives "Takewright"), major, minor, third number, stage letter ('b',
/// 'd', '.' or '?'), build number and the version description (cut to 255
/// characters; null or empty gives "Unknown"). Thread-safe. Raises nothing.
void SetHostVersionInfo(const char* productName, int16_t major, int16_t minor, int32_t third, char stage,
                        int32_t build, const char* description);
/// Forgets the host's version. Raises nothing.
void ClearHostVersionInfo();

/// Records the host's main window (an opaque value), once: a second call
/// is the failed assertion "!sMainWindowSet" (its window is still
/// recorded). Raises nothing.
void SetMainWindow(void* window);
/// The main window recorded; asking before one is recorded is the failed
/// assertion "sMainWindowSet" (null answered then). Raises nothing.
void* GetMainWindow();

/// False, writing nothing, while no version is recorded. Otherwise stores
/// major and minor through the pointers that are not null; with a null text
/// answers false; style 1 writes the description (at most 256 bytes); style 3
/// the product name, a blank and the version ("%s %d.%d", "%s %d.%d.%d",
/// "%s %d.%d%c%d", "%s %d.%d.%d%c%d"; needs SetMainWindow first); any other
/// style the version alone; answers true. Raises nothing.
unsigned char GetVersionInfo(int16_t* major, int16_t* minor, char* text, int16_t style);
/// The recorded stage letter; '?' while no version is recorded. Raises nothing.
char GetVersionBuildType();
/// The library's build date and time, "Mmm dd yyyy hh:mm:ss" (a day below 10
/// is padded with a blank). Raises nothing.
const char* GetBuildTimeStamp();

OVCORE_API_END
