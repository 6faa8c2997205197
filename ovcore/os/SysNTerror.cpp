#include "ovcore/os/SysNTerror.h"

#include <cstdio>

#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/CodePool.h"
#include "ovcore/runtime/XError.h"

void SysNTerrorRaise(uint32_t errorCode) {
    // The system's text is taken to at most 511 characters before the prefix
    // goes in front of it, so the prefix never costs the text its end.
    char msg[512];
    std::snprintf(msg, sizeof msg, "%s", ovcore::platform::ErrorText(errorCode));
    char text[sizeof msg + 16];
    std::snprintf(text, sizeof text, "System error:\n%s", msg);
    xraiseLogged("[%x] xraise ", XError(OvInternCode(text), 0));
}
