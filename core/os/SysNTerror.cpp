/*
 * Raises a system error code as an XError; its text is interned because the stack buffer dies on
 * unwinding.
 */
#include "core/os/SysNTerror.h"

#include <cstdio>

#include "core/error/CodePool.h"
#include "core/error/XError.h"
#include "platform/LastError.h"

void SysNTerrorRaise(uint32_t errorCode) {
    char text[512];
    std::snprintf(text, sizeof text, "System error:\n%s", platform::ErrorText(errorCode));
    xraiseLogged("[%x] xraise ", XError(OvInternCode(text), 0));
}
