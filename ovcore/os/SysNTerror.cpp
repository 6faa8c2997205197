#include "ovcore/os/SysNTerror.h"

#include <cstdio>

#include "ovcore/runtime/CodePool.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/platform/LastError.h"

void SysNTerrorRaise(uint32_t errorCode) {
    char text[512];
    std::snprintf(text, sizeof text, "System error:\n%s", ovcore::platform::ErrorText(errorCode));
    xraiseLogged("[%x] xraise ", XError(OvInternCode(text), 0));
}
